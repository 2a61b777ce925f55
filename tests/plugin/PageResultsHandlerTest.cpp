/*
 * Exercises the store of detected forms that CPageResultsHandler keeps for a page. A form enters
 * through AddFormResult under a key text made from its attributes or rectangle plus its index, and
 * adding it again replaces the entry. The categories of the stored forms are combined into flags,
 * which listeners receive when something new has marked the store or when a notice is forced. What
 * was announced earlier decides whether a later form marks anything, so the order of calls within
 * each test matters.
 */
#include <gtest/gtest.h>

#include "plugin/PageResultsHandler.h"
#include "tests/fixtures/PageFlowFakes.h"

namespace {

class CRecordingResultsListener : public IPageResultsListener {
 public:
  // Keeps each notice in order, so tests can check how many came as well as their flags.
  HRESULT OnResultsChanged(DWORD combinedFlags) override {
    heard.push_back(combinedFlags);
    return S_OK;
  }
  std::vector<DWORD> heard;
};

class PageResultsHandlerTest : public ::testing::Test {
 protected:
  // Without attributes the key falls back to the rectangle, so two forms with the default one and
  // the same index would share an entry. Tests that need separate entries pass other rectangles or
  // indexes.
  CComPtr<CFakeForm> Form(uint32_t category, RECT rect = {10, 20, 300, 200}) {
    CComPtr<CFakeForm> form = MakeFakeForm(category, rect);
    form->document = document;
    return form;
  }
  // Passes a local flag when the caller does not care about replacement, so the store gets a valid
  // pointer either way.
  HRESULT Add(IForm* form, uint32_t index, bool hasRuleData = false, bool* replaced = nullptr) {
    bool ignored = false;
    return store.AddFormResult(results, form, index, hasRuleData, replaced ? replaced : &ignored);
  }
  // Returns bare pointers for comparing identity; the references taken in the loop are released
  // again, so the objects live only as long as someone else holds them. A null list gives an empty
  // vector.
  std::vector<IFrameworkObject*> ListOf(uint32_t kind) {
    CComPtr<IObjectList> list;
    EXPECT_EQ(store.GetResultList(kind, list.Put()), S_OK);
    std::vector<IFrameworkObject*> out;
    for (DWORD i = 0; list && i < list->GetCount(); ++i) {
      CComPtr<IFrameworkObject> item;
      list->GetAt(i, item.Put());
      out.push_back(item.Get());
    }
    return out;
  }

  // The address has a query and a fragment so that a test can see both cut off in PageUrl.
  CComPtr<CPageDocument> document = MakePageDocument(u"https://shop.example/cart?step=2#top");
  CComPtr<CFakeFormResults> results = MakeFakeResults(document);
  CPageResultsHandler store;
  CRecordingResultsListener listener;
};

TEST_F(PageResultsHandlerTest, ResultKeysComeFromTheAttributesOrTheRectangle) {
  struct Row {
    RECT rect;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    bool attributeList;
    std::u16string key;
  };
  // A rectangle of four -1 values gives "-1" even though the form has a name. Otherwise the
  // attribute values are joined in lower case without a separator and empty ones add nothing, so
  // Login and MainForm become "loginmainform". If no text results, or there is no attribute list,
  // the four rectangle numbers form the key; a single -1 among them is nothing special.
  const Row rows[] = {
      {{-1, -1, -1, -1}, {{u"name", u"Login"}}, true, u"-1"},
      {{10, 20, 300, 200}, {{u"name", u"Login"}, {u"class", u""}, {u"id", u"MainForm"}}, true, u"loginmainform"},
      {{10, 20, 300, 200}, {{u"class", u""}}, true, u"10,20,300,200"},
      {{-1, 0, 5, 6}, {}, false, u"-1,0,5,6"},
  };
  for (const Row& row : rows) {
    CComPtr<CFakeForm> form = Form(PAGE_TYPE_LOGIN, row.rect);
    form->hasAttributeList = row.attributeList;
    for (const auto& [name, value] : row.attributes) form->AddAttribute(name, value);
    std::u16string key;
    EXPECT_EQ(CPageResultsHandler::BuildResultKey(form, key), S_OK);
    EXPECT_EQ(key, row.key);
  }
}

TEST_F(PageResultsHandlerTest, TheSameFormTwiceIsOneEntryAndOtherIndexesAreOthers) {
  CComPtr<CFakeForm> form = Form(PAGE_TYPE_LOGIN);
  form->AddAttribute(u"name", u"signin");
  // Starts as true to prove that a first insertion writes false.
  bool replaced = true;
  EXPECT_EQ(Add(form, 1, false, &replaced), S_OK);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Add(form, 1, false, &replaced), S_OK);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(store.ResultCount(), 1u);
  // Another form object with the same name: only index 2 keeps it from replacing the first.
  CComPtr<CFakeForm> twin = Form(PAGE_TYPE_LOGIN);
  twin->AddAttribute(u"name", u"signin");
  EXPECT_EQ(Add(twin, 2, false, &replaced), S_OK);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(store.ResultCount(), 2u);
  EXPECT_EQ(store.PageUrl(), u"https://shop.example/cart");
}

