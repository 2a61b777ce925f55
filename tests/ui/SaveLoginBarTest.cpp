/*
 * Tests the infobar that offers to save a submitted login, add it beside stored ones or update a
 * changed password. A bar is built from a record, a flag that is true for a new login and false
 * for a changed password, and the number of logins already stored; AttachTo then has to come
 * before Render, Act, ShowMenu or OnEvent. Render fills the band's page, and Act carries out the
 * button with the given id. Results are read from the page, from the vault through LoginsFor, from
 * IsSticky, which tells whether the bar stays, and from the name of the bar queued to follow it.
 */
#include <gtest/gtest.h>

#include "platform/services/ProfileServerProtocol.h"
#include "tests/ui/BarTestFixture.h"
#include "ui/ErrorPageBar.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/SaveLoginBar.h"
#include "vault/SiteLists.h"
#include "vault/VaultState.h"

namespace {

using SaveLoginBarTest = BarTest;

TEST_F(SaveLoginBarTest, TheNameFollowsTheSubmitKindAndTheStoredCount) {
  const CVaultRecordRef record = NewLogin(u"n1", u"Bank", u"ann");
  // The name is copied while the temporary bar still exists, so the comparison does not depend on
  // the bar's lifetime.
  EXPECT_EQ(std::u16string(CSaveLoginBar(record, true, 0).GetName()), u"SaveLogin");
  EXPECT_EQ(std::u16string(CSaveLoginBar(record, true, 2).GetName()), u"SaveAdditionalLogin");
  EXPECT_EQ(std::u16string(CSaveLoginBar(record, false, 0).GetName()), u"SaveNewPassword");
  EXPECT_EQ(std::u16string(CSaveLoginBar(record, false, 3).GetName()), u"SaveNewPassword");
}

TEST_F(SaveLoginBarTest, TheChangedPasswordLabelShortensLongSiteNamesAndTheSiteNameStopsAtDoubleHyphens) {
  // The label takes up to 32 UTF-16 units of the name. Forty letters become 29 plus three dots,
  // again 32, and exactly 32 stay whole. In the last case a cut at 29 would fall inside the emoji,
  // which takes two units, so 28 remain. The text box is not shortened; it drops just the double
  // hyphens with what follows, and the outer blanks.
  const struct {
    std::u16string stored;
    std::u16string label;
    std::u16string box;
  } cases[] = {
      {std::u16string(40, u'a'), u"Update the password of " + std::u16string(29, u'a') + u"...?", std::u16string(40, u'a')},
      {std::u16string(32, u'b'), u"Update the password of " + std::u16string(32, u'b') + u"?", std::u16string(32, u'b')},
      {u"  bank.example -- Online banking ", u"Update the password of bank.example?", u"bank.example"},
      // A character beyond the BMP across the cut is dropped whole, never split.
      {std::u16string(28, u'c') + u"\U0001F600" + std::u16string(10, u'c'),
       u"Update the password of " + std::u16string(28, u'c') + u"...?",
       std::u16string(28, u'c') + u"\U0001F600" + std::u16string(10, u'c')},
  };
  for (const auto& c : cases) {
    CSaveLoginBar bar(NewLogin(u"s1", c.stored, u"ann"), false, 1);
    AttachTo(bar);
    ASSERT_EQ(bar.Render(scope.owner), S_OK);
    EXPECT_EQ(TextOf(u"SaveNewPasswordLabel"), c.label);
    EXPECT_EQ(TextOf(u"IDSaveNewPwdIBSiteName"), c.box);
  }
}

TEST_F(SaveLoginBarTest, UniqueSiteNamesCountUpFromTheTextAfterTheFirstBlank) {
  env.StartWithOpenVault();
  std::u16string unique;
  EXPECT_EQ(CSaveLoginBar::MakeUniqueSiteName(u"", unique), E_INVALIDARG);
  Store(u"a", u"Bank", u"ann");
  ASSERT_EQ(CSaveLoginBar::MakeUniqueSiteName(u"Bank", unique), S_OK);
  EXPECT_EQ(unique, u"Bank 1");
  Store(u"b", u" Bank 1 ", u"bob");  // compared trimmed
  Store(u"c", u"My Bank", u"cy");
  // A taken name is split at its first blank, and what follows gives way to a number. Bank and
  // Bank 1 are both taken, hence Bank 2, while My Bank keeps only My and becomes My 1. The
  // comparison respects case, so bank is free and comes back unchanged, as does Shop.
  const struct {
    std::u16string name;
    std::u16string unique;
  } cases[] = {{u"Bank", u"Bank 2"}, {u"My Bank", u"My 1"}, {u"bank", u"bank"}, {u"Shop", u"Shop"}};
  for (const auto& c : cases) {
    ASSERT_EQ(CSaveLoginBar::MakeUniqueSiteName(c.name, unique), S_OK);
    EXPECT_EQ(unique, c.unique) << Utf16ToUtf8(c.name);
  }
}

TEST_F(SaveLoginBarTest, AnAdditionalLoginOverTwoStoredHidesReplaceAndSwitchesToTheNewLoginSection) {
  env.StartWithOpenVault();
  Store(u"a", u"Bank", u"ann");
  Store(u"b", u"Bank 1", u"bob");
  CSaveLoginBar two(NewLogin(u"n", u"Bank", u"cy"), true, 2);
  AttachTo(two);
  ASSERT_EQ(two.Render(scope.owner), S_OK);
  EXPECT_EQ(AttributeOf(u"KivoraReplaceLoginBtn", u"hide"), u"yes");
  EXPECT_EQ(ShownType(), u"SaveAdditionalNewLogin");
  EXPECT_EQ(AttributeOf(u"IDSaveNeverBtn_Save", u"hide"), u"no");
  // The record says Bank, but Bank and Bank 1 are both stored, so the box offers the next free
  // name.
  EXPECT_EQ(TextOf(u"IDSaveAdditionalLoginIBSiteName"), u"Bank 2");

  // The first bar switched the container's type. It is set back by hand so that the check below
  // can tell whether the second bar leaves it alone.
  Band().Element(u"InfobarContainer")->SetAttribute(u"type", u"SaveAdditionalLogin");
  // The bar goes by the count it is given, not by the vault: two logins are still stored, yet with
  // a count of 1 the replace button stays visible.
  CSaveLoginBar one(NewLogin(u"n", u"Shop", u"cy"), true, 1);
  AttachTo(one);
  ASSERT_EQ(one.Render(scope.owner), S_OK);
  EXPECT_EQ(AttributeOf(u"KivoraReplaceLoginBtn", u"hide"), u"no");
  EXPECT_EQ(ShownType(), u"SaveAdditionalLogin");
  EXPECT_EQ(TextOf(u"IDSaveAdditionalLoginIBSiteName"), u"Shop");
}

TEST_F(SaveLoginBarTest, ATypedSiteNameLosesDoubleHyphensAndTheFirstSaveAsksAboutAutosave) {
  env.StartWithOpenVault();
  // The question about autosave comes when autosave is off and the user has not answered yet, so
  // both values are set explicitly. The next test differs in the answer and gets no prompt.
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED, false)));
  CSaveLoginBar bar(NewLogin(u"n", u"bank.example", u"ann"), true, 0);
  AttachTo(bar);
  ASSERT_EQ(bar.Render(scope.owner), S_OK);
  EXPECT_EQ(TextOf(u"IDSaveIBSiteName"), u"bank.example");
  // Typed after Render, which would otherwise write its own text into the box. The save trims the
  // blanks and turns the double hyphen into a single one, giving a-b.
  Band().Element(u"IDSaveIBSiteName")->SetText(u"  a--b  ");
  ASSERT_EQ(bar.Act(u"KivoraSaveBtn", scope.owner), S_OK);
  EXPECT_EQ(LoginsFor(), (std::vector<StoredLogin>{{u"a-b", u"ann"}}));
  EXPECT_EQ(bar.State(), SAVE_BAR_SAVED);
  EXPECT_EQ(infobar->PendingBarName(), u"AutosaveSettingPrompt");
}

