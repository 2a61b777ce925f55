/*
 * Checks how ShowMainUi brings a command to the main interface: it sends at once over a served
 * channel, otherwise it starts the interface through the framework launcher and waits or polls
 * until the channel opens or the process ends. A test sets up the simulated interface, calls
 * ShowMainUi, then reads what the simulation recorded: launches, open attempts and received
 * commands. Time comes from a manual clock, so minutes of polling cost no real waiting and elapsed
 * times can be compared exactly. The simulation's state is global, which is why the fixture and
 * the table loops reset it.
 */
#include <gtest/gtest.h>

#include "framework/MainUiLauncher.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkLauncher.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/services/CommandChannel.h"
#include "platform/services/MainUserInterface.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/Window.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr GUID kSomeCommand = MakeGuid("0E5D7A10-3B2C-4D4E-8F60-718293A4B5C6");
// First launch argument when the interface's event exists but is not signalled. The next constant
// stands for neither event nor channel, so a test can tell which path ShowMainUi took.
constexpr char16_t kNotReadyPair[] = u"{C452D5B5-C5CD-4146-BC22-EE6D82E3FFAB}";
constexpr char16_t kNoChannelPair[] = u"{77D6A09B-4DA2-44a1-8AFF-C4B5C98CF9DE}";

class MainUiLauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallSimulatedFramework());
    RegisterCommandChannelComponent();
    // The file goes into the sandbox of root, which is built before SetUp runs.
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxIPC.dll"));
    start = CClock::NowMs();
  }
  void TearDown() override {
    ResetCommandChannels();
    UnregisterComponentModule(u"kxIPC.dll");
    UninstallSimulatedFramework();
    ResetProcessSession();
  }

  // Session 1 is the simulated default, so this name fits only tests that leave the session alone.
  std::u16string ChannelName() const { return FormatWide(kMainUiChannelFormat, static_cast<int32_t>(1)); }
  uint64_t Elapsed() const { return CClock::NowMs() - start; }
  // The one command the interface got.
  MainUiCommand OnlyCommand() {
    // An empty list gives a default command, so a wrong count is reported without indexing past
    // the end.
    std::vector<MainUiCommand> got = MainUserInterfaceCommands();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? MainUiCommand{} : got[0];
  }

  // Members are built before SetUp and destroyed after TearDown, so the file root and the manual
  // clock cover both.
  CPlatformRootScope root;
  CManualClockScope clock;
  uint64_t start = 0;
};

TEST_F(MainUiLauncherTest, AReadyInterfaceGetsTheCommandAtOnceWithoutALaunch) {
  ASSERT_TRUE(RunMainUserInterface());
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  payload->SetString(7, u"record");
  GUID id = kSomeCommand;
  ASSERT_EQ(ShowMainUi(&id, payload), S_OK);
  EXPECT_TRUE(FrameworkLaunches().empty());
  EXPECT_EQ(Elapsed(), 0u);
  EXPECT_EQ(id, kSomeCommand);
  MainUiCommand got = OnlyCommand();
  EXPECT_EQ(got.command, CMDID_MAIN_UI);
  ASSERT_TRUE(got.payload);
  GUID key0{};
  EXPECT_TRUE(got.payload->GetGuid(MAINUI_KEY_COMMAND, &key0));
  EXPECT_EQ(key0, kSomeCommand);
  // No second id is mapped to kSomeCommand, so the key must be absent rather than hold a zero
  // GUID.
  EXPECT_FALSE(got.payload->HasKey(MAINUI_KEY_SECOND_ID));
  EXPECT_TRUE(got.payload->HasKey(7));  // the caller's parameters go along
  // It was let take the foreground, as its window's process.
  EXPECT_NE(ForegroundAllowedProcess(), 0u);
  DWORD windowProcess = 0;
  // A message-only window is found only with HWND_MESSAGE as the parent; a search of the top-level
  // windows skips it.
  GetWindowThreadProcessId(FindWindowExW(HWND_MESSAGE, nullptr, kMainUiWindowClass, nullptr), &windowProcess);
  EXPECT_EQ(ForegroundAllowedProcess(), windowProcess);

  // Without a payload of the caller's a new one carries the id.
  ASSERT_EQ(ShowMainUi(&id, nullptr), S_OK);
  // The count includes the first command, and is asserted so that index 1 below exists.
  ASSERT_EQ(MainUserInterfaceCommands().size(), 2u);
  EXPECT_TRUE(MainUserInterfaceCommands()[1].payload->GetGuid(MAINUI_KEY_COMMAND, &key0));
  EXPECT_EQ(ShowMainUi(nullptr, nullptr), E_POINTER);
}

