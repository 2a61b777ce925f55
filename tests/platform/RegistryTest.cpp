/*
 * Exercises a resettable registry through the Win32-style Reg calls, the typed read and write
 * helpers, and the saving and loading of a text file. The trees and the open handles are state
 * shared by the whole process, so the fixture resets them around each test, and several tests end
 * by checking that no handle is left open. Dump turns a tree into text through the enumeration
 * calls, which lets a test compare whole trees before and after a step. Expected error numbers go
 * through St so that they compare with the signed status the calls return.
 */
#include "platform/win32/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The error numbers are unsigned like the platform's; the calls answer a signed LSTATUS.
constexpr LSTATUS St(uint32_t e) { return static_cast<LSTATUS>(e); }

// RegSetValueExW takes its data as BYTE pointers whatever the value type, so numbers and UTF-16
// text are passed through this view of their memory.
const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

// Owns a fresh directory for one test: the constructor makes it under the system's temporary
// directory and the destructor removes it with its contents. Files made through File() are gone
// once the object leaves scope, so a test must read them before that.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, which is why the
    // template sits in a modifiable string.
    std::string tmpl = (fs::temp_directory_path() / "kv-registry-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  // Binary mode keeps line endings as they are on disk, so saved text can be compared byte for
  // byte. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be loaded straight after.
  std::ofstream(path, std::ios::binary) << text;
}

std::string Printable(const char16_t* s, size_t n) {
  std::string out;
  // Six characters and the terminator need seven bytes.
  char buf[8];
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= 0x20 && s[i] < 0x7F) {
      out.push_back(static_cast<char>(s[i]));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", s[i]);
      out += buf;
    }
  }
  return out;
}

// Everything under a key, through the enumeration calls, as comparable text.
std::string Dump(HKEY key, const std::string& indent = "") {
  // Values come first, in enumeration order, then each sub-key in brackets with its own contents
  // two spaces further in. Data is printed as decimal bytes, so type and size differences show up
  // that a decoded value would hide. Names must fit 300 units and data 512 bytes; a larger value
  // makes the success check below fail.
  std::string out;
  char16_t name[300];
  BYTE data[512];
  for (DWORD i = 0;; ++i) {
    // The call reads the sizes as capacities and overwrites them with the actual lengths, so they
    // have to be set again for each index.
    DWORD nameChars = 300, size = sizeof data, type = 0;
    LSTATUS rc = RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data, &size);
    if (rc == St(ERROR_NO_MORE_ITEMS)) break;
    EXPECT_EQ(rc, St(ERROR_SUCCESS));
    out += indent + "\"" + Printable(name, nameChars) + "\" type " + std::to_string(type) + ":";
    for (DWORD b = 0; b < size; ++b) out += " " + std::to_string(data[b]);
    out += "\n";
  }
  for (DWORD i = 0;; ++i) {
    DWORD nameChars = 300;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (rc == St(ERROR_NO_MORE_ITEMS)) break;
    EXPECT_EQ(rc, St(ERROR_SUCCESS));
    out += indent + "[" + Printable(name, nameChars) + "]\n";
    HKEY sub;
    // The name can be passed on as it is because the enumeration call terminates it.
    EXPECT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &sub), St(ERROR_SUCCESS));
    out += Dump(sub, indent + "  ");
    // Closed right after the recursion, so a dump adds nothing to the open handle count.
    RegCloseKey(sub);
  }
  return out;
}

std::string DumpAll() { return "HKLM\n" + Dump(HKEY_LOCAL_MACHINE) + "HKCU\n" + Dump(HKEY_CURRENT_USER); }

// Gives each test an empty registry and no open handles. The reset in TearDown also clears up
// after a test that stopped early at a failed ASSERT, so its keys cannot leak into another suite
// in the same process.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { CRegistry::Reset(); }
  void TearDown() override { CRegistry::Reset(); }

  // Creates the path or opens it if it is there, and hands the caller a handle to close. It uses
  // EXPECT because gtest's ASSERT macros only work in functions returning void; after a failure
  // the caller gets whatever the call left in h.
  static HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &h, nullptr),
              St(ERROR_SUCCESS));
    return h;
  }
  // Stores the text with its terminator and counts both in bytes: "abc" is (3 + 1) * 2 = 8. The
  // copy is needed because a string view need not end in a terminator.
  static void SetSz(HKEY h, const char16_t* name, std::u16string_view text) {
    std::u16string s(text);
    ASSERT_EQ(RegSetValueExW(h, name, 0, REG_SZ, Bytes(s.c_str()), static_cast<DWORD>((s.size() + 1) * 2)),
              St(ERROR_SUCCESS));
  }
};

