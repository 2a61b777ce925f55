#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules/LanguageSheetCache.h"
#include "engine/rules/RulesDataStore.h"
#include "platform/win32/Clock.h"
#include "platform/win32/TextConvert.h"
#include "tests/model/RulesStoreStub.h"
#include "tests/rules/RulesFileFixture.h"

namespace {

const char* const kLanguages = R"json(,
    {"name": "germany", "words": {"2": ["Kennwort"]}, "patterns": {"10": "e-?post[\\s\\u00a0]*:?"}},
    {"name": "unitedstates", "words": {"2": ["password"], "3": ["user name"]},
     "patterns": {"1": "(user|login)\\s*(name|id)", "10": "e.?mail[\\s\\u00a0]*:?"}})json";

struct Answer {
  HRESULT result;
  uint32_t type;
  bool operator==(const Answer&) const = default;
};

Answer FromStore(CRulesDataStore* store, const std::u16string& language, const char16_t* text, bool patterns) {
  uint32_t type = 99;
  const HRESULT hr = store->MatchLanguageText(language.c_str(), text, patterns ? 1 : 0, &type);
  return {hr, type};
}

Answer FromCache(CLanguageSheetCache& cache, const std::u16string& language, const char16_t* text, bool patterns) {
  uint32_t type = 99;
  const HRESULT hr = cache.MatchText(language, text, patterns, &type);
  return {hr, type};
}

// The cache answers every label as the store does, words, patterns, misses and refusals alike, and
// keeps only the sheets it found.
TEST(LanguageSheetCacheTest, AnswersEveryLabelAsTheStoreDoes) {
  CRulesFileFixture files;
  files.InstallSource(ThreeSheetSource(kLanguages));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  CLanguageSheetCache cache;
  cache.Reset(store);

  struct Case {
    const char16_t* language;
    const char16_t* text;
    bool patterns;
    Answer expected;
  };
  const Case cases[] = {
      {u"unitedstates", u"PASSWORD", true, {S_OK, 2}},
      {u"unitedstates", u"User Name", false, {S_OK, 3}},
      {u"unitedstates", u"Login\u00a0ID", true, {E_FAIL, 0}},
      {u"unitedstates", u"Login ID", true, {S_FALSE, 1}},
      {u"unitedstates", u"Login ID", false, {E_FAIL, 0}},
      {u"unitedstates", u"E-Mail:", true, {S_FALSE, 10}},
      {u"germany", u"E-Post", true, {S_FALSE, 10}},
      {u"germany", u"kennwort", true, {S_OK, 2}},
      {u"germany", u"password", true, {E_FAIL, 0}},
      {u"france", u"password", true, {E_FAIL, 0}},  // no such sheet
      {u"", u"password", true, {E_FAIL, 0}},
      {u"unitedstates", u"", true, {E_INVALIDARG, 0}},
      {u"unitedstates", nullptr, true, {E_INVALIDARG, 0}},
  };
  // Twice: the first round fetches the sheets, the second answers from the kept ones.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string what = Utf16ToUtf8(c.language) + " / " + (c.text ? Utf16ToUtf8(c.text) : "null");
      EXPECT_EQ(FromCache(cache, c.language, c.text, c.patterns), c.expected) << what;
      EXPECT_EQ(FromStore(store, c.language, c.text, c.patterns), c.expected) << what;
    }
  }
  EXPECT_EQ(cache.SheetCount(), 2u);
  EXPECT_EQ(cache.MatchText(u"germany", u"kennwort", true, nullptr), E_POINTER);
}

TEST(LanguageSheetCacheTest, WithoutALoadedStoreOrAnyStoreEveryLabelFails) {
  CRulesFileFixture files;  // no file installed: the store does not load
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  EXPECT_NE(store->Load(1, nullptr), S_OK);
  CLanguageSheetCache cache;
  for (IRulesDataStore* asked : {static_cast<IRulesDataStore*>(store.Get()), static_cast<IRulesDataStore*>(nullptr)}) {
    cache.Reset(asked);
    EXPECT_EQ(FromCache(cache, u"unitedstates", u"password", true), (Answer{E_FAIL, 0}));
    EXPECT_EQ(cache.SheetCount(), 0u);
  }
}

// A store of another class hands out no sheets: every label is its own question to it.
TEST(LanguageSheetCacheTest, AnotherStoreIsAskedForEveryLabel) {
  struct CCountingStore : CRulesStoreStub {
    HRESULT MatchLanguageText(const char16_t* language, const char16_t* text, int8_t patterns,
                              uint32_t* type) override {
      asked.push_back(std::u16string(language) + u"|" + text + (patterns ? u"|1" : u"|0"));
      *type = 7;
      return S_FALSE;
    }
    std::vector<std::u16string> asked;
  };
  CComPtr<CCountingStore> store = CreateFrameworkObject<CCountingStore>();
  CLanguageSheetCache cache;
  cache.Reset(store);
  EXPECT_EQ(FromCache(cache, u"germany", u"Kennwort", true), (Answer{S_FALSE, 7}));
  EXPECT_EQ(FromCache(cache, u"germany", u"Kennwort", false), (Answer{S_FALSE, 7}));
  EXPECT_EQ(store->asked, (std::vector<std::u16string>{u"germany|Kennwort|1", u"germany|Kennwort|0"}));
  EXPECT_EQ(cache.SheetCount(), 0u);
}

// A pass keeps the sheets it began with while a reload replaces them in the store (the sheet it
// holds stays alive), and the next pass reads the new file.
TEST(LanguageSheetCacheTest, APassKeepsItsSheetsAcrossAReloadAndTheNextReadsTheNewFile) {
  constexpr int kReloadMinutes = 1;
  CManualClockScope clock;
  CRulesFileFixture files;
  files.InstallSource(ThreeSheetSource(kLanguages, kReloadMinutes));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  CLanguageSheetCache cache;
  cache.Reset(store);
  ASSERT_EQ(FromCache(cache, u"germany", u"E-Post", true), (Answer{S_FALSE, 10}));

  files.InstallSource(ThreeSheetSource(R"json(,
    {"name": "germany", "words": {"2": ["Passwort"]}, "patterns": {"10": "e-?mail"}})json",
                                       kReloadMinutes),
                      CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  CClock::Advance(kReloadMinutes * 60000);
  // The store reloads on its next question and answers from the new file ...
  EXPECT_EQ(FromStore(store, u"germany", u"E-Post", true), (Answer{E_FAIL, 0}));
  EXPECT_EQ(FromStore(store, u"germany", u"Passwort", true), (Answer{S_OK, 2}));
  // ... while the pass still answers from the sheet it fetched.
  EXPECT_EQ(FromCache(cache, u"germany", u"E-Post", true), (Answer{S_FALSE, 10}));
  EXPECT_EQ(FromCache(cache, u"germany", u"Passwort", true), (Answer{E_FAIL, 0}));

  cache.Reset(store);
  EXPECT_EQ(FromCache(cache, u"germany", u"E-Post", true), (Answer{E_FAIL, 0}));
  EXPECT_EQ(FromCache(cache, u"germany", u"E-Mail", true), (Answer{S_FALSE, 10}));
  EXPECT_EQ(FromCache(cache, u"unitedstates", u"password", true), (Answer{E_FAIL, 0}));  // gone with the old file
}

}  // namespace
