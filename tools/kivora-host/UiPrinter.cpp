/*
 * Stands in for the user at menus and message boxes: it prints each one as it appears and answers
 * it from queues filled beforehand. InstallUiPrinter stores the stream and the answers and
 * registers two callbacks; a tracked menu or a box then takes the next entry of its own queue.
 * Menus are answered later through the window's message queue, boxes directly by the callback's
 * return value. The stream and the queues live in one shared state behind a mutex until
 * RemoveUiPrinter clears them.
 */
#include "tools/kivora-host/UiPrinter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/Window.h"

namespace {

// The mutex is not recursive and both Print and Next take it, so neither may be called while it is
// held.
struct PrinterState {
  std::mutex lock;
  FILE* out = nullptr;
  std::deque<UINT> menuChoices;
  std::deque<UINT> boxAnswers;
};

PrinterState& State() {
  static PrinterState state;
  return state;
}

void Print(const std::string& text) {
  FILE* out = nullptr;
  {
    // The lock covers reading the pointer and is released before the writing. With no printer
    // installed the pointer is null and the text is dropped.
    std::lock_guard guard(State().lock);
    out = State().out;
  }
  if (out) std::fputs(text.c_str(), out), std::fflush(out);
}

// The next answer of the queue, or none.
bool Next(std::deque<UINT>& queue, UINT* value) {
  std::lock_guard guard(State().lock);
  if (queue.empty()) return false;
  *value = queue.front();
  queue.pop_front();
  return true;
}

std::string Quoted(const std::u16string& text) { return "\"" + Utf16ToUtf8(text) + "\""; }

std::string ItemLine(size_t position, const MenuItemRecord& item) {
  std::string line = FormatNarrow("  %u. ", static_cast<UINT>(position + 1));
  // A separator has nothing more to describe, so the line ends before the command number and the
  // text are looked at.
  if (item.flags & MF_SEPARATOR) return line + "separator\n";
  if (item.submenu) {
    line += FormatNarrow("submenu of %d items", GetMenuItemCount(item.submenu));
  } else {
    line += FormatNarrow("command %u", item.id);
  }
  if (item.flags & MF_OWNERDRAW) line += ", drawn by the plug-in";
  else line += FormatNarrow(", text of %u characters", static_cast<UINT>(item.text.size()));
  // Either flag is enough for an item to be shown as grayed.
  if (item.flags & (MF_GRAYED | MF_DISABLED)) line += ", grayed";
  if (item.flags & MF_CHECKED) line += ", checked";
  if (item.unchecked || item.checked) line += ", with icon";
  return line + "\n";
}

void AnswerMenu() {
  UINT command = 0;
  // An entry is used up even if the menu cannot offer it: a queued 7 in a menu without command 7
  // is gone, and the next menu gets the entry after it. Both this case and an empty queue end in
  // dismissal, so the menu does not stay open.
  if (Next(State().menuChoices, &command)) {
    if (ChooseTrackedMenuCommand(command)) {
      Print(FormatNarrow("kivora-host: chose command %u\n", command));
      return;
    }
    Print(FormatNarrow("kivora-host: the menu has no command %u that can be chosen; dismissed\n", command));
  } else {
    Print("kivora-host: menu dismissed\n");
  }
  DismissTrackedMenus();
}

void OnMenuTracked(const TrackedMenu& menu) {
  Print(DescribeTrackedMenu(menu));
  // The answer is posted, not given here, so that it runs from the message queue after this
  // callback has returned.
  if (!PostToWindowQueue(AnswerMenu)) Print("kivora-host: no message queue: the menu stays open\n");
}

UINT OnMessageBox(const MessageBoxRecord& box) {
  Print(DescribeMessageBox(box));
  UINT answer = 0;
  // The answer leaves the queue before it is checked against the buttons. A "yes" meant for a
  // later box is therefore lost on a box that has just OK, which closes with 0.
  if (!Next(State().boxAnswers, &answer)) {
    Print("kivora-host: box closed unanswered (0)\n");
    return 0;
  }
  const std::vector<UINT> buttons = MessageBoxButtonsOfSet(box.buttonSet);
  if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
    Print(FormatNarrow("kivora-host: the box has no %s button; closed unanswered (0)\n", MessageBoxButtonName(answer)));
    return 0;
  }
  Print(FormatNarrow("kivora-host: answered %s (%u)\n", MessageBoxButtonName(answer), answer));
  return answer;
}

}  // namespace

