/*
 * Checks what element collections promise about creation, access by index, reference counts and
 * interface queries, and how a count beyond 32 bits is refused. Several tests measure lifetime
 * through the value AddRef returns or through g_liveObjectCount, so a reference taken for a check
 * has to be given back before the next one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/corelib/FrameworkErrorReport.h"
#include "tests/model/PageModelFixtures.h"

namespace {

TEST(CollectionTest, AnEmptyListMakesNoCollection) {
  const int32_t live = g_liveObjectCount.load();
  // Starts as a non-null dummy to show that the failure sets it to null; it must never be
  // dereferenced.
  IElementCollection* out = reinterpret_cast<IElementCollection*>(0x1);
  EXPECT_EQ(CCollectionImpl::Create(std::vector<CComPtr<IFrameworkObject>>{}, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_liveObjectCount.load(), live);
}

TEST(CollectionTest, MembersComeBackInOrderWithAReferenceEach) {
  std::vector<CComPtr<CInputElementImpl>> inputs{MakeInput(Rect(0, 0, 1, 1)), MakeInput(Rect(0, 5, 1, 6)),
                                                 MakeInput(Rect(0, 9, 1, 10))};
  CComPtr<IElementCollection> collection;
  ASSERT_EQ(CCollectionImpl::Create(inputs, collection.Put()), S_OK);
  uint32_t count = 0;
  EXPECT_EQ(collection->Count(&count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(HoldsInOrder(collection, inputs[0].Get(), inputs[1].Get(), inputs[2].Get()));

  CComPtr<IFrameworkObject> item;
  EXPECT_EQ(collection->Item(3, item.Put()), E_INVALIDARG);
  EXPECT_FALSE(item);
  ASSERT_EQ(collection->Item(2, item.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(item.Get(), inputs[2].Get()));
  // Item handed out a reference of its own, which would upset the counts below.
  item.Reset();

  // The collection holds one reference to each member: the test's and the collection's.
  EXPECT_EQ(inputs[0]->AddRef(), 3u);
  // AddRef returns the new count, so 3 stands for the vector, the collection and the call itself.
  // Giving that one back lets the next check expect 2.
  inputs[0]->Release();
  collection.Reset();
  EXPECT_EQ(inputs[0]->AddRef(), 2u);
  inputs[0]->Release();
}

TEST(CollectionTest, AnEntryWithoutObjectIsRefusedOnItsOwn) {
  // A null entry does not stop creation; only asking for index 1 fails, and index 0 stays
  // reachable.
  std::vector<CComPtr<IFrameworkObject>> entries{MakeInput(Rect(0, 0, 1, 1))->GetUnknown(), nullptr};
  CComPtr<IElementCollection> collection;
  ASSERT_EQ(CCollectionImpl::Create(entries, collection.Put()), S_OK);
  CComPtr<IFrameworkObject> item;
  EXPECT_EQ(collection->Item(1, item.Put()), E_INVALIDARG);
  EXPECT_FALSE(item);
  EXPECT_EQ(collection->Item(0, item.Put()), S_OK);
}

TEST(CollectionTest, QueryInterfaceAnswersFrameworkCodes) {
  CComPtr<IElementCollection> collection;
  ASSERT_EQ(CCollectionImpl::Create(std::vector{MakeInput(Rect(0, 0, 1, 1))}, collection.Put()), S_OK);
  EXPECT_EQ(collection->QueryInterface(IElementCollection::iid, nullptr), FW_E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(collection->QueryInterface(GUID_NULL, &out), FW_S_OK);
  EXPECT_EQ(out, static_cast<void*>(collection.Get()));
  // A successful query adds a reference, and the raw pointer does not release it by itself.
  collection->Release();
  EXPECT_EQ(collection->QueryInterface(IElementCollection::iid, &out), FW_S_OK);
  collection->Release();
  // Set to non-null so that the failing query can be seen to clear it.
  out = collection.Get();
  EXPECT_EQ(collection->QueryInterface(IInputElement::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST(ElementCountTest, CountsBeyond32BitsAreRefusedAndReported) {
  CFrameworkErrorReport::ClearSubmitted();
  uint32_t count = 77;
  // 4294967295 is the largest count that fits. The call further down passes one more, which needs
  // a 64-bit size_t, since 32 bits would wrap to 0.
  EXPECT_EQ(ReportElementCount(size_t{std::numeric_limits<uint32_t>::max()}, &count), S_OK);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_TRUE(CFrameworkErrorReport::Submitted().empty());

  count = 77;
  // The report is expected to name the line of the call, so the call must stay directly below this
  // one, with nothing put in between.
  const int line = __LINE__ + 1;
  EXPECT_EQ(ReportElementCount(size_t{std::numeric_limits<uint32_t>::max()} + 1, &count), MakeHr(0x80080011));
  EXPECT_EQ(count, 77u);  // nothing written
  const std::vector<FrameworkErrorRecord> reports = CFrameworkErrorReport::Submitted();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, MEM_E_INVALID_SIZE);
  EXPECT_EQ(reports[0].location, "CollectionTest.cpp:" + std::to_string(line));

  EXPECT_EQ(ReportElementCount(3, nullptr), E_POINTER);
  CFrameworkErrorReport::ClearSubmitted();
}

}  // namespace
