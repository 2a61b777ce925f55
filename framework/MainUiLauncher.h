// Opens a window of the product's main user interface: makes sure the interface runs in the user's
// terminal-services session (starting it through the framework's launcher and waiting until it is
// ready), lets it take the foreground, and sends it one command over the session's channel.
#pragma once

#include "platform/corelib/PropertyCollection.h"

// The command ids that the interface knows by another id, and the second id they carry.
constexpr GUID MAINUI_CMD_VAULT_SETUP = MakeGuid("5ABC34AE-1037-4F5D-BF93-B2B74C80B5F7");
constexpr GUID MAINUI_CMD_VAULT_SETUP_SHOWN = MakeGuid("34291544-A696-48CA-A4A0-87AAB19949F6");
constexpr GUID MAINUI_CMD_ACCOUNT = MakeGuid("D657B738-5061-433A-9F52-C8A2A9E831DF");
constexpr GUID MAINUI_CMD_ACCOUNT_SECOND = MakeGuid("0B373551-AADD-451B-B1AB-A6AD72097AD5");

// S_OK when sent; S_FALSE when the started interface ended before it was ready; E_POINTER without
// an id; otherwise the failure (a failed send included). `commandId` is rewritten to the id sent.
// `payload` (the caller's, or a new one when null) carries the command's parameters; its key 5
// says whether the interface may be started (boolean) or asks for quick waiting (the DWORD 4).
HRESULT ShowMainUi(GUID* commandId, IPropertyCollection* payload);
// Nonzero when the interface's process was allowed to take the foreground.
BOOL AllowMainUiForeground();
// The session of the current process; 0 when it cannot be read.
DWORD GetCurrentSessionId();
