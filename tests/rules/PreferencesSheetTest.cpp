/*
 * Checks which records of a "preferences" sheet apply to a URL and browser, and how their packed
 * fields end up in a preferences object. A test either compiles JSON records beside a domains and
 * a rules sheet, or encodes records by hand. The bytes go to the file fixture, a new store loads
 * them, and Apply runs the sheet on preferences fresh from SetDefaults. A file has to be loaded
 * before Sheet or Apply is called. Expected values such as 447 for preference1 and 100 for the
 * delay are the defaults, and show that no record touched the field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Format.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/PreferencesSheet.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesEngineFactory.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"
#include "engine/rules/WideStringHash.h"

namespace {

using Texts = std::vector<std::u16string>;

// Two sheets joined by a comma without enclosing brackets, so that callers can splice them into a
// sheet list. The text is a format string whose one %u is the id of the second rule, so it has to
// pass through FormatNarrow before it is valid JSON.
const char* const kDomainsAndRules = R"json(
    {"name": "domains", "rows": [
      {"name": "unitedstates", "strings": ["en", ".com"]},
      {"name": "germany", "strings": ["de", ".de"]},
      {"name": "france", "strings": ["fr", ".fr"]}]},
    {"name": "rules", "rules": [{"id": 7, "script": ["seven"]}, {"id": %u, "script": ["bank"]}]})json";

// The bank rule gets the hash of "bank.com" as its id, because the compiler accepts a rule on a
// site record only under that site's name hash. The records go in as an argument and not as part
// of the format, so a percent sign in them stays as it is.
std::string Source(const std::string& records) {
  return FormatNarrow(R"({"version": "1.0.0.0", "sheets": [%s, {"name": "preferences", "records": [%s]}]})",
                      FormatNarrow(kDomainsAndRules, HashSheetName(u"bank.com")), records);
}

// A file whose preferences payload is made by hand (the compiler refuses what these tests need).
std::vector<uint8_t> FileWith(const std::vector<PreferenceRecord>& records, bool domains = true) {
  RulesFileLayout layout;
  std::string error;
  // Without the domains an empty data sheet takes their place, since the compiler refuses a source
  // that has no sheets at all.
  const std::string sheets = domains ? FormatNarrow(kDomainsAndRules, 1u) : R"({"name": "data", "entries": []})";
  EXPECT_TRUE(CRulesCompiler::CompileToLayout(R"({"version": "1.0.0.0", "sheets": [)" + sheets + "]}", "test.json",
                                              layout, error))
      << error;
  // The preferences sheet joins the layout after compiling, so the compiler's checks of its
  // records are bypassed.
  RulesFileSheet sheet{.name = u"preferences"};
  EXPECT_TRUE(CSheetPayloadWriter::EncodePreferences(records, true, sheet.payload, error)) << error;
  layout.sheets.push_back(std::move(sheet));
  return CRulesFileFixture::Write(layout);
}

PreferenceRecord Keyed(std::u16string_view site, uint32_t flags = 0) {
  PreferenceRecord r;
  r.key = HashWideString64(site);
  r.flags = flags;
  return r;
}

// The rules engine the page model would make; remembers the rules it was made for.
std::vector<CRuleData*> g_engineRules;
struct IFakeRulesEngine : IFrameworkObject {
  static constexpr IID iid = IID_IRulesEngine;
};
class CFakeRulesEngine : public CFrameworkObject<IFakeRulesEngine> {};
// Detach gives up the smart pointer's hold without releasing, so the new engine's reference passes
// to whoever receives the pointer.
HRESULT CreateFakeEngine(CRuleData* rule, IFrameworkObject** engine) {
  // These are plain pointers that hold no reference; they serve to compare which rule was used.
  g_engineRules.push_back(rule);
  *engine = CreateFrameworkObject<CFakeRulesEngine>().Detach()->GetUnknown();
  return S_OK;
}

class PreferencesSheetTest : public ::testing::Test {
 protected:
  // The creator outlives the test that set it, so it is cleared after each one; otherwise later
  // tests would go on making fake engines.
  ~PreferencesSheetTest() override { SetRulesEngineCreator(nullptr); }

  void Install(const std::string& records) { Load(CRulesFileFixture::Compile(Source(records))); }
  // A new store is made on every call, so one test can go through several files. The browser
  // number 1 given here counts where the store itself applies preferences; Apply passes its own
  // number to the sheet. A failed ASSERT leaves only this helper and not the test that called it.
  void Load(const std::vector<uint8_t>& file) {
    files_.Install(file);
    store_ = CreateFrameworkObject<CRulesDataStore>();
    ASSERT_EQ(store_->Load(1, nullptr), S_OK);
  }
  // A failure is reported here and yields a null pointer, which Apply checks for. Tests that
  // expect the sheet to be refused therefore ask the store directly.
  CComPtr<CPreferencesSheet> Sheet() {
    CComPtr<CPreferencesSheet> sheet;
    EXPECT_EQ(store_->Sheets().GetPreferencesSheet(sheet), S_OK);
    return sheet;
  }
  // Fresh preferences with their defaults, with the records for the URL and browser applied.
  CComPtr<CParsePreferencesImpl> Apply(std::u16string_view url, uint32_t browser = 1) {
    CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
    // The defaults come first because a record writes just the fields it carries; set afterwards,
    // they would wipe out what the records did.
    prefs->SetDefaults();
    CComPtr<CPreferencesSheet> sheet = Sheet();
    if (sheet) sheet->ApplySitePreferences(browser, url, prefs);
    return prefs;
  }
  static uint32_t Value1(IParsePreferences* prefs) {
    uint32_t v = 0;
    prefs->GetPreference1(&v);
    return v;
  }
  // The result is empty both when the preferences have no list and when the list has no items, so
  // a test cannot tell the two apart here.
  static Texts Languages(IParsePreferences* prefs) {
    CComPtr<IStringCollection> list;
    if (FAILED(prefs->GetStringList(list.Put()))) return {};
    return static_cast<CStringCollection*>(list.Get())->Items();
  }

  CRulesFileFixture files_;
  CComPtr<CRulesDataStore> store_;
};

TEST_F(PreferencesSheetTest, PayloadsMustBeConsumedExactlyAndNeedTheDomainsSheet) {
  // A count of 0 with nothing after it is a valid sheet, which gives the damaged payloads below
  // something to differ from.
  Load(FileWith({}));
  EXPECT_EQ(Sheet()->KeyedCount(), 0u);

  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  };
  // A payload is a 4-byte record count, low byte first, then for each record 4 bytes of flags and
  // its fields. The second case counts 2 but holds one whole record: flags 0x40, the 8-byte key 1
  // to 8 and the 4-byte value 9. The third holds the same record with two bytes of its value gone.
  // In the last, flag 0x10 announces a list of 3 hashes and only one, 4 bytes long, follows.
  const Case damaged[] = {
      {"a byte after a count of 0", {0, 0, 0, 0, 0}},
      {"more records counted than present", {2, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}},
      {"a field cut short", {1, 0, 0, 0, 0x40, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {"an empty pattern", {1, 0, 0, 0, 0x04, 0, 0, 0, 0x00, 0x80}},
      {"a language count past the end", {1, 0, 0, 0, 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 1, 2, 3, 4}},
  };
  for (const Case& c : damaged) {
    RulesFileLayout layout;
    std::string error;
    ASSERT_TRUE(CRulesCompiler::CompileToLayout(
        R"({"version": "1.0.0.0", "sheets": [)" + FormatNarrow(kDomainsAndRules, 1u) + "]}", "t.json", layout, error));
    layout.sheets.push_back(RulesFileSheet{.name = u"preferences", .payload = c.payload});
    Load(CRulesFileFixture::Write(layout));
    CComPtr<CPreferencesSheet> sheet;
    EXPECT_EQ(store_->Sheets().GetPreferencesSheet(sheet), E_FAIL) << c.what;
    CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
    // The store has to pass on the failure of a damaged sheet, whereas a sound sheet in which no
    // record matches answers S_OK.
    EXPECT_EQ(store_->ApplyPreferences(u"https://shop.com/", prefs), E_FAIL) << c.what;
  }
  // The payload is the one accepted at the start of the test, so the missing domains sheet alone
  // causes this failure.
  Load(FileWith({}, /*domains=*/false));
  CComPtr<CPreferencesSheet> sheet;
  EXPECT_EQ(store_->Sheets().GetPreferencesSheet(sheet), E_FAIL);
}