TEST_F(PageResultsHandlerTest, FormsWhoseKeyTextsHashAlikeAreBothKept) {
  // The premise of the test: if these two texts stopped hashing alike, the rest would pass without
  // trying a collision. They also show the key text's form, the attribute part followed by the
  // index.
  ASSERT_EQ(HashResultKey(u"aa, index: 1"), HashResultKey(u"b@, index: 1"));
  CComPtr<CFakeForm> first = Form(PAGE_TYPE_LOGIN);
  first->AddAttribute(u"name", u"aa");
  CComPtr<CFakeForm> second = Form(PAGE_TYPE_CARDS);
  second->AddAttribute(u"name", u"b@");
  bool replaced = true;
  EXPECT_EQ(Add(first, 1), S_OK);
  EXPECT_EQ(Add(second, 1, false, &replaced), S_OK);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(store.ResultCount(), 2u);
  DWORD flags = 0;
  store.GetCombinedFlags(&flags);
  EXPECT_EQ(flags, DWORD(PAGE_TYPE_LOGIN | PAGE_TYPE_CARDS));
  // Each still replaces only itself.
  EXPECT_EQ(Add(second, 1, false, &replaced), S_OK);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(store.ResultCount(), 2u);
}

TEST_F(PageResultsHandlerTest, OnlyLoginAndFillTypesAreStoredAndListedByFamily) {
  EXPECT_EQ(Add(Form(PAGE_TYPE_UNKNOWN), 0), E_INVALIDARG);
  EXPECT_EQ(Add(Form(PAGE_TYPE_PARTIAL_CHANGE_PASSWORD), 0), E_INVALIDARG);
  EXPECT_EQ(store.AddFormResult(nullptr, Form(PAGE_TYPE_LOGIN), 0, false, nullptr), E_INVALIDARG);
  EXPECT_EQ(store.ResultCount(), 0u);
  // Starts as nonzero to show that an empty store writes zero instead of leaving the value alone.
  DWORD flags = 7;
  store.GetCombinedFlags(&flags);
  EXPECT_EQ(flags, 0u);

  CComPtr<CFakeForm> login = Form(PAGE_TYPE_LOGIN, {0, 0, 1, 1});
  CComPtr<CFakeForm> card = Form(PAGE_TYPE_CARDS, {0, 0, 2, 2});
  CComPtr<CFakeForm> password = Form(PAGE_TYPE_CHANGE_PASSWORD, {0, 0, 3, 3});
  ASSERT_EQ(Add(login, 0), S_OK);
  ASSERT_EQ(Add(card, 1), S_OK);
  ASSERT_EQ(Add(password, 2), S_OK);
  // Kind 0 lists everything, 1 the login and change-password forms, 2 the card form, and 3 matches
  // nothing.
  EXPECT_EQ(ListOf(0).size(), 3u);
  const std::vector<IFrameworkObject*> logins = ListOf(1);
  EXPECT_EQ(logins.size(), 2u);
  EXPECT_EQ(ListOf(2), std::vector<IFrameworkObject*>{card->GetUnknown()});
  EXPECT_TRUE(ListOf(3).empty());
  // A stored form whose category cannot be read any more counts as Unknown.
  card->categoryReadable = false;
  store.GetCombinedFlags(&flags);
  EXPECT_EQ(flags, DWORD(PAGE_TYPE_LOGIN | PAGE_TYPE_CHANGE_PASSWORD | PAGE_TYPE_UNKNOWN));
}

