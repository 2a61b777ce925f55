/*
 * Starts a process through the installed launch target and reports its life to the owner's
 * callbacks. Launch records the request, runs the target, reports the start, registers an end
 * watcher and then asks whether the process may go on. The target, the launch records and the
 * install answer share one state behind one mutex, which is not held while the target or a
 * callback runs.
 */
#include "platform/corelib/FrameworkLauncher.h"

#include "platform/win32/LastError.h"

namespace {

constexpr DWORD kErrorInvalidParameter = 87;

struct LauncherState {
  std::mutex lock;
  FrameworkLaunchTarget target;
  std::vector<FrameworkLaunchRecord> launches;
  bool install = false;
  bool queryFails = false;
};

LauncherState& State() {
  static LauncherState s;
  return s;
}

}  // namespace

void CLaunchedProcess::End(DWORD exitCode) {
  std::function<void(DWORD)> watcher;
  {
    std::lock_guard guard(lock_);
    // The first End wins: a later call leaves here, so the exit code stays and the watcher is not
    // called twice.
    if (ended_.IsSignalled()) return;
    exitCode_ = exitCode;
    watcher = std::move(watcher_);
    // Set under the lock and after the exit code, so WatchEnd finds either a process still running
    // or one whose code is ready.
    ended_.Set();
  }
  // Called without the lock, because a watcher may ask for ExitCode, which takes the same mutex.
  if (watcher) watcher(exitCode);
}

DWORD CLaunchedProcess::ExitCode() const {
  std::lock_guard guard(lock_);
  return exitCode_;
}

void CLaunchedProcess::WatchEnd(std::function<void(DWORD)> watcher) {
  std::unique_lock guard(lock_);
  if (!ended_.IsSignalled()) {
    watcher_ = std::move(watcher);
    return;
  }
  const DWORD code = exitCode_;
  guard.unlock();
  if (watcher) watcher(code);
}

CFrameworkLauncher::~CFrameworkLauncher() {
  *alive_ = false;
  if (process_) process_->WatchEnd(nullptr);
}

BOOL CFrameworkLauncher::Launch(const char16_t* first, const char16_t* second) {
  if (!first || !second) {
    SetLastError(kErrorInvalidParameter);
    return FALSE;
  }
  FrameworkLaunchTarget target;
  {
    LauncherState& s = State();
    std::lock_guard guard(s.lock);
    s.launches.push_back({first, second, false});
    target = s.target;
  }
  LaunchedProcessPtr process;
  // Reported when no target is installed, or when the target fails without writing an error of its
  // own.
  DWORD error = ERROR_FILE_NOT_FOUND;
  if (!target || !target(first, second, &process, &error) || !process) {
    SetLastError(error);
    return FALSE;
  }
  {
    LauncherState& s = State();
    std::lock_guard guard(s.lock);
    s.launches.back().started = true;
  }
  process_ = process;
  if (callbacks_) callbacks_->OnLaunchStarted(process->ProcessId());
  std::weak_ptr<bool> alive = alive_;
  IFrameworkLauncherCallbacks* callbacks = callbacks_;
  const DWORD id = process->ProcessId();
  // A process that ended inside the target runs this watcher at once, so OnLaunchEnded still
  // follows OnLaunchStarted.
  process->WatchEnd([alive, callbacks, id](DWORD code) {
    if (auto a = alive.lock(); a && *a && callbacks) callbacks->OnLaunchEnded(id, code);
  });
  // Ending the process here runs the watcher, so the owner hears OnLaunchEnded before Launch
  // returns, and Launch still returns TRUE.
  if (callbacks_ && !process->HasEnded() && !callbacks_->OnLaunchRunning(id)) process->End(ERROR_INVALID_FUNCTION);
  return TRUE;
}

void SetFrameworkLaunchTarget(FrameworkLaunchTarget target) {
  std::lock_guard guard(State().lock);
  State().target = std::move(target);
}

std::vector<FrameworkLaunchRecord> FrameworkLaunches() {
  std::lock_guard guard(State().lock);
  return State().launches;
}

bool QueryFrameworkEnvironmentInstall(bool* install) {
  LauncherState& s = State();
  std::lock_guard guard(s.lock);
  if (!install || s.queryFails) return false;
  *install = s.install;
  return true;
}

void SetFrameworkEnvironmentInstall(bool install, bool queryFails) {
  std::lock_guard guard(State().lock);
  State().install = install;
  State().queryFails = queryFails;
}

void ResetFrameworkLauncher() {
  LauncherState& s = State();
  std::lock_guard guard(s.lock);
  s.target = nullptr;
  s.launches.clear();
  s.install = false;
  s.queryFails = false;
}
