// The results of one detection: which forms a page gives, where each placed element goes, what the
// getters hand out and keep, and the sign-in host setting behind the two-form rule.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/detection/SignInHost.h"
#include "engine/rules/StringCollection.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// Given to the results objects that the fixture makes. It is not zero, since creation refuses
// zero, and it differs from the 99 that one test gives a form of its own, so that AddForm changing
// the id can be seen there.
constexpr uint32_t kSource = 7;
// The settings key and value name under which ConfigureSignInHost writes the option that
// GetSignInHost reads. The failure cases reuse the key with a different value name, and the value
// name with a different type.
constexpr const char16_t* kInstOps = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr const char16_t* kSignInHostValue = u"TwoFormSignInHost";

// Default flags leave out field sets (0x20000) and keep the page-wide form.
constexpr uint32_t kWithoutFieldSets = 0x20000;
// With this flag creation lists the page form only, answers S_FALSE and leaves no current form, so
// the FORM elements of the page are passed over as well.
constexpr uint32_t kNoPageWideForm = 0x40000;
// For Chrome the FORM elements of the page are listed, and the page-wide form made, when this bit
// is set. Without it the list starts with the page form alone.
constexpr uint32_t kChromePageForms = 0x200000;

// Three stacked forms: A and B overlap between 250 and 300, C lies below B with a gap.
constexpr RECT kFormA = Rect(0, 100, 400, 300);
// A rectangle's left and top edges belong to it and its right and bottom edges do not. A centre at
// y = 600 is therefore already outside B, and so is everything from there to C's top at 620.
constexpr RECT kFormB = Rect(0, 250, 400, 600);
constexpr RECT kFormC = Rect(0, 620, 400, 800);
// An element without a place on the page. Its centre is (0, 0), which none of the three stacked
// forms holds because A starts at y = 100, so ordinary placement sends it to the page form.
constexpr RECT kZero = Rect(0, 0, 0, 0);

// The id is what tests look the element up by through ElementById. Children such as FIELDSET nodes
// become descendants of the FORM, which is how a form comes to own a field set.
PageNode FormNode(const char16_t* id, const RECT& rect, std::vector<PageNode> children = {}) {
  return Node(u"FORM", {{u"id", id}}, rect, {}, std::move(children));
}

// Puts the given nodes under HTML and BODY, so that the BODY is root.children[0]. The direction
// test reaches for it at that index and would change the wrong node if the nesting were altered.
PageDescription Page(std::vector<PageNode> bodyChildren, std::u16string url = u"https://shop.example/login") {
  PageDescription page;
  page.url = std::move(url);
  page.root = Node(u"HTML", {}, Rect(0, 0, 1024, 2000), {},
                   {Node(u"BODY", {}, Rect(0, 0, 1024, 2000), {}, std::move(bodyChildren))});
  return page;
}

// Document order a, b, c is also list order, and list order decides who wins where A and B
// overlap, so reordering these nodes changes the expected placements.
PageDescription StackedFormsPage() {
  return Page({FormNode(u"a", kFormA), FormNode(u"b", kFormB), FormNode(u"c", kFormC)});
}

// Starts from the default flags, sets first and clears last, so a bit named in both arguments ends
// up cleared. PreferencesWithFlags(0, kWithoutFieldSets) thus keeps the other defaults and turns
// field sets on.
CComPtr<CParsePreferencesImpl> PreferencesWithFlags(uint32_t set, uint32_t clear = 0) {
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  uint32_t flags = 0;
  preferences->GetFlags(&flags);
  preferences->SetFlags((flags | set) & ~clear);
  return preferences;
}

// The conversion goes by way of IPageDocument, so one document is handed over as the same
// IFrameworkObject pointer wherever a test uses this helper.
IFrameworkObject* AsPage(CPageDocument* document) { return static_cast<IPageDocument*>(document); }

// A failing GetRect is recorded as a test failure but does not stop the test; the caller then
// compares against an all-zero rectangle.
RECT RectOf(IForm* form) {
  RECT rect{};
  EXPECT_EQ(form->GetRect(&rect), S_OK);
  return rect;
}

// Asks through GetForms, as a client would, and gives an empty list when that fails. A member that
// does not answer IForm stays in the list as a null entry, so the positions of the others do not
// shift.
std::vector<CComPtr<IForm>> ListedForms(IFormResults* results) {
  std::vector<CComPtr<IForm>> forms;
  CComPtr<IElementCollection> collection;
  if (results->GetForms(collection.Put()) != S_OK) return forms;
  for (const CComPtr<IFrameworkObject>& item : Members(collection)) forms.push_back(QueryAs<IForm>(item.Get()));
  return forms;
}

// A null entry turns into {9, 9, 9, 9}, which no form of these tests has. A comparison with the
// expected list then fails at that position instead of the test crashing.
std::vector<RECT> ListedRects(IFormResults* results) {
  std::vector<RECT> rects;
  for (const CComPtr<IForm>& form : ListedForms(results)) rects.push_back(form ? RectOf(form) : Rect(9, 9, 9, 9));
  return rects;
}

// The rectangle of the form the results pick for `rect`.
RECT Placed(CFormResultsImpl* results, const RECT& rect) {
  // Asking is not free of effects: the results remember the form that was hit and try it first
  // next time. Two calls with the same rectangle on the same results can differ if another call
  // comes between them.
  CComPtr<CFormImpl> form;
  // {9, 9, 9, 9} marks a failed call, which keeps it apart from kNoRect, the rectangle of the page
  // form and thus a valid answer.
  if (results->FindFormForRect(rect, form) != S_OK || !form) return Rect(9, 9, 9, 9);
  return RectOf(form);
}

// A form that cannot give its elements counts as not holding this one. Members are compared with
// IsSameObject because the two pointers may be different interfaces of one object.
bool FormHolds(IForm* form, IFrameworkObject* element) {
  CComPtr<IElementCollection> inputs;
  if (FAILED(form->GetElements(inputs.Put()))) return false;
  for (const CComPtr<IFrameworkObject>& item : Members(inputs))
    if (IsSameObject(item.Get(), element)) return true;
  return false;
}

// Used in failure messages only. The numbers come in the order Rect() takes them: left, top,
// right, bottom.
std::string Describe(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "}";
}

// Gives GetSignInHost a new settings manager at each call, in place of the source it uses when
// called without an argument. A manager that could not be made is reported as FW_E_FAIL.
SettingsManagerSource StoreManagers() {
  return [](CComPtr<ISettingsManager>& m) {
    m = NewSettingsManager();
    return m ? FW_S_OK : FW_E_FAIL;
  };
}

// A form of someone else's making: it answers IForm but is none of ours.
class CForeignForm : public CFrameworkObject<IForm> {
 public:
  // Answers a perfectly usable rectangle, so when AddForm turns this form away the reason can only
  // be whose form it is, not a missing place on the page.
  HRESULT GetRect(RECT* rect) override {
    *rect = kFormA;
    return S_OK;
  }
  // The remaining methods are there only because the interface requires them, and they give
  // nothing.
  uint32_t GetCategory(uint32_t*) override { return 0; }
  void SetCategory(uint32_t) override {}
  bool HasFieldType(uint32_t) override { return false; }
  HRESULT GetLanguages(IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetPageElement(IPageElement**) override { return E_NOTIMPL; }
  HRESULT GetAttributes(INameValueCollection**) override { return E_NOTIMPL; }
  HRESULT GetPageDocument(IPageDocument**) override { return E_NOTIMPL; }
  HRESULT GetActionUrl(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetGroups(IElementCollection**) override { return E_NOTIMPL; }
  HRESULT GetElements(IElementCollection**) override { return E_NOTIMPL; }
  HRESULT GetTextElements(IElementCollection**) override { return E_NOTIMPL; }
  HRESULT GetGroup(IFrameworkObject*, IFrameworkObject**) override { return E_NOTIMPL; }
  HRESULT GetPreferences(IParsePreferences**) override { return E_NOTIMPL; }
  HRESULT WatchSubmission(IFormSubmissionSink*, IFormWatch**) override { return E_NOTIMPL; }
  HRESULT GetAttributeValue(const char16_t*, BSTR*) override { return E_NOTIMPL; }
  uint32_t GetElementByRole(uint32_t, uint32_t, IInputElement**) override { return 0xFFFFFFFF; }
  uint8_t IsRightToLeft(uint8_t*) override { return 0; }
  HRESULT GetProperty(uint32_t, BSTR*) override { return E_NOTIMPL; }
};

// Each test runs on its own settings store with the sign-in host at its default, and must leave as
// many live framework objects as it found. Objects made in a test body are released when the body
// returns, which is before TearDown counts.
class FormResultsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before the sign-in host is configured, so anything that step failed to
    // release would show up in TearDown too.
    start = g_liveObjectCount.load();
    ConfigureSignInHost(std::nullopt);
  }
  void TearDown() override {
    // The host is remembered for the whole process, so it has to be forgotten here; otherwise a
    // test that follows could start with the value this one configured.
    ResetSignInHost();
    EXPECT_EQ(g_liveObjectCount.load(), start) << "page-model objects outlived their holders";
  }

