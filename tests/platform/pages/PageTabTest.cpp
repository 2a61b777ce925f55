/*
 * Checks the tab objects a simulated host opens: the page a tab holds, the interfaces it answers,
 * and the navigation, feature and resource state it keeps. A page enters through LoadPage, and the
 * tab then hands out that document or passes interface queries on to it. Page events wait on the
 * host's scheduler until a test runs it. Lifetimes are judged by comparing g_liveObjectCount with
 * a value taken at the start of the test.
 */
#include <gtest/gtest.h>

#include "platform/win32/Clock.h"
#include "tests/platform/pages/PageTestSupport.h"
#include "platform/host/PluginHost.h"

namespace {

class PageTabTest : public ::testing::Test {
 protected:
  // Declared before host_, so the manual clock is in place when the host is built and still there
  // when the host is destroyed.
  CManualClockScope clock_;
  CComPtr<CSimulatedHost> host_ = MakeHostObject<CSimulatedHost>();
};

TEST_F(PageTabTest, ATabIsTheInstanceObjectAndHandsOutItsPage) {
  CComPtr<CPageTab> tab = host_->OpenTab(7);
  CComPtr<IPageTab> asked;
  ASSERT_EQ(host_->GetInstanceObject(7, IPageTab::iid, asked.Out()), S_OK);
  EXPECT_EQ(asked.Get(), static_cast<IPageTab*>(tab.Get()));

  // A non-null start value lets the null check below prove that the call clears its out parameter
  // even when it answers S_FALSE.
  BSTR url = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(tab->GetPageUrl(&url), S_FALSE);  // nothing loaded yet
  EXPECT_EQ(url, nullptr);
  CComPtr<CPageDocument> document = tab->LoadPage(LoadSamplePage("login"));
  ASSERT_TRUE(document);
  ASSERT_EQ(asked->GetPageUrl(&url), S_OK);
  // TakenText takes ownership of url and frees it at the end of this statement, so url must not be
  // read or freed afterwards.
  EXPECT_EQ(TakenText(url).Get(), u"https://accounts.northwind.example/signin");
  CComPtr<IPageDocument> fromTab;
  ASSERT_EQ(asked->GetDocument(fromTab.Put()), S_OK);
  EXPECT_EQ(fromTab.Get(), static_cast<IPageDocument*>(document.Get()));

  // The page's events run on the host's scheduler.
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  CComPtr<IPageEventConnection> connection;
  document->ElementById(u"username")->AttachEvents(PAGE_EVENT_KEY_DOWN, sink, connection.Put());
  document->InjectKey(document->ElementById(u"username"), 13);
  host_->Scheduler().RunDue();
  EXPECT_EQ(sink->events.size(), 1u);
  connection->Detach();
}

TEST_F(PageTabTest, LoadingTheNextPageClosesThePreviousOne) {
  const int32_t liveAtStart = g_liveObjectCount.load();
  CComPtr<CPageTab> tab = host_->OpenTab(1);
  CComPtr<CPageDocument> first = tab->LoadPage(LoadSamplePage("two-step-login"));
  {
    CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
    CComPtr<IPageEventConnection> connection;
    first->ElementById(u"email")->AttachEvents(PAGE_EVENT_KEY_DOWN, sink, connection.Put());
  }
  // Both local pointers are gone, so the one extra object is the sink, kept alive by the page's
  // subscription. The tab and the document do not raise this count.
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart + 1);
  CComPtr<CPageDocument> second = tab->LoadPage(LoadSamplePage("login"));
  // The test still holds first, so being closed is separate from being destroyed. Closing is what
  // lets go of the sink and brings the count back to liveAtStart.
  EXPECT_TRUE(first->IsClosed());
  EXPECT_FALSE(second->IsClosed());
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart);
  EXPECT_EQ(tab->Document(), second.Get());
}

