// The fill engines' test stand: a simulated host whose scheduler runs the page and the engine's
// host queue, the engine service over a rules file with the fill scripts, a login page with its
// model form, a recording fill callback and a listener of the engine's events.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/detection/FillCompletionResult.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/filling/ChromeFormFillingEngineImpl.h"
#include "engine/filling/FormFillingEngineImpl.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "framework/PluginHostRef.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/HostTimerService.h"
#include "platform/host/PluginHost.h"
#include "platform/win32/Clock.h"
#include "tests/filling/FillingTestSupport.h"
#include "tests/rules/RulesFileFixture.h"

// Both scripts are bare comments, so they define no function for a page. The raw string ends at
// the first closing bracket followed by a double quote, so a script text must not contain that
// pair.
inline constexpr const char* kEngineRulesSource = R"({"version": "1.0.0.1", "reloadMinutes": 0, "sheets": [
  {"name": "data", "entries": [
    {"name": "waxjsfill.js", "text": "/* the fill script */"},
    {"name": "waxutils.js", "text": "/* the utilities */"}]}]})";

// What the callback heard, copied out of the result.
struct HeardComplete {
  // A zero can also mean that the getter failed, since OnFillComplete does not look at the results
  // of those calls.
  uint8_t filled = 0, refilled = 0, submitted = 0;
  uint32_t mode = 0;
  bool form = false;
  uint32_t unfilled = 0;
};
// Members follow the argument order of OnFillDone, so {1, FILL_MODE_FORM, 0} reads as filled, form
// mode, no submit. The defaulted comparison lets tests compare whole vectors.
struct HeardDone {
  uint8_t filled;
  uint32_t mode;
  uint8_t submit;
  bool operator==(const HeardDone&) const = default;
};

class CRecordingFillCallback : public CFrameworkObject<IFillCallback> {
 public:
  HRESULT OnFillComplete(FillCompletionResult* result) override {
    HeardComplete heard;
    result->GetFilled(&heard.filled);
    result->GetRefilled(&heard.refilled);
    result->GetSubmitted(&heard.submitted);
    result->GetMode(&heard.mode);
    CComPtr<IForm> form;
    // True needs both a successful call and a form that is not null.
    heard.form = SUCCEEDED(result->GetForm(form.Put())) && form;
    CComPtr<IElementCollection> unfilled;
    if (SUCCEEDED(result->GetUnfilledElements(unfilled.Put())) && unfilled) unfilled->Count(&heard.unfilled);
    complete.push_back(heard);
    return S_OK;
  }
  HRESULT OnFillDone(uint8_t filled, uint32_t mode, uint8_t submit) override {
    done.push_back({filled, mode, submit});
    return S_OK;
  }
  std::vector<HeardComplete> complete;
  std::vector<HeardDone> done;
};

// Engine events by number, and whether each came with data.
class CEngineEventRecorder : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override {
    // Keeps whether there was data and not the object itself, so the recorder holds no reference
    // that would prolong its life.
    events.emplace_back(eventId, data != nullptr);
    return S_OK;
  }
  std::vector<std::pair<UINT, bool>> events;
};

// Load builds the page and its form, MakeEngine the engine, and Fill runs it, in that order. The
// callback and the recorder keep gathering over the whole test, also when MakeEngine is called
// again.
class FillEngineTest : public testing::Test {
 protected:
  static constexpr uint32_t kSource = 7;  // the source id the model form is made with

  FillEngineTest() {
    files.InstallSource(kEngineRulesSource);
    savedBrowserType = g_browserType;
    g_browserType = BROWSER_TYPE_IE;
    host = MakeHostObject<CSimulatedHost>();
    // The rules are installed and the host global is set before the service is created, so that it
    // finds both in place.
    g_pluginHost = host.Get();
    service = CreateFrameworkObject<CFormFillerServiceImpl>();
    EXPECT_EQ(service->Subscribe(kSource, recorder), S_OK);
  }
  ~FillEngineTest() override {
    // The engine goes first, while the document, the service and the host still exist, and the
    // form's references are dropped before the page closes. The document is null if the test never
    // called Load.
    engine.Reset();
    filled = FilledForm{};
    if (document) document->Close();
    service->Uninitialize();
    g_pluginHost.Reset();
    g_browserType = savedBrowserType;
  }