TEST_F(RegistryTest, CreateOpensExistingKeysWithoutRegardToCaseAndKeepsTheCreatedCase) {
  HKEY h;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane", 0, KEY_READ, &h), St(ERROR_FILE_NOT_FOUND));
  // h was not initialised above, so this shows that a failed open writes null to the output.
  EXPECT_EQ(h, nullptr);

  DWORD disposition = 0;
  // The tree is empty here, so the one call has to create SOFTWARE and Quorvane on the way to the
  // last key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &h, &disposition),
            St(ERROR_SUCCESS));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(h);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\QUORVANE\\browser framework", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &h, &disposition),
            St(ERROR_SUCCESS));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(h);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\quorvane", 0, KEY_READ, &h), St(ERROR_SUCCESS));
  char16_t name[64];
  DWORD chars = 64;
  ASSERT_EQ(RegEnumKeyExW(h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), St(ERROR_SUCCESS));
  // The second create spelled the name in lower case, yet the spelling of the first one is what
  // the enumeration gives back.
  EXPECT_EQ(std::u16string(name, chars), u"Browser Framework");
  RegCloseKey(h);

  // The two roots are separate trees.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quorvane", 0, KEY_READ, &h), St(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, QueryValueFollowsThePlatformSizeRules) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"K");
  SetSz(h, u"Name", u"abc");

  DWORD type = 0, size = 0;
  // Null data with a size pointer asks only for the size and type, and counts as success rather
  // than as a buffer that is too small.
  EXPECT_EQ(RegQueryValueExW(h, u"Name", nullptr, &type, nullptr, &size), St(ERROR_SUCCESS));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u) << "bytes, terminator included";

  BYTE buf[16];
  // The fill pattern makes a write past the eight bytes of the value visible in buf[8] further
  // down.
  std::memset(buf, 0xEE, sizeof buf);
  type = 0;
  // One byte short of the value: the call must refuse, but still report the needed size and the
  // type so that the caller can retry.
  size = 7;
  EXPECT_EQ(RegQueryValueExW(h, u"name", nullptr, &type, buf, &size), St(ERROR_MORE_DATA));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_SZ);

  size = 8;
  ASSERT_EQ(RegQueryValueExW(h, u"NAME", nullptr, nullptr, buf, &size), St(ERROR_SUCCESS));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"abc");
  EXPECT_EQ(buf[8], 0xEE) << "nothing written past the value";

  EXPECT_EQ(RegQueryValueExW(h, u"Name", nullptr, nullptr, nullptr, nullptr), St(ERROR_SUCCESS));
  // A buffer whose capacity is not given is refused, while leaving out both, as in the line
  // before, merely tests that the value exists.
  EXPECT_EQ(RegQueryValueExW(h, u"Name", nullptr, nullptr, buf, nullptr), St(ERROR_INVALID_PARAMETER));
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"Name", &reserved, nullptr, nullptr, &size), St(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegQueryValueExW(h, u"Other", nullptr, &type, nullptr, &size), St(ERROR_FILE_NOT_FOUND));

  // An empty value has size 0 and needs no buffer.
  ASSERT_EQ(RegSetValueExW(h, u"Empty", 0, REG_BINARY, nullptr, 0), St(ERROR_SUCCESS));
  size = 16;
  EXPECT_EQ(RegQueryValueExW(h, u"Empty", nullptr, &type, buf, &size), St(ERROR_SUCCESS));
  EXPECT_EQ(size, 0u);
  // Null data is accepted with size 0 only; with a size of 4 there would be nothing to copy from.
  EXPECT_EQ(RegSetValueExW(h, u"Bad", 0, REG_BINARY, nullptr, 4), St(ERROR_INVALID_PARAMETER));
  RegCloseKey(h);
}