TEST_F(MainUiLauncherTest, WithNeitherEventNorChannelItIsStartedAndThePollingGivesUpAtItsLimit) {
  // Polling pauses between attempts but not after the last: 60 attempts 5000 ms apart take 59 *
  // 5000 = 295000 ms, and 45 attempts 1000 ms apart take 44000 ms. Either the install environment
  // or the value 4 under MAINUI_KEY_START picks the shorter series.
  const struct {
    const char* what;
    bool install;
    bool keyFour;
    DWORD attempts;
    uint64_t interval;
  } cases[] = {{"normal", false, false, 60, 5000}, {"install", true, false, 45, 1000}, {"key 5 = 4", false, true, 45, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Launches and attempts add up over calls, so a row begins with them cleared, and the
    // behaviour is installed after the resets.
    ResetCommandChannels();
    ResetMainUserInterface();
    ResetFrameworkLauncher();
    MainUiBehaviour never;
    never.servesChannel = false;
    InstallMainUserInterface(never);
    // Set in each row, so the flag from the install row is off again when the key is tried by
    // itself.
    SetFrameworkEnvironmentInstall(c.install);
    CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
    if (c.keyFour) payload->SetDword(MAINUI_KEY_START, 4);
    const uint64_t before = CClock::NowMs();
    GUID id = kSomeCommand;
    EXPECT_EQ(ShowMainUi(&id, payload), IPC_E_NO_CHANNEL);
    const std::vector<FrameworkLaunchRecord> launches = FrameworkLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].first, kNoChannelPair);
    EXPECT_EQ(launches[0].second, u"{B897B678-025F-4104-8342-96F383B425A5}");
    EXPECT_EQ(CommandChannelOpenAttempts(ChannelName()), c.attempts);
    EXPECT_EQ(CClock::NowMs() - before, (c.attempts - 1) * c.interval);
    EXPECT_TRUE(MainUserInterfaceCommands().empty());
  }
}

TEST_F(MainUiLauncherTest, AStartedInterfaceIsPolledForUntilItServesItsChannel) {
  MainUiBehaviour slow;
  // Ready at 12 s falls between the polls at 10 s and 15 s, so the fourth attempt is the first to
  // succeed.
  slow.readyAfterMs = 12000;
  InstallMainUserInterface(slow);
  GUID id = kSomeCommand;
  ASSERT_EQ(ShowMainUi(&id, nullptr), S_OK);
  EXPECT_EQ(CommandChannelOpenAttempts(ChannelName()), 4u);  // at 0, 5, 10 and 15 seconds
  EXPECT_EQ(Elapsed(), 15000u);
  EXPECT_EQ(OnlyCommand().command, CMDID_MAIN_UI);
}

TEST_F(MainUiLauncherTest, AStartedInterfaceThatEndsFirstGivesSFalse) {
  MainUiBehaviour ends;
  // The process ends at 3000 ms, before it would be ready and before the second poll at 5000 ms.
  // An elapsed time of 3000 therefore shows that the pause watches the process as well as the
  // clock.
  ends.readyAfterMs = 10000;
  ends.endsAfterMs = 3000;
  InstallMainUserInterface(ends);
  GUID id = kSomeCommand;
  EXPECT_EQ(ShowMainUi(&id, nullptr), S_FALSE);
  EXPECT_EQ(Elapsed(), 3000u);  // the wait ended with the process
  EXPECT_TRUE(MainUserInterfaceCommands().empty());

  // The same while it is waited for to be ready: its event exists but is not signalled.
  ResetMainUserInterface();
  InstallMainUserInterface(ends);
  ASSERT_TRUE(RunMainUserInterface(false, false));
  // Drops the launch recorded by the first half, so the count of one below belongs to the second
  // call.
  ResetFrameworkLauncher();
  InstallMainUserInterface(ends);
  EXPECT_EQ(ShowMainUi(&id, nullptr), S_FALSE);
  ASSERT_EQ(FrameworkLaunches().size(), 1u);
  EXPECT_EQ(FrameworkLaunches()[0].first, kNotReadyPair);
}

