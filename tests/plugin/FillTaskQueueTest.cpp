/*
 * Exercises the queue that holds fills until the page and the user allow them. A test queues login
 * or wallet tasks and calls RunFillTasks with a recording site, which lists the bars shown and the
 * fills made in order. A task that has to wait stays queued; the test then sets the flag that a
 * bar's answer would set and runs the queue again. Once all tasks are done, or after a cancel, the
 * queue is emptied, and the answers given for it go too.
 */
#include "plugin/FillTaskQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/KivoraPluginInstance.h"
#include "platform/corelib/PropertyCollection.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "vault/LoginRecord.h"
#include "platform/win32/TextConvert.h"
#include "vault/VaultState.h"

namespace {

// The tab as the queue sees it; records bars and fills in order.
class CRecordingFillSite : public IFillTaskSite {
 public:
  DWORD PageState() override { return pageState; }
  HRESULT GetSecurityOverrideSetting(DWORD* value) override {
    // Counted before the failure check, so a failed read counts as a read as well.
    ++settingReads;
    if (settingFails) return E_FAIL;
    *value = setting;
    return S_OK;
  }
  bool IsVaultPasswordRequiredForFill() override { return passwordAlways; }
  void ShowSecurityOverrideBar() override { events.push_back("SecurityOverride"); }
  void ShowVaultPwdSecurityPromptBar(bool loginKind) override {
    events.push_back(loginKind ? "VaultPwd(login)" : "VaultPwd(wallet)");
  }
  void FillLogin(IForm*, const CLoginRecord& record, bool submit) override {
    CStringW user;
    // This field carries the test's name for the login, put there by MakeLogin, and so identifies
    // the fill in the event list.
    record.GetString(LOGIN_FIELD_URL, user);
    events.push_back("fill " + Utf16ToUtf8(user.ToView()) + (submit ? " submit" : ""));
    // Runs while the queue is still inside RunFillTasks, which lets a test re-enter or cancel the
    // queue in the middle of a run.
    if (onFill) onFill();
  }
  void FillWallet(IForm*, const CVaultRecordRef&, const CVaultRecordRef&, const CLoginRecord&,
                  const CVaultRecordRef&) override {
    events.push_back("fill wallet");
  }

  // With these defaults a plain login is filled at once, so each test changes just the condition
  // it is about.
  DWORD pageState = PAGE_STATE_SAFE;
  DWORD setting = SECURITY_OVERRIDE_ASK;
  bool settingFails = false;
  int settingReads = 0;
  bool passwordAlways = false;
  std::vector<std::string> events;
  std::function<void()> onFill;
};

// A login whose (unprotected) field 2000 names it, re-prompting when asked.
CVaultRecordRef MakeLogin(const char16_t* name, bool reprompt = false) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  record->SetString(LOGIN_FIELD_URL, name);
  // Set only when asked for, so a plain login lacks the field altogether instead of holding false.
  if (reprompt) record->SetBool(LOGIN_FIELD_REPROMPT, true);
  return CVaultRecordRef(record, nullptr);
}

// Gives each test an empty queue, a site with the default answers and one login form that its
// tasks share.
class FillTaskQueueTest : public testing::Test {
 protected:
  void QueueLogin(const char16_t* name, bool automatic = false, bool reprompt = false) {
    QueueLoginFillTask(queue, MakeLogin(name, reprompt), form, false, automatic);
  }
  CFillTaskQueue queue;
  CRecordingFillSite site;
  CComPtr<CFakeForm> form = MakeFakeForm(PAGE_TYPE_LOGIN);
};

using Events = std::vector<std::string>;

