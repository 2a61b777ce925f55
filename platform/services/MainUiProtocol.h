// How the product's main user interface is reached in a terminal-services session: its ready event
// and command channel (both named with the session number, "%d"), the class of its message-only
// window, the one command it takes and the keys of that command's property collection.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

constexpr char16_t kMainUiReadyEventFormat[] = u"UI.IPC.Ready.{93102221-81C0-4c5c-8682-5BE4E92D8A1A}%d";
constexpr char16_t kMainUiChannelFormat[] = u"{436E95FE-192E-469f-8F34-5038FBA89BF4}%d";
constexpr char16_t kMainUiWindowClass[] = u"{FB1AA586-F105-4FDA-8BEF-D862FBD2125D}";
// The interface's program; it runs as the session's user.
constexpr char16_t kMainUiModule[] = u"%INSTALLDIR64%\\zuMainUI.exe";

constexpr GUID CMDID_MAIN_UI = MakeGuid("7558CD7E-89F0-4C84-BCDA-ED9713E0DF91");

constexpr DWORD MAINUI_KEY_COMMAND = 0;    // 16-byte id: what to show
constexpr DWORD MAINUI_KEY_SECOND_ID = 2;  // 16-byte id
constexpr DWORD MAINUI_KEY_FLAGS = 3;      // 32-bit
constexpr DWORD MAINUI_KEY_START = 5;      // boolean: may it be started; or the DWORD 4: quick waiting