TEST_F(PreferencesSheetTest, OnlyTheDefaultRecordOfTheBrowserOrElseTheGeneralOneApplies) {
  // Browser 3 has a default record of its own, so the general one is left out altogether and not
  // merged: preference1 is 3 and the delay keeps its default of 100. Browser 2 has none and gets 1
  // and 250 from the general record.
  Install(R"({"site": "default_3", "preference1": 3}, {"site": "default", "preference1": 1, "analysisDelay": 250})");
  EXPECT_EQ(Value1(Apply(u"https://any.com/", 3)), 3u);
  uint32_t delay = 0;
  Apply(u"https://any.com/", 3)->GetAnalysisDelay(&delay);
  EXPECT_EQ(delay, 100u);  // the general record was not applied in Chrome
  CComPtr<CParsePreferencesImpl> firefox = Apply(u"https://any.com/", 2);
  EXPECT_EQ(Value1(firefox), 1u);
  firefox->GetAnalysisDelay(&delay);
  EXPECT_EQ(delay, 250u);
  EXPECT_EQ(Value1(Apply(u"not a url", 2)), 1u);  // the default record comes before the URL is cracked
}

TEST_F(PreferencesSheetTest, TheBrowserMaskNamesTheBrowsersARecordAppliesTo) {
  Install(R"({"site": "shop.com", "browsers": ["chrome"], "preference1": 7},
             {"site": "other.com", "preference1": 9},
             {"site": "both.com", "browsers": ["ie", "safari"], "preference1": 5})");
  struct Case {
    std::u16string_view url;
    uint32_t browser;
    uint32_t value1;
  };
  // Browser 3 is the "chrome" of the first record; 1 and 5 are the "ie" and "safari" of the third.
  // Browser 2 is not in the third record's mask, so both.com leaves it at 447 although the key
  // matches.
  const Case cases[] = {
      {u"https://shop.com/", 3, 7},  {u"https://shop.com/", 1, 447}, {u"https://shop.com/", 4, 447},
      {u"https://other.com/", 4, 9},  // no mask: every browser
      {u"https://both.com/", 1, 5},  {u"https://both.com/", 5, 5},   {u"https://both.com/", 2, 447},
  };
  for (const Case& c : cases) EXPECT_EQ(Value1(Apply(c.url, c.browser)), c.value1) << Utf16ToUtf8(c.url) << c.browser;
}

