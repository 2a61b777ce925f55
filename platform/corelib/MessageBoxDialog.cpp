/*
 * Plays a message box without showing one: each dialog gathers its settings and calls in its own
 * record, and ShowModal passes that record to the installed answerer for a result. The record is
 * then copied to a shared list that tests can read. The answerer, the operation set to fail and
 * the kept boxes share one state behind one mutex. Buttons must be set before ShowModal, and the
 * result is read after it.
 */
#include "platform/corelib/MessageBoxDialog.h"

#include <algorithm>
#include <mutex>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/Window.h"

namespace {

constexpr size_t kMaxKeptBoxes = 256;

struct DialogState {
  std::mutex lock;
  MessageBoxAnswerer answerer;
  std::string failing;
  // Runs parallel to serials: the same index means the same box, so both lists are extended,
  // trimmed and cleared together.
  std::vector<MessageBoxRecord> shown;
  std::vector<uint64_t> serials;  // of the boxes kept, to find one again
  uint64_t nextSerial = 1;
};

DialogState& State() {
  return ProcessWide<DialogState>();
}

class CMessageBoxDialog : public CLibraryObject<IMessageBoxDialog> {
 public:
  bool SetIcon(HMODULE module, UINT iconId) override {
    // Call stands first in the condition so that the operation is logged even when its arguments
    // are refused.
    if (!Call("SetIcon") || !module || !iconId) return false;
    box_.iconModule = module, box_.iconId = iconId;
    return true;
  }
  bool SetCaption(const char16_t* caption) override { return SetText("SetCaption", caption, box_.caption); }
  bool SetMainText(const char16_t* text) override { return SetText("SetMainText", text, box_.mainText); }
  bool SetSecondText(const char16_t* text) override { return SetText("SetSecondText", text, box_.secondText); }
  bool SetDialogKind(UINT kind) override {
    if (!Call("SetDialogKind") || !((kind <= 3) || (kind >= 10 && kind <= 13) || (kind >= 20 && kind <= 23)))
      return false;
    box_.kind = kind;
    return true;
  }
  bool SetWindowTitle(const char16_t* title) override { return SetText("SetWindowTitle", title, box_.windowTitle); }
  bool ShowModal(HWND parent, bool topmost) override {
    if (!Call("ShowModal") || (parent && !IsWindow(parent)) || !box_.buttonsSet) return false;
    box_.parent = parent, box_.topmost = topmost;
    MessageBoxAnswerer answerer;
    {
      std::lock_guard guard(State().lock);
      answerer = State().answerer;
    }
    // The answerer may show a box of its own: no lock while it runs.
    box_.result = answerer ? answerer(box_) : 0;
    std::lock_guard guard(State().lock);
    // Each showing gets a new serial, so after a second ShowModal on the same dialog GetResult
    // marks only the newer record.
    serial_ = State().nextSerial++;
    State().shown.push_back(box_);
    State().serials.push_back(serial_);
    // The 257th box pushes out the oldest, from both lists.
    if (State().shown.size() > kMaxKeptBoxes) {
      State().shown.erase(State().shown.begin());
      State().serials.erase(State().serials.begin());
    }
    return true;
  }
  bool SetButtons(UINT buttonSet, UINT defaultButton) override {
    if (!Call("SetButtons")) return false;
    const std::vector<UINT> buttons = MessageBoxButtonsOfSet(buttonSet);
    // An unknown set yields an empty list, so no default passes. Set 4 holds Yes and No: MBD_NO is
    // accepted, MBD_OK refused.
    if (std::find(buttons.begin(), buttons.end(), defaultButton) == buttons.end()) return false;
    box_.buttonsSet = true, box_.buttonSet = buttonSet, box_.defaultButton = defaultButton;
    return true;
  }
  UINT GetResult() override {
    box_.calls.push_back("GetResult");
    // The kept box hears of the call too.
    std::lock_guard guard(State().lock);
    // The box is sought by serial because trimming shifts the indexes. Serial 0 means never shown
    // and skips the loop; a box already pushed out is simply not found.
    for (size_t i = 0; serial_ && i < State().shown.size(); ++i)
      if (State().serials[i] == serial_) State().shown[i].calls.push_back("GetResult");
    return box_.result;
  }

 private:
  bool Call(const char* operation) {
    // Logged before the failure test, so an operation set to fail still appears among the calls.
    box_.calls.push_back(operation);
    std::lock_guard guard(State().lock);
    // An empty setting equals no operation name, so nothing fails then.
    return State().failing != operation;
  }
  // A refused call leaves the field as it was, so an earlier text stays.
  bool SetText(const char* operation, const char16_t* text, std::u16string& field) {
    if (!Call(operation) || !text) return false;
    field = text;
    return true;
  }

  // Shown boxes are kept as copies of this record, so a setter called after ShowModal does not
  // change the kept one.
  MessageBoxRecord box_;
  uint64_t serial_ = 0;  // once shown
};

}  // namespace

std::vector<UINT> MessageBoxButtonsOfSet(UINT buttonSet) {
  switch (buttonSet) {
    case 0: return {MBD_OK};
    case 1: return {MBD_CANCEL, MBD_TRY_AGAIN, MBD_CONTINUE};
    case 2: return {MBD_OK, MBD_CANCEL};
    case 3: return {MBD_RETRY, MBD_CANCEL};
    case 4: return {MBD_YES, MBD_NO};
    case 5: return {MBD_YES, MBD_NO, MBD_CANCEL};
  }
  return {};
}

const char* MessageBoxButtonName(UINT button) {
  switch (button) {
    case MBD_OK: return "OK";
    case MBD_CANCEL: return "Cancel";
    case MBD_TRY_AGAIN: return "Try again";
    case MBD_CONTINUE: return "Continue";
    case MBD_RETRY: return "Retry";
    case MBD_YES: return "Yes";
    case MBD_NO: return "No";
  }
  return "";
}

void SetMessageBoxAnswerer(MessageBoxAnswerer answerer) {
  std::lock_guard guard(State().lock);
  State().answerer = std::move(answerer);
}

void FailMessageBoxOperation(std::string operation) {
  std::lock_guard guard(State().lock);
  State().failing = std::move(operation);
}

std::vector<MessageBoxRecord> ShownMessageBoxes() {
  std::lock_guard guard(State().lock);
  return State().shown;
}

void RegisterMessageBoxDialog() {
  RegisterFrameworkClass(CLSID_MessageBoxDialog, [](REFIID iid, void** out) -> HRESULT {
    CComPtr<CMessageBoxDialog> dialog = MakeLibraryObject<CMessageBoxDialog>();
    if (!dialog) return FW_E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference before the local one is dropped on return. For an
    // interface the dialog lacks, that drop destroys it.
    return dialog->QueryInterface(iid, out);
  });
}

void UnregisterMessageBoxDialog() {
  UnregisterFrameworkClass(CLSID_MessageBoxDialog);
  std::lock_guard guard(State().lock);
  State().answerer = nullptr;
  State().failing.clear();
  // nextSerial is not set back, so a dialog that outlives this call cannot match its old serial to
  // a box shown later.
  State().shown.clear();
  State().serials.clear();
}
