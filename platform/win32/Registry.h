// The Windows registry: an in-memory tree of keys with typed values behind the Win32 calls the
// module makes, so ported code reads as it did. One process-wide tree, guarded by one lock.
// Key and value names compare without regard to ASCII case and keep the case they were created with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/Clock.h"
#include "platform/win32/WinTypes.h"

// Handles are opaque numbers, never addresses: a closed or stale handle is refused, not followed.
struct RegKeyHandle;
using HKEY = RegKeyHandle*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_KEY_DELETED = 1018;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
// There is one view of the tree; the view flags are accepted and ignored.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A null or empty sub-key names the key of hKey itself (a new handle to it).
LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* subKey, DWORD options, REGSAM sam, PHKEY result);
// Creates every missing key on the path. Class, options and security are accepted and ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* subKey, DWORD reserved, char16_t* keyClass, DWORD options,
                        REGSAM sam, const void* securityAttributes, PHKEY result, DWORD* disposition);
// Closing a predefined root is a no-op that succeeds.
LSTATUS RegCloseKey(HKEY hKey);

// A null or empty name is the key's default value. Sizes are in bytes; strings are stored exactly as
// set (REG_SZ writers include the terminator). Null data with a size asks for the size;
// a buffer too small gives ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY hKey, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* name);

// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise); an empty sub-key deletes hKey's key.
LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* subKey);
// Deletes the key and everything below it; a null sub-key empties hKey's key but keeps it.
LSTATUS RegDeleteTreeW(HKEY hKey, const char16_t* subKey);

// Sub-keys come in name order (ignoring case). nameChars: in, the buffer size in characters with the
// terminator; out, the length copied without it. Class and last-write time are not kept (empty, zero).
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved, char16_t* keyClass,
                      DWORD* classChars, FILETIME* lastWriteTime);
// Values come in the order they were first set. Name sizes as RegEnumKeyExW, data as RegQueryValueExW.
LSTATUS RegEnumValueW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);

// Typed helpers: open or create the key under root, read or write one value, close the key.
// A DWORD read needs a REG_DWORD of 4 bytes; a string read takes REG_SZ or REG_EXPAND_SZ (unexpanded)
// up to its first terminator.
std::optional<DWORD> RegReadDword(HKEY root, std::u16string_view key, std::u16string_view name);
std::optional<std::u16string> RegReadString(HKEY root, std::u16string_view key, std::u16string_view name);
bool RegWriteDword(HKEY root, std::u16string_view key, std::u16string_view name, DWORD value);
bool RegWriteString(HKEY root, std::u16string_view key, std::u16string_view name, std::u16string_view value);

// Control of the whole tree for tests and the simulator.
//
// File format (UTF-8 text, one item a line, ';' starts a comment line):
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Browser Framework]   a key (HKLM / HKCU accepted as well)
//   @="default value"                                           the default value
//   "Name"="text with \\ and \" escaped"                        REG_SZ
//   "Path"=expand:"%APPDATA%\\KPX"                              REG_EXPAND_SZ
//   "List"=multi:"one","two"                                    REG_MULTI_SZ
//   "EnablePerfLogs"=dword:00000001                             REG_DWORD (hex)
//   "Big"=qword:0000000100000000                                REG_QWORD (hex)
//   "Blob"=hex:01,02,ff                                         REG_BINARY
//   "Odd"=hex(4):01,02                                          any type, raw bytes
// Every key written gets its own section, so empty keys survive a round trip.
class CRegistry {
 public:
  // Empties the tree and closes every open handle (later use of them gives ERROR_INVALID_HANDLE).
  static void Reset();
  // Replaces the whole tree with the file's content. A damaged file changes nothing and gives the
  // line and the reason in *error. Handles open before the load see their keys as deleted.
  static bool LoadFromFile(const std::string& path, std::string* error);
  // Writes a snapshot through a temporary file renamed over the target.
  static bool SaveToFile(const std::string& path, std::string* error);
  // Makes opening an existing key fail with ERROR_ACCESS_DENIED (not saved to file). False when the
  // key does not exist.
  static bool SetAccessDenied(HKEY root, std::u16string_view subKey, bool denied);
  // Handles currently open, to check that code closes what it opens.
  static size_t OpenHandleCount();
};