TEST_F(RegistryTest, ValuesAreStoredAsSetAndOverwrittenInPlace) {
  HKEY h = Create(HKEY_CURRENT_USER, u"K");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(h, u"First", 0, REG_DWORD, Bytes(&one), 4), St(ERROR_SUCCESS));
  SetSz(h, u"Second", u"x");
  // A null name sets the key's default value, which Dump shows with an empty name.
  SetSz(h, nullptr, u"default");
  // Same name in other case: the value keeps its place and its name, takes the new type and bytes.
  const BYTE blob[] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExW(h, u"FIRST", 0, REG_BINARY, blob, 3), St(ERROR_SUCCESS));

  EXPECT_EQ(Dump(h),
            "\"First\" type 3: 1 2 3\n"
            "\"Second\" type 1: 120 0 0 0\n"
            "\"\" type 1: 100 0 101 0 102 0 97 0 117 0 108 0 116 0 0 0\n");

  // Null and empty names both reach the default value.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"", nullptr, nullptr, nullptr, &size), St(ERROR_SUCCESS));
  // Seven characters and the terminator, two bytes each.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(RegDeleteValueW(h, nullptr), St(ERROR_SUCCESS));
  EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, nullptr, nullptr, &size), St(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteValueW(h, u"second"), St(ERROR_SUCCESS));
  EXPECT_EQ(RegDeleteValueW(h, u"Second"), St(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Dump(h), "\"First\" type 3: 1 2 3\n");
  RegCloseKey(h);
}

// Opens the same key with different masks and tries one call for each right: reading a value,
// setting one, listing sub-keys and creating one. The two WOW64 flags only ride along and must not
// change what is granted.
TEST_F(RegistryTest, HandlesOnlyAllowWhatTheirAccessMaskGrants) {
  // The sub-key gives the enumeration at index 0 something to find, so a refusal there can only
  // come from the mask.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"K\\Sub"));
  DWORD v = 7;
  struct Case {
    REGSAM sam;
    LSTATUS query, set, enumKeys, createSub;
  } cases[] = {
      {KEY_READ, St(ERROR_SUCCESS), St(ERROR_ACCESS_DENIED), St(ERROR_SUCCESS), St(ERROR_ACCESS_DENIED)},
      {KEY_READ | KEY_WOW64_32KEY, St(ERROR_SUCCESS), St(ERROR_ACCESS_DENIED), St(ERROR_SUCCESS),
       St(ERROR_ACCESS_DENIED)},
      {KEY_WRITE, St(ERROR_ACCESS_DENIED), St(ERROR_SUCCESS), St(ERROR_ACCESS_DENIED), St(ERROR_SUCCESS)},
      {KEY_ALL_ACCESS | KEY_WOW64_64KEY, St(ERROR_SUCCESS), St(ERROR_SUCCESS), St(ERROR_SUCCESS), St(ERROR_SUCCESS)},
      {KEY_QUERY_VALUE, St(ERROR_SUCCESS), St(ERROR_ACCESS_DENIED), St(ERROR_ACCESS_DENIED), St(ERROR_ACCESS_DENIED)},
  };
  {
    // The value is written through a handle with full access, so that the query in the first row
    // has something to read.
    HKEY h = Create(HKEY_LOCAL_MACHINE, u"K");
    ASSERT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, Bytes(&v), 4), St(ERROR_SUCCESS));
    RegCloseKey(h);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sam);
    HKEY h;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, c.sam, &h), St(ERROR_SUCCESS));
    DWORD size = 4, out;
    EXPECT_EQ(RegQueryValueExW(h, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size),
              c.query);
    EXPECT_EQ(RegSetValueExW(h, u"V", 0, REG_DWORD, Bytes(&v), 4), c.set);
    char16_t name[16];
    DWORD chars = 16;
    EXPECT_EQ(RegEnumKeyExW(h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), c.enumKeys);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(h, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), c.createSub);
    RegCloseKey(sub);
    // Takes New away again through the root, whose rights do not depend on the row, so each row
    // starts without it. The result is ignored because rows that were refused never made the key.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"K\\New");
    // Opening an existing key below needs no right on the parent handle.
    EXPECT_EQ(RegOpenKeyExW(h, u"Sub", 0, KEY_READ, &sub), St(ERROR_SUCCESS));
    RegCloseKey(sub);
    RegCloseKey(h);
  }
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, AHandleToADeletedKeyFailsSafelyAndTheKeyComesBackEmpty) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"A\\B");
  HKEY child = Create(h, u"C");
  SetSz(h, u"V", u"old");
  // Deleting by the name "a" takes A itself and what lies below it, so both open handles now point
  // at deleted keys, one of them two levels down.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"a"), St(ERROR_SUCCESS));

  for (HKEY dead : {h, child}) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(dead, u"V", nullptr, nullptr, nullptr, &size), St(ERROR_KEY_DELETED));
    EXPECT_EQ(RegSetValueExW(dead, u"V", 0, REG_NONE, nullptr, 0), St(ERROR_KEY_DELETED));
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExW(dead, u"X", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), St(ERROR_KEY_DELETED));
    // A null path asks for the handle's own key again, and even that must not bring a deleted key
    // back.
    EXPECT_EQ(RegOpenKeyExW(dead, nullptr, 0, KEY_READ, &sub), St(ERROR_KEY_DELETED));
  }

  // A new key of the same name is a different key: the old handle does not reach it.
  HKEY fresh = Create(HKEY_LOCAL_MACHINE, u"A\\B");
  EXPECT_EQ(Dump(fresh), "");
  SetSz(fresh, u"V", u"new");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"V", nullptr, nullptr, nullptr, &size), St(ERROR_KEY_DELETED));
  // Handles to deleted keys still count as open and have to be closed like the others.
  EXPECT_EQ(RegCloseKey(h), St(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(child), St(ERROR_SUCCESS));
  EXPECT_EQ(RegCloseKey(fresh), St(ERROR_SUCCESS));
}

