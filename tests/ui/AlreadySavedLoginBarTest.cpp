/*
 * Checks the notice bar that reports a saved login, and above all the moment at which the vault is
 * written. A new login is saved while the bar is being constructed; a changed password waits until
 * the bar is detached, and is saved then unless the notice was dismissed, undone or dropped by
 * navigation. Except where a bar is shown through the infobar, the tests play its host: they
 * attach the bar to the band, render it, poll it or send it commands, and detach it. The outcome
 * is read back from the vault.
 */
#include <gtest/gtest.h>

#include "platform/services/ProfileServerProtocol.h"
#include "tests/ui/BarTestFixture.h"
#include "ui/AlreadySavedLoginBar.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/PopupManager.h"

namespace {

class AlreadySavedLoginBarTest : public BarTest {
 protected:
  // The stored login "ann" of the page, with a changed password, as the submit handler hands it on.
  CVaultRecordRef ChangedPassword() {
    Store(u"s1", u"Bank", u"ann");
    CComPtr<IObjectList> stored;
    EXPECT_EQ(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), stored.Put()), S_OK);
    CVaultRecordRef record;
    EXPECT_TRUE(record.InitFromList(stored, 0, GetSharedVaultCrypto()));
    // Changes the record in memory alone. The vault keeps the old password, so finding the new one
    // there later proves that a bar saved it.
    EXPECT_TRUE(record.SetPassword(u"changed-pw"));
    return record;
  }
  // Demands exactly one login for the page, so a save that added a second login instead of
  // updating the stored one fails too.
  static bool StoredPasswordIs(const char16_t* password) {
    CComPtr<IObjectList> stored;
    if (FAILED(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), stored.Put())) || !stored || stored->GetCount() != 1)
      return false;
    CLoginRecord record;
    record.InitFromList(stored, 0, GetSharedVaultCrypto());
    CWipingString value;
    return record.GetString(LOGIN_FIELD_PASSWORD, value) && value.ToView() == password;
  }
  // Polls without letting time pass. The limit of 20 keeps a bar that never finishes from hanging
  // the test, and a 99 among the results means that Poll left its result unset.
  std::vector<UINT> PollUntilDone(CAlreadySavedLoginBar& bar) {
    std::vector<UINT> results;
    for (int i = 0; i < 20; ++i) {
      UINT result = 99;
      bar.Poll(result, scope.owner);
      results.push_back(result);
      if (result != BAR_POLL_AGAIN) break;
    }
    return results;
  }
};

TEST_F(AlreadySavedLoginBarTest, ANewLoginIsSavedWhenTheNoticeIsBuiltAndTheNoticeTellsSo) {
  env.StartWithOpenVault();
  CAlreadySavedLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, scope.owner);
  EXPECT_EQ(bar.State(), ALREADY_SAVED_SAVED);
  EXPECT_EQ(LoginsFor(), (std::vector<StoredLogin>{{u"Bank", u"ann"}}));
  AttachTo(bar);
  ASSERT_EQ(bar.Render(scope.owner), S_OK);
  EXPECT_EQ(AttributeOf(u"NewLoginText", u"hide"), u"no");
  EXPECT_EQ(AttributeOf(u"ChangePasswordText", u"hide"), u"yes");
  UINT period = 0;
  ASSERT_TRUE(bar.NeedsPoll(period));
  EXPECT_EQ(period, 1000u);
  // Seven quiet polls ask for more; the eighth hides the notice.
  EXPECT_EQ(PollUntilDone(bar), (std::vector<UINT>{1, 1, 1, 1, 1, 1, 1, 2}));
}

TEST_F(AlreadySavedLoginBarTest, AFailedNewLoginSaveIsReplacedByTheErrorBarAtTheFirstPoll) {
  CRecordingProfileServer server(env);
  server.AnswerCode(CMDID_PROFILESERVER_SAVEDATA, PS_E_SAVE_FAILED);
  auto bar = std::make_shared<CAlreadySavedLoginBar>(NewLogin(u"n", u"Bank", u"ann"), true, scope.owner);
  EXPECT_TRUE(bar->SaveFailed());
  EXPECT_EQ(bar->State(), ALREADY_SAVED_DROPPED);
  ASSERT_EQ(infobar->ShowBar(bar, true), S_OK);
  ShowPending();
  EXPECT_EQ(ShownType(), u"AlreadySavedLogin");
  // One period brings the first poll; the two pumps after it are what ShowPending does to let the
  // replacement show.
  scope.Pump(1000);
  scope.Pump(100);
  scope.Pump();
  EXPECT_EQ(ShownType(), u"ErrorPage");
  EXPECT_EQ(TextOf(u"IDErrorPageLabelText"), u"The vault refused the login");
}

