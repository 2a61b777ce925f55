// The tab's fill queue: every fill, picked by the user or decided by the page-change responder, is
// queued and the queue run at once. A run waits while the page or the vault is not ready (asking
// the user with a security-override or vault-password bar), marks each task that filled as done,
// and empties the queue once nothing is left undone.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "engine/model/Form.h"
#include "platform/win32/WinTypes.h"
#include "vault/VaultRecordRef.h"

class CKivoraPluginInstance;

enum FillQueueFlags : DWORD {
  FILL_QUEUE_VAULT_PASSWORD_CONFIRMED = 0x1,
  FILL_QUEUE_SECURITY_OVERRIDE_ACCEPTED = 0x4,
};

// Traces of the queue for whoever watches the page flow: a queued login fill (site, form, submit,
// automatic), a run that waits (why, page state) and a run's end (filled, waiting, left, page state).
constexpr uint16_t kFillTaskTrace = 30;
constexpr uint16_t kFillRunEndTrace = 31;
constexpr uint16_t kFillRunWaitsTrace = 32;
enum FillRunWait : uint32_t {
  FILL_WAIT_PAGE_STATE = 1,
  FILL_WAIT_SECURITY_OVERRIDE = 2,
  FILL_WAIT_REFUSED_PAGE = 3,
  FILL_WAIT_VAULT_PASSWORD = 4,
};

// A task's answer: it needs the vault password before it can fill.
constexpr DWORD FILL_RESULT_NEEDS_VAULT_PASSWORD = 0x1;

// What a run needs of the tab: its page state, the vault's answers, its bars and the two fills.
struct IFillTaskSite {
  virtual DWORD PageState() = 0;
  // Setting 2003; *value is left at 0 when it cannot be read.
  virtual HRESULT GetSecurityOverrideSetting(DWORD* value) = 0;
  // The first vault profile's key 4001 reads 4.
  virtual bool IsVaultPasswordRequiredForFill() = 0;
  virtual void ShowSecurityOverrideBar() = 0;
  virtual void ShowVaultPwdSecurityPromptBar(bool loginKind) = 0;
  virtual void FillLogin(IForm* form, const CLoginRecord& record, bool submit) = 0;
  virtual void FillWallet(IForm* form, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                          const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry) = 0;

 protected:
  ~IFillTaskSite() = default;
};

class CFillTask {
 public:
  virtual ~CFillTask() = default;
  // True when the task filled (whatever the engine made of it); false with resultFlags set when it
  // must wait.
  virtual bool Run(IFillTaskSite& site, DWORD queueFlags, DWORD* resultFlags) = 0;
  bool done = false;
};

class CLoginFillTask : public CFillTask {
 public:
  CLoginFillTask(const CLoginRecord& record, IForm* form, bool submit);
  bool Run(IFillTaskSite& site, DWORD queueFlags, DWORD* resultFlags) override;

 private:
  CVaultRecordRef record_;
  CComPtr<IForm> form_;
  bool submit_;
};

class CWalletFillTask : public CFillTask {
 public:
  CWalletFillTask(const CVaultRecordRef& identity, const CVaultRecordRef& walletItem, const CLoginRecord& accountRecord,
                  const CVaultRecordRef& linkedEntry, IForm* form);
  bool Run(IFillTaskSite& site, DWORD queueFlags, DWORD* resultFlags) override;

 private:
  CVaultRecordRef identity_;
  CVaultRecordRef walletItem_;
  CVaultRecordRef linkedEntry_;
  CVaultRecordRef accountRecord_;
  CComPtr<IForm> form_;
};

class CFillTaskQueue {
 public:
  CFillTaskQueue() = default;
  ~CFillTaskQueue();
  CFillTaskQueue(const CFillTaskQueue&) = delete;
  CFillTaskQueue& operator=(const CFillTaskQueue&) = delete;

  // The next add or run discards the queued fills.
  void RequestCancel() { cancelRequested_ = true; }
  bool CancelRequested() const { return cancelRequested_; }
  DWORD Flags() const { return flags_; }
  void SetFlags(DWORD flags) { flags_ |= flags; }
  bool IsEmpty() const { return taskCount_ == 0; }
  uint64_t Count() const { return taskCount_; }
  bool Automatic() const { return automatic_; }
  bool LoginKind() const { return loginKind_; }
  // Whether the task at `index` (queueing order) has filled.
  bool IsDone(size_t index) const;

  // Refused (the task destroyed, false) while a run holds the queue.
  bool Add(std::unique_ptr<CFillTask> task);
  // Destroys every task; flags, cancel request and kinds go with them. Nothing while a run holds it.
  void Clear();

  friend void QueueLoginFillTask(CFillTaskQueue& queue, const CLoginRecord& record, IForm* form, bool submit,
                                 bool automatic);
  friend void QueueWalletFillTask(CFillTaskQueue& queue, const CVaultRecordRef& identity,
                                  const CVaultRecordRef& walletItem, const CLoginRecord& accountRecord,
                                  const CVaultRecordRef& linkedEntry, IForm* form);
  friend void RunFillTasks(CFillTaskQueue& queue, IFillTaskSite* site);

 private:
  bool TakeGuard() { return guard_.exchange(1) == 0; }
  void ReleaseGuard() { guard_.store(0); }

  std::list<std::unique_ptr<CFillTask>> tasks_;
  uint64_t taskCount_ = 0;
  DWORD flags_ = 0;
  bool cancelRequested_ = false;
  bool automatic_ = false;
  bool loginKind_ = false;
  std::atomic<uint32_t> guard_{0};
};

void QueueLoginFillTask(CFillTaskQueue& queue, const CLoginRecord& record, IForm* form, bool submit, bool automatic);
void QueueWalletFillTask(CFillTaskQueue& queue, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                         const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry, IForm* form);
// Runs the queue against the site's current page; a run started from inside a run returns at once.
void RunFillTasks(CFillTaskQueue& queue, IFillTaskSite* site);
// The instance's queue against the instance.
HRESULT RunFillTasks(CKivoraPluginInstance* instance);

// The instance's side of a run.
class CInstanceFillTaskSite : public IFillTaskSite {
 public:
  explicit CInstanceFillTaskSite(CKivoraPluginInstance& instance) : instance_(instance) {}
  DWORD PageState() override;
  HRESULT GetSecurityOverrideSetting(DWORD* value) override;
  bool IsVaultPasswordRequiredForFill() override;
  void ShowSecurityOverrideBar() override;
  void ShowVaultPwdSecurityPromptBar(bool loginKind) override;
  void FillLogin(IForm* form, const CLoginRecord& record, bool submit) override;
  void FillWallet(IForm* form, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                  const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry) override;

 private:
  CKivoraPluginInstance& instance_;
};
