/*
 * Runs a CRulesDataStore against a rules file that a fixture compiles from JSON and installs in a
 * private platform root. A typical test installs a source, creates a store, calls Load and then
 * compares both the HRESULT and the output of its queries. Load only prepares the store: the
 * header and sheets are read when a query first needs them. Tests about reloading also hold a
 * manual clock and change the file or its time before advancing it. The codes matter as much as
 * the values, since bad arguments, missing sheets and missing rows are told apart by them.
 */
#include <gtest/gtest.h>

#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/ObjectList.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/StringCollection.h"

namespace {

// Each test gets its own files_, so it starts with an empty root and no rules file until it
// installs one. Stores are locals of the test body and are therefore released before the root is
// removed.
class RulesDataStoreTest : public ::testing::Test {
 protected:
  // The store comes back created but not loaded; the test decides when to call Load or Initialize.
  CComPtr<CRulesDataStore> NewStore() {
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    return store;
  }
  CRulesFileFixture files_;
};

// A failed Load is final for that store: installing a file afterwards does not revive it, and only
// a newly created store sees the file.
TEST_F(RulesDataStoreTest, WithoutARulesFileEveryQueryFailsUntilANewStoreFindsOne) {
  CComPtr<CRulesDataStore> store = NewStore();
  // Submitted reports are kept outside the store, so earlier ones must go before exactly one can
  // be expected.
  CFrameworkErrorReport::ClearSubmitted();
  EXPECT_EQ(store->Load(1, nullptr), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(store->IsLoaded());
  // Taken before CreateRulesDataStore fails below, so the count covers the first Load alone.
  const std::vector<FrameworkErrorRecord> reports = CFrameworkErrorReport::Submitted();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, MakeHr(0x80070002));
  EXPECT_EQ(reports[0].text, files_.WindowsPath());
  // rfind with position 0 can match only at the start, which makes this a prefix test and leaves
  // the source line number open.
  EXPECT_EQ(reports[0].location.rfind("RulesDataStore.cpp:", 0), 0u) << reports[0].location;
  // Starts as a junk non-null pointer, so the null check below proves that the failing call wrote
  // its output.
  IRulesDataStore* created = reinterpret_cast<IRulesDataStore*>(1);
  EXPECT_EQ(CreateRulesDataStore(1, nullptr, &created), MakeHr(0x80070002));
  EXPECT_EQ(created, nullptr);

  uint32_t value = 7;
  CComBSTR text;
  CComPtr<IObjectList> row;
  EXPECT_EQ(store->LookupLanguageWord(u"word", &value, nullptr), E_FAIL);
  EXPECT_EQ(store->GetDataByName(u"snippet", &text), E_FAIL);
  EXPECT_EQ(store->GetGlobalRow(1, row.Put()), E_FAIL);
  EXPECT_EQ(store->GetGlobalValue(u"timeout", &text), E_FAIL);
  EXPECT_EQ(store->GetRulesFileTime(), 0u);

  files_.InstallSource(ThreeSheetSource());
  EXPECT_EQ(store->GetDataByName(u"snippet", &text), E_FAIL);  // this store gave up
  CComPtr<IRulesDataStore> fresh;
  ASSERT_EQ(CreateRulesDataStore(3, nullptr, fresh.Put()), S_OK);
  EXPECT_EQ(fresh->GetDataByName(u"snippet", &text), S_OK);
  EXPECT_EQ(text, u"var x = 1;");
  // The 3 given to CreateRulesDataStore must arrive as the browser kind. The cast holds only while
  // that function creates a CRulesDataStore.
  EXPECT_EQ(static_cast<CRulesDataStore*>(fresh.Get())->GetBrowserKind(), 3u);
}

TEST_F(RulesDataStoreTest, QueriesReachTheirSheets) {
  files_.InstallSource(ThreeSheetSource());
  CComPtr<CRulesDataStore> store = NewStore();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  CComBSTR text;
  EXPECT_EQ(store->GetDataByName(u"other", &text), S_OK);
  EXPECT_EQ(text, u"line one\nline two");
  // The key is the hash of the entry's name, so this must find the same text as the lookup by name
  // above.
  EXPECT_EQ(store->GetDataByHash(HashSheetName(u"other"), &text), S_OK);
  EXPECT_EQ(text, u"line one\nline two");
  EXPECT_EQ(store->GetDataByHash(HashSheetName(u"absent"), &text), E_INVALIDARG);
  // The text of the previous lookup must not survive a failed one.
  EXPECT_FALSE(text);
  // 0 is the hash of an empty name, and it is refused as an argument.
  EXPECT_EQ(store->GetDataByHash(0, &text), E_INVALIDARG);
  EXPECT_EQ(store->GetGlobalValue(u"timeout", &text), S_OK);  // written "Timeout"
  EXPECT_EQ(text, u"30");
  // "region;" has nothing after its separator: the value is found and empty, which differs from
  // the E_FAIL of an absent name. Case is ignored in both directions.
  EXPECT_EQ(store->GetGlobalValue(u"REGION", &text), S_OK);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(store->GetGlobalValue(u"absent", &text), E_FAIL);
  CComPtr<IObjectList> row;
  ASSERT_EQ(store->GetGlobalRow(16, row.Put()), S_OK);
  EXPECT_EQ(row->GetCount(), 2u);
  // The source has global rows 1, 2 and 16, so 3 is a valid number without a row.
  EXPECT_EQ(store->GetGlobalRow(3, row.Put()), E_INVALIDARG);
  CComPtr<CRuleData> rule;
  EXPECT_EQ(store->GetRuleById(7, rule), S_OK);
  uint32_t value = 9;
  // Both outputs start as junk because an unknown word counts as success: the caller learns of it
  // only from the 0 and the null, which must really be written.
  BSTR language = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(store->LookupLanguageWord(u"unknown", &value, &language), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(language, nullptr);
}

// An unloaded store answers a well-formed query with E_FAIL. Getting E_INVALIDARG or E_POINTER
// here therefore shows that the arguments were checked before the loaded state.
TEST_F(RulesDataStoreTest, ArgumentsAreCheckedBeforeAnythingElse) {
  CComPtr<CRulesDataStore> store = NewStore();  // not even loaded
  uint32_t value = 0;
  CComBSTR text;
  EXPECT_EQ(store->GetDataByHash(HashSheetName(u"snippet"), &text), E_FAIL);
  CComPtr<IObjectList> row;
  CComPtr<IStringCollection> list;
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  EXPECT_EQ(store->LookupLanguageWord(u"", &value, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->LookupLanguageWord(nullptr, &value, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"", 1, &value), E_INVALIDARG);
  EXPECT_EQ(store->GetLanguageRow(u"", 1, list.Put()), E_INVALIDARG);
  EXPECT_EQ(store->GetLanguageSpecialRow(u"germany", 0, list.Put()), E_INVALIDARG);
  EXPECT_EQ(store->GetLanguageExtraRow(nullptr, 1, list.Put()), E_INVALIDARG);
  EXPECT_EQ(store->GetLanguageSheetForPage(nullptr, list.Put()), E_INVALIDARG);
  EXPECT_EQ(store->GetDataByName(u"", &text), E_INVALIDARG);
  EXPECT_EQ(store->GetGlobalRow(0, row.Put()), E_INVALIDARG);
  EXPECT_EQ(store->GetGlobalValue(nullptr, &text), E_INVALIDARG);
  // The URL is empty as well, yet the null output pointer decides the code.
  EXPECT_EQ(store->LookupUrlBasedData(u"", nullptr), E_POINTER);
  EXPECT_EQ(store->ApplyPreferences(u"", prefs), E_INVALIDARG);
  EXPECT_EQ(store->ApplyPreferences(u"example.com", nullptr), E_INVALIDARG);
  // With both arguments valid the same call gets as far as the loaded state and fails there.
  EXPECT_EQ(store->ApplyPreferences(u"example.com", prefs), E_FAIL);
}

TEST_F(RulesDataStoreTest, LanguageQueriesAreAnsweredByTheNamedSheetAloneAndMissingSheetsFail) {
  // The added text starts with a comma because it is appended directly behind the last sheet of
  // the list.
  files_.InstallSource(ThreeSheetSource(R"(, {"name": "germany", "rows": [{"row": 7, "numbers": [1001]}]})"));
  CComPtr<CRulesDataStore> store = NewStore();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  CComPtr<IStringCollection> list;
  uint32_t type = 5;
  EXPECT_EQ(store->GetLanguageRow(u"germany", 1, list.Put()), E_INVALIDARG);  // it has no row 249
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"passwort", 1, &type), E_FAIL);
  // type started as 5, so a failed match must reset it.
  EXPECT_EQ(type, 0u);
  // A missing sheet gives E_FAIL, whereas the missing row in the existing germany sheet gave
  // E_INVALIDARG.
  EXPECT_EQ(store->GetLanguageRow(u"france", 1, list.Put()), E_FAIL);
  EXPECT_EQ(store->GetLastPageLanguages(list.Put()), E_FAIL);
  // No preferences sheet in the file.
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  EXPECT_EQ(store->ApplyPreferences(u"example.com", prefs), E_FAIL);
}

TEST_F(RulesDataStoreTest, DataTextsHandedOutOutliveAReload) {
  // Must exist before the store loads, so that the reload interval is measured on the manual
  // clock.
  CManualClockScope clock;
  files_.InstallSource(ThreeSheetSource("", 5));
  CComPtr<CRulesDataStore> store = NewStore();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  // A raw BSTR, because the test must hold this one string across the reload and free it itself.
  BSTR before = nullptr;
  ASSERT_EQ(store->GetDataByName(u"snippet", &before), S_OK);
  files_.InstallSource(R"({"version": "1.0.0.0", "reloadMinutes": 5, "sheets": [
      {"name": "data", "entries": [{"name": "snippet", "text": "replaced"}]}]})",
                       CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  // 6 minutes are 360000 ms, past the 5-minute interval of the first file, so the next query
  // reloads.
  CClock::Advance(6 * 60000);
  CComBSTR after;
  ASSERT_EQ(store->GetDataByName(u"snippet", &after), S_OK);  // the old sheet is gone now
  EXPECT_EQ(after, u"replaced");
  // Were the string still part of the old sheet's memory, this would read freed storage.
  EXPECT_EQ(std::u16string_view(before, SysStringLen(before)), u"var x = 1;");
  SysFreeString(before);
}