  // Stores the option (or leaves it out) and has the process read it from the store.
  void ConfigureSignInHost(const std::optional<std::u16string>& host) {
    // Without a host nothing is written, but nothing is removed either: a value stored earlier in
    // the same store would still be read. That is why the case tables open a new
    // CSettingsStoreScope before each case.
    if (host) {
      SaveSettingsValue(NewSettingsManager(), kInstOps,
                        [&](ISettingsKey* k) { return k->SetString(kSignInHostValue, host->c_str()); });
    }
    // The first read of a process stands, so the remembered value must be dropped before the new
    // one can be seen. The read that follows also fixes the value for later GetSignInHost calls,
    // including those without a source.
    ResetSignInHost();
    EXPECT_EQ(GetSignInHost(StoreManagers()), host.value_or(u""));
  }

  // Results of `page` as the detection engine makes them, expecting `expected` from creation.
  static CComPtr<CFormResultsImpl> Results(IFrameworkObject* page, HRESULT expected = S_OK,
                                           uint32_t browserType = BROWSER_TYPE_IE,
                                           IParsePreferences* preferences = nullptr) {
    // This holds the reference to the default preferences until creation has returned. The
    // parameter is a plain pointer and would not keep the object alive by itself.
    CComPtr<CParsePreferencesImpl> defaults;
    if (!preferences) preferences = defaults = DefaultPreferences();
    CComPtr<CFormResultsImpl> results;
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that returns one. The pointer can therefore come back empty, and callers check it with
    // ASSERT_TRUE before use.
    EXPECT_EQ(CreateFormResults(kSource, page, preferences, browserType, results), expected);
    return results;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so both of them work inside
  // this store and not in one left from elsewhere.
  CSettingsStoreScope store;
  int32_t start = 0;
};

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(FormResultsTest, QueryInterfaceAnswersTheResultsAndTheAllZeroIdOnly) {
  CComPtr<CPageDocument> document = MakeDocument(Page({}));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  IFormResults* self = results.Get();

  CComPtr<IFormResults> byId, byNull;
  EXPECT_EQ(results->QueryInterface(IFormResults::iid, byId.Out()), FW_S_OK);
  EXPECT_EQ(results->QueryInterface(GUID_NULL, byNull.Out()), FW_S_OK);
  EXPECT_EQ(byId.Get(), self);
  EXPECT_EQ(byNull.Get(), self);

  // Starts out non-null, pointing at itself, so the check below proves that a refused
  // QueryInterface clears the out pointer rather than leaving it untouched.
  void* other = &other;
  EXPECT_EQ(results->QueryInterface(IForm::iid, &other), FW_E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The null out pointer is refused even though the interface asked for is one the object has.
  EXPECT_EQ(results->QueryInterface(IFormResults::iid, nullptr), FW_E_INVALIDARG);
}

// Each case spoils one argument and leaves the others valid, so the expected code belongs to that
// argument alone. Whatever the code, the out pointer must end up empty, even when it held good
// results before the call.
TEST_F(FormResultsTest, CreationRefusesMissingArgumentsAndHandsOutNothing) {
  CComPtr<CPageDocument> document = MakeDocument(Page({}));
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  CComPtr<CInputElementImpl> notAPage = MakeInput(Rect(0, 0, 10, 10));
  CComPtr<CPageDocument> detached = MakeDocument(Page({FormNode(u"f", kFormA)}));
  // The reference is taken while the document still exists and keeps the element alive afterwards.
  // Being an element it passes the check of its kind, and creation fails later, when no document
  // can be got from it: hence E_FAIL and not E_INVALIDARG.
  CComPtr<IPageElement> orphan(static_cast<IPageElement*>(detached->ElementById(u"f")));
  detached.Reset();  // the element outlives its document

  struct Case {
    const char* label;
    uint32_t sourceId;
    IFrameworkObject* page;
    IParsePreferences* preferences;
    uint32_t browserType;
    HRESULT expected;
  };
  const Case cases[] = {
      {"zero source id", 0, AsPage(document), preferences, BROWSER_TYPE_IE, E_INVALIDARG},
      {"zero browser type", kSource, AsPage(document), preferences, 0, E_INVALIDARG},
      {"no page", kSource, nullptr, preferences, BROWSER_TYPE_IE, E_INVALIDARG},
      {"no preferences", kSource, AsPage(document), nullptr, BROWSER_TYPE_IE, E_INVALIDARG},
      {"Chrome without a Chrome page object", kSource, AsPage(document), preferences, BROWSER_TYPE_CHROME,
       E_INVALIDARG},
      {"neither document nor element", kSource, notAPage->GetUnknown(), preferences, BROWSER_TYPE_IE, E_INVALIDARG},
      {"an element without a document", kSource, orphan.Get(), preferences, BROWSER_TYPE_IE, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CComPtr<CFormResultsImpl> out = Results(AsPage(document));  // something to be cleared
    ASSERT_TRUE(out);
    EXPECT_EQ(CreateFormResults(c.sourceId, c.page, c.preferences, c.browserType, out), c.expected);
    EXPECT_FALSE(out);
  }
}

TEST_F(FormResultsTest, APageGivesThePageFormFirstThenItsFormsWhileThePageWideFormWaitsAside) {
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);

  const std::vector<CComPtr<IForm>> forms = ListedForms(results);
  // The page form stands at index 0 with kNoRect, followed by the three FORM elements. The
  // page-wide form exists already but is not counted, because it joins the list only when it is
  // committed.
  ASSERT_EQ(forms.size(), 4u);
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect, kFormA, kFormB, kFormC}));
  const std::u16string ids[] = {u"a", u"b", u"c"};
  // Starts past the page form, so forms[i] belongs to ids[i - 1]: forms[1] to "a", forms[3] to
  // "c".
  for (size_t i = 1; i < forms.size(); ++i) {
    CComPtr<IPageElement> element;
    ASSERT_EQ(forms[i]->GetPageElement(element.Put()), S_OK);
    EXPECT_EQ(element.Get(), static_cast<IPageElement*>(document->ElementById(ids[i - 1])));
    CComPtr<IPageDocument> formDocument;
    ASSERT_EQ(forms[i]->GetPageDocument(formDocument.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(formDocument.Get(), AsPage(document)));
    // The cast holds because AddForm refuses forms that are not CFormImpl, so whatever a results
    // object lists is one.
    EXPECT_EQ(static_cast<CFormImpl*>(forms[i].Get())->SourceId(), kSource);
  }

  CComPtr<IForm> current;
  ASSERT_EQ(results->GetCurrentForm(current.Put()), S_OK);
  // The page-wide form is told apart by its special rectangle, and the loop below then checks by
  // identity that none of the listed forms is the same object.
  EXPECT_EQ(RectOf(current), kPageWideFormRect);
  for (const CComPtr<IForm>& listed : forms) EXPECT_FALSE(IsSameObject(listed.Get(), current.Get()));

  CComPtr<IPageDocument> held;
  ASSERT_EQ(results->GetDocument(held.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(held.Get(), AsPage(document)));
}

TEST_F(FormResultsTest, AFormWithoutARectangleIsLeftOutAndReported) {
  CComPtr<CPageDocument> document =
      MakeDocument(Page({FormNode(u"a", kFormA), FormNode(u"hidden", Rect(0, 0, 0, 0)), FormNode(u"c", kFormC),
                         FormNode(u"flat", Rect(10, 10, 300, 10))}));
  // S_FALSE still counts as success: the results are made and usable, only with fewer forms.
  // "hidden" has no extent at all and "flat" is 290 wide but 0 high, and both are left out.
  CComPtr<CFormResultsImpl> results = Results(AsPage(document), S_FALSE);
  ASSERT_TRUE(results);
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect, kFormA, kFormC}));

  CComPtr<IPageElement> hidden(static_cast<IPageElement*>(document->ElementById(u"hidden")));
  // Adding the skipped element by hand meets the same rule and answers S_FALSE. The list stays at
  // three: the page form, a and c.
  EXPECT_EQ(results->AddPageForm(hidden, 1), S_FALSE);
  EXPECT_EQ(results->AddPageForm(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(results->Forms().size(), 3u);
}

// A form has one group for what lies outside field sets and one more for each FIELDSET inside it.
// With the flag set the single FIELDSET is ignored and one group remains; with the flag cleared
// there are 1 + 1 = 2.
TEST_F(FormResultsTest, FieldSetsOfFormsFollowTheFlag) {
  const RECT fieldSet = Rect(10, 110, 390, 200);
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA, {Node(u"FIELDSET", {}, fieldSet)})}));
  struct Case {
    const char* label;
    uint32_t set, clear;
    size_t groups;
  };
  for (const Case& c : {Case{"without field sets", kWithoutFieldSets, 0, 1}, Case{"with field sets", 0, kWithoutFieldSets, 2}}) {
    SCOPED_TRACE(c.label);
    CComPtr<CFormResultsImpl> results =
        Results(AsPage(document), S_OK, BROWSER_TYPE_IE, PreferencesWithFlags(c.set, c.clear));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->Forms().size(), 2u);
    EXPECT_EQ(static_cast<CFormImpl*>(results->Forms()[1].Get())->Groups().size(), c.groups);
  }
}

