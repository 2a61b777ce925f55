/*
 * Drives the info bars that deal with the vault password, its setup and the security override, and
 * checks what their answers do. A test puts text into page elements, hands an element id to the
 * bar's Act, then reads back the page's attributes, the owner's recorded fill state and the
 * service's profile state. The fixture adds the elements, the strings and a scripted message box
 * before each test. The vault state has to be prepared before a bar renders, because rendering
 * already depends on whether a vault exists. IsSticky tells whether an answer left the bar open.
 */
#include <gtest/gtest.h>

#include "framework/KivoraSettings.h"
#include "framework/PromptTracker.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/ui/BarTestFixture.h"
#include "ui/LoginToKivoraBar.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/SecurityOverrideBar.h"
#include "ui/SetupKivoraBar.h"
#include "ui/ValidatePasswordBar.h"
#include "ui/VaultPwdSecurityPromptBar.h"
#include "vault/VaultState.h"

namespace {

// Has to differ from kTestVaultPassword, or the refusal checks would log in.
constexpr char16_t kWrongPassword[] = u"not-the-password";

class VaultBarsTest : public BarTest {
 protected:
  void SetUp() override {
    BarTest::SetUp();
    for (const char16_t* id : kVaultElements) Band().AddElement(id);
    Band().Element(u"KivoraLoginBtn")->SetAttribute(u"hasvault", u"yes");  // as the page starts it
    RegisterMessageBoxDialog();
    // The answerer reads boxAnswer at the moment a box opens, so a test can change the answer
    // between two clicks without registering again.
    SetMessageBoxAnswerer([this](const MessageBoxRecord&) { return boxAnswer; });
  }
  void TearDown() override {
    UnregisterMessageBoxDialog();
    BarTest::TearDown();
  }
  // A vault that exists and is logged out.
  std::u16string StartLoggedOutVault() {
    env.StartService();
    std::u16string id;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this method
    // has one to return. A failure is recorded and the test runs on.
    EXPECT_EQ(env.service->CreateProfile(u"Test vault", PROFILE_KIND_LOCAL, kTestVaultPassword, &id), S_OK);
    env.service->Logout();
    EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);
    return id;
  }
  // Attaches the bar to the band directly instead of going through infobar->ShowBar, so a test
  // calls Render and Act itself and needs no pumping.
  template <class Bar, class... A>
  std::shared_ptr<Bar> Attached(A... args) {
    auto bar = std::make_shared<Bar>(args...);
    bar->Attach(&Band());
    return bar;
  }
  void Type(const char16_t* box, const char16_t* text) { Band().Element(box)->Type(text); }
  // Anything other than exactly "yes" counts as shown.
  bool Hidden(const char16_t* id) { return AttributeOf(id, u"hide") == u"yes"; }
  static std::u16string MenuText(COwnerDrawMenu& menu, UINT command) {
    if (!menu.Items().items) return u"<none>";
    for (const COwnerDrawMenuItem* item : *menu.Items().items)
      if (item->command == command) return std::u16string(item->text.ToView());
    return u"<none>";
  }

  // SetUp creates an element for each of these ids. KivoraLoginBtn must stay in the list because
  // SetUp sets an attribute on it right afterwards.
  static constexpr const char16_t* kVaultElements[] = {
      u"LoginToKivora_Caption", u"LoginInfobarPwdEditText", u"LoginVaultPwdSecurityErrorMsg", u"KivoraLoginBtn",
      u"VaultLockLogoID", u"InfobarEditTextDivID", u"VaultPwdSecurityCaption", u"InfobarPwdEditText",
      u"VaultPwdSecurityErrorMsg", u"KivoraSetupBtn"};
  // The tests compare against these texts literally, so a change here needs the same change in the
  // expectations.
  CUiStringsScope vaultStrings{{{138, "Stop asking to log in?"},
                                {139, "Kivora"},
                                {144, "Never fill such pages"},
                                {145, "Always fill such pages"},
                                {146, "Always fill pages like this?"},
                                {189, "Type the vault password to fill the login"},
                                {190, "Type the vault password to fill the card"},
                                {198, "Your logins are waiting"},
                                {199, "Vault password"}}};
  // The default is No, so a test has to ask for the confirmed path explicitly.
  UINT boxAnswer = MBD_NO;
};