TEST_F(RegistryTest, DeleteKeyOnlyTakesLeavesAndDeleteTreeTakesEverything) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"P\\Q\\R");
  SetSz(k, u"V", u"x");
  RegCloseKey(k);
  HKEY p = Create(HKEY_LOCAL_MACHINE, u"P");
  // A value on P itself, so the later tree deletion has to clear values as well as sub-keys.
  SetSz(p, u"Top", u"y");

  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"P\\Q"), St(ERROR_ACCESS_DENIED)) << "Q still has R";
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"P\\Missing"), St(ERROR_FILE_NOT_FOUND));
  // An empty path names the key behind the handle, here the root. A null path is a different
  // mistake and gets a different error.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), St(ERROR_ACCESS_DENIED)) << "a root cannot go";
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), St(ERROR_INVALID_PARAMETER));
  // Paths are relative to the handle and ignore case. R is a leaf, so it goes, and the dump shows
  // that its parent Q stays.
  EXPECT_EQ(RegDeleteKeyW(p, u"q\\r"), St(ERROR_SUCCESS));
  EXPECT_EQ(Dump(p), "\"Top\" type 1: 121 0 0 0\n[Q]\n");

  // A null sub-key empties the key behind the handle and keeps it usable.
  RegCloseKey(Create(p, u"Q\\R2"));
  EXPECT_EQ(RegDeleteTreeW(p, nullptr), St(ERROR_SUCCESS));
  EXPECT_EQ(Dump(p), "");
  SetSz(p, u"After", u"z");
  EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE), "[P]\n  \"After\" type 1: 122 0 0 0\n");
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Nope"), St(ERROR_FILE_NOT_FOUND));
  RegCloseKey(p);
}

TEST_F(RegistryTest, HandlesAreCheckedNotFollowed) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"K");
  EXPECT_EQ(CRegistry::OpenHandleCount(), 1u);
  EXPECT_EQ(RegCloseKey(h), St(ERROR_SUCCESS));
  // The first close retired the number, so a second close is reported rather than accepted.
  EXPECT_EQ(RegCloseKey(h), St(ERROR_INVALID_HANDLE));
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"V", nullptr, nullptr, nullptr, &size), St(ERROR_INVALID_HANDLE));
  // An arbitrary number that was not handed out. Code that treated a handle as a pointer would
  // read a wild address here instead of answering with an error.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(RegSetValueExW(bogus, u"V", 0, REG_NONE, nullptr, 0), St(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegSetValueExW(nullptr, u"V", 0, REG_NONE, nullptr, 0), St(ERROR_INVALID_HANDLE));
  // Closing a root is accepted and has no effect: keys are still created under it further down.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), St(ERROR_SUCCESS));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, nullptr), St(ERROR_INVALID_PARAMETER));

  // Handle numbers are not reused, so a stale handle never reaches a newer key.
  HKEY a = Create(HKEY_LOCAL_MACHINE, u"K");
  EXPECT_NE(a, h);
  RegCloseKey(a);

  // Reset closes whatever is still open.
  HKEY leaked = Create(HKEY_LOCAL_MACHINE, u"K");
  CRegistry::Reset();
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);
  // After a reset the handle is unknown altogether. This differs from a handle whose key was
  // deleted, which answers ERROR_KEY_DELETED and still closes with success.
  EXPECT_EQ(RegCloseKey(leaked), St(ERROR_INVALID_HANDLE));
}

