/*
 * Pins down the GUID text form, its byte layout and the mapping of Win32 errors to result codes.
 */
#include <gtest/gtest.h>

#include "platform/win32/WinTypes.h"

namespace {

constexpr GUID kControl = MakeGuid("{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A}");

TEST(GuidTest, ParsesAndFormatsTheRegistryForm) {
  // This also proves that the parsing works at compile time.
  static_assert(kControl.Data1 == 0x4FE3F2A4 && kControl.Data2 == 0x9FC2 && kControl.Data4[7] == 0x7A);
  EXPECT_EQ(GuidToRegistryString(kControl), u"{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A}");
  EXPECT_EQ(ParseGuid(u"4fe3f2a4-9fc2-46ff-819d-a5ee7755247a"), kControl);
  EXPECT_EQ(ParseGuid(std::string_view("{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A}")), kControl);
  // The fourth text lacks a dash but has an extra digit, so it keeps the right length of 36 and
  // only a check of dash positions refuses it.
  for (const char16_t* bad : {u"", u"{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A", u"4FE3F2A4-9FC2-46FF-819D-A5EE7755247G",
                              u"4FE3F2A49FC2-46FF-819D-A5EE7755247A0", u"{4FE3F2A4-9FC2-46FF-819D-A5EE7755247A}x"})
    EXPECT_FALSE(ParseGuid(std::u16string_view(bad)).has_value());
}

TEST(GuidTest, HalvesAndBytesFollowThePlatformLayout) {
  uint8_t bytes[16];
  GuidToBytes(kControl, bytes);
  EXPECT_EQ(bytes[0], 0xA4);  // Data1 little-endian
  EXPECT_EQ(bytes[4], 0xC2);
  EXPECT_EQ(bytes[8], 0x81);  // Data4 as written
  EXPECT_EQ(GuidFromBytes(bytes), kControl);
  // Each half is its eight bytes read as a little-endian number, so the low half begins with
  // Data3, 46FF, and ends with Data1.
  EXPECT_EQ(GuidLow64(kControl), 0x46FF9FC24FE3F2A4ULL);
  EXPECT_EQ(GuidHigh64(kControl), 0x7A245577EEA59D81ULL);
  EXPECT_TRUE(GUID_NULL.IsNull());
  EXPECT_TRUE(GUID_NULL < kControl);
}

TEST(ResultTest, Win32ErrorsBecomeFailureCodes) {
  // Zero stays S_OK; any other code here is put under 0x80070000, so 2 gives 0x80070002.
  EXPECT_EQ(HResultFromWin32(0), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
  EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32(ERROR_NOT_FOUND)), 0x80070490u);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
