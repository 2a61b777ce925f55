#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "engine/rules/DomainsSheet.h"
#include "platform/win32/Format.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDocument.h"
#include "framework/PluginHostRef.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"

namespace {

using Texts = std::vector<std::u16string>;

// Keys of four languages; "1;.de" and "2;.de" are the numbered variants of .de, ".xy.zz" a
// suffix of two labels. Germany's related languages (row 266) name Switzerland.
const char* const kLanguages = R"json(,
    {"name": "domains", "rows": [
      {"name": "unitedstates", "strings": ["en", ".com", ".us", ".en", ".co.uk"]},
      {"name": "germany", "strings": ["de", ".de", "1;.de", ".xy.zz"]},
      {"name": "austria", "strings": ["at", "2;.de", ".at"]},
      {"name": "france", "strings": ["fr", ".fr", ".zz"]},
      {"name": "switzerland", "strings": ["ch", ".ch"]},
      {"name": "UrlLangPatterns", "strings": ["hl=", "lang="]}]},
    {"name": "germany", "words": {"2": ["kennwort"]}, "rows": [{"row": 266, "strings": ["switzerland"]}]},
    {"name": "unitedstates", "words": {"2": ["password"]}})json";

PageNode Meta(PageTextPairs attributes) { return PageNode{.tag = u"meta", .attributes = std::move(attributes)}; }

class DomainsSheetTest : public ::testing::Test {
 protected:
  DomainsSheetTest() {
    files_.InstallSource(ThreeSheetSource(kLanguages));
    EXPECT_EQ(store_->Load(1, nullptr), S_OK);
    EXPECT_EQ(store_->Sheets().GetDomainsSheet(domains_), S_OK);
  }

  CComPtr<CPageDocument> Page(std::u16string url, std::vector<PageNode> metas = {}, PageTextPairs root = {}) {
    PageNode head{.tag = u"head", .children = std::move(metas)};
    PageNode html{.tag = u"html", .attributes = std::move(root), .children = {head, PageNode{.tag = u"body"}}};
    return CPageDocument::Create(scheduler_, PageDescription{.url = std::move(url), .root = std::move(html)});
  }
  Texts Languages(IPageDocument* page, uint32_t browser = 1, IStringCollection* hints = nullptr) {
    CComPtr<CStringCollection> languages;
    EXPECT_EQ(domains_->GetLanguageForPage(page, store_, hints, browser, languages), S_OK);
    return languages ? languages->Items() : Texts{};
  }
  Texts UrlKeys(std::u16string_view url) {
    Texts keys;
    EXPECT_EQ(domains_->CollectUrlLanguageKeys(url, keys), S_OK);
    return keys;
  }

  CManualClockScope clock_;
  CRulesFileFixture files_;
  CComPtr<CRulesDataStore> store_ = CreateFrameworkObject<CRulesDataStore>();
  CComPtr<CDomainsSheet> domains_;
  std::shared_ptr<CHostScheduler> scheduler_ = std::make_shared<CHostScheduler>();
};

TEST_F(DomainsSheetTest, PageMarkupKeysComeFirstWithTheirNumberedVariants) {
  CComPtr<CPageDocument> page =
      Page(u"https://www.example.com/", {Meta({{u"http-equiv", u"Content-Language"}, {u"content", u"de"}})},
           {{u"lang", u"en-US"}});
  Texts keys;
  EXPECT_EQ(domains_->CollectPageLanguageKeys(1, page, keys), S_OK);
  // en-US is skipped; .de brings the first names of 1;.de and 2;.de.
  EXPECT_EQ(keys, (Texts{u".de", u"germany", u"austria"}));
  // Then the URL keys (.com leads to the default language, so it goes last), and Germany's
  // related languages ahead of the first default key.
  EXPECT_EQ(Languages(page), (Texts{u"germany", u"austria", u"switzerland", u"unitedstates"}));
}

TEST_F(DomainsSheetTest, MetaElementsAndRootAttributesAreReadInTheirOrder) {
  CComPtr<CPageDocument> page = Page(
      u"https://example.com/",
      {Meta({{u"name", u"Language"}, {u"content", u"FR"}}), Meta({{u"lang", u"x"}}),  // one character: never a key
       Meta({{u"name", u"description"}, {u"content", u"de"}, {u"lang", u".at"}}), Meta({{u"http-equiv", u"refresh"}})},
      {{u"lang", u"ch"}, {u"xml:lang", u"EN-gb"}});
  Texts keys;
  EXPECT_EQ(domains_->CollectPageLanguageKeys(2, page, keys), S_OK);
  EXPECT_EQ(keys, (Texts{u".fr", u".at", u".ch"}));
}

