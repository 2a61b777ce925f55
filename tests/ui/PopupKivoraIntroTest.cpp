#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/corelib/ResourceFiles.h"
#include "platform/host/HtmlMarkup.h"
#include "platform/services/VaultStateWatcher.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/SourceDir.h"
#include "tests/ui/ReminderTestEnvironment.h"
#include "ui/PopupKivoraIntro.h"

namespace {

using Env = CReminderTestEnvironment;

class PopupKivoraIntroTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
    module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
    ASSERT_TRUE(module);
    previousModule = g_kivoraResourceModule;
    g_kivoraResourceModule = module;
    scope.pageTab->SetRect({100, 80, 1300, 880});
    scope.pageTab->OpenWindow();
    ASSERT_EQ(scope.owner->popups.SetOwner(scope.owner), S_OK);
    factory = MakeHostObject<CHtmlPopupFactory>(scope.host->SharedScheduler());
  }
  // The popup and the factory go before the module, because Show was handed both. The global
  // pointer is put back before the module is freed, so it is not left pointing at an unloaded one.
  // gtest runs this even when a fatal failure ended SetUp early, hence the null check on the
  // popup.
  void TearDown() override {
    if (popup && popup->HasWindow() && popup->IsVisible()) popup->Close(0, 0);
    popup.Reset();
    factory.Reset();
    g_kivoraResourceModule = previousModule;
    FreeDataFileModule(module);
  }

  // Shown, with its page told complete.
  CPopupKivoraIntro& Open() {
    // Tests call Open in loops, so a popup still showing from the last round is closed before its
    // reference is replaced.
    if (popup && popup->IsVisible()) popup->Close(0, 0);
    popup = CreateFrameworkObject<CPopupKivoraIntro>(&scope.owner->popups);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(popup->Show(module, factory, scope.pageTab, RECT{900, 10, 930, 40}, 2, 10, 0), S_OK);
    scope.Pump();
    return *popup;
  }
  // The newest window, so it follows the latest Open; a window from an earlier round has to be
  // held by reference to stay reachable.
  CHtmlPopupWindowStandIn& Window() { return *factory->Windows().back(); }
  // A missing attribute gives nullopt and an empty one gives an empty string; the recurrence cases
  // depend on telling the two apart.
  std::optional<std::u16string> BodyAttribute(std::u16string_view name) {
    CHtmlMarkupNode* body = Window().Document()->Root().FindById(u"body");
    const std::u16string* value = body ? body->Attribute(name) : nullptr;
    return value ? std::optional<std::u16string>(*value) : std::nullopt;
  }
  // The popup's hits as its usage telemetry saved them.
  static std::optional<DWORD> SavedHits(const char16_t* action) {
    // Each action has its own subkey under the telemetry root, with the count in "hits". An action
    // that was not counted has no key to open and yields nullopt instead of 0.
    CComPtr<ISettingsManager> manager = NewSettingsManager();
    CComPtr<ISettingsKey> key;
    if (!manager || manager->OpenKey((std::u16string(kTelemetryRootKey) + u"\\" + action).c_str(), key.Put()) != FW_S_OK)
      return std::nullopt;
    return ReadSettingsDword(key, u"hits");
  }
  // Returns once the watcher has delivered the state to its listeners. A close that a listener
  // asks for is still queued then and needs a pump.
  static void SignalProfileState(DWORD state) {
    SignalVaultStateWatchers(state);
    WaitForVaultStateWatchers();
  }

  CFakeTabScope scope;
  Env env;
  HMODULE module = nullptr;
  HMODULE previousModule = nullptr;
  CComPtr<CHtmlPopupFactory> factory;
  CComPtr<CPopupKivoraIntro> popup;
};

TEST_F(PopupKivoraIntroTest, TheFirstShowingHasNoRecurrenceMarkAndLaterOnesAnEmptyOne) {
  const struct {
    bool nextStored;
    bool accountParts;
    std::optional<std::u16string> recurrence, online;
  } cases[] = {
      {false, true, std::nullopt, std::nullopt},
      {true, true, u"", std::nullopt},
      {false, false, std::nullopt, u"no"},
  };
  for (const auto& c : cases) {
    // Emptied per case: without this the NextRecurrence stored for the second case would still be
    // there in the third, which expects no mark.
    CSettingsStore::Reset();
    if (c.nextStored) Env::Put([](ISettingsKey* key) { return key->SetBinary(u"NextRecurrence", reinterpret_cast<const BYTE*>("\0\0\0\0\0\0\0\0"), 8); });
    // Set before Open, since the attributes are checked right after it with no further event in
    // between.
    scope.owner->accountToolbar = c.accountParts;
    Open();
    EXPECT_EQ(BodyAttribute(u"recurrence"), c.recurrence) << c.nextStored;
    EXPECT_EQ(BodyAttribute(u"onlineFunctionality"), c.online) << c.accountParts;
    EXPECT_TRUE(popup->ListensToVaultState());
  }
}