TEST_F(FillTaskQueueTest, UnknownPageStateKeepsTheTaskForTheDeferredRun) {
  // An unknown state neither fills nor asks. The task simply stays, and the second run picks it up
  // without being queued again.
  site.pageState = PAGE_STATE_UNKNOWN;
  QueueLogin(u"a");
  RunFillTasks(queue, &site);
  EXPECT_TRUE(site.events.empty());
  EXPECT_EQ(queue.Count(), 1u);
  site.pageState = PAGE_STATE_NAVIGATED;  // the deferred-fill message runs it
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, Events{"fill a"});
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(FillTaskQueueTest, SafeAndNavigatedPagesFillAtOnceWithoutReadingTheSetting) {
  for (DWORD state : {DWORD{PAGE_STATE_SAFE}, DWORD{PAGE_STATE_NAVIGATED}}) {
    // The site is new in each round, so events and setting reads start from nothing, while the
    // queue is reused and must therefore end each round empty.
    CRecordingFillSite fresh;
    fresh.pageState = state;
    QueueLogin(u"a");
    RunFillTasks(queue, &fresh);
    EXPECT_EQ(fresh.events, Events{"fill a"}) << state;
    EXPECT_EQ(fresh.settingReads, 0) << state;
    EXPECT_TRUE(queue.IsEmpty()) << state;
  }
}

TEST_F(FillTaskQueueTest, DoubtfulPageAsksFirstAndTheYesFillsWithoutAskingAgain) {
  site.pageState = PAGE_STATE_DOUBTFUL;
  QueueLogin(u"a");
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, Events{"SecurityOverride"});
  EXPECT_EQ(queue.Count(), 1u);
  // The page is still doubtful in the second run; it is the flag on the queue alone that lets the
  // fill through.
  queue.SetFlags(FILL_QUEUE_SECURITY_OVERRIDE_ACCEPTED);  // the bar's yes button
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, (Events{"SecurityOverride", "fill a"}));
  EXPECT_TRUE(queue.IsEmpty());
  // The clear took the accepted override with it: the next fill asks again.
  QueueLogin(u"b");
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events.back(), "SecurityOverride");
}

TEST_F(FillTaskQueueTest, StandingAnswersOfTheSecuritySetting) {
  struct Case {
    DWORD setting;
    bool failedRead;
    bool automatic;
    Events expected;
  };
  // The page is unrated in each row, so the setting decides. A refusal keeps an automatic fill
  // silent but still shows the bar for one the user started. A failed read shows the bar even for
  // an automatic fill, and the value 7 fills just as the allowed setting does.
  const Case cases[] = {
      {SECURITY_OVERRIDE_ALLOWED, false, true, {"fill a"}},
      {SECURITY_OVERRIDE_REFUSED, false, true, {}},  // an automatic fill waits without a bar
      {SECURITY_OVERRIDE_REFUSED, false, false, {"SecurityOverride"}},
      {SECURITY_OVERRIDE_ASK, true, true, {"SecurityOverride"}},  // a failed read asks
      {7, false, true, {"fill a"}},
  };
  for (const Case& c : cases) {
    CFillTaskQueue fresh;
    CRecordingFillSite s;
    s.pageState = PAGE_STATE_UNRATED;
    s.setting = c.setting;
    s.settingFails = c.failedRead;
    QueueLoginFillTask(fresh, MakeLogin(u"a"), form, false, c.automatic);
    RunFillTasks(fresh, &s);
    EXPECT_EQ(s.events, c.expected) << c.setting << " automatic " << c.automatic;
    // The queue is empty exactly when the fill took place. The check for an empty list comes first
    // because back() must not be called on the row that expects no events.
    EXPECT_EQ(fresh.IsEmpty(), !c.expected.empty() && c.expected.back() == "fill a") << c.setting;
  }
}

