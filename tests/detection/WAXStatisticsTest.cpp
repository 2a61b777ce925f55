// The statistics listener: its lifecycle and subscription, the caps and counters of distinct
// pages, and the page and fill entries it leaves in the settings store.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/reader.h>

#include "engine/detection/WAXStatistics.h"
#include "engine/model/FormResults.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "engine/rules/URLDataItem.h"
#include "engine/rules/WideStringHash.h"
#include "platform/host/PluginHost.h"
#include "platform/page/PageMessage.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/Format.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/model/RulesStoreStub.h"

namespace {

// The listener is created, the tab opened and events fired under this one source id. Fire skips
// listeners registered with another id, so a test that changed it in one place would see no
// records.
constexpr UINT kSource = 9;
constexpr char16_t kSid[] = u"S-1-5-21-1000-2000-3000-1001";
// The path holds kSid, so the process token user must be set before a listener works out its key.
// Otherwise Counter and Entry would look under a key that the listener never writes.
constexpr char16_t kStat[] = u"Dynamic\\KPX\\Settings\\Statistics\\S-1-5-21-1000-2000-3000-1001\\ZUZ";
// Initialize fails when this key does not exist, so a test writes at least one value here before
// it expects Start to succeed.
constexpr char16_t kInstOps[] = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr char16_t kIe[] = u"IE v11.0";
constexpr char16_t kChrome[] = u"Chrome v120.0";
constexpr char16_t kPageUrl[] = u"https://shop.example/login";

// InputSpec and the records carry input types as plain numbers, so the enum values are cast once
// here. In the expected texts they show up as "t:4" for submit, "t:6" for button, "t:12" for
// select and "t:7" for checkbox.
constexpr uint32_t kSubmit = static_cast<uint32_t>(InputType::Submit);
constexpr uint32_t kButton = static_cast<uint32_t>(InputType::Button);
constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);
constexpr uint32_t kCheckbox = static_cast<uint32_t>(InputType::Checkbox);

// The listener gets a factory instead of a manager, so a test can hand in one that fails. A
// factory reports success just when it has really set the pointer.
SettingsManagerSource StoreManagers() {
  return [](CComPtr<ISettingsManager>& m) {
    m = NewSettingsManager();
    return m ? FW_S_OK : FW_E_FAIL;
  };
}

// URL-based data by statistics URL.
class CUrlFlagsStore : public CRulesStoreStub {
 public:
  // A URL without an entry answers E_FAIL with a null item. Most tests set no flags, so they also
  // show that the listener records pages whose lookup fails.
  HRESULT LookupUrlBasedData(const char16_t* text, IURLDataItem** item) override {
    *item = nullptr;
    // The match is exact and nothing is normalised here. A test has to store its flags under the
    // statistics URL, without query or trailing slash, as kPageUrl already is.
    auto it = flags.find(text ? text : u"");
    if (it == flags.end()) return E_FAIL;
    // The item is held in a smart pointer until Detach hands its single reference to the caller.
    CComPtr<CURLDataItem> found = CreateFrameworkObject<CURLDataItem>(it->second);
    *item = found.Detach();
    return S_OK;
  }
  std::map<std::u16string, uint16_t> flags;
};

// The service as the listener uses it: its events and its rules store.
class CFakeService : public CFrameworkObject<IFormFillerService, IFormFillerEvents> {
 public:
  CFakeService() : store(CreateFrameworkObject<CUrlFlagsStore>()) {}
  HRESULT CreateDetectionEngine(UINT, const char16_t*, IDetectionEngine**) override { return E_NOTIMPL; }
  HRESULT CreateReplayEngine(IReplayEngine**) override { return E_NOTIMPL; }
  // There are three outcomes: a failing storeResult is returned as it is, S_FALSE gives S_OK with
  // a null store, and S_OK gives the store. The middle one lets a test check that the listener
  // does not rely on the return code alone.
  HRESULT GetRulesDataStore(IRulesDataStore** out) override {
    *out = nullptr;
    if (FAILED(storeResult)) return storeResult;
    if (store && storeResult == S_OK) {
      *out = store.Get();
      // The caller gets a reference of its own, while the fake keeps its own in the member.
      store->AddRef();
    }
    return S_OK;
  }
  HRESULT CreateParsePreferences(const char16_t*, IParsePreferences**) override { return E_NOTIMPL; }
  HRESULT CreateFormFillingEngine(IFormFillingEngine**) override { return E_NOTIMPL; }
  HRESULT SubscribeResultsListener(UINT, IFrameworkObject*) override { return E_NOTIMPL; }
  HRESULT UnsubscribeResultsListener(UINT, IFrameworkObject*) override { return E_NOTIMPL; }

  HRESULT Subscribe(UINT sourceId, IFrameworkObject* listener) override {
    // The failure is returned before the list is touched, so a refused listener leaves nothing
    // behind to unsubscribe.
    if (FAILED(subscribeResult)) return subscribeResult;
    // The list holds a counted reference, so a listener stays alive and keeps receiving events
    // until Unsubscribe, even if the test drops its own pointer.
    listeners.push_back({sourceId, listener});
    return S_OK;
  }
  // Source and listener must both match, and one call removes one pair. It returns straight after
  // the erase because the iterator is no longer valid then.
  HRESULT Unsubscribe(UINT sourceId, IFrameworkObject* listener) override {
    for (auto it = listeners.begin(); it != listeners.end(); ++it)
      if (it->first == sourceId && it->second.Get() == listener) {
        listeners.erase(it);
        return S_OK;
      }
    return E_FAIL;
  }
  // Delivers an event as the service does: to the listeners of the source.
  void Fire(UINT sourceId, UINT eventId, IFrameworkObject* data) {
    // A handler may subscribe or unsubscribe while it runs. The copy keeps the loop's iterators
    // valid and the listeners alive until delivery ends.
    const auto copy = listeners;
    for (const auto& [source, listener] : copy)
      if (source == sourceId)
        if (CComPtr<IZuzEventListener> l = QueryAs<IZuzEventListener>(listener.Get())) l->OnEngineEvent(eventId, data);
  }

  CComPtr<CUrlFlagsStore> store;
  HRESULT storeResult = S_OK;  // S_FALSE: succeeds without a store
  HRESULT subscribeResult = S_OK;
  std::vector<std::pair<UINT, CComPtr<IFrameworkObject>>> listeners;
};

// Detection results of a test's making.
class CFakeResults : public CFrameworkObject<IFormResults> {
 public:
  // Each call builds a new collection from the current vector, so a test can change forms or
  // inputs between two events and reuse the same object.
  HRESULT GetForms(IElementCollection** out) override { return CCollectionImpl::Create(forms, out); }
  HRESULT GetDocument(IPageDocument**) override { return E_NOTIMPL; }
  HRESULT GetParsePreferences(IParsePreferences**) override { return E_NOTIMPL; }
  HRESULT GetInputElements(IElementCollection** out) override { return CCollectionImpl::Create(inputs, out); }
  HRESULT GetTextElements(IElementCollection**) override { return E_NOTIMPL; }
  // The flag is both stored and returned, and a null pointer is allowed: either way the result is
  // 0, not timed out.
  uint8_t IsTimedOut(uint8_t* v) override { return v ? (*v = 0) : 0; }
  // Page entries are filed under this URL, whereas fill entries follow the URL of the page open in
  // the tab. That is why page tests set url here and fill tests call OpenPage. The caller frees
  // the string.
  HRESULT GetName(BSTR* name) override {
    *name = SysAllocString(url.c_str());
    return S_OK;
  }
  uint8_t IsRightToLeft(uint8_t* v) override {
    if (v) *v = rightToLeft;
    return rightToLeft;
  }
  HRESULT GetLanguages(IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetCurrentForm(IForm**) override { return E_NOTIMPL; }
  uint32_t GetState(uint32_t* v) override {
    if (v) *v = state;
    return state;
  }
  void SetState(uint32_t s) override { state = s; }

  std::vector<CComPtr<IForm>> forms;
  std::vector<CComPtr<IInputElement>> inputs;
  std::u16string url = kPageUrl;
  uint8_t rightToLeft = 0;
  // The default is a state that gets recorded. The tests show 2 and 3 producing an entry and 0, 1
  // and 4 producing none.
  uint32_t state = 2;
};

// A fill result that is complete unless a test says otherwise. The listener asks for its parts one
// by one, so a test may change the fields between two events and send the same object again.
class CFakeFillResult : public CFrameworkObject<FillCompletionResult> {
 public:
  // The comma operator assigns first and then yields S_OK, so the getter is one expression. The
  // out pointer must not be null.
  HRESULT GetFilled(uint8_t* v) override { return *v = filled, S_OK; }
  HRESULT GetMode(uint32_t* v) override { return *v = 1, S_OK; }
  // Without a form the call fails and leaves a null pointer. With one, the caller receives a
  // counted reference.
  HRESULT GetForm(IForm** out) override {
    *out = form.Get();
    if (!form) return E_FAIL;
    form->AddRef();
    return S_OK;
  }
  // An empty vector is reported as a failure, not as an empty collection. An incomplete fill with
  // nothing pending therefore reaches the listener as a failed call, which it must still record.
  HRESULT GetUnfilledElements(IElementCollection** out) override {
    *out = nullptr;
    if (unfilled.empty()) return E_FAIL;
    return CCollectionImpl::Create(unfilled, out);
  }
  HRESULT GetRefilled(uint8_t* v) override { return *v = refilled, S_OK; }
  HRESULT GetSubmitted(uint8_t* v) override { return *v = 0, S_OK; }

