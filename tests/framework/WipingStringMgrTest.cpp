/*
 * Watches what a wiping string manager does to memory by putting a recording manager underneath
 * it. Strings are built on the CWipingStringMgr, and the recorder copies a block's bytes as it
 * arrives, before passing the call on to the default manager. Zeros in such a copy therefore prove
 * that the wiping came first. Further tests cover shared strings, refused growth, copies between
 * managers and the nil string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/WipingString.h"
#include "framework/WipingStringMgr.h"

namespace {

// Takes the heap's place under a wiping manager and keeps the bytes of every block it is handed
// back (freed, or left behind by a reallocation) as they were at that moment.
class CRecordingStringManager : public IStringManager {
 public:
  CStringData* Allocate(int32_t nChars, int32_t nCharSize) override {
    return GetDefaultStringManager()->Allocate(nChars, nCharSize);
  }
  void Free(CStringData* data) override {
    freed.push_back(Snapshot(data));
    GetDefaultStringManager()->Free(data);
  }
  // The snapshot has to come first, since the old block may be gone after the call. A refusal
  // records nothing and leaves the block alone.
  CStringData* Reallocate(CStringData* data, int32_t nChars, int32_t nCharSize) override {
    if (failReallocate) return nullptr;
    moved.push_back(Snapshot(data));
    return GetDefaultStringManager()->Reallocate(data, nChars, nCharSize);
  }
  CStringData* GetNilString() override { return GetDefaultStringManager()->GetNilString(); }
  IStringManager* Clone() override { return this; }

  // Covers the whole allocation and not only the current text: nAllocLength characters plus the
  // terminator, at two bytes each.
  static std::vector<BYTE> Snapshot(CStringData* data) {
    const auto* p = static_cast<const BYTE*>(data->data());
    return std::vector<BYTE>(p, p + (static_cast<size_t>(data->nAllocLength) + 1) * sizeof(char16_t));
  }
  // An empty snapshot counts as a failure, so that missing bytes cannot pass for wiped ones.
  static bool AllZero(const std::vector<BYTE>& bytes) {
    for (BYTE b : bytes)
      if (b) return false;
    return !bytes.empty();
  }

  std::vector<std::vector<BYTE>> freed;
  std::vector<std::vector<BYTE>> moved;
  bool failReallocate = false;
};

class WipingStringMgrTest : public testing::Test {
 protected:
  // Declared before manager, which takes its address, and so destroyed after it.
  CRecordingStringManager inner;
  CWipingStringMgr manager{true, &inner};
};

TEST_F(WipingStringMgrTest, AFreedStringLeavesOnlyZerosInItsWholeAllocation) {
  {
    // The inner scope ends the string's life, so that its block reaches inner.Free before the
    // checks below.
    CStringW secret(u"correct horse battery staple", &manager);
    EXPECT_EQ(secret.GetData()->pStringMgr, &manager);
    // Shortened in place: the old text lies past the new length until the block is freed.
    secret.Truncate(3);
    EXPECT_EQ(secret, u"cor");
  }
  ASSERT_EQ(inner.freed.size(), 1u);
  EXPECT_TRUE(CRecordingStringManager::AllZero(inner.freed[0]));
}

TEST_F(WipingStringMgrTest, GrowingMovesTheTextIntactAndZeroesTheOldPlace) {
  CStringW text(u"0123456789", &manager);
  std::u16string expected = u"0123456789";
  const std::u16string tail(990, u'z');
  text += tail.c_str();
  expected += tail;
  EXPECT_EQ(text.ToView(), expected);
  EXPECT_GE(text.GetAllocLength(), 1000);
  // The block arrives here already zeroed, yet the text survives. The wiping manager therefore has
  // to keep the text elsewhere during the call and write it back afterwards.
  ASSERT_FALSE(inner.moved.empty());
  for (const auto& old : inner.moved) EXPECT_TRUE(CRecordingStringManager::AllZero(old));
  EXPECT_EQ(text.GetData()->pStringMgr, &manager);
}

TEST_F(WipingStringMgrTest, AppendingToASharedStringCopiesItOnTheSameManager) {
  CStringW first(u"shared", &manager);
  CStringW second(first);
  EXPECT_EQ(first.GetData(), second.GetData());
  // Two references to one block; the append has to give second a block of its own and leave first
  // unchanged.
  EXPECT_EQ(first.GetData()->nRefs.load(), 2);
  second += u"!";
  EXPECT_NE(first.GetData(), second.GetData());
  EXPECT_EQ(second.GetData()->pStringMgr, &manager);
  EXPECT_EQ(first, u"shared");
  EXPECT_EQ(second, u"shared!");
}

TEST_F(WipingStringMgrTest, ARefusedGrowthKeepsTheTextAndReportsOutOfMemory) {
  CStringW text(u"keep me", &manager);
  // Even when growth is refused, the old block must hold its text again.
  inner.failReallocate = true;
  EXPECT_THROW(text.Preallocate(5000), CAtlException);
  EXPECT_EQ(text, u"keep me");
}

TEST_F(WipingStringMgrTest, CopiesIntoAnotherManagerCopyTheText) {
  CStringW secret(u"pin 0000", &manager);
  CStringW plain;
  // Blocks are not shared across managers: the target keeps its own and receives a copy of the
  // characters.
  plain = secret;
  EXPECT_EQ(plain.GetManager(), GetDefaultStringManager());
  EXPECT_NE(plain.GetData(), secret.GetData());
  CWipingString wiping;
  wiping = plain;
  EXPECT_EQ(wiping.GetManager(), &g_wideWipingStringMgr);
  EXPECT_EQ(wiping, u"pin 0000");
}

TEST_F(WipingStringMgrTest, TheNilStringAndCloneAreTheManagersOwn) {
  CStringW empty(&manager);
  EXPECT_TRUE(empty.IsEmpty());
  // The recorder hands out the default manager's nil string, so this one must come from the wiping
  // manager itself.
  EXPECT_EQ(empty.GetData()->pStringMgr, &manager);
  EXPECT_EQ(manager.Clone(), &manager);
  empty = u"x";
  empty.Empty();
  // Only the block for "x" was freed; the nil string never goes to Free.
  EXPECT_EQ(inner.freed.size(), 1u);
  EXPECT_TRUE(g_wideWipingStringMgr.IsWide());
  EXPECT_FALSE(g_narrowWipingStringMgr.IsWide());
}

}  // namespace
