/*
 * Checks that the transform for rules bodies undoes its own encoding, refuses damaged or oversized
 * streams, and can be created only while its class is registered. The fixture registers the class
 * before it asks the factory for a transform, and its helpers carry vectors into byte buffers and
 * back. An output limit set on that transform stays in force for later calls in the same test.
 */
#include <gtest/gtest.h>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/corelib/RulesBodyTransform.h"

namespace {

class RulesBodyTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRulesBodyTransform();
    CComPtr<IObjectFactory> factory = GetObjectFactory();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->CreateObject(CLSID_RulesBodyTransform, IRulesBodyTransform::iid, transform_.Out()), FW_S_OK);
  }
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& data) {
    CComPtr<IByteBuffer> in = CreateByteBuffer(), out = CreateByteBuffer();
    in->Assign(data.data(), static_cast<DWORD>(data.size()));
    EXPECT_EQ(transform_->Encode(in, out), FW_S_OK);
    return std::vector<uint8_t>(out->GetData(), out->GetData() + out->GetSize());
  }
  // The result is copied even when the call fails, so a test can see what a refused stream leaves
  // in the output buffer.
  HRESULT Transform(const std::vector<uint8_t>& packed, std::vector<uint8_t>* result = nullptr) {
    CComPtr<IByteBuffer> in = CreateByteBuffer(), out = CreateByteBuffer();
    in->Assign(packed.data(), static_cast<DWORD>(packed.size()));
    HRESULT hr = transform_->Transform(in, out);
    if (result) result->assign(out->GetData(), out->GetData() + out->GetSize());
    return hr;
  }
  CComPtr<IRulesBodyTransform> transform_;
};

TEST_F(RulesBodyTransformTest, WhatEncodeMakesTransformGivesBack) {
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
  std::vector<uint8_t> back;
  EXPECT_EQ(Transform(Encode(data), &back), FW_S_OK);
  EXPECT_EQ(back, data);
}

TEST_F(RulesBodyTransformTest, AnythingButOneWholeStreamIsABadFormat) {
  const std::vector<uint8_t> packed = Encode({'r', 'u', 'l', 'e', 's'});
  std::vector<uint8_t> longer = packed, flipped = packed;
  longer.push_back(0);
  flipped[packed.size() / 2] ^= 0x40;
  // It starts with one byte, so the check for an empty result proves that the failed call's buffer
  // was really copied over it.
  std::vector<uint8_t> out = {1};
  EXPECT_EQ(Transform(longer, &out), FW_E_BAD_FORMAT);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Transform(flipped), FW_E_BAD_FORMAT);
  // The cuts run from an empty stream to one that lacks just its last byte.
  for (size_t size = 0; size < packed.size(); ++size)
    EXPECT_EQ(Transform(std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(size))),
              FW_E_BAD_FORMAT)
        << size;
  EXPECT_EQ(transform_->Transform(nullptr, nullptr), FW_E_INVALIDARG);
}

TEST_F(RulesBodyTransformTest, OutputPastTheLimitIsRefused) {
  const std::vector<uint8_t> zeros(1 << 20, 0);  // a megabyte of zeros deflates to a few hundred bytes
  const std::vector<uint8_t> packed = Encode(zeros);
  EXPECT_LT(packed.size(), 2000u);
  EXPECT_EQ(transform_->SetOutputLimit(0), FW_E_INVALIDARG);
  EXPECT_EQ(transform_->SetOutputLimit(65536), FW_S_OK);
  EXPECT_EQ(Transform(packed), FW_E_OUTOFMEMORY);
  // The limit is inclusive: 1 << 20 is exactly the decoded size, and the same stream now passes.
  EXPECT_EQ(transform_->SetOutputLimit(1 << 20), FW_S_OK);
  EXPECT_EQ(Transform(packed), FW_S_OK);
}

TEST(RulesBodyTransformRegistrationTest, TheClassIsThereOnlyWhileRegistered) {
  const int32_t before = LibraryObjectCount();
  UnregisterRulesBodyTransform();
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  CComPtr<IRulesBodyTransform> transform;
  EXPECT_EQ(factory->CreateObject(CLSID_RulesBodyTransform, IRulesBodyTransform::iid, transform.Out()),
            FW_E_NOINTERFACE);
  RegisterRulesBodyTransform();
  EXPECT_EQ(factory->CreateObject(CLSID_RulesBodyTransform, GUID_NULL, transform.Out()), FW_S_OK);
  // Both pointers are let go before counting, since an object the test still held could make the
  // total differ from the first count.
  transform.Reset();
  factory.Reset();
  EXPECT_EQ(LibraryObjectCount(), before);
}

}  // namespace
