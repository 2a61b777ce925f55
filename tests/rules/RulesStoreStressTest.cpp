#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDocument.h"
#include "engine/rules/LanguageSheetCache.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLDataItem.h"
#include "platform/win32/TextConvert.h"

namespace {

using Texts = std::vector<std::u16string>;

// Every sheet kind that calls back while it is read: the preferences and URL-based data sheets
// need the domains sheet, a preference record needs the rules sheet, and page languages reach
// a language sheet (Germany's related languages) through the store.
const char* const kSheets = R"json(,
    {"name": "domains", "rows": [
      {"name": "unitedstates", "strings": ["en", ".com", ".us"]},
      {"name": "germany", "strings": ["de", ".de"]},
      {"name": "switzerland", "strings": ["ch", ".ch"]}]},
    {"name": "germany", "words": {"2": ["kennwort"]}, "rows": [{"row": 266, "strings": ["switzerland"]}]},
    {"name": "switzerland", "words": {"3": ["benutzer"]}},
    {"name": "unitedstates", "words": {"2": ["password"]}},
    {"name": "preferences", "records": [
      {"site": "default", "preference1": 1},
      {"site": "shop.de", "preference1": 2},
      {"pattern": "shop\\.de/p.*", "rule": 7, "preference1": 3}]},
    {"name": "urlbaseddata", "records": [
      {"site": "shop.de/p", "flags": 12},
      {"site": "mail.de", "flags": 4}]})json";

constexpr int kReloadMinutes = 1;
constexpr int kRounds = 12;
constexpr int kQueriesPerRound = 16;

struct Answers {
  Texts languages;
  uint32_t preference1 = 0;
  uint16_t urlFlags = 0;
  uint32_t wordValue = 0;
};

Texts PageLanguages(CRulesDataStore* store, IPageDocument* page) {
  CComPtr<IStringCollection> list;
  if (FAILED(store->GetLanguageSheetForPage(page, list.Put())) || !list) return {};
  return static_cast<CStringCollection*>(list.Get())->Items();
}

uint32_t Preference1(CRulesDataStore* store, const char16_t* site) {
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  prefs->SetDefaults();
  if (FAILED(store->ApplyPreferences(site, prefs))) return 0;
  uint32_t value = 0;
  prefs->GetPreference1(&value);
  return value;
}

uint16_t UrlFlags(CRulesDataStore* store, const char16_t* url) {
  CComPtr<IURLDataItem> item;
  if (FAILED(store->LookupUrlBasedData(url, item.Put())) || !item) return 0xFFFF;
  return item->GetFlags(nullptr);
}

uint32_t WordValue(CRulesDataStore* store, const char16_t* language, const char16_t* word) {
  uint32_t fieldType = 0;
  if (FAILED(store->MatchLanguageText(language, word, 0, &fieldType))) return 0;
  return fieldType;
}