TEST_F(FillTaskQueueTest, ProtectedLoginWaitsForTheVaultPasswordWhileThePlainOneFills) {
  QueueLogin(u"first", false, true);
  QueueLogin(u"second");
  RunFillTasks(queue, &site);
  // The run passes over the protected task 0, fills task 1 and only then shows the bar, so one
  // waiting login does not hold up the others.
  EXPECT_EQ(site.events, (Events{"fill second", "VaultPwd(login)"}));
  // A finished task is marked done but keeps its place until the whole queue is emptied, hence
  // still 2.
  EXPECT_EQ(queue.Count(), 2u);
  EXPECT_FALSE(queue.IsDone(0));
  EXPECT_TRUE(queue.IsDone(1));
  queue.SetFlags(FILL_QUEUE_VAULT_PASSWORD_CONFIRMED);  // the bar verified the password
  RunFillTasks(queue, &site);
  // "fill second" appears once: the second run skips the task already marked done.
  EXPECT_EQ(site.events, (Events{"fill second", "VaultPwd(login)", "fill first"}));
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(FillTaskQueueTest, AlwaysAskedVaultPasswordServesOneRun) {
  site.passwordAlways = true;
  QueueLogin(u"a");
  RunFillTasks(queue, &site);
  // The login itself asks for no password here; the site's general rule is enough to hold it back.
  EXPECT_EQ(site.events, Events{"VaultPwd(login)"});
  queue.SetFlags(FILL_QUEUE_VAULT_PASSWORD_CONFIRMED);
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events.back(), "fill a");
  // The confirmation went when the queue was emptied after "a", so "b" has to ask afresh.
  QueueLogin(u"b");
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events.back(), "VaultPwd(login)");
}

TEST_F(FillTaskQueueTest, NestedRunAndAddFromInsideAFillChangeNothing) {
  QueueLogin(u"a");
  QueueLogin(u"b");
  int nested = 0;
  site.onFill = [&] {
    // Only the first fill tries to re-enter; the fill of "b" passes straight through.
    if (nested++) return;
    RunFillTasks(queue, &site);  // returns at once: the outer run holds the queue
    // Add refuses while a run is going on, and "late" never shows up among the events.
    EXPECT_FALSE(queue.Add(std::make_unique<CLoginFillTask>(MakeLogin(u"late"), form, false)));
  };
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, (Events{"fill a", "fill b"}));
  EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(FillTaskQueueTest, NavigationDuringARunStopsAfterTheCurrentTaskAndEmptiesTheQueue) {
  QueueLogin(u"a");
  QueueLogin(u"b");
  // The task being filled is finished, "b" is dropped unfilled, and the request is used up with
  // the emptying, so it cannot hit tasks queued later.
  site.onFill = [&] { queue.RequestCancel(); };
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, Events{"fill a"});
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_FALSE(queue.CancelRequested());
}

TEST_F(FillTaskQueueTest, KindsFollowTheLastQueuedTaskAndACancelEmptiesBeforeAdding) {
  QueueLogin(u"a", true);
  EXPECT_TRUE(queue.Automatic());
  EXPECT_TRUE(queue.LoginKind());
  QueueWalletFillTask(queue, CVaultRecordRef(), MakeLogin(u"card"), CLoginRecord(), CVaultRecordRef(), form);
  // The kind is that of the latest task, even though the login queued before it is still waiting.
  EXPECT_FALSE(queue.LoginKind());
  EXPECT_EQ(queue.Count(), 2u);
  queue.RequestCancel();
  QueueLogin(u"b");
  // A count of 1 shows that both earlier tasks went and that "b", added after the request, was not
  // swept away with them.
  EXPECT_EQ(queue.Count(), 1u);
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, Events{"fill b"});
}

TEST_F(FillTaskQueueTest, ProtectedWalletEntryAsksForTheVaultPassword) {
  // The protection sits on the wallet entry itself; the records around it are empty.
  QueueWalletFillTask(queue, CVaultRecordRef(), MakeLogin(u"card", true), CLoginRecord(), CVaultRecordRef(), form);
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events, Events{"VaultPwd(wallet)"});
  queue.SetFlags(FILL_QUEUE_VAULT_PASSWORD_CONFIRMED);
  RunFillTasks(queue, &site);
  EXPECT_EQ(site.events.back(), "fill wallet");
}

}  // namespace
