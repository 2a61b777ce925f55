/*
 * Holds queued fills until the page and the vault let them run. A run checks the page state, then
 * the security override, then the vault password, and stops at the first one that is not met,
 * leaving the tasks queued and, where the user can help, showing a prompt bar. Confirmations are
 * kept as flags in the queue, so that a later run gets past the same check. One guard covers the
 * list, and adding, clearing and running each have to take it. CInstanceFillTaskSite ties a run to
 * the plug-in instance and to the functions that call the engine.
 */
#include "plugin/FillTaskQueue.h"

#include "framework/Trace.h"
#include "plugin/FillSupport.h"
#include "plugin/KivoraPluginInstance.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/VaultPwdSecurityPromptBar.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("E7A41C5D-3B82-4F96-8D07-C2B95E1A6F38");
constexpr DWORD kProfileVaultPasswordKey = 4001;
constexpr DWORD kVaultPasswordAlwaysAsked = 4;

CVaultRecordRef RefOf(const CVaultRecord& record) { return CVaultRecordRef(record.GetCollection(), record.GetCrypto()); }

// The form's id, else its name, for the trace of a queued fill.
std::u16string FormNameOf(IForm* form) {
  // A null form, a failed read and an empty value all lead on to the next attribute; when neither
  // has a value, the name is empty.
  for (const char16_t* attribute : {u"id", u"name"}) {
    CComBSTR value;
    if (form && SUCCEEDED(form->GetAttributeValue(attribute, &value.m_str)) && value && value.Length())
      return std::u16string(value.m_str, value.Length());
  }
  return {};
}

}  // namespace

// ---- tasks ----

CLoginFillTask::CLoginFillTask(const CLoginRecord& record, IForm* form, bool submit)
    : record_(RefOf(record)), form_(form), submit_(submit) {}

// False leaves the task undone: RunFillTasks sees the result flag, shows the password prompt, and
// a later run with the confirmation in its queue flags tries the task again. True means that the
// data was handed to the site, not that the fields were filled, since FillLogin reports nothing
// back.
bool CLoginFillTask::Run(IFillTaskSite& site, DWORD queueFlags, DWORD* resultFlags) {
  bool reprompt = false;
  record_.GetFlag2001(&reprompt);
  if (reprompt && !(queueFlags & FILL_QUEUE_VAULT_PASSWORD_CONFIRMED)) {
    if (resultFlags) *resultFlags = FILL_RESULT_NEEDS_VAULT_PASSWORD;
    return false;
  }
  site.FillLogin(form_, record_, submit_);
  return true;
}

CWalletFillTask::CWalletFillTask(const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                                 const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry, IForm* form)
    : identity_(identity), walletItem_(walletItem), linkedEntry_(linkedEntry), accountRecord_(RefOf(accountRecord)),
      form_(form) {}

// One protected entry among the three holds back the whole fill, so a form is not filled in part
// before the password is confirmed.
bool CWalletFillTask::Run(IFillTaskSite& site, DWORD queueFlags, DWORD* resultFlags) {
  const bool protectedEntry = EntryNeedsVaultPassword(identity_) || EntryNeedsVaultPassword(walletItem_) ||
                              EntryNeedsVaultPassword(linkedEntry_);
  if (protectedEntry && !(queueFlags & FILL_QUEUE_VAULT_PASSWORD_CONFIRMED)) {
    if (resultFlags) *resultFlags = FILL_RESULT_NEEDS_VAULT_PASSWORD;
    return false;
  }
  site.FillWallet(form_, identity_, walletItem_, accountRecord_, linkedEntry_);
  return true;
}

// ---- queue ----

CFillTaskQueue::~CFillTaskQueue() { tasks_.clear(); }

// Counts the index down while walking the list: index 2 passes two tasks and answers for the
// third. An index past the end answers false.
bool CFillTaskQueue::IsDone(size_t index) const {
  for (const auto& task : tasks_)
    if (index-- == 0) return task->done;
  return false;
}

bool CFillTaskQueue::Add(std::unique_ptr<CFillTask> task) {
  if (!task) return false;
  // A pending cancel is carried out before the new task goes in; otherwise the next run would
  // throw the new task away together with the cancelled ones.
  if (cancelRequested_) Clear();
  if (!TakeGuard()) {
    // A run is working on the list (a fill queued from inside a fill): this task is dropped.
    KV_TRACE_ERROR(kTraceId, 1);
    return false;
  }
  tasks_.push_back(std::move(task));
  ++taskCount_;
  ReleaseGuard();
  return true;
}