  // A FORM of `controls` on the host's scheduler, its model form a login form of preferences with
  // this flag word and fill-option word, the user name (role 1) and password (role 2) by id.
  void Load(std::vector<PageNode> controls, uint32_t flags, uint16_t options = 1932, bool chrome = false) {
    PageNode form = Node(u"form", {{u"id", u"login"}}, Rect(0, 0, 800, 600), {}, std::move(controls));
    // Page and host share one scheduler, so a single Advance moves both.
    document = CPageDocument::Create(host->SharedScheduler(), PageDescription{.url = u"https://site.example/login", .root = form});
    // Frame 3, window 2 and tab 7 are set before the model form is made from the page.
    if (chrome) document->EnableChromePage(3, 2, 7);
    filled = FillFormFrom(document, document->ElementById(u"login"));
    ASSERT_TRUE(filled.form);
    filled.form->SetCategory(2);
    // Roles and field types as field mapping gives them.
    for (const auto& [id, role, type] : std::vector<std::tuple<const char16_t*, uint32_t, uint32_t>>{
             {u"user", 1, 1}, {u"pass", 2, 2}, {u"third", 3, 9}, {u"go", 4, 0}})
      if (CInputElementImpl* input = Input(id, false)) {
        input->SetRole(role);
        // Type 0 means that the input keeps the type it has, as with go. Ids the page lacks are
        // skipped, because Input is called with false.
        if (type) input->SetFieldType(type);
      }
    CComPtr<IParsePreferences> preferences;
    filled.form->GetPreferences(preferences.Put());
    auto* impl = static_cast<CParsePreferencesImpl*>(preferences.Get());
    ASSERT_EQ(impl->SetFlags(flags), S_OK);
    ASSERT_EQ(impl->SetPreference30(options), S_OK);
  }
  // Finds the model input by the identity of its page element. The pointer is borrowed from
  // filled.inputs, so it must not be kept beyond the next Load. When the input is required but
  // missing, the test is marked failed and the caller still gets null.
  CInputElementImpl* Input(std::u16string_view id, bool required = true) {
    for (const auto& input : filled.inputs) {
      CComPtr<IPageElement> element;
      if (SUCCEEDED(input->GetPageElement(element.Put())) && element.Get() == document->ElementById(id))
        return input.Get();
    }
    if (required) ADD_FAILURE() << "no input";
    return nullptr;
  }
  CPageElement* Page(std::u16string_view id) { return document->ElementById(id); }

  // An engine of the kind given, with the watermark style and the recording callback.
  void MakeEngine(bool chrome = false) {
    // Releases an earlier engine before the next one is created, so the fixture does not hold two
    // side by side.
    engine.Reset();
    const HRESULT hr = chrome ? CChromeFormFillingEngineImpl::CreateInstance(service, Store(), engine.Put())
                              : CFormFillingEngineImpl::CreateInstance(service, Store(), engine.Put());
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(engine->SetWatermarkStyle(u"#FDBB30", u"background-color:#FDBB30", 130), S_OK);
    ASSERT_EQ(engine->SetFillCallback(callback), S_OK);
  }
  CComPtr<IRulesDataStore> Store() {
    CComPtr<IRulesDataStore> store;
    EXPECT_EQ(service->GetRulesDataStore(store.Put()), S_OK);
    return store;
  }
  // The keys are the roles that Load hands out, not the field types: the third box has role 3 and
  // type 9, and its text goes under 3. Without a third text the key is absent, not empty.
  static CComPtr<IPropertyCollection> Login(const char16_t* user, const char16_t* password,
                                            const char16_t* third = nullptr) {
    CComPtr<IPropertyCollection> data = CreatePropertyCollection();
    data->SetString(1, user);
    data->SetString(2, password);
    if (third) data->SetString(3, third);
    return data;
  }
  // Does not move the scheduler, so work left to a timer needs Advance afterwards.
  HRESULT Fill(uint8_t submit = 0) { return engine->FillForm(filled.form, Login(u"ann", u"s3cret!"), submit, nullptr); }