TEST_F(RegistryTest, EnumerationWalksByIndexWithPlatformBufferRules) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"E");
  // Created out of order on purpose. The list below is sorted without regard to case; a plain
  // comparison of the units would put ALPHA2 before Alpha, since 'L' is less than 'l'.
  for (auto n : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) RegCloseKey(Create(h, n));
  char16_t name[16];
  std::vector<std::u16string> keys;
  for (DWORD i = 0;; ++i) {
    DWORD chars = 16;
    LSTATUS rc = RegEnumKeyExW(h, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == St(ERROR_NO_MORE_ITEMS)) break;
    ASSERT_EQ(rc, St(ERROR_SUCCESS));
    keys.emplace_back(name, chars);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));

  // The buffer size counts the terminator: five characters need six.
  DWORD chars = 5;
  EXPECT_EQ(RegEnumKeyExW(h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), St(ERROR_MORE_DATA));
  chars = 6;
  EXPECT_EQ(RegEnumKeyExW(h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), St(ERROR_SUCCESS));
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(name[5], u'\0');

  SetSz(h, u"zeta", u"long text");
  SetSz(h, u"Eta", u"t");
  DWORD type = 0, size = 4;
  BYTE data[32];
  chars = 16;
  // The name fits but the data does not: "long text" needs (9 + 1) * 2 = 20 bytes and only 4 are
  // offered. The needed size is reported back.
  EXPECT_EQ(RegEnumValueW(h, 0, name, &chars, nullptr, &type, data, &size), St(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);
  chars = 16;
  size = sizeof data;
  ASSERT_EQ(RegEnumValueW(h, 1, name, &chars, nullptr, &type, data, &size), St(ERROR_SUCCESS));
  // Eta was set after zeta and stays second, unlike sub-keys, which are listed in sorted order.
  EXPECT_EQ(std::u16string(name, chars), u"Eta") << "values keep the order they were set in";
  EXPECT_EQ(size, 4u);
  // Here the name is what does not fit: three characters and a terminator need four.
  chars = 3;
  EXPECT_EQ(RegEnumValueW(h, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), St(ERROR_MORE_DATA));
  chars = 16;
  EXPECT_EQ(RegEnumValueW(h, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), St(ERROR_NO_MORE_ITEMS));
  RegCloseKey(h);
}

TEST_F(RegistryTest, TypedHelpersCreateKeysAndInsistOnTheRightType) {
  EXPECT_FALSE(RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework", u"EnablePerfLogs"));
  // The write creates the missing keys on the path, and the read that follows finds them in
  // another case.
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework", u"EnablePerfLogs", 1));
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"software\\quorvane\\browser framework", u"enableperflogs"), 1u);
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"S", u"Name", u"Kivora ü"));
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"S", u"Name"), u"Kivora ü");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"S", u"Missing"), std::nullopt);
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"Missing", u"Name"), std::nullopt);
  // The helpers open and close their own handles, also when the key or the value is missing.
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);

  // The values below are set through the raw call, which stores type and bytes without checking
  // that they match. That leaves it to the typed readers to refuse or repair them.
  HKEY h = Create(HKEY_CURRENT_USER, u"T");
  DWORD d = 5;
  uint16_t shortDword = 1;
  const char16_t noTerminator[] = {u'a', u'b'};
  const char16_t embedded[] = {u'a', u'\0', u'b', u'\0'};
  const char16_t expand[] = u"%APPDATA%";
  ASSERT_EQ(RegSetValueExW(h, u"DwordAsBinary", 0, REG_BINARY, Bytes(&d), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"ShortDword", 0, REG_DWORD, Bytes(&shortDword), 2), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"NoTerminator", 0, REG_SZ, Bytes(noTerminator), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Embedded", 0, REG_SZ, Bytes(embedded), 8), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Expand", 0, REG_EXPAND_SZ, Bytes(expand), sizeof expand), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Multi", 0, REG_MULTI_SZ, Bytes(embedded), 8), St(ERROR_SUCCESS));
  RegCloseKey(h);

  // The bytes would make a valid 5, but the type is wrong. ShortDword is the reverse case: the
  // right type with two bytes instead of four.
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"T", u"DwordAsBinary"), std::nullopt);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"T", u"ShortDword"), std::nullopt);
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, u"S", u"Name"), std::nullopt);
  // A string without a terminator is taken to the end of its data, and one with a terminator
  // inside ends there, so the "b" of the second is dropped.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"T", u"NoTerminator"), u"ab");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"T", u"Embedded"), u"a");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"T", u"Expand"), u"%APPDATA%") << "not expanded";
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, u"T", u"Multi"), std::nullopt);
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, AccessDeniedKeysRefuseToOpenUntilCleared) {
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", u"V", 3));
  // The mark belongs to an existing key, so setting it on a missing one fails and creates nothing.
  EXPECT_FALSE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", true));
  ASSERT_TRUE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"software\\hive", true));
  HKEY h;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", 0, KEY_READ, &h), St(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            St(ERROR_ACCESS_DENIED));
  // The helper gives the same empty result for a refused key as for a missing one; only the raw
  // calls tell them apart.
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", u"V"), std::nullopt);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), St(ERROR_SUCCESS)) << "the parent is not guarded";
  // Deleting SOFTWARE took the guarded key with it, so there is nothing left to clear.
  EXPECT_FALSE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", false));

  // The key made anew opens for writing, so the mark did not outlive the old one. The value 3 read
  // at the end shows that setting and clearing the mark leaves the contents alone.
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", u"V", 3));
  ASSERT_TRUE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", true));
  ASSERT_TRUE(CRegistry::SetAccessDenied(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", false));
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", u"V"), 3u);
}

// Eight threads write fifty keys each below a common parent, so creating the shared keys races as
// well as setting the values. The numbers t * 1000 + k differ for each pair, for example 3007 for
// thread 3 and key 7, so a value that landed under the wrong key would be noticed.
TEST_F(RegistryTest, ConcurrentWritersAllLand) {
  constexpr int kThreads = 8, kKeys = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        // The path is plain ASCII, so widening it one char at a time gives valid UTF-16.
        std::string key = "Load\\T" + std::to_string(t) + "\\K" + std::to_string(k);
        RegWriteDword(HKEY_CURRENT_USER, std::u16string(key.begin(), key.end()), u"V",
                      static_cast<DWORD>(t * 1000 + k));
        RegWriteDword(HKEY_CURRENT_USER, u"Load", u"Shared", static_cast<DWORD>(t));
      }
    });
  }
  // The main thread reads only after the writers have finished, so the checks below see the final
  // state.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "Load\\T" + std::to_string(t) + "\\K" + std::to_string(k);
      EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, std::u16string(key.begin(), key.end()), u"V"),
                static_cast<DWORD>(t * 1000 + k));
    }
  // Which thread wrote last is open, so any number below 8 will do. The fallback 99 makes a
  // missing value fail.
  EXPECT_LT(RegReadDword(HKEY_CURRENT_USER, u"Load", u"Shared").value_or(99), static_cast<DWORD>(kThreads));
  EXPECT_EQ(CRegistry::OpenHandleCount(), 0u);
}

