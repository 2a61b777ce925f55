/*
 * Checks how a Win32 style word and four texts become set-up calls on a message box dialog, and
 * how the dialog's answer becomes a Win32 button id again, with 0 meaning that no box was shown.
 * The dialog belongs to a simulated framework that records the boxes shown and takes its answer
 * from the test. Further tests cover the helpers that ask on behalf of an owner, which supplies
 * the texts by id and, through its tab, the parent window.
 */
#include <gtest/gtest.h>

#include <map>

#include "framework/ProductInfo.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/host/PluginHost.h"
#include "platform/win32/Format.h"
#include "platform/win32/Registry.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "ui/MessageBoxes.h"

namespace {

// The instance's side: its tab and its strings.
class CTestOwner : public IMessageBoxOwner {
 public:
  IPageTab* GetTabObject() override { return tab; }
  // An unknown id leaves *text untouched and returns false; the box then shows an empty text, as
  // id 999 does below.
  bool LoadResourceString(UINT id, std::u16string* text) override {
    auto it = strings.find(id);
    if (it == strings.end()) return false;
    *text = it->second;
    return true;
  }
  IPageTab* tab = nullptr;
  std::map<UINT, std::u16string> strings;
};

class MessageBoxesTest : public testing::Test {
 protected:
  void SetUp() override {
    CRegistry::Reset();
    ASSERT_TRUE(InstallSimulatedFramework());
    CProductInfo::Instance().ResetForTests();
    // The lambda reads the member when a box is shown, so a test can change answer between two
    // boxes.
    SetMessageBoxAnswerer([this](const MessageBoxRecord&) { return answer; });
  }
  void TearDown() override {
    CProductInfo::Instance().ResetForTests();
    UninstallSimulatedFramework();
    SetObjectFactoryAvailable(true);
    CRegistry::Reset();
  }
  // Gives an empty record when no box was shown, so that a check fails on its fields instead of
  // calling back() on an empty vector.
  MessageBoxRecord Last() const {
    const std::vector<MessageBoxRecord> shown = ShownMessageBoxes();
    return shown.empty() ? MessageBoxRecord{} : shown.back();
  }

