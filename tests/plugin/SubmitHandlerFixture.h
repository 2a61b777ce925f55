// A tab of the plug-in with a scripted engine service and a running vault service holding one open
// vault, for tests of the form-submit handler: forms and submit events over inputs of a real page
// document, stored logins written through the profile server, and the bar the tab was offered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/HorizontalInputGroup.h"
#include "framework/PluginHostRef.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/ServiceManager.h"
#include "platform/services/CommandChannel.h"
#include "platform/services/ServiceForceLoad.h"
#include "platform/services/VaultCrypto.h"
#include "platform/services/VaultKeyAgent.h"
#include "platform/services/VaultService.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/TextConvert.h"
#include "plugin/FormSubmitHandler.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "ui/AlreadySavedLoginBar.h"
#include "ui/SaveLoginBar.h"
#include "vault/LoginRecord.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"

constexpr char16_t kSubmitVaultPassword[] = u"Master-Pass-42";
constexpr char16_t kSubmitDatabasePath[] = u"C:\\ProgramData\\Kivora\\Vault\\vault.db";

// The vault service in the tab environment's root, with one logged-in vault.
class CSubmitVaultScope {
 public:
  // The tab environment has to exist first, since the files are written below its root. Components
  // are registered before the pipe and the service start, and CreateProfile fills in the profile
  // id that Login needs. The checks are EXPECT because a gtest ASSERT cannot be used in a
  // constructor; a failed step is reported and the next ones still run.
  CSubmitVaultScope() {
    RegisterCommandChannelComponent();
    RegisterServiceManagerComponent();
    RegisterVaultCryptoClass();
    RegisterServiceForceLoadClass();
    // Each file holds just the two letters that a Windows executable begins with.
    for (const char16_t* file : {u"kxIPC.dll", u"kxSvc.dll"})
      EXPECT_TRUE(WriteWindowsFile(FrameworkFolder() + u"\\" + file, "MZ"));
    SetModuleFileName(nullptr, u"C:\\Program Files\\Browser\\browser.exe");
    SetSettingsServiceInstanceName(u"kivora");
    EXPECT_TRUE(StartSettingsServicePipe());
    std::u16string sid;
    EXPECT_TRUE(GetCurrentUserSidString(sid));
    VaultServiceConfig config;
    config.databasePath = kSubmitDatabasePath;
    config.userSid = sid;
    config.kdfIterations = 1000;
    service = std::make_unique<CVaultService>(config);
    std::string error;
    EXPECT_TRUE(service->Start(&error)) << error;
    EXPECT_EQ(service->CreateProfile(u"Test vault", PROFILE_KIND_LOCAL, kSubmitVaultPassword, &profile), S_OK);
    EXPECT_EQ(service->Login(profile, kSubmitVaultPassword), S_OK);
    // Dropped after the login, so that the first reader sees the state with the vault open and not
    // one cached earlier.
    ClearCachedVaultState();
  }
  // The service is stopped and destroyed while the pipe it was started after still runs. The
  // shared crypto object and the process-wide registrations go afterwards, so that a second scope
  // in the same process does not inherit them.
  ~CSubmitVaultScope() {
    service->Stop();
    service.reset();
    StopSettingsServicePipe();
    ReleaseSharedVaultCrypto();
    ClearCachedVaultState();
    ResetCommandChannels();
    ResetServiceManager();
    ResetServiceForceLoad();
    CVaultKeyAgent::Reset();
    ResetProcessSession();
    ClearModuleFileName(nullptr);
  }

  std::unique_ptr<CVaultService> service;
  std::u16string profile;
};

