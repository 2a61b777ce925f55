/*
 * Drives the fill assistant popup on a simulated host, from a vault seeded with JSON to the
 * rendered page and its clicks and drags. LoadData turns the vault's identities, cards and bank
 * accounts into items, Show and the scheduler fill the page, and the tests read its markup and
 * attributes. The fake tab supplies the form filler service and the form results, and records what
 * the popup reports back; the fake rules store holds the region rows. A test seeds the vault
 * before it opens the popup. The drag tests add a page with inputs and a script of mouse moves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/model/ElementVocabulary.h"
#include "engine/rules/RulesDataStore.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/host/HtmlPopupFactory.h"
#include "platform/host/PageTab.h"
#include "platform/services/VaultSeed.h"
#include "platform/win32/Clock.h"
#include "platform/win32/OleDragDrop.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/fixtures/SourceDir.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/FillAssistantOwner.h"
#include "ui/PopupAutoFillAssistant.h"

namespace {

// The rules store with the global rows the fill assistant reads; a missing row is refused as the
// real sheet refuses it.
class CLayoutRulesStore : public CFakeRulesDataStore {
 public:
  // The caller gets a reference of its own to a list made for this call. The output is cleared
  // first, so it is null when the key has no rows.
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    auto it = globalRows.find(key);
    if (it == globalRows.end()) return E_INVALIDARG;
    CComPtr<IObjectList> made = CreateObjectList();
    for (const std::u16string& row : it->second) made->AppendString(row.c_str());
    *list = made.Detach();
    return S_OK;
  }
  // A row starts with the region key, followed by parts set apart by semicolons. The last part is
  // read as the layout, and a part between the two as the display pattern.
  std::map<uint32_t, std::vector<std::u16string>> globalRows;
};

// The tab's instance as the fill assistant sees it: the tab context plus the owner hooks.
class CAssistantTab : public CFakeTabContext, public IFillAssistantOwner {
 public:
  explicit CAssistantTab(UINT id) : CFakeTabContext(id) {}
  // Both base classes declare these three methods; sending them to one base keeps a single
  // reference count for the object.
  HRESULT QueryInterface(REFIID iid, void** out) override { return CFakeTabContext::QueryInterface(iid, out); }
  ULONG AddRef() override { return CFakeTabContext::AddRef(); }
  ULONG Release() override { return CFakeTabContext::Release(); }

  // The temporary pointer takes a reference and Detach hands it to the caller. An empty service
  // gives a null output and E_FAIL.
  HRESULT GetFormFillerService(IFormFillerService** out) override {
    if (!out) return E_POINTER;
    *out = CComPtr<IFormFillerService>(service.Get()).Detach();
    return *out ? S_OK : E_FAIL;
  }
  HRESULT GetAllFormResults(IObjectList** forms) override {
    if (!forms) return E_POINTER;
    *forms = nullptr;
    // A failure to get the results is kept apart from an empty list, since the tests cover both.
    if (!resultsAvailable) return E_FAIL;
    CComPtr<IObjectList> list = CreateObjectList();
    for (const auto& form : results) list->Append(form);
    *forms = list.Detach();
    return S_OK;
  }
  HRESULT CountFillAssistantUse(const char16_t* key) override {
    // Uses are appended one by one, so a key counted twice would show. A null key is kept as an
    // empty string.
    counted.emplace_back(key ? key : u"");
    return S_OK;
  }
  void SetFillAssistantAutoHide() override { autoHide = true; }

  CComPtr<IFormFillerService> service;
  std::vector<CComPtr<IFrameworkObject>> results;
  bool resultsAvailable = true;
  std::vector<std::u16string> counted;
  bool autoHide = false;

 protected:
  void* QueryOtherInterface(REFIID iid) override {
    // The cast moves the pointer to the second base; the plain address of the object would be that
    // of the first.
    return iid == IFillAssistantOwner::iid ? static_cast<IFillAssistantOwner*>(this) : nullptr;
  }
};

constexpr char16_t kPassword[] = u"Vault-Pass-77";

// The search moves on by one character after a hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PopupAutoFillAssistantTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallSimulatedFramework());
    // The resources come from the source tree but are installed under the path the module is then
    // loaded from.
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
    module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
    ASSERT_TRUE(module);
    g_kivoraResourceModule = module;
    site = MakeHostObject<CPageTab>(7, scheduler);
    site->SetRect({100, 80, 1300, 880});
    site->OpenWindow();
    factory = MakeHostObject<CHtmlPopupFactory>(scheduler);
    tab = CreateFrameworkObject<CAssistantTab>(7);
    service = CreateFrameworkObject<CScriptedFormFillerService>();
    rules = CreateFrameworkObject<CLayoutRulesStore>();
    // For "us" this gives the layout mmm-dd-yyyy and the display pattern mmm/dd/yyyy; the date
    // test below depends on both.
    rules->globalRows[8] = {u"us;mmm/dd/yyyy;mmm-dd-yyyy"};
    rules->globalRows[9] = {u"us;prefix-fname-mname-lname"};
    rules->globalRows[10] = {u"us;email-adr1-city-county-zip"};
    rules->globalRows[13] = {u"us;Mr-Mrs-Ms"};
    // LoadData follows this chain: popup to tab, tab to service, service to rules. A test can cut
    // one link to see the load fail.
    service->rulesDataStore = rules.Get();
    tab->service = service.Get();
    popup = CreateFrameworkObject<CPopupAutoFillAssistant>(tab.Get(), nullptr);
    env.StartService();
  }
  // The popup goes first, since it was shown with the factory, the site and the module, and holds
  // on to the tab.
  void TearDown() override {
    if (popup && popup->HasWindow()) popup->Close(0, 0);
    popup.Reset();
    factory.Reset();
    site->Close();
    site.Reset();
    service->Clear();
    tab->service.Reset();
    tab->results.clear();
    tab.Reset();
    service.Reset();
    rules.Reset();
    // Cleared before the module is freed, so the global does not keep a dead handle.
    g_kivoraResourceModule = nullptr;
    FreeDataFileModule(module);
    UninstallSimulatedFramework();
  }

  // The vault is locked with kPassword, the same password that unlocks protected entries later on.
  void Seed(const std::string& json) {
    std::string error;
    ASSERT_TRUE(SeedVaultFromJson(*env.service, json, kPassword, true, nullptr, &error)) << error;
  }
  // Loaded, shown at the tab and its page filled.
  CHtmlPopupWindowStandIn& Open() {
    EXPECT_EQ(popup->LoadData(), S_OK);
    EXPECT_EQ(popup->Show(module, factory, site, {100, 80, 1300, 880}, 3, 8, 7), S_OK);
    // The page is filled by scheduled work, so it would still be empty without this.
    scheduler->RunDue();
    // The last window is the one just opened; a test may open several with the same factory.
    return *factory->Windows().back();
  }
  // A missing element and a failed read both give an empty text, so a check that something is
  // absent belongs together with one that finds something.
  std::string Markup(CHtmlPopupWindowStandIn& window, const char16_t* id) {
    CComPtr<IHtmlElement> element;
    window.Document()->GetElementById(id, element.Put());
    CComPtr<IHtmlString> text;
    if (!element || FAILED(element->GetMarkup(text.Put(), 0)) || !text) return {};
    return text->GetUtf8Text();
  }
  // An absent element gives the same empty text as an absent attribute.
  std::u16string Attribute(CHtmlPopupWindowStandIn& window, const char16_t* id, const char* name) {
    CComPtr<IHtmlElement> element;
    window.Document()->GetElementById(id, element.Put());
    std::u16string text;
    if (element) CPopupAutoFillAssistant::GetAttributeText(element, name, text);
    return text;
  }
  // The pointer leads into the popup's own list, so it must not be kept across another load.
  const FillAssistantItem* ItemOfKind(uint32_t kind) {
    for (const auto& item : popup->Items())
      if (item.kind == kind) return &item;
    return nullptr;
  }

  CManualClockScope clock;
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  HMODULE module = nullptr;
  CComPtr<CPageTab> site;
  CComPtr<CHtmlPopupFactory> factory;
  CComPtr<CAssistantTab> tab;
  CComPtr<CScriptedFormFillerService> service;
  CComPtr<CLayoutRulesStore> rules;
  CComPtr<CPopupAutoFillAssistant> popup;
};

constexpr char kOneIdentity[] = R"({"identities": [{"id": "{I1}", "title": "Alice", "firstName": "Alice",
  "lastName": "Smith", "region": "us"}]})";

TEST_F(PopupAutoFillAssistantTest, AnEmptyVaultDoesNotLoadAndIdentitiesAloneDo) {
  // Logins are not offered here, so a vault without identities, cards and bank accounts counts as
  // empty.
  Seed(R"({"logins": []})");
  EXPECT_EQ(popup->LoadData(), E_FAIL);
  EXPECT_TRUE(popup->Items().empty());
  Seed(kOneIdentity);
  ASSERT_EQ(popup->LoadData(), S_OK);
  ASSERT_EQ(popup->Items().size(), 1u);
  EXPECT_EQ(popup->Items()[0].kind, FILL_ASSISTANT_IDENTITY);
  EXPECT_EQ(popup->Items()[0].title, u"Alice");
  // The empty card and bank lists are refused on their own, not for the whole load.
  CComPtr<IObjectList> empty = CreateObjectList();
  EXPECT_EQ(popup->AddItems(empty, FILL_ASSISTANT_CARD), E_INVALIDARG);
  EXPECT_EQ(popup->AddItems(nullptr, FILL_ASSISTANT_CARD), E_INVALIDARG);
}

TEST_F(PopupAutoFillAssistantTest, WithoutEngineServiceOrRulesNothingLoads) {
  Seed(kOneIdentity);
  // The chain is cut from its far end: first the rules, then the service, then the tab. The other
  // way round, the missing service would hide whether the rules are checked.
  service->rulesDataStore.Reset();
  EXPECT_EQ(popup->LoadData(), E_FAIL);
  tab->service.Reset();
  EXPECT_EQ(popup->LoadData(), E_FAIL);
  CComPtr<CPopupAutoFillAssistant> alone = CreateFrameworkObject<CPopupAutoFillAssistant>(nullptr, nullptr);
  EXPECT_EQ(alone->LoadData(), E_FAIL);
}

TEST_F(PopupAutoFillAssistantTest, ItemsKeepTheirLoadIndexAfterSorting) {
  Seed(R"({"identities": [{"id": "{I1}", "title": "Zed", "firstName": "Zed"}, {"id": "{I2}", "title": "Ann",
    "firstName": "Ann"}],
   "cards": [{"id": "{C1}", "type": "Visa", "number": "4111111111111111"},
             {"id": "{C2}", "type": "Amex", "number": "378282246310005"},
             {"id": "{C3}", "type": "Master", "number": "5555555555554444"}],
   "bankAccounts": [{"id": "{B1}", "bankName": "First Bank", "owner": "Ann", "accountNumber": "12345678"}]})");
  Open();
  ASSERT_EQ(popup->Items().size(), 6u);
  const FillAssistantItem* bank = ItemOfKind(FILL_ASSISTANT_BANK_ACCOUNT);
  ASSERT_TRUE(bank);
  // Identities load first and take 0 and 1, the cards 2 to 4, the bank account 5. Sorting moves
  // the account to the front of the wallet but leaves its index.
  EXPECT_EQ(bank->index, 5u);
  EXPECT_EQ(bank->title, u"First Bank");
  // The wallet order: bank accounts (no type name) first, then cards by type, ignoring case.
  std::vector<std::u16string> wallet;
  for (const auto& item : popup->Items())
    if (item.kind != FILL_ASSISTANT_IDENTITY) wallet.push_back(item.typeName.empty() ? item.title : item.typeName);
  // An empty type name sorts before the card types, which puts the bank account first.
  EXPECT_EQ(wallet, (std::vector<std::u16string>{u"First Bank", u"Amex", u"Master", u"Visa"}));
  CHtmlPopupWindowStandIn& window = *factory->Windows().back();
  const std::string markup = Markup(window, u"fawallet-content");
  EXPECT_LT(markup.find("First Bank"), markup.find("Amex"));
  // The ids in the page are built with the load index and not with the place on the page, so a
  // click still leads to the right item after sorting.
  EXPECT_NE(markup.find("sec_group_wallet_5"), std::string::npos);
}

TEST_F(PopupAutoFillAssistantTest, OnlyCardFieldsOnTheFirstFillFormPutTheWalletFirst) {
  Seed(kOneIdentity);
  // Makes a form of the given category whose inputs are all of text kind, one for each field type.
  auto form = [](uint32_t category, std::vector<uint32_t> fieldTypes) {
    CComPtr<CFakeForm> made = MakeFakeForm(category);
    for (uint32_t type : fieldTypes)
      made->elements.push_back(
          CreateFrameworkObject<CFakeInputElement>(type, 0, static_cast<uint32_t>(InputType::Text)).Get());
    return CComPtr<IFrameworkObject>(made.Get());
  };
  struct Case {
    const char* what;
    std::vector<CComPtr<IFrameworkObject>> forms;
    bool available;
    bool walletFirst;
  };
  // The first form that is not a login form decides. An identity form ahead of the card form keeps
  // the identities first, while a login form in the same place is passed over. Without forms or
  // without results the identities come first.
  const Case cases[] = {
      {"card form only", {form(32, {71, 77})}, true, true},
      {"identity form before a card form", {form(128, {34}), form(32, {71})}, true, false},
      {"a login form does not count", {form(2, {34}), form(32, {71})}, true, true},
      {"no forms", {}, true, false},
      {"no results", {form(32, {71})}, false, false},
  };
  for (const Case& c : cases) {
    tab->results = c.forms;
    tab->resultsAvailable = c.available;
    // The same popup loads again in each round, so an order set by an earlier case must not stick:
    // true is followed by false twice.
    ASSERT_EQ(popup->LoadData(), S_OK) << c.what;
    EXPECT_EQ(popup->WalletFirst(), c.walletFirst) << c.what;
  }
}

TEST_F(PopupAutoFillAssistantTest, RegionLayoutsComeFromTheRowOfTheRegionElseTheDefaults) {
  Seed(kOneIdentity);
  ASSERT_EQ(popup->LoadData(), S_OK);
  // The rows are replaced after the load and still take effect, so they are read when a layout is
  // asked for.
  rules->globalRows[8] = {u"gb;dd/mmm/yyyy", u"US;dd.mmm.yyyy;MMM-dd-yyyy", u"fr"};
  struct Case {
    std::u16string region;
    uint32_t list;
    HRESULT hr;
    std::u16string layout, pattern;
  };
  // The key "us" finds the row "US;dd.mmm.yyyy;MMM-dd-yyyy": case does not matter, the last part
  // comes back in lower case as the layout, the middle one as the pattern. With one part, as for
  // "gb", the pattern is empty. A region with no row gets the defaults.
  const Case cases[] = {
      {u"us", 8, S_OK, u"mmm-dd-yyyy", u"dd.mmm.yyyy"},
      {u"gb", 8, S_OK, u"dd/mmm/yyyy", u""},
      {u"fr", 8, E_FAIL, u"", u""},  // a row without a part
      {u"de", 8, S_OK, u"dd-mmm-yyyy", u"dd/mmm/yyyy"},
      {u"", 8, S_OK, u"dd-mmm-yyyy", u"dd/mmm/yyyy"},
      {u"de", 9, S_OK, u"prefix-fname-lname-mname", u""},
      {u"de", 10, S_OK, u"email-adr1-adr2-city-county-zip", u""},
      {u"de", 13, S_OK, u"Mr-Mrs-Ms", u""},
      {u"us", 7, E_INVALIDARG, u"", u""},
  };
  for (const Case& c : cases) {
    // The start text x shows that both outputs are cleared even when the call fails.
    std::u16string layout = u"x", pattern = u"x";
    EXPECT_EQ(popup->GetRegionLayout(c.region, c.list, layout, pattern), c.hr) << Utf16ToUtf8(c.region) << c.list;
    EXPECT_EQ(layout, c.layout) << Utf16ToUtf8(c.region) << c.list;
    EXPECT_EQ(pattern, c.pattern) << Utf16ToUtf8(c.region) << c.list;
  }
  // A prefix of a longer key matches too.
  rules->globalRows[13] = {u"usa;Sir-Madam"};
  std::u16string layout, pattern;
  EXPECT_EQ(popup->GetRegionLayout(u"us", 13, layout, pattern), S_OK);
  EXPECT_EQ(layout, u"Sir-Madam");
  // No list at all: no default applies.
  rules->globalRows.erase(8);
  EXPECT_EQ(popup->GetRegionLayout(u"us", 8, layout, pattern), E_INVALIDARG);
  EXPECT_TRUE(layout.empty());
  EXPECT_TRUE(pattern.empty());
}

TEST_F(PopupAutoFillAssistantTest, ResolveFieldReadsPrefixGenderAndTheKeyMaps) {
  // Alice has spaces around her first name and nothing but spaces as ssn: the first is trimmed,
  // the second counts as missing.
  Seed(R"({"identities": [{"id": "{I1}", "title": "A", "firstName": "  Alice  ", "ssn": "   ", "prefix": "Option3",
    "gender": true, "region": "us", "address": {"id": "{A1}", "city": "Springfield"}},
   {"id": "{I2}", "title": "B", "prefix": "option1", "region": "us"},
   {"id": "{I3}", "title": "C", "prefix": "option2", "region": "us", "gender": false}]})");
  ASSERT_EQ(popup->LoadData(), S_OK);
  rules->globalRows[13] = {u"us;Mr-Mrs-Ms"};
  const auto& items = popup->Items();
  ASSERT_EQ(items.size(), 3u);
  struct Case {
    size_t item;
    std::u16string key;
    bool group;
    HRESULT hr;
    std::u16string label, value;
  };
  // The first option stands for no title, so the list is entered two lower: option2 gives the
  // first entry, "Mr", and Option3 the second, "Mrs". A gender of false is a value, "Female",
  // while an absent one fails. With group set, the label is the group's "Name" in place of "First
  // name".
  const Case cases[] = {
      {0, u"prefix", false, S_OK, u"Title", u"Mrs"},
      {1, u"prefix", false, E_FAIL, u"", u""},
      {2, u"prefix", false, S_OK, u"Title", u"Mr"},
      {0, u"gender", false, S_OK, u"Gender", u"Male"},
      {2, u"gender", false, S_OK, u"Gender", u"Female"},
      {1, u"gender", false, E_FAIL, u"", u""},
      {0, u"fname", false, S_OK, u"First name", u"Alice"},
      {0, u"fname", true, S_OK, u"Name", u"Alice"},
      {0, u"ssn", false, E_FAIL, u"", u""},
      {0, u"city", false, S_OK, u"City", u"Springfield"},
      {1, u"city", false, E_FAIL, u"", u""},  // no address
      {0, u"county", false, E_FAIL, u"", u""},
      {0, u"", false, E_INVALIDARG, u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string label = u"x";
    // Both outputs start as x, so a failing call has to empty them to pass.
    CStringW value(u"x");
    EXPECT_EQ(popup->ResolveField(c.key, items[c.item], c.group, label, value), c.hr) << Utf16ToUtf8(c.key);
    EXPECT_EQ(label, c.label) << Utf16ToUtf8(c.key);
    EXPECT_EQ(std::u16string(value.ToView()), c.value) << Utf16ToUtf8(c.key);
  }
}

TEST_F(PopupAutoFillAssistantTest, AnIdentityWithOnlyANameMakesOneSectionOfItsNameItems) {
  Seed(kOneIdentity);
  CHtmlPopupWindowStandIn& window = Open();
  const std::string identities = Markup(window, u"faidentities-content");
  EXPECT_EQ(Count(identities, "class=\"faSection\""), 1u);
  // The two items are the first name and the last name.
  EXPECT_EQ(Count(identities, "class=\"faItem\""), 2u);
  EXPECT_NE(identities.find("text=\"Alice\""), std::string::npos);
  // The tag holds the key of the field, the same kind of key that is counted when a value is
  // copied or dragged.
  EXPECT_NE(identities.find("tag=\"lname\""), std::string::npos);
  // Names, then their break; no other group adds a lone break.
  EXPECT_EQ(Count(identities, "<br>"), 1u);
  // The area is marked "no" for a part that has nothing to show; for a part with items the
  // attribute is not set.
  EXPECT_EQ(Attribute(window, u"ContentArea", "fawallet"), u"no");
  EXPECT_EQ(Attribute(window, u"ContentArea", "faidentities"), u"");
}

TEST_F(PopupAutoFillAssistantTest, DatesShowPlaceholdersForMissingPartsAndNothingWhenAllAreMissing) {
  Seed(R"({"identities": [
    {"id": "{I1}", "title": "A", "firstName": "A", "birthDay": "5", "birthMonth": "0", "birthYear": "1990", "region": "us"},
    {"id": "{I2}", "title": "B", "firstName": "B", "birthMonth": "0", "region": "us"}]})");
  CHtmlPopupWindowStandIn& window = Open();
  const std::string identities = Markup(window, u"faidentities-content");
  // A month of 0 counts as missing. In the pattern mmm/dd/yyyy it leaves three dashes, then come 5
  // and 1990, giving "---/5/1990". The tag names the layout mmm-dd-yyyy instead.
  EXPECT_NE(identities.find("text=\"---/5/1990\""), std::string::npos) << identities;
  EXPECT_NE(identities.find("tag=\"mmm-dd-yyyy\""), std::string::npos);
  // The second identity has no date part but a month of 0, so its line is left out altogether.
  EXPECT_EQ(Count(identities, "Date of birth"), 1u);
}

TEST_F(PopupAutoFillAssistantTest, CardTitlesShowTheTypeAndTheLastFourDigits) {
  Seed(R"({"cards": [{"id": "{C1}", "title": "Work card", "type": "Visa", "number": " 4111 1111 1111 1234 ", "holder": "Al"},
    {"id": "{C2}", "type": "Amex", "number": "12", "holder": "Bo"},
    {"id": "{C3}", "type": "other", "number": "9999", "holder": "Cy", "expiryMonth": "12", "expiryYear": "2030"}]})");
  CHtmlPopupWindowStandIn& window = Open();
  const std::string wallet = Markup(window, u"fawallet-content");
  // The spaces in the number and at its end do not count among the last four digits.
  EXPECT_NE(wallet.find(">Visa (1234)<"), std::string::npos) << wallet;
  const FillAssistantItem* visa = nullptr;
  for (const auto& item : popup->Items())
    if (item.typeName == u"Visa") visa = &item;
  ASSERT_TRUE(visa);
  EXPECT_EQ(visa->title, u"Work card");  // the card's own title, its type apart
  // A number of two digits is too short for the ending, so the type stands alone.
  EXPECT_NE(wallet.find(">Amex<"), std::string::npos);
  // The stored type "other" is shown with a capital letter, in the title and in the cardtype
  // attribute alike.
  EXPECT_NE(wallet.find(">Other (9999)<"), std::string::npos);
  EXPECT_NE(wallet.find("cardtype=\"Other\""), std::string::npos);
  EXPECT_NE(wallet.find("text=\"12/2030\""), std::string::npos);  // the expiry group from the us layout
  EXPECT_EQ(Attribute(window, u"ContentArea", "faidentities"), u"no");
}

TEST_F(PopupAutoFillAssistantTest, UserDataIsEscapedInEveryPlaceholder) {
  Seed(R"({"identities": [{"id": "{I1}", "title": "<b>T</b>", "firstName": "A\"<script>", "region": "us"}]})");
  CHtmlPopupWindowStandIn& window = Open();
  const std::string identities = Markup(window, u"faidentities-content");
  EXPECT_EQ(identities.find("<script>"), std::string::npos);
  EXPECT_EQ(identities.find("<b>T"), std::string::npos);
  // The escaped form has to be there as well; the two checks before it would also pass if the
  // title had been dropped.
  EXPECT_NE(identities.find("&lt;b&gt;T"), std::string::npos);
}

TEST_F(PopupAutoFillAssistantTest, AProtectedEntryShowsItsFieldsOnlyAfterTheRightPassword) {
  Seed(R"({"bankAccounts": [
    {"id": "{B1}", "bankName": "Safe Bank", "owner": "Ann", "accountNumber": "000123456789", "protected": true},
    {"id": "{B2}", "bankName": "Open Bank", "owner": "Bob", "accountNumber": "55554444"}]})");
  CHtmlPopupWindowStandIn& window = Open();
  const std::string safe = Markup(window, u"sec_group_wallet_0");
  const std::string open = Markup(window, u"sec_group_wallet_1");
  // The attribute tells the page how to show the entry: 1 asks for the password, 0 shows the
  // fields, and 3 follows a wrong password.
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_0", "securitycheck"), u"1");
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_1", "securitycheck"), u"0");
  // The title stays readable while the entry is locked, with the last four digits of the account
  // number.
  EXPECT_NE(safe.find("Safe Bank (6789)"), std::string::npos);
  EXPECT_EQ(safe.find("Ann"), std::string::npos) << safe;  // no value before the password
  // The fields are not just hidden: they are not in the page at all until the password has been
  // checked.
  EXPECT_EQ(safe.find("faItem"), std::string::npos);
  EXPECT_NE(open.find("text=\"Bob\""), std::string::npos);

  CComPtr<IHtmlElement> box;
  window.Document()->GetElementById(u"sec_input_wallet_0", box.Put());
  ASSERT_TRUE(box);
  auto type = [&](const char16_t* text) { popup->SetElementValue(u"sec_input_wallet_0", text); };
  type(u"wrong");
  EXPECT_EQ(window.Click(u"sec_pwd_wallet_0"), 0);
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_0", "securitycheck"), u"3");
  // A wrong password changes the state but still puts no field into the page.
  EXPECT_EQ(Markup(window, u"sec_group_wallet_0").find("Ann"), std::string::npos);

  type((u"  " + std::u16string(kPassword) + u" ").c_str());  // trimmed before the check
  EXPECT_EQ(window.Click(u"sec_pwd_wallet_0"), 0);
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_0", "securitycheck"), u"0");
  // The section is written anew after the check, now with its fields.
  EXPECT_NE(Markup(window, u"sec_group_wallet_0").find("text=\"Ann\""), std::string::npos);
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_1", "securitycheck"), u"0");  // the other one untouched
}

TEST_F(PopupAutoFillAssistantTest, ABadCardIndexAddressesIndexZeroAndMissingPartsChangeNothing) {
  Seed(R"({"bankAccounts": [{"id": "{B1}", "bankName": "Safe Bank", "owner": "Ann", "protected": true}]})");
  CHtmlPopupWindowStandIn& window = Open();
  CComPtr<IHtmlElement> button;
  window.Document()->GetElementById(u"sec_pwd_wallet_0", button.Put());
  ASSERT_TRUE(button);
  // An empty password box: nothing happens.
  EXPECT_EQ(popup->VerifySectionPassword(button), E_FAIL);
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_0", "securitycheck"), u"1");
  popup->SetElementValue(u"sec_input_wallet_0", kPassword);
  // An index that is not a number is read as 0. Here that is the one entry there is, so the right
  // password opens it.
  button->SetAttribute("cardindex", u"x");
  EXPECT_EQ(popup->VerifySectionPassword(button), S_OK);
  EXPECT_EQ(Attribute(window, u"sec_group_wallet_0", "securitycheck"), u"0");
  button->SetAttribute("section", u"");
  // There is no fallback for the section name as there is for the index: without it the call
  // fails.
  EXPECT_EQ(popup->VerifySectionPassword(button), E_FAIL);
  EXPECT_EQ(popup->VerifySectionPassword(nullptr), E_INVALIDARG);
}

TEST_F(PopupAutoFillAssistantTest, AutoHideStateIsReadAtLoadAndStoredAtClose) {
  Seed(kOneIdentity);
  // The setting is kept per user, under the user's SID.
  const std::u16string key = u"Dynamic\\KPX\\Settings\\Toolbar\\" + env.userSid;
  struct Case {
    DWORD stored;
    const char16_t* dispmode;
    const char16_t* autohide;
    bool checked;
  };
  // A stored 0 shows the popup in full with auto-hide off. Both 1 and 2 give the snapped form with
  // auto-hide on, but only 1 ticks the box and tells the tab.
  const Case cases[] = {{0, u"full", u"off", false}, {1, u"snap", u"on", true}, {2, u"snap", u"on", false}};
  for (const Case& c : cases) {
    SaveSettingsValue(NewSettingsManager(), key.c_str(), [&](ISettingsKey* k) {
      return k->SetDword(u"FillAssistant_AutoHide", c.stored);
    });
    // A fresh popup for each round, so that no state of the last one takes part.
    popup = CreateFrameworkObject<CPopupAutoFillAssistant>(tab.Get(), nullptr);
    tab->autoHide = false;
    CHtmlPopupWindowStandIn& window = Open();
    EXPECT_EQ(Attribute(window, u"body", "dispmode"), c.dispmode) << c.stored;
    EXPECT_EQ(Attribute(window, u"body", "autohide"), c.autohide) << c.stored;
    EXPECT_EQ(Attribute(window, u"fa_AutoHide_box", "autohide"), c.autohide) << c.stored;
    CComPtr<IHtmlElement> box;
    window.Document()->GetElementById(u"fa_AutoHide_State", box.Put());
    UINT flags = 0;
    box->GetStateFlags(&flags);
    EXPECT_EQ((flags & HTML_STATE_CHECKED) != 0, c.checked) << c.stored;
    EXPECT_EQ(tab->autoHide, c.checked) << c.stored;
    // The box's state when the popup closes is what the next opening reads.
    box->SetStateFlags(c.checked ? 0 : HTML_STATE_CHECKED, c.checked ? HTML_STATE_CHECKED : 0, FALSE);
    popup->Close(0, 0);
    CComPtr<ISettingsKey> stored;
    NewSettingsManager()->OpenKey(key.c_str(), stored.Put());
    ASSERT_TRUE(stored);
    // The box was flipped just before closing, so a stored 0 becomes 1, 1 becomes 0, and 2, whose
    // box was clear, becomes 1.
    EXPECT_EQ(ReadSettingsDword(stored, u"FillAssistant_AutoHide"), c.checked ? 0u : 1u) << c.stored;
  }
}

TEST_F(PopupAutoFillAssistantTest, OnlyTheWholeCloseActionClosesAndCopyCountsTheTag) {
  Seed(kOneIdentity);
  CHtmlPopupWindowStandIn& window = Open();
  CComPtr<IHtmlElement> close;
  window.Document()->GetElementById(u"FillAssistantClose", close.Put());
  // This is only the beginning of the real action name, so the click must leave the popup open.
  close->SetAttribute("action", u"kvstlb_close");
  EXPECT_EQ(window.Click(u"FillAssistantClose"), 0);
  EXPECT_TRUE(window.Shown());
  EXPECT_EQ(window.Click(u"clipboardimage"), 0);
  // The first copy button in the page belongs to the first name, whose tag is fname.
  EXPECT_EQ(tab->counted, std::vector<std::u16string>{u"fname"});
  // The full name works in capitals too: the comparison ignores case.
  close->SetAttribute("action", u"KVSTLB_CLOSE_AUTOFILL");
  EXPECT_EQ(window.Click(u"FillAssistantClose"), 0);
  EXPECT_FALSE(window.Shown());
  EXPECT_EQ(window.LastCloseFlags(), (std::pair<BOOL, BOOL>{1, 1}));
}

TEST_F(PopupAutoFillAssistantTest, TheAnchorButtonSwitchesTheDockingSide) {
  Seed(kOneIdentity);
  CHtmlPopupWindowStandIn& window = Open();
  // Open docks the popup at side 3, the right. The button swaps 3 and 1, and both the body and the
  // button carry the new side for the page to show.
  EXPECT_EQ(window.Click(u"anchorimg"), 0);
  EXPECT_EQ(window.Alignment(), 1u);
  EXPECT_EQ(Attribute(window, u"body", "location"), u"left");
  EXPECT_EQ(Attribute(window, u"anchorimg", "location"), u"left");
  EXPECT_EQ(Attribute(window, u"body", "rtl"), u"no");
  EXPECT_EQ(window.Click(u"anchorimg"), 0);
  EXPECT_EQ(window.Alignment(), 3u);
  EXPECT_EQ(Attribute(window, u"body", "location"), u"right");
}

TEST_F(PopupAutoFillAssistantTest, AListLongerThanSixteenBitsEnds) {
  Seed(kOneIdentity);
  ASSERT_EQ(popup->LoadData(), S_OK);
  CComPtr<IObjectList> list = CreateObjectList();
  CComPtr<IPropertyCollection> entry = CreatePropertyCollection();
  entry->SetString(2002, u"Bank");
  // One entry is appended 65537 times, one more than 16 bits can count. A 16-bit loop index would
  // go from 65535 back to 0 and not reach the end.
  for (int i = 0; i < 65537; ++i) list->Append(entry);
  EXPECT_EQ(popup->AddItems(list, FILL_ASSISTANT_BANK_ACCOUNT), S_OK);
  // The identity that was loaded first makes it 65538 items, so the last index is 65537.
  ASSERT_EQ(popup->Items().size(), 65538u);
  EXPECT_EQ(popup->Items().back().index, 65537u);
}

}  // namespace

namespace {

TEST_F(PopupAutoFillAssistantTest, TheVaultsFirstIdentityIsShownOpenedUnlessTheWalletComesFirst) {
  Seed(R"({"identities": [{"id": "{I1}", "title": "Ann", "firstName": "Ann"},
    {"id": "{I2}", "title": "Bob", "firstName": "Bob", "default": true}],
   "cards": [{"id": "{C1}", "type": "Visa", "number": "4111111111111111", "holder": "Bob", "default": true}]})");
  CHtmlPopupWindowStandIn& window = Open();
  const std::string identities = Markup(window, u"faidentities-content");
  ASSERT_EQ(Count(identities, "displaymode=\"detail\""), 1u) << identities;
  // The opened section starts after Ann's text and before Bob's, so it is that of the identity
  // marked as default and not the first one in the list.
  EXPECT_LT(identities.find("displaymode=\"detail\""), identities.find("text=\"Bob\""));
  EXPECT_GT(identities.find("displaymode=\"detail\""), identities.find("text=\"Ann\""));
  // The card is marked as default as well but stays closed, since the wallet does not come first
  // here.
  EXPECT_EQ(Count(Markup(window, u"fawallet-content"), "displaymode=\"detail\""), 0u);
  EXPECT_FALSE(popup->WalletFirst());
}

// The messages the popup's page view gets.
std::vector<UINT>& ViewMessages() {
  // A window procedure is a plain function and cannot reach the fixture, so the messages go into a
  // static list; the set-up empties it.
  static std::vector<UINT> messages;
  return messages;
}
// Replaces the view's own procedure: messages are recorded and then get the system's default
// handling.
LRESULT RecordingViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ViewMessages().push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

// The assistant shown at a tab whose page has a few inputs; values are dragged out of it by a
// scripted press, moves and release.
class PopupAutoFillAssistantDragTest : public PopupAutoFillAssistantTest {
 protected:
  void SetUp() override {
    ResetDragDrop();  // before the tab registers its window
    PopupAutoFillAssistantTest::SetUp();
    // OLE drag and drop needs this on the thread before a drag starts.
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    ViewMessages().clear();
    PageDescription page;
    page.root.tag = u"body";
    page.root.rect = {0, 0, 1200, 800};
    // Without a type the attribute is left out, which is how the plain input comes about. All
    // inputs start with "old", so a replaced value can be told from an extended one.
    auto input = [](const char16_t* id, const char16_t* type, PageRect rect) {
      PageNode node;
      node.tag = u"input";
      node.attributes = {{u"id", id}};
      if (type) node.attributes.emplace_back(u"type", type);
      node.rect = rect;
      node.value = u"old";
      return node;
    };
    page.root.children = {input(u"pwd", u"password", {10, 10, 200, 30}), input(u"agree", u"checkbox", {10, 50, 30, 70}),
                          input(u"plain", nullptr, {10, 90, 200, 110})};
    document = site->LoadPage(page);
    ASSERT_TRUE(document);
    Seed(kOneIdentity);
    window = &Open();
    ASSERT_EQ(window->GetWindowHandle(&popupWindow), S_OK);
    // The page view is the popup window's child, and the messages after a drag are sent there.
    view = GetWindow(popupWindow, GW_CHILD);
    ASSERT_TRUE(view);
    // Done after Open, so the list holds what the view gets from then on.
    SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingViewProc));
    window->Document()->QuerySelector(".faValue", value.Put());
    ASSERT_TRUE(value);
  }
  void TearDown() override {
    // The page references are let go before OLE and the framework are shut down.
    value.Reset();
    document.Reset();
    ResetDragDrop();
    OleUninitialize();
    PopupAutoFillAssistantTest::TearDown();
  }
  // Presses the first value ("Alice", key "fname") and drags it along `steps`.
  void DragValue(std::vector<DragInput> steps) {
    // The script has to be in place before the press, because OnEvent returns only when the drag
    // is over.
    ScriptDragInput(std::move(steps));
    BOOL handled = FALSE;
    EXPECT_EQ(popup->OnEvent(value, value, u"", 1, 0, &handled), 0);
  }
  // A point of the page in screen coordinates (the tab's page starts at (100, 80)).
  static POINT OnPage(LONG x, LONG y) { return {100 + x, 80 + y}; }
  std::u16string ValueOf(const char16_t* id) {
    CComPtr<IPageElement> element;
    document->GetElementById(id, element.Put());
    CComBSTR text;
    if (element) element->GetValue(&text);
    return text.ToString();
  }
  void SetValueOf(const char16_t* id, const char16_t* text) {
    CComPtr<IPageElement> element;
    document->GetElementById(id, element.Put());
    element->SetValue(text);
  }
  size_t RightButtonUps() { return std::count(ViewMessages().begin(), ViewMessages().end(), WM_RBUTTONUP); }

  CComPtr<CPageDocument> document;
  CHtmlPopupWindowStandIn* window = nullptr;
  HWND popupWindow = nullptr;
  HWND view = nullptr;
  CComPtr<IHtmlElement> value;
};

TEST_F(PopupAutoFillAssistantDragTest, ADropOnATabInputEmptiesItCountsTheKeyOnceAndTheDropFillsIt) {
  // Needed for a release point that lies on the popup itself.
  RECT popupRect{};
  GetWindowRect(popupWindow, &popupRect);
  struct Case {
    const char* what;
    POINT release;
    const char16_t* id;
    std::u16string value;
    std::vector<std::u16string> counted;
  } cases[] = {
      {"back onto the popup", {popupRect.left + 5, popupRect.top + 5}, u"pwd", u"old", {}},
      {"a check box", OnPage(15, 55), u"agree", u"old", {}},
      {"a password input", OnPage(20, 20), u"pwd", u"Alice", {u"fname"}},
      {"an input without a type, as text", OnPage(20, 100), u"plain", u"Alice", {u"fname"}},
  };
  for (const Case& c : cases) {
    tab->counted.clear();
    // The drag first rests at (600, 600), away from the inputs, so the release point alone decides
    // the target.
    DragValue({{DragInput::Hold, OnPage(600, 600)}, {DragInput::Release, c.release}});
    // The result is a drop in all four cases, even where no input takes the value, so it alone
    // does not tell whether a field was filled.
    EXPECT_EQ(DragLog().back().result, DRAGDROP_S_DROP) << c.what;
    EXPECT_EQ(ValueOf(c.id), c.value) << c.what;  // emptied first, so the drop replaces the value
    EXPECT_EQ(tab->counted, c.counted) << c.what;
  }
  EXPECT_EQ(RightButtonUps(), 4u);  // one after every drag
  EXPECT_FALSE(popup->TimerConnected());  // not a Chrome instance
  EXPECT_FALSE(popup->TextDrag().IsDragging());
}

TEST_F(PopupAutoFillAssistantDragTest, EscapeCountsNothingAndStillSendsTheButtonUp) {
  // Escape comes while the cursor is over an input that would take the value.
  DragValue({{DragInput::Hold, OnPage(20, 20)}, {DragInput::Escape}});
  EXPECT_EQ(DragLog().back().result, DRAGDROP_S_CANCEL);
  EXPECT_EQ(ValueOf(u"pwd"), u"old");
  EXPECT_TRUE(tab->counted.empty());
  EXPECT_EQ(RightButtonUps(), 1u);
  EXPECT_EQ(std::count(ViewMessages().begin(), ViewMessages().end(), 0x0202u), 0);
  // The key of a cancelled drag is not counted by a later drop of the same drag state either.
  DragValue({{DragInput::Release, OnPage(20, 20)}});
  // One entry: a key kept from the cancelled drag would make it two.
  EXPECT_EQ(tab->counted, std::vector<std::u16string>{u"fname"});
}

TEST_F(PopupAutoFillAssistantDragTest, InAChromeTabTheValueIsWrittenByTheDeferredMessageOnce) {
  // Both are set here, the kind of the instance and that of the site; the next test sets the
  // site's alone.
  tab->browserType = 3;
  site->SetSiteKind(3);
  site->SetWindows(nullptr, nullptr);  // the page's own drop does not reach the host's page objects
  DragValue({{DragInput::Release, OnPage(20, 20)}});
  EXPECT_TRUE(popup->TimerConnected());
  EXPECT_EQ(ValueOf(u"pwd"), u"");  // emptied at the drop
  EXPECT_EQ(tab->counted, std::vector<std::u16string>{u"fname"});
  // The deferred message waits in the scheduler of the scope's host, not in the one that fills the
  // popup.
  scope.host->Scheduler().RunDue();
  EXPECT_EQ(ValueOf(u"pwd"), u"Alice");
  // A second message without a new drag writes nothing.
  SetValueOf(u"pwd", u"typed");
  // The value was used up by the first message, so what was typed in the meantime stays.
  EXPECT_EQ(popup->OnHostMessage(2000, 3), 0);
  EXPECT_EQ(ValueOf(u"pwd"), u"typed");
}

TEST_F(PopupAutoFillAssistantDragTest, AChromeKindTabWithoutTheTimerClientChangesNothing) {
  site->SetSiteKind(3);  // the instance is not Chrome: no client was connected
  DragValue({{DragInput::Release, OnPage(20, 20)}});
  EXPECT_FALSE(popup->TimerConnected());
  EXPECT_EQ(DragLog().back().result, DRAGDROP_S_DROP);
  EXPECT_TRUE(tab->counted.empty());
  // The input was not emptied beforehand, so the dropped text was added after "old".
  EXPECT_EQ(ValueOf(u"pwd"), u"oldAlice");  // only the platform's drop reached it
}

TEST_F(PopupAutoFillAssistantDragTest, TheImageSpansTheListItemToItsCopyButtonOnePixelWiderEachSide) {
  CComPtr<IHtmlElement> item, copy;
  ASSERT_EQ(value->GetParent(item.Put()), S_OK);
  // The value's parent is given an id so that a rectangle can be set for it.
  item->SetAttribute("id", u"dragItem");
  window->Document()->SetRect(u"dragItem", {4, 30, 200, 52});
  window->Document()->SetRect(u"clipboardimage", {180, 32, 196, 48});
  RECT rect{};
  EXPECT_EQ(popup->GetDragRect(view, value, rect), S_OK);
  // Left, top and bottom are the list item's; the right edge is 180, where the copy button starts.
  EXPECT_EQ(rect, (RECT{4, 30, 180, 52}));
  EXPECT_EQ(popup->GetDragRect(nullptr, value, rect), E_INVALIDARG);
  // Set by hand so that the check after the drag has a state to see cleared.
  value->SetStateFlags(HTML_STATE_HOVER, 0, FALSE);
  DragValue({{DragInput::Release, OnPage(20, 20)}});
  ASSERT_EQ(DragImages().size(), 1u);
  // One pixel more on each side: 180 - 4 + 2 = 178 wide and 52 - 30 + 2 = 24 high.
  EXPECT_EQ(DragImages()[0].size, (SIZE{178, 24}));
  UINT flags = 0;
  value->GetStateFlags(&flags);
  EXPECT_EQ(flags & HTML_STATE_HOVER, 0u);  // hover states are cleared after the drag
}

TEST_F(PopupAutoFillAssistantDragTest, AValueWithoutTextStartsNoDrag) {
  value->SetAttribute("text", u"");
  DragValue({{DragInput::Release, OnPage(20, 20)}});
  EXPECT_TRUE(DragLog().empty());
  // The scripted release is still waiting, so no drag loop ran to take it.
  EXPECT_EQ(PendingDragInput(), 1u);
  EXPECT_EQ(popup->StartValueDrag(nullptr), E_INVALIDARG);
  EXPECT_TRUE(tab->counted.empty());
}

}  // namespace