TEST_F(SaveLoginBarTest, ASaveAfterTheAutosaveAnswerShowsTheSavedSectionAndStays) {
  env.StartWithOpenVault();
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED, true)));
  CSaveLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, 0);
  AttachTo(bar);
  // The drop-down's save entry stores the login like the plain save button, and it works here
  // without a Render before it.
  ASSERT_EQ(bar.Act(u"KivoraSaveDropDownBtn", scope.owner), S_OK);
  EXPECT_EQ(ShownType(), u"SaveLoginPassStatus");
  EXPECT_TRUE(bar.IsSticky());
  EXPECT_EQ(infobar->PendingBarName(), u"");
  EXPECT_EQ(LoginsFor().size(), 1u);
}

TEST_F(SaveLoginBarTest, AClickOnAMissingSaveButtonSavesNothing) {
  env.StartWithOpenVault();
  Band().RemoveElement(u"KivoraSaveBtn");
  CSaveLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, 0);
  AttachTo(bar);
  // Act returns S_OK although nothing was done, so the empty vault and the unchanged state are
  // what prove that the click was ignored.
  ASSERT_EQ(bar.Act(u"KivoraSaveBtn", scope.owner), S_OK);
  EXPECT_TRUE(LoginsFor().empty());
  EXPECT_EQ(bar.State(), SAVE_BAR_OFFERED);
}