// A horizontal input group of a form: its items in order, of one group type.
class CFakeInputGroup : public CFrameworkObject<IHorizontalInputGroup> {
 public:
  // A bad index leaves the output null: with three items, index 3 gives E_INVALIDARG. On success
  // the temporary pointer takes a reference and Detach passes it on, so the caller has to release
  // it.
  HRESULT Item(uint32_t index, IFrameworkObject** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    if (index >= items.size()) return E_INVALIDARG;
    *element = CComPtr<IFrameworkObject>(items[index]).Detach();
    return S_OK;
  }
  HRESULT Count(uint32_t* count) override { return ReportElementCount(items.size(), count); }
  HRESULT GetRect(RECT* rect) override {
    if (rect) *rect = {};
    return S_OK;
  }
  HRESULT HitTest(const RECT&, uint8_t* hit) override {
    if (hit) *hit = 0;
    return S_OK;
  }
  // Succeeds with a null BSTR, which by convention reads as an empty string. The language and span
  // name are answered the same way.
  HRESULT GetName(BSTR* name) override {
    if (name) *name = nullptr;
    return S_OK;
  }
  HRESULT GetLanguage(BSTR* language) override { return GetName(language); }
  HRESULT GetSpanName(BSTR* name) override { return GetName(name); }
  uint32_t GetLabelPosition(uint32_t* code) override { return Report(0u, code); }
  uint32_t GetGroupType(uint32_t* type) override { return Report(groupType, type); }
  void SetGroupType(uint32_t type) override { groupType = type; }

  uint32_t groupType = 1;
  std::vector<CComPtr<IFrameworkObject>> items;
};

// A form whose groups, preferences and reads of its inputs the test controls.
class CSubmitForm : public CFakeForm {
 public:
  using CFakeForm::CFakeForm;
  // Finds the group by comparing interface pointers, so an item must be stored as the same
  // IFrameworkObject pointer that is asked for. Groups are searched in order: an element placed in
  // both groups[0] and groups[1] is answered with groups[0]. An element in no group gives E_FAIL
  // and a null group.
  HRESULT GetGroup(IFrameworkObject* element, IFrameworkObject** group) override {
    if (!group) return E_POINTER;
    *group = nullptr;
    for (const CComPtr<CFakeInputGroup>& g : groups)
      for (const CComPtr<IFrameworkObject>& item : g->items)
        if (item.Get() == element) {
          *group = CComPtr<IFrameworkObject>(static_cast<IFrameworkObject*>(g.Get())).Detach();
          return S_OK;
        }
    return E_FAIL;
  }
  HRESULT GetPreferences(IParsePreferences** out) override { return HandOut(preferences, out); }

  std::vector<CComPtr<CFakeInputGroup>> groups;
  CComPtr<IParsePreferences> preferences;
};

// An input with a role whose value lives in a page element of the document; counts its reads.
class CValueInput : public CFakeInputElement {
 public:
  CValueInput(uint32_t role, uint32_t inputType) : CFakeInputElement(0, role, inputType) {}
  HRESULT GetPageElement(IPageElement** element) override {
    // Counted before the base class answers, so a read that fails is counted too. GetOptions does
    // not add to it.
    ++reads;
    return CFakeInputElement::GetPageElement(element);
  }
  HRESULT GetOptions(IStringCollection** out) override { return HandOut(options, out); }
  int reads = 0;
  CComPtr<IStringCollection> options;
};

// A site script whose fetch function answers the given array of texts.
class CAnsweringRulesEngine : public CScriptedRulesEngine {
 public:
  // Records the kind, then builds a zero-based array with one string variant per text. With answer
  // {u"a", u"b"} the result has elements 0 and 1; an empty answer gives an array without elements,
  // not a failure.
  HRESULT CallScript(uint32_t kind, VARIANT* result) override {
    scriptCalls.push_back(kind);
    // VariantInit only marks the variant empty and frees nothing, so the caller must not pass one
    // that still owns a value.
    VariantInit(result);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(answer.size()));
    for (LONG i = 0; i < static_cast<LONG>(answer.size()); ++i) {
      CComVariant item(answer[i].c_str());
      // SafeArrayPutElement stores a copy, so `item` may be destroyed at the end of each round.
      SafeArrayPutElement(array, &i, &item);
    }
    // From here the variant owns the array, and clearing the variant frees it.
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
    return S_OK;
  }
  std::vector<std::u16string> answer;
};

struct SubmittedValue {
  uint32_t role;
  std::u16string value;
  uint32_t inputType = 1;  // Text; 3 is Password
};

// A typical test stores logins with Store, submits a form through SubmitLogin or through
// MakeSubmit and Handler(), then reads the outcome from OfferedBar or StoredCount. SetUp already
// starts a tab for one browser type; for another browser or address, call Stop and then Start.
class SubmitHandlerTest : public testing::Test {
 public:
  static constexpr char16_t kUrl[] = u"https://accounts.bank.example/login";

