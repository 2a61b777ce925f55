// Windows base types, result codes and GUIDs, at the widths of the 64-bit Windows platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using HRESULT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using WCHAR = char16_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
// A window of the host; the stand-ins hand out opaque values and never dereference them.
struct HWND__;
using HWND = HWND__*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HRESULT MakeHr(uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_ABORT = MakeHr(0x80004004);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
// A size or count that does not fit the 32 bits it must be reported in.
constexpr HRESULT MEM_E_INVALID_SIZE = MakeHr(0x80080011);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// HRESULT_FROM_WIN32 for the Win32 error numbers the module meets.
constexpr HRESULT HResultFromWin32(uint32_t err) {
  return err == 0 ? S_OK : MakeHr((err & 0xFFFF) | 0x80070000u);
}

constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NOT_FOUND = 1168;

// A rectangle in page or screen coordinates: left and top inside, right and bottom just outside.
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  friend constexpr bool operator==(const RECT&, const RECT&) = default;
};

struct POINT {
  LONG x = 0;
  LONG y = 0;
  friend constexpr bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
  friend constexpr bool operator==(const SIZE&, const SIZE&) = default;
};

// Message parameters and results are pointer-sized on the 64-bit platform.
using UINT_PTR = uint64_t;
using ULONG_PTR = uint64_t;
using LONG_PTR = int64_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;

constexpr WORD LOWORD(uint64_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uint64_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16)); }

// A 16-byte interface, class or object identifier.
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
  constexpr bool IsNull() const { return *this == GUID{}; }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;

constexpr GUID GUID_NULL{};

namespace guid_detail {
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0'
       : c >= 'a' && c <= 'f' ? c - 'a' + 10
       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : -1;
}
template <class Ch>
constexpr bool ParseGuid(std::basic_string_view<Ch> s, GUID& out) {
  if (s.size() == 38) {
    if (s.front() != Ch('{') || s.back() != Ch('}')) return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return false;
  uint8_t bytes[16] = {};
  size_t pos = 0;
  for (int b = 0; b < 16; ++b) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (s[pos] != Ch('-')) return false;
      ++pos;
    }
    if (s[pos] > 0x7F || s[pos + 1] > 0x7F) return false;
    int hi = HexDigit(static_cast<char>(s[pos])), lo = HexDigit(static_cast<char>(s[pos + 1]));
    if (hi < 0 || lo < 0) return false;
    bytes[b] = static_cast<uint8_t>(hi * 16 + lo);
    pos += 2;
  }
  out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
  return true;
}
}  // namespace guid_detail

// Compile-time GUID from its registry form, with or without braces; a malformed literal fails to build.
consteval GUID MakeGuid(const char* text) {
  std::string_view s(text);
  GUID g{};
  if (!guid_detail::ParseGuid(s, g)) throw "malformed GUID literal";
  return g;
}

// Run-time parse of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any hex case).
std::optional<GUID> ParseGuid(std::u16string_view text);
std::optional<GUID> ParseGuid(std::string_view text);
// Registry form with braces and upper-case hex, as StringFromGUID2 writes it.
std::u16string GuidToRegistryString(const GUID& g);

// The identifier as two 64-bit halves: the little-endian reading of its first and last eight bytes.
uint64_t GuidLow64(const GUID& g);
uint64_t GuidHigh64(const GUID& g);

// The sixteen bytes as they lie in memory on the platform (Data1..Data3 little-endian).
void GuidToBytes(const GUID& g, uint8_t out[16]);
GUID GuidFromBytes(const uint8_t in[16]);
