/*
 * Drives a message box dialog whose answer comes from a callback instead of a user. The dialog
 * object is obtained through the object factory, configured by setters that return false for
 * unusable values, and then shown. Calls and settings are collected in a record that goes to the
 * answerer and can be read afterwards through ShownMessageBoxes.
 */
#include <gtest/gtest.h>

#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ObjectFactory.h"
#include "tests/fixtures/DesktopScope.h"

namespace {

// The dialog class is registered for each test and removed afterwards, so Make succeeds only
// between the two.
class MessageBoxDialogTest : public testing::Test {
 protected:
  void SetUp() override { RegisterMessageBoxDialog(); }
  void TearDown() override { UnregisterMessageBoxDialog(); }
  // A failed creation is reported but does not stop the test; the caller then holds an empty
  // pointer.
  CComPtr<IMessageBoxDialog> Make() {
    CComPtr<IMessageBoxDialog> dialog;
    EXPECT_EQ(GetObjectFactory()->CreateObject(CLSID_MessageBoxDialog, IMessageBoxDialog::iid, dialog.Out()), FW_S_OK);
    return dialog;
  }
  CDesktopScope desktop;
};

TEST_F(MessageBoxDialogTest, TheBoxKeepsItsCallsInOrderAndAnswersWhatWasScripted) {
  std::vector<MessageBoxRecord> asked;
  // The answerer receives the finished record when the box is shown, and the button it returns
  // becomes the dialog's result.
  SetMessageBoxAnswerer([&](const MessageBoxRecord& box) {
    asked.push_back(box);
    return UINT{MBD_NO};
  });
  CComPtr<IMessageBoxDialog> dialog = Make();
  ASSERT_TRUE(dialog);
  HWND parent = CDesktopScope::MakeWindow();
  // Only its address is used, as a non-null module handle.
  int module = 0;
  EXPECT_TRUE(dialog->SetDialogKind(1));
  EXPECT_TRUE(dialog->SetWindowTitle(u"Kivora"));
  EXPECT_TRUE(dialog->SetCaption(u"Kivora"));
  EXPECT_TRUE(dialog->SetSecondText(u"second"));
  EXPECT_TRUE(dialog->SetMainText(u"main"));
  EXPECT_TRUE(dialog->SetButtons(4, MBD_YES));
  EXPECT_TRUE(dialog->SetIcon(&module, 101));
  EXPECT_EQ(dialog->GetResult(), 0u);  // not shown yet
  EXPECT_TRUE(dialog->ShowModal(parent, true));
  EXPECT_EQ(dialog->GetResult(), static_cast<UINT>(MBD_NO));

  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mainText, u"main");
  EXPECT_EQ(asked[0].buttonSet, 4u);
  EXPECT_EQ(asked[0].defaultButton, static_cast<UINT>(MBD_YES));
  EXPECT_EQ(asked[0].parent, parent);
  EXPECT_TRUE(asked[0].topmost);
  const std::vector<MessageBoxRecord> shown = ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  // Reading the result counts as a call too, before and after showing. The record therefore goes
  // on growing after ShowModal returns.
  EXPECT_EQ(shown[0].calls, (std::vector<std::string>{"SetDialogKind", "SetWindowTitle", "SetCaption", "SetSecondText",
                                                      "SetMainText", "SetButtons", "SetIcon", "GetResult", "ShowModal",
                                                      "GetResult"}));
  EXPECT_EQ(shown[0].result, static_cast<UINT>(MBD_NO));
}

// Refused values are mixed with accepted ones on the same dialog, which shows that a refusal does
// not spoil later calls.
TEST_F(MessageBoxDialogTest, SettersRefuseWhatTheBoxCannotShow) {
  CComPtr<IMessageBoxDialog> dialog = Make();
  int module = 0;
  EXPECT_FALSE(dialog->SetDialogKind(5));
  EXPECT_TRUE(dialog->SetDialogKind(23));
  EXPECT_FALSE(dialog->SetButtons(6, MBD_OK));
  // The default button has to belong to the chosen set.
  EXPECT_FALSE(dialog->SetButtons(3, MBD_YES));  // not one of Retry, Cancel
  EXPECT_FALSE(dialog->SetCaption(nullptr));
  EXPECT_FALSE(dialog->SetIcon(&module, 0));
  EXPECT_FALSE(dialog->SetIcon(nullptr, 5));
  // Both earlier SetButtons calls were refused, so the dialog still has no buttons and cannot be
  // shown.
  EXPECT_FALSE(dialog->ShowModal(nullptr, false));  // no buttons yet
  EXPECT_TRUE(dialog->SetButtons(0, MBD_OK));
  // The parent may be null, but a handle that names no window is refused.
  EXPECT_FALSE(dialog->ShowModal(reinterpret_cast<HWND>(0x99), false));
  EXPECT_TRUE(dialog->ShowModal(nullptr, false));
  EXPECT_EQ(dialog->GetResult(), 0u);  // nobody answered: closed

  // Makes the named operation fail, so callers' error paths can be tested. Other setters, such as
  // SetCaption below, still succeed.
  FailMessageBoxOperation("SetMainText");
  CComPtr<IMessageBoxDialog> second = Make();
  EXPECT_TRUE(second->SetCaption(u"x"));
  EXPECT_FALSE(second->SetMainText(u"x"));
}

TEST_F(MessageBoxDialogTest, ButtonSetsAndNames) {
  // The buttons come back in a fixed order for each set number, and a number without a set gives
  // an empty list.
  EXPECT_EQ(MessageBoxButtonsOfSet(1), (std::vector<UINT>{MBD_CANCEL, MBD_TRY_AGAIN, MBD_CONTINUE}));
  EXPECT_EQ(MessageBoxButtonsOfSet(5), (std::vector<UINT>{MBD_YES, MBD_NO, MBD_CANCEL}));
  EXPECT_TRUE(MessageBoxButtonsOfSet(6).empty());
  EXPECT_STREQ(MessageBoxButtonName(MBD_TRY_AGAIN), "Try again");
  // TearDown unregisters once more after this, so a repeated removal has to be harmless.
  UnregisterMessageBoxDialog();
  CComPtr<IMessageBoxDialog> none;
  EXPECT_EQ(GetObjectFactory()->CreateObject(CLSID_MessageBoxDialog, IMessageBoxDialog::iid, none.Out()), FW_E_NOINTERFACE);
}

}  // namespace
