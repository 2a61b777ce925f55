/*
 * Opens tabs in a simulated plug-in environment, lets each finish loading and wait out 3000 ms,
 * then counts the intro popup windows it created. Whether one opens depends on the simulated
 * installation, the schedule kept in the settings and the Kivora switch. That state has to be in
 * place before the pump, because the check runs while the clock moves.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Registry.h"
#include "tests/fixtures/PluginTabEnvironment.h"
#include "ui/IntroPopupHelper.h"

namespace {

constexpr char16_t kPage[] = u"https://www.example.com/start";

class SetupReminderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the environment is built and again after it is gone, so settings written by
    // one test do not reach the next.
    CRegistry::Reset();
    env = std::make_unique<CPluginTabEnvironment>();
  }
  void TearDown() override {
    env.reset();
    CRegistry::Reset();
  }
  // A tab opened on the page, left the time the instance waits before its reminder check.
  void OpenTabAndWait(UINT id) {
    ASSERT_EQ(env->OpenTab(id), S_OK);
    env->Complete(kPage, 11, true, id);
    env->Pump(3000);
  }
  size_t IntroWindows(UINT id) {
    size_t count = 0;
    for (const auto& window : env->Tab(id).PopupFactory().Windows())
      count += window->Page() == u"res://kvdPopupKivoraIntro.html";
    return count;
  }
  // `next` is on the Time64() scale and stored as its eight raw bytes: now - 60 is already due,
  // now + 3600 is an hour away.
  void PutSchedule(const char16_t* lastAction, int64_t next) {
    SaveSettingsValue(env->Manager(), kIntroPopupKey, [&](ISettingsKey* key) {
      key->SetDword(u"DelayFirstLaunch", 0);
      BYTE bytes[8];
      std::memcpy(bytes, &next, sizeof(bytes));
      key->SetBinary(u"NextRecurrence", bytes, sizeof(bytes));
      return key->SetString(u"LastAction", lastAction);
    });
  }

  std::unique_ptr<CPluginTabEnvironment> env;
};

TEST_F(SetupReminderTest, OnAMachineInstalledDaysAgoTheThirdTabsCheckOpensTheIntro) {
  ASSERT_TRUE(RegisterSimulatedInstallation(3));
  OpenTabAndWait(1);
  OpenTabAndWait(2);
  EXPECT_EQ(IntroWindows(1) + IntroWindows(2), 0u);
  OpenTabAndWait(3);
  EXPECT_EQ(IntroWindows(3), 1u);
  EXPECT_EQ(g_setupReminderAnswered.load(), 0);  // not answered yet: later tabs check again
}

TEST_F(SetupReminderTest, AnEarlierAnswerMarksTheReminderAnsweredOnceItShowsAgain) {
  ASSERT_TRUE(RegisterSimulatedInstallation(20));
  const struct {
    const char16_t* lastAction;
    uint8_t answered;
  } cases[] = {{u"CloseX", 0}, {u"RemindMeLater", 1}};
  UINT id = 1;
  for (const auto& c : cases) {
    // The flag is global and outlives a tab, so each case starts it at 0 to read only its own
    // result.
    g_setupReminderAnswered = 0;
    PutSchedule(c.lastAction, Time64() - 60);
    OpenTabAndWait(id);
    EXPECT_EQ(IntroWindows(id), 1u);
    EXPECT_EQ(g_setupReminderAnswered.load(), c.answered);
    ++id;
  }
}

TEST_F(SetupReminderTest, NothingOpensWhileTheReminderIsNotDueOrKivoraIsSwitchedOff) {
  ASSERT_TRUE(RegisterSimulatedInstallation(20));
  PutSchedule(u"RemindMeLater", Time64() + 3600);
  OpenTabAndWait(1);
  EXPECT_EQ(IntroWindows(1), 0u);
  // Switched off after the tab opened, before its check.
  PutSchedule(u"CloseX", Time64() - 60);
  ASSERT_EQ(env->OpenTab(2), S_OK);
  // The schedule is due and its last action is CloseX, a combination that opens a window in the
  // test above, so the switch accounts for the zero.
  env->SaveUserBool(u"KivoraOnOff", false);
  env->Complete(kPage, 11, true, 2);
  env->Pump(3000);
  EXPECT_EQ(IntroWindows(2), 0u);
}

}  // namespace
