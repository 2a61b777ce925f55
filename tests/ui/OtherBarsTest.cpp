/*
 * Drives the smaller info bars and checks which element ids count as an action, what the action
 * stores or sends, and whether the bar stays sticky. The two timed notices go through Show, which
 * offers them to the info bar host and lets them render, so their text and attributes can be read
 * from the page. The bars with buttons are attached directly and driven through Classify and Act.
 * Results are read back from the profile, the prompt counters and the recorded requests to the
 * main UI.
 */
#include <gtest/gtest.h>

#include "framework/PromptTracker.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/ui/BarTestFixture.h"
#include "ui/AutosaveSettingPromptBar.h"
#include "ui/DisablePasswordManagerPromptBar.h"
#include "ui/ErrorPageBar.h"
#include "ui/IgnorePageBar.h"
#include "ui/LaunchFillAssistantBar.h"
#include "ui/SignInToRKBar.h"
#include "ui/WantToCreateCardBar.h"
#include "vault/VaultState.h"

namespace {

class OtherBarsTest : public BarTest {
 protected:
  // Offers the bar and lets it show and render.
  void Show(InfoBarPtr bar) {
    // A failed ASSERT in a helper ends the helper alone; the calling test goes on and fails at its
    // next check of the shown bar.
    ASSERT_EQ(infobar->ShowBar(std::move(bar), true), S_OK);
    ShowPending();
  }
  // A missing prompt key gives nullopt, which is not equal to 0u, so a check for zero also proves
  // that the key is there.
  static std::optional<DWORD> Counter(DWORD kind, const char16_t* name) {
    CPromptTracker tracker;
    ISettingsKey* key = tracker.GetPromptKey(kind);
    return key ? ReadSettingsDword(key, name) : std::nullopt;
  }
  // ASSERT needs a void function, so a failed read is recorded by EXPECT and the value stays
  // false.
  static bool ProfileBool(DWORD id) {
    bool value = false;
    EXPECT_EQ(GetProfileBool(id, &value), S_OK);
    return value;
  }
};

TEST_F(OtherBarsTest, TheErrorNoticeShowsItsTextAndGoesFourSecondsAfterItShows) {
  Show(std::make_shared<CErrorPageBar>(u"Something failed"));
  EXPECT_EQ(ShownType(), u"ErrorPage");
  EXPECT_EQ(TextOf(u"IDErrorPageLabelText"), u"Something failed");
  // The two pumps bracket the limit: at 3999 ms the notice is still up, and the next millisecond
  // makes 4000 and starts the hide.
  scope.Pump(3999);
  EXPECT_TRUE(Band().Visible());
  scope.Pump(1);
  scope.Pump(1000);  // the hide runs its course
  EXPECT_FALSE(Band().Visible());
}

TEST_F(OtherBarsTest, TheIgnoreNoticeSetsTheStateAndLabelThenHidesAndTellsTheAnalyses) {
  const struct {
    bool ignore;
    std::u16string state;
    std::u16string label;
  } cases[] = {{true, u"ignore", u"Kivora ignores this page"}, {false, u"removeignore", u"Kivora watches this page again"}};
  for (const auto& c : cases) {
    // The owner outlives the loop, so its counts go back to zero to let the checks below expect 1
    // in both rounds.
    scope.owner->broadcasts = scope.owner->infobarHides = 0;
    auto bar = std::make_shared<CIgnorePageBar>(c.ignore);
    Show(bar);
    EXPECT_EQ(ShownType(), u"IgnorePage");
    EXPECT_EQ(AttributeOf(u"InfobarContainer", u"ignorestate"), c.state);
    EXPECT_EQ(TextOf(u"IDIgnorePageLabelText"), c.label);
    // The odd start value shows whether Poll really wrote its result.
    UINT result = 99;
    ASSERT_EQ(bar->Poll(result, scope.owner), S_OK);
    EXPECT_EQ(result, BAR_POLL_HIDE);
    EXPECT_EQ(scope.owner->broadcasts, 1);
    EXPECT_EQ(scope.owner->infobarHides, 1);
    // The state attribute sits on the container and not on the bar, so Detach has to take it off
    // again.
    bar->Detach(scope.owner, 0);
    EXPECT_EQ(AttributeOf(u"InfobarContainer", u"ignorestate"), u"");
    infobar->HideBar(false, false);
  }
  UINT period = 0;
  // The period is asked of a bar that was not attached or shown, so it cannot depend on either.
  EXPECT_TRUE(CIgnorePageBar(true).NeedsPoll(period));
  EXPECT_EQ(period, 4000u);
}

TEST_F(OtherBarsTest, TheAutosaveAnswerIsStoredAndTheQuestionMarkedAnswered) {
  env.StartWithOpenVault();
  CAutosaveSettingPromptBar bar;
  AttachTo(bar);
  EXPECT_EQ(bar.Classify(u"IDAutosaveYesBtn"), BAR_ACT);
  // The ending after the base id does not count: IDAutosaveNoBtn_1 is taken as IDAutosaveNoBtn.
  EXPECT_EQ(bar.Classify(u"IDAutosaveNoBtn_1"), BAR_ACT);
  EXPECT_EQ(bar.Classify(u"KivoraNotNowBtn"), BAR_IGNORE);
  // A new vault has both on: the question is put as to a profile that has not answered.
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED, false)));
  bar.Act(u"IDAutosaveYesBtn", scope.owner);
  EXPECT_TRUE(ProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY));
  EXPECT_TRUE(ProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED));
  // Yes has left this flag true; it is cleared so that No must set it by itself.
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED, false)));
  bar.Act(u"IDAutosaveNoBtn", scope.owner);
  EXPECT_FALSE(ProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY));
  EXPECT_TRUE(ProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED));
  EXPECT_TRUE(bar.IsSticky());
}

