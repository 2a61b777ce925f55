// The core library's launcher of the product's main user interface: given a pair of identifier
// texts it starts the interface's process in the session, tells its owner through three callbacks
// (started, running, ended) and hands the process out for waiting. What a launch starts is the
// launch target that the main user interface's stand-in installs; without one a launch fails.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/WaitObjects.h"

// A started process: signalled when it has ended.
class CLaunchedProcess {
 public:
  explicit CLaunchedProcess(DWORD processId) : processId_(processId) {}
  DWORD ProcessId() const { return processId_; }
  CWaitableObject* Handle() { return &ended_; }
  bool HasEnded() const { return ended_.IsSignalled(); }
  // Ends the process: waiters wake and the launcher that started it hears of it once.
  void End(DWORD exitCode);
  DWORD ExitCode() const;
  // Called at the end (at once when it has ended already); one watcher, replaced by the next.
  void WatchEnd(std::function<void(DWORD exitCode)> watcher);

 private:
  const DWORD processId_;
  CWaitableObject ended_;
  mutable std::mutex lock_;
  DWORD exitCode_ = 0;
  std::function<void(DWORD)> watcher_;
};
using LaunchedProcessPtr = std::shared_ptr<CLaunchedProcess>;

struct IFrameworkLauncherCallbacks {
  virtual void OnLaunchStarted(DWORD processId) = 0;
  // Asked once the process runs; false has the launcher end it.
  virtual bool OnLaunchRunning(DWORD processId) = 0;
  virtual void OnLaunchEnded(DWORD processId, DWORD exitCode) = 0;

 protected:
  ~IFrameworkLauncherCallbacks() = default;
};

class CFrameworkLauncher {
 public:
  explicit CFrameworkLauncher(IFrameworkLauncherCallbacks* callbacks) : callbacks_(callbacks) {}
  // The process keeps running; only the callbacks stop.
  ~CFrameworkLauncher();
  CFrameworkLauncher(const CFrameworkLauncher&) = delete;
  CFrameworkLauncher& operator=(const CFrameworkLauncher&) = delete;

  // FALSE with the platform's last error when nothing was started (the target's own error, which
  // may be 0); ERROR_INVALID_PARAMETER for a missing identifier.
  BOOL Launch(const char16_t* first, const char16_t* second);
  // The started process; null before a successful launch.
  CWaitableObject* Process() const { return process_ ? process_->Handle() : nullptr; }
  DWORD ProcessId() const { return process_ ? process_->ProcessId() : 0; }

 private:
  IFrameworkLauncherCallbacks* callbacks_;
  LaunchedProcessPtr process_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What a launch starts: a process, or false with the platform error to report.
using FrameworkLaunchTarget =
    std::function<bool(const std::u16string& first, const std::u16string& second, LaunchedProcessPtr* process,
                       DWORD* error)>;
void SetFrameworkLaunchTarget(FrameworkLaunchTarget target);

struct FrameworkLaunchRecord {
  std::u16string first, second;
  bool started = false;
};
// Every launch asked for, in order.
std::vector<FrameworkLaunchRecord> FrameworkLaunches();

// The core library's environment query for "install" (a set-up run of the product): the answer,
// or false when the query fails.
bool QueryFrameworkEnvironmentInstall(bool* install);
void SetFrameworkEnvironmentInstall(bool install, bool queryFails = false);

// No target, no launches, the environment back to "not install".
void ResetFrameworkLauncher();