  void SetUp() override { Start(BROWSER_TYPE_IE); }
  void TearDown() override { Stop(); }

  // The order matters: the scripted service comes first because the options carry a plain pointer
  // to it, and the environment comes before the vault scope, which writes its files under the
  // environment's root. The page of inputs is loaded after Complete, and the page state is set
  // once that page is there.
  void Start(UINT browser, const std::u16string& url = kUrl) {
    service = CreateFrameworkObject<CScriptedFormFillerService>();
    PluginTabOptions options;
    options.browser = browser;
    options.service = service.Get();
    env = std::make_unique<CPluginTabEnvironment>(options);
    vault = std::make_unique<CSubmitVaultScope>();
    ASSERT_EQ(env->OpenTab(), S_OK);
    instance = env->Instance();
    // Set before Complete, so that the codes are in place when the load is reported.
    env->Tab().PageStatus().SetCodes(100, 0);
    env->Complete(url);
    LoadPage(url);
    instance->UpdatePageState(PAGE_STATE_SAFE, false);
    ASSERT_TRUE(Handler().IsInitialized());
  }
  // Forms and the document are let go before the instance and the environment they came from. The
  // scripted service is cleared while the environment still exists and released after it. A second
  // call finds only empty pointers and does nothing, so a test may call Stop itself before
  // TearDown does.
  void Stop() {
    forms.clear();
    lastForm.Reset();
    dismissed.reset();
    document.Reset();
    instance.Reset();
    if (service) service->Clear();
    vault.reset();  // its crypto object goes before the environment counts what is left
    env.reset();
    service.Reset();
  }

  // The reference belongs to the instance, so it must not be kept across Stop.
  CFormSubmitHandler& Handler() { return instance->SubmitHandler(); }

  // The tab's page: `url`, a title, and 24 inputs to carry submitted values.
  void LoadPage(const std::u16string& url, const std::u16string& title = u"Bank sign-in") {
    PageDescription page;
    page.url = url;
    page.title = title;
    page.root.tag = u"BODY";
    for (int i = 0; i < 24; ++i)
      page.root.children.push_back(PageNode{.tag = u"INPUT", .attributes = {{u"id", u"i" + Num(i)}}});
    document = env->Tab().LoadPage(page);
    // The new document's inputs are all unused, so numbering starts at i0 again. Had an earlier
    // page used 20 of them, five more values would otherwise ask for i20 to i24, and i24 does not
    // exist.
    nextInput = 0;
  }
  static std::u16string Num(int i) { return Utf8ToUtf16(std::to_string(i)); }

  // Takes the next unused page input, so no two values on a page share an element. The text is put
  // in the page element, while role and input type live only in the fake. A 25th call on one page
  // finds no element: the check fails and the input is returned with a null page element.
  CComPtr<CValueInput> Input(const SubmittedValue& v) {
    CComPtr<CValueInput> input = CreateFrameworkObject<CValueInput>(v.role, v.inputType);
    CComPtr<IPageElement> element;
    document->GetElementById((u"i" + Num(nextInput++)).c_str(), element.Put());
    EXPECT_TRUE(element);
    if (element) element->SetValue(v.value.c_str());
    input->pageElement = element;
    return input;
  }
  // A form of `category` whose inputs carry `values`, every one in its elements and by its role.
  CComPtr<CFakeSubmitEvent> MakeSubmit(uint32_t category, const std::vector<SubmittedValue>& values) {
    CComPtr<CSubmitForm> form = CreateFrameworkObject<CSubmitForm>(category);
    form->document = document.Get();
    CComPtr<CFakeSubmitEvent> event = CreateFrameworkObject<CFakeSubmitEvent>(form.Get(), document.Get(), 2u);
    for (const SubmittedValue& v : values) {
      CComPtr<CValueInput> input = Input(v);
      form->elements.emplace_back(static_cast<IInputElement*>(input.Get()));
      // The same interface pointer goes in both lists, so the input found by role is the one found
      // among the form's elements. A role given twice yields two entries, in the order of
      // `values`.
      event->byRole.emplace_back(v.role, static_cast<IInputElement*>(input.Get()));
    }
    forms.push_back(form);
    // Lets a test set groups or preferences on the form before it hands the event to the handler.
    lastForm = form;
    return event;
  }
  // An empty `third` leaves that input out, while an empty user name or password is still
  // submitted as an input with an empty value. Two arguments therefore make a form of two inputs,
  // and a non-empty third makes three.
  HRESULT SubmitLogin(const std::u16string& user, const std::u16string& password, const std::u16string& third = u"") {
    std::vector<SubmittedValue> values = {{SUBMIT_ROLE_USER_NAME, user}, {SUBMIT_ROLE_PASSWORD, password, 3}};
    if (!third.empty()) values.push_back({SUBMIT_ROLE_THIRD_VALUE, third});
    return Handler().OnSubmit(MakeSubmit(PAGE_TYPE_LOGIN, values));
  }