TEST_F(DomainsSheetTest, ChromePagesAndBrowserZeroAreNotScanned) {
  CComPtr<CPageDocument> page =
      Page(u"https://example.com/", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  for (uint32_t browser : {0u, 3u}) {
    Texts keys;
    EXPECT_EQ(domains_->CollectPageLanguageKeys(browser, page, keys), S_OK);
    EXPECT_TRUE(keys.empty()) << browser;
  }
  EXPECT_EQ(Languages(page, 3), (Texts{u"unitedstates"}));
}

TEST_F(DomainsSheetTest, UrlParametersPathSegmentsAndTheHostGiveKeys) {
  struct Case {
    std::u16string_view url;
    Texts keys;
  };
  const Case cases[] = {
      {u"https://example.com/?hl=fr&x=1", {u".fr", u".com"}},
      {u"https://example.com/?HL=FR", {u".fr", u".com"}},  // the query is lower-cased
      {u"https://example.com/?hl=fr#top", {u".fr", u".com"}},
      {u"https://example.com/?hl=&x=1", {u".com"}},        // "." alone is never a key
      {u"https://example.com/?lang=de", {u".de", u"germany", u"austria", u".com"}},
      {u"https://example.com/De/login/", {u".de", u"germany", u"austria", u".com"}},  // a known segment
      {u"https://example.com/login/", {u".com"}},                                     // an unknown one
      {u"https://shop.xy.zz/", {u".xy.zz", u".zz", u".com"}},                         // not default: at the front
      {u"https://shop.co.uk/", {u".uk", u".co.uk", u".com"}},                         // .co.uk is default: appended
      {u"https://SHOP.DE/", {u"shop.de", u".de", u".com"}},  // no "." before the last: from the start
      {u"https://example.de/", {u".de", u".com"}},
      {u"http://localhost:8080/", {u".com"}},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlKeys(c.url), c.keys) << Utf16ToUtf8(c.url);
  Texts keys;
  EXPECT_EQ(domains_->CollectUrlLanguageKeys(u"not a url", keys), E_FAIL);
  EXPECT_EQ(domains_->CollectUrlLanguageKeys(u"", keys), E_INVALIDARG);
  EXPECT_TRUE(keys.empty());
}

TEST_F(DomainsSheetTest, NumberedVariantsStopAtTheFirstMissingNumber) {
  Texts keys = {u"austria"};
  domains_->AddNumberedVariants(u"de", keys);
  EXPECT_EQ(keys, (Texts{u"austria", u"germany"}));  // austria (2;.de) was there already
  keys.clear();
  domains_->AddNumberedVariants(u"fr", keys);
  EXPECT_TRUE(keys.empty());
}

TEST_F(DomainsSheetTest, HintsReplaceThePageScan) {
  CComPtr<CStringCollection> hints;
  ASSERT_EQ(CreateStringCollection({u"fr", u".de"}, hints), S_OK);
  CComPtr<CPageDocument> page =
      Page(u"https://example.com/a", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"ch"}})});
  // The related languages are those of the first other language, France, which has no sheet.
  EXPECT_EQ(Languages(page, 1, hints), (Texts{u"france", u"germany", u"unitedstates"}));
}

