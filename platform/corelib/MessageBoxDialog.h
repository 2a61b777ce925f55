// The framework library's message box: a dialog object made through the object factory (its class
// id is its interface id) that the caller sets up, shows modally and asks for the chosen button.
// The stand-in shows nothing: it keeps the calls in the order they came and, at ShowModal, hands
// the box to the answerer the test or the simulator installed, whose dialog code becomes the
// result; without one the box is closed unanswered (code 0). Every box shown is kept for reading.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

// Dialog button codes and button sets.
enum MessageBoxButton : UINT {
  MBD_OK = 1,
  MBD_CANCEL = 2,
  MBD_TRY_AGAIN = 3,
  MBD_CONTINUE = 4,
  MBD_RETRY = 5,
  MBD_YES = 6,
  MBD_NO = 7,
};
// 0 OK; 1 Cancel, Try again, Continue; 2 OK, Cancel; 3 Retry, Cancel; 4 Yes, No; 5 Yes, No, Cancel.
std::vector<UINT> MessageBoxButtonsOfSet(UINT buttonSet);
// "OK", "Cancel", "Try again", "Continue", "Retry", "Yes", "No"; empty for another code.
const char* MessageBoxButtonName(UINT button);

struct IMessageBoxDialog : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6066ADD7-FECB-4DB8-9ABF-997267792C26");
  virtual bool SetIcon(HMODULE module, UINT iconId) = 0;
  virtual bool SetCaption(const char16_t* caption) = 0;
  virtual bool SetMainText(const char16_t* text) = 0;
  virtual bool SetSecondText(const char16_t* text) = 0;
  // Kinds 0 to 3, 10 to 13 and 20 to 23.
  virtual bool SetDialogKind(UINT kind) = 0;
  virtual bool SetWindowTitle(const char16_t* title) = 0;
  // Shows the box and waits for it; false for a parent that is not a window, or when no buttons
  // were set.
  virtual bool ShowModal(HWND parent, bool topmost) = 0;
  // The default must be one of the set's buttons.
  virtual bool SetButtons(UINT buttonSet, UINT defaultButton) = 0;
  virtual UINT GetResult() = 0;
};
constexpr CLSID CLSID_MessageBoxDialog = IMessageBoxDialog::iid;

// One box as it was set up and shown. Texts are what the caller handed over; null stays empty.
struct MessageBoxRecord {
  std::vector<std::string> calls;  // operation names, in order
  HMODULE iconModule = nullptr;
  UINT iconId = 0;
  std::u16string caption;
  std::u16string windowTitle;
  std::u16string mainText;
  std::u16string secondText;
  UINT kind = 1;
  bool buttonsSet = false;
  UINT buttonSet = 0;
  UINT defaultButton = 0;
  HWND parent = nullptr;
  bool topmost = false;
  UINT result = 0;
};

using MessageBoxAnswerer = std::function<UINT(const MessageBoxRecord&)>;
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);
// The named operation ("SetCaption" ...) answers false from now on; empty: none does.
void FailMessageBoxOperation(std::string operation);
std::vector<MessageBoxRecord> ShownMessageBoxes();

// Registers the class with the object factory; Unregister also drops the answerer, the failing
// operation and the boxes kept.
void RegisterMessageBoxDialog();
void UnregisterMessageBoxDialog();
