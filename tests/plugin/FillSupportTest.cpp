/*
 * Checks the helpers around a form fill: finding a page's icon URL, trimming comments off a style
 * text, giving the filling engine its watermark style, and pairing a page's forms with stored
 * logins. The first three are called directly on small inputs, with a recording engine capturing
 * what the watermark helper passes on. The login search needs more: an open vault with one saved
 * login, a page on the same site, and a results store that each test fills with forms of chosen
 * categories. Its tests compare the found forms as a set, since the store promises no order.
 */
#include "plugin/FillSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host/HostScheduler.h"
#include "platform/page/PageDocument.h"
#include "platform/win32/TextConvert.h"
#include "plugin/PageResultsHandler.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/vault/VaultCacheEnvironment.h"

namespace {

// A page whose head holds these link elements ({rel, href}).
CComPtr<CPageDocument> PageWithLinks(const std::u16string& url, const std::vector<PageTextPairs>& links) {
  // One scheduler is created on the first call and shared by every page built here.
  static std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  PageDescription page;
  page.url = url;
  page.root.tag = u"HTML";
  PageNode head{.tag = u"HEAD"};
  // The links keep the order they were given in, which the test of two icon links relies on.
  for (const PageTextPairs& attributes : links) head.children.push_back(PageNode{.tag = u"LINK", .attributes = attributes});
  page.root.children.push_back(std::move(head));
  page.root.children.push_back(PageNode{.tag = u"BODY"});
  return CPageDocument::Create(scheduler, page);
}

// Returns the icon URL as UTF-8 for pages where the call must succeed; failing calls are tested
// directly. The text starts as "unchanged", so a call that reports S_OK without writing a result
// cannot pass for an emptied one.
std::string IconOf(const std::u16string& pageUrl, const std::vector<PageTextPairs>& links) {
  std::u16string url = u"unchanged";
  EXPECT_EQ(GetPageFaviconUrl(PageWithLinks(pageUrl, links), url), S_OK) << Utf16ToUtf8(pageUrl);
  return Utf16ToUtf8(url);
}

TEST(GetPageFaviconUrlTest, IconLinksAreMadeAbsoluteAgainstThePage) {
  struct Case {
    std::u16string page;
    std::u16string href;
    std::string expected;
  };
  // A leading "/" keeps the scheme, host and port; a bare name is put in the page's folder, here
  // /a/; a leading "//" takes over only the page's scheme. A full URL is passed through as
  // written, even with its scheme in capitals.
  const Case cases[] = {
      {u"https://h:8443/a/p", u"/i.ico", "https://h:8443/i.ico"},
      {u"https://h:8443/a/p", u"i.ico", "https://h:8443/a/i.ico"},
      {u"https://h:8443/a/p", u"//cdn.example/i.ico", "https://cdn.example/i.ico"},
      {u"http://h/a/p", u"HTTP://other.example/i.ico", "HTTP://other.example/i.ico"},
      // The page's folder comes from its path, never from a "/" in its query.
      {u"https://h/a/p?r=/x", u"i.ico", "https://h/a/i.ico"},
      {u"https://h", u"i.ico", "https://h/i.ico"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IconOf(c.page, {{{u"rel", u"icon"}, {u"href", c.href}}}), c.expected)
        << Utf16ToUtf8(c.page) << " " << Utf16ToUtf8(c.href);
}

TEST(GetPageFaviconUrlTest, InsecureIconOfASecurePageIsEmptied) {
  // An http icon on an https page gives S_OK and an empty text, and the host's /favicon.ico is not
  // tried instead.
  EXPECT_EQ(IconOf(u"https://h/a", {{{u"rel", u"shortcut icon"}, {u"href", u"http://h/i.ico"}}}), "");
}

TEST(GetPageFaviconUrlTest, WithoutAnIconLinkTheHostsFaviconIsTaken) {
  EXPECT_EQ(IconOf(u"https://h:8443/a/p", {}), "https://h/favicon.ico");
  EXPECT_EQ(IconOf(u"https://h:8443/a/p", {{{u"rel", u"stylesheet"}, {u"href", u"/s.css"}}}), "https://h/favicon.ico");
  // The first icon link decides.
  EXPECT_EQ(IconOf(u"http://h/", {{{u"rel", u"ICON"}, {u"href", u"/one.ico"}}, {{u"rel", u"icon"}, {u"href", u"/two.ico"}}}),
            "http://h/one.ico");
}

TEST(GetPageFaviconUrlTest, UnreadablePageUrlFails) {
  std::u16string url;
  // A page URL that cannot be parsed is answered with E_OUTOFMEMORY, which keeps it distinct from
  // the E_INVALIDARG of a null page.
  EXPECT_EQ(GetPageFaviconUrl(PageWithLinks(u"not a url", {}), url), E_OUTOFMEMORY);
  EXPECT_EQ(GetPageFaviconUrl(nullptr, url), E_INVALIDARG);
}

TEST(StripToLastCommentEndTest, KeepsWhatFollowsTheLastCommentWithoutLeadingSpace) {
  // Everything up to the last "-->" goes, then the white space after it, line breaks included. A
  // text without a comment just loses its leading spaces, and one that ends with a comment becomes
  // empty.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"<!-- a --> <!-- b -->\r\n  style", u"style"},
      {u"  no comment", u"no comment"},
      {u"<!-- only -->", u""},
  };
  // The pair is taken by value because the function edits its argument in place and the table is
  // const.
  for (auto [text, expected] : cases) {
    StripToLastCommentEnd(text);
    EXPECT_EQ(text, expected);
  }
}

// The engine's side of a fill: what style it was given.
class CStyleRecordingEngine : public CFrameworkObject<IFormFillingEngine> {
 public:
  // The filling methods answer E_NOTIMPL, as setting the style has no need of them.
  HRESULT FillForm(IForm*, IPropertyCollection*, uint8_t, IVaultCrypto*) override { return E_NOTIMPL; }
  HRESULT FillFormData(IForm*, IPropertyCollection*, IVaultCrypto*) override { return E_NOTIMPL; }
  HRESULT FillField(IForm*, IInputElement*, const char16_t*, IVaultCrypto*) override { return E_NOTIMPL; }
  HRESULT SetHighlightColor(const char16_t*) override { return S_OK; }
  HRESULT SetWatermarkStyle(const char16_t* colour, const char16_t* style, uint32_t width) override {
    // Each call becomes one text of colour, style and width, so a single comparison covers the
    // arguments, the number of calls and their order.
    calls.push_back(Utf16ToUtf8(colour) + "|" + Utf16ToUtf8(style) + "|" + std::to_string(width));
    return S_OK;
  }
  HRESULT SetFillCallback(IFillCallback*) override { return E_INVALIDARG; }
  std::vector<std::string> calls;
};

TEST(SetFillWatermarkStyleTest, MissingResourcesGiveThePlainColour) {
  // Reset before and after, so that no style kept from another test shows up here and none is left
  // for the next.
  ResetFillWatermarkStyles();
  CComPtr<CStyleRecordingEngine> engine = CreateFrameworkObject<CStyleRecordingEngine>();
  EXPECT_EQ(SetFillWatermarkStyle(nullptr, engine, false), S_OK);
  EXPECT_EQ(SetFillWatermarkStyle(nullptr, engine, true), S_OK);
  // Without resources the colour also takes the place of the style text, and both values of the
  // last argument give the same call.
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"#FDBB30|#FDBB30|130", "#FDBB30|#FDBB30|130"}));
  EXPECT_EQ(SetFillWatermarkStyle(nullptr, nullptr, false), E_INVALIDARG);
  ResetFillWatermarkStyles();
}