TEST(RulesStoreStress, TabsOnSeveralThreadsShareOneStoreAcrossReloads) {
  CManualClockScope clock;
  CRulesFileFixture files;
  files.InstallSource(ThreeSheetSource(kSheets, kReloadMinutes));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);

  // One page per thread: the page objects are not shared between tabs.
  auto scheduler = std::make_shared<CHostScheduler>();
  auto page = [&](std::u16string url) {
    PageNode html{.tag = u"html", .children = {PageNode{.tag = u"head"}, PageNode{.tag = u"body"}}};
    return CPageDocument::Create(scheduler, PageDescription{.url = std::move(url), .root = std::move(html)});
  };
  CComPtr<CPageDocument> pages[] = {page(u"https://www.shop.de/p/basket"), page(u"https://mail.de/inbox")};

  // What one thread alone is told.
  Answers expected;
  expected.languages = PageLanguages(store, pages[0]);
  expected.preference1 = Preference1(store, u"https://shop.de/p/basket");
  expected.urlFlags = UrlFlags(store, u"https://www.shop.de/p/");
  expected.wordValue = WordValue(store, u"germany", u"kennwort");
  ASSERT_EQ(expected.languages, (Texts{u"germany", u"switzerland", u"unitedstates"}));
  ASSERT_EQ(expected.preference1, 3u);
  ASSERT_EQ(expected.urlFlags, 12u);
  ASSERT_NE(expected.wordValue, 0u);
  ASSERT_EQ(PageLanguages(store, pages[1]), expected.languages);

  // Between rounds the file gets a newer time and the reload interval passes, so the first
  // query of each round, on whichever thread, reloads and the sheets are read again side by side.
  uint64_t fileTime = CRulesFileFixture::kBaseFileTime;
  std::atomic<uint64_t> currentTime{fileTime};
  auto nextRound = [&]() noexcept {
    fileTime += CRulesFileFixture::kMinute;
    files.SetFileTime(fileTime);
    currentTime = fileTime;
    CClock::Advance(kReloadMinutes * 60000);
  };
  constexpr int kThreads = 4;
  std::barrier rounds(kThreads, nextRound);
  std::atomic<int> wrong{0};
  auto run = [&](auto query) {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kQueriesPerRound; ++i)
        if (!query(i)) ++wrong;
      rounds.arrive_and_wait();
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    run([&](int i) {
      return PageLanguages(store, pages[i % 2]) == expected.languages &&
             WordValue(store, u"germany", u"kennwort") == expected.wordValue;
    });
  });
  threads.emplace_back([&] {
    run([&](int i) {
      return Preference1(store, u"https://shop.de/p/basket") == expected.preference1 &&
             Preference1(store, i % 2 ? u"https://shop.de/" : u"https://www.shop.de/") == 2u &&
             Preference1(store, u"https://other.com/") == 1u;
    });
  });
  threads.emplace_back([&] {
    run([&](int i) {
      return UrlFlags(store, i % 2 ? u"https://shop.de/p" : u"https://www.shop.de/p/") == expected.urlFlags &&
             UrlFlags(store, i % 2 ? u"https://mail.de/" : u"https://www.mail.de/x") == 4u;
    });
  });
  threads.emplace_back([&] {
    run([&](int) {
      // Asked while the others load: no header yet (0) or the one of this round's file.
      const uint64_t time = store->GetRulesFileTime();
      return time == 0 || time == currentTime.load();
    });
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  // The last file time was read as well.
  EXPECT_EQ(PageLanguages(store, pages[0]), expected.languages);
  EXPECT_EQ(store->GetRulesFileTime(), fileTime);
}

// Label matching takes no store lock: threads match labels through the store, words and whole
// patterns, while each round's first query reloads the file under them. Others match as a
// detection's field mapping does, on the sheets their pass fetched once, kept over every other
// reload. Every answer stays the one a single thread gets, and a sheet dropped by a reload lives on
// until its last match is done.
TEST(RulesStoreStress, LabelsMatchOnSeveralThreadsWhileTheFileReloads) {
  CManualClockScope clock;
  CRulesFileFixture files;
  files.InstallSource(ThreeSheetSource(R"json(,
    {"name": "unitedstates", "words": {"2": ["password"], "3": ["user name"]},
     "patterns": {"10": "e.?mail[\\s\\u00a0]*:?", "12": "(user|login)\\s*(name|id)"}},
    {"name": "germany", "words": {"2": ["kennwort"]}, "patterns": {"10": "e-?post"}})json",
                                       kReloadMinutes));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);

  struct Label {
    const char16_t* language;
    const char16_t* text;
    HRESULT result;
    uint32_t type;
  };
  const Label labels[] = {
      {u"unitedstates", u"Password", S_OK, 2},      {u"unitedstates", u"User Name", S_OK, 3},
      {u"unitedstates", u"E-Mail:", S_FALSE, 10},   {u"unitedstates", u"Login\u00a0ID", E_FAIL, 0},
      {u"unitedstates", u"Login ID", S_FALSE, 12},  {u"unitedstates", u"Remember me", E_FAIL, 0},
      {u"germany", u"Kennwort", S_OK, 2},           {u"germany", u"E-Post", S_FALSE, 10},
      {u"germany", u"E-Mail", E_FAIL, 0},
  };
  for (const Label& label : labels) {
    uint32_t type = 99;
    ASSERT_EQ(store->MatchLanguageText(label.language, label.text, 1, &type), label.result)
        << Utf16ToUtf8(label.text);
    ASSERT_EQ(type, label.type) << Utf16ToUtf8(label.text);
  }

  uint64_t fileTime = CRulesFileFixture::kBaseFileTime;
  auto nextRound = [&]() noexcept {
    fileTime += CRulesFileFixture::kMinute;
    files.SetFileTime(fileTime);
    CClock::Advance(kReloadMinutes * 60000);
  };
  constexpr int kStoreThreads = 4;
  constexpr int kPassThreads = 2;
  std::barrier rounds(kStoreThreads + kPassThreads, nextRound);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kStoreThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kQueriesPerRound; ++i) {
          // The threads take the languages in turns, so the container's one cached language
          // sheet changes hands between them too.
          const Label& label = labels[(i + t * 3) % std::size(labels)];
          uint32_t type = 99;
          if (store->MatchLanguageText(label.language, label.text, 1, &type) != label.result || type != label.type)
            ++wrong;
        }
        rounds.arrive_and_wait();
      }
    });
  }
  for (int t = 0; t < kPassThreads; ++t) {
    threads.emplace_back([&, t] {
      CLanguageSheetCache pass;
      for (int round = 0; round < kRounds; ++round) {
        // A new pass every other round: in the rounds between, the store reloads while this
        // thread still matches on the sheets of the file before.
        if (round % 2 == 0) pass.Reset(store);
        for (int i = 0; i < kQueriesPerRound; ++i) {
          const Label& label = labels[(i + t * 5) % std::size(labels)];
          uint32_t type = 99;
          if (pass.MatchText(label.language, label.text, true, &type) != label.result || type != label.type) ++wrong;
        }
        rounds.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last round's file is read by the next query.
  uint32_t type = 0;
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"E-Post", 1, &type), S_FALSE);
  EXPECT_EQ(type, 10u);
  EXPECT_EQ(store->GetRulesFileTime(), fileTime);
}

}  // namespace
