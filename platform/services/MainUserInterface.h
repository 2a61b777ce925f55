// The product's main user interface as a peer of the session: while it runs it has its
// message-only window, its ready event and its command channel (served as the user it runs as),
// and it keeps every command it is sent. It is started either directly (already running when the
// module asks) or by the framework's launcher, after which it takes `readyAfterMs` on the platform
// clock to get ready, and may end on its own.
#pragma once

#include <string>
#include <vector>

#include "platform/corelib/PropertyCollection.h"
#include "platform/services/MainUiProtocol.h"

struct MainUiBehaviour {
  std::u16string userSid;       // the user it runs as; empty: the current user
  uint32_t readyAfterMs = 2000;  // a launched interface: from its start until it is ready
  bool signalsReady = true;      // whether it signals its ready event once ready
  bool servesChannel = true;     // whether it serves its channel once ready
  uint32_t endsAfterMs = 0;      // a launched interface that ends this long after its start (0: never)
  bool launchable = true;        // false: the launcher fails with `launchError`
  DWORD launchError = 2;
  HRESULT answer = S_OK;  // its answer to a command
};

// Installs the interface as the framework launcher's target; nothing runs yet.
void InstallMainUserInterface(const MainUiBehaviour& behaviour = {});
// Runs it now in the current session: window and ready event (signalled when `ready`), and the
// channel when `serveChannel`. False when the channel is served already.
bool RunMainUserInterface(bool ready = true, bool serveChannel = true);
// Ends the running interface (window, event and channel go).
void EndMainUserInterface();
bool IsMainUserInterfaceRunning();

struct MainUiCommand {
  GUID command{};
  CComPtr<IPropertyCollection> payload;  // a copy of what was sent; null when nothing was
};
std::vector<MainUiCommand> MainUserInterfaceCommands();
// Ends it, uninstalls it and forgets the commands.
void ResetMainUserInterface();