// With field sets asked for, each form gets a group for the FIELDSETs inside it and only those,
// wherever else in the page FIELDSETs stand or do not.
TEST_F(FormResultsTest, EachFormTakesOnlyTheFieldSetsInsideIt) {
  const RECT fieldSet = Rect(10, 110, 390, 200);
  // Lies inside C. In the page that has no C it stands below A, which ends at y = 300, and so
  // belongs to no form; that FIELDSET must not add a group to A.
  const RECT lower = Rect(10, 650, 390, 700);
  struct Case {
    const char* label;
    PageDescription page;
    std::vector<size_t> groups;  // of each listed form after the page form
  };
  // The expected counts are one group per form plus its own field sets. In the last case a has one
  // FIELDSET and gets 2, while c has two and gets 3.
  const Case cases[] = {
      {"no field set anywhere", Page({FormNode(u"a", kFormA), FormNode(u"c", kFormC)}), {1, 1}},
      {"a field set outside every form", Page({FormNode(u"a", kFormA), Node(u"FIELDSET", {}, lower)}), {1}},
      {"a field set in the second form only",
       Page({FormNode(u"a", kFormA), FormNode(u"c", kFormC, {Node(u"FIELDSET", {}, lower)})}), {1, 2}},
      {"field sets in both forms",
       Page({FormNode(u"a", kFormA, {Node(u"FIELDSET", {}, fieldSet)}),
             FormNode(u"c", kFormC, {Node(u"FIELDSET", {}, lower), Node(u"FIELDSET", {}, Rect(10, 710, 390, 790))})}),
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CComPtr<CPageDocument> document = MakeDocument(c.page);
    CComPtr<CFormResultsImpl> results =
        Results(AsPage(document), S_OK, BROWSER_TYPE_IE, PreferencesWithFlags(0, kWithoutFieldSets));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->Forms().size(), c.groups.size() + 1);
    for (size_t i = 0; i < c.groups.size(); ++i)
      EXPECT_EQ(static_cast<CFormImpl*>(results->Forms()[i + 1].Get())->Groups().size(), c.groups[i]) << i;
  }
}

TEST_F(FormResultsTest, FlagWithoutPageWideFormKeepsOnlyThePageForm) {
  // The page has three proper forms, so a list with only the page form shows that the flag
  // suppresses them too and does more than drop the page-wide form.
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  CComPtr<CFormResultsImpl> results =
      Results(AsPage(document), S_FALSE, BROWSER_TYPE_IE, PreferencesWithFlags(kNoPageWideForm));
  ASSERT_TRUE(results);
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect}));
  CComPtr<IForm> current;
  EXPECT_EQ(results->GetCurrentForm(current.Put()), E_FAIL);
  EXPECT_EQ(results->CommitCurrentForm(), E_FAIL);

  // Everything lands in the page form.
  CComPtr<CInputElementImpl> input = MakeInput(Rect(10, 150, 100, 170));
  // The centre (55, 160) lies inside the rectangle of the page's form a. Since that form was never
  // listed, the page form is the only one that can take the input.
  EXPECT_EQ(results->AddInputElement(Rect(10, 150, 100, 170), input), S_OK);
  EXPECT_TRUE(FormHolds(results->Forms()[0], input->GetUnknown()));
}

TEST_F(FormResultsTest, ChromeStartsWithThePageFormAloneUnlessTheFlagAsksForThePagesForms) {
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  // Makes the document answer IChromePageObject. Creation for Chrome refuses a page without it, so
  // this has to come before the first Results call.
  document->EnableChromePage(1, 2, 3);

  // Here the short list is the normal outcome and creation answers S_OK, whereas leaving the forms
  // out by flag on the other browser type answers S_FALSE.
  CComPtr<CFormResultsImpl> results = Results(AsPage(document), S_OK, BROWSER_TYPE_CHROME);
  ASSERT_TRUE(results);
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect}));
  CComPtr<IForm> current;
  EXPECT_EQ(results->GetCurrentForm(current.Put()), E_FAIL);
  EXPECT_EQ(results->CommitCurrentForm(), E_FAIL);  // page categorisation has nothing to commit
  CComPtr<IPageDocument> held;
  ASSERT_EQ(results->GetDocument(held.Put()), S_OK);
  EXPECT_TRUE(QueryAs<IChromePageObject>(held.Get()));

  // The same document gives a second, independent results object. With the flag the page's forms
  // are listed after the page form, and a page-wide form waits as the current form.
  CComPtr<CFormResultsImpl> withForms =
      Results(AsPage(document), S_OK, BROWSER_TYPE_CHROME, PreferencesWithFlags(kChromePageForms));
  ASSERT_TRUE(withForms);
  EXPECT_EQ(ListedRects(withForms), (std::vector<RECT>{kNoRect, kFormA, kFormB, kFormC}));
  EXPECT_EQ(withForms->GetCurrentForm(current.Put()), S_OK);
}

TEST_F(FormResultsTest, ExtensionFormsTakeTheResultsSourceIdAndStrangersAreTurnedAway) {
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  CComPtr<CPageDocument> document = MakeDocument(Page({}));
  document->EnableChromePage(1, 2, 3);
  CComPtr<CFormResultsImpl> results = Results(AsPage(document), S_OK, BROWSER_TYPE_CHROME);
  ASSERT_TRUE(results);

  CComPtr<CFormImpl> replyForm;
  // Made under source id 99 on purpose: AddForm has to replace it with the id of the results,
  // which the SourceId check below confirms.
  ASSERT_EQ(CreateForm(99, static_cast<IPageDocument*>(document.Get()), DefaultPreferences(), replyForm), S_OK);
  replyForm->SetRect(kFormA);
  EXPECT_EQ(results->AddForm(replyForm), S_OK);
  EXPECT_EQ(replyForm->SourceId(), kSource);
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect, kFormA}));
  // An added form takes part in placement like the page's own: the centre (55, 160) lies within
  // the rectangle it was given before it was added.
  EXPECT_EQ(Placed(results, Rect(10, 150, 100, 170)), kFormA);

  CComPtr<CForeignForm> foreign = CreateFrameworkObject<CForeignForm>();
  EXPECT_EQ(results->AddForm(foreign), E_INVALIDARG);
  EXPECT_EQ(results->AddForm(nullptr), E_INVALIDARG);
  // The page form and the accepted form. Neither refused call left an entry behind.
  EXPECT_EQ(results->Forms().size(), 2u);
}