// ---- file ----

TEST_F(RegistryTest, SaveAndLoadRoundTripEveryKindOfValue) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework");
  DWORD one = 1;
  // The eight bytes all differ, so a mistake in byte order changes the dump.
  uint64_t big = 0x0123456789ABCDEFull;
  const BYTE blob[] = {0x00, 0x7F, 0xFF};
  const char16_t multi[] = {u'o', u'n', u'e', 0, u't', u'w', u'o', 0, 0};
  const char16_t emptyMulti[] = {0, 0};
  // An empty string in the middle of the list. The loader refuses an empty string in multi: data,
  // so this value needs some other text form to survive.
  const char16_t multiWithHole[] = {u'a', 0, 0, u'b', 0, 0};
  // A high surrogate without its partner has no valid UTF-8 form, so it cannot be saved as quoted
  // text and loaded again.
  const char16_t broken[] = {0xD800, 0};
  ASSERT_EQ(RegSetValueExW(h, u"EnablePerfLogs", 0, REG_DWORD, Bytes(&one), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Big", 0, REG_QWORD, Bytes(&big), 8), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Blob", 0, REG_BINARY, blob, 3), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"EmptyBlob", 0, REG_BINARY, nullptr, 0), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Multi", 0, REG_MULTI_SZ, Bytes(multi), sizeof multi), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"EmptyMulti", 0, REG_MULTI_SZ, Bytes(emptyMulti), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"MultiWithHole", 0, REG_MULTI_SZ, Bytes(multiWithHole), 12), St(ERROR_SUCCESS));
  // From here the sizes deliberately disagree with the types: half a DWORD, a string cut before
  // its terminator, and one cut in the middle of a character. The exact bytes have to come back,
  // not a corrected value.
  ASSERT_EQ(RegSetValueExW(h, u"ShortDword", 0, REG_DWORD, Bytes(&one), 2), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"NoTerminator", 0, REG_SZ, Bytes(u"ab"), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"OddSize", 0, REG_SZ, Bytes(u"ab"), 3), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Broken", 0, REG_SZ, Bytes(broken), 4), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Custom", 0, 0x1234, blob, 2), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"None", 0, REG_NONE, nullptr, 0), St(ERROR_SUCCESS));
  ASSERT_EQ(RegSetValueExW(h, u"Expand", 0, REG_EXPAND_SZ, Bytes(u"%APPDATA%\\KPX"), 28), St(ERROR_SUCCESS));
  SetSz(h, u"Quoted \"name\" \\", u"C:\\Program Files\\\"x\" ; not a comment");
  SetSz(h, u"Lines", u"two\nlines");
  SetSz(h, u"Unicode", u"Grüße 日本 \U0001F511");
  SetSz(h, u"Empty", u"");
  SetSz(h, nullptr, u"default");
  RegCloseKey(h);
  // A key with no values and no sub-keys has to be written too, or it would be lost on loading.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Empty Key"));
  // A parser that ended the key name at the first ']' would cut this one short.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bracket]"));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"Software\\Kivora", u"User", u"me"));
  // An empty path puts the value on the root itself, so the file also needs a section for a bare
  // root.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, u"", u"RootValue", u"r"));

  const std::string before = DumpAll();
  TempDir dir;
  std::string error;
  ASSERT_TRUE(CRegistry::SaveToFile(dir.File("reg.txt"), &error)) << error;
  std::string text = ReadAll(dir.File("reg.txt"));
  // The round trip alone would accept any format that reads back, so these checks pin down the
  // text itself.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Browser Framework]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"EnablePerfLogs\"=dword:00000001\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"Quoted \\\"name\\\" \\\\\"=\"C:\\\\Program Files\\\\\\\"x\\\" ; not a comment\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\"Blob\"=hex:00,7f,ff\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"Multi\"=multi:\"one\",\"two\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos) << text;

  // Emptied and checked first, so that what the dump shows after loading can only come from the
  // file.
  CRegistry::Reset();
  ASSERT_EQ(DumpAll(), "HKLM\nHKCU\n");
  ASSERT_TRUE(CRegistry::LoadFromFile(dir.File("reg.txt"), &error)) << error;
  EXPECT_EQ(DumpAll(), before);

  // A second save of the loaded tree writes the same text.
  ASSERT_TRUE(CRegistry::SaveToFile(dir.File("again.txt"), &error)) << error;
  EXPECT_EQ(ReadAll(dir.File("again.txt")), text);
}

