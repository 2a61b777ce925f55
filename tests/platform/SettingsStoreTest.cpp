/*
 * Tests the settings store in memory, with no file opened, through its manager, key and value
 * interfaces and then through its factory and module exports. Changes gather in a key object,
 * SaveKey commits them to the store, and other key objects on the same path then read them.
 * Deleting a key acts at once and is seen by key objects that are already open. The component
 * tests compare live object counts with a count taken at their start, so they do not depend on
 * that count being zero.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/PathMap.h"
#include "platform/corelib/LibraryObject.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

class SettingsStoreTest : public testing::Test {
 protected:
  // Comes before manager so that it is in place when the manager is created and outlives it.
  CSettingsStoreScope store;
  CComPtr<ISettingsManager> manager = NewSettingsManager();

  CComPtr<ISettingsKey> Open(const char16_t* path) {
    CComPtr<ISettingsKey> key;
    // The result code is ignored: a missing key shows as a null pointer, which the tests check or
    // rely on.
    manager->OpenKey(path, key.Put());
    return key;
  }
};

TEST_F(SettingsStoreTest, CreateKeyMakesTheWholePathAndOpenKeyFindsItIgnoringCase) {
  ASSERT_TRUE(manager);
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"KPX\\Kivora2\\Global\\S-1-5-21-7");
  ASSERT_TRUE(key);
  // One CreateKey call made the parents too, so a prefix of the path can be opened by itself.
  EXPECT_TRUE(Open(u"KPX"));
  EXPECT_TRUE(Open(u"kpx\\KIVORA2\\global"));
  EXPECT_TRUE(Open(u"KPX\\Kivora2\\Global\\s-1-5-21-7"));

  // Creating an existing key opens it: what was saved through one is there in the other.
  ASSERT_EQ(key->SetDword(u"Count", 3), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  // The different case must lead to the existing key and not to a second one. The value name is
  // matched ignoring case as well.
  CComPtr<ISettingsKey> again = CreateSettingsKey(manager, u"kpx\\kivora2\\global\\S-1-5-21-7");
  EXPECT_EQ(ReadSettingsDword(again, u"count"), 3u);
}

TEST_F(SettingsStoreTest, AMissingKeyIsNotFoundAndTheOutPointerIsCleared) {
  // A raw pointer is needed, because a CComPtr would release whatever it holds, and this value is
  // no real key. It is only compared and not followed.
  ISettingsKey* key = reinterpret_cast<ISettingsKey*>(&manager);  // anything but null
  EXPECT_EQ(manager->OpenKey(u"Dynamic\\KPX\\Settings\\InstOps", &key), FW_E_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(manager->DeleteKey(u"Dynamic"), FW_E_NOT_FOUND);
}

TEST_F(SettingsStoreTest, MalformedPathsAreRefused) {
  // One character over the limit for a segment. The last check of this test uses exactly the limit
  // and succeeds.
  const std::u16string longSegment(kSettingsMaxKeyNameChars + 1, u'a');
  // 0xD800 is the first half of a surrogate pair with no second half, so the text is not valid
  // UTF-16.
  const std::u16string loneSurrogate = std::u16string(u"a\\") + char16_t(0xD800);
  const std::u16string tooLong = [] {
    std::u16string p;
    while (p.size() <= kSettingsMaxPathChars) p += u"abcdefgh\\";
    // The loop stops just past the path limit with a trailing backslash. The added x ends the path
    // in a proper segment, so its length is the only thing wrong with it.
    return p + u"x";
  }();
  for (const std::u16string& path : {std::u16string(), std::u16string(u"\\KPX"), std::u16string(u"KPX\\"),
                                     std::u16string(u"KPX\\\\Product"), longSegment, loneSurrogate, tooLong}) {
    CComPtr<ISettingsKey> key;
    // The three path operations share the same rules: a malformed path is an invalid argument, not
    // a key that was not found.
    EXPECT_EQ(manager->CreateKey(path.c_str(), key.Put()), FW_E_INVALIDARG) << path.size();
    EXPECT_FALSE(key);
    EXPECT_EQ(manager->OpenKey(path.c_str(), key.Put()), FW_E_INVALIDARG);
    EXPECT_EQ(manager->DeleteKey(path.c_str()), FW_E_INVALIDARG);
  }
  CComPtr<ISettingsKey> key;
  EXPECT_EQ(manager->CreateKey(nullptr, key.Put()), FW_E_INVALIDARG);
  // The path is good here, so the refusal comes from the missing out pointer alone.
  EXPECT_EQ(manager->CreateKey(u"KPX", nullptr), FW_E_INVALIDARG);
  // A segment at the limit is fine.
  EXPECT_EQ(manager->CreateKey(std::u16string(kSettingsMaxKeyNameChars, u'a').c_str(), key.Put()), FW_S_OK);
}

TEST_F(SettingsStoreTest, SubKeysAreEnumeratedInNameOrderWithTheirOwnCase) {
  const char16_t* parent = u"Dynamic\\KPX\\Settings\\InterBrowserSessionCommunication";
  // Created out of order and in mixed case. Plain code unit order would put C before a, while the
  // order expected below ignores case and yet returns the names as they were written.
  for (const char16_t* name : {u"b", u"C", u"a"})
    CreateSettingsKey(manager, (std::u16string(parent) + u"\\" + name).c_str());
  CComPtr<ISettingsKey> key = Open(parent);
  ASSERT_TRUE(key);
  DWORD count = 0;
  ASSERT_EQ(key->GetSubKeyCount(&count), FW_S_OK);
  EXPECT_EQ(count, 3u);
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < count; ++i) {
    char16_t buffer[100];
    // Holds the buffer's capacity going in and the length used coming out, so it is set again on
    // each pass.
    DWORD size = 100;
    ASSERT_EQ(key->GetSubKeyName(i, buffer, &size), FW_S_OK);
    EXPECT_EQ(size, 2u);  // with the terminator
    names.emplace_back(buffer);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"C"}));

  // Room for one character, while "a" with its terminator takes two. The call reports the size
  // needed instead of returning a shortened name.
  char16_t small[1];
  DWORD size = 1;
  EXPECT_EQ(key->GetSubKeyName(0, small, &size), FW_E_MORE_DATA);
  EXPECT_EQ(size, 2u);
  size = 100;
  // Three subkeys have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(key->GetSubKeyName(3, small, &size), FW_E_NOT_FOUND);

  // Enumeration sees the store as it is now, deletions included.
  ASSERT_EQ(manager->DeleteKey((std::u16string(parent) + u"\\B").c_str()), FW_S_OK);
  // The key object was opened before the deletion and is not reopened, so it cannot be working
  // from a list made at opening.
  ASSERT_EQ(key->GetSubKeyCount(&count), FW_S_OK);
  EXPECT_EQ(count, 2u);
}

TEST_F(SettingsStoreTest, DeletingAKeyTakesItsSubtreeAndOpenKeyObjectsSeeIt) {
  CComPtr<ISettingsKey> child = CreateSettingsKey(manager, u"A\\B\\C");
  ASSERT_EQ(child->SetDword(u"x", 1), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(child), FW_S_OK);
  ASSERT_EQ(child->SetDword(u"y", 2), FW_S_OK);  // waiting when the key goes

  ASSERT_EQ(manager->DeleteKey(u"a\\b"), FW_S_OK);
  EXPECT_FALSE(Open(u"A\\B\\C"));
  EXPECT_FALSE(Open(u"A\\B"));
  EXPECT_TRUE(Open(u"A"));
  DWORD v = 0;
  // Neither the saved x nor the pending y can be read once the key is gone, although the key
  // object itself is still alive.
  EXPECT_EQ(child->GetDword(u"x", &v), FW_E_NOT_FOUND);
  EXPECT_EQ(child->GetDword(u"y", &v), FW_E_NOT_FOUND);
  EXPECT_EQ(child->SetDword(u"z", 3), FW_E_NOT_FOUND);
  // Saving must not bring a deleted key back with the changes that were waiting.
  EXPECT_EQ(manager->SaveKey(child), FW_E_NOT_FOUND);
  // A key made again at the path starts empty.
  CComPtr<ISettingsKey> fresh = CreateSettingsKey(manager, u"A\\B\\C");
  // Creating the path again must not revive the old values.
  EXPECT_EQ(fresh->GetDword(u"x", &v), FW_E_NOT_FOUND);
}

// One way to write the value "v", with the type code and raw bytes it must then have. Numbers are
// stored lowest byte first and strings as UTF-16 without a terminator.
struct ValueCase {
  const char* label;
  DWORD type;
  std::function<HRESULT(ISettingsKey*)> write;
  std::vector<BYTE> bytes;
};

TEST_F(SettingsStoreTest, EveryValueTypeRoundTripsWithItsTypeCode) {
  const std::vector<ValueCase> cases = {
      {"dword", SETTINGS_TYPE_DWORD, [](ISettingsKey* k) { return k->SetDword(u"v", 0xA1B2C3D4); },
       {0xD4, 0xC3, 0xB2, 0xA1}},
      {"qword", SETTINGS_TYPE_QWORD, [](ISettingsKey* k) { return k->SetQword(u"v", 0x0102030405060708ull); },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"string", SETTINGS_TYPE_STRING, [](ISettingsKey* k) { return k->SetString(u"v", u"h\u00e9"); },
       {'h', 0, 0xE9, 0}},
      {"empty string", SETTINGS_TYPE_STRING, [](ISettingsKey* k) { return k->SetString(u"v", u""); }, {}},
      {"binary", SETTINGS_TYPE_BINARY,
       [](ISettingsKey* k) {
         const BYTE b[] = {0, 0xFF, 7};
         return k->SetBinary(u"v", b, 3);
       },
       {0, 0xFF, 7}},
      {"empty binary", SETTINGS_TYPE_BINARY, [](ISettingsKey* k) { return k->SetBinary(u"v", nullptr, 0); }, {}},
      {"bool", SETTINGS_TYPE_BOOL,
       [](ISettingsKey* k) { return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"v", 1); }, {1}},
      {"typed qword", SETTINGS_TYPE_QWORD,
       [](ISettingsKey* k) { return QueryAs<ISettingsTypedValues>(k)->SetQwordValue(u"v", 42); },
       {42, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one key and one value name, so a write also has to replace the type and size
    // left by the case before it.
    SaveSettingsValue(manager, u"Values", c.write);
    // The key returned by Open is a temporary. typed holds its own reference, which keeps the key
    // object alive for the reads below.
    CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(Open(u"Values").Get());
    ASSERT_TRUE(typed);
    CComPtr<ISettingsValue> value;
    ASSERT_EQ(typed->GetValue(u"V", value.Put()), FW_S_OK);
    EXPECT_EQ(value->GetType(), c.type);
    // Has to stop the test on a mismatch, because the comparison below reads as many bytes from
    // the value as the case expects.
    ASSERT_EQ(value->GetSize(), c.bytes.size());
    if (c.bytes.empty()) {
      // A value without bytes has no data pointer, so callers must look at the size before they
      // follow it.
      EXPECT_EQ(value->GetData(), nullptr);
    }
    else EXPECT_EQ(std::vector<BYTE>(value->GetData(), value->GetData() + c.bytes.size()), c.bytes);
  }
}

TEST_F(SettingsStoreTest, AMissingValueIsNotFoundAndKeepsTheCallersValue) {
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"GLT\\KPX\\SBGLT\\TreviskPIIFormProtection");
  // Stands for a caller's default. A read that finds nothing leaves it alone, so callers can set
  // the default first and ignore the not found result.
  DWORD d = 500;
  EXPECT_EQ(key->GetDword(u"MaxSubmissionEntriesStored", &d), FW_E_NOT_FOUND);
  EXPECT_EQ(d, 500u);
  ULONGLONG q = 9;
  EXPECT_EQ(key->GetQword(u"expired", &q), FW_E_NOT_FOUND);
  EXPECT_EQ(q, 9u);
  DWORD size = 0;
  // Without a buffer, a value that exists answers FW_E_MORE_DATA. A missing one must answer not
  // found, so that a size query also tells whether the value is there.
  EXPECT_EQ(key->GetString(u"url", nullptr, &size), FW_E_NOT_FOUND);
  EXPECT_EQ(key->GetBinary(u"blob", nullptr, &size), FW_E_NOT_FOUND);
  // Deleting a missing value is reported at once and does not wait for SaveKey.
  EXPECT_EQ(key->DeleteValue(u"url"), FW_E_NOT_FOUND);
  CComPtr<ISettingsValue> value;
  EXPECT_EQ(QueryAs<ISettingsTypedValues>(key.Get())->GetValue(u"KivoraOnOff", value.Put()), FW_E_NOT_FOUND);
  EXPECT_FALSE(value);
}

TEST_F(SettingsStoreTest, StringReadsAskForTheSizeFirst) {
  SaveSettingsValue(manager, u"S", [](ISettingsKey* k) { return k->SetString(u"url", u"https://a.example/"); });
  CComPtr<ISettingsKey> key = Open(u"S");
  // String sizes count characters, not bytes.
  const DWORD need = 19;  // 18 characters and the terminator

  DWORD size = 0;
  EXPECT_EQ(key->GetString(u"url", nullptr, &size), FW_E_MORE_DATA);
  EXPECT_EQ(size, need);
  size = 500;  // no buffer, whatever the size says
  EXPECT_EQ(key->GetString(u"url", nullptr, &size), FW_E_MORE_DATA);
  EXPECT_EQ(size, need);

  std::u16string buffer(need, u'#');
  // One character short: the call must report 19 and write nothing, not even the part that would
  // fit.
  size = need - 1;
  EXPECT_EQ(key->GetString(u"url", buffer.data(), &size), FW_E_MORE_DATA);
  EXPECT_EQ(size, need);
  EXPECT_EQ(buffer, std::u16string(need, u'#'));  // untouched

  size = need;
  ASSERT_EQ(key->GetString(u"url", buffer.data(), &size), FW_S_OK);
  EXPECT_EQ(size, need);
  // The added null makes 19 characters, so the comparison covers the terminator in the last place
  // of the buffer.
  EXPECT_EQ(buffer, std::u16string(u"https://a.example/") + u'\0');
  EXPECT_EQ(key->GetString(u"url", buffer.data(), nullptr), FW_E_INVALIDARG);

  // The empty string still needs its terminator.
  SaveSettingsValue(manager, u"S", [](ISettingsKey* k) { return k->SetString(u"details", u""); });
  // key was opened before "details" was saved and still finds it, since values it has not changed
  // itself are read from the store.
  size = 0;
  EXPECT_EQ(key->GetString(u"details", nullptr, &size), FW_E_MORE_DATA);
  EXPECT_EQ(size, 1u);
}

TEST_F(SettingsStoreTest, ReadsOfAnotherTypeAreRefusedButEightBytesAreEightBytes) {
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"T");
  // Lowest byte first, these eight bytes are the number 1.
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const BYTE seven[7] = {};
  ASSERT_EQ(key->SetString(u"text", u"5"), FW_S_OK);
  ASSERT_EQ(key->SetDword(u"number", 5), FW_S_OK);
  ASSERT_EQ(key->SetBinary(u"eight", eight, 8), FW_S_OK);
  ASSERT_EQ(key->SetBinary(u"seven", seven, 7), FW_S_OK);
  ASSERT_EQ(key->SetQword(u"time", 0x1122334455667788ull), FW_S_OK);

  // Sixteen places are enough for the values read here, so the refusals below are due to the type
  // and not to a short buffer. No SaveKey is needed, because a key reads its own pending writes.
  DWORD d = 0, size = 16;
  ULONGLONG q = 0;
  char16_t text[16];
  BYTE bytes[16];
  EXPECT_EQ(key->GetDword(u"text", &d), FW_E_BAD_FORMAT);
  EXPECT_EQ(key->GetString(u"number", text, &size), FW_E_BAD_FORMAT);
  // A dword is not widened to a qword, and the seven bytes in the next check are not padded to
  // eight.
  EXPECT_EQ(key->GetQword(u"number", &q), FW_E_BAD_FORMAT);
  EXPECT_EQ(key->GetQword(u"seven", &q), FW_E_BAD_FORMAT);
  EXPECT_EQ(key->GetBinary(u"text", bytes, &size), FW_E_BAD_FORMAT);

  // Binary data of exactly eight bytes is accepted as a qword. The reverse is tested next, where a
  // qword is read as its eight bytes.
  ASSERT_EQ(key->GetQword(u"eight", &q), FW_S_OK);
  EXPECT_EQ(q, 1u);
  size = 16;
  ASSERT_EQ(key->GetBinary(u"time", bytes, &size), FW_S_OK);
  ASSERT_EQ(size, 8u);
  // The lowest byte of 0x1122334455667788 comes first, so the bytes run from 0x88 to 0x11.
  EXPECT_EQ(bytes[0], 0x88);
  EXPECT_EQ(bytes[7], 0x11);
}

TEST_F(SettingsStoreTest, WritesWaitInTheKeyObjectUntilSaveKey) {
  CComPtr<ISettingsKey> writer = CreateSettingsKey(manager, u"KPX\\Kivora2\\TrackingPrompts\\Setup");
  // A second object on the same path. What it reads is what has been committed, while the writer
  // also sees its own pending changes.
  CComPtr<ISettingsKey> reader = Open(u"KPX\\Kivora2\\TrackingPrompts\\Setup");
  ASSERT_EQ(writer->SetDword(u"TotalViews", 1), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(writer, u"TotalViews"), 1u);  // the writer sees its own write
  EXPECT_EQ(ReadSettingsDword(reader, u"TotalViews"), std::nullopt);

  ASSERT_EQ(manager->SaveKey(writer), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(reader, u"TotalViews"), 1u);

  // A deletion waits as well.
  ASSERT_EQ(writer->DeleteValue(u"totalviews"), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(writer, u"TotalViews"), std::nullopt);
  // The reader still gets 1, because the deletion is so far known only to the writer's object.
  EXPECT_EQ(ReadSettingsDword(reader, u"TotalViews"), 1u);
  ASSERT_EQ(manager->SaveKey(writer), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(reader, u"TotalViews"), std::nullopt);

  // A key released without SaveKey leaves nothing behind.
  {
    // The inner block releases this key with its write still pending, and the write goes with it.
    CComPtr<ISettingsKey> dropped = Open(u"KPX\\Kivora2\\TrackingPrompts\\Setup");
    ASSERT_EQ(dropped->SetDword(u"PerDay", 4), FW_S_OK);
  }
  EXPECT_EQ(ReadSettingsDword(reader, u"PerDay"), std::nullopt);
}

TEST_F(SettingsStoreTest, TwoKeyObjectsSaveOnlyWhatEachChanged) {
  CComPtr<ISettingsKey> a = CreateSettingsKey(manager, u"K");
  CComPtr<ISettingsKey> b = Open(u"K");
  ASSERT_EQ(a->SetDword(u"first", 1), FW_S_OK);
  ASSERT_EQ(b->SetDword(u"second", 2), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(a), FW_S_OK);
  // b was opened before a saved. If saving wrote back a whole copy of the key, this call would
  // wipe out "first", so only the names b changed may be committed.
  ASSERT_EQ(manager->SaveKey(b), FW_S_OK);
  CComPtr<ISettingsKey> c = Open(u"K");
  EXPECT_EQ(ReadSettingsDword(c, u"first"), 1u);
  EXPECT_EQ(ReadSettingsDword(c, u"second"), 2u);
  // b never wrote "first", so it reads what a saved.
  EXPECT_EQ(ReadSettingsDword(b, u"first"), 1u);
}

// A key of some other implementation, which the manager cannot commit.
struct CForeignKey : CLibraryObject<ISettingsKey> {
  HRESULT GetDword(const char16_t*, DWORD*) override { return FW_E_NOTIMPL; }
  HRESULT SetDword(const char16_t*, DWORD) override { return FW_E_NOTIMPL; }
  HRESULT GetString(const char16_t*, char16_t*, DWORD*) override { return FW_E_NOTIMPL; }
  HRESULT SetString(const char16_t*, const char16_t*) override { return FW_E_NOTIMPL; }
  HRESULT GetQword(const char16_t*, ULONGLONG*) override { return FW_E_NOTIMPL; }
  HRESULT SetQword(const char16_t*, ULONGLONG) override { return FW_E_NOTIMPL; }
  HRESULT GetBinary(const char16_t*, BYTE*, DWORD*) override { return FW_E_NOTIMPL; }
  HRESULT SetBinary(const char16_t*, const BYTE*, DWORD) override { return FW_E_NOTIMPL; }
  HRESULT DeleteValue(const char16_t*) override { return FW_E_NOTIMPL; }
  HRESULT GetSubKeyCount(DWORD*) override { return FW_E_NOTIMPL; }
  HRESULT GetSubKeyName(DWORD, char16_t*, DWORD*) override { return FW_E_NOTIMPL; }
};

TEST_F(SettingsStoreTest, SaveKeyTakesOnlyKeysOfTheStore) {
  // This is a proper ISettingsKey, so the interface type alone does not tell it apart. The manager
  // has to recognise key objects of its own store before it commits them.
  CComPtr<CForeignKey> foreign = MakeLibraryObject<CForeignKey>();
  EXPECT_EQ(manager->SaveKey(foreign), FW_E_INVALIDARG);
  EXPECT_EQ(manager->SaveKey(nullptr), FW_E_INVALIDARG);
}

TEST_F(SettingsStoreTest, ArgumentsOutsideTheLimitsAreRefused) {
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"L");
  CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(key.Get());
  const std::u16string longName(kSettingsMaxValueNameChars + 1, u'n');
  // 0xDC00 is the second half of a surrogate pair without the first. It is refused both as a text
  // and as a name.
  const std::u16string badText = std::u16string(u"x") + char16_t(0xDC00);
  // One byte more than a value may hold.
  const std::vector<BYTE> big(kSettingsMaxValueBytes + 1);
  DWORD d = 0;
  EXPECT_EQ(key->SetDword(nullptr, 1), FW_E_INVALIDARG);
  EXPECT_EQ(key->GetDword(u"x", nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(key->SetDword(longName.c_str(), 1), FW_E_INVALIDARG);
  EXPECT_EQ(key->GetDword(longName.c_str(), &d), FW_E_INVALIDARG);
  EXPECT_EQ(key->SetString(u"x", nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(key->SetString(u"x", badText.c_str()), FW_E_INVALIDARG);
  EXPECT_EQ(key->SetString(badText.c_str(), u"x"), FW_E_INVALIDARG);
  EXPECT_EQ(key->SetBinary(u"x", big.data(), static_cast<DWORD>(big.size())), FW_E_INVALIDARG);
  // A null pointer is accepted for binary data only with size 0, which stores a value without
  // bytes. With size 4 there is nothing to read from.
  EXPECT_EQ(key->SetBinary(u"x", nullptr, 4), FW_E_INVALIDARG);
  EXPECT_EQ(typed->GetValue(u"x", nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(key->GetSubKeyCount(nullptr), FW_E_INVALIDARG);
  // Nothing of that was kept.
  ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  // The save succeeds with nothing to commit, and x is still missing, so a refused write leaves no
  // pending change behind.
  EXPECT_EQ(key->GetDword(u"x", &d), FW_E_NOT_FOUND);
  // The empty name is a name like any other.
  EXPECT_EQ(key->SetDword(u"", 7), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(key, u""), 7u);
}

TEST_F(SettingsStoreTest, ValueNamesIgnoreCase) {
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"N");
  ASSERT_EQ(key->SetDword(u"SubmissionListCount", 1), FW_S_OK);
  // Replaces the pending 1 instead of adding a second value, so the save has a single value to
  // commit, and it reads back as 2.
  ASSERT_EQ(key->SetDword(u"SUBMISSIONLISTCOUNT", 2), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(Open(u"n"), u"submissionlistcount"), 2u);
}

TEST_F(SettingsStoreTest, KeysKeepTheirWritesApartAcrossThreads) {
  constexpr int kThreads = 8, kWrites = 50;
  CComPtr<ISettingsKey> shared = CreateSettingsKey(manager, u"Threads\\Shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The managers are separate but work on one store, as the main thread's manager shows when
      // it reads the results below.
      CComPtr<ISettingsManager> own = NewSettingsManager();
      std::u16string path = u"Threads\\T" + std::u16string(1, char16_t(u'a' + t));
      CComPtr<ISettingsKey> key = CreateSettingsKey(own, path.c_str());
      for (int i = 0; i < kWrites; ++i) {
        // Builds names such as vA94 from the thread's letter, the last digit of i and its tens
        // digit, here for thread 0 and i = 49. No two writes to the shared key use the same name,
        // so none may overwrite another.
        std::u16string name = u"v" + std::u16string(1, char16_t(u'A' + t)) + std::u16string(1, char16_t(u'0' + i % 10)) +
                              std::u16string(1, char16_t(u'0' + i / 10));
        key->SetDword(name.c_str(), static_cast<DWORD>(i));
        // The threads also use this one key object at the same time. Its pending writes are
        // shared, so a save by one thread may commit what another has just set.
        shared->SetDword(name.c_str(), static_cast<DWORD>(i));
        own->SaveKey(key);
        own->SaveKey(shared);
      }
    });
  // The checks must wait for the threads to end, since the counts and values are final only then.
  for (auto& th : threads) th.join();
  CComPtr<ISettingsKey> threadsKey = Open(u"Threads");
  DWORD count = 0;
  ASSERT_EQ(threadsKey->GetSubKeyCount(&count), FW_S_OK);
  // One key per thread plus Shared, so 8 + 1 = 9.
  EXPECT_EQ(count, static_cast<DWORD>(kThreads + 1));
  CComPtr<ISettingsKey> check = Open(u"Threads\\Shared");
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(ReadSettingsDword(check, (u"v" + std::u16string(1, char16_t(u'A' + t)) + u"94").c_str()), 49u);
}

TEST(SettingsStoreComponentTest, FactoryAnswersOnlyTheManagersObjectId) {
  CSettingsStoreScope store;
  // Taken before the factory is requested. The count is back at this number while the factory
  // still exists, so the factory is not part of it.
  const int32_t before = SettingsStoreGetObjectCount();
  CComPtr<IComponentFactory> factory;
  EXPECT_EQ(SettingsStoreGetFactory(&CLSID_SettingsManager, nullptr), FW_E_INVALIDARG);
  EXPECT_EQ(SettingsStoreGetFactory(nullptr, factory.Put()), FW_E_INVALIDARG);
  // A valid id of the wrong kind: the interface's id does not stand in for the id of the manager
  // object.
  EXPECT_EQ(SettingsStoreGetFactory(&ISettingsManager::iid, factory.Put()), FW_E_INVALIDARG);
  EXPECT_FALSE(factory);
  ASSERT_EQ(SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()), FW_S_OK);

  // Any pointer that is not null will do, so that the clearing of the out pointer can be seen.
  void* object = &factory;
  // The manager does not offer ISettingsKey, so the object made for this request has to be
  // destroyed before the call returns.
  EXPECT_EQ(factory->CreateObject(ISettingsKey::iid, &object), FW_E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(SettingsStoreGetObjectCount(), before);  // the refused manager is gone again

  CComPtr<ISettingsManager> manager;
  ASSERT_EQ(factory->CreateInstance(ISettingsManager::iid, manager.Out(), nullptr), FW_S_OK);
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"Count");
  CComPtr<ISettingsValue> value;
  ASSERT_EQ(key->SetDword(u"v", 1), FW_S_OK);
  ASSERT_EQ(QueryAs<ISettingsTypedValues>(key.Get())->GetValue(u"v", value.Put()), FW_S_OK);
  // The three are the manager, the key and the value. The typed view used to fetch the value is
  // another interface of the same key object and adds nothing.
  EXPECT_EQ(SettingsStoreGetObjectCount(), before + 3);
  value.Reset();
  key.Reset();
  manager.Reset();
  EXPECT_EQ(SettingsStoreGetObjectCount(), before);
}

TEST(SettingsStoreComponentTest, RegisteredAsKxSetWithItsTwoExports) {
  // The process id keeps test runs that happen at the same time out of each other's folders.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("kxset-module-" + std::to_string(::getpid()));
  SetPlatformRoot(root.string());
  // The file holds plain text and no machine code. It only has to exist at the path, while the
  // exports found below come from the component registered next.
  ASSERT_TRUE(WriteWindowsFile(u"C:\\Framework\\kxSet.dll", "component"));
  RegisterSettingsStoreComponent();

  HMODULE module = LoadLibraryExW(u"C:\\Framework\\kxSet.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  // GetProcAddress returns a generic function pointer, so it must be cast to the export's real
  // signature before the call.
  auto getFactory = reinterpret_cast<GetFactoryFn>(GetProcAddress(module, "GetFactory"));
  auto getObjectCount = reinterpret_cast<GetObjectCountFn>(GetProcAddress(module, "GetObjectCount"));
  ASSERT_NE(getFactory, nullptr);
  ASSERT_NE(getObjectCount, nullptr);
  CComPtr<IComponentFactory> factory;
  ASSERT_EQ(getFactory(&CLSID_SettingsManager, factory.Put()), FW_S_OK);
  CComPtr<ISettingsManager> manager;
  EXPECT_EQ(factory->CreateObject(ISettingsManager::iid, manager.Out()), FW_S_OK);
  // The factory and manager are still held here, so the export and the direct function are
  // compared while a manager is counted.
  EXPECT_EQ(getObjectCount(), SettingsStoreGetObjectCount());
  EXPECT_TRUE(FreeLibrary(module));

  // The registration and the platform root apply to the whole process, so both are undone for the
  // tests that run afterwards.
  UnregisterComponentModule(u"kxSet.dll");
  SetPlatformRoot("");
  std::filesystem::remove_all(root);
}

}  // namespace