  // A login in the vault for `url`, with an icon address when `icon` is given.
  static std::u16string Store(const std::u16string& user, const std::u16string& password,
                              const std::u16string& url = kUrl, const std::u16string& site = u"Bank",
                              const std::u16string& icon = u"") {
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    CLoginRecord typed;
    // The typed record is a view that writes into this collection, so the collection and the
    // crypto object are set before any field.
    typed.SetCollection(record);
    typed.SetCrypto(crypto);
    std::u16string id;
    EXPECT_TRUE(CreateGuidString(id));
    // Each call makes a new id, so storing the same user twice gives two records with different
    // ids; the returned id tells them apart.
    record->SetString(0, id.c_str());
    typed.SetSiteName(site.c_str());
    typed.SetUserName(user.c_str());
    typed.SetPassword(password.c_str());
    typed.SetString(LOGIN_FIELD_URL, url.c_str());
    if (!icon.empty()) typed.SetField2002(icon.c_str());
    EXPECT_EQ(SaveLogin(crypto, record), S_OK);
    return id;
  }
  // Counts the logins that the lookup finds for `url`, not the whole vault. A failed lookup or a
  // null list counts as 0.
  static DWORD StoredCount(const std::u16string& url = kUrl) {
    CComPtr<IObjectList> list;
    if (FAILED(GetLoginsForUrl(url.c_str(), GetSharedVaultCrypto(), list.Put())) || !list) return 0;
    return list->GetCount();
  }

  // The bar the tab was handed, once its 100 ms have passed; null when none.
  InfoBarPtr OfferedBar() {
    // Each call moves the environment's clock by 150 ms, so three calls in a row take 450 ms out
    // of any time window under test. A bar on display is preferred to a queued one, and asking
    // never creates the info bar.
    env->Pump(150);
    CKivoraInfoBarImpl* infobar = instance->InfoBarIfCreated();
    if (!infobar) return nullptr;
    InfoBarPtr bar = infobar->CurrentBar();
    if (!bar) bar = infobar->QueuedBar();
    return bar == dismissed ? nullptr : bar;
  }
  // Hides the bar offered; it no longer counts as offered.
  void Dismiss() {
    // Taken before hiding, while the info bar still reports it. The comparison in OfferedBar is by
    // object, so a new bar with the same name counts as a new offer.
    dismissed = OfferedBar();
    if (CKivoraInfoBarImpl* infobar = instance->InfoBarIfCreated()) infobar->HideBar(false, false);
  }
  // Empty when no bar is offered, so one comparison covers both whether there is a bar and which
  // one.
  std::u16string OfferedName() {
    InfoBarPtr bar = OfferedBar();
    return bar ? bar->GetName() : u"";
  }
  // Tells a field that cannot be read, u"<unset>", from one that holds an empty text.
  static std::u16string Field(const CVaultRecord& record, DWORD field) {
    CWipingString text;
    if (!record.GetString(field, text)) return u"<unset>";
    return std::u16string(text.ToView());
  }
  // Moves past the repeat window of the last decision.
  void LaterOn() { env->Pump(3000); }

  CComPtr<CScriptedFormFillerService> service;
  std::unique_ptr<CPluginTabEnvironment> env;
  std::unique_ptr<CSubmitVaultScope> vault;
  CComPtr<CKivoraPluginInstance> instance;
  CComPtr<CPageDocument> document;
  // Holds every form made by MakeSubmit until Stop, so a test can look at a form after its event
  // is gone.
  std::vector<CComPtr<CSubmitForm>> forms;
  CComPtr<CSubmitForm> lastForm;
  InfoBarPtr dismissed;
  int nextInput = 0;
};