  uint8_t filled = 1;
  uint8_t refilled = 0;
  CComPtr<IForm> form;
  std::vector<CComPtr<IInputElement>> unfilled;
};

// Describes one input for designated initialisers. Designators have to follow the order of the
// members, and whatever is left out falls back to a plain text input without attributes, labels,
// role or field type.
struct InputSpec {
  uint32_t type = kTextInput;
  std::vector<std::pair<std::u16string, std::u16string>> attributes{};
  std::u16string text{};  // own text
  // Pairs of label code and text. The code is what a record prints in quotes, so {1, "User name"}
  // becomes '1':User name.
  std::vector<std::pair<uint32_t, std::u16string>> labels{};
  uint32_t role = 0;
  // A value other than 0 marks the input as mapped and keeps it out of the "h" list, as the input
  // named "typed" shows.
  uint32_t fieldType = 0;
};

// Builds a real input element, so the records are made from the same accessors as on a live page.
// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns one.
CComPtr<IInputElement> MakeStatsInput(const InputSpec& spec) {
  CComPtr<CInputElementImpl> input;
  EXPECT_EQ(CreateInputElement(spec.type, static_cast<uint32_t>(ElementType::Input), input), S_OK);
  std::vector<NameValuePair> pairs;
  for (const auto& [name, value] : spec.attributes) pairs.emplace_back(name, value);
  CComPtr<INameValueCollection> attributes;
  EXPECT_EQ(CreateNameValueCollection(std::move(pairs), attributes.Put()), S_OK);
  input->SetAttributes(attributes);
  // An empty text is not set at all, so an InputSpec cannot tell an element without text from one
  // with empty text.
  if (!spec.text.empty()) input->SetText(spec.text.c_str());
  // Labels are offered in the order of the spec. A record may order them differently: on a
  // right-to-left page the code 65 comes first although it was offered second.
  for (const auto& [code, text] : spec.labels)
    input->OfferLabel(code, MakeText(static_cast<uint32_t>(ElementType::Label), Rect(0, 0, 50, 20), text.c_str()));
  input->SetRole(spec.role);
  input->SetFieldType(spec.fieldType);
  return CComPtr<IInputElement>(input.Get());
}

// The text of one field record, built on a fresh element for each call. A failing build is
// reported here, so callers need to compare nothing but the text.
std::u16string Record(const InputSpec& spec, bool rightToLeft = false, bool labelTexts = true) {
  std::u16string text;
  EXPECT_EQ(CWAXStatistics::BuildInputRecord(MakeStatsInput(spec), rightToLeft, labelTexts, text), S_OK);
  return text;
}

// Expected values are plain UTF-8 literals, and gtest prints such strings readably when a
// comparison fails.
std::string N(std::u16string_view text) { return Utf16ToUtf8(text); }

// Holds one listener between a fake service and an in-memory settings store. A test writes install
// options, calls Start, sends events through the service and then reads the store back through a
// manager of its own, so the checks see what was stored and not the listener's inner state.
class WAXStatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The listener builds its key path from the token's user, so this must come before the first
    // Start.
    SetProcessTokenUser(kSid);
    manager = NewSettingsManager();
    ASSERT_TRUE(manager);
    service = CreateFrameworkObject<CFakeService>();
    host = MakeHostObject<CSimulatedHost>();
    // The host is reached through this global, so it is set before any listener runs and released
    // again in TearDown.
    g_pluginHost = host;
    tab = host->OpenTab(kSource);
    // The query makes the tab's URL differ from kPageUrl. Fill entries are found under kPageUrl
    // only because the listener strips it.
    OpenPage(u"https://shop.example/login?next=1");
  }
  void TearDown() override {
    // The service's list holds a reference to the listener, so Reset alone would not let it go.
    // Uninitialize removes it from the list while the service still exists.
    if (listener) listener->Uninitialize();
    listener.Reset();
    // The host and the token user are process-wide and would otherwise carry over into the next
    // test.
    g_pluginHost.Reset();
    SetProcessTokenUser(u"");
  }

  // Loads another page into the same tab, and the next fill is recorded under its URL. A failing
  // assertion leaves this helper but not the test that called it.
  void OpenPage(const std::u16string& url) {
    PageDescription page;
    page.url = url;
    page.root = Node(u"HTML", {}, Rect(0, 0, 800, 600), {}, {Node(u"BODY", {}, Rect(0, 0, 800, 600))});
    ASSERT_TRUE(tab->LoadPage(page));
  }
  // Options are read during Initialize, so a value written here takes effect with the next Start
  // or an explicit ReadStatCaps.
  void InstallOption(const char16_t* name, DWORD value) {
    SaveSettingsValue(manager, kInstOps, [&](ISettingsKey* k) { return k->SetDword(name, value); });
  }
  // A listener with these options, started as the plug-in instance starts it.
  HRESULT Start(DWORD options, const char16_t* browser = kIe) {
    // A replaced listener that stayed subscribed would still get every event, and the counts a
    // test expects would double.
    if (listener) listener->Uninitialize();
    listener = CreateFrameworkObject<CWAXStatistics>(kSource, StoreManagers());
    // The level is set before Initialize so that the listener has its option bits before the first
    // event can reach it.
    listener->SetLoggingLevel(options);
    return listener->Initialize(service, browser);
  }
  // A missing key and a missing value both give nullopt. EXPECT_FALSE on the result therefore
  // means that the counter was never written, not that it is 0.
  std::optional<DWORD> Counter(const char16_t* name) {
    CComPtr<ISettingsKey> key;
    if (manager->OpenKey(kStat, key.Put()) < 0 || !key) return std::nullopt;
    return ReadSettingsDword(key, name);
  }
  CComPtr<ISettingsKey> Entry(const char16_t* category, const std::u16string& url) {
    CComPtr<ISettingsKey> key;
    manager->OpenKey(FormatWide(u"%ls\\%ls\\%I64u", kStat, category, HashWideString64(url)).c_str(), key.Put());
    return key;
  }
  CComPtr<ISettingsKey> PageEntry(const std::u16string& url = kPageUrl) { return Entry(u"PageInfo\\URLs", url); }
  CComPtr<ISettingsKey> FillEntry(const std::u16string& url = kPageUrl) { return Entry(u"FillInfo\\URLs", url); }
  static std::string Text(ISettingsKey* key, const char16_t* name) {
    auto v = ReadSettingsString(key, name);
    return v ? N(*v) : "<none>";
  }

  // The document is made on first use and shared by all forms of the test. The category is a bit
  // mask, so one form can be a login and a cards page at once.
  CComPtr<IForm> FormOf(uint32_t category) {
    if (!document) document = MakeDocument(Page({}));
    CComPtr<CFormImpl> form;
    EXPECT_EQ(CreateForm(kSource, document, DefaultPreferences(), form), S_OK);
    form->SetCategory(category);
    return CComPtr<IForm>(form.Get());
  }
  static PageDescription Page(std::vector<PageNode> children) {
    PageDescription page;
    page.url = kPageUrl;
    page.root = Node(u"HTML", {}, Rect(0, 0, 800, 600), {}, {Node(u"BODY", {}, Rect(0, 0, 800, 600), {}, children)});
    return page;
  }
  // A login page: a user name with its label, a password and a submit button.
  CComPtr<CFakeResults> LoginResults(uint32_t category = PAGE_CATEGORY_LOGIN) {
    // The three inputs spread over two lists under options 0x17D. The labelled user name and the
    // button have no field type and go to "h"; the user name and the password have a role and go
    // to "i".
    CComPtr<CFakeResults> results = CreateFrameworkObject<CFakeResults>();
    results->forms.push_back(FormOf(category));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"user"}}, .labels = {{1, u"User name"}},
                                              .role = 1, .fieldType = 0}));
    results->inputs.push_back(MakeStatsInput({.type = kPasswordInput, .attributes = {{u"name", u"pw"}}, .role = 2}));
    results->inputs.push_back(MakeStatsInput({.type = kSubmit, .attributes = {{u"value", u"Go"}}, .text = u"Go"}));
    return results;
  }
  void SendPage(IFormResults* results) { service->Fire(kSource, ZUZ_EVENT_PAGE_INFO, results); }
  void SendFill(IFrameworkObject* data) { service->Fire(kSource, ZUZ_EVENT_FILL_RESULT, data); }
  // The extension's report arrives under the same event as a fill result but as a page message.
  // The listener must tell the two apart by the object and by the browser name it was given.
  void SendReport(const std::u16string& json) {
    CComPtr<CPageMessage> message = MakeHostObject<CPageMessage>(json);
    SendFill(static_cast<IPageMessage*>(message.Get()));
  }

  // Members are destroyed in reverse order. Being first, the scope outlives the manager, the
  // service and the listener, which may still hold keys of the store.
  CSettingsStoreScope scope;
  CComPtr<ISettingsManager> manager;
  CComPtr<CFakeService> service;
  CComPtr<CSimulatedHost> host;
  CComPtr<CPageTab> tab;
  CComPtr<CPageDocument> document;
  CComPtr<CWAXStatistics> listener;
};

}  // namespace