TEST_F(FormResultsTest, APageElementStandsForItsDocument) {
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  CComPtr<IPageElement> body(static_cast<IPageElement*>(document->Body()));
  // Creation asks the element for its document and goes on as if that had been passed. An element
  // that has lost its document makes the same call fail with E_FAIL.
  CComPtr<CFormResultsImpl> results = Results(body.Get());
  ASSERT_TRUE(results);
  CComPtr<IPageDocument> held;
  ASSERT_EQ(results->GetDocument(held.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(held.Get(), AsPage(document)));
  EXPECT_EQ(ListedRects(results), (std::vector<RECT>{kNoRect, kFormA, kFormB, kFormC}));
}

// ---------------------------------------------------------------------------------------------
// Placement

TEST_F(FormResultsTest, AnElementGoesToItsFormAndToThePageWideForm) {
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA)}));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  CComPtr<IForm> pageWide;
  ASSERT_EQ(results->GetCurrentForm(pageWide.Put()), S_OK);
  // Plain pointers into the results' own list. They hold no references, so they are good only
  // while the results keep these forms.
  IForm* pageForm = results->Forms()[0];
  IForm* formA = results->Forms()[1];

  // The centre of this input, (55, 160), falls in form A, which covers y from 100 to 300. The next
  // input is centred at (55, 410), below A, and must fall back to the page form.
  CComPtr<CInputElementImpl> inside = MakeInput(Rect(10, 150, 100, 170));
  CComPtr<CInputElementImpl> outside = MakeInput(Rect(10, 400, 100, 420));
  EXPECT_EQ(results->AddInputElement(Rect(10, 150, 100, 170), inside), S_OK);
  EXPECT_EQ(results->AddInputElement(Rect(10, 400, 100, 420), outside), S_OK);
  EXPECT_TRUE(FormHolds(formA, inside->GetUnknown()));
  EXPECT_FALSE(FormHolds(pageForm, inside->GetUnknown()));
  EXPECT_TRUE(FormHolds(pageForm, outside->GetUnknown()));
  EXPECT_FALSE(FormHolds(formA, outside->GetUnknown()));
  // The page-wide form collects each element in addition to the form chosen by position, so an
  // input in A is held twice: by A and by this one.
  EXPECT_TRUE(FormHolds(pageWide, inside->GetUnknown()));
  EXPECT_TRUE(FormHolds(pageWide, outside->GetUnknown()));

  // Has the rectangle of the outside input, so the page form and the page-wide form must get it
  // and A must not.
  CComPtr<CTextElementImpl> label = MakeText(static_cast<uint32_t>(ElementType::Label), Rect(10, 400, 100, 420), u"Name");
  EXPECT_EQ(results->AddTextElement(Rect(10, 400, 100, 420), u"Name", label), S_OK);
  for (IForm* form : {pageForm, pageWide.Get()}) {
    CComPtr<IElementCollection> texts;
    ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
    EXPECT_TRUE(HoldsInOrder(texts, label->GetUnknown()));
  }
  CComPtr<IElementCollection> none;
  // A form without texts answers E_FAIL instead of handing out an empty collection.
  EXPECT_EQ(formA->GetTextElements(none.Put()), E_FAIL);

  // Each missing argument is refused by itself: no input, no text, no element.
  EXPECT_EQ(results->AddInputElement(Rect(10, 150, 100, 170), nullptr), E_INVALIDARG);
  EXPECT_EQ(results->AddTextElement(Rect(10, 150, 100, 170), nullptr, label), E_INVALIDARG);
  EXPECT_EQ(results->AddTextElement(Rect(10, 150, 100, 170), u"Name", nullptr), E_INVALIDARG);
}

// A label filed under its own text goes to its form and the page-wide form like any text, and
// stays filed under that text in both when it is given another and the results are gone, with
// the detection's arena or without one.
TEST_F(FormResultsTest, ALabelFiledUnderItsOwnTextStaysFiledPastTheResults) {
  for (bool arena : {true, false}) {
    SCOPED_TRACE(arena);
    // Held in an optional so that the arena's scope can be ended in the middle of the test, after
    // the results are gone but while the two forms are still in use.
    std::optional<CModelArena::Scope> scope;
    if (arena) scope.emplace();
    CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA)}));
    CComPtr<CFormResultsImpl> results = Results(AsPage(document));
    ASSERT_TRUE(results);
    const RECT rect = Rect(10, 120, 100, 140);
    CComPtr<CTextElementImpl> label = MakeText(static_cast<uint32_t>(ElementType::Label), rect, u"User");
    EXPECT_EQ(results->AddTextElement(rect, static_cast<CTextElementImpl*>(nullptr)), E_INVALIDARG);
    ASSERT_EQ(results->AddTextElement(rect, label.Get()), S_OK);
    // These two references are what keeps the forms alive once the results are released below.
    CComPtr<IForm> formA = results->Forms()[1];
    CComPtr<IForm> pageWide;
    ASSERT_EQ(results->GetCurrentForm(pageWide.Put()), S_OK);
    // Done after the label was filed. If the forms looked at the label's present text instead of
    // the text it was filed under, the probe further down would no longer collide.
    EXPECT_EQ(label->SetText(u"Name"), S_OK);
    // Kept for comparing identity only. After label.Reset() the object is alive through the forms'
    // references, not through this pointer.
    const ITextElement* filed = label.Get();
    label.Reset();
    results.Reset();
    scope.reset();
    for (IForm* form : {formA.Get(), pageWide.Get()}) {
      CComPtr<CFormImpl> impl(static_cast<CFormImpl*>(form));
      // The text "User" is still taken, so the probe is answered with S_FALSE and not stored. The
      // single member counted below is the original label, which by now reads "Name".
      EXPECT_EQ(impl->AddTextElement(u"User", MakeText(1, rect, u"probe")), S_FALSE);
      CComPtr<IElementCollection> texts;
      ASSERT_EQ(form->GetTextElements(texts.Put()), S_OK);
      ASSERT_EQ(Members(texts).size(), 1u);
      EXPECT_TRUE(IsSameObject(Members(texts)[0].Get(), const_cast<ITextElement*>(filed)));
      EXPECT_EQ(TextOf(texts, 0), u"Name");
    }
  }
}

// Where each input of `inputs` sits in every listed form and the page-wide form: form by form,
// group by group, each member as its place in `inputs` ("?" for another), a row in brackets.
std::string Layout(CFormResultsImpl* results, const std::vector<CComPtr<CInputElementImpl>>& inputs) {
  // Names an object by its position in `inputs`, so layouts from two runs with different input
  // objects can be compared as plain text.
  auto name = [&](IFrameworkObject* object) {
    for (size_t i = 0; i < inputs.size(); ++i)
      if (IsSameObject(object, inputs[i].Get())) return std::to_string(i);
    return std::string("?");
  };
  std::vector<CFormImpl*> forms;
  for (const CComPtr<IForm>& form : results->Forms()) forms.push_back(static_cast<CFormImpl*>(form.Get()));
  CComPtr<IForm> pageWide;
  // The page-wide form comes last, and only while it is still the current form. After a commit it
  // would already be among the listed forms, so it is not written twice.
  if (results->GetCurrentForm(pageWide.Put()) == S_OK) forms.push_back(static_cast<CFormImpl*>(pageWide.Get()));
  std::string layout;
  for (CFormImpl* form : forms) {
    layout += "form:";
    for (const CComPtr<CFieldSetGroupImpl>& group : form->Groups()) {
      layout += " {";
      // `row` is null for a member standing alone, which is named through `object`. Otherwise the
      // member is a horizontal row, and its inputs are written inside brackets in the row's own
      // order.
      group->VisitMembers([&](IFrameworkObject* object, IInputElement*, CHorizontalInputGroupImpl* row) {
        if (!row) {
          layout += " " + name(object);
          return;
        }
        layout += " [";
        for (const CComPtr<IInputElement>& member : row->Members()) layout += " " + name(member.Get());
        layout += " ]";
      });
      layout += " }";
    }
    layout += "\n";
  }
  return layout;
}

