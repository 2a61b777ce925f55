/*
 * Decodes the small pieces of the rules file that other code builds on (counted strings, the
 * digest check, the version word), and finds and reports on the file itself. The string and digest
 * helpers work on bytes the caller already holds. Only GetRulesFileVersionText opens the file: it
 * chains path lookup, an eight-byte read and formatting, and its handle closes on every return.
 * Nothing is kept between calls.
 */
#include "engine/rules/RulesFile.h"

#include <openssl/evp.h>

#include "framework/CatchConvention.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/PathMap.h"
#include "engine/rules/RulesFileHandle.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("8F704225-9546-4E54-9E62-BD296B9621A4");

std::string HexDigest(const uint8_t* digest) {
  std::string text;
  for (size_t i = 0; i < rules_file::kDigestSize; ++i) text += FormatNarrow("%02x", digest[i]);
  return text;
}

// ORs the bytes together and tests bit 7 once at the end, so a single byte of 0x80 or more
// anywhere decides.
bool IsAscii(const uint8_t* bytes, uint32_t length) {
  uint8_t any = 0;
  for (uint32_t i = 0; i < length; ++i) any |= bytes[i];
  return any < 0x80;
}

}  // namespace

uint32_t HashSheetName(std::u16string_view name) { return WideUnitSum(name); }

HRESULT ReadSheetString(bool eightBit, uint32_t length, const uint8_t* source, size_t available, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (length == 0 || !source) return E_FAIL;
  if (length >= 0x80000000u) {
    KV_TRACE_ERROR(kTraceId, 2, length);
    ReportRulesFileError({}, RULES_E_STRING_TOO_LONG);
    return RULES_E_STRING_TOO_LONG;
  }
  // length counts units, not bytes: five units need 5 bytes as 8-bit text but 10 otherwise. This
  // check has to precede the loops below, which index source without looking at available.
  if (SheetStringBytes(eightBit, length) > available) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    BSTR text = nullptr;
    if (eightBit && IsAscii(source, length)) {
      // Nearly every text of a rules file: widened straight into the string, one pass.
      text = SysAllocStringLen(nullptr, length);
      if (text)
        for (uint32_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(source[i]);
    } else if (eightBit) {
      // UTF-8 can shrink when widened: the bytes C3 A9 become one unit, so the string is sized
      // from the converted text and not from length.
      const std::u16string wide = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(source), length));
      text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    } else {
      // The bytes need not be aligned for char16_t: assemble the units little-endian.
      text = SysAllocStringLen(nullptr, length);
      if (text)
        for (uint32_t i = 0; i < length; ++i)
          text[i] = static_cast<char16_t>(source[2 * i] | (source[2 * i + 1] << 8));
    }
    if (!text) return E_OUTOFMEMORY;
    *out = text;
    return S_OK;
  });
}

HRESULT VerifyMd5Digest(const uint8_t* expected, const uint8_t* data, size_t size) {
  if (!expected || !data) return E_INVALIDARG;
  uint8_t computed[EVP_MAX_MD_SIZE];
  unsigned int computedSize = 0;
  // The size test also keeps the compare below within the bytes the digest call filled.
  if (EVP_Digest(data, size, computed, &computedSize, EVP_md5(), nullptr) != 1 ||
      computedSize != rules_file::kDigestSize)
    return E_FAIL;
  for (size_t i = 0; i < rules_file::kDigestSize; ++i) {
    if (computed[i] != expected[i]) {
      KV_TRACE_ERROR(kTraceId, 1, HexDigest(expected), HexDigest(computed));
      return E_FAIL;
    }
  }
  return S_OK;
}

std::u16string FormatRulesFileVersion(uint64_t versionWord) {
  const uint64_t v = versionWord & rules_file::kContentVersionMask;
  // With the version word 0x3001000200030004 the mask drops the leading 3 and the text is 1.2.3.4.
  return FormatWide(u"%d.%d.%d.%d", static_cast<int32_t>((v >> 48) & 0x0FFF), static_cast<int32_t>((v >> 32) & 0xFFFF),
                    static_cast<int32_t>((v >> 16) & 0xFFFF), static_cast<int32_t>(v & 0xFFFF));
}

HRESULT GetRulesFileWindowsPath(std::u16string* path) {
  if (!path) return E_POINTER;
  std::u16string folder;
  if (!ExpandFrameworkPathMacros(rules_file::kAppDataMacro, &folder)) return E_FAIL;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  // A folder that was nothing but backslashes is empty by now; going on would give a path without
  // a folder.
  if (folder.empty()) return E_FAIL;
  *path = folder + std::u16string(rules_file::kPathTail);
  return S_OK;
}

bool GetRulesFileVersionText(CComBSTR& text) {
  std::u16string path;
  if (FAILED(GetRulesFileWindowsPath(&path))) return false;
  CRulesFileHandle file;
  if (FAILED(file.Open(path))) return false;
  uint8_t bytes[8] = {};
  size_t read = 0;
  if (FAILED(file.ReadAt(rules_file::kVersionOffset, bytes, sizeof bytes, &read)) || read != sizeof bytes)
    return false;
  uint64_t version = 0;
  // The word is stored low byte first, so the last byte goes in first: 04 00 03 00 02 00 01 30
  // becomes 0x3001000200030004.
  for (int i = 7; i >= 0; --i) version = (version << 8) | bytes[i];
  text = FormatRulesFileVersion(version);
  return true;
}

void ReportRulesFileError(std::u16string_view path, HRESULT hr, std::source_location where) {
  std::string_view file = where.file_name();
  if (size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  ReportFrameworkError(hr, FormatNarrow("%s:%u", file, where.line()), path);
}