TEST(WAXStatisticsTexts, StatisticsUrlKeepsSchemeHostAndPathOnly) {
  struct Case {
    const char16_t* url;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {u"https://h/a/b/?q#f", S_OK, "https://h/a/b"},
      {u"http://user:pw@shop.example:8080/cart//", S_OK, "http://shop.example/cart"},
      {u"https://shop.example", S_OK, "https://shop.example"},
      {u"https://shop.example/", S_OK, "https://shop.example"},
      {u"https://shop.example/a%20b", S_OK, "https://shop.example/a%20b"},  // not decoded
      {u"ftp://shop.example/a", E_FAIL, ""},
      {u"file:///c:/x.html", E_FAIL, ""},
      {u"not a url", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so the failing ones also show that nothing was written to it.
    std::u16string text;
    EXPECT_EQ(CWAXStatistics::FormatStatsUrl(c.url, text), c.hr) << N(c.url);
    EXPECT_EQ(N(text), c.text) << N(c.url);
  }
  std::u16string text;
  // A missing argument has a code of its own, distinct from the E_FAIL of a text that is no web
  // URL.
  EXPECT_EQ(CWAXStatistics::FormatStatsUrl(nullptr, text), E_INVALIDARG);
}

// The list is carried from one call to the next. In the last step "X,2" is taken out of "X,2;Y,1",
// raised to 3 and appended, which gives "Y,1;X,3", so the browser used last stands at the end.
TEST(WAXStatisticsTexts, BrowserCountListCountsAndMovesTheItemToTheEnd) {
  std::u16string list;
  const char* expected[] = {"X,1", "X,2", "X,2;Y,1", "Y,1;X,3"};
  const char16_t* names[] = {u"X", u"X", u"Y", u"X"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(CWAXStatistics::UpdateBrowserCountList(names[i], list), S_OK);
    EXPECT_EQ(N(list), expected[i]) << i;
  }
}

// The name is matched as a prefix at the start of an item, and the item keeps its own name: "A" on
// "Ab,4" gives "Ab,5". With duplicates the first one is taken, so "X,2;Y,1;X,2" turns into
// "Y,1;X,2;X,3".
TEST(WAXStatisticsTexts, BrowserCountListFindsTheNameOnlyWhereAnItemBegins) {
  struct Case {
    const char16_t* list;
    const char16_t* name;
    HRESULT hr;
    const char* after;
  } cases[] = {
      // A name that begins another item's name takes that item.
      {u"Ab,4", u"A", S_OK, "Ab,5"},
      // A name inside another item is not that item, and only the item found is removed.
      {u"X,2;AX,2", u"X", S_OK, "AX,2;X,3"},
      {u"AX,2", u"X", S_OK, "AX,2;X,1"},
      {u"X,2;Y,1;X,2", u"X", S_OK, "Y,1;X,2;X,3"},
      {u"IE v11.0,7;Chrome v120.0,2", u"IE v11.0", S_OK, "Chrome v120.0,2;IE v11.0,8"},
      // A count of -1 or an item without a comma is left alone; the list is still tidied.
      {u"X,-1", u"X", E_FAIL, "X,-1"},
      {u";X;;Y,1;", u"X", E_FAIL, "X;Y,1"},
      {u"X, 5", u"X", S_OK, "X,6"},
      {u"X,abc", u"X", S_OK, "X,1"},
  };
  for (const Case& c : cases) {
    std::u16string list = c.list;
    EXPECT_EQ(CWAXStatistics::UpdateBrowserCountList(c.name, list), c.hr) << N(c.list);
    // The list is compared for failing cases too. ";X;;Y,1;" answers E_FAIL but still loses its
    // empty items and becomes "X;Y,1", so a caller must not take a failure to mean that the text
    // is unchanged.
    EXPECT_EQ(N(list), c.after) << N(c.list);
  }
  std::u16string list = u"X,1";
  EXPECT_EQ(CWAXStatistics::UpdateBrowserCountList(nullptr, list), E_INVALIDARG);
  // A null name is refused before any tidying, so the list is left exactly as it was.
  EXPECT_EQ(N(list), "X,1");
}

TEST(WAXStatisticsTexts, FieldRecordOfAnInput) {
  EXPECT_EQ(N(Record({.attributes = {{u"name", u"user"}}, .labels = {{1, u"User name"}}})), "n:user,t:1,'1':User name");
  // The attributes are given as class, id, name but written as name, id, class. The order of a
  // record is fixed and does not depend on the page.
  EXPECT_EQ(N(Record({.attributes = {{u"class", u"wide"}, {u"id", u"login"}, {u"name", u"user"}}})),
            "n:user,i:login,c:wide,t:1");
  // Right-near and right-far texts only on a right-to-left page, and first.
  const InputSpec labelled{.attributes = {{u"name", u"user"}}, .labels = {{1, u"User name"}, {65, u"Right"}, {9, u"Above"}}};
  EXPECT_EQ(N(Record(labelled, true)), "n:user,t:1,'65':Right,'1':User name,'9':Above");
  EXPECT_EQ(N(Record(labelled, false)), "n:user,t:1,'1':User name,'9':Above");
  // With label texts off, the record ends after the type whatever labels the input has.
  EXPECT_EQ(N(Record(labelled, false, false)), "n:user,t:1");
  // A select gets its type and label. The checkbox in the next check has a label of the same code,
  // yet its record stops at the type.
  EXPECT_EQ(N(Record({.type = kSelect, .labels = {{3, u"Country"}}})), "t:12,'3':Country");
  EXPECT_EQ(N(Record({.type = kCheckbox, .labels = {{3, u"Remember"}}})), "t:7");
}

// The comparison ignores case: value "sign in" and text "Sign in now" match, so no "it" part
// follows. An empty value is the beginning of any text, which is why "Anything" is left out of
// "t:6,v:".
TEST(WAXStatisticsTexts, ButtonRecordsItsValueAndOwnTextUnlessTheTextBeginsWithTheValue) {
  // Attribute values come lower-cased from the page model.
  struct Case {
    uint32_t type;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    const char16_t* text;
    const char* record;
  } cases[] = {
      {kSubmit, {{u"value", u"Sign in"}}, u"Sign in", "t:4,v:sign in"},
      {kSubmit, {{u"value", u"Sign in"}}, u"Sign in now", "t:4,v:sign in"},
      {kSubmit, {{u"value", u"Sign in"}}, u"Continue", "t:4,v:sign in,it:Continue"},
      {kButton, {{u"value", u""}}, u"Anything", "t:6,v:"},
      {kButton, {}, u"Go", "t:6,it:Go"},
      {kButton, {{u"value", u"Go"}}, u"", "t:6,v:go"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(N(Record({.type = c.type, .attributes = c.attributes, .text = c.text})), c.record) << c.record;
}

TEST(WAXStatisticsTexts, ElementRecordOfTheExtensionReport) {
  struct Case {
    const char* json;
    HRESULT hr;
    const char* record;
  } cases[] = {
      {R"({"inputType":1,"attributes":{"name":"user","id":"login"}})", S_OK, "n:user,i:login,t:1"},
      {R"({"inputType":4,"attributes":{"value":"Go","class":"b"},"innerText":"Go"})", S_OK, "c:b,t:4,v:Go,it:Go"},
      {R"({"inputType":1,"attributes":{"name":"Q"},"innerText":"hint"})", S_OK, "n:Q,t:1,it:hint"},
      // A password field's text is never kept.
      {R"({"inputType":3,"attributes":{"name":"pw"},"innerText":"hunter2"})", S_OK, "n:pw,t:3,it:"},
      {R"({"inputType":3,"attributes":{"name":"pw"}})", S_OK, "n:pw,t:3"},
      {R"({"inputType":7,"attributes":{"name":"c","value":"on"},"innerText":"x"})", S_OK, "n:c,t:7"},
      {R"({"inputType":2.9,"attributes":{"id":"a"}})", S_OK, "i:a,t:2"},
      {R"({"inputType":true,"attributes":{"id":"a"}})", S_OK, "i:a,t:1"},
      {R"({"inputType":null,"attributes":{"id":"a"}})", S_OK, "i:a,t:0"},
      {R"({"attributes":{"id":"a"},"innerText":"x"})", S_OK, "i:a,"},
      {R"({"inputType":1})", E_FAIL, ""},
      {R"({"inputType":1,"attributes":{}})", E_FAIL, ""},
      {R"({"inputType":-1,"attributes":{"id":"a"}})", E_OUTOFMEMORY, ""},
      {R"({"inputType":"1","attributes":{"id":"a"}})", E_OUTOFMEMORY, ""},
      {R"({"inputType":4294967296,"attributes":{"id":"a"}})", E_OUTOFMEMORY, ""},
      {R"({"inputType":1,"attributes":{"id":null}})", E_OUTOFMEMORY, ""},
      {R"({"inputType":1,"attributes":{"id":7}})", E_OUTOFMEMORY, ""},
      {R"({"inputType":1,"attributes":["x"]})", E_OUTOFMEMORY, ""},
      {R"({"inputType":3,"attributes":{"id":"a"},"innerText":5})", E_OUTOFMEMORY, ""},
  };
  for (const Case& c : cases) {
    Json::Value element;
    // Guards the table itself: a typing error in a JSON text would otherwise look like a failure
    // of the record builder.
    ASSERT_TRUE(Json::Reader().parse(c.json, element)) << c.json;
    std::u16string text;
    EXPECT_EQ(CWAXStatistics::BuildJsonElementRecord(element, text), c.hr) << c.json;
    // What the text holds after a failure is not part of the contract, so it is compared on
    // success alone.
    if (c.hr == S_OK) {
      EXPECT_EQ(N(text), c.record) << c.json;
    }
  }
}

// The null id and the listener's own id must return the same pointer. An interface it does not
// implement is refused, even one that belongs to the service it works with.
TEST_F(WAXStatisticsTest, QueryInterfaceAnswersTheListenerOnly) {
  listener = CreateFrameworkObject<CWAXStatistics>(kSource, StoreManagers());
  CComPtr<IZuzEventListener> a, b;
  EXPECT_EQ(listener->QueryInterface(GUID_NULL, a.Out()), FW_S_OK);
  EXPECT_EQ(listener->QueryInterface(IZuzEventListener::iid, b.Out()), FW_S_OK);
  EXPECT_EQ(a.Get(), static_cast<IZuzEventListener*>(listener.Get()));
  EXPECT_EQ(a.Get(), b.Get());
  // Starts with a value other than null, so the check below proves that a refused query clears the
  // pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(listener->QueryInterface(IFormFillerEvents::iid, &other), FW_E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(listener->QueryInterface(IZuzEventListener::iid, nullptr), FW_E_INVALIDARG);
}

TEST_F(WAXStatisticsTest, InitializeSubscribesAndUninitializeEndsTheSubscription) {
  // A cap above 0 is needed here. Without one the missing entry further down would prove nothing
  // about the subscription.
  InstallOption(u"ZUZMaxLoginInfo", 5);
  ASSERT_EQ(Start(0x17D), S_OK);
  ASSERT_EQ(service->listeners.size(), 1u);
  EXPECT_EQ(service->listeners[0].first, kSource);
  listener->Uninitialize();
  EXPECT_TRUE(service->listeners.empty());
  // After the subscription ended, no event reaches the listener.
  SendPage(LoginResults());
  // The results would be recorded if delivered, so the missing entry shows that the event did not
  // arrive.
  EXPECT_FALSE(PageEntry());
  listener->Uninitialize();  // a second time changes nothing
  EXPECT_TRUE(service->listeners.empty());
}

// Each step of Initialize is made to fail in turn. Whatever had been done before it must be
// undone, because a half-started listener left in the service's list would keep receiving events.
TEST_F(WAXStatisticsTest, InitializeFailuresLeaveNoSubscription) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  listener = CreateFrameworkObject<CWAXStatistics>(kSource, StoreManagers());
  EXPECT_EQ(listener->Initialize(nullptr, kIe), E_INVALIDARG);
  EXPECT_EQ(listener->Initialize(service, nullptr), E_INVALIDARG);

  service->subscribeResult = E_ACCESSDENIED;
  // The service's own code comes back unchanged, so the caller can see why the start failed.
  EXPECT_EQ(Start(0x17D), E_ACCESSDENIED);
  EXPECT_TRUE(service->listeners.empty());
  service->subscribeResult = S_OK;

  service->storeResult = E_NOTIMPL;
  EXPECT_EQ(Start(0x17D), E_NOTIMPL);
  service->storeResult = S_FALSE;
  // The call for the rules store succeeded but returned nothing, and the listener turns that into
  // an error of its own.
  EXPECT_EQ(Start(0x17D), E_POINTER);
  EXPECT_TRUE(service->listeners.empty());
  service->storeResult = S_OK;

  // No install options key: the caps cannot be read, and the subscription is undone.
  CSettingsStore::Reset();
  // The store was emptied, so the checks below read through a manager created after the reset.
  manager = NewSettingsManager();
  EXPECT_EQ(Start(0x17D), E_FAIL);
  EXPECT_TRUE(service->listeners.empty());
  SendPage(LoginResults());
  EXPECT_FALSE(Counter(u"LoginCount"));

  // No store at all.
  listener = CreateFrameworkObject<CWAXStatistics>(kSource, [](CComPtr<ISettingsManager>&) { return FW_E_FAIL; });
  // The factory's framework code is returned to the caller as the matching COM code.
  EXPECT_EQ(listener->Initialize(service, kIe), E_FAIL);
  EXPECT_TRUE(service->listeners.empty());
}

// An impersonated thread decides whose statistics key is used. The path is computed once per
// listener and then kept, so each case below needs a new object.
TEST_F(WAXStatisticsTest, KeyPathComesFromTheThreadTokenElseTheProcessToken) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  ASSERT_EQ(Start(0x17D), S_OK);
  std::u16string path;
  ASSERT_EQ(listener->GetStatsKeyPath(path), S_OK);
  EXPECT_EQ(N(path), N(kStat));

  SetThreadImpersonation(u"S-1-5-21-9");
  CComPtr<CWAXStatistics> other = CreateFrameworkObject<CWAXStatistics>(kSource, StoreManagers());
  ASSERT_EQ(other->GetStatsKeyPath(path), S_OK);
  EXPECT_EQ(N(path), "Dynamic\\KPX\\Settings\\Statistics\\S-1-5-21-9\\ZUZ");
  // The impersonation ends, yet the path must still name the impersonated user, because it was
  // computed while it was in force.
  SetThreadImpersonation(u"");
  // Kept once computed.
  ASSERT_EQ(other->GetStatsKeyPath(path), S_OK);
  EXPECT_EQ(N(path), "Dynamic\\KPX\\Settings\\Statistics\\S-1-5-21-9\\ZUZ");

  FailNextThreadTokenOpen(5);
  CComPtr<CWAXStatistics> failing = CreateFrameworkObject<CWAXStatistics>(kSource, StoreManagers());
  // A thread token that exists but cannot be opened is an error. Falling back to the process token
  // here would file the statistics under another user.
  EXPECT_EQ(failing->GetStatsKeyPath(path), E_FAIL);
}

// The caps are packed into bit fields. The login value holds three of 10 bits, and its top two
// bits are ignored: 5 | 3<<10 | 3<<20 gives 5, 3, 3. The card value holds fields of 9, 8, 8 and 7
// bits, so all ones give 511, 255, 255, 127. The fill value keeps its low 16 bits, 0x12345
// becoming 0x2345.
TEST_F(WAXStatisticsTest, CapsAreReadFromTheInstallOptions) {
  struct Case {
    DWORD login, card, fill;
    uint16_t caps[CWAXStatistics::COUNTER_COUNT];
  } cases[] = {
      {0, 0xFFFFFFFF, 0, {0, 0, 0, 511, 255, 255, 127, 0}},
      {5 | (3u << 10) | (3u << 20) | 0xC0000000u, 0, 0, {5, 3, 3, 0, 0, 0, 0, 0}},
      {0, 2 | (3u << 9) | (4u << 17) | (5u << 25), 0x12345, {0, 0, 0, 2, 3, 4, 5, 0x2345}},
      {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty store, so no option of the case before can show through.
    CSettingsStore::Reset();
    manager = NewSettingsManager();
    InstallOption(u"ZUZMaxLoginInfo", c.login);
    InstallOption(u"ZUZMaxCardInfo", c.card);
    InstallOption(u"ZUZMaxFillInfo", c.fill);
    ASSERT_EQ(Start(0x17D), S_OK);
    for (size_t i = 0; i < CWAXStatistics::COUNTER_COUNT; ++i)
      EXPECT_EQ(listener->Cap(static_cast<CWAXStatistics::Counter>(i)), c.caps[i]) << i << " of " << c.card;
  }
  // A zero value keeps the login and card caps of an earlier read; the fill cap is always set.
  CSettingsStore::Reset();
  manager = NewSettingsManager();
  InstallOption(u"ZUZMaxLoginInfo", 7);
  InstallOption(u"ZUZMaxFillInfo", 9);
  ASSERT_EQ(Start(0x17D), S_OK);
  InstallOption(u"ZUZMaxLoginInfo", 0);
  InstallOption(u"ZUZMaxFillInfo", 0);
  // The same listener reads again. A new one would start with caps of 0 and could not show that
  // the earlier 7 is kept.
  ASSERT_EQ(listener->ReadStatCaps(), S_OK);
  EXPECT_EQ(listener->Cap(CWAXStatistics::COUNTER_LOGIN), 7);
  EXPECT_EQ(listener->Cap(CWAXStatistics::COUNTER_FILLS), 0);
}

TEST_F(WAXStatisticsTest, NoCapsNoCounterAndNoEntry) {
  // This creates the install options key without any cap in it. Without the key Start would fail
  // and the test would never get as far as the events.
  InstallOption(u"ZUZLoggingLevel", 0x17D);
  ASSERT_EQ(Start(0x17D | 0x1), S_OK);
  SendPage(LoginResults());
  CComPtr<CFakeFillResult> fill = CreateFrameworkObject<CFakeFillResult>();
  fill->form = FormOf(PAGE_CATEGORY_LOGIN);
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_FALSE(Counter(u"LoginCount"));
  EXPECT_FALSE(Counter(u"FormFillingCount"));
  EXPECT_FALSE(PageEntry());
  EXPECT_FALSE(FillEntry());
}

// With a cap of 2, the pages from hosts a and b are counted and stored. The third is refused, so
// the counter stays at 2 and no entry is made for it.
TEST_F(WAXStatisticsTest, LoginCapCountsDistinctUrlsAndKnownUrlsAreStillUpdated) {
  InstallOption(u"ZUZMaxLoginInfo", 2);
  ASSERT_EQ(Start(0x17D), S_OK);
  const std::u16string urls[] = {u"https://a.example/login", u"https://b.example/login", u"https://c.example/login"};
  DWORD expected[] = {1, 2, 2};
  for (size_t i = 0; i < 3; ++i) {
    CComPtr<CFakeResults> results = LoginResults();
    results->url = urls[i];
    SendPage(results);
    EXPECT_EQ(Counter(u"LoginCount"), expected[i]) << i;
  }
  EXPECT_TRUE(PageEntry(urls[0]));
  EXPECT_TRUE(PageEntry(urls[1]));
  EXPECT_FALSE(PageEntry(urls[2]));
  // A known URL: updated, not counted.
  CComPtr<CFakeResults> again = LoginResults();
  again->url = urls[0];
  SendPage(again);
  EXPECT_EQ(Counter(u"LoginCount"), 2u);
  // The entry's own count goes from 1 to 2 while LoginCount stays at 2: one counts visits to a
  // page, the other distinct pages.
  EXPECT_EQ(ReadSettingsDword(PageEntry(urls[0]), u"l"), 2u);
  // The stored value at its cap also stops a new listener.
  ASSERT_EQ(Start(0x17D), S_OK);
  CComPtr<CFakeResults> fourth = LoginResults();
  fourth->url = u"https://d.example/login";
  SendPage(fourth);
  EXPECT_EQ(Counter(u"LoginCount"), 2u);
  EXPECT_FALSE(PageEntry(fourth->url));
}

// The two families are checked one after the other. The mixed page first raises LoginCount to 1
// and is then refused by the full card family, so it is counted although it has no entry. The
// plain login page after it brings the counter to 2.
TEST_F(WAXStatisticsTest, FullOtherFamilyRefusesAMixedPageThoughTheLoginCounterWasIncremented) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  ASSERT_EQ(Start(0x17D), S_OK);
  // Card caps are 0: the first cards-and-registration page sets the three other-family flags.
  CComPtr<CFakeResults> cards = LoginResults(PAGE_CATEGORY_CARDS | PAGE_CATEGORY_REGISTRATION | PAGE_CATEGORY_PARTIAL_CARDS);
  cards->url = u"https://a.example/cards";
  SendPage(cards);
  EXPECT_FALSE(PageEntry(cards->url));
  EXPECT_FALSE(Counter(u"CardsPageCount"));

  CComPtr<CFakeResults> mixed = LoginResults(PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_CARDS);
  mixed->url = u"https://b.example/mixed";
  SendPage(mixed);
  EXPECT_EQ(Counter(u"LoginCount"), 1u);
  EXPECT_FALSE(PageEntry(mixed->url));
  // A login page is still counted.
  SendPage(LoginResults());
  EXPECT_EQ(Counter(u"LoginCount"), 2u);
  EXPECT_TRUE(PageEntry());
}

TEST_F(WAXStatisticsTest, CountersOfEachPageType) {
  // This fills all three 10-bit login fields, so each cap is 1023. The value in the next line does
  // the same for the card family, and no cap can stop a case of the table.
  InstallOption(u"ZUZMaxLoginInfo", 0x3FFFFFFF);
  InstallOption(u"ZUZMaxCardInfo", 0xFFFFFFFF);
  ASSERT_EQ(Start(0x17D), S_OK);
  struct Case {
    uint32_t bits;
    const char16_t* counter;
  } cases[] = {
      {PAGE_CATEGORY_LOGIN, u"LoginCount"},
      {PAGE_CATEGORY_PARTIAL_LOGIN, u"PartialLoginCount"},
      {PAGE_CATEGORY_MULTI_PAGE_LOGIN, u"MultiPageLoginCount"},
      {PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD, u"ChangePasswordPageCount"},
      {PAGE_CATEGORY_CARDS, u"CardsPageCount"},
      {PAGE_CATEGORY_REGISTRATION, u"RegistrationPageCount"},
      {PAGE_CATEGORY_PARTIAL_REGISTRATION, u"OtherCount"},
  };
  int n = 0;
  for (const Case& c : cases) {
    CComPtr<CFakeResults> results = LoginResults(c.bits);
    // Each case needs a URL of its own, because a page that is already known is updated without
    // being counted.
    results->url = FormatWide(u"https://site%d.example/p", ++n);
    SendPage(results);
    EXPECT_EQ(Counter(c.counter), 1u) << N(c.counter);
    EXPECT_TRUE(PageEntry(results->url)) << N(c.counter);
  }
}

TEST_F(WAXStatisticsTest, PageEntryOfALoginPage) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  ASSERT_EQ(Start(0x17D), S_OK);
  CComPtr<CFakeResults> results = LoginResults();
  results->url = u"https://h/a/b/?q#f";
  SendPage(results);
  CComPtr<ISettingsKey> key = PageEntry(u"https://h/a/b");
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"a"), "https://h/a/b");
  EXPECT_EQ(Text(key, u"b"), "IE v11.0,1");
  EXPECT_EQ(Text(key, u"c"), "Login");
  // "d" is 1 and "e" is 0 for a login page. A cards page has "e" set to 1.
  EXPECT_EQ(Text(key, u"d"), "1");
  EXPECT_EQ(Text(key, u"e"), "0");
  EXPECT_EQ(Text(key, u"f"), "0");
  EXPECT_EQ(Text(key, u"g"), "0");
  // 0x17D: labelled text inputs and buttons without field type, login fields with labels, no "j".
  EXPECT_EQ(Text(key, u"h"), "\"{1}:n:user,t:1,'1':User name\",\"{2}:t:4,v:go\"");
  EXPECT_EQ(Text(key, u"i"), "\"{1}:n:user,t:1,'1':User name\",\"{2}:n:pw,t:3\"");
  EXPECT_EQ(Text(key, u"j"), "<none>");
  // The content of "k" is not compared, just that it was written.
  EXPECT_NE(Text(key, u"k"), "<none>");
  EXPECT_EQ(ReadSettingsDword(key, u"l"), 1u);
  EXPECT_EQ(Counter(u"LoginCount"), 1u);
  // The statistics key is the user's.
  std::u16string stat = kStat;
  EXPECT_NE(stat.find(kSid), std::u16string::npos);
}

