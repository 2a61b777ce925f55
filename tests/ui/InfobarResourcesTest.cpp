/*
 * Checks the localised resource module from two sides: its pages and strings read directly, and
 * the same module at work in a plug-in tab driven by the tests. One fixture installs the module
 * from the source data, loads it as a data file and hands its pages out as markup trees, which the
 * tests search by id and by section attribute. The other also publishes the handle in
 * g_kivoraResourceModule, then navigates, shows a bar and clicks in it. Loading a string depends
 * on that global, so it is set before strings are read and cleared before the module is freed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/QvrResourceModule.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/host/HtmlMarkup.h"
#include "platform/host/ResourcePage.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "tests/fixtures/SourceDir.h"
#include "framework/KivoraSettings.h"
#include "ui/DisablePasswordManagerPromptBar.h"
#include "ui/InfoBarMode.h"

namespace {

constexpr char16_t kModulePath[] = u"C:\\Program Files\\Kivora\\MUI\\en-US\\zuKivora.LOC";

// The committed resource pages and strings installed as the product's localised module.
class ResourceModuleTest : public testing::Test {
 protected:
  // Installing comes first because the load reads the same path. A failed assertion here makes
  // gtest skip the test body but still run TearDown, which then passes on whatever module holds,
  // null if the load was never reached.
  void SetUp() override {
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), kModulePath));
    module = LoadDataFileModule(kModulePath);
    ASSERT_TRUE(module);
  }
  void TearDown() override { FreeDataFileModule(module); }

  // Returns null after recording the parser's error. It uses EXPECT because the ASSERT macros need
  // a function returning void, so each caller has to check the pointer before using it.
  std::shared_ptr<CHtmlMarkupNode> Page(const char16_t* name) {
    std::string error;
    std::shared_ptr<CHtmlMarkupNode> page = LoadResourcePage(module, name, &error);
    EXPECT_TRUE(page) << error;
    return page;
  }
  // Repeated ids are kept, which lets a caller find duplicates by comparing this list's size with
  // that of a set built from it. Elements without an id are skipped.
  static std::vector<std::u16string> Ids(CHtmlMarkupNode& page) {
    std::vector<std::u16string> ids;
    page.ForEachElement([&](CHtmlMarkupNode& e) {
      if (const std::u16string* id = e.Attribute(u"id")) ids.push_back(*id);
    });
    return ids;
  }
  // A section attribute may name several sections separated by single spaces. "SaveLogin FillForm"
  // gives SaveLogin from characters 0 to 8, then start becomes 10 and FillForm runs to the end at
  // 18; start is then 19 and the loop stops.
  static std::set<std::u16string> Sections(CHtmlMarkupNode& page) {
    std::set<std::u16string> names;
    page.ForEachElement([&](CHtmlMarkupNode& e) {
      const std::u16string* list = e.Attribute(u"section");
      if (!list) return;
      for (size_t start = 0; start < list->size();) {
        // The clamp to size() is what ends the loop after the last name: find returns npos there,
        // and npos + 1 would wrap start back to 0.
        const size_t end = std::min(list->find(u' ', start), list->size());
        names.insert(list->substr(start, end - start));
        start = end + 1;
      }
    });
    return names;
  }

  // As a member, the root exists before SetUp and is destroyed after TearDown, so the module is
  // installed, loaded and freed within its lifetime.
  CPlatformRootScope root;
  HMODULE module = nullptr;
};

// Each page here is held to the same tables of sections, controls and placeholders, so a control
// added to one page and to the table must be added to the others too.
const char16_t* const kInfobarPages[] = {u"kvdInfobar.html", u"kvdInfobar.xul", u"kvdInfobarChrome.html"};

// Works from fixed tables: for each page it compares the section names, climbs from each control
// to its enclosing section, and searches the combined text of the templates for their
// placeholders. Plain lookups are asserted before they are dereferenced, while independent
// findings use EXPECT so that one run reports as many as possible.
TEST_F(ResourceModuleTest, EveryInfobarPageHoldsEverySectionAndControlOfTheBars) {
  const std::vector<std::u16string> sections = {
      u"SaveLogin", u"SaveNewPassword", u"SaveAdditionalLogin", u"AlreadySavedLogin", u"FillForm",
      u"SetupKivora", u"LoginToKivora", u"ValidatePassword", u"VaultPwdSecurityPrompt", u"SecurityOverride",
      u"ErrorPage", u"LoggingStatus", u"LaunchFillAssistant", u"DisablePasswordManagerPrompt", u"SignInToRK",
      u"WantToCreateCard", u"AutosaveSettingPrompt", u"IgnorePage", u"SaveLoginPassStatus",
      u"SaveAdditionalNewLogin"};
  // Each control with the section that shows it ("" for the logo button, shown on every bar).
  const struct {
    const char16_t* id;
    const char16_t* section;
  } controls[] = {
      {u"KivoraLogoButton", u""},
      {u"KivoraSaveBtn", u"SaveLogin"}, {u"KivoraSaveDropDownBtn", u"SaveLogin"},
      {u"KivoraNotNowBtn", u"SaveLogin"}, {u"KivoraNeverBtn", u"SaveLogin"},
      {u"KivoraNeverForPageBtn", u"SaveLogin"}, {u"IDSaveNeverBtn", u"SaveLogin"},
      {u"IDSaveIBSiteName", u"SaveLogin"},
      {u"SaveNewPasswordLabel", u"SaveNewPassword"}, {u"IDSaveNewPwdIBSiteName", u"SaveNewPassword"},
      {u"IDSaveNeverBtn_SaveNewPassword", u"SaveNewPassword"},
      {u"KivoraAddLoginBtn", u"SaveAdditionalLogin"}, {u"KivoraReplaceLoginBtn", u"SaveAdditionalLogin"},
      {u"KivoraSaveNewLoginBtn", u"SaveAdditionalLogin"},
      {u"IDSaveAdditionalLoginIBSiteName", u"SaveAdditionalNewLogin"},
      {u"IDSaveNeverBtn_Save", u"SaveAdditionalNewLogin"},
      {u"NewLoginText", u"AlreadySavedLogin"}, {u"ChangePasswordText", u"AlreadySavedLogin"},
      {u"KivoraSaveOptions", u"AlreadySavedLogin"},
      {u"KivoraFillBarLabel", u"FillForm"}, {u"IDLoginListMenuBtn", u"FillForm"},
      {u"KivoraLoginListMenuBtn", u"FillForm"}, {u"IDFillFormBtn", u"FillForm"}, {u"IDFillNeverBtn", u"FillForm"},
      {u"KivoraFillLoginBtn", u"FillForm"}, {u"LoginCountLabel", u"FillForm"}, {u"KivoraFillFormBtn", u"FillForm"},
      {u"CardCountLabel", u"FillForm"}, {u"KivoraNeverBtn_FillForm", u"FillForm"},
      {u"KivoraNeverForPageBtn_FillForm", u"FillForm"}, {u"IdentitiesComboBoxDiv", u"FillForm"},
      {u"WalletsComboBoxDiv", u"FillForm"},
      {u"KivoraSetupBtn", u"SetupKivora"},
      {u"LoginToKivora_Caption", u"LoginToKivora"}, {u"LoginInfobarPwdEditText", u"ValidatePassword"},
      {u"LoginVaultPwdSecurityErrorMsg", u"LoginToKivora"}, {u"KivoraLoginBtn", u"ValidatePassword"},
      {u"VaultLockLogoID", u"LoginToKivora"}, {u"InfobarEditTextDivID", u"LoginToKivora"},
      {u"KivoraValidateBtn", u"ValidatePassword"},
      {u"VaultPwdSecurityCaption", u"VaultPwdSecurityPrompt"}, {u"InfobarPwdEditText", u"VaultPwdSecurityPrompt"},
      {u"VaultPwdSecurityErrorMsg", u"VaultPwdSecurityPrompt"}, {u"VaultPwdSecurityBtn", u"VaultPwdSecurityPrompt"},
      {u"KivoraSecurityOverrideYes", u"SecurityOverride"}, {u"KivoraSecurityOverrideNo", u"SecurityOverride"},
      {u"IDErrorPageLabelText", u"ErrorPage"}, {u"IDIgnorePageLabelText", u"IgnorePage"},
      {u"IDAutosaveYesBtn", u"AutosaveSettingPrompt"}, {u"IDAutosaveNoBtn", u"AutosaveSettingPrompt"},
      {u"KivoraFillAssistantBtn", u"LaunchFillAssistant"},
      {u"IDDisablePasswordManagerYesBtn", u"DisablePasswordManagerPrompt"},
      {u"IDDisablePasswordManagerNoBtn", u"DisablePasswordManagerPrompt"},
      {u"IDRKSignInBtn", u"SignInToRK"}, {u"SignInToRK_Caption", u"SignInToRK"},
      {u"KivoraCreateCard", u"WantToCreateCard"}, {u"KivoraCreateWallet", u"WantToCreateCard"},
  };
  // The inner markup of these four elements is joined into one string before the search below, so
  // a placeholder may sit in any of them.
  const char16_t* const templates[] = {u"IdentitiesTemplate", u"IdentitiesOptionTemplate", u"WalletsTemplate",
                                       u"WalletsOptionTemplate"};
  // The percent signs are part of each search text. They keep %IDENTITY_VALUE% from being
  // satisfied by %SELECTED_IDENTITY_VALUE% or by %IDENTITY_VALUE_ESCAPED%, so the forms are
  // checked separately.
  const char16_t* const placeholders[] = {
      u"%IdentitiesCBoxTitle%", u"%KivoraSelectedIdentityPlaceHolder%", u"%SELECTED_IDENTITY_VALUE%",
      u"%SELECTED_IDENTITY_VALUE_ESCAPED%", u"%IDENTITIES_OPTIONS_LIST%", u"%IDENTITY_VALUE%",
      u"%IDENTITY_VALUE_ESCAPED%", u"%IDENTITY_INDEX%", u"%WalletsCBoxTitle%", u"%KivoraSelectedWalletPlaceHolder%",
      u"%SELECTED_WALLET_VALUE%", u"%SELECTED_WALLET_VALUE_ESCAPED%", u"%WALLETS_OPTIONS_LIST%", u"%WALLET_VALUE%",
      u"%WALLET_VALUE_ESCAPED%"};
  for (const char16_t* name : kInfobarPages) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    std::shared_ptr<CHtmlMarkupNode> page = Page(name);
    ASSERT_TRUE(page);
    const std::set<std::u16string> present = Sections(*page);
    for (const std::u16string& section : sections) EXPECT_TRUE(present.count(section)) << Utf16ToUtf8(section);
    CHtmlMarkupNode* container = page->FindById(u"InfobarContainer");
    ASSERT_TRUE(container);
    // Only the presence of these attributes is required here; their initial values are left open.
    for (const char16_t* attribute : {u"type", u"multiloginmenu", u"ignorestate"})
      EXPECT_TRUE(container->Attribute(attribute)) << Utf16ToUtf8(attribute);
    for (const auto& c : controls) {
      CHtmlMarkupNode* control = page->FindById(c.id);
      // Fatal, because the next lines dereference the control. It ends the whole test, so the
      // remaining controls and pages are not examined after such a failure.
      ASSERT_TRUE(control) << Utf16ToUtf8(c.id);
      ASSERT_TRUE(control->Attribute(u"hide")) << Utf16ToUtf8(c.id);
      EXPECT_TRUE(*control->Attribute(u"hide") == u"no" || *control->Attribute(u"hide") == u"yes");
      // The control lies in its section.
      const CHtmlMarkupNode* section = control;
      while (section && !section->Attribute(u"section")) section = section->Parent();
      // The climb starts at the control itself, so a control may carry the section attribute on
      // its own element. If no element up to the top has one, section is null and the text stays
      // empty.
      const std::u16string in = section ? *section->Attribute(u"section") : u"";
      // The attribute can list several sections, so the expected name may stand anywhere in it.
      EXPECT_NE(in.find(c.section), std::u16string::npos) << Utf16ToUtf8(c.id) << " in " << Utf16ToUtf8(in);
      // Taken for the entry that names no section. Its climb must have found no section at all,
      // since any enclosing one would tie the button to particular bars.
      if (!*c.section) {
        EXPECT_EQ(section, nullptr);
      }
    }
    // The lookup can be dereferenced directly because KivoraLoginBtn is in the controls table and
    // the loop above has already asserted it.
    EXPECT_EQ(*page->FindById(u"KivoraLoginBtn")->Attribute(u"hasvault"), u"yes");
    std::u16string markup;
    for (const char16_t* id : templates) {
      ASSERT_TRUE(page->FindById(id)) << Utf16ToUtf8(id);
      markup += page->FindById(id)->InnerMarkup();
    }
    for (const char16_t* placeholder : placeholders)
      EXPECT_NE(markup.find(placeholder), std::u16string::npos) << Utf16ToUtf8(placeholder);
    // These ids are searched as text inside the templates' markup. Including the closing quote
    // demands the whole id, so KivoraSelectedWallet is not satisfied by a longer id that merely
    // begins with it.
    for (const char16_t* id : {u"KivoraIdentitiesTitleCBox", u"KivoraSelectedIdentity", u"KivoraWalletsTitleCBox",
                               u"KivoraSelectedWallet"})
      EXPECT_NE(markup.find(std::u16string(u"id=\"") + id + u"\""), std::u16string::npos) << Utf16ToUtf8(id);
    // Ids are unique on the page.
    std::vector<std::u16string> ids = Ids(*page);
    // The set drops repeats, so the sizes differ as soon as one id occurs twice: ids a, b, a give
    // 3 in the list and 2 in the set.
    std::set<std::u16string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
  }
}

// Compares the ids as sets, so order and nesting may differ between the two formats, but an id
// present on only one side fails the pair.
TEST_F(ResourceModuleTest, TheXulPagesAreWellFormedAndHoldTheIdsOfTheirHtmlCounterparts) {
  const struct {
    const char16_t* xul;
    const char16_t* html;
  } pairs[] = {{u"kvdInfobar.xul", u"kvdInfobar.html"}, {u"kvdToolbarFF.XUL", u"kvdToolbarIE.html"}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(Utf16ToUtf8(p.xul));
    std::shared_ptr<CHtmlMarkupNode> xul = Page(p.xul);  // read strictly
    std::shared_ptr<CHtmlMarkupNode> html = Page(p.html);
    ASSERT_TRUE(xul && html);
    std::vector<std::u16string> xulIds = Ids(*xul), htmlIds = Ids(*html);
    std::set<std::u16string> xulSet(xulIds.begin(), xulIds.end()), htmlSet(htmlIds.begin(), htmlIds.end());
    // The window ids are taken out because the HTML pages are not expected to have them. Erasing
    // an absent key does nothing, so both calls can run for either pair.
    xulSet.erase(u"KivoraInfobarWindow");
    xulSet.erase(u"KivoraToolbarWindow");
    EXPECT_EQ(xulSet, htmlSet);
  }
}

// Requires the same main button, its title and state attributes and the assist button on each
// toolbar page. The attributes need only exist, whatever value they start with.
TEST_F(ResourceModuleTest, TheToolbarPagesCarryBothButtonsAndTheStateTheControllerDraws) {
  for (const char16_t* name :
       {u"kvdToolbarIE.html", u"kvdToolbarIE_SF.html", u"kvdToolbarFF.XUL", u"kvdToolbarChrome.html"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    std::shared_ptr<CHtmlMarkupNode> page = Page(name);
    ASSERT_TRUE(page);
    CHtmlMarkupNode* button = page->FindById(u"idKivoraButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->Attribute(u"title"));
    EXPECT_TRUE(button->Attribute(u"state"));
    EXPECT_TRUE(page->FindById(u"idKivoraAssistButton"));
  }
}

TEST_F(ResourceModuleTest, TheBarsStringsLoadAndTheirFormatsTakeTheirArguments) {
  // LoadString takes no module argument and finds the strings through this global, as the last
  // check of the test shows.
  g_kivoraResourceModule = module;
  std::u16string text;
  ASSERT_TRUE(CInfoBarMode::LoadString(141, text));
  // The whole result is compared, which fixes both the wording and an integer conversion in string
  // 141. The argument's type has to match the conversion in the string.
  EXPECT_EQ(FormatWide(text.c_str(), 3), u"Logins (3)");
  ASSERT_TRUE(CInfoBarMode::LoadString(188, text));
  // Only the inserted site name is looked for, so the sentence around it can be reworded without
  // touching the test.
  EXPECT_NE(FormatWide(text.c_str(), u"example.com").find(u"example.com"), std::u16string::npos);
  ASSERT_TRUE(CInfoBarMode::LoadString(127, text));
  // The marker is looked for in the raw string, without FormatWide, because it is literal text and
  // not a format conversion.
  EXPECT_NE(text.find(u"<url>"), std::u16string::npos);
  // Every string the bars, the toolbar and the menus load is there and says something.
  const UINT ids[] = {124, 125, 126, 127, 129, 136, 137, 138, 139, 141, 144, 145, 146, 149, 150, 156, 157,
                      160, 161, 163, 164, 165, 169, 170, 173, 174, 175, 176, 177, 178, 181, 184, 188, 189,
                      190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 210, 211, 322};
  // Non-fatal checks with the id as message let a single run list each string that fails to load
  // or is empty.
  for (UINT id : ids) {
    EXPECT_TRUE(CInfoBarMode::LoadString(id, text)) << id;
    EXPECT_FALSE(text.empty()) << id;
  }
  // An id without a string has to fail; otherwise the successes above would prove nothing.
  EXPECT_FALSE(CInfoBarMode::LoadString(1, text));
  // Without a module even id 141, loaded earlier, must fail. This also leaves no global handle
  // behind when TearDown frees the module.
  g_kivoraResourceModule = nullptr;
  EXPECT_FALSE(CInfoBarMode::LoadString(141, text));
}

// A tab of the plug-in with the committed module as its localised resource module.
class ResourceModuleTabTest : public testing::Test {
 protected:
  // The global is set last, after the load has been asserted, so a failed load is never published.
  void SetUp() override {
    ASSERT_EQ(env.OpenTab(1), S_OK);
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), kModulePath));
    module = LoadDataFileModule(kModulePath);
    ASSERT_TRUE(module);
    g_kivoraResourceModule = module;
  }
  // The tab in env lives on until after TearDown, so the global is cleared before the handle is
  // freed and nothing can load strings through a stale one.
  void TearDown() override {
    g_kivoraResourceModule = nullptr;
    FreeDataFileModule(module);
  }

  CPluginTabEnvironment env;
  HMODULE module = nullptr;
};

// Takes both addresses from the module, strings 195 and 196, so the test follows the committed
// resources instead of repeating them.
TEST_F(ResourceModuleTabTest, NavigatingToTheRedirectedAddressGoesToItsTarget) {
  std::optional<std::u16string> from = FindResourceString(195), to = FindResourceString(196);
  ASSERT_TRUE(from && to);
  env.Navigate(u"https://www.example.com/");
  // An ordinary address must record no redirect. The single entry expected below therefore comes
  // from the second navigation alone.
  EXPECT_TRUE(env.Tab(1).Redirects().empty());
  env.Navigate(*from);
  EXPECT_EQ(env.Tab(1).Redirects(), std::vector<std::u16string>{*to});
}

// Follows one bar through its life: shown through the tab's info bar object, drawn from the
// installed page, changed through its markup, and closed by a click whose effect is read back from
// the settings.
TEST_F(ResourceModuleTabTest, TheBandShowsTheBarsSectionOfTheLoadedPageAndItsClicksAct) {
  CComPtr<CKivoraInfoBarImpl> infobar;
  ASSERT_EQ(env.Instance(1)->GetInfoBar(infobar.Put()), S_OK);
  ASSERT_EQ(infobar->ShowBar(std::make_shared<CDisablePasswordManagerPromptBar>(), true), S_OK);
  env.Pump(100);
  env.Pump();
  CInfobarHost& band = env.Tab(1).Infobar();
  ASSERT_TRUE(band.Document()) << band.PageError();
  // The container's type equals the name of the section that holds this bar's controls in the
  // page.
  EXPECT_EQ(band.Element(u"InfobarContainer")->Attribute(u"type"), u"DisablePasswordManagerPrompt");
  CComPtr<CToolbarElement> no = band.Element(u"IDDisablePasswordManagerNoBtn");
  ASSERT_TRUE(no);
  EXPECT_FALSE(no->Text().empty());
  // Markup written into the page makes elements the bars reach by id.
  CComPtr<CToolbarElement> combo = band.Element(u"IdentitiesComboBoxDiv");
  ASSERT_EQ(combo->SetHtml(u"<span id=\"ChosenIdentity\">Home</span>"), S_OK);
  ASSERT_TRUE(band.Element(u"ChosenIdentity"));
  EXPECT_EQ(band.Element(u"ChosenIdentity")->Text(), u"Home");
  // Replacing the markup must also take the earlier element out of the id lookup, so a bar cannot
  // go on reaching a control that has left the page.
  ASSERT_EQ(combo->SetHtml(u""), S_OK);
  EXPECT_FALSE(band.Element(u"ChosenIdentity"));

  ASSERT_EQ(band.Click(u"IDDisablePasswordManagerNoBtn"), S_OK);
  env.Pump();
  EXPECT_FALSE(band.Visible());
  // The settings object is created after the click, and stored starts at 0, so the value compared
  // is one that GetBrowserPasswordManager delivered.
  CKivoraSettings settings;
  DWORD stored = 0;
  ASSERT_EQ(settings.GetBrowserPasswordManager(&stored), S_OK);
  EXPECT_EQ(stored, BROWSER_PASSWORD_MANAGER_LEAVE);
}

}  // namespace
