// Message boxes in the product's look, drawn by the framework library's dialog object with the
// product's name and icon. The style word takes the Win32 message-box flags (button type, default
// button, dialog kind, topmost) and the answer is the Win32 id of the chosen button.
#pragma once

#include <string>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/win32/Window.h"

struct IPageTab;

// What a message box needs of the tab's plug-in instance; the instance implements it.
struct IMessageBoxOwner {
  // The tab object the instance holds, or null.
  virtual IPageTab* GetTabObject() = 0;
  // A string of the localised resource module; false when no module holds it.
  virtual bool LoadResourceString(UINT id, std::u16string* text) = 0;

 protected:
  ~IMessageBoxOwner() = default;
};

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_TOPMOST = 0x40000;

constexpr UINT IDOK = 1;
constexpr UINT IDCANCEL = 2;
constexpr UINT IDRETRY = 4;
constexpr UINT IDYES = 6;
constexpr UINT IDNO = 7;
constexpr UINT IDTRYAGAIN = 10;
constexpr UINT IDCONTINUE = 11;

// The answer's button id; 0 when the box could not be made, set up or shown.
UINT ShowMessageBox(HWND parent, const char16_t* mainText, const char16_t* caption, const char16_t* secondText,
                    UINT style, HMODULE iconModule, UINT iconId);
// A Yes/No box with the product's name and icon; `yes` (when given) tells whether Yes was chosen.
UINT AskYesNo(IMessageBoxOwner* instance, UINT mainTextId, UINT secondTextId, bool* yes);
// The same with an OK button.
void ShowOkMessageBox(IMessageBoxOwner* instance, UINT mainTextId, UINT secondTextId);
// The window of the instance's tab object; null without instance, tab object or window.
HWND GetInstanceWindow(IMessageBoxOwner* instance);