TEST_F(RegistryTest, LoadReadsAHandWrittenFile) {
  TempDir dir;
  // Covers what an editor or a person may put in such a file: a byte order mark, a header line,
  // both kinds of line ending, spaces around tokens, comments, short root names, and digits in
  // either case or without leading zeros.
  WriteAll(dir.File("hand.reg"),
           "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
           "; product settings\r\n"
           "\r\n"
           "  [HKLM\\SOFTWARE\\Quorvane\\Browser Framework]  \r\n"
           "\"EnablePerfLogs\" = dword:1\r\n"
           "   ; indented comment\n"
           "\"Flags\"=DWORD:FFFFFFFF\n"
           "\"Big\"=qword:100000000\n"
           "\"Name\"=\"Grüße\"\n"
           "\"Blob\"=hex: 0a , FF\n"
           "\"Odd\"=hex(4):01,02\n"
           "\"List\"=multi:\"a\" , \"b\"\n"
           "\"None\"=multi:\n"
           "\"Name\"=\"last one wins\"\n"
           "@=\"dflt\"\n"
           "[hkey_current_user\\Software\\Kivora]\n");
  std::string error;
  ASSERT_TRUE(CRegistry::LoadFromFile(dir.File("hand.reg"), &error)) << error;
  // Name appears twice in the file and keeps its first place with the last text. The qword
  // 100000000 is hexadecimal, 2^32, so its fifth byte is 1. The type in hex(4) is taken as written
  // although two bytes are too few for a DWORD, and an empty multi: becomes two terminators, four
  // bytes.
  EXPECT_EQ(DumpAll(),
            "HKLM\n"
            "[SOFTWARE]\n"
            "  [Quorvane]\n"
            "    [Browser Framework]\n"
            "      \"EnablePerfLogs\" type 4: 1 0 0 0\n"
            "      \"Flags\" type 4: 255 255 255 255\n"
            "      \"Big\" type 11: 0 0 0 0 1 0 0 0\n"
            "      \"Name\" type 1: 108 0 97 0 115 0 116 0 32 0 111 0 110 0 101 0 32 0 119 0 105 0 110 0 115 0 0 0\n"
            "      \"Blob\" type 3: 10 255\n"
            "      \"Odd\" type 4: 1 2\n"
            "      \"List\" type 7: 97 0 0 0 98 0 0 0 0 0\n"
            "      \"None\" type 7: 0 0 0 0\n"
            "      \"\" type 1: 100 0 102 0 108 0 116 0 0 0\n"
            "HKCU\n"
            "[Software]\n"
            "  [Kivora]\n");
}