TEST_F(WAXStatisticsTest, PageStatesCategoriesAndSiteFlags) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  ASSERT_EQ(Start(0x17D), S_OK);
  // These states leave no entry at all, though the same results in state 2 would be stored.
  for (uint32_t state : {0u, 1u, 4u}) {
    CComPtr<CFakeResults> results = LoginResults();
    results->state = state;
    SendPage(results);
    EXPECT_FALSE(PageEntry()) << state;
  }
  CComPtr<CFakeResults> unknown = LoginResults(PAGE_CATEGORY_UNKNOWN);
  SendPage(unknown);
  EXPECT_FALSE(PageEntry());
  // The unknown category is tried with option 0x100 and without it, and neither records the page.
  ASSERT_EQ(Start(0x17D & ~0x100u), S_OK);
  SendPage(unknown);
  EXPECT_FALSE(PageEntry());

  // Only inputs that cannot be recorded.
  CComPtr<CFakeResults> checkboxes = LoginResults();
  // A role alone is not enough. An input type that no list accepts leaves the page without an
  // entry, unlike a listener with no list options, which still creates the key.
  checkboxes->inputs = {MakeStatsInput({.type = kCheckbox, .role = 1})};
  SendPage(checkboxes);
  EXPECT_FALSE(PageEntry());

  // Site flag 0x10 stops the page before anything is counted, so the counter is still missing as
  // well.
  service->store->flags[kPageUrl] = 0x10;
  SendPage(LoginResults());
  EXPECT_FALSE(PageEntry());
  EXPECT_FALSE(Counter(u"LoginCount"));

  // An entry whose flags are 0 must act like no entry. State 3 is used in the same step to show
  // that it is recorded as state 2 is.
  service->store->flags[kPageUrl] = 0;
  CComPtr<CFakeResults> third = LoginResults();
  third->state = 3;
  SendPage(third);
  EXPECT_TRUE(PageEntry());
}