  CPlatformRootScope root;
  UINT answer = MBD_OK;
};

struct StyleCase {
  UINT style;
  UINT buttonSet;
  UINT defaultButton;
  UINT kind;
  bool topmost;
};

// The lowest hex digit picks the buttons, the third digit the default among them, and the fifth
// the kind. So 0x134 is Yes/No (set 4) with the second button, No, as default. A default the set
// does not have falls back to the first: 0x201 on OK/Cancel gives OK. The bit 0x40000 also makes
// the box topmost.
TEST_F(MessageBoxesTest, TheStyleWordPicksButtonsDefaultKindAndTopmost) {
  const StyleCase cases[] = {
      {0x34, 4, MBD_YES, 1, false},          // Yes/No, Yes first
      {0x134, 4, MBD_NO, 1, false},          // the second button
      {0x234, 4, MBD_YES, 1, false},         // no third button: Yes
      {0x04, 4, MBD_YES, 1, false},          // bits 4 to 7 change nothing
      {0xF4, 4, MBD_YES, 1, false},
      {0x105, 3, MBD_CANCEL, 1, false},      // Retry/Cancel, the second
      {0x02, 1, MBD_CANCEL, 1, false},       // Cancel, Try again, Continue
      {0x206, 1, MBD_CONTINUE, 1, false},
      {0x103, 5, MBD_NO, 1, false},          // Yes/No/Cancel
      {0x203, 5, MBD_CANCEL, 1, false},
      {0x101, 2, MBD_CANCEL, 1, false},      // OK/Cancel
      {0x201, 2, MBD_OK, 1, false},
      {0x00, 0, MBD_OK, 1, false},
      {0x07, 0, MBD_OK, 1, false},           // not a listed type: OK
      {0x40000, 0, MBD_OK, 10, true},        // topmost, and the selector's 4
      {0x10034, 4, MBD_YES, 0, false},
      {0x90034, 4, MBD_YES, 21, false},
      {0xC0034, 4, MBD_YES, 1, true},        // 12: kind 1
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(FormatNarrow("style 0x%X", c.style));
    ASSERT_EQ(ShowMessageBox(nullptr, u"main", u"caption", u"second", c.style, nullptr, 0), IDOK);
    const MessageBoxRecord box = Last();
    EXPECT_EQ(box.buttonSet, c.buttonSet);
    EXPECT_EQ(box.defaultButton, c.defaultButton);
    EXPECT_EQ(box.kind, c.kind);
    EXPECT_EQ(box.topmost, c.topmost);
  }
}

// Codes the table does not know, 0 and 99, become IDOK, so a 0 from the dialog is not the 0 that
// reports a missing box. The code is not matched against the buttons either: MBD_YES gives IDYES
// even on this Retry/Cancel box.
TEST_F(MessageBoxesTest, TheDialogsCodeBecomesTheWin32ButtonId) {
  const std::pair<UINT, UINT> codes[] = {{MBD_OK, IDOK},       {MBD_CANCEL, IDCANCEL}, {MBD_TRY_AGAIN, IDTRYAGAIN},
                                         {MBD_CONTINUE, IDCONTINUE}, {MBD_RETRY, IDRETRY}, {MBD_YES, IDYES},
                                         {MBD_NO, IDNO},       {0, IDOK},              {99, IDOK}};
  for (const auto& [code, id] : codes) {
    answer = code;
    EXPECT_EQ(ShowMessageBox(nullptr, u"m", u"c", u"s", 0x5, nullptr, 0), id) << code;
  }
}

TEST_F(MessageBoxesTest, TheBoxIsSetUpInOrderWithTheIconOnlyWhenBothAreGiven) {
  int module = 0;
  HWND parent = CDesktopScope::MakeWindow();
  ShowMessageBox(parent, u"main", u"Kivora", u"second", 0x34, &module, 300);
  MessageBoxRecord box = Last();
  EXPECT_EQ(box.calls, (std::vector<std::string>{"SetDialogKind", "SetWindowTitle", "SetCaption", "SetSecondText",
                                                 "SetMainText", "SetButtons", "SetIcon", "ShowModal", "GetResult"}));
  EXPECT_EQ(box.windowTitle, u"Kivora");
  EXPECT_EQ(box.caption, u"Kivora");
  EXPECT_EQ(box.mainText, u"main");
  EXPECT_EQ(box.secondText, u"second");
  EXPECT_EQ(box.iconModule, &module);
  EXPECT_EQ(box.iconId, 300u);
  EXPECT_EQ(box.parent, parent);
  // With either half of the icon missing, the step is left out and the box is still shown.
  for (const auto& [iconModule, iconId] : {std::pair<HMODULE, UINT>{&module, 0}, {nullptr, 300}}) {
    ShowMessageBox(nullptr, u"main", u"Kivora", u"second", 0x34, iconModule, iconId);
    box = Last();
    EXPECT_EQ(std::count(box.calls.begin(), box.calls.end(), "SetIcon"), 0);
  }
}

TEST_F(MessageBoxesTest, NoDialogAFailingStepOrABoxNotShownAnswersZero) {
  for (const char* operation : {"SetDialogKind", "SetWindowTitle", "SetCaption", "SetSecondText", "SetMainText",
                                "SetButtons", "SetIcon", "ShowModal"}) {
    SCOPED_TRACE(operation);
    FailMessageBoxOperation(operation);
    int module = 0;
    const size_t before = ShownMessageBoxes().size();
    // Module and icon id are both given, since the "SetIcon" step would otherwise be skipped and
    // could not fail.
    EXPECT_EQ(ShowMessageBox(nullptr, u"m", u"c", u"s", 0x34, &module, 1), 0u);
    EXPECT_EQ(ShownMessageBoxes().size(), before);
  }
  // Ends the scripted failure; otherwise the checks below would get their 0 for the wrong reason.
  FailMessageBoxOperation("");
  EXPECT_EQ(ShowMessageBox(reinterpret_cast<HWND>(0x55), u"m", u"c", u"s", 0x34, nullptr, 0), 0u);  // no such parent

  UnregisterMessageBoxDialog();
  EXPECT_EQ(ShowMessageBox(nullptr, u"m", u"c", u"s", 0x34, nullptr, 0), 0u);
  // Registered again so that the next 0 comes from the unavailable factory alone.
  RegisterMessageBoxDialog();
  SetObjectFactoryAvailable(false);
  EXPECT_EQ(ShowMessageBox(nullptr, u"m", u"c", u"s", 0x34, nullptr, 0), 0u);
}

class MessageBoxOwnerTest : public MessageBoxesTest {
 protected:
  void SetUp() override {
    // Has to run first: it resets the registry, which would wipe out the PRODUCTNAME written
    // below.
    MessageBoxesTest::SetUp();
    tab = MakeHostObject<CPageTab>(1, std::make_shared<CHostScheduler>());
    owner.tab = tab;
    owner.strings = {{501, u"Save this login?"}, {502, u"You can change it later."}};
    // Without the product's installation the name comes from the registry and there is no icon.
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"PRODUCTNAME", u"Kivora"));
  }
  // Keeps the tab alive for owner, which holds a bare pointer to it.
  CComPtr<CPageTab> tab;
  CTestOwner owner;
};