TEST_F(VaultBarsTest, TheLogInBarWritesItsCaptionOnlyInTheCaptionVariantAndStartsWithAnEmptyBox) {
  StartLoggedOutVault();
  for (bool caption : {false, true}) {
    // Caption and box are refilled on each pass, so neither variant can pass on what the other one
    // left behind.
    Band().Element(u"LoginToKivora_Caption")->SetText(u"as the page has it");
    Type(u"LoginInfobarPwdEditText", u"left over");
    auto bar = Attached<CLoginToKivoraBar>(caption);
    ASSERT_EQ(bar->Render(scope.owner), S_OK);
    EXPECT_EQ(TextOf(u"LoginToKivora_Caption"), caption ? u"Your logins are waiting" : u"as the page has it");
    EXPECT_TRUE(Hidden(u"LoginVaultPwdSecurityErrorMsg"));
    EXPECT_EQ(AttributeOf(u"LoginInfobarPwdEditText", u"placeholder"), u"Vault password");
    EXPECT_EQ(AttributeOf(u"LoginInfobarPwdEditText", u"value"), u"Vault password");
    EXPECT_EQ(AttributeOf(u"KivoraLoginBtn", u"hasvault"), u"yes");  // a local vault exists
    // The placeholder shown as its value is no password: the box reads as empty.
    EXPECT_EQ(bar->SubmitVaultPassword(), TOOLBAR_E_EMPTY_PASSWORD);
  }
}

TEST_F(VaultBarsTest, WithoutAnyVaultTheLogInBarTurnsIntoASetUpButtonThatOpensTheMainUi) {
  env.StartService();  // no vault profile at all, and no account
  auto bar = Attached<CLoginToKivoraBar>(false);
  ASSERT_EQ(bar->Render(scope.owner), S_OK);
  EXPECT_EQ(AttributeOf(u"KivoraLoginBtn", u"hasvault"), u"no");
  EXPECT_TRUE(Hidden(u"VaultLockLogoID"));
  EXPECT_TRUE(Hidden(u"InfobarEditTextDivID"));
  // Even with a password in the box, the click has no vault to log in to and asks for the main UI
  // instead.
  Type(u"LoginInfobarPwdEditText", kTestVaultPassword);
  ASSERT_EQ(bar->Act(u"KivoraLoginBtn", scope.owner), S_OK);
  EXPECT_EQ(env.service->LaunchRequests().size(), 1u);
  EXPECT_TRUE(bar->IsSticky());
}

TEST_F(VaultBarsTest, AClickIntoTheBoxDoesNothingWhileEnterActs) {
  auto login = Attached<CLoginToKivoraBar>(false);
  auto check = Attached<CVaultPwdSecurityPromptBar>(1);
  // The raw pointers stay valid because the two shared pointers above outlive the loop.
  const struct {
    CInfoBarMode* bar;
    const char16_t* box;
  } cases[] = {{login.get(), u"LoginInfobarPwdEditText"}, {check.get(), u"InfobarPwdEditText"}};
  for (const auto& c : cases) {
    // The same box id gives two results depending on the second argument: 0 is ignored, 5 acts.
    // The logo button opens its menu with 0, so 0 is not ignored for every element.
    EXPECT_EQ(c.bar->PreFilter(c.box, 0), BAR_IGNORE);
    EXPECT_EQ(c.bar->PreFilter(c.box, 5), BAR_ACT);
    EXPECT_EQ(c.bar->PreFilter(u"KivoraLogoButton", 0), BAR_MENU);
    EXPECT_EQ(c.bar->PreFilter(u"Unknown", 0), BAR_IGNORE);
  }
  EXPECT_EQ(login->Classify(u"KivoraNotNowBtn"), BAR_ACT);
  // An id with a numeric suffix is classified like the plain one.
  EXPECT_EQ(login->Classify(u"KivoraNeverBtn_1"), BAR_ACT);
  EXPECT_EQ(check->Classify(u"VaultPwdSecurityBtn"), BAR_ACT);
}

