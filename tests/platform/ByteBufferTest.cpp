/*
 * Checks the byte buffer and the framework string through the interfaces their factory functions
 * return. Each test walks one object through a run of calls, so later expectations depend on the
 * state earlier lines left behind. For the buffer that state includes a position shared by reading
 * and writing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkString.h"

namespace {

// The data pointer can be null while the buffer is empty, so the size decides whether it is used
// at all.
std::string Content(IByteBuffer* b) {
  return b->GetSize() ? std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()) : std::string();
}
const BYTE* B(const char* s) { return reinterpret_cast<const BYTE*>(s); }

TEST(ByteBufferTest, WritesAtThePositionGrowingAndReadsBackAfterRewind) {
  CComPtr<IByteBuffer> b = CreateByteBuffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetData(), nullptr);
  ASSERT_TRUE(b->Write(B("header"), 6));
  ASSERT_TRUE(b->Write(B("body"), 4));
  EXPECT_EQ(Content(b), "headerbody");
  EXPECT_EQ(b->GetPosition(), 10u);
  b->Rewind();
  ASSERT_TRUE(b->Write(B("HEAD"), 4));  // overwrites, does not insert
  EXPECT_EQ(Content(b), "HEADerbody");
  b->Rewind();
  char out[8] = {};
  EXPECT_EQ(b->Read(reinterpret_cast<BYTE*>(out), 6), 6u);
  EXPECT_EQ(std::string(out, 6), "HEADer");
  // Six of the ten bytes are consumed, so asking for eight yields four, and asking again yields
  // zero.
  EXPECT_EQ(b->Read(reinterpret_cast<BYTE*>(out), 8), 4u);  // only what is left
  EXPECT_EQ(b->Read(reinterpret_cast<BYTE*>(out), 8), 0u);
}

TEST(ByteBufferTest, AssignReplacesAndRefusesImpossibleInput) {
  CComPtr<IByteBuffer> b = CreateByteBuffer();
  ASSERT_TRUE(b->Assign(B("abc"), 3));
  ASSERT_TRUE(b->Assign(B("xy"), 2));
  EXPECT_EQ(Content(b), "xy");
  // Unlike Write, which leaves the position behind the new bytes, Assign resets it.
  EXPECT_EQ(b->GetPosition(), 0u);
  EXPECT_FALSE(b->Assign(nullptr, 1));
  EXPECT_FALSE(b->Write(nullptr, 1));
  // The source holds two bytes, so the limit has to be checked before anything is copied.
  EXPECT_FALSE(b->Assign(B("x"), kMaxByteBufferSize + 1));
  EXPECT_EQ(Content(b), "xy");
  EXPECT_TRUE(b->Assign(nullptr, 0));
  EXPECT_EQ(b->GetSize(), 0u);
  ASSERT_TRUE(b->Assign(B("secret"), 6));
  b->Clear();
  EXPECT_EQ(b->GetSize(), 0u);
}

TEST(FrameworkStringTest, HoldsItsTextAndRefusesNull) {
  CComPtr<IFrameworkString> s = CreateFrameworkString(u"vault-id");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::u16string(s->GetText()), u"vault-id");
  EXPECT_EQ(s->GetLength(), 8u);
  EXPECT_FALSE(s->SetText(nullptr));
  EXPECT_EQ(std::u16string(s->GetText()), u"vault-id");
  EXPECT_TRUE(s->SetText(u""));
  EXPECT_EQ(s->GetLength(), 0u);
  CComPtr<IFrameworkString> empty = CreateFrameworkString();
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::u16string(empty->GetText()), u"");
}

}  // namespace
