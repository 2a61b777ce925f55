// What the simulator shows of the plug-in's menus and message boxes, and what its user does with
// them. Each menu tracked is printed with its point, its items (command, grayed, checked; not the
// texts, which may be user names from the vault) and then chosen from or dismissed; each message
// box is printed with its title, texts, buttons and default, then answered. --menu-choose picks
// the command of the next menu, --answer the button of the next box (each may be given again for
// the menus and boxes after it); without them a menu is dismissed and a box closed unanswered.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/corelib/MessageBoxDialog.h"
#include "platform/win32/Menu.h"

struct UiAnswers {
  std::vector<UINT> menuChoices;  // commands, one for each menu in turn
  std::vector<UINT> boxAnswers;   // dialog button codes, one for each box in turn
};

// Takes "--menu-choose N" or "--answer yes|no|ok|cancel|retry|try-again|continue" at argv[i]
// (moving i past its value); false when argv[i] is neither or its value is not understood.
bool ParseUiOption(int argc, char** argv, int& i, UiAnswers& answers);

// Prints to `out` from now on and answers as `answers` say; menus are answered from the message
// queue, once TrackPopupMenu has returned.
void InstallUiPrinter(FILE* out, UiAnswers answers);
void RemoveUiPrinter();
// The simulator's own choice for the next menu, before those of the command line.
void ChooseInNextMenu(UINT command);

std::string DescribeTrackedMenu(const TrackedMenu& menu);
std::string DescribeMessageBox(const MessageBoxRecord& box);
