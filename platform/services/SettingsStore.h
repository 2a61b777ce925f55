// The framework settings store (kxSet.dll): hierarchical keys with typed values, shared by every
// user of the process. Keys are relative, backslash-separated paths; key and value names compare
// without regard to ASCII case and keep the case they were first written with.
//
// Values written through a key stay with that key object until the manager's SaveKey commits them;
// other key objects (and a later run) see only what was saved. Creating and deleting keys take
// effect at once. Every result is a framework code; what is absent gives FW_E_NOT_FOUND.
//
// The store lives in memory. CSettingsStore::Open attaches a file (SQLite) from which it is loaded
// and to which every committed change is written before it shows in memory, so the simulator keeps
// its state between runs and a failed write leaves both the file and the store as they were.
#pragma once

#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/FrameworkValueType.h"

// Value types as the store keeps them: the core library's type codes.
constexpr DWORD SETTINGS_TYPE_BOOL = FW_TYPE_BOOL;      // one byte
constexpr DWORD SETTINGS_TYPE_DWORD = FW_TYPE_DWORD;    // 4 bytes, little-endian
constexpr DWORD SETTINGS_TYPE_QWORD = FW_TYPE_QWORD;    // 8 bytes, little-endian
constexpr DWORD SETTINGS_TYPE_STRING = FW_TYPE_STRING;  // UTF-16 without terminator
constexpr DWORD SETTINGS_TYPE_BINARY = FW_TYPE_BINARY;  // raw bytes

// Limits past which an argument is refused with FW_E_INVALIDARG.
constexpr size_t kSettingsMaxKeyNameChars = 255;     // one path segment
constexpr size_t kSettingsMaxPathChars = 2048;       // a whole key path
constexpr size_t kSettingsMaxValueNameChars = 16383;
constexpr size_t kSettingsMaxValueBytes = 1 << 20;

constexpr CLSID CLSID_SettingsManager = MakeGuid("4F3E0BE1-5FE1-4C22-859B-A6FB7586B828");

// A value read through the typed interface: a snapshot of its type and bytes.
struct ISettingsValue : IFrameworkObject {
  static constexpr IID iid = MakeGuid("AB346651-046F-497B-8666-C81B385F5A19");
  virtual DWORD GetType() = 0;
  virtual DWORD GetSize() = 0;
  // Null when the value holds no bytes.
  virtual const BYTE* GetData() = 0;
};

struct ISettingsKey : IFrameworkObject {
  static constexpr IID iid = MakeGuid("C6A8A76B-BA1F-4836-8C8A-474A73BC4162");
  // Missing: FW_E_NOT_FOUND and *value keeps what the caller put there. Another type: FW_E_BAD_FORMAT.
  virtual HRESULT GetDword(const char16_t* name, DWORD* value) = 0;
  virtual HRESULT SetDword(const char16_t* name, DWORD value) = 0;
  // *size: in, the buffer's size in characters; out, the characters copied or needed, terminator
  // included. No buffer, or one too small: FW_E_MORE_DATA with the size needed, buffer untouched.
  virtual HRESULT GetString(const char16_t* name, char16_t* buffer, DWORD* size) = 0;
  // The text must be well-formed UTF-16 (no lone surrogates).
  virtual HRESULT SetString(const char16_t* name, const char16_t* text) = 0;
  // 8-byte values: a QWORD, or binary data of exactly 8 bytes.
  virtual HRESULT GetQword(const char16_t* name, ULONGLONG* value) = 0;
  virtual HRESULT SetQword(const char16_t* name, ULONGLONG value) = 0;
  // Binary data (a QWORD reads as its 8 bytes); sizes in bytes, with the rules of GetString.
  virtual HRESULT GetBinary(const char16_t* name, BYTE* buffer, DWORD* size) = 0;
  virtual HRESULT SetBinary(const char16_t* name, const BYTE* data, DWORD size) = 0;
  // Takes effect, like a write, at the next SaveKey.
  virtual HRESULT DeleteValue(const char16_t* name) = 0;
  // Sub-keys as the store holds them now, in name order ignoring case.
  virtual HRESULT GetSubKeyCount(DWORD* count) = 0;
  // Index past the end: FW_E_NOT_FOUND. Sizes in characters, with the rules of GetString.
  virtual HRESULT GetSubKeyName(DWORD index, char16_t* buffer, DWORD* size) = 0;
};

// The typed-value interface every key of the store also answers.
struct ISettingsTypedValues : IFrameworkObject {
  static constexpr IID iid = MakeGuid("98563D74-9E49-4F7E-9E07-FA0E41F6CC38");
  virtual HRESULT GetValue(const char16_t* name, ISettingsValue** value) = 0;
  virtual HRESULT SetQwordValue(const char16_t* name, ULONGLONG value) = 0;
  // A boolean: one byte of type SETTINGS_TYPE_BOOL.
  virtual HRESULT SetBoolValue(const char16_t* name, BYTE value) = 0;
};

struct ISettingsManager : IFrameworkObject {
  static constexpr IID iid = MakeGuid("B0A55002-DA4A-473B-AEBB-09795F618EDF");
  // Opens the key, creating it and every missing key above it.
  virtual HRESULT CreateKey(const char16_t* path, ISettingsKey** key) = 0;
  // FW_E_NOT_FOUND when the key does not exist.
  virtual HRESULT OpenKey(const char16_t* path, ISettingsKey** key) = 0;
  // Commits what was written through the key; only keys of this store are accepted.
  virtual HRESULT SaveKey(ISettingsKey* key) = 0;
  // Deletes the key with everything below it.
  virtual HRESULT DeleteKey(const char16_t* path) = 0;
};

// Control of the whole store for tests and the simulator.
class CSettingsStore {
 public:
  // Empties the store and detaches its file; keys still open then see themselves as deleted.
  static void Reset();
  // Loads the file (a new, empty store when it does not exist yet) and attaches it. A damaged or
  // foreign file changes nothing, keeps the file attached before, and gives the reason in *error.
  static bool Open(const std::string& path, std::string* error);
  // Detaches the file; the store stays in memory.
  static void Close();
  static std::string AttachedFile();
  // Where the simulator keeps the store: under the platform root.
  static std::string DefaultFilePath();
  // The names of the values saved at the key (none when it does not exist), for the simulator and
  // tests: the key interface itself lists no values.
  static std::vector<std::u16string> ValueNames(const std::u16string& path);
};