TEST_F(VaultBarsTest, TheLogInBarLogsInWithTheRightPasswordAndShowsTheErrorOtherwise) {
  const std::u16string id = StartLoggedOutVault();
  auto bar = Attached<CLoginToKivoraBar>(false);
  ASSERT_EQ(bar->Render(scope.owner), S_OK);

  // Empty: the error shows and the vault is not asked.
  EXPECT_EQ(bar->SubmitVaultPassword(), TOOLBAR_E_EMPTY_PASSWORD);
  EXPECT_FALSE(Hidden(u"LoginVaultPwdSecurityErrorMsg"));

  // Wrong: refused, the box emptied, the error shown, the vault still closed.
  bar->Render(scope.owner);
  // The render just before hides the error left by the empty attempt, so finding it visible below
  // is the work of this wrong password.
  Type(u"LoginInfobarPwdEditText", kWrongPassword);
  // Act returns S_OK for a refused password too. Only the page and the profile state tell the
  // outcome.
  ASSERT_EQ(bar->Act(u"KivoraLoginBtn", scope.owner), S_OK);
  EXPECT_FALSE(Hidden(u"LoginVaultPwdSecurityErrorMsg"));
  EXPECT_EQ(TextOf(u"LoginInfobarPwdEditText"), u"");
  EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);

  // Right, with Enter in the box.
  Type(u"LoginInfobarPwdEditText", kTestVaultPassword);
  // Passing the box's own id to Act submits the password just as the button's id does.
  ASSERT_EQ(bar->Act(u"LoginInfobarPwdEditText", scope.owner), S_OK);
  EXPECT_NE(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);
  EXPECT_TRUE(bar->IsSticky());
}

TEST_F(VaultBarsTest, ASignedInAccountsOnlineVaultFirstMakesEveryPasswordFail) {
  // The recording server answers the commands here, so the test never calls StartService. Its
  // profile list holds a single entry of the online kind.
  CRecordingProfileServer server(env);
  CComPtr<IObjectList> profiles = CreateObjectList();
  CComPtr<IPropertyCollection> profile = CreatePropertyCollection();
  profile->SetDword(PROFILE_KEY_KIND, PROFILE_KIND_ONLINE);
  profiles->Append(profile);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, CComPtr<IFrameworkObject>(profiles.Get()));
  scope.owner->accountSignedIn = true;
  auto bar = Attached<CLoginToKivoraBar>(false);
  bar->Render(scope.owner);
  // This is the password that works for a local vault, so the failure comes from the kind of
  // profile and not from the text.
  Type(u"LoginInfobarPwdEditText", kTestVaultPassword);
  EXPECT_EQ(bar->SubmitVaultPassword(), E_FAIL);
  // The attempt fails before any login command is sent.
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_LOGINPROFILE), 0u);
  EXPECT_FALSE(Hidden(u"LoginVaultPwdSecurityErrorMsg"));
}

TEST_F(VaultBarsTest, InChromeTheClickArmsTheDeferredStepWithTheBarInsteadOfLoggingIn) {
  const std::u16string id = StartLoggedOutVault();
  scope.owner->browserType = BROWSER_TYPE_CHROME;
  auto login = Attached<CLoginToKivoraBar>(false);
  auto check = Attached<CVaultPwdSecurityPromptBar>(1);
  login->Render(scope.owner);
  Type(u"LoginInfobarPwdEditText", kTestVaultPassword);
  Type(u"InfobarPwdEditText", kTestVaultPassword);
  // Clicked twice on purpose: each click arms its own entry, so two log-in clicks and one
  // re-prompt click make three.
  login->Act(u"KivoraLoginBtn", scope.owner);
  login->Act(u"KivoraLoginBtn", scope.owner);
  check->Act(u"VaultPwdSecurityBtn", scope.owner);
  ASSERT_EQ(scope.owner->armedBars.size(), 3u);
  EXPECT_EQ(scope.owner->armedBars[0].first, 183u);
  EXPECT_EQ(scope.owner->armedBars[1].first, 183u);
  // The owner keeps only a weak reference to the bar, so lock() succeeds here because the test
  // still holds login and check.
  EXPECT_EQ(scope.owner->armedBars[0].second.lock(), login);
  EXPECT_EQ(scope.owner->armedBars[2].first, 184u);
  EXPECT_EQ(scope.owner->armedBars[2].second.lock(), check);
  EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);  // nothing sent yet
  EXPECT_EQ(scope.owner->fillQueueFlags, 0u);
}

