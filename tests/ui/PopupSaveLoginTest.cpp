/*
 * Drives the save-login popup as a user would, from the submitted login to what ends up in the
 * vault. Submitted builds the record, NewPopup puts it into a popup, and the base fixture's Open
 * shows it and runs the scheduler so that its page becomes ready; after that a test can read or
 * change elements and click. The outcome is read back through Stored and Folders, from the
 * window's state, and from a counting bar that tells whether the infobar was hidden or rendered
 * again. Infobar changes are checked after scope.Pump, which lets them take effect.
 */
#include <gtest/gtest.h>

#include "platform/services/ProfileServerProtocol.h"
#include "tests/ui/PopupPageFixture.h"
#include "tests/vault/RecordingProfileServer.h"
#include "ui/PopupManager.h"
#include "ui/PopupSaveLogin.h"
#include "vault/ProfileServerCommands.h"
#include "vault/VaultRecordRef.h"

namespace {

class PopupSaveLoginTest : public PopupPageTest {
 protected:
  // The submitted login as the save bar hands it on, sealed with the shared crypto object.
  CVaultRecordRef Submitted(const std::u16string& site, const std::u16string& user = u"ann",
                            const std::u16string& url = kUrl) {
    // The crypto object is chosen at the time of the call, so a test that wants a sealed record
    // has to open the vault first. With no service running, the record is made with a null crypto.
    IVaultCrypto* crypto = env.service ? GetSharedVaultCrypto() : nullptr;
    return CVaultRecordRef(MakeLoginRecord({u"n1", site, user, url}, crypto), crypto);
  }
  CComPtr<CPopupSaveLogin> NewPopup(const CVaultRecordRef& login) {
    CComPtr<CPopupSaveLogin> popup = CreateFrameworkObject<CPopupSaveLogin>(&scope.owner->popups);
    popup->SetLoginRecord(login);
    return popup;
  }
  // Saves straight through the profile server, so the folder exists without the popup's help.
  // Field 0 holds the id and 2003 the name; the id follows from the name, Work giving {F-Work},
  // and is returned for comparing.
  static std::u16string AddFolder(const std::u16string& name) {
    std::u16string id = u"{F-" + name + u"}";
    CComPtr<IPropertyCollection> fields = CreatePropertyCollection();
    fields->SetString(0, id.c_str());
    fields->SetString(2003, name.c_str());
    EXPECT_EQ(ProfileServerSaveData(VAULT_CLASS_FOLDERS, fields, nullptr), S_OK);
    return id;
  }
  // Gives pairs of id and name in list order. A failed query and a vault without folders both come
  // back as an empty vector.
  static std::vector<std::pair<std::u16string, std::u16string>> Folders() {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    CComPtr<IObjectList> list;
    if (FAILED(GetAllFolders(list.Put())) || !list) return out;
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      CVaultRecord folder;
      folder.InitFromList(list, i, GetSharedVaultCrypto());
      CStringW id, name;
      folder.GetString(0, id);
      folder.GetString(2003, name);
      out.push_back({std::u16string(id.ToView()), std::u16string(name.ToView())});
    }
    return out;
  }
  // The stored login's site name and folder.
  static std::pair<std::u16string, std::u16string> Stored() {
    CComPtr<IObjectList> list;
    // Exactly one login has to match the page. None or several yield the placeholder pair, so a
    // stray second record fails the comparison instead of going unnoticed.
    if (FAILED(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), list.Put())) || !list || list->GetCount() != 1)
      return {u"<none>", u"<none>"};
    CLoginRecord record;
    record.InitFromList(list, 0, GetSharedVaultCrypto());
    CStringW site, folder;
    record.GetString(LOGIN_FIELD_SITE_NAME, site);
    // A missing folder field gets a placeholder of its own, which keeps it apart from a folder
    // stored as empty text.
    if (!record.GetString(LOGIN_FIELD_FOLDER, folder)) folder = u"<unset>";
    return {std::u16string(site.ToView()), std::u16string(folder.ToView())};
  }
};

TEST_F(PopupSaveLoginTest, ThePageShowsTheSiteNameBeforeItsDoubleDashAndTheHostWithoutWww) {
  env.StartWithOpenVault();
  const struct {
    const char16_t* site;
    const char16_t* url;
    const char16_t* shown;
    const char16_t* host;
  } cases[] = {{u"Bank -- old", u"https://www.bank.example/in", u"Bank", u"bank.example"},
               {u"  Plain site ", u"https://a.www.example/", u"  Plain site ", u"a.www.example"},
               {u"Shop", u"not a url", u"Shop", u""}};
  for (const auto& c : cases) {
    CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(c.site, u"ann<b>", c.url));
    CHtmlPopupWindowStandIn& window = Open(*popup);
    std::u16string value;
    ASSERT_TRUE(popup->GetElementValue(u"SiteName", value, false));
    EXPECT_EQ(value, c.shown);
    ASSERT_TRUE(popup->GetElementValue(u"ShortURL", value, false));
    EXPECT_EQ(value, c.shown);
    EXPECT_EQ(Attribute(window, u"ShortURL", "title"), c.host);
    EXPECT_EQ(Attribute(window, u"UserName", "title"), u"ann<b>");
    ASSERT_TRUE(popup->GetElementValue(u"UserName", value, false));
    EXPECT_EQ(value, u"ann<b>");
    popup->Close(TRUE, FALSE);
  }
}