TEST_F(RegistryTest, ADamagedFileIsRefusedWithItsLineAndChangesNothing) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"\"V\"=dword:1\n", 1, "outside of a [key]"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\n\"V\"=dword:123456789\n", 3, "dword"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=qword:x\n", 2, "qword"},
      {"[HKEY_CLASSES_ROOT\\K]\n", 1, "unknown root"},
      {"[HKEY_LOCAL_MACHINE\\K\n", 1, "']'"},
      {"[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 1, "empty key name"},
      {"[HKEY_LOCAL_MACHINE\\]\n", 1, "empty key name"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"Path\"=\"C:\\Program Files\"\n", 2, "escape"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"open\n", 2, "unterminated"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\" junk\n", 2, "after the value"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:1 2\n", 2, "dword"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\" dword:1\n", 2, "'='"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:1,02\n", 2, "two hex digits"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,\n", 2, "two hex digits"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(zz):01\n", 2, "hex(type)"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=multi:\"a\",\n", 2, "after ','"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=multi:\"a\",\"\"\n", 2, "empty string"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=sz:abc\n", 2, "unknown value data"},
      {"[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"\xC3\x28\"\n", 2, "UTF-8"},
  };
  // Gives the unchanged-tree check something to lose. In rows whose first line is a valid key,
  // that key must not appear either, so nothing may be applied before the whole file has been
  // read.
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"Existing", u"V", 42));
  const std::string before = DumpAll();
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteAll(dir.File("bad.reg"), c.text);
    std::string error;
    EXPECT_FALSE(CRegistry::LoadFromFile(dir.File("bad.reg"), &error));
    EXPECT_NE(error.find("bad.reg:" + std::to_string(c.line) + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(DumpAll(), before);
  }
  std::string error;
  // A file that cannot be opened has no line to report, but the message still names it and the
  // tree stays.
  EXPECT_FALSE(CRegistry::LoadFromFile(dir.File("missing.reg"), &error));
  EXPECT_NE(error.find("missing.reg"), std::string::npos) << error;
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(RegistryTest, LoadReplacesTheTreeAndRetiresOpenHandles) {
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"Old", u"V", 1));
  // Left open across the load on purpose, to see what becomes of a handle whose key is also in the
  // new file.
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Kept");
  TempDir dir;
  WriteAll(dir.File("new.reg"), "[HKEY_LOCAL_MACHINE\\Kept]\n\"V\"=dword:2\n");
  std::string error;
  ASSERT_TRUE(CRegistry::LoadFromFile(dir.File("new.reg"), &error)) << error;
  // Loading does not merge: a key that the file does not mention is gone.
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"Old", u"V"), std::nullopt);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, u"Kept", u"V"), 2u);
  DWORD size = 0;
  // Kept exists again, but as a new key, so the old handle answers as it would after a deletion
  // and still has to be closed.
  EXPECT_EQ(RegQueryValueExW(h, u"V", nullptr, nullptr, nullptr, &size), St(ERROR_KEY_DELETED));
  EXPECT_EQ(RegCloseKey(h), St(ERROR_SUCCESS));
}

TEST_F(RegistryTest, SaveReplacesTheFileWholeOrNotAtAll) {
  TempDir dir;
  const std::string target = dir.File("state.reg");
  // Existing content, so that the save must replace a file and not just create one.
  WriteAll(target, "old content\n");
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"K", u"V", 1));
  std::string error;
  ASSERT_TRUE(CRegistry::SaveToFile(target, &error)) << error;
  EXPECT_EQ(ReadAll(target).find("old content"), std::string::npos);
  EXPECT_NE(ReadAll(target).find("\"V\"=dword:00000001"), std::string::npos);

  // A value name that cannot stand on one line fails the save and leaves the last good file.
  const std::string good = ReadAll(target);
  // The registry itself accepts a line break in a name; only the file format has no place for it.
  // In value data a line break can be saved, as the round trip test shows.
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"K", u"bad\nname", 1));
  EXPECT_FALSE(CRegistry::SaveToFile(target, &error));
  EXPECT_NE(error.find("value name"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(target), good);

  // The directory does not exist, and saving does not create it but fails with a message.
  EXPECT_FALSE(CRegistry::SaveToFile(dir.File("no-such-dir/state.reg"), &error));
  EXPECT_FALSE(error.empty());

  // Listing the directory after one good and two failed saves shows whether any of them left
  // something beside the target.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.Path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"state.reg"}) << "no temporary file left behind";
}

}  // namespace