TEST_F(VaultBarsTest, NeverAnsweredYesSwitchesTheLogInPromptOffAndNoChangesNothing) {
  StartLoggedOutVault();
  // No has to come first. The Yes pass stores the setting as off, and the No pass would then read
  // that stored value.
  for (UINT answer : {MBD_NO, MBD_YES}) {
    boxAnswer = answer;
    auto bar = Attached<CLoginToKivoraBar>(false);
    ASSERT_EQ(bar->Act(u"KivoraNeverBtn", scope.owner), S_OK);
    bool show = true;
    const HRESULT read = CKivoraSettings().GetUserBool(u"LoginVaultPrompt", &show);
    if (answer == MBD_NO) {
      EXPECT_TRUE(bar->IsSticky());
      // After No the setting may never have been written, so a failed read is accepted as well as
      // a stored true.
      EXPECT_TRUE(FAILED(read) || show);
    } else {
      EXPECT_FALSE(bar->IsSticky());
      EXPECT_EQ(read, S_OK);
      EXPECT_FALSE(show);
    }
  }
  auto bar = Attached<CLoginToKivoraBar>(false);
  bar->Act(u"KivoraNotNowBtn", scope.owner);
  EXPECT_FALSE(bar->IsSticky());
}

TEST_F(VaultBarsTest, ValidateSendsTheMainUiItsPageAndClearsTheLogInPromptCounters) {
  StartLoggedOutVault();
  // Two calls bring PerDay to 2. Without this the zeros checked at the end could come from
  // counters that never started. The tracker objects are temporaries, so the counts live in the
  // settings store.
  for (int i = 0; i < 2; ++i) {
    CPromptTracker().ShouldShow(PROMPT_LOGIN);
    CClock::Advance(5000);
  }
  ASSERT_EQ(ReadSettingsDword(CPromptTracker().GetPromptKey(PROMPT_LOGIN), u"PerDay"), 2u);
  auto bar = Attached<CValidatePasswordBar>();
  EXPECT_EQ(std::u16string(bar->GetName()), u"ValidatePassword");
  EXPECT_EQ(bar->Classify(u"KivoraValidateBtn"), BAR_ACT);
  EXPECT_EQ(bar->Classify(u"KivoraNotNowBtn"), BAR_ACT);
  ASSERT_EQ(bar->Act(u"KivoraValidateBtn", scope.owner), S_OK);
  ASSERT_EQ(mainUi.commands.size(), 1u);
  EXPECT_EQ(mainUi.commands[0].first, MakeGuid("8846A65B-F6D4-44CB-A8D0-AE9631034E47"));
  IPropertyCollection* sent = mainUi.commands[0].second;
  // Both values start out empty, so the checks below pass only if the getters really filled them
  // in.
  BYTE validate = 0;
  GUID page{};
  EXPECT_TRUE(sent->GetBool(2002, &validate));
  EXPECT_TRUE(validate);
  EXPECT_TRUE(sent->GetGuid(1, &page));
  EXPECT_EQ(page, MakeGuid("154AC05E-DF8C-44B5-9372-C61E6626EE58"));
  EXPECT_EQ(ReadSettingsDword(CPromptTracker().GetPromptKey(PROMPT_LOGIN), u"PerDay"), 0u);
  EXPECT_EQ(ReadSettingsDword(CPromptTracker().GetPromptKey(PROMPT_LOGIN), u"TotalViews"), 0u);
  EXPECT_TRUE(bar->IsSticky());
}

