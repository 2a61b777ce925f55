/*
 * Fills a simulated Chrome login page through the Chrome engine and checks what reaches the
 * extension peer, the fill callback and the event recorder. A test loads the page first, then
 * makes the engine, then fills; LoadChrome hooks in a peer that notes the wait of a message and
 * answers it with an ok result. The page's action log shows which fields the engine wrote itself.
 */
#include <gtest/gtest.h>

#include "tests/filling/FillEngineFixture.h"

namespace {

using Strings = std::vector<std::string>;

// A Chrome page (frame 3, window 2, tab 7) whose extension peer records the waits.
class ChromeFillEngineTest : public FillEngineTest {
 protected:
  // The base constructor has already saved the browser type and set IE, so this body overrides it;
  // the base destructor puts the saved value back.
  ChromeFillEngineTest() { g_browserType = BROWSER_TYPE_CHROME; }
  void LoadChrome(std::vector<PageNode> controls, uint32_t flags = kAtOnceFlags) {
    Load(std::move(controls), flags, 1932, true);
    document->SetExtensionPeer([this](std::string_view, ULONG waitMs, std::u16string& reply) {
      waits.push_back(waitMs);
      reply = u"{\"result\":\"ok\"}";
      return S_OK;
    });
  }
  std::vector<ULONG> waits;
};

// The id go is the one that Load gives role 4 and no field type.
PageNode LoginButton() {
  PageNode button = Node(u"input", {{u"id", u"go"}, {u"type", u"submit"}, {u"value", u"Sign in"}}, Rect(10, 130, 100, 150));
  button.scriptIndex = 1;  // the page script's number of the button
  return button;
}

TEST_F(ChromeFillEngineTest, TheRequestIsCompactJsonInKeyOrderClosedByALineFeed) {
  LoadChrome({LoginButton(), UserInput(), PassInput()});
  MakeEngine(true);
  ASSERT_EQ(Fill(0), S_OK);
  ASSERT_EQ(document->ExtensionMessages().size(), 1u);
  // The whole string is compared, so a space, another key order or a missing line feed fails the
  // test; 3, 2 and 7 are what Load passed to EnableChromePage.
  EXPECT_EQ(document->ExtensionMessages()[0],
            "{\"callerId\":\"verifyFilling\",\"frameid\":3,\"loginButtonIndex\":1,\"tabId\":7,\"windowId\":2}\n");
  EXPECT_EQ(waits, (std::vector<ULONG>{0}));
  EXPECT_EQ(callback->done, (std::vector<HeardDone>{{1, FILL_MODE_FORM, 0}}));
}

TEST_F(ChromeFillEngineTest, ASubmitIsTheExtensionsAndWaitsASecond) {
  LoadChrome({UserInput(), PassInput()});
  MakeEngine(true);
  ASSERT_EQ(Fill(1), S_OK);
  ASSERT_EQ(document->ExtensionMessages().size(), 1u);
  // No login button: no index member.
  EXPECT_EQ(document->ExtensionMessages()[0], "{\"callerId\":\"verifyandsubmit\",\"frameid\":3,\"tabId\":7,\"windowId\":2}\n");
  EXPECT_EQ(waits, (std::vector<ULONG>{1000}));
  EXPECT_EQ(callback->done, (std::vector<HeardDone>{{1, FILL_MODE_FORM, 1}}));
  // Releasing the engine before the checks below lets them also catch anything it does on its way
  // out.
  engine.Reset();
  EXPECT_TRUE(Writes(PageActionKind::Submit, false).empty());
  // The release reports nothing more: the extension's check is the outcome.
  EXPECT_TRUE(callback->complete.empty());
  EXPECT_EQ(EventIds(), (std::vector<UINT>{ZUZ_EVENT_FILL_START}));
}

TEST_F(ChromeFillEngineTest, WithoutAFrameIdTheFieldsAreWrittenAndNothingIsSent) {
  LoadChrome({UserInput(), PassInput()});
  // Replaces the frame 3 that Load set with 0 and keeps window 2 and tab 7, so the frame alone
  // decides that no message goes out.
  document->EnableChromePage(0, 2, 7);
  MakeEngine(true);
  ASSERT_EQ(Fill(), S_OK);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!"}));
  EXPECT_TRUE(document->ExtensionMessages().empty());
  EXPECT_EQ(callback->done, (std::vector<HeardDone>{{1, FILL_MODE_FORM, 0}}));
}

TEST_F(ChromeFillEngineTest, InteractivePreferencesStillWriteEveryFieldAtOnce) {
  LoadChrome({UserInput({{u"onfocus", u"go()"}}), PassInput()}, kInteractiveFlags);
  MakeEngine(true);
  ASSERT_EQ(Fill(), S_OK);
  EXPECT_EQ(Values(), (Strings{"SetValue user=ann", "SetValue pass=s3cret!"}));
  // No timer connection is open and the clock was not advanced, so both values were written inside
  // the Fill call.
  EXPECT_EQ(Connections(), 0u);
  // Chrome marks no field.
  EXPECT_TRUE(Writes(PageActionKind::SetStyleProperty, false).empty());
}

TEST_F(ChromeFillEngineTest, FailedWritesStillReportFilled) {
  LoadChrome({UserInput(), PassInput()});
  // Field types the helper writes into no input.
  Input(u"user")->SetFieldType(6);
  // Both type changes must follow LoadChrome, which gives these inputs types 1 and 2 by id.
  Input(u"pass")->SetFieldType(6);
  MakeEngine(true);
  // The failure shows in the result of Fill; the message and the callback go on as after a good
  // fill.
  EXPECT_TRUE(FAILED(Fill()));
  EXPECT_TRUE(Values().empty());
  EXPECT_EQ(document->ExtensionMessages().size(), 1u);
  EXPECT_EQ(callback->done, (std::vector<HeardDone>{{1, FILL_MODE_FORM, 0}}));
}

TEST_F(ChromeFillEngineTest, ADataFillReportsModeTwoWithoutSubmit) {
  LoadChrome({UserInput(), PassInput()});
  MakeEngine(true);
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  EXPECT_EQ(engine->FillFormData(filled.form, data, nullptr), S_OK);
  EXPECT_EQ(callback->done, (std::vector<HeardDone>{{1, FILL_MODE_DATA, 0}}));
  EXPECT_EQ(EventIds(), (std::vector<UINT>{ZUZ_EVENT_DATA_FILL_START}));
}

TEST_F(ChromeFillEngineTest, RefusedFillsCallNoCallbackAndSendNothing) {
  LoadChrome({UserInput(), PassInput()});
  MakeEngine(true);
  EXPECT_EQ(engine->FillForm(filled.form, nullptr, 0, nullptr), E_INVALIDARG);
  // The first call failed on its null data while the category was still 2; now the data is good
  // and the category alone is wrong.
  filled.form->SetCategory(1);
  EXPECT_EQ(Fill(), E_FAIL);
  EXPECT_TRUE(callback->done.empty());
  EXPECT_TRUE(document->ExtensionMessages().empty());
}

}  // namespace