TEST_F(PopupKivoraIntroTest, EachAnswerMovesTheScheduleReportsItAndCloses) {
  // With the service running, the set-up answer can open the main user interface; the next test
  // leaves it stopped to see the launch fail.
  env.vault.StartService();
  const struct {
    const char16_t* element;
    const char16_t* actionText;  // set on the element when not its own
    std::u16string sent;         // the "f" values, in order
    std::optional<std::u16string> lastAction;
    // 0 where the answer ends the reminders, 1 where another one is due. The stored 0 written
    // before each case makes the 1 a real change.
    std::optional<DWORD> pending;
    // Whole days from now. Closing with the X postpones by 7 just as the seven-day answer does,
    // and the two differ in LastAction and the value sent.
    std::optional<int64_t> nextInDays;
    size_t launches;
  } cases[] = {
      {u"kvstlb_setup", nullptr, u"3", u"SetupVault", 0, std::nullopt, 1},
      {u"kvstlb_setup", u"KVSTLB_SETUP", u"3", u"SetupVault", 0, std::nullopt, 1},
      {u"kvstlb_dontshowagain", nullptr, u"4", u"DontShowAgain", 0, std::nullopt, 0},
      {u"kvstlb_close_intro", nullptr, u"1", u"CloseX", 1, 7, 0},
      {u"kvstlb_remindinoneday", nullptr, u"62", u"RemindMeLater", 1, 1, 0},
      {u"kvstlb_remindinthreedays", nullptr, u"72", u"RemindMeLater", 1, 3, 0},
      {u"kvstlb_remindinsevendays", u"KvStLb_RemindInSevenDays", u"82", u"RemindMeLater", 1, 7, 0},
  };
  for (const auto& c : cases) {
    const std::string name = Utf16ToUtf8(c.actionText ? c.actionText : c.element);
    if (popup && popup->IsVisible()) popup->Close(0, 0);
    // Released before the store is emptied, so whatever the old popup might still write while
    // going is wiped with the rest.
    popup.Reset();
    CSettingsStore::Reset();
    // Stopped reminders, as after an earlier answer: the later ones start them again.
    Env::Put([](ISettingsKey* key) { return key->SetDword(u"PendingRecurrences", 0); });
    ClearStatisticsSubmissions();
    // The service keeps its requests across cases, so launches are counted from here: the second
    // set-up case starts at 1 and expects 2.
    const size_t launchesBefore = env.vault.service->LaunchRequests().size();
    Open();
    // Possible only after Open, when the page exists. The odd spellings show that actions match
    // without regard to case.
    if (c.actionText) Window().Document()->FindElement(c.element)->SetAttribute("action", c.actionText);
    BOOL handled = FALSE;
    ASSERT_EQ(Window().Click(c.element, &handled), S_OK) << name;
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(Env::SentActions(), c.sent) << name;
    EXPECT_EQ(Env::Text(u"LastAction"), c.lastAction) << name;
    EXPECT_EQ(Env::Dword(u"PendingRecurrences"), c.pending) << name;
    const std::optional<int64_t> next = Env::Time(u"NextRecurrence");
    // Compared exactly, so Env::Now() has to give the same time here as at the click. For one day
    // the expected value is now + 1 * 86400 seconds.
    EXPECT_EQ(next, c.nextInDays ? std::optional<int64_t>(Env::Now() + *c.nextInDays * 86400) : std::nullopt) << name;
    const std::vector<VaultLaunchRequest> launches = env.vault.service->LaunchRequests();
    ASSERT_EQ(launches.size(), launchesBefore + c.launches) << name;
    if (c.launches) {
      EXPECT_FALSE(launches.back().text.has_value());
      EXPECT_FALSE(launches.back().flag);
    }
    EXPECT_EQ(Window().CloseCount(), 1u) << name;
    EXPECT_EQ(Window().LastCloseFlags(), (std::pair<BOOL, BOOL>{TRUE, TRUE})) << name;
    // The hit is looked up under the spelling the element carried, not a normalised one.
    EXPECT_EQ(SavedHits(c.actionText ? c.actionText : c.element), 1u) << name;
  }
}

