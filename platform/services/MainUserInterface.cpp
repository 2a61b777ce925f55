/*
 * Plays the main user interface inside this process: a window, a ready event and a command channel
 * that records what it is sent. RunMainUserInterface brings it up directly, while the launcher
 * reaches it through Launch, which starts and ends it by clock alarms as the installed behaviour
 * says. All of them share one state under one lock, and process objects are ended only after that
 * lock is given back.
 */
#include "platform/services/MainUserInterface.h"

#include <mutex>

#include "platform/corelib/FrameworkLauncher.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/services/CommandChannel.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/Format.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/Window.h"

namespace {

constexpr DWORD kFirstProcessId = 7100;

struct UiState {
  std::mutex lock;
  MainUiBehaviour behaviour;
  // While it runs:
  bool running = false;
  HWND window = nullptr;
  WaitablePtr readyEvent;
  std::u16string channel;
  LaunchedProcessPtr process;  // when the launcher started it
  // Each launch and each RunMainUserInterface call takes the next number, 7100 first and then
  // 7101; a reset does not start it again.
  DWORD nextProcessId = kFirstProcessId;
  std::vector<MainUiCommand> commands;
  std::vector<uint64_t> alarms;
};

UiState& State() {
  static UiState s;
  return s;
}

DWORD Session() {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

HRESULT HandleCommand(const GUID& command, IFrameworkObject* payload, IFrameworkObject** /*result*/) {
  MainUiCommand kept{command, nullptr};
  if (CComPtr<IPropertyCollection> sent = QueryAs<IPropertyCollection>(payload)) {
    // The copy keeps the command as it was sent, whatever the sender does to its collection later.
    // A payload that is no property collection is recorded as null.
    kept.payload = CreatePropertyCollection();
    CComPtr<IPropertyCollectionCopy> copy = QueryAs<IPropertyCollectionCopy>(kept.payload.Get());
    if (!copy || !copy->CopyFrom(sent)) return E_OUTOFMEMORY;
  }
  UiState& s = State();
  std::lock_guard guard(s.lock);
  s.commands.push_back(std::move(kept));
  return s.behaviour.answer;
}

// The interface's message-only window, as its own process makes it.
HWND CreateInterfaceWindow(DWORD processId) {
  RegisterPlainWindowClass(kMainUiWindowClass);
  HWND window =
      CreateWindowExW(0, kMainUiWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window) SetWindowProcessId(window, processId);
  return window;
}

// Called with the lock held: window and ready event, and the channel when asked for.
bool StartRunning(UiState& s, bool ready, bool serveChannel, DWORD processId) {
  const DWORD session = Session();
  // A second start adds to the first: after a run with neither ready nor channel, a run with both
  // keeps the window and its process id, signals the event and opens the channel.
  if (!s.running) {
    s.window = CreateInterfaceWindow(processId);
    s.readyEvent = CreateNamedWaitEvent(FormatWide(kMainUiReadyEventFormat, static_cast<int32_t>(session)), true, false);
    s.running = true;
  }
  if (ready) s.readyEvent->Set();
  if (!serveChannel || !s.channel.empty()) return true;
  std::u16string user = s.behaviour.userSid, module;
  AccessToken token;
  // A configured SID goes first; otherwise the peer is given the user of this process.
  if (user.empty() && OpenProcessToken(&token)) GetTokenUserSidString(token, &user);
  ExpandFrameworkPathMacros(kMainUiModule, &module);
  const std::u16string name = FormatWide(kMainUiChannelFormat, static_cast<int32_t>(session));
  // On failure the window and event stay and the channel name stays empty, so a later start tries
  // again.
  if (!ServeCommandChannel(name, CommandChannelPeer{user, module}, &HandleCommand)) return false;
  s.channel = name;
  return true;
}

// Called with the lock held; hands back the process to end outside it.
LaunchedProcessPtr StopRunning(UiState& s) {
  if (s.window) DestroyWindow(s.window);
  s.window = nullptr;
  s.readyEvent.reset();
  if (!s.channel.empty()) StopServingCommandChannel(s.channel);
  s.channel.clear();
  s.running = false;
  // Moving the pointer out leaves it null, which tells alarms still pending that their launch is
  // over.
  return std::move(s.process);
}

void EndLaunched(const LaunchedProcessPtr& process) {
  LaunchedProcessPtr ended;
  {
    UiState& s = State();
    std::lock_guard guard(s.lock);
    // Only the current launch may take the interface down; an older process's end alarm must not
    // stop a newer one.
    if (s.process == process) ended = StopRunning(s);
  }
  process->End(0);
}

bool Launch(const std::u16string& /*first*/, const std::u16string& /*second*/, LaunchedProcessPtr* process,
            DWORD* error) {
  UiState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.behaviour.launchable) {
    *error = s.behaviour.launchError;
    return false;
  }
  auto started = std::make_shared<CLaunchedProcess>(s.nextProcessId++);
  s.process = started;
  // The launch may have ended or been replaced before the alarm fires, hence the check inside.
  // With a start after 500 ms and an end after 200 ms, the end comes first and the start then does
  // nothing. The ready and channel settings are read when the alarm fires, not at launch.
  s.alarms.push_back(ScheduleClockAlarm(s.behaviour.readyAfterMs, [started] {
    UiState& st = State();
    std::lock_guard inner(st.lock);
    if (st.process == started && !started->HasEnded())
      StartRunning(st, st.behaviour.signalsReady, st.behaviour.servesChannel, started->ProcessId());
  }));
  // Zero means that the process does not end by itself.
  if (s.behaviour.endsAfterMs)
    s.alarms.push_back(ScheduleClockAlarm(s.behaviour.endsAfterMs, [started] { EndLaunched(started); }));
  *process = std::move(started);
  return true;
}

}  // namespace

void InstallMainUserInterface(const MainUiBehaviour& behaviour) {
  {
    UiState& s = State();
    std::lock_guard guard(s.lock);
    s.behaviour = behaviour;
  }
  SetFrameworkLaunchTarget(&Launch);
}

bool RunMainUserInterface(bool ready, bool serveChannel) {
  UiState& s = State();
  std::lock_guard guard(s.lock);
  return StartRunning(s, ready, serveChannel, s.nextProcessId++);
}

void EndMainUserInterface() {
  LaunchedProcessPtr process;
  {
    UiState& s = State();
    std::lock_guard guard(s.lock);
    process = StopRunning(s);
  }
  // Null when the interface was run directly, without the launcher.
  if (process) process->End(0);
}

bool IsMainUserInterfaceRunning() {
  std::lock_guard guard(State().lock);
  return State().running;
}

std::vector<MainUiCommand> MainUserInterfaceCommands() {
  std::lock_guard guard(State().lock);
  return State().commands;
}

void ResetMainUserInterface() {
  // Comes first so that a start alarm firing before it is cancelled below finds no current process
  // and starts nothing.
  EndMainUserInterface();
  std::vector<uint64_t> alarms;
  std::vector<MainUiCommand> commands;
  {
    UiState& s = State();
    std::lock_guard guard(s.lock);
    alarms.swap(s.alarms);
    commands.swap(s.commands);
    s.behaviour = {};
  }
  // Cancelled with the lock free, as an alarm's callback that is already running needs it to
  // finish.
  for (uint64_t id : alarms) CancelClockAlarm(id);
  SetFrameworkLaunchTarget(nullptr);
}