TEST_F(VaultBarsTest, TheRePromptCaptionFollowsTheFillKindAndOnlyInternetExplorerShowsTheValue) {
  const struct {
    BYTE forLoginFill;
    UINT browser;
    std::u16string caption;
    std::u16string value;
  } cases[] = {{1, BROWSER_TYPE_IE, u"Type the vault password to fill the login", u"Vault password"},
               {0, BROWSER_TYPE_FIREFOX, u"Type the vault password to fill the card", u""},
               {0, BROWSER_TYPE_CHROME, u"Type the vault password to fill the card", u""}};
  for (const auto& c : cases) {
    // A new element drops the attributes of the previous case. Otherwise the "Vault password"
    // value from the Internet Explorer case would still be there when the Firefox case expects an
    // empty one.
    Band().RemoveElement(u"InfobarPwdEditText");
    Band().AddElement(u"InfobarPwdEditText");
    scope.owner->browserType = c.browser;
    auto bar = Attached<CVaultPwdSecurityPromptBar>(c.forLoginFill);
    ASSERT_EQ(bar->Render(scope.owner), S_OK);
    EXPECT_EQ(TextOf(u"VaultPwdSecurityCaption"), c.caption);
    EXPECT_EQ(AttributeOf(u"InfobarPwdEditText", u"placeholder"), u"Vault password");
    EXPECT_EQ(AttributeOf(u"InfobarPwdEditText", u"value"), c.value);
    EXPECT_TRUE(Hidden(u"VaultPwdSecurityErrorMsg"));
  }
}

TEST_F(VaultBarsTest, TheRePromptLetsTheFillsRunOnlyWithTheRightPasswordAndThenHides) {
  env.StartWithOpenVault();
  // Both fill kinds must behave alike, so the owner's flags and run count are cleared before each
  // pass and the same numbers hold for 1 and 0.
  for (BYTE forLoginFill : {1, 0}) {
    scope.owner->fillQueueFlags = 0;
    scope.owner->fillRuns = 0;
    auto bar = std::make_shared<CVaultPwdSecurityPromptBar>(forLoginFill);
    // This test goes through the real show path: ShowBar accepts the bar, and ShowPending has to
    // run before the page shows it.
    ASSERT_EQ(infobar->ShowBar(bar, false), S_OK);
    ShowPending();
    ASSERT_EQ(ShownType(), u"VaultPwdSecurityPrompt");

    EXPECT_EQ(bar->VerifyVaultPassword(scope.owner), TOOLBAR_E_EMPTY_PASSWORD);
    EXPECT_FALSE(Hidden(u"VaultPwdSecurityErrorMsg"));
    Type(u"InfobarPwdEditText", kWrongPassword);
    bar->Act(u"VaultPwdSecurityBtn", scope.owner);
    EXPECT_FALSE(Hidden(u"VaultPwdSecurityErrorMsg"));
    EXPECT_EQ(TextOf(u"InfobarPwdEditText"), u"");
    // Neither the empty nor the wrong attempt may set a queue flag or start a fill. The right
    // password then sets 0x1 and runs the fills once.
    EXPECT_EQ(scope.owner->fillQueueFlags, 0u);
    EXPECT_EQ(scope.owner->fillRuns, 0);

    Type(u"InfobarPwdEditText", kTestVaultPassword);
    bar->Act(u"InfobarPwdEditText", scope.owner);  // Enter in the box
    EXPECT_EQ(scope.owner->fillQueueFlags, 0x1u);
    EXPECT_EQ(scope.owner->fillRuns, 1);
    EXPECT_TRUE(Hidden(u"VaultPwdSecurityErrorMsg"));
    // Visibility is read only after both pumps, so the test requires the bar to end up hidden, not
    // to be hidden when Act returns.
    scope.Pump(300);
    scope.Pump(1000);
    EXPECT_FALSE(Band().Visible());
  }
  // A null owner is rejected even on a bar that was never attached.
  EXPECT_EQ(CVaultPwdSecurityPromptBar(1).VerifyVaultPassword(nullptr), E_INVALIDARG);
}