TEST_F(SaveLoginBarTest, AFailedSaveIsReplacedByTheErrorBarWithTheTextOfItsCause) {
  const struct {
    HRESULT failure;
    std::u16string text;
  } cases[] = {{PS_E_SAVE_FAILED, u"The vault refused the login"}, {E_ACCESSDENIED, u"The login was not saved"}};
  for (const auto& c : cases) {
    CRecordingProfileServer server(env);
    server.AnswerCode(CMDID_PROFILESERVER_SAVEDATA, c.failure);
    auto bar = std::make_shared<CSaveLoginBar>(NewLogin(u"n", u"Bank", u"ann"), true, 0);
    AttachTo(*bar);
    // The failed save does not come back as Act's result. It shows in the state, which stays at
    // offered, and in the queued error bar.
    ASSERT_EQ(bar->Act(u"KivoraSaveBtn", scope.owner), S_OK);
    EXPECT_EQ(bar->State(), SAVE_BAR_OFFERED);
    EXPECT_EQ(infobar->PendingBarName(), u"ErrorPage");
    ShowPending();
    EXPECT_EQ(ShownType(), u"ErrorPage");
    EXPECT_EQ(TextOf(u"IDErrorPageLabelText"), c.text);
    // Takes the error bar down and resets the command channels, so that the next round's server
    // starts without this round's answers.
    infobar->HideBar(false, false);
    ResetCommandChannels();
  }
}

TEST_F(SaveLoginBarTest, AChangedPasswordIsSavedUnderAnEditedSiteNameAndTheBarGoes) {
  env.StartWithOpenVault();
  Store(u"s1", u"Bank", u"ann");
  CComPtr<IObjectList> stored;
  ASSERT_EQ(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), stored.Put()), S_OK);
  CVaultRecordRef record;
  // The record comes from the vault rather than from NewLogin, so it stands for the login already
  // stored, and saving it changes that one instead of adding a second.
  ASSERT_TRUE(record.InitFromList(stored, 0, GetSharedVaultCrypto()));
  ASSERT_TRUE(record.SetPassword(u"new-secret"));
  CSaveLoginBar bar(record, false, 1);
  AttachTo(bar);
  ASSERT_EQ(bar.Render(scope.owner), S_OK);
  Band().Element(u"IDSaveNewPwdIBSiteName")->SetText(u"My--Bank");
  ASSERT_EQ(bar.Act(u"KivoraSaveBtn", scope.owner), S_OK);
  EXPECT_FALSE(bar.IsSticky());
  EXPECT_EQ(LoginsFor(), (std::vector<StoredLogin>{{u"My-Bank", u"ann"}}));
}

// The replace button deletes the one stored login only once the new one is saved.
TEST_F(SaveLoginBarTest, ReplacingDeletesTheOneStoredLoginAfterTheSave) {
  env.StartWithOpenVault();
  Store(u"old", u"Bank", u"ann");
  CSaveLoginBar bar(NewLogin(u"new", u"Bank", u"bob"), true, 1);
  AttachTo(bar);
  ASSERT_EQ(bar.Act(u"KivoraReplaceLoginBtn", scope.owner), S_OK);
  EXPECT_FALSE(bar.IsSticky());
  // One login is left, and it is the new one: ann's is gone although both had the same site name.
  EXPECT_EQ(LoginsFor(), (std::vector<StoredLogin>{{u"Bank", u"bob"}}));
}

TEST_F(SaveLoginBarTest, ReplacingOverThreeStoredDeletesNoneAndStillSaves) {
  env.StartWithOpenVault();
  // The user name also serves as the first argument, which gives each of the three logins a
  // different one.
  for (const char16_t* user : {u"ann", u"bob", u"cy"}) Store(user, u"Bank", user);
  CSaveLoginBar bar(NewLogin(u"new", u"Bank", u"dan"), true, 3);
  AttachTo(bar);
  ASSERT_EQ(bar.Act(u"KivoraReplaceLoginBtn", scope.owner), S_OK);
  // With three stored there is no single login to replace, so the click only adds: three and one
  // make four.
  EXPECT_EQ(LoginsFor().size(), 4u);
}