TEST_F(RulesDataStoreTest, TheFileTimeIsThatOfTheLastHeaderLoad) {
  CManualClockScope clock;
  files_.InstallSource(ThreeSheetSource("", 10));
  CComPtr<CRulesDataStore> store = NewStore();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  EXPECT_EQ(store->GetRulesFileTime(), 0u);  // no sheet asked for yet
  CComBSTR text;
  ASSERT_EQ(store->GetDataByName(u"snippet", &text), S_OK);
  EXPECT_EQ(store->GetRulesFileTime(), CRulesFileFixture::kBaseFileTime);
  // Only the time moves; the contents stay the same.
  files_.SetFileTime(CRulesFileFixture::kBaseFileTime + 5 * CRulesFileFixture::kMinute);
  // Exactly the interval of 10 minutes, so this also fixes that a reload is due at the limit and
  // not just after it.
  CClock::Advance(10 * 60000);
  EXPECT_EQ(store->GetRulesFileTime(), 0u);  // reloaded, header not read again yet
  ASSERT_EQ(store->GetDataByName(u"snippet", &text), S_OK);
  EXPECT_EQ(store->GetRulesFileTime(), CRulesFileFixture::kBaseFileTime + 5 * CRulesFileFixture::kMinute);
}

TEST_F(RulesDataStoreTest, TheStoreIsAFrameworkObjectThatLoadsOnInitialize) {
  files_.InstallSource(ThreeSheetSource());
  // The store lives in an inner scope so that its last reference is gone before the count is
  // compared.
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<CRulesDataStore> store = NewStore();
    void* out = &out;
    // Each successful query adds a reference, released through the interface asked for; a missed
    // one would show in the live object count below.
    EXPECT_EQ(store->QueryInterface(IRulesDataStore::iid, &out), FW_S_OK);
    static_cast<IRulesDataStore*>(out)->Release();
    // GUID_NULL asks for the basic IFrameworkObject interface.
    EXPECT_EQ(store->QueryInterface(GUID_NULL, &out), FW_S_OK);
    static_cast<IFrameworkObject*>(out)->Release();
    EXPECT_EQ(store->QueryInterface(IStringCollection::iid, &out), FW_E_NOINTERFACE);
    EXPECT_EQ(store->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);
    EXPECT_EQ(store->Initialize(), FW_S_OK);
    EXPECT_TRUE(store->IsLoaded());
    EXPECT_EQ(store->GetBrowserKind(), 0u);
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
  files_.Remove();
  CComPtr<CRulesDataStore> unloaded = NewStore();
  // S_FALSE is a success code, so a caller testing only FAILED() would not notice that the file is
  // missing.
  EXPECT_EQ(unloaded->Initialize(), S_FALSE);
}

}  // namespace