// A control handed over with its own rectangle lands where AddInputElement puts an element: the
// same form, field set, row and place, also with room made ahead for fewer controls than come;
// neither way takes an input without a kind, or none.
TEST_F(FormResultsTest, AControlGoesWhereTheElementWouldInEveryFormGroupAndRow) {
  const RECT fieldSet = Rect(10, 110, 390, 200);
  CComPtr<CPageDocument> document = MakeDocument(
      Page({FormNode(u"a", kFormA, {Node(u"FIELDSET", {}, fieldSet)}), FormNode(u"b", kFormB), FormNode(u"c", kFormC)}));
  const RECT rects[] = {
      Rect(20, 150, 100, 170),  Rect(110, 152, 200, 172),  // a row in A's field set
      Rect(20, 220, 100, 240),                             // in A outside its field set
      Rect(10, 260, 100, 280),                             // where A and B overlap
      Rect(10, 400, 100, 420),  Rect(20, 120, 100, 140),   // in B, then back up into the field set
      Rect(10, 605, 100, 615),                             // between B and C
      Rect(10, 700, 100, 720),  Rect(150, 701, 250, 721),  Rect(300, 703, 380, 719),  // a row in C
      Rect(10, 900, 100, 920),                             // below every form
      kZero,
  };
  // Builds new results each time, so no last hit or list from one way of adding can influence the
  // other. The inputs go into the caller's vector, in the order of `rects`, which gives them their
  // numbers in the layout.
  auto place = [&](bool asControls, std::vector<CComPtr<CInputElementImpl>>& inputs) {
    CComPtr<CFormResultsImpl> results =
        Results(AsPage(document), S_OK, BROWSER_TYPE_IE, PreferencesWithFlags(0, kWithoutFieldSets));
    if (!results) return std::string("no results");
    // Room for 3 while 12 controls come, so the lists have to grow past what was set aside without
    // changing where anything goes.
    if (asControls) results->ExpectControls(3);
    for (const RECT& rect : rects) {
      inputs.push_back(MakeInput(rect));
      CInputElementImpl* input = inputs.back();
      EXPECT_EQ(asControls ? results->AddControl(input->Rect(), input) : results->AddInputElement(rect, input), S_OK);
    }
    // Has a good rectangle, inside A's field set, but no kind, and must be refused for that. If it
    // were taken it would appear in the layout as "?", because it is not one of `inputs`.
    CComPtr<CInputElementImpl> kindless = MakeInput(Rect(20, 160, 100, 180), 0, 0);
    EXPECT_EQ(asControls ? results->AddControl(kindless->Rect(), kindless) : results->AddInputElement(Rect(20, 160, 100, 180), kindless),
              E_INVALIDARG);
    EXPECT_EQ(asControls ? results->AddControl(kZero, nullptr) : results->AddInputElement(kZero, nullptr), E_INVALIDARG);
    return Layout(results, inputs);
  };
  std::vector<CComPtr<CInputElementImpl>> elements, controls;
  const std::string asElements = place(false, elements);
  // The page form has 6, in the gap between B and C, 10, below all forms, and 11, without a
  // rectangle. In A the field set's group comes before 2 and 3, which lie outside it. The
  // page-wide form has all twelve in a single group, since field sets do not divide it.
  EXPECT_EQ(asElements,
            "form: { 6 10 11 }\n"
            "form: { [ 0 1 ] 5 } { 2 3 }\n"
            "form: { 4 }\n"
            "form: { [ 7 8 9 ] }\n"
            "form: { [ 0 1 ] 2 3 4 5 6 [ 7 8 9 ] 10 11 }\n");
  // The first layout was checked against fixed text, so this comparison ties the control path to
  // those same places and not merely to another run.
  EXPECT_EQ(place(true, controls), asElements);
}

// Controls placed after each form was given its share of them, a share smaller than a form takes,
// larger, or as large as allowed, land where they land without: in the same forms, field sets,
// rows and places, past every growth of a form's list.
TEST_F(FormResultsTest, ControlsExpectedAcrossTheFormsArePlacedAsWithout) {
  const RECT fieldSet = Rect(10, 110, 390, 200);
  CComPtr<CPageDocument> document = MakeDocument(
      Page({FormNode(u"a", kFormA, {Node(u"FIELDSET", {}, fieldSet)}), FormNode(u"b", kFormB), FormNode(u"c", kFormC)}));
  std::vector<RECT> rects;
  for (LONG i = 0; i < 12; ++i) rects.push_back(Rect(20, 120 + 6 * i, 100, 126 + 6 * i));  // A's field set, rows
  // Entries 0 and 1 share the top 310, entry 2 stands at 319, then 3 and 4 share 337. The last
  // one, i = 29, spans 562 to 570, so the whole run stays inside B and below the end of A at 300.
  for (LONG i = 0; i < 30; ++i)  // B: one alone, then two to a row, going down
    rects.push_back(i % 3 == 0 ? Rect(10, 310 + 9 * i, 100, 318 + 9 * i) : Rect(150, 310 + 9 * (i - 1), 250, 318 + 9 * (i - 1)));
  // The centre (55, 270) lies in both forms. The control before it went into B, so B is the last
  // hit, is tried first and takes this one, although A is earlier in the list.
  rects.push_back(Rect(10, 260, 100, 280));  // back up, where A and B overlap
  for (LONG i = 0; i < 3; ++i) rects.push_back(Rect(10, 650 + 30 * i, 100, 670 + 30 * i));  // C
  // These start at x = 500, to the right of all three forms, which end at 400, so the page form
  // takes the whole run.
  for (LONG i = 0; i < 20; ++i) rects.push_back(Rect(500, 100 + 40 * i, 600, 120 + 40 * i));  // no form's
  auto place = [&](size_t expected) {
    CComPtr<CFormResultsImpl> results =
        Results(AsPage(document), S_OK, BROWSER_TYPE_IE, PreferencesWithFlags(0, kWithoutFieldSets));
    if (!results) return std::string("no results");
    // Zero stands for not announcing a number at all, which gives the layout the other runs are
    // measured against.
    if (expected) results->ExpectControls(expected);
    std::vector<CComPtr<CInputElementImpl>> inputs;
    for (const RECT& rect : rects) {
      inputs.push_back(MakeInput(rect));
      EXPECT_EQ(results->AddControl(inputs.back()->Rect(), inputs.back()), S_OK);
    }
    return Layout(results, inputs);
  };
  const std::string without = place(0);
  // There are 12 + 30 + 1 + 3 + 20 = 66 controls. The announced numbers are far too few, half,
  // exact, four times as many and far beyond that. The number only prepares room, so no choice of
  // it may move a control.
  const size_t counts[] = {1, 33, rects.size(), 4 * rects.size(), 100000};
  for (size_t count : counts) EXPECT_EQ(place(count), without) << count;
}

TEST_F(FormResultsTest, AFirstPlacementTakesTheFirstFormHoldingTheCentre) {
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  struct Case {
    const char* label;
    RECT rect;
    RECT form;
  };
  // Centres worked out: {100, 260, 200, 280} gives (150, 270), in A and B, and A is listed first.
  // {-10, 90, 10, 110} gives (0, 100), A's own corner, which counts as inside. {390, 150, 410,
  // 170} gives (400, 160), on the right edge, which does not.
  const Case cases[] = {
      {"centre in A only", Rect(10, 150, 100, 170), kFormA},
      {"centre where A and B overlap: the earlier", Rect(100, 260, 200, 280), kFormA},
      {"centre on the left and top edges", Rect(-10, 90, 10, 110), kFormA},
      {"centre on the right edge is outside", Rect(390, 150, 410, 170), kNoRect},
      {"centre on the bottom edge of B is outside", Rect(100, 590, 200, 610), kNoRect},
      {"top in B, centre in C: the scan looks at the centre only", Rect(100, 580, 200, 700), kFormC},
      {"outside every form", Rect(500, 150, 600, 170), kNoRect},
      {"no rectangle", kZero, kNoRect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // New results for each case, so there is no last hit and the list is searched from its start.
    CComPtr<CFormResultsImpl> results = Results(AsPage(document));
    ASSERT_TRUE(results);
    EXPECT_EQ(Placed(results, c.rect), c.form) << Describe(Placed(results, c.rect));
  }
}

// When there is a last hit it is asked before the list, and it accepts an element whose centre or
// top centre it holds. {100, 580, 200, 700} has its centre (150, 640) in C and its top centre
// (150, 580) in B, so B keeps it after a hit in B, while a first placement gives C.
TEST_F(FormResultsTest, TheLastHitIsTriedFirstAndAlsoTakesTheTopCentre) {
  CComPtr<CPageDocument> document = MakeDocument(StackedFormsPage());
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  struct Step {
    const char* label;
    RECT rect;
    RECT form;
  };
  // One after another on the same results: each step's form is the next step's last hit.
  const Step steps[] = {
      {"overlap, no last hit: A comes first", Rect(100, 260, 200, 280), kFormA},
      {"in B only", Rect(100, 400, 200, 420), kFormB},
      {"the same overlap: B, the last hit", Rect(100, 260, 200, 280), kFormB},
      {"top in B, centre in C: B by its top centre", Rect(100, 580, 200, 700), kFormB},
      {"centre on B's bottom edge, top inside: B", Rect(100, 590, 200, 610), kFormB},
      {"in C only", Rect(100, 700, 200, 720), kFormC},
      {"outside every form: the page form, C stays the last hit", Rect(500, 150, 600, 170), kNoRect},
      {"top in C, centre below it: still C", Rect(100, 780, 200, 900), kFormC},
  };
  // The order of the steps is part of the test. Falling back to the page form does not replace the
  // last hit, which is why the step after it can still be taken by C through its top centre (150,
  // 780).
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // The message, with its second placement, is evaluated only when the comparison fails. On a
    // passing run each step places exactly once, and the last hits follow the table.
    EXPECT_EQ(Placed(results, s.rect), s.form) << Describe(Placed(results, s.rect));
  }
}

