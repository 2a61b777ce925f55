/*
 * Translates a Win32-style message-box request into calls on the framework's dialog object and its
 * result back into a button id. AskYesNo and ShowOkMessageBox go through ShowProductBox, which
 * gathers parent window, texts, name and icon, and then through ShowMessageBox, which creates,
 * fills and shows a new dialog each time. A text, icon or parent window that cannot be had does
 * not stop the attempt, whereas a failing dialog call ends in answer 0.
 */
#include "ui/MessageBoxes.h"

#include <atomic>

#include "framework/ProductInfo.h"
#include "framework/Trace.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/page/PageObjects.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B99161D2-8AE6-4283-ABB0-3CB8F816AC4C");
constexpr UINT kYesNoStyle = MB_YESNO | MB_ICONEXCLAMATION;
constexpr UINT kOkStyle = MB_OK | MB_ICONEXCLAMATION;

std::atomic<bool> g_kindFailureTraced{false};

struct ButtonChoice {
  UINT buttonSet;
  UINT defaults[3];  // for the first, second and third default button
};

// Abort/Retry/Ignore shares the buttons of Cancel/Try/Continue, so its answers come back as
// IDCANCEL, IDTRYAGAIN or IDCONTINUE. Sets of two buttons repeat the first as third default, and
// an unlisted type gets OK alone.
ButtonChoice ButtonsFor(UINT buttonType) {
  switch (buttonType) {
    case MB_OKCANCEL: return {2, {MBD_OK, MBD_CANCEL, MBD_OK}};
    case MB_ABORTRETRYIGNORE:
    case MB_CANCELTRYCONTINUE: return {1, {MBD_CANCEL, MBD_TRY_AGAIN, MBD_CONTINUE}};
    case MB_YESNOCANCEL: return {5, {MBD_YES, MBD_NO, MBD_CANCEL}};
    case MB_YESNO: return {4, {MBD_YES, MBD_NO, MBD_YES}};
    case MB_RETRYCANCEL: return {3, {MBD_RETRY, MBD_CANCEL, MBD_RETRY}};
  }
  return {0, {MBD_OK, MBD_OK, MBD_OK}};
}

// Looks at bits 16 to 19 of the style. The topmost flag lies among them: 0x40000 >> 16 is 4, which
// picks kind 10, while a style without these bits picks kind 1.
UINT DialogKindFor(UINT selector) {
  static constexpr UINT kKinds[16] = {1, 0, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 1, 1, 1, 1};
  return kKinds[selector & 0xF];
}

UINT AnswerFor(UINT dialogCode) {
  switch (dialogCode) {
    case MBD_CANCEL: return IDCANCEL;
    case MBD_TRY_AGAIN: return IDTRYAGAIN;
    case MBD_CONTINUE: return IDCONTINUE;
    case MBD_RETRY: return IDRETRY;
    case MBD_YES: return IDYES;
    case MBD_NO: return IDNO;
  }
  // Any code not listed above, MBD_OK among them, counts as OK.
  return IDOK;
}

std::u16string LoadText(IMessageBoxOwner* instance, UINT id) {
  std::u16string text;
  if (!instance || !instance->LoadResourceString(id, &text)) {
    KV_TRACE_ERROR(kTraceId, 20, id);
    text.clear();
  }
  return text;
}

UINT ShowProductBox(IMessageBoxOwner* instance, UINT mainTextId, UINT secondTextId, UINT style) {
  HWND parent = GetInstanceWindow(instance);
  const std::u16string mainText = LoadText(instance, mainTextId);
  const std::u16string secondText = LoadText(instance, secondTextId);
  CProductInfo& product = CProductInfo::Instance();
  HMODULE iconModule = nullptr;
  UINT iconId = 0;
  if (SUCCEEDED(product.Load())) {
    iconModule = product.ResourceModule();
    iconId = product.IconResourceId();
  } else {
    KV_TRACE_ERROR(kTraceId, 21);
  }
  // Asked for even after a failed Load; a null name becomes an empty caption.
  const char16_t* name = product.GetProductName();
  return ShowMessageBox(parent, mainText.c_str(), name ? name : u"", secondText.c_str(), style, iconModule, iconId);
}

}  // namespace

UINT ShowMessageBox(HWND parent, const char16_t* mainText, const char16_t* caption, const char16_t* secondText,
                    UINT style, HMODULE iconModule, UINT iconId) {
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) {
    KV_TRACE_ERROR(kTraceId, 10);
    return 0;
  }
  CComPtr<IMessageBoxDialog> dialog;
  const HRESULT hr = factory->CreateObject(CLSID_MessageBoxDialog, IMessageBoxDialog::iid, dialog.Out());
  if (FAILED(hr) || !dialog) {
    KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
    return 0;
  }
  if (!dialog->SetDialogKind(DialogKindFor(style >> 16))) {
    // exchange returns the old value, so only the first such failure in the process is traced.
    if (!g_kindFailureTraced.exchange(true)) KV_TRACE_ERROR(kTraceId, 12, style);
    return 0;
  }
  const ButtonChoice buttons = ButtonsFor(style & 0xF);
  // Bits 8 to 11 pick the default button, and a value above 2 falls back to the first. Style 0x104
  // is Yes/No with selector 1, so No is the default.
  const UINT defaultSelector = (style >> 8) & 0xF;
  const UINT defaultButton = buttons.defaults[defaultSelector <= 2 ? defaultSelector : 0];
  if (!dialog->SetWindowTitle(caption) || !dialog->SetCaption(caption) || !dialog->SetSecondText(secondText) ||
      !dialog->SetMainText(mainText) || !dialog->SetButtons(buttons.buttonSet, defaultButton) ||
      (iconModule && iconId && !dialog->SetIcon(iconModule, iconId))) {
    KV_TRACE_ERROR(kTraceId, 13, style);
    return 0;
  }
  if (!dialog->ShowModal(parent, (style & MB_TOPMOST) != 0)) {
    KV_TRACE_ERROR(kTraceId, 14);
    return 0;  // not shown: no button was chosen
  }
  return AnswerFor(dialog->GetResult());
}

UINT AskYesNo(IMessageBoxOwner* instance, UINT mainTextId, UINT secondTextId, bool* yes) {
  const UINT answer = ShowProductBox(instance, mainTextId, secondTextId, kYesNoStyle);
  // A box that could not be shown answers 0 and leaves `yes` false; only the returned id tells
  // that apart from No.
  if (yes) *yes = answer == IDYES;
  return answer;
}

void ShowOkMessageBox(IMessageBoxOwner* instance, UINT mainTextId, UINT secondTextId) {
  ShowProductBox(instance, mainTextId, secondTextId, kOkStyle);
}

HWND GetInstanceWindow(IMessageBoxOwner* instance) {
  if (!instance) {
    KV_TRACE_ERROR(kTraceId, 30);
    return nullptr;
  }
  IPageTab* tab = instance->GetTabObject();
  HWND window = nullptr;
  if (!tab || FAILED(tab->GetWindow(&window)) || !window) {
    KV_TRACE_ERROR(kTraceId, 31);
    return nullptr;
  }
  return window;
}
