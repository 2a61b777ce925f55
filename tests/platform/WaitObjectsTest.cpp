/*
 * Exercises waiting, named events, process launching and feature subscriptions. Under the manual
 * clock a wait does not sleep: it moves the time forward, runs the alarms that fall due, and stops
 * at a signal or at its timeout. The launcher and feature tests replace process-wide state, so
 * they reset it at their end.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/corelib/FrameworkLauncher.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/services/FeatureSource.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LastError.h"
#include "platform/win32/WaitObjects.h"

namespace {

constexpr GUID kFeature = MakeGuid("4B2D9C61-7E0A-4F3B-9D12-5C8E6A7B1F30");

class WaitObjectsTest : public testing::Test {
 protected:
  // Alarms still pending hold references to the test's local variables, so they must be dropped
  // before a later clock move could run them.
  void TearDown() override { ResetClockAlarms(); }
  CManualClockScope clock;
};

TEST_F(WaitObjectsTest, OnTheManualClockAWaitMovesTimeOnThroughTheAlarmsDueWithinIt) {
  CWaitableObject event;
  std::vector<uint64_t> ranAt;
  const uint64_t start = CClock::NowMs();
  ScheduleClockAlarm(300, [&] { ranAt.push_back(CClock::NowMs() - start); });
  ScheduleClockAlarm(700, [&] {
    ranAt.push_back(CClock::NowMs() - start);
    event.Set();
  });
  ScheduleClockAlarm(900, [&] { ranAt.push_back(CClock::NowMs() - start); });
  // Of the alarms at 300, 700 and 900, only the first falls within 500, and the clock stops at
  // exactly 500.
  EXPECT_EQ(WaitForObjects({&event}, 500), WAIT_TIMEOUT);
  EXPECT_EQ(CClock::NowMs() - start, 500u);
  EXPECT_EQ(ranAt, (std::vector<uint64_t>{300}));

  CWaitableObject other;
  // The time left allows 10000 more, but the alarm at 700 sets event. It stands second in the
  // list, hence index 1.
  EXPECT_EQ(WaitForObjects({&other, &event}, 10000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(CClock::NowMs() - start, 700u);  // returns when the signal came
  EXPECT_EQ(PendingClockAlarms(), 1u);
  EXPECT_EQ(WaitForObjects({&event}, 0), WAIT_OBJECT_0);  // manual reset: stays signalled

  // Made with false, the object takes its signal back once a wait has used it, so the second wait
  // times out.
  CWaitableObject once(false);
  once.Set();
  EXPECT_EQ(WaitForObjects({&once}, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForObjects({&once}, 0), WAIT_TIMEOUT);
  // Nothing left that could signal it: an endless wait fails instead of hanging.
  ResetClockAlarms();
  EXPECT_EQ(WaitForObjects({&once}, INFINITE), WAIT_FAILED);
  // An empty list or a null entry is a failure and not a timeout, even with no time to wait.
  EXPECT_EQ(WaitForObjects({}, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForObjects({nullptr}, 0), WAIT_FAILED);
}

TEST_F(WaitObjectsTest, NamedEventsExistWhileHeld) {
  WaitablePtr created = CreateNamedWaitEvent(u"Ready1", true, false);
  WaitablePtr opened = OpenNamedWaitEvent(u"Ready1");
  ASSERT_TRUE(opened);
  created->Set();
  EXPECT_TRUE(opened->IsSignalled());
  // Creating a name that is still held gives back the same object. The temporary reference ends
  // with this statement, so it does not keep the name alive.
  EXPECT_EQ(CreateNamedWaitEvent(u"Ready1", true, false), created);
  // Both references have to go; either one alone would keep the name open.
  created.reset();
  opened.reset();
  EXPECT_FALSE(OpenNamedWaitEvent(u"Ready1"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WaitObjectsStress, ASignalFromAnotherThreadEndsARealTimeWait) {
  // The signal may come before or after the wait begins, and repeating gives both orders a chance.
  // The 60000 is only an upper limit, in real time because this test sets up no manual clock.
  for (int i = 0; i < 20; ++i) {
    CWaitableObject event;
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(WaitForObjects({&event}, 60000), WAIT_OBJECT_0);
    // Joining before the round ends keeps event alive for as long as the thread may use it.
    setter.join();
  }
}

struct Callbacks : IFrameworkLauncherCallbacks {
  void OnLaunchStarted(DWORD) override { events.push_back("started"); }
  // The answer decides the launch: false makes the launcher end the process it just started.
  bool OnLaunchRunning(DWORD) override {
    events.push_back("running");
    return goOn;
  }
  void OnLaunchEnded(DWORD, DWORD) override { events.push_back("ended"); }
  std::vector<std::string> events;
  bool goOn = true;
};

TEST(FrameworkLauncherTest, TellsItsCallbacksAndHandsOutTheProcess) {
  LaunchedProcessPtr started;
  // The process is also kept in started, so the test can end it from outside. Each launch replaces
  // it, so after the second launch started means the second process.
  SetFrameworkLaunchTarget([&](const std::u16string&, const std::u16string&, LaunchedProcessPtr* p, DWORD*) {
    *p = started = std::make_shared<CLaunchedProcess>(42);
    return true;
  });
  Callbacks callbacks;
  {
    CFrameworkLauncher launcher(&callbacks);
    EXPECT_EQ(launcher.Process(), nullptr);
    ASSERT_TRUE(launcher.Launch(u"a", u"b"));
    EXPECT_EQ(launcher.ProcessId(), 42u);
    EXPECT_EQ(WaitForObjects({launcher.Process()}, 0), WAIT_TIMEOUT);
    started->End(3);
    EXPECT_EQ(WaitForObjects({launcher.Process()}, 0), WAIT_OBJECT_0);
    // The list is compared right after End, so the ended callback has to run within that call.
    EXPECT_EQ(callbacks.events, (std::vector<std::string>{"started", "running", "ended"}));
    callbacks.goOn = false;  // a launch the owner does not want is ended at once
    ASSERT_TRUE(launcher.Launch(u"a", u"b"));
    EXPECT_TRUE(started->HasEnded());
  }
  started.reset();
  SetFrameworkLaunchTarget([](const std::u16string&, const std::u16string&, LaunchedProcessPtr*, DWORD* error) {
    *error = 0;
    return false;
  });
  CFrameworkLauncher launcher(nullptr);
  // A leftover 5 shows that the target's 0 is really stored and not skipped as no error.
  SetLastError(5);
  EXPECT_FALSE(launcher.Launch(u"a", u"b"));
  EXPECT_EQ(GetLastError(), 0u);  // the target's own error, even none
  // Two launches that worked and one that failed: failures are recorded too.
  ASSERT_EQ(FrameworkLaunches().size(), 3u);
  EXPECT_FALSE(FrameworkLaunches().back().started);
  ResetFrameworkLauncher();
}

TEST(FeatureSourceTest, SubscriptionsAreCancelledByTheirCookie) {
  // The factory can create the source only while its component is registered, so this comes first.
  RegisterFeatureSourceComponent();
  PublishAccountFeature(kFeature, u"Conversion");
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  CComPtr<IFeatureSource> source;
  ASSERT_EQ(factory->CreateObject(CLSID_FeatureSource, IFeatureSource::iid, source.Out()), FW_S_OK);
  DWORD first = 0, second = 0;
  ASSERT_EQ(source->Subscribe(kFeature, &first), FW_S_OK);
  ASSERT_EQ(source->Subscribe(kFeature, &second), FW_S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(source->CancelSubscription(first), FW_S_OK);
  // A cookie works once; the second cancel finds nothing and adds no second entry to the cancelled
  // list.
  EXPECT_EQ(source->CancelSubscription(first), FW_E_NOT_FOUND);
  EXPECT_EQ(OpenFeatureSubscriptions(), (std::vector<DWORD>{second}));
  EXPECT_EQ(CancelledFeatureSubscriptions(), (std::vector<DWORD>{first}));
  // The source is released before its shared state is reset and its registration removed.
  source.Reset();
  ResetFeatureSource();
  UnregisterFeatureSourceComponent();
}

}  // namespace