TEST_F(PageTabTest, AChromeTabAnswersTheChromePageAndSendsToTheExtension) {
  CComPtr<CPageTab> tab = host_->OpenTab(3);
  CComPtr<CPageDocument> document = tab->LoadPage(LoadSamplePage("login"));
  EXPECT_FALSE(QueryAs<IChromePageObject>(static_cast<IPageDocument*>(document.Get())));
  EXPECT_FALSE(QueryAs<IChromeFieldHints>(static_cast<IPageElement*>(document->ElementById(u"username"))));

  // The arguments are the frame, window and tab ids in that order, as the getters below read them
  // back: 4, 2 and 9. Until this call the document answers neither Chrome interface.
  document->EnableChromePage(4, 2, 9);
  std::string received;
  // The peer writes to received by reference, so no message may be sent once this test's locals
  // are gone. Joining text and wait time with a slash lets one comparison check both.
  document->SetExtensionPeer([&](std::string_view text, ULONG waitMs, std::u16string& reply) {
    received = std::string(text) + "/" + std::to_string(waitMs);
    reply = u"ok";
    return S_OK;
  });
  CComPtr<IChromePageObject> chrome = QueryAs<IChromePageObject>(static_cast<IPageDocument*>(document.Get()));
  ASSERT_TRUE(chrome);
  CComPtr<IChromePageObject> viaTab = QueryAs<IChromePageObject>(static_cast<IPageTab*>(tab.Get()));
  EXPECT_EQ(viaTab.Get(), chrome.Get());
  ULONG frame = 0, window = 0, tabId = 0;
  chrome->GetFrameId(&frame);
  chrome->GetWindowId(&window);
  chrome->GetTabId(&tabId);
  EXPECT_EQ(frame, 4u);
  EXPECT_EQ(window, 2u);
  EXPECT_EQ(tabId, 9u);

  CComPtr<IPageMessage> reply;
  ASSERT_EQ(chrome->SendExtensionMessage("{\"callerId\":\"verifyFilling\"}\n", 1000, reply.Put()), S_OK);
  EXPECT_EQ(received, "{\"callerId\":\"verifyFilling\"}\n/1000");
  const char16_t* text = nullptr;
  ASSERT_EQ(reply->GetText(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"ok");
  EXPECT_EQ(document->ExtensionMessages().size(), 1u);
  EXPECT_EQ(chrome->WatchFrame(0x1234), S_OK);
  EXPECT_EQ(document->WatchedFrames(), (std::vector<uint64_t>{0x1234}));

  CComPtr<IChromeFieldHints> hints =
      QueryAs<IChromeFieldHints>(static_cast<IPageElement*>(document->ElementById(u"username")));
  ASSERT_TRUE(hints);
  ULONG inputType = 1, fieldType = 10, role = 1, category = 2;
  EXPECT_EQ(hints->SetFieldHints(&inputType, &fieldType, &role, &category, FALSE), S_OK);
  ASSERT_TRUE(document->ElementById(u"username")->LastFieldHints());
  EXPECT_EQ(document->ElementById(u"username")->LastFieldHints()->fieldType, 10u);
}

TEST_F(PageTabTest, NavigationsRedirectsFeaturesAndResourceUrlsAreTheTabsOwn) {
  CComPtr<CPageTab> tab = host_->OpenTab(2);
  EXPECT_EQ(tab->Navigate(u"https://example.com/", 2, 0, 0, 0), S_OK);
  // Only the mode differs from the accepted call, so mode 1 is what gets refused. Refused
  // navigations are not recorded, which leaves one entry.
  EXPECT_EQ(tab->Navigate(u"https://example.com/", 1, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(tab->Navigate(nullptr, 0, 0, 0, 0), E_INVALIDARG);
  ASSERT_EQ(tab->Navigations().size(), 1u);
  EXPECT_EQ(tab->Navigations()[0].mode, 2u);

  // Starts as TRUE so that the FALSE checked below must have been written by the call.
  BOOL on = TRUE;
  EXPECT_EQ(tab->IsFeatureEnabled(13, &on), S_OK);
  EXPECT_FALSE(on);
  tab->SetFeature(13, TRUE);
  tab->IsFeatureEnabled(13, &on);
  EXPECT_TRUE(on);

  // Two URLs in one text show that each occurrence is replaced. Only the scheme with its colon
  // goes, so "qvrres:/style.css" becomes the location followed by "/style.css". The string is
  // rewritten in place, and the failed first call must leave it intact for the second.
  CComBSTR url(u"qvrres:/style.css qvrres:/icon.png");
  EXPECT_EQ(tab->ResolveResourceUrl(&url.m_str), E_FAIL);  // no resource location yet
  tab->SetResourceLocation(u"file:///opt/kivora/res");
  ASSERT_EQ(tab->ResolveResourceUrl(&url.m_str), S_OK);
  EXPECT_EQ(url.ToString(), u"file:///opt/kivora/res/style.css file:///opt/kivora/res/icon.png");

  HWND window = nullptr;
  EXPECT_EQ(tab->GetWindow(&window), E_FAIL);
  EXPECT_EQ(tab->PrepareRedirect(), S_OK);
  EXPECT_EQ(tab->Redirect(u"https://example.com/next", 0, 0), S_OK);
  EXPECT_EQ(tab->PrepareRedirectCount(), 1u);
  EXPECT_EQ(tab->Redirects(), (std::vector<std::u16string>{u"https://example.com/next"}));
}

}  // namespace