TEST_F(PreferencesSheetTest, RecordsAccumulateDefaultThenHostThenOneOfTheRest) {
  Install(R"({"site": "default", "preference1": 1, "analysisDelay": 200},
             {"site": "shop.com", "preference1": 2, "preference24": 24},
             {"site": "shop.com/login", "preference1": 3},
             {"site": "shop.com/cart", "preference1": 4},
             {"pattern": "shop\\.com/p/.*", "preference1": 5},
             {"pattern": "shop\\.com/p/x", "preference1": 6})");
  struct Case {
    std::u16string_view url;
    uint32_t value1;
  };
  const Case cases[] = {
      {u"https://shop.com/other", 2},      {u"https://www.Shop.com/Login/", 3},
      {u"https://shop.com/cart;sid=9", 4},  // the text before the first ";"
      {u"https://shop.com/p/x", 5},         // the first pattern that matches, in file order
      {u"https://shop.com/p", 2},           // patterns match the whole text
      {u"https://elsewhere.com/", 1},
  };
  for (const Case& c : cases) {
    CComPtr<CParsePreferencesImpl> prefs = Apply(c.url);
    EXPECT_EQ(Value1(prefs), c.value1) << Utf16ToUtf8(c.url);
    // The host, path and pattern records carry no delay, so the default record's 200 has to
    // survive them.
    uint32_t delay = 0;
    prefs->GetAnalysisDelay(&delay);
    EXPECT_EQ(delay, 200u);
  }
  CComBSTR site;
  ASSERT_EQ(Apply(u"https://WWW.Shop.com/x")->GetSiteText(&site), S_OK);
  EXPECT_EQ(site, u"shop.com");
}