TEST_F(SaveLoginBarTest, AReplaceWhoseSaveFailsKeepsTheStoredLogin) {
  CRecordingProfileServer server(env);
  CComPtr<IObjectList> one = CreateObjectList();
  // The server's answer to the lookup holds exactly one login, so there is something to replace,
  // and the failed save is the reason it is kept.
  one->Append(MakeLoginRecord({u"old", u"Bank", u"ann", kUrl}, nullptr));
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(one.Get()));
  server.AnswerCode(CMDID_PROFILESERVER_SAVEDATA, PS_E_SAVE_FAILED);
  CSaveLoginBar bar(NewLogin(u"new", u"Bank", u"bob"), true, 1);
  AttachTo(bar);
  ASSERT_EQ(bar.Act(u"KivoraReplaceLoginBtn", scope.owner), S_OK);
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_SAVEDATA), 1u);
  // Deleting waits for a successful save. In the opposite order, a refused save would leave the
  // user with neither login.
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_DELETEDATA), 0u);
  EXPECT_EQ(infobar->PendingBarName(), u"ErrorPage");
}

TEST_F(SaveLoginBarTest, NeverForTheSiteListsItAndShowsTheIgnoreNotice) {
  env.StartWithOpenVault();
  // For a new login the address in the record is listed. For a changed password the record's
  // other.example address is passed over in favour of the open page's.
  const struct {
    bool newLogin;
    std::u16string recordUrl;
    std::u16string listed;
  } cases[] = {{true, u"https://shop.example/in", u"https://shop.example/in"},
               {false, u"https://other.example/", kUrl}};  // a changed password lists the page
  for (const auto& c : cases) {
    CSaveLoginBar bar(NewLogin(u"n", u"Shop", u"ann", c.recordUrl), c.newLogin, 0);
    AttachTo(bar);
    // The new-login and changed-password sections each have a never button of their own, told
    // apart by the part after the underscore.
    ASSERT_EQ(bar.Act(c.newLogin ? u"IDSaveNeverBtn_Save" : u"IDSaveNeverBtn_SaveNewPassword", scope.owner), S_OK);
    EXPECT_FALSE(bar.IsSticky());
    bool listed = false;
    ASSERT_EQ(IsSiteInList(c.listed, 2, &listed), S_OK);
    EXPECT_TRUE(listed) << Utf16ToUtf8(c.listed);
    EXPECT_EQ(infobar->PendingBarName(), u"IgnorePage");
  }
}

TEST_F(SaveLoginBarTest, ControlsClassifyOnTheirBaseIdAndNeverOpensNoMenu) {
  CSaveLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, 1);
  // What follows an underscore is left out of account, so KivoraSaveBtn_2 acts like KivoraSaveBtn.
  // The logo button is the exception: it has to match whole, and with a suffix it is ignored.
  const struct {
    const char16_t* id;
    UINT kind;
  } cases[] = {{u"KivoraAddLoginBtn", BAR_MENU},   {u"KivoraNeverBtn", BAR_MENU},
               {u"KivoraSaveBtn_2", BAR_ACT},      {u"KivoraReplaceLoginBtn", BAR_ACT},
               {u"IDSaveNeverBtn_Save", BAR_ACT},  {u"KivoraNotNowBtn", BAR_ACT},
               {u"KivoraNeverForPageBtn", BAR_ACT}, {u"KivoraLogoButton", BAR_MENU},
               {u"KivoraLogoButton_x", BAR_IGNORE}, {u"Other", BAR_IGNORE}};
  for (const auto& c : cases) EXPECT_EQ(bar.Classify(c.id), c.kind) << Utf16ToUtf8(c.id);
  AttachTo(bar);
  COwnerDrawMenu menu;
  // Classify calls this button a menu, yet asking for the menu returns false and adds no items,
  // and the bar stays where it is.
  EXPECT_FALSE(bar.ShowMenu(u"KivoraNeverBtn", scope.owner, &menu));
  EXPECT_FALSE(menu.Items().items);
  EXPECT_TRUE(bar.IsSticky());
}

TEST_F(SaveLoginBarTest, PageLoadsAndResultsKeepTheBarOnlyWithinFifteenSeconds) {
  // Codes 4 and 5 leave the bar in place at 10 seconds, and 4 still does one millisecond short of
  // 15, but not at 20. Code 1 ends its stay even within that time.
  const struct {
    uint64_t afterMs;
    UINT code;
    bool sticky;
  } cases[] = {{10000, 4, true}, {10000, 5, true}, {10000, 1, false}, {14999, 4, true}, {20000, 4, false}};
  for (const auto& c : cases) {
    // The manual clock runs on from round to round, so each case needs a fresh bar whose time
    // starts just before its own advance.
    CSaveLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, 0);
    AttachTo(bar);
    CClock::Advance(c.afterMs);
    bar.OnEvent(c.code);
    EXPECT_EQ(bar.IsSticky(), c.sticky) << c.afterMs << " " << c.code;
  }
}

}  // namespace
