/*
 * Checks the printer that writes tracked menus and message boxes to a stream and answers them from
 * choices given in advance. The fixture hands the printer a temporary file and reads it back,
 * while the owner window's procedure collects in g_messages what each answered menu sent. Menu
 * answers arrive through the message queue, so a test pumps the desktop after tracking and before
 * it looks. A box is answered inside ShowModal and needs no pumping.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/corelib/ObjectFactory.h"
#include "tests/fixtures/DesktopScope.h"
#include "tools/kivora-host/UiPrinter.h"

namespace {

// Global because a window procedure gets no fixture pointer; SetUp empties it so that one test's
// messages do not show up in the next.
std::vector<std::pair<UINT, WPARAM>> g_messages;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_NCACTIVATE) g_messages.emplace_back(message, wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

class UiPrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    out = std::tmpfile();
    ASSERT_TRUE(out);
    RegisterMessageBoxDialog();
    WNDCLASSEXW description;
    description.lpfnWndProc = OwnerProc;
    description.lpszClassName = u"PrinterOwner";
    RegisterClassExW(&description);
    owner = CreateWindowExW(0, u"PrinterOwner", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 10001, u"Open Kivora");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Being grayed, this item serves as the command that must be refused. Its text looks like an
    // account name, which the printer may count but must not show.
    AppendMenuW(menu, MF_GRAYED | MF_CHECKED, 10002, u"alice@example.com");
  }
  void TearDown() override {
    RemoveUiPrinter();
    UnregisterMessageBoxDialog();
    std::fclose(out);
  }
  // Returns everything printed since SetUp, not just the newest lines, because each call rewinds
  // and reads to the end. Having reached end of file, the stream may be written to again without
  // another seek.
  std::string Printed() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  static UiAnswers Parse(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("kivora-host")};
    for (std::string& a : args) argv.push_back(a.data());
    UiAnswers answers;
    // ParseUiOption moves i onto the option's value and the loop then steps past it: for
    // "--menu-choose 10001" i goes from 1 to 2, then to 3.
    for (int i = 1; i < static_cast<int>(argv.size()); ++i) EXPECT_TRUE(ParseUiOption(static_cast<int>(argv.size()), argv.data(), i, answers));
    return answers;
  }
  // Button set 4 offers Yes and No, set 0 only OK. The result is the pressed button's number, such
  // as 7 for No, or 0 when the box closed unanswered.
  UINT Box(UINT buttonSet, UINT defaultButton) {
    CComPtr<IMessageBoxDialog> dialog;
    GetObjectFactory()->CreateObject(CLSID_MessageBoxDialog, IMessageBoxDialog::iid, dialog.Out());
    dialog->SetDialogKind(1);
    dialog->SetWindowTitle(u"Kivora");
    dialog->SetCaption(u"Kivora");
    dialog->SetSecondText(u"You can change this later.");
    dialog->SetMainText(u"Save this login?");
    dialog->SetButtons(buttonSet, defaultButton);
    dialog->ShowModal(nullptr, false);
    return dialog->GetResult();
  }

  CDesktopScope desktop;
  FILE* out = nullptr;
  HWND owner = nullptr;
  HMENU menu = nullptr;
};

TEST_F(UiPrinterTest, AMenuIsPrintedWithoutItsTextsAndDismissedWhenNoCommandWasGiven) {
  InstallUiPrinter(out, {});
  ASSERT_TRUE(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_LAYOUTRTL, 640, 48, 0, owner, nullptr));
  EXPECT_TRUE(g_messages.empty());  // answered from the queue, after tracking returned
  desktop.Pump();
  EXPECT_EQ(Printed(),
            "kivora-host: menu tracked at (640, 48), right-aligned, right to left, 3 items:\n"
            "  1. command 10001, text of 11 characters\n"
            "  2. separator\n"
            "  3. command 10002, text of 17 characters, grayed, checked\n"
            "kivora-host: menu dismissed\n");
  EXPECT_EQ(g_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_NCACTIVATE, 0}}));
  EXPECT_EQ(Printed().find("alice"), std::string::npos);
}

TEST_F(UiPrinterTest, EachMenuTakesTheNextCommandGiven) {
  // A menu uses up its choice even when that is refused: the first sends WM_COMMAND 10001, the
  // second is dismissed over the grayed 10002, and the third finds no choice left.
  InstallUiPrinter(out, Parse({"--menu-choose", "10001", "--menu-choose", "10002"}));
  TrackPopupMenu(menu, 0, 1, 2, 0, owner, nullptr);
  desktop.Pump();
  TrackPopupMenu(menu, 0, 1, 2, 0, owner, nullptr);  // 10002 is grayed
  desktop.Pump();
  TrackPopupMenu(menu, 0, 1, 2, 0, owner, nullptr);
  desktop.Pump();
  const std::string printed = Printed();
  EXPECT_NE(printed.find("kivora-host: chose command 10001\n"), std::string::npos);
  EXPECT_NE(printed.find("kivora-host: the menu has no command 10002 that can be chosen; dismissed\n"), std::string::npos);
  EXPECT_EQ(g_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 10001}, {WM_NCACTIVATE, 0}, {WM_NCACTIVATE, 0}}));
}

// The simulator opens a popup through a bar's menu on its own: its choice goes to the next menu,
// and the command line's choices are kept for the menus after it.
TEST_F(UiPrinterTest, TheSimulatorsOwnChoiceGoesToTheNextMenuOnly) {
  InstallUiPrinter(out, Parse({"--menu-choose", "10001"}));
  // Goes ahead of the parsed 10001. When it is refused, the menu is dismissed and does not fall
  // back to 10001, which the second menu then takes.
  ChooseInNextMenu(10002);
  TrackPopupMenu(menu, 0, 1, 2, 0, owner, nullptr);  // 10002 is grayed: dismissed
  desktop.Pump();
  TrackPopupMenu(menu, 0, 1, 2, 0, owner, nullptr);
  desktop.Pump();
  const std::string printed = Printed();
  const size_t own = printed.find("kivora-host: the menu has no command 10002 that can be chosen; dismissed\n");
  const size_t given = printed.find("kivora-host: chose command 10001\n");
  ASSERT_NE(own, std::string::npos) << printed;
  ASSERT_NE(given, std::string::npos) << printed;
  EXPECT_LT(own, given);
  EXPECT_EQ(g_messages, (std::vector<std::pair<UINT, WPARAM>>{{WM_NCACTIVATE, 0}, {WM_COMMAND, 10001}}));
}

TEST_F(UiPrinterTest, ABoxIsPrintedAndAnsweredWithAButtonItHas) {
  InstallUiPrinter(out, Parse({"--answer", "no", "--answer", "no"}));
  EXPECT_EQ(Box(4, MBD_YES), static_cast<UINT>(MBD_NO));
  EXPECT_EQ(Printed(),
            "kivora-host: message box \"Kivora\", kind 1:\n"
            "  main text: \"Save this login?\"\n"
            "  second text: \"You can change this later.\"\n"
            "  buttons: Yes (default), No\n"
            "kivora-host: answered No (7)\n");
  EXPECT_EQ(Box(0, MBD_OK), 0u);  // an OK box has no No
  EXPECT_NE(Printed().find("kivora-host: the box has no No button; closed unanswered (0)\n"), std::string::npos);
  // The OK box used up the second "no" although it could not press it; otherwise this box would
  // have returned 7.
  EXPECT_EQ(Box(4, MBD_NO), 0u);  // no answers left
  EXPECT_NE(Printed().find("buttons: Yes, No (default)\nkivora-host: box closed unanswered (0)\n"), std::string::npos);
}

TEST_F(UiPrinterTest, OptionsAreUnderstoodOrRefused) {
  UiAnswers answers = Parse({"--answer", "try-again", "--menu-choose", "13998", "--answer", "yes"});
  EXPECT_EQ(answers.boxAnswers, (std::vector<UINT>{MBD_TRY_AGAIN, MBD_YES}));
  EXPECT_EQ(answers.menuChoices, (std::vector<UINT>{13998}));
  // In turn: an unknown button name, digits followed by a letter, an empty number, a missing value
  // and an unknown option.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--answer", "maybe"}, {"--menu-choose", "12x"},
                                       {"--menu-choose", ""}, {"--menu-choose"}, {"--other", "1"}}) {
    std::vector<char*> argv{const_cast<char*>("kivora-host")};
    for (std::string& a : bad) argv.push_back(a.data());
    int i = 1;
    UiAnswers none;
    EXPECT_FALSE(ParseUiOption(static_cast<int>(argv.size()), argv.data(), i, none)) << bad[0];
    // A refused option leaves the index on itself, so it still points at the argument that was not
    // understood.
    EXPECT_EQ(i, 1);
  }
}

}  // namespace