TEST_F(PopupSaveLoginTest, TheFolderWidgetListsTheFoldersSortedAndEscaped) {
  env.StartWithOpenVault();
  AddFolder(u"Work");
  // Put into the markup unescaped, the quote and bracket in this name would end the option's value
  // attribute, and the rest would open an element.
  AddFolder(u"x\"><b>");
  AddFolder(u"Alpha");
  CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(u"Bank"));
  EXPECT_EQ(popup->NoFolderLabel(), u"(No folder)");
  const std::u16string filter = u"filter=\"^[]{}#<>\\:*?'/&'&quot;\"";
  EXPECT_EQ(popup->BuildFolderWidget(),
            u"<widget id=\"folderSelectSelect\" class=\"SelectControl\" type=\"select-dropdown\" editable "
            u"maxlength=\"50\" " + filter + u" novalue=\"(No folder)\">\n"
            u"  <option id=\"NoFolder\" value=\"\" " + filter + u" select>(No folder)</option>\n"
            u"  <option value=\"Alpha\" " + filter + u" >Alpha</option>\n"
            u"  <option value=\"Work\" " + filter + u" >Work</option>\n"
            u"  <option value=\"x&quot;&gt;&lt;b&gt;\" " + filter + u" >x&quot;&gt;&lt;b&gt;</option>\n"
            u"</widget>\n\n");
  CHtmlPopupWindowStandIn& window = Open(*popup);
  // The page holds the widget, and the odd name made no element of its own.
  EXPECT_TRUE(Element(window, u"folderSelectSelect"));
  EXPECT_TRUE(Element(window, u"NoFolder"));
  CComPtr<IHtmlElementList> bold;
  ASSERT_EQ(window.Document()->QuerySelectorAll("b", bold.Put()), S_OK);
  EXPECT_EQ(bold->GetCount(), 0u);
}

TEST_F(PopupSaveLoginTest, SavingStoresTheEditedSiteNameAndTheTypedFolderThenHidesTheBar) {
  env.StartWithOpenVault();
  const std::u16string work = AddFolder(u"Work");
  std::shared_ptr<CCountingBar> bar = ShowBar(u"SaveLogin");
  CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(u"Bank"));
  CHtmlPopupWindowStandIn& window = Open(*popup);
  popup->SetElementValue(u"SiteName", u"My--Bank");
  // The typed text is cut at the line break and then trimmed, which leaves Work, so the existing
  // folder's id is stored.
  popup->SetElementValue(u"folderSelectSelect", u"  Work \nx");
  ASSERT_EQ(window.Click(u"saveButton"), S_OK);
  EXPECT_EQ(Stored(), (std::pair<std::u16string, std::u16string>{u"My-Bank", work}));
  EXPECT_FALSE(window.Shown());
  EXPECT_EQ(window.LastCloseFlags(), (std::pair<BOOL, BOOL>{1, 0}));
  EXPECT_TRUE(popup->Decided());
  // Taken before the pump, so that a render set off by the closing popup would show up as a higher
  // count.
  const int renders = bar->renders;
  scope.Pump();
  EXPECT_FALSE(infobar->IsAttached());
  EXPECT_EQ(bar->renders, renders);  // hidden, not shown again
}

TEST_F(PopupSaveLoginTest, AFolderIsFoundByItsExactNameOrMadeOnce) {
  env.StartWithOpenVault();
  const std::u16string work = AddFolder(u"Work");
  CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(u"Bank"));
  std::u16string id;
  ASSERT_TRUE(popup->ResolveFolder(u"Work", id, false));
  EXPECT_EQ(id, work);
  // The comparison respects case, and with the last argument false a name that is not found is
  // reported and no folder is asked for.
  EXPECT_FALSE(popup->ResolveFolder(u"work", id, false));
  ASSERT_TRUE(popup->ResolveFolder(u"work", id, true));
  const auto folders = Folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].second, u"work");
  EXPECT_EQ(id, folders[1].first);
  // 32 hex digits, 4 hyphens and 2 braces make 38. An id from AddFolder is shorter, {F-Work}
  // having 8 characters, so the length also tells the two kinds apart.
  ASSERT_EQ(id.size(), 38u);  // a braced GUID
  EXPECT_EQ(id.front(), u'{');
  EXPECT_EQ(id.back(), u'}');
  // Found again, not made twice.
  std::u16string again;
  ASSERT_TRUE(popup->ResolveFolder(u"work", again, true));
  EXPECT_EQ(again, id);
  EXPECT_EQ(Folders().size(), 2u);
}