// Counting happens when the key is created, saving just when there is a list to save. The page
// therefore leaves an empty key behind, and that key alone makes it known on the next visit.
TEST_F(WAXStatisticsTest, PageWithoutFieldListIsCountedButNotSaved) {
  InstallOption(u"ZUZMaxLoginInfo", 5);
  // No "h", "i" or "j" option: the entry is opened, counted and released unsaved.
  ASSERT_EQ(Start(0x1), S_OK);
  SendPage(LoginResults());
  EXPECT_EQ(Counter(u"LoginCount"), 1u);
  // The store keeps the key it created, without the values written before the release.
  CComPtr<ISettingsKey> key = PageEntry();
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"a"), "<none>");
  // Known from now on: not counted again.
  SendPage(LoginResults());
  EXPECT_EQ(Counter(u"LoginCount"), 1u);
}

// With 20 candidates the "j" list is dropped altogether, not cut short, and the entry stays
// unsaved. With 19 all are written. The extra input with a role appears in neither case.
TEST_F(WAXStatisticsTest, OtherFamilyFieldsUpToNineteenInputs) {
  InstallOption(u"ZUZMaxCardInfo", 0xFFFFFFFF);
  ASSERT_EQ(Start(0x20), S_OK);
  for (size_t count : {20u, 19u}) {
    CComPtr<CFakeResults> results = CreateFrameworkObject<CFakeResults>();
    // The two rounds use different URLs, so the empty key of the first cannot hide what the second
    // one writes.
    results->url = FormatWide(u"https://shop.example/card%d", static_cast<int32_t>(count));
    results->forms.push_back(FormOf(PAGE_CATEGORY_CARDS));
    for (size_t i = 0; i < count; ++i)
      results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", FormatWide(u"f%d", static_cast<int32_t>(i))}},
                                                .labels = {{1, u"Label"}}, .fieldType = 30}));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"role"}}, .role = 1, .fieldType = 30}));
    SendPage(results);
    CComPtr<ISettingsKey> key = PageEntry(results->url);
    if (count == 20) {
      // Counted, but no list: nothing saved.
      ASSERT_TRUE(key);
      EXPECT_EQ(Text(key, u"a"), "<none>");
      EXPECT_EQ(Text(key, u"j"), "<none>");
    } else {
      ASSERT_TRUE(key);
      const std::string j = Text(key, u"j");
      // A search backwards from position 0 can match at the very beginning only, so this tests for
      // a prefix.
      EXPECT_EQ(j.rfind("\"{1}:n:f0,t:1\",\"{2}:n:f1,t:1\"", 0), 0u) << j;  // no label texts without 0x40
      EXPECT_NE(j.find("\"{19}:n:f18,t:1\""), std::string::npos) << j;
      EXPECT_EQ(j.find("role"), std::string::npos) << j;
      EXPECT_EQ(Text(key, u"e"), "1");
    }
  }
}