TEST_F(FormResultsTest, CommittingThePageWideFormListsItAndRenewsOnlyTheFormsCollection) {
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA)}));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  // At least one input and one text are needed here, because the getters below answer E_FAIL when
  // no form has any.
  CComPtr<CInputElementImpl> input = MakeInput(Rect(10, 150, 100, 170));
  ASSERT_EQ(results->AddInputElement(Rect(10, 150, 100, 170), input), S_OK);
  CComPtr<CTextElementImpl> label = MakeText(static_cast<uint32_t>(ElementType::Label), Rect(10, 120, 100, 140), u"User");
  ASSERT_EQ(results->AddTextElement(Rect(10, 120, 100, 140), u"User", label), S_OK);

  // Each of the three collections is fetched before the commit, so that each getter has an answer
  // to keep or to renew. Asking only afterwards would show nothing about what the commit does to
  // them.
  CComPtr<IElementCollection> formsBefore, inputsBefore, textsBefore;
  ASSERT_EQ(results->GetForms(formsBefore.Put()), S_OK);
  ASSERT_EQ(results->GetInputElements(inputsBefore.Put()), S_OK);
  ASSERT_EQ(results->GetTextElements(textsBefore.Put()), S_OK);
  CComPtr<IElementCollection> again;
  ASSERT_EQ(results->GetForms(again.Put()), S_OK);
  // The same object comes back, so the forms collection is built once and kept until the list
  // changes.
  EXPECT_EQ(again.Get(), formsBefore.Get());
  // Not in the list yet, so {-2, -2, -2, -2} is just another rectangle outside every form.
  EXPECT_EQ(Placed(results, kPageWideFormRect), kNoRect);

  // Holds its own reference, since after the commit the form can no longer be had from
  // GetCurrentForm and is to be compared with the end of the list.
  CComPtr<IForm> pageWide;
  ASSERT_EQ(results->GetCurrentForm(pageWide.Put()), S_OK);
  // Page categorisation, in the model, commits through the interface.
  CComPtr<IPageWideFormCommit> commit = QueryAs<IPageWideFormCommit>(static_cast<IFormResults*>(results.Get()));
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->CommitCurrentForm(), S_OK);
  CComPtr<IForm> none;
  EXPECT_EQ(results->GetCurrentForm(none.Put()), E_FAIL);
  // A second commit has nothing left to move, so the form cannot be listed twice.
  EXPECT_EQ(results->CommitCurrentForm(), E_FAIL);

  CComPtr<IElementCollection> formsAfter;
  ASSERT_EQ(results->GetForms(formsAfter.Put()), S_OK);
  EXPECT_NE(formsAfter.Get(), formsBefore.Get());
  // The committed form is appended: page form, A, page-wide form. Earlier positions stay as they
  // were.
  EXPECT_TRUE(HoldsInOrder(formsAfter, results->Forms()[0].Get(), results->Forms()[1].Get(), pageWide.Get()));
  EXPECT_EQ(Members(formsBefore).size(), 2u);  // a collection handed out never changes
  EXPECT_EQ(Placed(results, kPageWideFormRect), kPageWideFormRect);  // listed now: its own rectangle finds it

  CComPtr<IElementCollection> inputsAfter, textsAfter;
  ASSERT_EQ(results->GetInputElements(inputsAfter.Put()), S_OK);
  ASSERT_EQ(results->GetTextElements(textsAfter.Put()), S_OK);
  // These two keep their first answer through the commit. The input therefore appears once,
  // although both A and the page-wide form, which is listed by now, hold it.
  EXPECT_EQ(inputsAfter.Get(), inputsBefore.Get());
  EXPECT_EQ(textsAfter.Get(), textsBefore.Get());
  EXPECT_TRUE(HoldsInOrder(inputsAfter, input->GetUnknown()));
}

// ---------------------------------------------------------------------------------------------
// The two-form sign-in rule and its setting

struct SignInCase {
  const char* label;
  std::optional<std::u16string> host;  // the configured option; none: left at its default
  std::u16string url;
  std::optional<std::u16string> name;  // the page name, when the engine set one
  std::vector<RECT> forms;
  // The rectangle to place, followed by the rectangle of the form that must take it; kNoRect there
  // means the page form.
  RECT rect;
  RECT expected;
};

// The rule needs a configured host, an all-zero element rectangle, exactly one form besides the
// page form, and a matching host. The host is taken from the page name if one is set and otherwise
// from the address. Each kNoRect case breaks one of these conditions, apart from the name that
// cannot be parsed.
TEST_F(FormResultsTest, AnUnplacedElementOfTheSignInHostGoesToItsOnlyForm) {
  // Starts at (100, 100) and so does not hold the centre (0, 0) of an element without a rectangle.
  // Only the sign-in rule can choose it.
  const RECT form = Rect(100, 100, 400, 300);
  const RECT cornerForm = Rect(0, 0, 400, 300);  // holds the centre of {0, 0, 0, 0}
  const SignInCase cases[] = {
      {"the configured host", u"accounts.example", u"https://accounts.example/signin", {}, {form}, kZero, form},
      {"hosts compare in any case", u"Accounts.Example", u"https://accounts.EXAMPLE/", {}, {form}, kZero, form},
      {"the default empty setting", {}, u"https://accounts.example/signin", {}, {form}, kZero, kNoRect},
      {"another host", u"accounts.example", u"https://www.example/signin", {}, {form}, kZero, kNoRect},
      {"a sub-domain is another host", u"accounts.example", u"https://login.accounts.example/", {}, {form}, kZero,
       kNoRect},
      {"the page name before the address", u"accounts.example", u"https://www.example/", u"https://accounts.example/",
       {form}, kZero, form},
      {"the page name of another host", u"accounts.example", u"https://accounts.example/", u"https://www.example/",
       {form}, kZero, kNoRect},
      {"an element with a rectangle", u"accounts.example", u"https://accounts.example/", {}, {form},
       Rect(500, 500, 600, 520), kNoRect},
      {"two forms besides the page form", u"accounts.example", u"https://accounts.example/", {}, {form, kFormC},
       kZero, kNoRect},
      {"an unparsable name drops the centre's form", u"accounts.example", u"https://accounts.example/",
       u"accounts.example", {cornerForm}, kZero, kNoRect},
      {"an unparsable name with the rule off", {}, u"https://accounts.example/", u"accounts.example", {cornerForm},
       kZero, cornerForm},
  };
  for (const SignInCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for each case, so that a case without a host really finds none and not the one
    // saved by the case before it.
    CSettingsStoreScope emptied;
    ConfigureSignInHost(c.host);
    std::vector<PageNode> forms;
    for (const RECT& r : c.forms) forms.push_back(FormNode(u"f", r));
    CComPtr<CPageDocument> document = MakeDocument(Page(std::move(forms), c.url));
    CComPtr<CFormResultsImpl> results = Results(AsPage(document));
    ASSERT_TRUE(results);
    // Without a name the address decides. The name is set after creation and still counts, so the
    // host is looked at when an element is placed and not when the results are made.
    if (c.name) {
      ASSERT_EQ(results->SetName(c.name->c_str()), S_OK);
    }
    EXPECT_EQ(Placed(results, c.rect), c.expected) << Describe(Placed(results, c.rect));
  }
}

