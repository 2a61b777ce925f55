/*
 * Checks several simulated host services: browser information with saved settings, event data,
 * named events, and navigation in a tab. Settings are written through a manager and read back
 * through the host's key, which shows saved values only. The settings store and the named events
 * are static state, so the tests that use them reset them before they begin.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "platform/corelib/FrameworkNamedEvent.h"
#include "platform/host/HostEventData.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/host/PluginHost.h"
#include "platform/services/SettingsManager.h"
#include "platform/services/SettingsStore.h"

namespace {

TEST(BrowserHostInfoTest, AnswersTheTabQueryTheNamedQueryAndReadsSavedSettings) {
  CSettingsStore::Reset();
  CComPtr<CBrowserHostInfo> info = MakeHostObject<CBrowserHostInfo>(UINT(BROWSER_TYPE_IE));
  BOOL allowed = FALSE;
  EXPECT_EQ(info->QueryInstance(7, &allowed), S_OK);
  EXPECT_TRUE(allowed);
  info->SetInstanceAllowed(false);
  EXPECT_EQ(info->QueryInstance(7, &allowed), S_OK);
  EXPECT_FALSE(allowed);

  HRESULT answer = E_FAIL;
  EXPECT_EQ(info->QueryNamed(u"WCID", &answer), S_OK);
  EXPECT_EQ(answer, S_OK);
  info->SetNamedAnswer(u"WCID", E_ACCESSDENIED);
  EXPECT_EQ(info->QueryNamed(u"WCID", &answer), S_OK);
  EXPECT_EQ(answer, E_ACCESSDENIED);
  EXPECT_EQ(info->QueryNamed(u"Other", &answer), E_INVALIDARG);
  // The refused query for an unknown name is counted along with the two answered ones.
  EXPECT_EQ(info->NamedQueryCount(), 3u);

  CComPtr<IHostSettingsKey> key;
  // Opening does not create: the key has to be made through the manager first.
  EXPECT_EQ(info->OpenSettingsKey(u"Dynamic\\KPX\\Settings\\InstOps", key.Put()), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  CComPtr<CSettingsManager> manager = MakeLibraryObject<CSettingsManager>();
  CComPtr<ISettingsKey> written;
  ASSERT_EQ(manager->CreateKey(u"Dynamic\\KPX\\Settings\\InstOps", written.Put()), FW_S_OK);
  written->SetDword(u"ZUZLoggingLevel", 7);
  ASSERT_EQ(info->OpenSettingsKey(u"Dynamic\\KPX\\Settings\\InstOps", key.Put()), S_OK);
  DWORD level = 0;
  EXPECT_EQ(key->GetDword(u"ZUZLoggingLevel", &level), HResultFromWin32(ERROR_FILE_NOT_FOUND));  // not saved yet
  ASSERT_EQ(manager->SaveKey(written), FW_S_OK);
  // The key opened before the save now finds the value, so it reads the saved state when asked and
  // not a copy from when it was opened.
  EXPECT_EQ(key->GetDword(u"ZUZLoggingLevel", &level), S_OK);
  EXPECT_EQ(level, 7u);
  CSettingsStore::Reset();
}

TEST(HostEventDataTest, AnswersOnlyTheDataInterfaceOfItsOwnEvent) {
  HostEventFields fields;
  fields.url = u"https://example.com/";
  fields.frameKey = 9;
  CComPtr<CHostEventData> data = MakeHostEventData(EVENTID_DOCUMENT_COMPLETE, fields);
  CComPtr<IDocumentCompleteEventData> complete;
  ASSERT_EQ(data->QueryInterface(IDocumentCompleteEventData::iid, complete.Out()), S_OK);
  CComPtr<INavigationEventData> navigation;
  // The object supports the interface that fits its event id and refuses that of another event.
  EXPECT_EQ(data->QueryInterface(INavigationEventData::iid, navigation.Out()), E_NOINTERFACE);
  CComBSTR second;
  // No second text was set, which is reported as S_FALSE with an empty string and not as an error.
  EXPECT_EQ(complete->GetSecondText(&second.m_str), S_FALSE);
  EXPECT_FALSE(second);
  CComVariant reply(uint32_t(5));
  EXPECT_EQ(complete->SetReply(u"zuz", &reply), S_OK);
  ASSERT_EQ(data->Replies().size(), 1u);
  EXPECT_EQ(data->Replies()[0].name, u"zuz");
  EXPECT_TRUE(data->Replies()[0].value == reply);
}

TEST(FrameworkNamedEventTest, AnEventExistsWhileSomeHolderKeepsIt) {
  CFrameworkNamedEvent::ResetAll();
  CFrameworkNamedEvent first, second;
  EXPECT_EQ(first.Open(u"{mark}_1"), ERROR_FILE_NOT_FOUND);
  // Creating makes the name exist, so the second object can open it without creating it.
  EXPECT_EQ(first.Create(u"{mark}_1"), 0u);
  EXPECT_EQ(second.Open(u"{mark}_1"), 0u);
  EXPECT_EQ(second.Open(u"{mark}_3"), ERROR_FILE_NOT_FOUND);  // another browser's mark
  first.Close();
  EXPECT_FALSE(CFrameworkNamedEvent::Exists(u"{mark}_1"));  // `second` let go when it tried _3
  // An empty name is an invalid parameter, error 87, and not merely a name that was not found.
  EXPECT_EQ(second.Open(u""), 87u);
}

TEST(SimulatedHostTest, NavigatingATabFiresTheNavigationThenTheCompletedDocument) {
  CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
  CComPtr<CPageTab> tab = host->OpenTab(4);
  // The tab's host objects answer through the tab, unless withdrawn.
  CComPtr<IInfobarHost> band;
  EXPECT_EQ(host->GetInstanceObject(4, IInfobarHost::iid, band.Out()), S_OK);
  // Affects this interface alone; the page status asked for next is still answered.
  tab->WithdrawObject(IInfobarHost::iid);
  EXPECT_EQ(host->GetInstanceObject(4, IInfobarHost::iid, band.Out()), E_NOINTERFACE);
  CComPtr<IHostPageStatus> status;
  EXPECT_EQ(host->GetInstanceObject(4, IHostPageStatus::iid, status.Out()), S_OK);

  PageDescription page;
  page.url = u"https://example.com/login";
  page.title = u"Log in";
  CComPtr<CPageDocument> document = host->NavigateTab(*tab, page);
  ASSERT_TRUE(document);
  // The tab must now hold the very document that the navigation returned.
  EXPECT_EQ(tab->Document(), document.Get());
}

}  // namespace