TEST_F(PreferencesSheetTest, AHostExcludedRecordAppliesOnlyThroughTheFullUrlKey) {
  Install(R"({"site": "shop.com", "hostExcluded": true, "preference1": 5},
             {"site": "wiki.com", "preference1": 6},
             {"site": ".mail.com", "preference1": 8})");
  // The host key would match here, but the record is closed to it, and the full text
  // "shop.com/login" is a different key. That leaves the default.
  EXPECT_EQ(Value1(Apply(u"https://shop.com/login")), 447u);
  EXPECT_EQ(Value1(Apply(u"https://shop.com")), 5u);  // no path: the full-URL key is the host's
  // Without a path "www" goes and its dot stays: ".shop.com" is not the host's key.
  EXPECT_EQ(Value1(Apply(u"https://www.shop.com/")), 447u);
  EXPECT_EQ(Value1(Apply(u"http://www.mail.com")), 8u);
  EXPECT_EQ(Value1(Apply(u"http://mail.com")), 447u);
  // The URL text without a path keeps the first letters of the host.
  EXPECT_EQ(Value1(Apply(u"http://wiki.com")), 6u);
}

TEST_F(PreferencesSheetTest, AUrlNoPatternMatchedIsRememberedAndTheMemoryIsBounded) {
  // The pattern "never" fits none of the URLs below, so each of them goes through the pattern
  // search without success and is remembered.
  Install(R"({"site": "shop.com", "preference1": 2}, {"pattern": "never", "preference1": 9})");
  EXPECT_EQ(Value1(Apply(u"https://shop.com/a")), 2u);
  EXPECT_EQ(Sheet()->UnmatchedCount(), 1u);
  EXPECT_EQ(Value1(Apply(u"https://shop.com/a")), 2u);  // the host record still applies
  EXPECT_EQ(Sheet()->UnmatchedCount(), 1u);
  // These are 20 more distinct URLs than the memory holds, on top of the one already in it, so the
  // count has to stop at the limit.
  for (size_t i = 0; i < CPreferencesSheet::kUnmatchedKeysSize + 20; ++i)
    Apply(FormatWide(u"https://shop.com/p%zu", i));
  EXPECT_EQ(Sheet()->UnmatchedCount(), CPreferencesSheet::kUnmatchedKeysSize);
}

TEST_F(PreferencesSheetTest, TheFirstLanguageListAppliedStays) {
  // The default record is applied first and its list wins over the host's. This is the reverse of
  // single values, where the later record overwrites the earlier.
  Install(R"({"site": "default", "languages": ["Germany"]}, {"site": "shop.com", "languages": ["france"]})");
  EXPECT_EQ(Languages(Apply(u"https://shop.com/")), (Texts{u"germany"}));

  // The compiler refuses a language the domains sheet lacks, so hashes without a matching row have
  // to be put in by hand.
  PreferenceRecord some = Keyed(u"some.com", SitePreferenceRecord::kLanguages);
  some.languageHashes = {HashSheetName(u"france"), 12345, HashSheetName(u"germany")};
  PreferenceRecord none = Keyed(u"none.com", SitePreferenceRecord::kLanguages);
  none.languageHashes = {12345, 678};
  Load(FileWith({some, none}));
  EXPECT_EQ(Languages(Apply(u"https://some.com/")), (Texts{u"france", u"germany"}));  // the unknown one is left out
  EXPECT_TRUE(Languages(Apply(u"https://none.com/")).empty());
}