TEST_F(FormResultsTest, TheSignInFormTakesTheInputItself) {
  ConfigureSignInHost(u"accounts.example");
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"f", kFormA)}, u"https://accounts.example/"));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  // By position alone this input would go to the page form, as A does not hold (0, 0). Finding it
  // in Forms()[1] shows that AddInputElement follows the same rule as FindFormForRect.
  CComPtr<CInputElementImpl> unplaced = MakeInput(kZero);
  EXPECT_EQ(results->AddInputElement(kZero, unplaced), S_OK);
  EXPECT_TRUE(FormHolds(results->Forms()[1], unplaced->GetUnknown()));
  EXPECT_FALSE(FormHolds(results->Forms()[0], unplaced->GetUnknown()));
}

TEST_F(FormResultsTest, TheSignInHostIsReadOnceAndIsEmptyWhenItCannotBeRead) {
  ConfigureSignInHost(u"accounts.example");
  // Later changes of the store do not reach a process that has read it.
  SaveSettingsValue(NewSettingsManager(), kInstOps, [](ISettingsKey* k) { return k->SetString(kSignInHostValue, u"other.example"); });
  // A source that could deliver the new value is passed here, yet the earlier answer comes back:
  // once a host has been read, the source is not consulted again. ResetSignInHost is what makes
  // the next call read the store.
  EXPECT_EQ(GetSignInHost(StoreManagers()), u"accounts.example");
  EXPECT_EQ(GetSignInHost(), u"accounts.example");
  ResetSignInHost();
  EXPECT_EQ(GetSignInHost(StoreManagers()), u"other.example");

  // `prepare` writes the store before the read and `source` supplies the manager for that read, so
  // a case can fail either through what is stored or by having no manager at all.
  struct Case {
    const char* label;
    std::function<void(ISettingsManager*)> prepare;
    SettingsManagerSource source;
  };
  const Case cases[] = {
      {"no install options", [](ISettingsManager*) {}, StoreManagers()},
      {"the option missing",
       [](ISettingsManager* m) { SaveSettingsValue(m, kInstOps, [](ISettingsKey* k) { return k->SetDword(u"EnableKVD", 1); }); },
       StoreManagers()},
      {"the option of another type",
       [](ISettingsManager* m) { SaveSettingsValue(m, kInstOps, [](ISettingsKey* k) { return k->SetDword(kSignInHostValue, 1); }); },
       StoreManagers()},
      {"no settings manager", [](ISettingsManager*) {}, [](CComPtr<ISettingsManager>&) { return FW_E_FAIL; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CSettingsStoreScope emptied;
    c.prepare(NewSettingsManager());
    // Comes after the store has been prepared and right before the read, so that the read below is
    // the first one to see this case's store.
    ResetSignInHost();
    EXPECT_EQ(GetSignInHost(c.source), u"");
    // The empty answer stands: a value stored afterwards is not read in this process.
    SaveSettingsValue(NewSettingsManager(), kInstOps, [](ISettingsKey* k) { return k->SetString(kSignInHostValue, u"late.example"); });
    EXPECT_EQ(GetSignInHost(StoreManagers()), u"");
  }
}

// ---------------------------------------------------------------------------------------------
// What the results hand out

TEST_F(FormResultsTest, InputsAndTextsComeFormByFormInListOrderAndTheFirstAnswerIsKept) {
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA), FormNode(u"c", kFormC)}));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  CComPtr<IElementCollection> inputs, texts;
  // A failure is not kept as the answer: the same getters succeed further down, once the forms
  // have elements.
  EXPECT_EQ(results->GetInputElements(inputs.Put()), E_FAIL);  // no form has one yet
  EXPECT_EQ(results->GetTextElements(texts.Put()), E_FAIL);

  // Added across the forms in no particular order; each form keeps its own reading order.
  const RECT c1 = Rect(10, 650, 100, 670), a1 = Rect(10, 120, 100, 140), page1 = Rect(500, 50, 600, 70),
             a2 = Rect(10, 180, 100, 200), page2 = Rect(500, 900, 600, 920);
  CComPtr<CInputElementImpl> inC1 = MakeInput(c1), inA2 = MakeInput(a2), inPage2 = MakeInput(page2),
                             inA1 = MakeInput(a1), inPage1 = MakeInput(page1);
  // The insertion order differs from the expected one both between forms and within them, so the
  // order checked below cannot simply be the order of arrival.
  for (auto& [rect, input] : std::vector<std::pair<RECT, CInputElementImpl*>>{
           {c1, inC1}, {a2, inA2}, {page2, inPage2}, {a1, inA1}, {page1, inPage1}})
    ASSERT_EQ(results->AddInputElement(rect, input), S_OK);
  const uint32_t label = static_cast<uint32_t>(ElementType::Label);
  CComPtr<CTextElementImpl> tC = MakeText(label, c1, u"Card"), tA = MakeText(label, a1, u"Email"),
                            tPage = MakeText(label, page1, u"Search");
  ASSERT_EQ(results->AddTextElement(c1, u"Card", tC), S_OK);
  ASSERT_EQ(results->AddTextElement(a1, u"Email", tA), S_OK);
  ASSERT_EQ(results->AddTextElement(page1, u"Search", tPage), S_OK);

  ASSERT_EQ(results->GetInputElements(inputs.Put()), S_OK);
  // Forms come in list order: page form, a, c. Within a form the upper input is first: 50 before
  // 900 on the page, 120 before 180 in a, although the lower one was added earlier each time.
  EXPECT_TRUE(HoldsInOrder(inputs, inPage1->GetUnknown(), inPage2->GetUnknown(), inA1->GetUnknown(),
                           inA2->GetUnknown(), inC1->GetUnknown()));
  ASSERT_EQ(results->GetTextElements(texts.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(texts, tPage->GetUnknown(), tA->GetUnknown(), tC->GetUnknown()));

  // Is accepted into form A, but the collection was already handed out and kept, so it still has
  // five members. Inputs have to be placed before the first GetInputElements call if they are to
  // appear in it.
  CComPtr<CInputElementImpl> late = MakeInput(Rect(10, 220, 100, 240));
  ASSERT_EQ(results->AddInputElement(Rect(10, 220, 100, 240), late), S_OK);
  CComPtr<IElementCollection> inputsAgain, textsAgain;
  ASSERT_EQ(results->GetInputElements(inputsAgain.Put()), S_OK);
  ASSERT_EQ(results->GetTextElements(textsAgain.Put()), S_OK);
  EXPECT_EQ(inputsAgain.Get(), inputs.Get());
  EXPECT_EQ(textsAgain.Get(), texts.Get());
  EXPECT_EQ(Members(inputsAgain).size(), 5u);

  EXPECT_EQ(results->GetInputElements(nullptr), E_POINTER);
  EXPECT_EQ(results->GetForms(nullptr), E_POINTER);
}

TEST_F(FormResultsTest, IndexingNotesTheFieldTypesOfEveryListedForm) {
  CComPtr<CPageDocument> document = MakeDocument(Page({FormNode(u"a", kFormA)}));
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  // One input inside A and one outside it, with different field types, so that a type noted for
  // the wrong form would be noticed.
  CComPtr<CInputElementImpl> inA = MakeInput(Rect(10, 120, 100, 140)), onPage = MakeInput(Rect(500, 50, 600, 70));
  inA->SetFieldType(11);
  onPage->SetFieldType(22);
  ASSERT_EQ(results->AddInputElement(Rect(10, 120, 100, 140), inA), S_OK);
  ASSERT_EQ(results->AddInputElement(Rect(500, 50, 600, 70), onPage), S_OK);
  IForm* pageForm = results->Forms()[0];
  IForm* formA = results->Forms()[1];
  // Placing an input does not yet tell the form its field type. HasFieldType answers for it only
  // after IndexFormElements, which therefore has to run once the elements are in place.
  EXPECT_FALSE(formA->HasFieldType(11));
  results->IndexFormElements();
  EXPECT_TRUE(formA->HasFieldType(11));
  EXPECT_FALSE(formA->HasFieldType(22));
  EXPECT_TRUE(pageForm->HasFieldType(22));
}