// Option 0x2 takes every unmapped text input, 0x4 those with a usable label, and 0x8 adds the
// buttons. Code 129 is a right-hand text and counts on right-to-left pages, so under 0x4 the input
// "right" is listed just there. "typed" has a field type and is never listed.
TEST_F(WAXStatisticsTest, UnmappedInputSelectionFollowsTheOptionBits) {
  InstallOption(u"ZUZMaxLoginInfo", 0x3FF);
  auto make = [&](const char16_t* url) {
    CComPtr<CFakeResults> results = CreateFrameworkObject<CFakeResults>();
    results->url = url;
    results->forms.push_back(FormOf(PAGE_CATEGORY_LOGIN));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"plain"}}}));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"near"}}, .labels = {{5, u"Far left"}}}));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"right"}}, .labels = {{129, u"Far right"}}}));
    results->inputs.push_back(MakeStatsInput({.attributes = {{u"name", u"typed"}}, .fieldType = 30}));
    results->inputs.push_back(MakeStatsInput({.type = kButton, .attributes = {{u"name", u"b"}}}));
    return results;
  };
  struct Case {
    DWORD options;
    bool rightToLeft;
    const char* h;
  } cases[] = {
      {0x2, false, "\"{1}:n:plain,t:1\",\"{2}:n:near,t:1,'5':Far left\",\"{3}:n:right,t:1\""},
      {0x4, false, "\"{1}:n:near,t:1,'5':Far left\""},
      {0x4, true, "\"{1}:n:near,t:1,'5':Far left\",\"{2}:n:right,t:1,'129':Far right\""},
      {0xC, false, "\"{1}:n:near,t:1,'5':Far left\",\"{2}:n:b,t:6\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Start(c.options), S_OK);
    // A new URL for each case, so that "h" cannot be left over from the options tried before.
    const std::u16string url = FormatWide(u"https://shop.example/u%d", ++n);
    CComPtr<CFakeResults> results = make(url.c_str());
    results->rightToLeft = c.rightToLeft;
    SendPage(results);
    CComPtr<ISettingsKey> key = PageEntry(url);
    ASSERT_TRUE(key) << c.options;
    EXPECT_EQ(Text(key, u"h"), c.h) << c.options;
    // None of these inputs has a role, so there is nothing to put in the login field list.
    EXPECT_EQ(Text(key, u"i"), "<none>");
  }
}