// Does nothing while a run holds the guard; cancelRequested_ is what reaches a run in progress.
// The flags go with the tasks, so a confirmation given for these fills does not carry over to
// later ones.
void CFillTaskQueue::Clear() {
  if (!TakeGuard()) return;
  tasks_.clear();
  taskCount_ = 0;
  flags_ = 0;
  cancelRequested_ = false;
  automatic_ = false;
  loginKind_ = false;
  ReleaseGuard();
}

void QueueLoginFillTask(CFillTaskQueue& queue, const CLoginRecord& record, IForm* form, bool submit, bool automatic) {
  CStringW site;  // the login's address: not a protected field
  record.GetString(LOGIN_FIELD_URL, site);
  KV_TRACE_INFO(kTraceId, kFillTaskTrace, std::u16string(site.ToView()), FormNameOf(form), submit, automatic);
  queue.Add(std::make_unique<CLoginFillTask>(record, form, submit));
  // Set after Add, because a Clear inside Add resets both fields. They describe the queue as a
  // whole, so the latest login fill decides for the tasks queued before it too.
  queue.automatic_ = automatic;
  queue.loginKind_ = true;
}

void QueueWalletFillTask(CFillTaskQueue& queue, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                         const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry, IForm* form) {
  queue.Add(std::make_unique<CWalletFillTask>(identity, walletItem, accountRecord, linkedEntry, form));
  queue.loginKind_ = false;
}

// Once the guard is taken, each return has to release it first, or later calls to Add, Clear and
// this function would be turned away.
void RunFillTasks(CFillTaskQueue& queue, IFillTaskSite* site) {
  if (!site) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  // Handled before the guard is taken, because Clear takes the guard itself.
  if (queue.cancelRequested_) {
    queue.Clear();
    return;
  }
  if (!queue.TakeGuard()) {
    KV_TRACE_WARNING(kTraceId, 11);
    return;
  }
  const DWORD pageState = site->PageState();
  if (queue.tasks_.empty() || pageState == PAGE_STATE_UNKNOWN) {
    if (!queue.tasks_.empty()) KV_TRACE_INFO(kTraceId, kFillRunWaitsTrace, uint32_t{FILL_WAIT_PAGE_STATE}, pageState);
    queue.ReleaseGuard();  // the deferred-fill run comes back for them
    return;
  }
  if ((pageState == PAGE_STATE_DOUBTFUL || pageState == PAGE_STATE_UNRATED) &&
      !(queue.flags_ & FILL_QUEUE_SECURITY_OVERRIDE_ACCEPTED)) {
    DWORD answer = SECURITY_OVERRIDE_ASK;
    if (FAILED(site->GetSecurityOverrideSetting(&answer))) answer = SECURITY_OVERRIDE_ASK;
    // The permission is noted in the queue's flags, so further runs skip the setting until Clear
    // resets them.
    if (answer == SECURITY_OVERRIDE_ALLOWED) {
      queue.flags_ |= FILL_QUEUE_SECURITY_OVERRIDE_ACCEPTED;
    } else if (answer == SECURITY_OVERRIDE_ASK || answer == SECURITY_OVERRIDE_REFUSED) {
      // A refused page still asks when the user picked the fill; an automatic fill just waits.
      const bool ask = answer == SECURITY_OVERRIDE_ASK || !queue.automatic_;
      KV_TRACE_INFO(kTraceId, kFillRunWaitsTrace, uint32_t{ask ? FILL_WAIT_SECURITY_OVERRIDE : FILL_WAIT_REFUSED_PAGE},
                    pageState);
      if (ask) site->ShowSecurityOverrideBar();
      queue.ReleaseGuard();
      return;
    }
  }
  // This is the profile's requirement for fills in general. The one of a single entry shows up
  // later, when its task's Run refuses.
  if (!(queue.flags_ & FILL_QUEUE_VAULT_PASSWORD_CONFIRMED) && site->IsVaultPasswordRequiredForFill()) {
    KV_TRACE_INFO(kTraceId, kFillRunWaitsTrace, uint32_t{FILL_WAIT_VAULT_PASSWORD}, pageState);
    site->ShowVaultPwdSecurityPromptBar(queue.loginKind_);
    queue.ReleaseGuard();
    return;
  }
  DWORD resultFlags = 0;
  uint32_t failures = 0, filled = 0;
  // With an open first task and a protected second one, the first run ends with one filled and one
  // failure and shows the prompt. The confirmed run skips the first as done, fills the second, has
  // no failures and clears the queue.
  for (auto& task : queue.tasks_) {
    if (task->done) continue;
    if (task->Run(*site, queue.flags_, &resultFlags)) task->done = true, ++filled;
    else ++failures;
    if (queue.cancelRequested_) break;  // the tab navigated meanwhile
  }
  // Released before the calls to Clear below, which would do nothing while the guard is held.
  queue.ReleaseGuard();
  if (resultFlags & FILL_RESULT_NEEDS_VAULT_PASSWORD) {
    site->ShowVaultPwdSecurityPromptBar(queue.loginKind_);
  } else {
    queue.flags_ &= ~static_cast<DWORD>(FILL_QUEUE_VAULT_PASSWORD_CONFIRMED);  // one run per confirmation
    if (failures == 0) queue.Clear();
  }
  if (queue.cancelRequested_) queue.Clear();
  // The task count includes tasks that are already done, and it is 0 when the queue was cleared
  // just before.
  KV_TRACE_INFO(kTraceId, kFillRunEndTrace, filled, failures, static_cast<uint32_t>(queue.taskCount_), pageState);
}