TEST_F(AlreadySavedLoginBarTest, AnOpenSaveLoginPopupEndsThePolling) {
  env.StartWithOpenVault();
  CAlreadySavedLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, scope.owner);
  AttachTo(bar);
  bar.Render(scope.owner);
  UINT result = 99;
  bar.Poll(result, scope.owner);
  EXPECT_EQ(result, BAR_POLL_AGAIN);
  // Locking the options button by hand makes the bar believe that the popup is open. One quiet
  // poll has already been counted, so without a restart seven polls, not eight, would remain
  // afterwards.
  Band().Element(u"KivoraSaveOptions")->SetAttribute(u"Locked", u"yes");
  bar.Poll(result, scope.owner);
  EXPECT_EQ(result, BAR_POLL_STOP);
  Band().Element(u"KivoraSaveOptions")->SetAttribute(u"Locked", u"no");
  // The count started again when the popup was seen open.
  EXPECT_EQ(PollUntilDone(bar).size(), 8u);
}

TEST_F(AlreadySavedLoginBarTest, AChangedPasswordDismissedIsNotSavedAndOneLeftToTimeOutIs) {
  env.StartWithOpenVault();
  {
    CAlreadySavedLoginBar dismissed(ChangedPassword(), false, scope.owner);
    EXPECT_EQ(dismissed.State(), ALREADY_SAVED_SHOWN);
    AttachTo(dismissed);
    dismissed.Render(scope.owner);
    EXPECT_EQ(AttributeOf(u"NewLoginText", u"hide"), u"yes");
    EXPECT_EQ(AttributeOf(u"ChangePasswordText", u"hide"), u"no");
    ASSERT_EQ(dismissed.Classify(u"KivoraNotNowBtn"), BAR_ACT);
    dismissed.Act(u"KivoraNotNowBtn", scope.owner);
    EXPECT_FALSE(dismissed.IsSticky());
    dismissed.Detach(scope.owner, 1);
    EXPECT_FALSE(StoredPasswordIs(u"changed-pw"));
  }
  // ChangedPassword stores the login a second time under the same id. The vault must still hold
  // one login afterwards, or StoredPasswordIs would return false.
  CAlreadySavedLoginBar timedOut(CVaultRecordRef(ChangedPassword()), false, scope.owner);
  AttachTo(timedOut);
  timedOut.Render(scope.owner);
  EXPECT_EQ(PollUntilDone(timedOut).back(), BAR_POLL_HIDE);
  timedOut.Detach(scope.owner, 0);
  EXPECT_EQ(timedOut.State(), ALREADY_SAVED_SAVED);
  EXPECT_TRUE(StoredPasswordIs(u"changed-pw"));
}

TEST_F(AlreadySavedLoginBarTest, NavigationDropsTheNoticeWithoutSavingOtherEventsLeaveIt) {
  env.StartWithOpenVault();
  CAlreadySavedLoginBar bar(ChangedPassword(), false, scope.owner);
  AttachTo(bar);
  bar.OnEvent(4);
  bar.OnEvent(5);
  EXPECT_TRUE(bar.IsSticky());
  bar.OnEvent(2);
  EXPECT_FALSE(bar.IsSticky());
  // This is the argument with which the timed-out notice was detached and saved, so here it is the
  // navigation event that prevents the save.
  bar.Detach(scope.owner, 0);
  EXPECT_FALSE(StoredPasswordIs(u"changed-pw"));
}

