/*
 * Tests how a form analysis reacts to events on page elements: which input a click belongs to, how
 * closely change events may follow each other, when a fill-form bar is offered, and when events
 * are no longer accepted. Each fixture test calls Open with a browser type, which builds a tab,
 * loads a small login page and creates the analysis; TearDown takes these apart in the opposite
 * direction. Forms are put together from the page's real elements and handed to the analysis
 * directly or through the instance's stored results. Bars are never made, only their requests
 * recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HostEventData.h"
#include "plugin/FillBarOffers.h"
#include "plugin/FormAnalysis.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "ui/KivoraInfoBarImpl.h"
#include "vault/VaultState.h"

namespace {

// Used both for the navigation and as the loaded page's own URL, so the tab and its document
// agree.
constexpr char16_t kLoginUrl[] = u"https://accounts.northwind.example/signin";

// Records the fill-form bars asked for; makes none.
class CRecordingBarOffers : public IFillBarOffers {
 public:
  // The request is noted and null returned, so the caller has to cope with getting no bar.
  InfoBarPtr MakeFillFormBar(int32_t logins, int32_t cards, bool flag) override {
    fillForm.push_back({logins, cards, flag});
    return nullptr;
  }
  InfoBarPtr MakeSetupKivoraBar() override { return nullptr; }
  InfoBarPtr MakeValidatePasswordBar(bool) override { return nullptr; }
  InfoBarPtr MakeSecurityOverrideBar() override { return nullptr; }
  struct FillForm {
    int32_t logins, cards;
    bool flag;
    // Lets a whole list of requests be compared in one expectation.
    bool operator==(const FillForm&) const = default;
  };
  std::vector<FillForm> fillForm;
};

// A tab with one analysis of a login page whose inputs stand on real page elements.
class FormAnalysisElementEventsTest : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp, because the browser type has to be known before the tab
  // is created and the hit tests expect different results by browser. The steps build on each
  // other: tab, instance, navigation, page, and the analysis last.
  void Open(UINT browser) {
    PluginTabOptions options;
    options.browser = browser;
    options.service = service;
    env = std::make_unique<CPluginTabEnvironment>(options);
    ASSERT_EQ(env->OpenTab(1), S_OK);
    instance = env->Instance(1);
    // The instance gets a plain pointer to a member of the fixture, which TearDown takes back
    // before the instance is released.
    instance->SetFillBarOffers(&offers);
    env->Navigate(kLoginUrl);
    env->Pump();
    PageDescription page;
    page.url = kLoginUrl;
    page.root.tag = u"BODY";
    page.root.rect = {0, 0, 1200, 300};
    // The box ends at y 200, while the span below is its child yet lies at 208 to 220. The tests
    // of clicks under a form depend on that gap.
    PageNode box{.tag = u"DIV", .rect = {10, 20, 300, 200}};
    box.children.push_back(PageNode{.tag = u"INPUT", .attributes = {{u"id", u"user"}, {u"name", u"login"}},
                                    .rect = {20, 40, 200, 60}});
    // Has an empty name and no id, which makes it the candidate that must not match.
    box.children.push_back(PageNode{.tag = u"INPUT", .attributes = {{u"type", u"password"}, {u"name", u""}},
                                    .rect = {20, 80, 200, 100}});
    // Shares the id "user" with the first input, although it is no input itself.
    box.children.push_back(PageNode{.tag = u"SPAN", .attributes = {{u"id", u"user"}}, .rect = {20, 208, 200, 220}});
    page.root.children.push_back(box);
    document = env->Tab(1).LoadPage(page);
    ASSERT_EQ(CFormAnalysis::Create(31, instance, service, analysis), S_OK);
  }
  void TearDown() override {
    // Null if Open stopped early. Otherwise the analysis is stopped and uninitialized while the
    // instance and the tab environment still exist.
    if (analysis) {
      analysis->Stop(u"");
      analysis->Uninitialize();
    }
    analysis.Reset();
    if (instance) instance->SetFillBarOffers(nullptr);
    instance.Reset();
    document.Reset();
    service->Clear();
    env.reset();
    // Some tests set the global vault state, which would otherwise reach the next test.
    ClearCachedVaultState();
  }
  // Index 0 is the user input, 1 the password input, and anything from 2 up the span.
  CComPtr<IPageElement> Element(size_t index) {
    CComPtr<IPageElementList> all;
    document->GetElementsByTagName(index < 2 ? u"INPUT" : u"SPAN", all.Put());
    CComPtr<IPageElement> element;
    all->Item(index < 2 ? static_cast<ULONG>(index) : 0, element.Put());
    return element;
  }
  // A login form whose two inputs are not located by rectangle (their model rectangles are empty).
  CComPtr<CFakeForm> LoginForm(IPageElement* first, IPageElement* second) {
    CComPtr<CFakeForm> form = MakeFakeForm(PAGE_TYPE_LOGIN);
    form->document = document;
    form->AddInput(1, 1)->pageElement = first;
    form->AddInput(2, 2)->pageElement = second;
    return form;
  }
  CComPtr<IObjectList> ListOf(IForm* form) {
    CComPtr<IObjectList> list = CreateObjectList();
    list->Append(form);
    return list;
  }
  // Stores the form with the instance, for the tests in which ChooseBar is given only an element
  // and no form.
  void StoreResult(IForm* form) {
    bool replaced = false;
    instance->PageResults().AddFormResult(MakeFakeResults(document), form, 1, false, &replaced);
  }

  CComPtr<CScriptedFormFillerService> service = CreateFrameworkObject<CScriptedFormFillerService>();
  std::unique_ptr<CPluginTabEnvironment> env;
  CComPtr<CKivoraPluginInstance> instance;
  CComPtr<CPageDocument> document;
  CComPtr<CFormAnalysis> analysis;
  CRecordingBarOffers offers;
};

TEST(FormAnalysisTrackedTypesTest, TableOfTrackedFieldTypes) {
  // The tracked types form no range: 103 and 105 are tracked but 104 is not.
  for (int32_t type : {1, 2, 27, 94, 100, 103, 105, 157}) EXPECT_TRUE(CFormAnalysis::IsTrackedFieldType(type)) << type;
  for (int32_t type : {0, 10, 56, 74, 104, 200, -1}) EXPECT_FALSE(CFormAnalysis::IsTrackedFieldType(type)) << type;
}

TEST_F(FormAnalysisElementEventsTest, ACandidateWithoutIdOrNameMatchesNoClick) {
  Open(BROWSER_TYPE_IE);
  CComPtr<IPageElement> user = Element(0), password = Element(1), span = Element(2);
  // The order matters: if a missing id or an empty name counted as a match, the password input
  // would be found before the right one.
  CComPtr<CFakeForm> form = LoginForm(password, user);  // the password input, with an empty name, first
  CComPtr<IInputElement> found;
  // A click on the user input: its id "user" matches only the second candidate.
  ASSERT_EQ(analysis->HitTestForms(user, RECT{20, 40, 200, 60}, true, ListOf(form), found), S_OK);
  ASSERT_TRUE(found);
  CComPtr<IPageElement> hit;
  found->GetPageElement(hit.Put());
  EXPECT_EQ(hit.Get(), user.Get());

  // A form whose only candidate has neither id nor name: nothing matches.
  CComPtr<CFakeForm> anonymous = MakeFakeForm(PAGE_TYPE_LOGIN);
  anonymous->AddInput(2, 2)->pageElement = password;
  CComPtr<IInputElement> none;
  // A second analysis, so that nothing left over from the first hit test can influence this
  // answer.
  CComPtr<CFormAnalysis> fresh;
  ASSERT_EQ(CFormAnalysis::Create(32, instance, service, fresh), S_OK);
  // Finding no input is not an error: the answer is S_OK and the result stays null.
  EXPECT_EQ(fresh->HitTestForms(span, RECT{20, 40, 200, 60}, true, ListOf(anonymous), none), S_OK);
  EXPECT_FALSE(none);
  // TearDown knows only the fixture's analysis, so this one is uninitialized here.
  fresh->Uninitialize();
}

TEST_F(FormAnalysisElementEventsTest, InChromeAClickUpTo15PixelsBelowAFormBelongsToIt) {
  Open(BROWSER_TYPE_CHROME);
  CComPtr<IPageElement> span = Element(2);
  // The point tested is the middle of the click's rectangle. With the form's lower edge at 200,
  // offset 15 gives y 215, still counted as the form's, and 16 gives y 216, just outside.
  for (const auto& [bottomOffset, inside] : std::vector<std::pair<LONG, bool>>{{15, true}, {16, false}}) {
    CComPtr<CFakeForm> form = LoginForm(Element(0), Element(1));  // {10, 20, 300, 200}
    CComPtr<IInputElement> found;
    const LONG y = 200 + bottomOffset;
    analysis->HitTestForms(span, RECT{20, y, 200, y + 1}, false, ListOf(form), found);
    EXPECT_EQ(found != nullptr, inside) << bottomOffset;
  }
}

TEST_F(FormAnalysisElementEventsTest, ElsewhereAClickBelowAFormCountsOnlyInsideItsContainer) {
  Open(BROWSER_TYPE_IE);
  CComPtr<CFakeForm> form = LoginForm(Element(0), Element(1));
  CComPtr<IInputElement> found;
  // The span's container is the box {10, 20, 300, 200}: a point at y 214 is outside it.
  analysis->HitTestForms(Element(2), RECT{20, 210, 200, 218}, false, ListOf(form), found);
  EXPECT_FALSE(found);
}

TEST_F(FormAnalysisElementEventsTest, ChromeEventsAreSpacedAndAnIgnoredOneDoesNotRestartTheWindow) {
  Open(BROWSER_TYPE_CHROME);
  env->Pump(1000);
  auto change = [&] {
    HostEventFields fields;
    fields.changeType = 16;
    fields.element = Element(2);
    CComPtr<CHostEventData> data = MakeHostEventData(EVENTID_DOCUMENT_CHANGED, fields);
    CComPtr<IDocumentChangedEventData> event = QueryAs<IDocumentChangedEventData>(data->GetUnknown());
    EXPECT_EQ(analysis->OnDocumentChanged(event), S_OK);
    return analysis->LastEventTick();
  };
  const DWORD first = change();
  // A tick of 0 would mean that the first event was not taken, and the comparisons below would
  // show nothing.
  ASSERT_NE(first, 0u);
  env->Pump(500);
  EXPECT_EQ(change(), first);  // ignored
  // An event exactly 500 ms after the handled one is still ignored; 501 ms is enough. Had the
  // ignored event restarted the window, this one would come only 1 ms into it and be dropped too.
  env->Pump(1);
  EXPECT_EQ(change(), first + 501);  // handled: 501 ms after the first
}

TEST_F(FormAnalysisElementEventsTest, TwoStoredLoginsOfferOneFillFormBarOnceTheListWasClosedWithTheBar) {
  Open(BROWSER_TYPE_IE);
  g_vaultState = VAULT_STATE_LOGGED_IN;
  g_vaultLocal = true;
  CComPtr<CFakeForm> form = LoginForm(Element(0), Element(1));
  StoreResult(form);
  // These two counts come back in the recorded request as {2, 3, false}.
  instance->LoginCache().SetLoginCount(2);
  instance->LoginCache().SetCardCount(3);
  bool reanalyse = true;
  // Before the tab's fill-form bar closed its login list: no bar.
  ASSERT_EQ(analysis->ChooseBar(Element(0), reanalyse, nullptr), S_OK);
  EXPECT_TRUE(offers.fillForm.empty());
  instance->PopupManager().loginListClosedWithBar = true;
  analysis->ChooseBar(Element(0), reanalyse, nullptr);
  // The repeated call must not ask for a second bar, even though the first request returned none.
  analysis->ChooseBar(Element(0), reanalyse, nullptr);
  EXPECT_EQ(offers.fillForm, (std::vector<CRecordingBarOffers::FillForm>{{2, 3, false}}));
  EXPECT_TRUE(analysis->FillFormBarDecided());
}

TEST_F(FormAnalysisElementEventsTest, OneStoredLoginOffersNoBar) {
  Open(BROWSER_TYPE_IE);
  g_vaultState = VAULT_STATE_LOGGED_IN;
  g_vaultLocal = true;
  StoreResult(LoginForm(Element(0), Element(1)));
  instance->LoginCache().SetLoginCount(1);
  // Set as in the test above, which leaves the login count of 1 as the reason for the missing bar.
  instance->PopupManager().loginListClosedWithBar = true;
  bool reanalyse = true;
  EXPECT_EQ(analysis->ChooseBar(Element(0), reanalyse, nullptr), S_OK);
  EXPECT_TRUE(offers.fillForm.empty());
  // Offering no bar is a decision as well, so the matter counts as settled.
  EXPECT_TRUE(analysis->FillFormBarDecided());
}

TEST_F(FormAnalysisElementEventsTest, ASubmittedLoginFormOrAFailedFillClosesTheGate) {
  Open(BROWSER_TYPE_IE);
  EXPECT_TRUE(analysis->AcceptsElementEvents());
  instance->SetPageActedOn(true);
  EXPECT_FALSE(analysis->AcceptsElementEvents());
  // Taken back so that the failed fill is tested on its own: either condition is enough to close
  // the gate.
  instance->SetPageActedOn(false);
  instance->SetLastFillFailed(true);
  EXPECT_FALSE(analysis->AcceptsElementEvents());
}

}  // namespace