TEST_F(MainUiLauncherTest, AnInterfaceNotYetReadyIsStartedWithTheFirstPairAndWaitedFor) {
  // Both rows end in S_OK with one open attempt. With the event signalled the wait ends after
  // readyAfterMs, 500 ms in total. Without it the wait runs its full 10000 ms, 10100 in total, and
  // the channel is tried all the same, so running out of time here is not an error.
  const struct {
    bool signals;
    uint64_t elapsed;
  } cases[] = {{true, 100 + 400}, {false, 100 + 10000}};  // the event, or the wait's end
  for (const auto& c : cases) {
    ResetCommandChannels();
    ResetMainUserInterface();
    ResetFrameworkLauncher();
    MainUiBehaviour behaviour;
    behaviour.readyAfterMs = 400;
    behaviour.signalsReady = c.signals;
    InstallMainUserInterface(behaviour);
    ASSERT_TRUE(RunMainUserInterface(false, false));
    const uint64_t before = CClock::NowMs();
    GUID id = kSomeCommand;
    EXPECT_EQ(ShowMainUi(&id, nullptr), S_OK);
    EXPECT_EQ(CClock::NowMs() - before, c.elapsed);
    ASSERT_EQ(FrameworkLaunches().size(), 1u);
    EXPECT_EQ(FrameworkLaunches()[0].first, kNotReadyPair);
    EXPECT_EQ(FrameworkLaunches()[0].second, u"{3B2CB3F8-B8C5-4066-BC42-3EB53797CA9E}");
    EXPECT_EQ(CommandChannelOpenAttempts(ChannelName()), 1u);
    EXPECT_EQ(MainUserInterfaceCommands().size(), 1u);
  }
}

TEST_F(MainUiLauncherTest, CommandIdsAreMappedAndTheCallersIdRewritten) {
  const GUID setup = MakeGuid("5ABC34AE-1037-4F5D-BF93-B2B74C80B5F7");
  const GUID shown = MakeGuid("34291544-A696-48CA-A4A0-87AAB19949F6");
  const GUID account = MakeGuid("D657B738-5061-433A-9F52-C8A2A9E831DF");
  const GUID accountSecond = MakeGuid("0B373551-AADD-451B-B1AB-A6AD72097AD5");
  // key0 is the id sent as the command and also written back through the caller's pointer; key2 is
  // the second id, or nothing where that key must be missing. The setup id is sent as shown with
  // itself as second id, and shown gets the same pair, so the interface receives the same ids for
  // both.
  const struct {
    GUID given, key0;
    std::optional<GUID> key2;
  } cases[] = {{setup, shown, setup}, {shown, shown, setup}, {account, account, accountSecond},
               {kSomeCommand, kSomeCommand, std::nullopt}};
  ASSERT_TRUE(RunMainUserInterface());
  size_t sent = 0;
  for (const auto& c : cases) {
    GUID id = c.given;
    ASSERT_EQ(ShowMainUi(&id, nullptr), S_OK);
    EXPECT_EQ(id, c.key0);
    const std::vector<MainUiCommand> got = MainUserInterfaceCommands();
    // The command list grows over the rows, so its size is checked against a running total and the
    // newest entry is read.
    ASSERT_EQ(got.size(), ++sent);
    GUID key0{}, key2{};
    EXPECT_TRUE(got.back().payload->GetGuid(MAINUI_KEY_COMMAND, &key0));
    EXPECT_EQ(key0, c.key0);
    EXPECT_EQ(got.back().payload->GetGuid(MAINUI_KEY_SECOND_ID, &key2), c.key2.has_value());
    if (c.key2) {
      EXPECT_EQ(key2, *c.key2);
    }
  }
}