TEST_F(PageResultsHandlerTest, ListenersAreMarkedOnceForEachNewKind) {
  EXPECT_EQ(store.SetListener(nullptr, false), E_INVALIDARG);
  EXPECT_EQ(store.SetListener(&listener, false), S_OK);
  // Registering twice succeeds but adds no second entry, so one notice is not heard twice.
  EXPECT_EQ(store.SetListener(&listener, false), S_OK);
  EXPECT_EQ(store.ListenerCount(), 1u);

  ASSERT_EQ(Add(Form(PAGE_TYPE_CARDS, {0, 0, 1, 1}), 0), S_OK);
  store.NotifyListeners(false);
  EXPECT_EQ(listener.heard, std::vector<DWORD>{PAGE_TYPE_CARDS});
  // A second card form on a page that announced cards marks nothing.
  ASSERT_EQ(Add(Form(PAGE_TYPE_CARDS, {0, 0, 2, 2}), 1), S_OK);
  EXPECT_FALSE(store.IsDirty());
  store.NotifyListeners(false);
  EXPECT_EQ(listener.heard.size(), 1u);
  // A login form of a rule-data detection marks nothing either; an asked-for notice still goes.
  ASSERT_EQ(Add(Form(PAGE_TYPE_LOGIN, {0, 0, 3, 3}), 2, true), S_OK);
  EXPECT_FALSE(store.IsDirty());
  // Nothing is marked here, so only the forced call gets through; it carries the flags of all the
  // stored forms, including the login form that marked nothing.
  store.NotifyListeners(true);
  EXPECT_EQ(listener.heard.back(), DWORD(PAGE_TYPE_CARDS | PAGE_TYPE_LOGIN));
  // A new kind marks.
  ASSERT_EQ(Add(Form(PAGE_TYPE_REGISTRATION, {0, 0, 4, 4}), 3), S_OK);
  EXPECT_TRUE(store.IsDirty());

  EXPECT_EQ(store.SetListener(&listener, true), S_OK);
  // Removing a listener that is already gone still succeeds.
  EXPECT_EQ(store.SetListener(&listener, true), S_OK);
  EXPECT_EQ(store.ListenerCount(), 0u);
}

TEST_F(PageResultsHandlerTest, ResetsNotifyZeroOnlyWhenAskedAndMayQuietTheNextResult) {
  CRecordingResultsListener other;
  store.SetListener(&listener, false);
  store.SetListener(&other, false);
  ASSERT_EQ(Add(Form(PAGE_TYPE_CARDS), 0), S_OK);
  // The card form was stored but never announced, and a first argument of false tells nobody about
  // the reset.
  store.Reset(false, false);
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(store.ResultCount(), 0u);
  EXPECT_TRUE(store.PageUrl().empty());
  ASSERT_EQ(Add(Form(PAGE_TYPE_CARDS), 0), S_OK);
  // The second argument is true here, so the zero notice goes out to both listeners.
  store.Reset(true, true);
  EXPECT_EQ(listener.heard, std::vector<DWORD>{0});
  EXPECT_EQ(other.heard, std::vector<DWORD>{0});

  // Login forms announced: a reset that may keep them quiet notifies nobody, and the first result
  // after it marks nothing; the one after marks as usual.
  listener.heard.clear();
  ASSERT_EQ(Add(Form(PAGE_TYPE_LOGIN), 0), S_OK);
  store.NotifyListeners(false);
  ASSERT_EQ(listener.heard, std::vector<DWORD>{PAGE_TYPE_LOGIN});
  store.Reset(true, false);
  EXPECT_EQ(listener.heard.size(), 1u);
  // Uses up the quiet: this login form is stored as usual but does not mark, and the card form
  // after it does.
  ASSERT_EQ(Add(Form(PAGE_TYPE_LOGIN), 0), S_OK);
  EXPECT_FALSE(store.IsDirty());
  ASSERT_EQ(Add(Form(PAGE_TYPE_CARDS, {1, 1, 2, 2}), 1), S_OK);
  EXPECT_TRUE(store.IsDirty());
}

TEST_F(PageResultsHandlerTest, AReplacedFormOnAnotherPageMarksTheListeners) {
  store.SetListener(&listener, false);
  CComPtr<CFakeForm> form = Form(PAGE_TYPE_LOGIN);
  ASSERT_EQ(Add(form, 0), S_OK);
  store.NotifyListeners(false);
  ASSERT_EQ(listener.heard.size(), 1u);
  // The same form again on the same page: nothing new.
  ASSERT_EQ(Add(form, 0), S_OK);
  // The login kind has been announced and the page is the same, so a replacement alone does not
  // mark.
  EXPECT_FALSE(store.IsDirty());
  // The same form of results whose page moved on: marked.
  CComPtr<CFakeFormResults> moved = MakeFakeResults(MakePageDocument(u"https://shop.example/pay"));
  bool replaced = false;
  // The form still points to its old document; only the results object carries the new page. The
  // key is unchanged, so the entry is replaced, yet the changed page is enough to mark.
  ASSERT_EQ(store.AddFormResult(moved, form, 0, false, &replaced), S_OK);
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(store.IsDirty());
}

}  // namespace