// Follows the "l" value of one page. With 0x80 a listener records a URL once, so two events give 1
// and a new listener brings it to 2. Without 0x80 two more events make it 4, while LoginCount
// stays at 1 throughout.
TEST_F(WAXStatisticsTest, OptionBitsDecideWhetherAndHowOftenPagesAreRecorded) {
  InstallOption(u"ZUZMaxLoginInfo", 0x3FF);
  ASSERT_EQ(Start(0), S_OK);
  SendPage(LoginResults());
  EXPECT_FALSE(PageEntry());
  EXPECT_FALSE(Counter(u"LoginCount"));

  ASSERT_EQ(Start(0x17D | 0x80), S_OK);
  SendPage(LoginResults());
  SendPage(LoginResults());
  EXPECT_EQ(ReadSettingsDword(PageEntry(), u"l"), 1u);
  // A new listener (a new tab) records it again.
  ASSERT_EQ(Start(0x17D | 0x80), S_OK);
  SendPage(LoginResults());
  EXPECT_EQ(ReadSettingsDword(PageEntry(), u"l"), 2u);
  // Without 0x80 every analysis records.
  ASSERT_EQ(Start(0x17D), S_OK);
  SendPage(LoginResults());
  SendPage(LoginResults());
  EXPECT_EQ(ReadSettingsDword(PageEntry(), u"l"), 4u);
  EXPECT_EQ(Counter(u"LoginCount"), 1u);
}

// Both paths write to the same entry, so the test can tell them apart by their counts: the failed
// report raises "m" and the completed fill raises "l".
TEST_F(WAXStatisticsTest, BrowserNamePicksTheFillPath) {
  InstallOption(u"ZUZMaxFillInfo", 5);
  const std::u16string report = uR"([{"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user","id":"login"}}])";
  CComPtr<CFakeFillResult> fill = CreateFrameworkObject<CFakeFillResult>();
  fill->form = FormOf(PAGE_CATEGORY_LOGIN);

  // Chrome: the extension's message is read, a fill result is not.
  ASSERT_EQ(Start(0x1, FormatWide(u"Chrome v%ld.%ld", 120, 0).c_str()), S_OK);
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  // The missing entry has to be checked before the report is sent, because the report creates it.
  EXPECT_FALSE(FillEntry());
  SendReport(report);
  ASSERT_TRUE(FillEntry());
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"m"), 1u);

  // IE: the fill result is read, a message is not.
  ASSERT_EQ(Start(0x1, FormatWide(u"IE v%ld.%ld", 11, 0).c_str()), S_OK);
  SendReport(report);
  // Still 1, so the message was ignored. Had it been read, "m" would now be 2.
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"m"), 1u);
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 1u);
  // One entry collects the counts of both browsers, the latest at the end. FormFillingCount stays
  // at 1 since the page was already known.
  EXPECT_EQ(Text(FillEntry(), u"b"), "Chrome v120.0,1;IE v11.0,1");
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
  // Other events and empty data change nothing.
  SendFill(nullptr);
  service->Fire(kSource, ZUZ_EVENT_FILL_START, static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 1u);
}

// Sends one object three times: complete, incomplete with two pending inputs, and incomplete with
// none. The entry is rewritten each time, while "l" and "m" count the outcomes separately.
TEST_F(WAXStatisticsTest, FillEntryOfThePageObjectEngine) {
  InstallOption(u"ZUZMaxFillInfo", 5);
  ASSERT_EQ(Start(0x1), S_OK);
  CComPtr<CFakeFillResult> fill = CreateFrameworkObject<CFakeFillResult>();
  fill->form = FormOf(PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_PARTIAL_LOGIN);
  fill->refilled = 1;
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  CComPtr<ISettingsKey> key = FillEntry();
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"a"), "https://shop.example/login");
  EXPECT_EQ(Text(key, u"c"), "Login, PartialLogin");
  EXPECT_EQ(Text(key, u"d"), "1");
  EXPECT_EQ(Text(key, u"e"), "0");
  EXPECT_EQ(Text(key, u"f"), "<none>");
  EXPECT_EQ(Text(key, u"g"), "1");
  EXPECT_EQ(Text(key, u"h"), "0");
  EXPECT_EQ(Text(key, u"i"), "<none>");
  EXPECT_EQ(Text(key, u"k"), "1");
  EXPECT_EQ(ReadSettingsDword(key, u"l"), 1u);
  // The count of incomplete fills is absent, not 0, until the first one happens.
  EXPECT_FALSE(ReadSettingsDword(key, u"m"));

  // Incomplete: the pending inputs, with their labels.
  fill->filled = 0;
  fill->refilled = 0;
  fill->unfilled = {MakeStatsInput({.attributes = {{u"name", u"user"}}, .labels = {{1, u"User name"}}}),
                    MakeStatsInput({.type = kPasswordInput, .attributes = {{u"id", u"pw"}}})};
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  key = FillEntry();
  // The label text is written although option 0x40 is off. That option governs the lists of page
  // entries, not this one.
  EXPECT_EQ(Text(key, u"i"), "\"{1}:n:user,t:1,'1':User name\",\"{2}:i:pw,t:3\"");
  EXPECT_EQ(Text(key, u"k"), "0");
  EXPECT_EQ(ReadSettingsDword(key, u"m"), 1u);
  // Incomplete with nothing pending: an empty list.
  fill->unfilled.clear();
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  // The list of the previous fill must not remain, so an empty text is stored over it.
  EXPECT_EQ(Text(FillEntry(), u"i"), "");
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"m"), 2u);
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
}

// The cap of 1 is used up by the first URL. Later steps still raise "l" for that URL, because a
// full counter bars new pages, not known ones.
TEST_F(WAXStatisticsTest, FillsStopAtTheirCapAndSiteFlags) {
  InstallOption(u"ZUZMaxFillInfo", 1);
  ASSERT_EQ(Start(0x1), S_OK);
  CComPtr<CFakeFillResult> fill = CreateFrameworkObject<CFakeFillResult>();
  fill->form = FormOf(PAGE_CATEGORY_LOGIN);
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
  // Fill entries take their URL from the tab, so the same fill result now belongs to a new page,
  // which the cap refuses.
  OpenPage(u"https://other.example/login");
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
  EXPECT_FALSE(FillEntry(u"https://other.example/login"));

  // Pages off (0x10) still record fills; fills off (0x20) do not.
  ASSERT_EQ(Start(0x1), S_OK);
  OpenPage(kPageUrl);
  service->store->flags[kPageUrl] = 0x10;
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 2u);
  // Both bits are set here. The step before had 0x10 alone and did record, so it is 0x20 that
  // stops the fill.
  service->store->flags[kPageUrl] = 0x30;
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 2u);
  // Option 0x1 clear: nothing.
  service->store->flags.clear();
  // The same options as elsewhere in these tests but without 0x1, so the page options alone do not
  // record fills.
  ASSERT_EQ(Start(0x17C), S_OK);
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 2u);
  // A tab on an ftp page.
  ASSERT_EQ(Start(0x1), S_OK);
  // An ftp address has no statistics URL, so there is no key to write to. The unchanged count
  // shows that the entry of the https page was not used instead.
  OpenPage(u"ftp://shop.example/login");
  SendFill(static_cast<FillCompletionResult*>(fill.Get()));
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 2u);
}