TEST_F(MainUiLauncherTest, KeyFiveFalseStartsNothingAndAnswersTheConnectionFailure) {
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  // The key that takes the DWORD 4 above takes a boolean here. False rules out the launch, so the
  // first failed open is already the answer.
  payload->SetBool(MAINUI_KEY_START, false);
  GUID id = kSomeCommand;
  EXPECT_EQ(ShowMainUi(&id, payload), IPC_E_NO_CHANNEL);
  EXPECT_TRUE(FrameworkLaunches().empty());
  EXPECT_EQ(CommandChannelOpenAttempts(ChannelName()), 1u);
  EXPECT_EQ(Elapsed(), 0u);

  // Makes one open fail with another code, which shows that the result is the error of the open
  // itself and not a constant.
  FailNextCommandChannelOpens(ChannelName(), 1, E_ACCESSDENIED);
  EXPECT_EQ(ShowMainUi(&id, payload), E_ACCESSDENIED);
}

TEST_F(MainUiLauncherTest, AFailedSendIsTheResultNotTheEndOfTheConnection) {
  MainUiBehaviour refusing;
  // The interface receives the command and answers with a failure. That code comes back unchanged,
  // and the single recorded command shows that it is not sent again.
  refusing.answer = MakeHr(0x80041001);
  InstallMainUserInterface(refusing);
  ASSERT_TRUE(RunMainUserInterface());
  GUID id = kSomeCommand;
  EXPECT_EQ(ShowMainUi(&id, nullptr), MakeHr(0x80041001));
  EXPECT_EQ(MainUserInterfaceCommands().size(), 1u);
}

TEST_F(MainUiLauncherTest, ALauncherFailureIsAFailureEvenWithoutAnError) {
  // A failed launch may leave the error at 0, and converting Win32 error 0 to an HRESULT gives
  // S_OK, so that row has to come out as E_FAIL. The other errors are converted as usual.
  const struct {
    DWORD error;
    HRESULT result;
  } cases[] = {{0, E_FAIL}, {ERROR_ACCESS_DENIED, E_ACCESSDENIED}, {ERROR_FILE_NOT_FOUND, HResultFromWin32(2)}};
  for (const auto& c : cases) {
    MainUiBehaviour broken;
    broken.launchable = false;
    broken.launchError = c.error;
    InstallMainUserInterface(broken);
    GUID id = kSomeCommand;
    EXPECT_EQ(ShowMainUi(&id, nullptr), c.result) << c.error;
    EXPECT_EQ(CommandChannelOpenAttempts(ChannelName()), 1u);  // no polling without a process
    // Clears the attempt count, which is expected to be 1 in the next row too.
    ResetCommandChannels();
  }
}

TEST_F(MainUiLauncherTest, OnlyTheUsersOwnInterfaceGetsTheCommand) {
  MainUiBehaviour other;
  // The channel is served, but by a process of another user, so the call is refused and no command
  // arrives.
  other.userSid = u"S-1-5-21-9-9-9-1002";
  InstallMainUserInterface(other);
  ASSERT_TRUE(RunMainUserInterface());
  GUID id = kSomeCommand;
  EXPECT_EQ(ShowMainUi(&id, nullptr), E_ACCESSDENIED);
  EXPECT_TRUE(MainUserInterfaceCommands().empty());
}

TEST_F(MainUiLauncherTest, NamesCarryTheSessionOfTheProcess) {
  // Set before the interface starts, because the channel name it serves ends in the session
  // number.
  SetCurrentSessionId(3);
  EXPECT_EQ(GetCurrentSessionId(), 3u);
  ASSERT_TRUE(RunMainUserInterface());
  EXPECT_TRUE(IsCommandChannelServed(u"{436E95FE-192E-469f-8F34-5038FBA89BF4}3"));
  GUID id = kSomeCommand;
  EXPECT_EQ(ShowMainUi(&id, nullptr), S_OK);
  // When the session cannot be determined, the id falls back to 0.
  SetSessionIdAvailable(false);
  EXPECT_EQ(GetCurrentSessionId(), 0u);
}

TEST_F(MainUiLauncherTest, TheForegroundIsAllowedOnlyToARunningInterface) {
  // The grant needs both a running interface and a system call that succeeds: it fails before the
  // start, while the call is refused, and again once the interface has ended.
  EXPECT_FALSE(AllowMainUiForeground());
  ASSERT_TRUE(RunMainUserInterface());
  RefuseSetForegroundWindow(true);
  EXPECT_FALSE(AllowMainUiForeground());
  RefuseSetForegroundWindow(false);
  EXPECT_TRUE(AllowMainUiForeground());
  EndMainUserInterface();
  EXPECT_FALSE(AllowMainUiForeground());
}

}  // namespace