bool ParseUiOption(int argc, char** argv, int& i, UiAnswers& answers) {
  if (i + 1 >= argc) return false;
  const std::string option = argv[i], value = argv[i + 1];
  if (option == "--menu-choose") {
    char* end = nullptr;
    const unsigned long command = std::strtoul(value.c_str(), &end, 10);
    // Empty text is tested separately because strtoul would give 0 for it without leaving any
    // characters over.
    if (value.empty() || *end || command > 0xFFFFFFFFul) return false;
    answers.menuChoices.push_back(static_cast<UINT>(command));
  } else if (option == "--answer") {
    static const std::map<std::string, UINT> kAnswers = {
        {"ok", MBD_OK},         {"cancel", MBD_CANCEL}, {"try-again", MBD_TRY_AGAIN}, {"continue", MBD_CONTINUE},
        {"retry", MBD_RETRY},   {"yes", MBD_YES},       {"no", MBD_NO}};
    auto it = kAnswers.find(value);
    if (it == kAnswers.end()) return false;
    answers.boxAnswers.push_back(it->second);
  } else {
    return false;
  }
  // Moves on to the value, so that the caller's own step passes it: with the option at 3 and its
  // value at 4, i becomes 4. When false is returned, i is unchanged.
  i += 1;
  return true;
}

void InstallUiPrinter(FILE* out, UiAnswers answers) {
  {
    // Stream and queues are filled before the callbacks are registered, so the first menu or box
    // already finds its answer. Earlier leftovers are replaced, not added to.
    std::lock_guard guard(State().lock);
    State().out = out;
    State().menuChoices.assign(answers.menuChoices.begin(), answers.menuChoices.end());
    State().boxAnswers.assign(answers.boxAnswers.begin(), answers.boxAnswers.end());
  }
  SetMenuTrackListener(OnMenuTracked);
  SetMessageBoxAnswerer(OnMessageBox);
}

void RemoveUiPrinter() {
  // The callbacks go first, so that no new menu or box is reported to a state that is being
  // emptied.
  SetMenuTrackListener(nullptr);
  SetMessageBoxAnswerer(nullptr);
  std::lock_guard guard(State().lock);
  State().out = nullptr;
  State().menuChoices.clear();
  State().boxAnswers.clear();
}

void ChooseInNextMenu(UINT command) {
  std::lock_guard guard(State().lock);
  // Goes in front of the queued choices: with 5 waiting, choosing 9 makes the next menu take 9 and
  // the one after it 5.
  State().menuChoices.push_front(command);
}

std::string DescribeTrackedMenu(const TrackedMenu& menu) {
  const std::vector<MenuItemRecord> items = MenuItemsOf(menu.menu);
  std::string text = FormatNarrow("kivora-host: %s tracked at (%d, %d)", (menu.flags & TPM_RECURSE) ? "right-click menu" : "menu",
                                  menu.point.x, menu.point.y);
  if (menu.flags & TPM_RIGHTALIGN) text += ", right-aligned";
  if (menu.flags & TPM_LAYOUTRTL) text += ", right to left";
  text += FormatNarrow(", %u items:\n", static_cast<UINT>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) text += ItemLine(i, items[i]);
  return text;
}

std::string DescribeMessageBox(const MessageBoxRecord& box) {
  std::string text = "kivora-host: message box " + Quoted(box.windowTitle);
  // The caption is mentioned just when it differs from the window title, which keeps the usual
  // line short.
  if (box.caption != box.windowTitle) text += ", caption " + Quoted(box.caption);
  text += FormatNarrow(", kind %u%s%s:\n", box.kind, box.topmost ? ", topmost" : "", box.iconId ? ", with icon" : "");
  text += "  main text: " + Quoted(box.mainText) + "\n";
  if (!box.secondText.empty()) text += "  second text: " + Quoted(box.secondText) + "\n";
  text += "  buttons:";
  const std::vector<UINT> buttons = MessageBoxButtonsOfSet(box.buttonSet);
  for (size_t i = 0; i < buttons.size(); ++i)
    text += FormatNarrow("%s %s%s", i ? "," : "", MessageBoxButtonName(buttons[i]),
                         buttons[i] == box.defaultButton ? " (default)" : "");
  return text + "\n";
}