TEST_F(OtherBarsTest, TheFillAssistantOfferMarksThePageOfferedHoweverItGoes) {
  CLaunchFillAssistantBar bar;
  EXPECT_EQ(bar.Classify(u"KivoraFillAssistantBtn"), BAR_ACT);
  EXPECT_EQ(bar.Classify(u"KivoraNotNowBtn"), BAR_IGNORE);
  EXPECT_FALSE(scope.owner->popups.fillAssistantOffered);
  // No button was pressed before this: the mark is made by detaching.
  bar.Detach(scope.owner, 0);
  EXPECT_TRUE(scope.owner->popups.fillAssistantOffered);
}

TEST_F(OtherBarsTest, SigningInOpensTheMainUiAndClearsTheSignInPromptCounters) {
  env.StartWithOpenVault();
  // ShouldShow is called for its side effect of counting a view. The clock moves on after each
  // call, so no two views fall at the same moment.
  for (int i = 0; i < 3; ++i) {
    CPromptTracker().ShouldShow(PROMPT_SIGN_IN_TO_RK);
    CClock::Advance(5000);
  }
  // Without a count above zero here, the zeros after signing in would prove nothing.
  ASSERT_EQ(Counter(PROMPT_SIGN_IN_TO_RK, u"PerDay"), 3u);
  CSignInToRKBar bar(false);
  AttachTo(bar);
  EXPECT_EQ(bar.Classify(u"IDRKSignInBtn"), BAR_ACT);
  bar.Act(u"IDRKSignInBtn", scope.owner);
  EXPECT_EQ(Counter(PROMPT_SIGN_IN_TO_RK, u"PerDay"), 0u);
  EXPECT_EQ(Counter(PROMPT_SIGN_IN_TO_RK, u"TotalViews"), 0u);
  ASSERT_EQ(env.service->LaunchRequests().size(), 1u);
  EXPECT_TRUE(env.service->LaunchRequests()[0].flag);
  EXPECT_FALSE(env.service->LaunchRequests()[0].text);
  EXPECT_TRUE(bar.IsSticky());
}