// S_OK says only that the queue was worked on; fills that wait or fail are not reported. The site
// lives on the stack and is valid for this call alone.
HRESULT RunFillTasks(CKivoraPluginInstance* instance) {
  if (!instance) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_INVALIDARG;
  }
  CInstanceFillTaskSite site(*instance);
  RunFillTasks(instance->FillTasks(), &site);
  return S_OK;
}

// ---- the instance's side ----

DWORD CInstanceFillTaskSite::PageState() { return instance_.PageState(); }

HRESULT CInstanceFillTaskSite::GetSecurityOverrideSetting(DWORD* value) { return GetProfileSetting2003(value); }

// The first profile in the list decides, and only mode 4 answers true. A profile without the value
// leaves the mode at 0.
bool CInstanceFillTaskSite::IsVaultPasswordRequiredForFill() {
  CComPtr<IObjectList> profiles;
  if (FAILED(GetProfileInfoList(false, profiles.Put())) || !profiles) {
    KV_TRACE_WARNING(kTraceId, 20);
    return false;
  }
  CComPtr<IPropertyCollection> first;
  if (!GetPropertyCollectionAt(profiles, 0, first) || !first) {
    KV_TRACE_WARNING(kTraceId, 21);
    return false;
  }
  DWORD mode = 0;
  first->GetDword(kProfileVaultPasswordKey, &mode);
  return mode == kVaultPasswordAlwaysAsked;
}

void CInstanceFillTaskSite::ShowSecurityOverrideBar() {
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(instance_.GetInfoBar(infobar.Put())) || !infobar) {
    KV_TRACE_ERROR(kTraceId, 22);
    return;
  }
  // The maker may answer none; then no bar appears and the tasks simply stay queued.
  if (InfoBarPtr bar = instance_.FillBarOffers().MakeSecurityOverrideBar()) infobar->ShowBar(std::move(bar), true);
}

void CInstanceFillTaskSite::ShowVaultPwdSecurityPromptBar(bool loginKind) {
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(instance_.GetInfoBar(infobar.Put())) || !infobar) {
    KV_TRACE_ERROR(kTraceId, 23);
    return;
  }
  // The argument tells the prompt which kind of fill is waiting: 1 for a login, 0 for a wallet
  // fill.
  infobar->ShowBar(std::make_shared<CVaultPwdSecurityPromptBar>(loginKind ? 1 : 0), false);
}

// The task counts as done as soon as this returns, whatever became of the fill; failures inside
// are only traced.
void CInstanceFillTaskSite::FillLogin(IForm* form, const CLoginRecord& record, bool submit) {
  FillLoginIntoForm(form, record, &instance_, submit);
}

void CInstanceFillTaskSite::FillWallet(IForm* form, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                                       const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry) {
  FillWalletIntoForm(form, identity, walletItem, accountRecord, linkedEntry, &instance_);
}