TEST_F(DomainsSheetTest, ARepeatVisitTakesTheCachedListUntilTheUrlNamesANewLanguage) {
  CComPtr<CPageDocument> german =
      Page(u"https://example.com/page", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  const Texts first = Languages(german);
  EXPECT_EQ(first.front(), u"germany");
  EXPECT_EQ(domains_->CachedPageCount(), 1u);
  // Same host and path: the page is not scanned again, even though its markup changed.
  CComPtr<CPageDocument> plain = Page(u"https://EXAMPLE.com/page?x=1");
  EXPECT_EQ(Languages(plain), first);
  // The URL now names French, which the kept list lacks: detected anew.
  CComPtr<CPageDocument> french = Page(u"https://example.com/page?hl=fr");
  EXPECT_EQ(Languages(french), (Texts{u"france", u"unitedstates"}));
  EXPECT_EQ(Languages(plain), (Texts{u"france", u"unitedstates"}));  // and kept
  EXPECT_EQ(domains_->CachedPageCount(), 1u);
}

TEST_F(DomainsSheetTest, ThePageCacheIsBoundedAndForgetsTheLeastRecentPageFirst) {
  CComPtr<CPageDocument> first =
      Page(u"https://example.com/first", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  EXPECT_EQ(Languages(first).front(), u"germany");
  for (size_t i = 0; i < CDomainsSheet::kPageCacheSize; ++i)
    Languages(Page(FormatWide(u"https://example.com/p%zu", i)));
  EXPECT_EQ(domains_->CachedPageCount(), CDomainsSheet::kPageCacheSize);
  // The first page was dropped: a visit with other markup is detected anew.
  EXPECT_EQ(Languages(Page(u"https://example.com/first")), (Texts{u"unitedstates"}));
  EXPECT_EQ(domains_->CachedPageCount(), CDomainsSheet::kPageCacheSize);
}

TEST_F(DomainsSheetTest, AnAddressAskedAgainIsAnsweredAsTheCacheWouldUntilThePageIsForgotten) {
  const std::u16string url = u"https://example.com/again";
  CComPtr<CPageDocument> german = Page(url, {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  const Texts first = Languages(german);
  ASSERT_EQ(first.front(), u"germany");
  for (int visit = 0; visit < 3; ++visit) EXPECT_EQ(Languages(Page(url)), first) << visit;
  // The same address naming a new language is another text: detected anew, then kept.
  EXPECT_EQ(Languages(Page(url + u"?hl=fr")), (Texts{u"france", u"unitedstates"}));
  EXPECT_EQ(Languages(Page(url)), (Texts{u"france", u"unitedstates"}));
  // Once the cache has let go of the page, its address is no answer of its own.
  for (size_t i = 0; i < CDomainsSheet::kPageCacheSize; ++i)
    Languages(Page(FormatWide(u"https://example.com/q%zu", i)));
  EXPECT_EQ(Languages(Page(url)), (Texts{u"unitedstates"}));
}

TEST_F(DomainsSheetTest, PagesWithoutAUsableUrlFail) {
  CComPtr<CStringCollection> languages;
  EXPECT_EQ(domains_->GetLanguageForPage(Page(u""), store_, nullptr, 1, languages), E_FAIL);
  EXPECT_EQ(domains_->GetLanguageForPage(nullptr, store_, nullptr, 1, languages), E_INVALIDARG);
  EXPECT_EQ(domains_->GetLanguageForPage(Page(u"https://a.com/"), nullptr, nullptr, 1, languages), E_INVALIDARG);
  // A URL that does not crack has no URL keys and no cache, but a page scan still finds .de.
  CComPtr<CPageDocument> odd = Page(u"no url", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  EXPECT_EQ(Languages(odd), (Texts{u"germany", u"austria", u"switzerland"}));
  EXPECT_EQ(domains_->CachedPageCount(), 0u);
}

TEST_F(DomainsSheetTest, HostSuffixesStopAboveAKnownSuffix) {
  struct Case {
    std::u16string_view host;
    HRESULT result;
    Texts suffixes;
  };
  const Case cases[] = {
      {u"login.shop.xy.zz", S_OK, {u"login.shop.xy.zz", u"shop.xy.zz"}},
      {u"login.shop.qq.zz", S_OK, {u"login.shop.qq.zz", u"shop.qq.zz", u"qq.zz"}},  // .zz alone never counts
      {u"WWW.Shop.co.uk", S_OK, {u"shop.co.uk"}},
      {u"xy.zz", S_OK, {u"xy.zz"}},  // the whole host is no suffix (that is ".xy.zz")
      {u"localhost", E_FAIL, {}},
      {u"www.", E_FAIL, {}},
  };
  for (const Case& c : cases) {
    Texts suffixes = {u"stale"};
    EXPECT_EQ(domains_->GetHostSuffixes(c.host, suffixes), c.result) << Utf16ToUtf8(c.host);
    EXPECT_EQ(suffixes, c.suffixes) << Utf16ToUtf8(c.host);
  }
  Texts suffixes;
  EXPECT_EQ(domains_->GetHostSuffixes(u"", suffixes), E_INVALIDARG);
  EXPECT_TRUE(domains_->IsSuffix(u".xy.zz"));
}

TEST_F(DomainsSheetTest, NamesByHashDefaultKeysAndTheFirstOtherLanguage) {
  std::u16string name;
  EXPECT_EQ(domains_->GetLanguageNameByHash(HashSheetName(u"austria"), &name), S_OK);
  EXPECT_EQ(name, u"austria");
  EXPECT_EQ(domains_->GetLanguageNameByHash(HashSheetName(u"italy"), &name), E_INVALIDARG);
  EXPECT_EQ(domains_->GetLanguageNameByHash(1, nullptr), E_POINTER);
  EXPECT_TRUE(domains_->IsDefaultLanguageKey(u".com"));
  EXPECT_FALSE(domains_->IsDefaultLanguageKey(u".COM"));  // keys compare with case
  EXPECT_FALSE(domains_->IsDefaultLanguageKey(u".de"));
  EXPECT_EQ(domains_->GetFirstNonDefaultLanguage({u".com", u".unknown", u".fr", u".de"}, name), S_OK);
  EXPECT_EQ(name, u"france");
  EXPECT_EQ(domains_->GetFirstNonDefaultLanguage({u".com"}, name), E_FAIL);
  EXPECT_EQ(domains_->GetFirstNonDefaultLanguage({}, name), E_INVALIDARG);
}

TEST_F(DomainsSheetTest, TheStoreKeepsTheLastPageLanguages) {
  CComPtr<IStringCollection> languages;
  EXPECT_EQ(store_->GetLastPageLanguages(languages.Put()), E_FAIL);
  CComPtr<CPageDocument> page = Page(u"https://example.com/?hl=fr");
  ASSERT_EQ(store_->GetLanguageSheetForPage(page, languages.Put()), S_OK);
  CComPtr<IStringCollection> last;
  ASSERT_EQ(store_->GetLastPageLanguages(last.Put()), S_OK);
  EXPECT_EQ(last.Get(), languages.Get());
  uint32_t count = 0;
  last->GetCount(&count);
  EXPECT_EQ(count, 2u);
}

TEST_F(DomainsSheetTest, TheStoreScansThePageOnlyOutsideChromeAsTheHostReported) {
  CComPtr<CPageDocument> page =
      Page(u"https://example.com/a", {Meta({{u"http-equiv", u"content-language"}, {u"content", u"de"}})});
  struct Case {
    uint32_t browserType;
    const char16_t* url;
    std::u16string_view first;
  };
  const Case cases[] = {{1, u"https://example.com/a", u"germany"}, {3, u"https://example.com/b", u"unitedstates"}};
  for (const Case& c : cases) {
    g_browserType = c.browserType;
    page->SetUrl(c.url);
    CComPtr<IStringCollection> languages;
    ASSERT_EQ(store_->GetLanguageSheetForPage(page, languages.Put()), S_OK);
    CComBSTR first;
    languages->GetAt(0, &first);
    EXPECT_EQ(first, c.first) << c.browserType;
  }
  g_browserType = 0;
}

// Rows fed directly: the first row of a name wins, keys are lower-cased, a key may lead to several
// languages, and the presence rule ignores case.
TEST(DomainsSheetRowsTest, RowsBuildTheKeyAndNameMaps) {
  CComPtr<CDomainsSheet> sheet = CreateFrameworkObject<CDomainsSheet>(nullptr);
  auto row = [&](const char16_t* name, Texts items) {
    CComPtr<CStringCollection> list;
    ASSERT_EQ(CreateStringCollection(items, list), S_OK);
    sheet->OnRow(name, list->GetUnknown());
  };
  row(u"germany", {u".first", u".DE", u".Shared"});
  row(u"austria", {u"at", u".shared", u"3;.Ch"});
  row(u"germany", {u"xx", u".xx"});  // a second row of a name is dropped
  row(u"", {u".yy"});
  sheet->OnRow(u"italy", nullptr);
  CComPtr<CStringCollection> languages;
  ASSERT_EQ(sheet->GetLanguagesForKeys(Texts{u".de", u".shared", u".xx", u"italy", u"austria"}, languages), S_OK);
  EXPECT_EQ(languages->Items(), (Texts{u"germany", u"austria"}));
  EXPECT_TRUE(sheet->IsSuffix(u".ch"));      // the part after ";"
  EXPECT_FALSE(sheet->IsSuffix(u".first"));  // a row's first item is only its own key
  EXPECT_TRUE(sheet->IsSuffix(u".shared"));
  EXPECT_EQ(sheet->GetLanguagesForKeys(Texts{}, languages), E_INVALIDARG);

  struct Case {
    Texts list;
    std::u16string_view text;
    bool present;
  };
  const Case cases[] = {
      {{}, u"", true}, {{}, u".", true}, {{}, u".de", false}, {{u".DE"}, u".de", true}, {{u".de"}, u".dee", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CDomainsSheet::ContainsText(c.list, c.text), c.present) << Utf16ToUtf8(c.text);
}

}  // namespace