// `bodyAttributes` and `bodyStyle` replace those of the BODY, the style standing for the computed
// one, and `rightToLeft` is expected both as the return value and through the out parameter.
struct DirectionCase {
  const char* label;
  PageTextPairs bodyAttributes;
  PageTextPairs bodyStyle;
  uint8_t rightToLeft;
};

// The dir attribute decides when it has a value, compared in any case and by its first three
// letters, so "rtl-ish" counts as rtl. The computed direction is used when dir is missing or
// empty, and with neither the answer is 0.
TEST_F(FormResultsTest, DirectionComesFromTheBodysDirThenItsComputedDirection) {
  const DirectionCase cases[] = {
      {"dir rtl", {{u"dir", u"rtl"}}, {}, 1},
      {"dir in capitals", {{u"dir", u"RTL"}}, {}, 1},
      {"dir ltr outweighs the computed direction", {{u"dir", u"ltr"}}, {{u"direction", u"rtl"}}, 0},
      {"dir rtl outweighs the computed direction", {{u"dir", u"rtl"}}, {{u"direction", u"ltr"}}, 1},
      {"computed direction without dir", {}, {{u"direction", u"rtl"}}, 1},
      {"computed ltr", {}, {{u"direction", u"ltr"}}, 0},
      {"an empty dir leaves it to the computed direction", {{u"dir", u""}}, {{u"direction", u"rtl"}}, 1},
      {"only the first three letters count", {{u"dir", u"rtl-ish"}}, {}, 1},
      {"neither", {}, {}, 0},
  };
  for (const DirectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    PageDescription page = Page({});
    // children[0] is the BODY that Page() put under HTML. The changes must come before
    // MakeDocument, which takes the description.
    page.root.children[0].attributes = c.bodyAttributes;
    page.root.children[0].style = c.bodyStyle;
    CComPtr<CPageDocument> document = MakeDocument(page);
    CComPtr<CFormResultsImpl> results = Results(AsPage(document));
    ASSERT_TRUE(results);
    // 7 is neither of the two answers, so the check on `out` fails if nothing was written.
    uint8_t out = 7;
    EXPECT_EQ(results->IsRightToLeft(&out), c.rightToLeft);
    EXPECT_EQ(out, c.rightToLeft);
    EXPECT_EQ(results->IsRightToLeft(nullptr), c.rightToLeft);
  }
}

TEST_F(FormResultsTest, DirectionIsReadOnceButNotBeforeThePageHasABody) {
  PageDescription page;
  page.url = u"https://shop.example/";
  // HTML without a BODY, so the direction cannot be determined yet.
  page.root = Node(u"HTML", {}, Rect(0, 0, 1024, 800));
  CComPtr<CPageDocument> document = MakeDocument(page);
  ASSERT_EQ(document->Body(), nullptr);
  CComPtr<CFormResultsImpl> results = Results(AsPage(document));
  ASSERT_TRUE(results);
  // Answers 0 for now but does not settle on it, as the read after the BODY is appended shows.
  EXPECT_EQ(results->IsRightToLeft(nullptr), 0);

  CPageElement* body = document->AppendElement(document->Root(), Node(u"BODY", {{u"dir", u"rtl"}}));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(results->IsRightToLeft(nullptr), 1);  // undetermined until now
  // Changes the attribute after it has been read once. The answer stays 1, which shows that it is
  // kept from the first read with a BODY and not worked out again.
  ASSERT_EQ(body->SetAttribute(u"dir", u"ltr"), S_OK);
  EXPECT_EQ(results->IsRightToLeft(nullptr), 1);  // known from the first read on
}

TEST_F(FormResultsTest, GettersHandOutCopiesAndWriteTheirNumbers) {
  CComPtr<CPageDocument> document = MakeDocument(Page({}));
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  CComPtr<CFormResultsImpl> results = Results(AsPage(document), S_OK, BROWSER_TYPE_IE, preferences);
  ASSERT_TRUE(results);

  BSTR name = nullptr;
  // Until a name is set there is none to hand out. A refused SetName with null does not change
  // that.
  EXPECT_EQ(results->GetName(&name), E_FAIL);
  EXPECT_EQ(results->SetName(nullptr), E_INVALIDARG);
  std::u16string text = u"https://shop.example/login";
  ASSERT_EQ(results->SetName(text.c_str()), S_OK);
  text[0] = u'X';  // the results keep their own copy
  ASSERT_EQ(results->GetName(&name), S_OK);
  EXPECT_EQ(Taken(name), u"https://shop.example/login");
  EXPECT_EQ(results->GetName(nullptr), E_POINTER);

  CComPtr<IParsePreferences> heldPreferences;
  ASSERT_EQ(results->GetParsePreferences(heldPreferences.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(heldPreferences.Get(), preferences.Get()));

  CComPtr<IStringCollection> languages;
  // Languages behave like the name: E_FAIL until they are set, then the very object that was
  // given.
  EXPECT_EQ(results->GetLanguages(languages.Put()), E_FAIL);
  CComPtr<CStringCollection> set;
  ASSERT_EQ(CreateStringCollection({u"unitedstates"}, set), S_OK);
  results->SetLanguages(set);
  ASSERT_EQ(results->GetLanguages(languages.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(languages.Get(), set.Get()));

  // Starts at 9 so that the 0 read below must have been written by the call. The value is also
  // returned, so a caller may pass null and use the return value alone.
  uint32_t state = 9;
  EXPECT_EQ(results->GetState(&state), 0u);
  EXPECT_EQ(state, 0u);
  results->SetState(4);
  EXPECT_EQ(results->GetState(&state), 4u);
  EXPECT_EQ(state, 4u);
  EXPECT_EQ(results->GetState(nullptr), 4u);

  uint8_t timedOut = 9;
  EXPECT_EQ(results->IsTimedOut(&timedOut), 0);
  EXPECT_EQ(timedOut, 0);
  results->SetTimedOut(true);
  EXPECT_EQ(results->IsTimedOut(&timedOut), 1);
  EXPECT_EQ(timedOut, 1);
  EXPECT_EQ(results->IsTimedOut(nullptr), 1);
}

// Created directly and not through CreateFormResults, so it has no forms, document or preferences.
// Each getter must cope with that and answer E_FAIL, or 0 for the direction.
TEST_F(FormResultsTest, ResultsWithoutInitHaveNothingToHandOut) {
  CComPtr<CFormResultsImpl> bare = CreateFrameworkObject<CFormResultsImpl>();
  ASSERT_TRUE(bare);
  CComPtr<IElementCollection> collection;
  EXPECT_EQ(bare->GetForms(collection.Put()), E_FAIL);
  EXPECT_EQ(bare->GetInputElements(collection.Put()), E_FAIL);
  CComPtr<IPageDocument> document;
  EXPECT_EQ(bare->GetDocument(document.Put()), E_FAIL);
  CComPtr<IParsePreferences> preferences;
  EXPECT_EQ(bare->GetParsePreferences(preferences.Put()), E_FAIL);
  EXPECT_EQ(bare->IsRightToLeft(nullptr), 0);
  CComPtr<CFormImpl> form;
  // With no page form in the list there is nothing to fall back on, so placement fails.
  // AddInputElement, which needs a form to put the input in, fails in the same way below.
  EXPECT_EQ(bare->FindFormForRect(Rect(0, 0, 10, 10), form), E_FAIL);
  CComPtr<CInputElementImpl> input = MakeInput(Rect(0, 0, 10, 10));
  EXPECT_EQ(bare->AddInputElement(Rect(0, 0, 10, 10), input), E_FAIL);
  CComPtr<IPageElement> element;
  // `element` was never set and is null. That is refused with E_INVALIDARG, not with the E_FAIL
  // that the missing setup gives elsewhere in this test.
  EXPECT_EQ(bare->AddPageForm(element, 0), E_INVALIDARG);
}

}  // namespace