  void Advance(uint64_t ms) { host->Scheduler().AdvanceBy(ms); }
  size_t Connections() {
    IHostTimerService* timers = nullptr;
    host->GetService(IHostTimerService::iid, reinterpret_cast<void**>(&timers));
    // Adopt takes over the reference that GetService handed out, so held releases it without
    // having added one.
    CComPtr<IHostTimerService> held = CComPtr<IHostTimerService>::Adopt(timers);
    return static_cast<CHostTimerService*>(held.Get())->ConnectionCount();
  }
  // The page's writes as "kind id[=value]", a dispatched event as its kind number.
  std::vector<std::string> Writes(PageActionKind only = PageActionKind::DispatchEvent, bool all = true) const {
    std::vector<std::string> out;
    for (const PageAction& action : document->Actions()) {
      // With the default arguments the kind is ignored and the whole log is returned; to filter,
      // pass false for all together with the kind.
      if (!all && action.kind != only) continue;
      std::string line = PageActionKindName(action.kind);
      // An action without an element gets an empty id, which leaves a bare space after the kind
      // name.
      line += " " + Narrow(action.element ? action.element->Attribute(u"id").value_or(u"") : u"");
      if (action.kind == PageActionKind::SetValue) line += "=" + Narrow(action.text);
      if (action.kind == PageActionKind::DispatchEvent) line += ":" + std::to_string(action.number);
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Values() const { return Writes(PageActionKind::SetValue, false); }
  std::vector<UINT> EventIds() const {
    std::vector<UINT> ids;
    for (const auto& [id, data] : recorder->events) ids.push_back(id);
    return ids;
  }

  // Members are destroyed in reverse order, so the clock, the rules files and the replay creator
  // outlast the host, the service and the engine.
  CManualClockScope clock;
  CRulesFileFixture files;
  CReplayCreatorScope creator;
  UINT savedBrowserType = 0;
  CComPtr<CSimulatedHost> host;
  CComPtr<CFormFillerServiceImpl> service;
  // Created with the members, so the constructor body can already subscribe it.
  CComPtr<CEngineEventRecorder> recorder = CreateFrameworkObject<CEngineEventRecorder>();
  CComPtr<CRecordingFillCallback> callback = CreateFrameworkObject<CRecordingFillCallback>();
  CComPtr<CPageDocument> document;
  FilledForm filled;
  CComPtr<IFormFillingEngine> engine;
};

inline PageNode UserInput(std::vector<std::pair<std::u16string, std::u16string>> extra = {}) {
  PageNode node = Node(u"input", {{u"id", u"user"}, {u"name", u"user"}, {u"type", u"text"}}, Rect(10, 10, 200, 30));
  // Extra attributes, such as an onfocus handler, follow id, name and type.
  for (auto& attribute : extra) node.attributes.push_back(std::move(attribute));
  return node;
}
// Another type, such as text, gives a box with the same id and place that is no password input.
inline PageNode PassInput(const char16_t* type = u"password") {
  return Node(u"input", {{u"id", u"pass"}, {u"name", u"pass"}, {u"type", type}}, Rect(10, 50, 200, 70));
}
// The three boxes have their tops at 10, 50 and 90 and are 20 high, so they do not overlap.
inline PageNode ThirdInput() {
  return Node(u"input", {{u"id", u"third"}, {u"name", u"third"}, {u"type", u"text"}}, Rect(10, 90, 200, 110));
}

// The site preferences' flag word with and without bit 31 (fills may be typed field by field).
inline constexpr uint32_t kInteractiveFlags = 0xC1424EA4;
// 0xC1424EA4 less 0x80000000: the two words differ in bit 31 alone, so a difference in behavior
// between them comes from that bit.
inline constexpr uint32_t kAtOnceFlags = 0x41424EA4;