TEST_F(OtherBarsTest, OnlyTheCaptionVariantWritesTheCaption) {
  // The caption gets a text beforehand, so a bar that leaves it alone can be told from one that
  // writes it.
  Band().Element(u"SignInToRK_Caption")->SetText(u"page caption");
  CSignInToRKBar plain(false);
  AttachTo(plain);
  plain.Render(scope.owner);
  EXPECT_EQ(TextOf(u"SignInToRK_Caption"), u"page caption");
  CSignInToRKBar captioned(true);
  AttachTo(captioned);
  captioned.Render(scope.owner);
  EXPECT_EQ(TextOf(u"SignInToRK_Caption"), u"Sign in to your account");
}

TEST_F(OtherBarsTest, TheCardOfferShowsItsButtonAndSendsItsCommandToTheMainUi) {
  const struct {
    bool wallet;
    const char16_t* button;
    DWORD command;
  } cases[] = {{false, u"KivoraCreateCard", 18}, {true, u"KivoraCreateWallet", 19}};
  for (const auto& c : cases) {
    // The commands pile up in the fixture; emptying them makes entry 0 the one of this round.
    mainUi.commands.clear();
    CWantToCreateCardBar bar(c.wallet);
    AttachTo(bar);
    bar.Render(scope.owner);
    EXPECT_EQ(AttributeOf(u"KivoraCreateCard", u"hide"), c.wallet ? u"yes" : u"no");
    EXPECT_EQ(AttributeOf(u"KivoraCreateWallet", u"hide"), c.wallet ? u"no" : u"yes");
    EXPECT_EQ(bar.Classify(c.button), BAR_ACT);
    bar.Act(c.button, scope.owner);
    ASSERT_EQ(mainUi.commands.size(), 1u);
    EXPECT_EQ(mainUi.commands[0].first, MakeGuid("8846A65B-F6D4-44CB-A8D0-AE9631034E47"));
    GUID page{};
    DWORD command = 0;
    // The argument collection carries the page's GUID under 1 and the command under 100; only the
    // command differs between card (18) and wallet (19).
    ASSERT_TRUE(mainUi.commands[0].second->GetGuid(1, &page));
    ASSERT_TRUE(mainUi.commands[0].second->GetDword(100, &command));
    EXPECT_EQ(page, MakeGuid("154AC05E-DF8C-44B5-9372-C61E6626EE58"));
    EXPECT_EQ(command, c.command);
    EXPECT_TRUE(bar.IsSticky());
  }
}

TEST_F(OtherBarsTest, NotNowKeepsTheCardOfferAndNeverSwitchesItOffForGood) {
  CWantToCreateCardBar bar(false);
  AttachTo(bar);
  // Not now is an action here, while the autosave and fill assistant bars classify the same id as
  // BAR_IGNORE.
  EXPECT_EQ(bar.Classify(u"KivoraNotNowBtn"), BAR_ACT);
  bar.Act(u"KivoraNotNowBtn", scope.owner);
  EXPECT_TRUE(bar.IsSticky());
  EXPECT_TRUE(mainUi.commands.empty());
  // The never button switches the offer off by storing kPromptUnlimited as the total views, and
  // the bar is no longer sticky.
  bar.Act(u"KivoraNeverBtn", scope.owner);
  EXPECT_FALSE(bar.IsSticky());
  EXPECT_EQ(Counter(PROMPT_CREATE_CARD, u"TotalViews"), kPromptUnlimited);
}

TEST_F(OtherBarsTest, ThePasswordManagerQuestionComparesBaseIds) {
  CDisablePasswordManagerPromptBar bar;
  AttachTo(bar);
  EXPECT_EQ(bar.Classify(u"IDDisablePasswordManagerNoBtn_1"), BAR_ACT);
  // The ending need not be a number: _x is cut off just like _1.
  EXPECT_EQ(bar.Classify(u"IDDisablePasswordManagerYesBtn_x"), BAR_ACT);
  bar.Act(u"IDDisablePasswordManagerNoBtn_1", scope.owner);
  EXPECT_FALSE(bar.IsSticky());
  bar.OnEvent(2);  // outside events do nothing
}

}  // namespace