TEST_F(PopupKivoraIntroTest, AnUnknownActionRecordsNothingButItsHitAndTheSetUpNeedsTheMainUi) {
  Open();
  // Only the attribute changes, so the click reaches the same element with a name the popup has no
  // answer for. It stays open and leaves the event unhandled, yet the hit is counted.
  Window().Document()->FindElement(u"kvstlb_setup")->SetAttribute("action", u"kvstlb_something");
  BOOL handled = FALSE;
  EXPECT_EQ(Window().Click(u"kvstlb_setup", &handled), S_OK);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(popup->IsVisible());
  EXPECT_EQ(Window().CloseCount(), 0u);
  EXPECT_TRUE(StatisticsSubmissions().empty());
  EXPECT_TRUE(CSettingsStore::ValueNames(kIntroPopupKey).empty());
  // Elements without an action, and other events, do nothing either.
  EXPECT_EQ(Window().Click(u"IntroText", &handled), S_OK);
  // This element does carry an action, so it is the event type that keeps it from answering.
  EXPECT_EQ(Window().FireEvent(u"kvstlb_dontshowagain", HTML_EVENT_CHECK, 0, &handled), S_OK);
  EXPECT_TRUE(popup->IsVisible());
  EXPECT_EQ(popup->OnEvent(nullptr, nullptr, u"x", 0, 0, &handled), E_INVALIDARG);

  // No vault service: the main user interface does not open, nothing is recorded, it still closes.
  Window().Document()->FindElement(u"kvstlb_setup")->SetAttribute("action", u"kvstlb_setup");
  EXPECT_EQ(Window().Click(u"kvstlb_setup", &handled), S_OK);
  EXPECT_EQ(Window().CloseCount(), 1u);
  EXPECT_TRUE(StatisticsSubmissions().empty());
  EXPECT_EQ(Env::Text(u"LastAction"), std::nullopt);
  EXPECT_EQ(Env::Dword(u"PendingRecurrences"), std::nullopt);
  EXPECT_EQ(SavedHits(u"kvstlb_something"), 1u);
  // One, not two: the first click on this element was counted under the replaced name. The failed
  // launch does not take the hit back.
  EXPECT_EQ(SavedHits(u"kvstlb_setup"), 1u);
}

TEST_F(PopupKivoraIntroTest, ALoggedInProfileStopsTheRemindersAndClosesOnThePopupsThread) {
  Open();
  // Taken while the popup listens, so the count includes its own listener and must drop by exactly
  // one on release.
  const size_t listeners = VaultStateWatcherListenerCount();
  SignalProfileState(3);  // locked: nothing changes
  scope.Pump();
  EXPECT_TRUE(popup->IsVisible());
  EXPECT_EQ(Env::Dword(u"PendingRecurrences"), std::nullopt);

  SignalProfileState(2);
  // Nothing touched the window from the watcher's thread: the close waits for the popup's queue.
  EXPECT_TRUE(popup->IsVisible());
  EXPECT_EQ(Window().CloseCount(), 0u);
  scope.Pump();
  EXPECT_EQ(Window().CloseCount(), 1u);
  EXPECT_EQ(Window().LastCloseFlags(), (std::pair<BOOL, BOOL>{TRUE, TRUE}));
  EXPECT_EQ(Env::Dword(u"PendingRecurrences"), 0u);
  // Reports while closed, many at once among them, close nothing again.
  for (int i = 0; i < 5; ++i) SignalVaultStateWatchers(2);
  WaitForVaultStateWatchers();
  scope.Pump();
  EXPECT_EQ(Window().CloseCount(), 1u);

  popup.Reset();  // the last reference: the listener goes with it
  EXPECT_EQ(VaultStateWatcherListenerCount(), listeners - 1);
  SignalProfileState(2);
  scope.Pump();
}

// The watcher reports logged-in profiles while the popup's thread shows, closes and releases
// popups: every close runs on the popup's thread and nothing reaches a popup that is gone.
class PopupKivoraIntroStress : public PopupKivoraIntroTest {};

TEST_F(PopupKivoraIntroStress, VaultStateCallsDuringTeardownNeverTouchThePopupFromTheirThread) {
  std::atomic<bool> stop{false};
  std::thread watcherSide([&] {
    // Even steps report 3 and odd ones 2, so states that close and states that don't are mixed.
    // The loop ends after 400 reports or when the rounds are done.
    for (int i = 0; i < 400 && !stop; ++i) SignalVaultStateWatchers(i % 2 ? 2 : 3);
  });
  for (int round = 0; round < 40; ++round) {
    Open();
    CHtmlPopupWindowStandIn& window = Window();
    // 0 to 3 pumps by round, so the teardown meets the reports at different stages.
    for (int pump = 0; pump < round % 4; ++pump) {
      std::this_thread::yield();
      scope.Pump();
    }
    if (round % 2 == 0) {
      // Every report delivered by now: the popup has closed, from its own queue.
      SignalVaultStateWatchers(2);
      WaitForVaultStateWatchers();
      scope.Pump();
      EXPECT_FALSE(popup->IsVisible());
    }
    // In odd rounds timing decides whether a close has run, so 0 and 1 both pass; a second close
    // would mean two reports each closed the window.
    EXPECT_LE(window.CloseCount(), 1u);
    if (window.CloseCount() == 1) {
      EXPECT_EQ(window.LastCloseFlags(), (std::pair<BOOL, BOOL>{TRUE, TRUE}));
    }
    if (popup->IsVisible()) popup->Close(0, 0);
    popup.Reset();
    // Runs what was queued for the popup just released; it must find nothing to act on.
    scope.Pump();
  }
  stop = true;
  // Reached in every run because the loop uses EXPECT: a fatal assertion would return with the
  // thread still joinable, and its destructor would then end the process.
  watcherSide.join();
  WaitForVaultStateWatchers();
  scope.Pump();
}

}  // namespace