TEST_F(VaultBarsTest, TheSecurityOverrideAnswersSetTheQueueAndCloseTheBar) {
  auto yes = Attached<CSecurityOverrideBar>();
  ASSERT_EQ(yes->Act(u"KivoraSecurityOverrideYes", scope.owner), S_OK);
  EXPECT_EQ(scope.owner->fillQueueFlags, 0x4u);
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_EQ(scope.owner->fillCancels, 0);
  EXPECT_FALSE(yes->IsSticky());

  // Only the flags are reset. fillRuns keeps the 1 from the Yes answer, so finding 1 again below
  // means No started no fill.
  scope.owner->fillQueueFlags = 0;
  auto no = Attached<CSecurityOverrideBar>();
  ASSERT_EQ(no->Act(u"KivoraSecurityOverrideNo", scope.owner), S_OK);
  EXPECT_EQ(scope.owner->fillCancels, 1);
  EXPECT_EQ(scope.owner->fillQueueFlags, 0u);
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_FALSE(no->IsSticky());
  // On this bar the Never button opens a menu, while on the log-in bar it acts at once.
  EXPECT_EQ(no->Classify(u"KivoraNeverBtn"), BAR_MENU);
  EXPECT_EQ(no->Classify(u"KivoraSecurityOverrideYes_2"), BAR_ACT);
}

TEST_F(VaultBarsTest, TheSecurityOverrideMenuStoresTheStandingAnswer) {
  env.StartWithOpenVault();
  auto bar = Attached<CSecurityOverrideBar>();
  COwnerDrawMenu menu;
  ASSERT_TRUE(bar->ShowMenu(u"KivoraNeverBtn", scope.owner, &menu));
  EXPECT_EQ(MenuText(menu, 102), u"Always fill such pages");
  EXPECT_EQ(MenuText(menu, 103), u"Never fill such pages");

  boxAnswer = MBD_NO;
  bar->OnMenuCommand(0, 102, scope.owner);
  // Starts at a value that is none of the expected answers, so the getter must overwrite it.
  DWORD answer = 99;
  ASSERT_EQ(GetProfileSetting2003(&answer), S_OK);
  EXPECT_EQ(answer, SECURITY_OVERRIDE_ASK);
  EXPECT_EQ(scope.owner->fillRuns, 0);
  EXPECT_TRUE(bar->IsSticky());

  boxAnswer = MBD_YES;
  // A confirmed "always" stores the standing answer and also releases the waiting fill with 0x4,
  // the same flag the Yes button sets. The declined attempt above did neither.
  bar->OnMenuCommand(0, 102, scope.owner);
  ASSERT_EQ(GetProfileSetting2003(&answer), S_OK);
  EXPECT_EQ(answer, SECURITY_OVERRIDE_ALLOWED);
  EXPECT_EQ(scope.owner->fillQueueFlags, 0x4u);
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_FALSE(bar->IsSticky());

  scope.owner->fillQueueFlags = 0;
  auto never = Attached<CSecurityOverrideBar>();
  // boxAnswer is still MBD_YES from the step before, so a confirmation here would be accepted.
  never->OnMenuCommand(0, 103, scope.owner);
  ASSERT_EQ(GetProfileSetting2003(&answer), S_OK);
  EXPECT_EQ(answer, SECURITY_OVERRIDE_REFUSED);
  // The count is never reset, so it covers the whole test: one broadcast in all.
  EXPECT_EQ(scope.owner->broadcasts, 1);
  EXPECT_EQ(scope.owner->fillRuns, 1);  // no fill
  EXPECT_EQ(scope.owner->fillQueueFlags, 0u);
  EXPECT_FALSE(never->IsSticky());
}

TEST_F(VaultBarsTest, TheSetUpButtonOpensTheMainUiAndTheBarStays) {
  env.StartService();
  auto bar = Attached<CSetupKivoraBar>();
  EXPECT_EQ(bar->Classify(u"KivoraSetupBtn"), BAR_ACT);
  // This bar has no "not now" action, and the id that acts on the log-in bar is ignored here.
  EXPECT_EQ(bar->Classify(u"KivoraNotNowBtn"), BAR_IGNORE);
  ASSERT_EQ(bar->Act(u"KivoraSetupBtn", scope.owner), S_OK);
  EXPECT_EQ(env.service->LaunchRequests().size(), 1u);
  EXPECT_TRUE(bar->IsSticky());
}

}  // namespace
