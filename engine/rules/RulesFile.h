// The rules file FormData.dat: its fixed layout, the name hash, counted strings, digests and the
// version text. The module only reads the file; tools/kivora-rules writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/win32/ComString.h"
#include "platform/win32/WinTypes.h"

namespace rules_file {
// Header: length u32, MD5[16], version u64, reload minutes u16, entry count u16, entries.
constexpr size_t kDigestOffset = 4;
constexpr size_t kDigestSize = 16;
constexpr size_t kVersionOffset = 20;
constexpr size_t kReloadOffset = 28;
constexpr size_t kEntryCountOffset = 30;
constexpr size_t kFirstEntryOffset = 32;
constexpr uint32_t kMinHeaderLength = 5;
constexpr uint32_t kMaxHeaderLength = 8091;
constexpr uint64_t kGeneration = 3;
constexpr int kGenerationShift = 60;
constexpr uint64_t kContentVersionMask = (uint64_t(1) << kGenerationShift) - 1;
// Directory entry: body offset u32, name word u16 (bit 15: UTF-8), name.
constexpr size_t kEntryFixedSize = 6;
constexpr uint16_t kNameEightBit = 0x8000;
constexpr uint16_t kNameLengthMask = 0x7FFF;
// Body: word u32 (bits 0-29 length, bit 30 transformed, bit 31 numeric row names), MD5[16], payload.
constexpr size_t kBodyHeaderSize = 20;
constexpr uint32_t kBodyLengthMask = 0x3FFFFFFF;
constexpr uint32_t kBodyTransformed = 0x40000000;
constexpr uint32_t kBodyNumericNames = 0x80000000;
// Lists of the default payload: bit 15 set is a number list.
constexpr uint16_t kListNumbers = 0x8000;
constexpr uint16_t kListCountMask = 0x7FFF;
// Data payload text word: bit 31 is UTF-8.
constexpr uint32_t kTextEightBit = 0x80000000;
constexpr uint32_t kTextLengthMask = 0x7FFFFFFF;
// Rule record word: part count in bits 24-31, record length in bits 0-23.
constexpr uint32_t kRecordLengthMask = 0x00FFFFFF;
constexpr int kRecordPartShift = 24;
// Part word: number in bits 12-15, text length in bits 0-9.
constexpr int kPartNumberShift = 12;
constexpr uint16_t kPartLengthMask = 0x03FF;
constexpr uint32_t kMaxPartNumber = 9;

// The Windows path of the file, under the framework's "%APPDATA%".
constexpr std::u16string_view kAppDataMacro = u"%APPDATA%";
constexpr std::u16string_view kPathTail = u"\\KPX\\FormData.dat";
}  // namespace rules_file

// The result of a counted string whose length is out of range.
constexpr HRESULT RULES_E_STRING_TOO_LONG = MakeHr(0x80080011);
// The result of a short read of the first bytes of a header or body.
constexpr HRESULT RULES_E_HANDLE_EOF = MakeHr(0x80070026);

// h = h*33 + c over the UTF-16 code units, wrapping at 32 bits; the empty name hashes to 0.
uint32_t HashSheetName(std::u16string_view name);

// One counted string of `length` units (bytes for 8-bit text, code units otherwise) from `source`,
// which holds `available` bytes. Length 0 or a null source: E_FAIL; 0x80000000 or more:
// RULES_E_STRING_TOO_LONG; a string longer than the bytes available: E_FAIL. 8-bit text is UTF-8.
// The caller owns *out.
HRESULT ReadSheetString(bool eightBit, uint32_t length, const uint8_t* source, size_t available, BSTR* out);
// Bytes a counted string of `length` units occupies.
constexpr uint64_t SheetStringBytes(bool eightBit, uint32_t length) {
  return eightBit ? uint64_t(length) : uint64_t(length) * 2;
}

// S_OK when the MD5 of the data equals the 16 expected bytes; E_FAIL (both digests traced) when not;
// E_INVALIDARG for a null pointer.
HRESULT VerifyMd5Digest(const uint8_t* expected, const uint8_t* data, size_t size);

// "%d.%d.%d.%d" of the four 16-bit parts of a version word, generation bits left out.
std::u16string FormatRulesFileVersion(uint64_t versionWord);

// The Windows path "%APPDATA%\KPX\FormData.dat" with the macro expanded and trailing backslashes of
// the folder removed; E_FAIL when the macro cannot be expanded.
HRESULT GetRulesFileWindowsPath(std::u16string* path);

// The version of the installed rules file; false (text untouched) when there is no readable file.
bool GetRulesFileVersionText(CComBSTR& text);

// Files a framework error report for the rules file: the result, where it happened, the path.
void ReportRulesFileError(std::u16string_view path, HRESULT hr,
                          std::source_location where = std::source_location::current());