// Holds one saved login for bank.example and a page at that very address, so the outcome of a
// search depends on the forms a test adds and the URL it asks for.
class FindLoginsForUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    env.StartWithOpenVault();
    ASSERT_EQ(SaveTestLogin({u"id-1", u"Bank", u"ann", u"https://bank.example/login"}), S_OK);
    document = MakePageDocument(u"https://bank.example/login");
    results = MakeFakeResults(document);
  }
  // A form named `name`.
  CComPtr<CFakeForm> Add(uint32_t category, const char16_t* name) {
    CComPtr<CFakeForm> form = MakeFakeForm(category);
    form->document = document;
    form->AddAttribute(u"name", name);
    bool replaced = false;
    // The index starts at 1 and rises with each call, so no two forms of a test are added under
    // the same one.
    EXPECT_EQ(store.AddFormResult(results, form, index++, false, &replaced), S_OK);
    return form;
  }
  // The forms found, in no particular order (the store lists them by their key's hash).
  std::set<IForm*> Found(const std::u16string& url, bool expectFound = true) {
    CComPtr<IObjectList> forms, logins;
    EXPECT_EQ(FindLoginsForUrl(&store, url, forms, logins), expectFound);
    std::set<IForm*> out;
    // The list may still be null after a search that found nothing, so it is tested before its
    // count is read.
    for (DWORD i = 0; forms && i < forms->GetCount(); ++i) {
      CComPtr<IFrameworkObject> item;
      forms->GetAt(i, item.Put());
      // The set holds bare pointers without references; they serve for comparing identity and are
      // not dereferenced.
      out.insert(QueryAs<IForm>(item.Get()).Get());
    }
    if (expectFound) {
      // SetUp saved exactly one login, so a successful search has to return that one however many
      // forms matched.
      EXPECT_EQ(logins ? logins->GetCount() : 0u, 1u);
    }
    return out;
  }
  CVaultCacheEnvironment env;
  CComPtr<CPageDocument> document;
  CComPtr<CFakeFormResults> results;
  CPageResultsHandler store;
  uint32_t index = 1;
};