TEST_F(MessageBoxOwnerTest, AskYesNoShowsTheProductsBoxOverTheTabsWindow) {
  HWND window = tab->OpenWindow();
  EXPECT_EQ(GetInstanceWindow(&owner), window);
  answer = MBD_YES;
  bool yes = false;
  EXPECT_EQ(AskYesNo(&owner, 501, 502, &yes), IDYES);
  EXPECT_TRUE(yes);
  MessageBoxRecord box = Last();
  EXPECT_EQ(box.parent, window);
  EXPECT_EQ(box.caption, u"Kivora");
  EXPECT_EQ(box.mainText, u"Save this login?");
  EXPECT_EQ(box.secondText, u"You can change it later.");
  EXPECT_EQ(box.buttonSet, 4u);
  EXPECT_EQ(box.defaultButton, static_cast<UINT>(MBD_YES));
  EXPECT_EQ(box.iconId, 0u);

  answer = MBD_NO;
  // yes is still true from the first question, so the false below was written by this call.
  EXPECT_EQ(AskYesNo(&owner, 501, 999, &yes), IDNO);
  EXPECT_FALSE(yes);
  EXPECT_EQ(Last().secondText, u"");  // a missing string is shown empty
  EXPECT_EQ(AskYesNo(&owner, 501, 502, nullptr), IDNO);

  answer = MBD_OK;
  ShowOkMessageBox(&owner, 502, 501);
  box = Last();
  EXPECT_EQ(box.buttonSet, 0u);
  EXPECT_EQ(box.mainText, u"You can change it later.");
}

TEST_F(MessageBoxOwnerTest, WithoutInstanceTabOrWindowTheBoxHasNoParent) {
  EXPECT_EQ(GetInstanceWindow(nullptr), nullptr);
  EXPECT_EQ(GetInstanceWindow(&owner), nullptr);  // the tab has no window
  owner.tab = nullptr;
  EXPECT_EQ(GetInstanceWindow(&owner), nullptr);
  answer = MBD_YES;
  bool yes = false;
  // A null owner is allowed: the box is shown all the same, with no parent and empty texts.
  EXPECT_EQ(AskYesNo(nullptr, 501, 502, &yes), IDYES);
  EXPECT_TRUE(yes);
  EXPECT_EQ(Last().parent, nullptr);
  EXPECT_EQ(Last().mainText, u"");
  // No dialog: no yes.
  UnregisterMessageBoxDialog();
  // yes was true before the call and must be reset, so that a caller who reads just the flag does
  // not take a box that never appeared for consent.
  EXPECT_EQ(AskYesNo(&owner, 501, 502, &yes), 0u);
  EXPECT_FALSE(yes);
}

}  // namespace