TEST_F(PreferencesSheetTest, PackedValuesAreUnpackedAsStored) {
  PreferenceRecord r = Keyed(u"site.com", SitePreferenceRecord::kValues25And26 | SitePreferenceRecord::kValues27And28 |
                                              SitePreferenceRecord::kValues17And18 | SitePreferenceRecord::kIdGroups |
                                              SitePreferenceRecord::kValues4And3);
  // 2565 is 0x0A05. For 25 and 26 the low byte comes first in steps of 16: 5 * 16 = 80, then 10 *
  // 16 = 160. For 27 and 28 the high byte comes first in steps of 8: 10 * 8 = 80, then 5 * 8 = 40.
  r.values25And26 = 2565;  // high byte 10, low byte 5
  r.values27And28 = 2565;
  r.values17And18 = 0x0302;
  // An id takes four bits, the lowest group first.
  r.idGroups = 0x301;  // ids 1, then a 0 the object refuses, then 3
  // The low half, 2, is value 4 and the high half, 0x3C = 60, is value 3; the getter returns them
  // in that order.
  r.values4And3 = 0x003C0002;
  Load(FileWith({r}));
  CComPtr<CParsePreferencesImpl> prefs = Apply(u"https://site.com/");
  uint32_t a = 0, b = 0;
  prefs->GetPreferences25To26(&a, &b);
  EXPECT_EQ(a, 80u);
  EXPECT_EQ(b, 160u);
  prefs->GetMinBodySize(&a, &b);  // the high byte gives the first value
  EXPECT_EQ(a, 80u);
  EXPECT_EQ(b, 40u);
  prefs->GetPreferences17To18(&a, &b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  prefs->GetTextLengthLimits(&a, &b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 60u);
  EXPECT_EQ(prefs->IdList(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(PreferencesSheetTest, EverySetterOfARecordReachesThePreferences) {
  // Most values equal the index of their slot, so a setter that writes to the wrong one shows up.
  // The flags lie above 2147483647, which proves that the top bit is kept. Values 25 to 28 are
  // stored as one byte each and need multiples of 16 or 8.
  Install(R"({"site": "all.com", "idList": [4, 2], "flags": 3735928559, "preference1": 11, "analysisDelay": 19,
              "numberList": [1, 255], "minElementCount": 22, "textLengthLimits": [4, 33],
              "preferences5To8": [5, 6, 7, 8], "preferences9To12": [9, 10, 11, 12],
              "preferences13To16": [13, 14, 15, 16], "preferences17To18": [17, 18], "preference30": 30,
              "preference24": 24, "retryTiming": [20, 21], "preferences25To26": [80, 160],
              "rulesRetryTiming": [22, 23], "minBodySize": [80, 40], "preference29": 29})");
  CComPtr<CParsePreferencesImpl> prefs = Apply(u"https://all.com/");
  const uint32_t expected[CParsePreferencesImpl::kValueCount] = {3735928559u, 11, 22, 33, 4,  5,  6,   7,  8,  9,
                                                                 10,          11, 12, 13, 14, 15, 16,  17, 18, 19,
                                                                 20,          21, 22, 23, 24, 80, 160, 80, 40, 29};
  for (size_t i = 0; i < CParsePreferencesImpl::kValueCount; ++i) EXPECT_EQ(prefs->Value(i), expected[i]) << i;
  // Preference 30 has 16 bits and its own getter; the loop above ends at index 29.
  uint16_t v30 = 0;
  prefs->GetPreference30(&v30);
  EXPECT_EQ(v30, 30);
  EXPECT_EQ(prefs->IdList(), (std::vector<uint32_t>{4, 2}));
  CComPtr<INumberCollection> numbers;
  ASSERT_EQ(prefs->GetNumberList(numbers.Put()), S_OK);
  EXPECT_EQ(static_cast<CNumberCollection*>(numbers.Get())->Items(), (std::vector<uint32_t>{1, 255}));
}

TEST_F(PreferencesSheetTest, LaterKeyedRecordsOfOneKeyReplaceEarlierOnes) {
  PreferenceRecord first = Keyed(u"dup.com", SitePreferenceRecord::kValue1);
  first.value1 = 1;
  // The copy shares key and flags, so only the value tells the two records apart. The compiler
  // refuses a repeated key, which is why the file is made by hand.
  PreferenceRecord second = first;
  second.value1 = 2;
  Load(FileWith({first, second}));
  EXPECT_EQ(Sheet()->KeyedCount(), 1u);
  EXPECT_EQ(Value1(Apply(u"https://dup.com/")), 2u);
}

TEST_F(PreferencesSheetTest, TheRuleOfTheFirstRecordThatNamesOneIsAttached) {
  SetRulesEngineCreator(&CreateFakeEngine);
  // The list is shared by the whole test program and has to be emptied before the URL is applied.
  g_engineRules.clear();
  Install(FormatNarrow(R"({"site": "bank.com", "rule": %u}, {"pattern": "bank\\.com/p", "rule": 7})",
                       HashSheetName(u"bank.com")));
  CComPtr<CRuleData> bank, seven;
  ASSERT_EQ(store_->GetRuleById(HashSheetName(u"bank.com"), bank), S_OK);
  // Fetching rule 7 proves that it exists, so its absence from the engine list below comes from
  // the order of the records.
  ASSERT_EQ(store_->GetRuleById(7, seven), S_OK);
  CComPtr<CParsePreferencesImpl> prefs = Apply(u"https://bank.com/p");
  IRulesEngine* engine = nullptr;
  ASSERT_EQ(prefs->GetSiteRulesEngine(&engine), S_OK);
  // The engine arrives with a reference that belongs to the caller, and the test gives it back
  // here.
  reinterpret_cast<IFrameworkObject*>(engine)->Release();
  // The host record's rule came first; the pattern record's was refused by the preferences.
  EXPECT_EQ(g_engineRules, (std::vector<CRuleData*>{bank.Get()}));
  g_engineRules.clear();
  Apply(u"https://other.com/");
  EXPECT_TRUE(g_engineRules.empty());

  // A rule id the rules sheet lacks leaves the record without a rule.
  PreferenceRecord unknown = Keyed(u"x.com", SitePreferenceRecord::kRule);
  Load(FileWith({unknown}));
  EXPECT_EQ(Apply(u"https://x.com/")->GetSiteRulesEngine(&engine), E_NOINTERFACE);
}

TEST_F(PreferencesSheetTest, TheStoreAppliesWithItsBrowserAndAnswersSOkWhateverMatched) {
  Install(R"({"site": "default_1", "preference1": 1})");
  // The preferences go through the store and not through the Apply helper, so the browser is the
  // one given to Load, and "default_1" matches it.
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  prefs->SetDefaults();
  EXPECT_EQ(store_->ApplyPreferences(u"https://nothing.com/", prefs), S_OK);
  EXPECT_EQ(Value1(prefs), 1u);                                      // the store was loaded for browser 1
  Sheet()->ApplySitePreferences(0, u"https://nothing.com/", prefs);  // no browser: nothing happens
  EXPECT_EQ(Sheet()->ApplyRecord(1, nullptr, prefs), E_INVALIDARG);
}

}  // namespace