TEST_F(FindLoginsForUrlTest, LoginFormsPushOutMultiPageForms) {
  // Multi-page forms are added both before and after the login form, so the result does not rest
  // on which came first. A partial login counts as a login form and stays.
  CComPtr<CFakeForm> multi = Add(PAGE_TYPE_MULTI_PAGE_LOGIN, u"a");
  CComPtr<CFakeForm> login = Add(PAGE_TYPE_LOGIN, u"b");
  Add(PAGE_TYPE_MULTI_PAGE_LOGIN, u"c");
  CComPtr<CFakeForm> partial = Add(PAGE_TYPE_PARTIAL_LOGIN, u"d");
  EXPECT_EQ(Found(u"https://bank.example/login"), (std::set<IForm*>{login.Get(), partial.Get()}));
}

TEST_F(FindLoginsForUrlTest, OnlyMultiPageFormsAreAllReturned) {
  CComPtr<CFakeForm> first = Add(PAGE_TYPE_MULTI_PAGE_LOGIN, u"a");
  CComPtr<CFakeForm> second = Add(PAGE_TYPE_MULTI_PAGE_LOGIN, u"b");
  EXPECT_EQ(Found(u"https://bank.example/login"), (std::set<IForm*>{first.Get(), second.Get()}));
}

TEST_F(FindLoginsForUrlTest, NoLoginFormOrNoStoredLoginFindsNothing) {
  Found(u"https://bank.example/login", false);  // no form yet
  // A change-password form is no login form, so the search still fails although the store is no
  // longer empty.
  Add(PAGE_TYPE_CHANGE_PASSWORD, u"a");
  Found(u"https://bank.example/login", false);
  Add(PAGE_TYPE_LOGIN, u"b");
  // Now a login form is there but no stored login fits the URL; the next line finds it with the
  // matching address, so the URL alone made the difference.
  Found(u"https://elsewhere.example/", false);
  Found(u"https://bank.example/login", true);
  CComPtr<IObjectList> forms, logins;
  EXPECT_FALSE(FindLoginsForUrl(nullptr, u"https://bank.example/login", forms, logins));
  EXPECT_FALSE(FindLoginsForUrl(&store, u"", forms, logins));
}

}  // namespace