// The page type comes from "groupType" in the first item: 2 gives "Login" and 32 gives
// "CardsPage". One item that was not filled makes the whole report incomplete and counts "m";
// otherwise "l" is counted.
TEST_F(WAXStatisticsTest, ExtensionFillReport) {
  InstallOption(u"ZUZMaxFillInfo", 50);
  ASSERT_EQ(Start(0x1, kChrome), S_OK);
  SendReport(uR"([{"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user","id":"login"}}])");
  CComPtr<ISettingsKey> key = FillEntry();
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"a"), "https://shop.example/login");
  EXPECT_EQ(Text(key, u"b"), "Chrome v120.0,1");
  EXPECT_EQ(Text(key, u"c"), "Login");
  EXPECT_EQ(Text(key, u"i"), "\"{1}:n:user,i:login,t:1\"");
  EXPECT_EQ(Text(key, u"k"), "1");
  EXPECT_EQ(ReadSettingsDword(key, u"m"), 1u);
  EXPECT_FALSE(ReadSettingsDword(key, u"l"));

  // Filled elements are not listed; a complete fill counts "l".
  SendReport(uR"([{"groupType":2,"RTL":true},{"fillresult":true,"inputType":1,"attributes":{"name":"user"}}])");
  // The first item has no "fillresult" and does not make the report incomplete. The one element
  // that has it was filled, so this counts as complete.
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"l"), 1u);
  EXPECT_EQ(Text(FillEntry(), u"i"), "\"{1}:n:user,i:login,t:1\"");  // kept from before

  OpenPage(u"https://shop.example/checkout");
  const std::u16string checkout = u"https://shop.example/checkout";
  SendReport(uR"([{"groupType":32},
      {"fillresult":0,"inputType":4,"attributes":{"value":"Go"},"innerText":"Go"},
      {"fillresult":"","inputType":3,"attributes":{"name":"pw"},"innerText":"hunter2"},
      {"fillresult":1,"inputType":1,"attributes":{"name":"filled"}},
      {"fillresult":null,"inputType":1,"attributes":{}},
      {"fillresult":false,"inputType":-4,"attributes":{"name":"bad"}},
      [],
      "text",
      {"inputType":1,"attributes":{"name":"nofill"}}])");
  key = FillEntry(checkout);
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"c"), "CardsPage");
  EXPECT_EQ(Text(key, u"e"), "1");
  // Two elements remain. The values 0 and "" count as not filled and 1 as filled. The null one has
  // no attributes, -4 is no valid type, and the last item has no "fillresult". The empty array and
  // the plain text are skipped without ending the list.
  EXPECT_EQ(Text(key, u"i"), "\"{1}:t:4,v:Go,it:Go\",\"{2}:n:pw,t:3,it:\"");
  EXPECT_EQ(Text(key, u"i").find("hunter2"), std::string::npos);
  EXPECT_EQ(ReadSettingsDword(key, u"m"), 1u);
  EXPECT_EQ(Counter(u"FormFillingCount"), 2u);
}

// The first group fails before any entry is made, so nothing is counted. The second fails after
// the entry was created, which leaves a counted but empty key.
TEST_F(WAXStatisticsTest, ExtensionReportsThatRecordNothing) {
  InstallOption(u"ZUZMaxFillInfo", 50);
  ASSERT_EQ(Start(0x1, kChrome), S_OK);
  const char16_t* reports[] = {
      u"[]",
      uR"({"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user"}})",
      u"not json",
      u"",
      uR"([{"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])",
      uR"([{"groupType":1,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])",
      uR"([{"groupType":null,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])",
      uR"([{"groupType":-2,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])",
      uR"([{"groupType":"2","fillresult":false,"inputType":1,"attributes":{"name":"user"}}])",
      uR"([[{"groupType":2}]])",
      uR"([{}])",
  };
  // One listener receives all the reports, so a bad one must not leave anything behind that lets a
  // later one through.
  for (const char16_t* report : reports) {
    SendReport(report);
    EXPECT_FALSE(FillEntry()) << N(report);
  }
  EXPECT_FALSE(Counter(u"FormFillingCount"));

  // A lone surrogate is no UTF-8.
  std::u16string broken = uR"([{"groupType":2,"fillresult":false,"attributes":{"name":"x"}}])";
  // The first "x" of the text is the value of "name", so the surrogate lands inside a string and
  // the JSON around it stays well formed.
  broken.insert(broken.find(u'x'), 1, static_cast<char16_t>(0xD800));
  SendReport(broken);
  EXPECT_FALSE(FillEntry());

  // An array item or an array "fillresult" ends the record after the entry was counted: unsaved.
  SendReport(uR"([{"groupType":2},[1],{"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])");
  // An array with something in it ends the record, while the empty array in the checkout report
  // above is passed over. The counter had already been raised by then.
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
  CComPtr<ISettingsKey> key = FillEntry();
  ASSERT_TRUE(key);
  EXPECT_EQ(Text(key, u"a"), "<none>");
  EXPECT_FALSE(ReadSettingsDword(key, u"m"));
  SendReport(uR"([{"groupType":2,"fillresult":[true],"inputType":1,"attributes":{"name":"user"}}])");
  EXPECT_EQ(Text(FillEntry(), u"a"), "<none>");
  EXPECT_FALSE(ReadSettingsDword(FillEntry(), u"m"));

  // Option 0x1 clear and site flag 0x20.
  ASSERT_EQ(Start(0x17C, kChrome), S_OK);
  SendReport(uR"([{"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])");
  service->store->flags[kPageUrl] = 0x20;
  ASSERT_EQ(Start(0x1, kChrome), S_OK);
  SendReport(uR"([{"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])");
  // Both reports are judged together here: the first met a listener without option 0x1, the second
  // the site flag.
  EXPECT_FALSE(ReadSettingsDword(FillEntry(), u"m"));
  // With the flag gone the known entry is written, and not counted again.
  service->store->flags.clear();
  SendReport(uR"([{"groupType":2,"fillresult":false,"inputType":1,"attributes":{"name":"user"}}])");
  EXPECT_EQ(ReadSettingsDword(FillEntry(), u"m"), 1u);
  EXPECT_EQ(Counter(u"FormFillingCount"), 1u);
}

// The list is stored at over 1000 characters. If it were read into a fixed buffer of 256, the
// later items would be lost when it is written back.
TEST_F(WAXStatisticsTest, LongBrowserCountListIsReadWhole) {
  InstallOption(u"ZUZMaxFillInfo", 5);
  ASSERT_EQ(Start(0x1, kChrome), S_OK);
  // The first report creates the entry, which the test then opens and changes.
  SendReport(uR"([{"groupType":2,"fillresult":true,"inputType":1,"attributes":{"name":"user"}}])");
  std::u16string list;
  for (int i = 0; i < 40; ++i) list += FormatWide(u"Browser number %d v1.0,%d;", i, i + 1);
  list += u"Chrome v120.0,1";
  // Makes sure the test still covers a long list if the item texts are ever shortened.
  ASSERT_GT(list.size(), 256u);
  {
    CComPtr<ISettingsKey> key = FillEntry();
    ASSERT_EQ(key->SetString(u"b", list.c_str()), FW_S_OK);
    // Values of a key that is released unsaved are lost, so without this the next report would
    // find the old short list. The block also releases the key before the listener opens it.
    ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  }
  SendReport(uR"([{"groupType":2,"fillresult":true,"inputType":1,"attributes":{"name":"user"}}])");
  const std::string b = Text(FillEntry(), u"b");
  EXPECT_EQ(b.rfind("Browser number 0 v1.0,1;", 0), 0u) << b;
  // Chrome was the last item and goes back to the end with its count raised from 1 to 2. The order
  // is therefore unchanged, and the item before it shows that nothing was cut.
  EXPECT_NE(b.find("Browser number 39 v1.0,40;Chrome v120.0,2"), std::string::npos) << b;
}