TEST_F(AlreadySavedLoginBarTest, TheOptionsListUndoPopupAndMainUiAndStopPolling) {
  env.StartWithOpenVault();
  CAlreadySavedLoginBar bar(NewLogin(u"n", u"Bank", u"ann"), true, scope.owner);
  AttachTo(bar);
  ASSERT_EQ(bar.Classify(u"KivoraSaveOptions"), BAR_MENU);
  // Classify itself moves the state when it is asked about the options button, and ShowMenu sets
  // it back to shown.
  EXPECT_EQ(bar.State(), ALREADY_SAVED_OPTIONS_CLICKED);
  COwnerDrawMenu menu;
  ASSERT_TRUE(bar.ShowMenu(u"KivoraSaveOptions", scope.owner, &menu));
  EXPECT_EQ(bar.State(), ALREADY_SAVED_SHOWN);
  ASSERT_TRUE(menu.Items().items);
  std::vector<std::pair<std::u16string, UINT>> items;
  for (const COwnerDrawMenuItem* item : *menu.Items().items) items.push_back({std::u16string(item->text.ToView()), item->command});
  // The texts are the fixture's strings 210, 211 and 322, while 104 to 106 are the commands that
  // OnMenuCommand acts on.
  EXPECT_EQ(items, (std::vector<std::pair<std::u16string, UINT>>{{u"Undo", 104}, {u"Edit the login", 105}, {u"Open Kivora", 106}}));
  UINT result = 99;
  bar.Poll(result, scope.owner);
  EXPECT_EQ(result, BAR_POLL_STOP);

  ASSERT_EQ(bar.OnMenuCommand(0, 106, scope.owner), S_OK);
  ASSERT_EQ(mainUi.commands.size(), 1u);
  EXPECT_EQ(mainUi.commands[0].first, MakeGuid("8846A65B-F6D4-44CB-A8D0-AE9631034E47"));
  GUID page{};
  DWORD command = 0;
  ASSERT_TRUE(mainUi.commands[0].second->GetGuid(1, &page));
  ASSERT_TRUE(mainUi.commands[0].second->GetDword(100, &command));
  EXPECT_EQ(page, MakeGuid("154AC05E-DF8C-44B5-9372-C61E6626EE58"));
  EXPECT_EQ(command, 20u);
}

TEST_F(AlreadySavedLoginBarTest, UndoDeletesTheNewLoginItSavedButNeverTheUsersStoredLogin) {
  env.StartWithOpenVault();
  CAlreadySavedLoginBar saved(NewLogin(u"n", u"Shop", u"bob", u"https://shop.example/"), true, scope.owner);
  ASSERT_EQ(LoginsFor(u"https://shop.example/").size(), 1u);
  // The constructor has already written this login, so undo has to delete it from the vault. It
  // does so without the bar ever having been attached.
  saved.OnMenuCommand(0, 104, scope.owner);
  EXPECT_EQ(saved.State(), ALREADY_SAVED_DROPPED);
  EXPECT_TRUE(LoginsFor(u"https://shop.example/").empty());

  CAlreadySavedLoginBar changed(ChangedPassword(), false, scope.owner);
  AttachTo(changed);
  // Nothing has been written for a changed password yet, so undo just discards the pending change.
  // Deleting here, as above, would cost the user a login that existed before the notice.
  changed.OnMenuCommand(0, 104, scope.owner);
  EXPECT_FALSE(changed.IsSticky());
  changed.Detach(scope.owner, 1);
  EXPECT_EQ(LoginsFor(), (std::vector<StoredLogin>{{u"Bank", u"ann"}}));
  EXPECT_FALSE(StoredPasswordIs(u"changed-pw"));
}

TEST_F(AlreadySavedLoginBarTest, ThePopupOptionOpensTheSaveLoginPopupAtTheOptionsButton) {
  scope.MakeToolbar();
  ASSERT_EQ(scope.owner->popups.SetOwner(scope.owner), S_OK);
  const CVaultRecordRef record = NewLogin(u"n", u"Bank", u"ann");
  // Passing false keeps the constructor from saving, which matters because this test starts no
  // vault.
  CAlreadySavedLoginBar bar(record, false, scope.owner);
  AttachTo(bar);
  bar.OnMenuCommand(0, 105, scope.owner);
  EXPECT_EQ(bar.State(), ALREADY_SAVED_POPUP_OPENED);
  // The tab's popup manager opened it over the bar's login, locking the options button.
  CPopupSaveLogin* popup = scope.owner->popups.SaveLoginPopup();
  ASSERT_TRUE(popup);
  // The same collection on both sides means that the popup works on the bar's own record and not
  // on a copy.
  EXPECT_EQ(popup->LoginRecord().GetCollection(), record.GetCollection());
  EXPECT_TRUE(IsSameObject(popup->LockedAnchor(), static_cast<IToolbarElement*>(Band().Element(u"KivoraSaveOptions").Get())));
  EXPECT_EQ(AttributeOf(u"KivoraSaveOptions", u"Locked"), u"yes");
  // A poll sees the popup open.
  Band().Element(u"KivoraSaveOptions")->SetAttribute(u"Locked", u"yes");
  UINT result = 99;
  bar.Poll(result, scope.owner);
  // The menu command set the state to opened; the poll that finds the button locked moves it on to
  // open.
  EXPECT_EQ(bar.State(), ALREADY_SAVED_POPUP_OPEN);
}

}  // namespace