TEST_F(PopupSaveLoginTest, TheNoFolderChoiceLeavesTheLoginsFolderAsItWas) {
  env.StartWithOpenVault();
  AddFolder(u"Work");
  // Besides the label itself, a text that merely contains No Folder counts as this choice, and so
  // does an empty one. The last entry is cut at its line break and trimmed to nothing, so the Work
  // after the break is not looked up.
  for (const char16_t* typed : {u"(No folder)", u"My No Folder here", u"", u"  \nWork"}) {
    for (const auto& [id, name] : Folders()) ASSERT_NE(name, typed);
    CVaultRecordRef login = Submitted(u"Bank");
    // A recognisable value, so that a folder left alone can be told from one that was cleared or
    // replaced.
    login.SetString(LOGIN_FIELD_FOLDER, u"{before}");
    CComPtr<CPopupSaveLogin> popup = NewPopup(login);
    CHtmlPopupWindowStandIn& window = Open(*popup);
    popup->SetElementValue(u"folderSelectSelect", typed);
    ASSERT_EQ(window.Click(u"saveButton"), S_OK);
    EXPECT_EQ(Stored().second, u"{before}") << Utf16ToUtf8(typed);
    EXPECT_EQ(Folders().size(), 1u) << Utf16ToUtf8(typed);
    CComPtr<IObjectList> list;
    ASSERT_EQ(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), list.Put()), S_OK);
    CLoginRecord stored;
    stored.InitFromList(list, 0, GetSharedVaultCrypto());
    // Clears the vault for the next round, so that what Stored reads is that round's own save.
    ASSERT_EQ(DeleteLogin(stored.GetCollection()), S_OK);
  }
}

TEST_F(PopupSaveLoginTest, AFailedSaveTellsItsCauseAndKeepsThePopupOpen) {
  const struct {
    HRESULT failure;
    const char16_t* text;
  } cases[] = {{PS_E_SAVE_FAILED, u"The vault refused the login"}, {E_ACCESSDENIED, u"The login was not saved"}};
  CRecordingProfileServer server(env);
  for (const auto& c : cases) {
    server.AnswerCode(CMDID_PROFILESERVER_SAVEDATA, c.failure);
    // The list of shown boxes grows across the rounds, so each round compares with its own
    // starting count.
    const size_t before = ShownMessageBoxes().size();
    CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(u"Bank"));
    CHtmlPopupWindowStandIn& window = Open(*popup);
    // The click hands the server's code back unchanged. PS_E_SAVE_FAILED has a text of its own,
    // while access denied gets the general one.
    EXPECT_EQ(window.Click(u"saveButton"), c.failure);
    const std::vector<MessageBoxRecord> shown = ShownMessageBoxes();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().mainText, c.text);
    EXPECT_EQ(shown.back().secondText, u"Please try again.");
    EXPECT_TRUE(window.Shown());
    EXPECT_FALSE(popup->Decided());
    popup->Close(TRUE, FALSE);
  }
}

TEST_F(PopupSaveLoginTest, ClosingWithoutADecisionShowsTheBarAgainAndDontSaveHidesIt) {
  env.StartWithOpenVault();
  std::shared_ptr<CCountingBar> bar = ShowBar(u"SaveLogin");
  CComPtr<CPopupSaveLogin> popup = NewPopup(Submitted(u"Bank"));
  CHtmlPopupWindowStandIn& window = Open(*popup);
  int renders = bar->renders;
  ASSERT_EQ(window.Click(u"SaveLoginClose"), S_OK);
  EXPECT_FALSE(window.Shown());
  scope.Pump();
  EXPECT_EQ(bar->renders, renders + 1);
  EXPECT_TRUE(infobar->IsAttached());

  popup = NewPopup(Submitted(u"Bank"));
  CHtmlPopupWindowStandIn& second = Open(*popup);
  renders = bar->renders;
  ASSERT_EQ(second.Click(u"dontsaveButton"), S_OK);
  EXPECT_FALSE(second.Shown());
  EXPECT_EQ(second.LastCloseFlags(), (std::pair<BOOL, BOOL>{1, 0}));
  scope.Pump();
  EXPECT_FALSE(infobar->IsAttached());
  EXPECT_EQ(bar->renders, renders);
  CComPtr<IObjectList> list;
  // The result is not checked, because a missing list and an empty one are both accepted as proof
  // that nothing was stored.
  GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), list.Put());
  EXPECT_TRUE(!list || list->GetCount() == 0u);  // dropped, not saved
  // Ids only begin like the actions: case matters.
  popup = NewPopup(Submitted(u"Bank"));
  CHtmlPopupWindowStandIn& third = Open(*popup);
  // Renaming the page's real button keeps the click on an existing element, so the id's case is
  // the one thing that can stop the save.
  Element(third, u"saveButton")->SetAttribute("id", u"SaveButton");
  ASSERT_EQ(third.Click(u"SaveButton"), S_OK);
  EXPECT_TRUE(third.Shown());
}

}  // namespace
