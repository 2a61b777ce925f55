/*
 * Exercises the menu model behind the bars over a fake tab and a vault environment. A test fills
 * the page logins or the vault, lets the model add items to a menu, then sends back a command
 * number as a choice and checks what was queued, opened, deleted or shown in a message box. The
 * number decides the meaning: small ones are fixed commands, and higher ranges stand for sites,
 * page logins and identities. The model remembers what it listed, so an identity choice only works
 * after the list was built, and the login cache can be reloaded between listing and choice.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/ProductInfo.h"
#include "framework/TVW_FeatureWrapper.h"
#include "platform/services/FeatureSource.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/Format.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/UiStringsScope.h"
#include "tests/vault/RecordingProfileServer.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/BarMenuModel.h"
#include "ui/KivoraMenu.h"
#include "ui/MainUiPages.h"
#include "vault/ProfileServerCommands.h"
#include "engine/rules/RulesFile.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"

namespace {

// A plain copy of what an item shows and sends. The defaulted comparison lets whole menus be
// compared in one check, order included.
struct MenuItem {
  std::u16string text;
  UINT command;
  std::u16string tip;
  bool operator==(const MenuItem&) const = default;
};

// GoogleTest finds this by argument lookup and prints text, command and tip on a failure instead
// of raw bytes.
void PrintTo(const MenuItem& item, std::ostream* os) {
  *os << Utf16ToUtf8(item.text) << "/" << item.command << "/" << Utf16ToUtf8(item.tip);
}

// Copies the items out, so the result stays valid when the menu is refilled or destroyed. A menu
// that has no item list yet gives an empty vector.
std::vector<MenuItem> ItemsOf(COwnerDrawMenu& menu) {
  std::vector<MenuItem> out;
  if (!menu.Items().items) return out;
  for (const COwnerDrawMenuItem* item : *menu.Items().items)
    out.push_back({std::u16string(item->text.ToView()), item->command, item->tip});
  return out;
}

// A form reference of the page results (any object stands for one here).
CComPtr<IFrameworkObject> MakeForm() {
  // Tests only compare the reference that comes back with the one put in, so the content of the
  // object is irrelevant.
  CComPtr<IPropertyCollection> form = CreatePropertyCollection();
  return CComPtr<IFrameworkObject>(form.Get());
}

// The menu model over the fake tab, with a resource module of its own strings and the vault.
class KivoraMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterMessageBoxDialog();
    // The answer is read from `boxAnswer` when a box appears, not when this is set, so a test can
    // change it between two commands.
    SetMessageBoxAnswerer([this](const MessageBoxRecord&) { return boxAnswer; });
    // The query has characters that must be escaped when the address is put inside another one.
    scope.owner->pageUrl = u"https://shop.example/cart?a=1&b=2";
    model.Attach(scope.owner, Site());
  }
  void TearDown() override { UnregisterMessageBoxDialog(); }
  IPageTab* Site() { return static_cast<IPageTab*>(scope.pageTab.Get()); }
  // Page logins with these user names, in this order.
  void SetPageLogins(const std::vector<std::u16string>& users) {
    // The id is built from the user name, so a user keeps the same id when the list is set again
    // in another order. The test that reloads the logins depends on this.
    CComPtr<IObjectList> list = CreateObjectList();
    for (size_t i = 0; i < users.size(); ++i) {
      TestLogin login{u"id-" + users[i], u"Shop", users[i], u"https://shop.example/"};
      list->Append(MakeLoginRecord(login, GetSharedVaultCrypto()));
    }
    scope.owner->pageLogins = list;
    // Without it the cache would go on handing out the logins it had loaded from the previous
    // list.
    scope.owner->loginCache.Invalidate();
  }
  void SaveIdentity(const char16_t* id, const char16_t* title) {
    CComPtr<IPropertyCollection> identity = CreatePropertyCollection();
    // Field 2003 holds the title that the menu lists. An ASSERT here leaves only this helper, so a
    // test would continue without the identity.
    ASSERT_TRUE(identity->SetString(VAULT_FIELD_ID, id) && identity->SetString(2003, title));
    ASSERT_EQ(env.service->StoreItem(VAULT_CLASS_IDENTITIES, identity, false), S_OK);
  }
  std::vector<MessageBoxRecord> Boxes() { return ShownMessageBoxes(); }

  // Strings by resource number. "<tip>" separates an item's text from its tip, so 173 becomes
  // "Fill this login" with the tip "Fills the page"; "<url>" is where the page address goes.
  static inline const std::vector<std::pair<UINT, std::string>> kStrings = {
      {124, "Nothing to list"}, {127, "https://report.example/?site=<url>&again=<url>"},
      {129, "https://help.example/sites"}, {156, "Account question"}, {157, "Show the account bar?"},
      {160, "Logout refused"}, {161, "Try again later"}, {164, "Vault error"}, {169, "Open"},
      {170, "Open and log in"}, {173, "Fill this login<tip>Fills the page"}, {174, "Edit"}, {175, "Delete"},
      {176, "Fill"}, {177, "Login not deleted"}, {178, "Identity not deleted"}, {181, "Show the toolbar?"}};

  // The order of these members counts: the model is destroyed before the strings, the vault and
  // the tab it was attached to.
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  CUiStringsScope strings{kStrings};
  UINT boxAnswer = MBD_OK;
  CKivoraMenu model;
  COwnerDrawMenu menu;
};

TEST_F(KivoraMenuTest, APageWithoutLoginsListsTheNothingItemAndItsChoiceDoesNothing) {
  env.StartWithOpenVault();
  // False tells the caller that no login was listed, although the menu did get an item. The check
  // on 19 then confirms that choosing it runs no fill, box or navigation.
  EXPECT_FALSE(model.AddLoginItems(menu));
  EXPECT_EQ(ItemsOf(menu), (std::vector<MenuItem>{{u"Nothing to list", 19, u""}}));
  model.OnMenuCommand(0, 19);
  EXPECT_EQ(scope.owner->fillRuns, 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(scope.pageTab->Navigations().empty());
}

TEST_F(KivoraMenuTest, AFilledLoginIsListedFirstNextTime) {
  env.StartWithOpenVault();
  SetPageLogins({u"cy", u"ann", u"bob"});  // numbered in this order, listed by name
  ASSERT_TRUE(model.AddLoginItems(menu));
  // Numbers follow the page's order, cy 6000, ann 6001, bob 6002, while the display is sorted by
  // name. A position in the menu is therefore no guide to the number.
  EXPECT_EQ(ItemsOf(menu), (std::vector<MenuItem>{{u"ann", 6001, u""}, {u"bob", 6002, u""}, {u"cy", 6000, u""}}));
  model.OnMenuCommand(0, 6000);  // the third
  EXPECT_EQ(scope.owner->queuedLoginFills, std::vector<uint32_t>{6000});
  EXPECT_EQ(scope.owner->fillRuns, 1);
  // A second menu, because the first still holds its items. The filled login moves to the front
  // and keeps its number 6000.
  COwnerDrawMenu next;
  ASSERT_TRUE(model.AddLoginItems(next));
  EXPECT_EQ(ItemsOf(next), (std::vector<MenuItem>{{u"cy", 6000, u""}, {u"ann", 6001, u""}, {u"bob", 6002, u""}}));
  // A number the cache does not hold queues nothing, and the queue still runs.
  model.FillLogin(6100);
  EXPECT_EQ(scope.owner->queuedLoginFills.size(), 1u);
  EXPECT_EQ(scope.owner->fillRuns, 2);
}

TEST_F(KivoraMenuTest, AChoiceFillsTheLoginTheMenuShowedThoughThePageLoginsWereLoadedAgain) {
  env.StartWithOpenVault();
  SetPageLogins({u"cy", u"ann", u"bob"});
  ASSERT_TRUE(model.AddLoginItems(menu));
  ASSERT_EQ(ItemsOf(menu), (std::vector<MenuItem>{{u"ann", 6001, u""}, {u"bob", 6002, u""}, {u"cy", 6000, u""}}));
  // The vault changes while the menu is open and the page's logins are loaded again, numbered anew.
  SetPageLogins({u"dan", u"cy", u"ann", u"bob"});
  scope.owner->LoadPageLogins();
  ASSERT_EQ(scope.owner->loginCache.GetPageLoginForCommand(6001)->UserName().ToView(), u"cy");
  // The model has to go from the shown number to the login it listed, and from that to its present
  // number: 6001 was ann, and ann is 6002 by now.
  model.OnMenuCommand(0, 6001);  // "ann", as the menu showed it
  EXPECT_EQ(scope.owner->queuedLoginFills, std::vector<uint32_t>{6002});  // ann's number now
  EXPECT_EQ(scope.owner->fillRuns, 1);
  // A login the vault no longer holds is not swapped for the one that took its number.
  SetPageLogins({u"eve", u"fay", u"gus"});
  scope.owner->LoadPageLogins();
  model.OnSubmenuCommand(0, 6002, 4);  // "bob"
  EXPECT_EQ(scope.owner->queuedLoginFills, std::vector<uint32_t>{6002});
  EXPECT_EQ(scope.owner->fillRuns, 2);
}

// The cache numbers page logins without end: the 4000th would get 9999, the 4001st 10000, which
// names an identity. None past 9998 is listed.
TEST_F(KivoraMenuTest, PageLoginsPastTheirRangeAreNotListed) {
  env.StartWithOpenVault();
  std::vector<std::u16string> users;
  // Padding to four digits makes the order by name equal the order by number, so the first and
  // last items are also the lowest and highest commands.
  for (int i = 0; i < 4001; ++i) users.push_back(FormatWide(u"user%.4d", i));
  SetPageLogins(users);
  ASSERT_TRUE(model.AddLoginItems(menu));
  const std::vector<MenuItem> items = ItemsOf(menu);
  // 6000 to 9998 makes 3999 items out of 4001 logins. The last login has index 4000 and so the
  // number 6000 + 4000 = 10000, where identities begin.
  ASSERT_EQ(items.size(), 3999u);
  EXPECT_EQ(items.front().command, 6000u);
  EXPECT_EQ(items.back().command, 9998u);
  EXPECT_EQ(scope.owner->loginCache.PageLogins().back()->Command(), 10000u);  // held, but not offered
}

TEST_F(KivoraMenuTest, IdentitiesAreSortedWithoutRegardToCaseAndKeepTheirNumbers) {
  env.StartWithOpenVault();
  // Saved as b, A and an untitled one, they get 10000, 10001 and 10002. A comparison by character
  // code would also put "A" before "b", but the numbers show that sorting leaves them alone.
  SaveIdentity(u"i-b", u"b");
  SaveIdentity(u"i-a", u"A");
  SaveIdentity(u"i-c", u"");
  scope.owner->flags = 0x20;  // a card form
  CComPtr<IFrameworkObject> form = MakeForm();
  // The list is built with this form, and the fill must later pair the chosen identity with this
  // very reference.
  scope.owner->fillForms = {form};
  model.AddIdentityItems(menu);
  EXPECT_EQ(ItemsOf(menu),
            (std::vector<MenuItem>{{u"(card)", 10002, u""}, {u"A", 10001, u""}, {u"b", 10000, u""}}));
  EXPECT_EQ(model.FillFormCount(), 1u);
  model.OnMenuCommand(0, 10001);
  ASSERT_EQ(scope.owner->queuedIdentityFills.size(), 1u);
  // The id proves the mapping: 10001 is the second identity stored, even though it is also listed
  // second for another reason, its title.
  CComBSTR id;
  ASSERT_TRUE(scope.owner->queuedIdentityFills[0].first->GetString(VAULT_FIELD_ID, &id));
  EXPECT_EQ(std::u16string(id.m_str), u"i-a");
  EXPECT_EQ(scope.owner->queuedIdentityFills[0].second, form);
  EXPECT_EQ(scope.owner->fillRuns, 1);
}

TEST_F(KivoraMenuTest, WithoutACardOrRegistrationFormNoIdentityIsListed) {
  env.StartWithOpenVault();
  SaveIdentity(u"i-a", u"A");
  // The vault does hold an identity here, so the "nothing" item comes from the kind of form and
  // not from an empty vault.
  scope.owner->flags = 0x2;  // a login form only
  model.AddIdentityItems(menu);
  EXPECT_EQ(ItemsOf(menu), (std::vector<MenuItem>{{u"Nothing to list", 19, u""}}));
}

// A fill can pump window messages: a menu built meanwhile on the same model adds nothing.
TEST_F(KivoraMenuTest, ANestedIdentityListAddsNothingWhileAFillRuns) {
  env.StartWithOpenVault();
  SaveIdentity(u"i-a", u"A");
  scope.owner->flags = 0x100;
  scope.owner->fillForms = {MakeForm()};
  model.AddIdentityItems(menu);
  COwnerDrawMenu nested;
  bool busyDuringFill = false;
  // Runs in the middle of the fill, which is the moment a pumped message could build another menu
  // on the same model.
  scope.owner->onIdentityFill = [&] {
    busyDuringFill = model.Busy();
    model.AddIdentityItems(nested);
  };
  model.FillIdentity(10000);
  EXPECT_TRUE(busyDuringFill);
  // The nested call leaves its menu empty, without even the "nothing" item, because rebuilding the
  // list would pull it away from under the running fill.
  EXPECT_FALSE(nested.HasItems());
  EXPECT_EQ(model.IdentityItems().size(), 1u);  // the first list stands
  EXPECT_FALSE(model.Busy());
}

TEST_F(KivoraMenuTest, EachRangeHasItsRightClickMenu) {
  struct Case {
    UINT command;
    std::vector<MenuItem> items;
  };
  // Tests the ends of the ranges. 999, 9999 and 13999 belong to none of them, so a range ends one
  // short of the round number that follows: 9998 is still a login, 10000 already an identity.
  const Case cases[] = {
      {1000, {{u"Open", 0, u""}, {u"Open and log in", 1, u""}}},
      {998, {{u"Open", 0, u""}, {u"Open and log in", 1, u""}}},
      {6000, {{u"Fill this login", 4, u"Fills the page"}}},
      {9998, {{u"Fill this login", 4, u"Fills the page"}}},
      {10000, {{u"Fill", 5, u""}, {u"Edit", 6, u""}, {u"Delete", 7, u""}}},
      {13998, {{u"Fill", 5, u""}, {u"Edit", 6, u""}, {u"Delete", 7, u""}}},
      {999, {}}, {9999, {}}, {13999, {}}, {18, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    COwnerDrawMenu* submenu = nullptr;
    ASSERT_EQ(model.GetItemSubmenu(0, c.command, &submenu), S_OK);
    // The model hands out the same submenu object for each item and refills it. The exact
    // comparison below would fail if items of the case before were left in it, or if an empty case
    // kept them.
    ASSERT_EQ(submenu, &model.Submenu());
    EXPECT_EQ(ItemsOf(*submenu), c.items);
  }
  UINT options = 0;
  EXPECT_EQ(model.GetMenuOptions(&options), S_OK);
  EXPECT_EQ(options, 1u);
}

TEST_F(KivoraMenuTest, TheUnbuiltCommandsAnswerNotImplementedAndTheAccountQuestionIsAsked) {
  EXPECT_EQ(model.RunFixedCommand(16), E_NOTIMPL);
  struct Case {
    bool accountToolbar;
    UINT answer;
    const char16_t* mainText;
    HRESULT result;
  };
  // The toolbar flag picks which question is asked. Yes leads to E_NOTIMPL; No ends with S_OK
  // because nothing more is to be done.
  const Case cases[] = {{true, MBD_YES, u"Show the account bar?", E_NOTIMPL},
                        {false, MBD_YES, u"Show the toolbar?", E_NOTIMPL},
                        {false, MBD_NO, u"Show the toolbar?", S_OK}};
  for (const Case& c : cases) {
    scope.owner->accountToolbar = c.accountToolbar;
    boxAnswer = c.answer;
    // The record of boxes grows over the cases, so each one checks for a single new box and not
    // for a total.
    const size_t before = Boxes().size();
    EXPECT_EQ(model.RunFixedCommand(18), c.result);
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().mainText, c.mainText);
    EXPECT_EQ(Boxes().back().secondText, u"Account question");
  }
  EXPECT_TRUE(scope.pageTab->Navigations().empty());
}

TEST_F(KivoraMenuTest, WithoutAnInstanceTheSiteListCommandsDoNothing) {
  env.StartWithOpenVault();
  CKivoraMenu alone;
  // Attached to a tab but without an instance. The commands must be ignored here before anything
  // reaches the site lists.
  alone.Attach(nullptr, Site());
  for (UINT command : {5u, 6u, 7u, 19u}) alone.OnMenuCommand(0, command);
  // Starts as true so that the false below can only come from the call having written it.
  bool listed = true;
  ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, 0, &listed), S_OK);
  EXPECT_FALSE(listed);
  EXPECT_EQ(scope.owner->infobarHides, 0);
  // With it, command 5 ignores the site and 6 forgets it again.
  model.OnMenuCommand(0, 5);
  ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, 0, &listed), S_OK);
  EXPECT_TRUE(listed);
  model.OnMenuCommand(0, 6);
  ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, 0, &listed), S_OK);
  EXPECT_FALSE(listed);
  // Both commands hide the bar, which makes two, while the pair together sends one broadcast.
  EXPECT_EQ(scope.owner->infobarHides, 2);
  EXPECT_EQ(scope.owner->broadcasts, 1);
}

TEST_F(KivoraMenuTest, ARefusedLogoutIsShownInAnOkBox) {
  CRecordingProfileServer server(env);
  // This particular failure code is the one that brings up the box. The plain E_FAIL further down
  // leaves the number of boxes at 1.
  server.AnswerCode(CMDID_PROFILESERVER_LOGOUTPROFILE, MakeHr(0x80047E0A));
  model.OnMenuCommand(0, 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].mainText, u"Logout refused");
  EXPECT_EQ(Boxes()[0].secondText, u"Try again later");
  EXPECT_EQ(Boxes()[0].buttonSet, 0u);  // OK
  EXPECT_EQ(Boxes()[0].parent, nullptr);  // shown without the instance
  server.AnswerCode(CMDID_PROFILESERVER_LOGOUTPROFILE, E_FAIL);  // any other failure: nothing shown
  model.OnMenuCommand(0, 0);
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(KivoraMenuTest, AResourceAddressGetsThePageAddressEncodedAndTheReportParameters) {
  model.OnMenuCommand(0, 3);
  model.OnMenuCommand(0, 14);
  const auto& navigations = scope.pageTab->Navigations();
  ASSERT_EQ(navigations.size(), 2u);
  // The page address with ':' '/' '?' '=' and '&' escaped. Left as it is, its "&b=2" would read as
  // one more parameter of the report address.
  const std::u16string page = u"https%3A%2F%2Fshop.example%2Fcart%3Fa%3D1%26b%3D2";
  CProductInfo& product = CProductInfo::Instance();
  // Loaded here so that the expected text is made from the same product values the model uses.
  // Name and rules version can be null, and both then count as empty text.
  product.Load();
  CComBSTR rules;
  GetRulesFileVersionText(rules);
  const char16_t* name = product.GetProductName();
  // Every "<url>" in the string is replaced, not just the first, and the report parameters follow
  // after the last one.
  EXPECT_EQ(navigations[0].url, u"https://report.example/?site=" + page + u"&again=" + page +
                                    FormatWide(u"&product=%s&version=%s&formdata=%ls", name ? name : u"",
                                               product.GetProductVersion().c_str(), rules ? rules.m_str : u""));
  EXPECT_EQ(navigations[0].mode, 2u);
  EXPECT_EQ(navigations[1].url, u"https://help.example/sites");  // no "<url>": unchanged
  EXPECT_EQ(navigations[1].mode, 2u);
}

TEST_F(KivoraMenuTest, ALoginSiteOpensOnlyForWebAndFileTransferAddresses) {
  env.StartWithOpenVault();
  const TestLogin logins[] = {{u"L1", u"Web", u"ann", u"https://web.example/login"},
                              {u"L2", u"Script", u"bob", u"javascript:alert(1)"},
                              {u"L3", u"Files", u"cy", u"ftp://files.example/"}};
  for (const TestLogin& login : logins) ASSERT_EQ(SaveTestLogin(login), S_OK);
  CLoginAndCardCache& cache = scope.owner->loginCache;
  cache.BuildLoginList();
  // Finds the number by id, since the numbers are given out when the list is built. A lambda that
  // returns a value cannot use ASSERT, so a missing id is reported with ADD_FAILURE.
  auto commandOf = [&](const char16_t* id) {
    for (const CLoginListEntry& entry : cache.AllLogins().entries)
      if (entry.id == id) return static_cast<UINT>(entry.command);
    ADD_FAILURE() << "no entry";
    return 0u;
  };
  // A reference to the live record, so later navigations show up in it without asking again.
  const auto& navigations = scope.pageTab->Navigations();
  model.OnMenuCommand(0, commandOf(u"L1"));  // opened in this tab, the login remembered
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].url, u"https://web.example/login");
  EXPECT_EQ(navigations[0].mode, 0u);
  EXPECT_EQ(scope.owner->siteOption, u"L1");
  EXPECT_EQ(scope.owner->resultResets, 1);
  model.OnSubmenuCommand(0, commandOf(u"L1"), 1);  // log in: a new tab, the message left for it
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations[1].mode, 2u);
  // The script address is refused on both routes, plain open and log in. The remembered site has
  // to stay "L1", which shows that the refusal comes before anything is stored.
  model.OnSubmenuCommand(0, commandOf(u"L2"), 0);
  model.OnSubmenuCommand(0, commandOf(u"L2"), 1);
  EXPECT_EQ(navigations.size(), 2u);  // a script address opens nothing
  EXPECT_EQ(scope.owner->siteOption, u"L1");
  model.OnSubmenuCommand(0, commandOf(u"L3"), 0);
  ASSERT_EQ(navigations.size(), 3u);
  EXPECT_EQ(navigations[2].url, u"ftp://files.example/");
  model.OnMenuCommand(0, 5998);  // an unknown number: nothing
  EXPECT_EQ(navigations.size(), 3u);
}

TEST_F(KivoraMenuTest, ChoosingEditOpensTheIdentityPageWithItsId) {
  // Takes the place of the main window and notes property 2007, which carries the identity's id. A
  // call without it leaves no entry, so a missing id would fail the comparison.
  struct CRecordingLauncher : IMainUiLauncher {
    HRESULT ShowMainUi(REFGUID, IPropertyCollection* properties) override {
      CComBSTR id;
      if (properties->GetString(2007, &id)) ids.push_back(std::u16string(id.m_str));
      return S_OK;
    }
    std::vector<std::u16string> ids;
  } launcher;
  // The registration points at a local object, so it has to be withdrawn before the test returns.
  SetMainUiLauncher(&launcher);
  env.StartWithOpenVault();
  SaveIdentity(u"i-a", u"A");
  // Needed for identities to be listed at all; without the list, 10000 would name nothing.
  scope.owner->flags = 0x80;
  model.AddIdentityItems(menu);
  model.OnSubmenuCommand(0, 10000, 6);
  model.OnSubmenuCommand(0, 10001, 6);  // not listed: nothing
  SetMainUiLauncher(nullptr);
  EXPECT_EQ(launcher.ids, std::vector<std::u16string>{u"i-a"});
}

TEST_F(KivoraMenuTest, TheMainUserInterfaceCommandsOpenTheirPages) {
  struct CRecordingLauncher : IMainUiLauncher {
    HRESULT ShowMainUi(REFGUID, IPropertyCollection* properties) override {
      // Zeroed first: if property 1 were missing, the zero value would be recorded and the
      // comparison would fail instead of using leftover memory.
      GUID page{};
      properties->GetGuid(1, &page);
      pages.push_back(page);
      return S_OK;
    }
    std::vector<GUID> pages;
  } launcher;
  SetMainUiLauncher(&launcher);
  // The pages are compared in this order, so the commands and the expected values have to stay
  // lined up.
  for (UINT command : {9u, 10u, 17u}) model.OnMenuCommand(0, command);
  SetMainUiLauncher(nullptr);
  EXPECT_EQ(launcher.pages, (std::vector<GUID>{MakeGuid("24187C50-05AF-4919-85B8-60E942E985CA"),
                                               MakeGuid("CEFBB72C-055C-4A7C-B029-BB35B12C7EFD"),
                                               MakeGuid("9EDD34CF-8145-4F23-B768-627BE6BAE911")}));
}

TEST_F(KivoraMenuTest, CommandSevenKeepsTheSiteIgnoredButOffersItsBarsAgain) {
  env.StartWithOpenVault();
  // The site starts on all three lists. The command must take it off 1 and 2 and leave it on 0,
  // the list that command 5 puts it on.
  for (DWORD list : {0u, 1u, 2u}) ASSERT_EQ(AddSiteToList(scope.owner->pageUrl, list), S_OK);
  model.OnMenuCommand(0, 7);
  std::vector<bool> listed;
  for (DWORD list : {0u, 1u, 2u}) {
    bool in = false;
    ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, list, &in), S_OK);
    listed.push_back(in);
  }
  EXPECT_EQ(listed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(scope.owner->broadcasts, 1);
  EXPECT_EQ(scope.owner->infobarHides, 1);
}

TEST_F(KivoraMenuTest, DeletingALoginRemovesItAndAFailureIsShown) {
  env.StartWithOpenVault();
  // The failure box is placed over the tab's window, so there has to be one.
  scope.pageTab->OpenWindow();
  for (const TestLogin& login : {TestLogin{u"L1", u"Web", u"ann", u"https://web.example/"},
                                 TestLogin{u"L2", u"Mail", u"bob", u"https://mail.example/"}})
    ASSERT_EQ(SaveTestLogin(login), S_OK);
  CLoginAndCardCache& cache = scope.owner->loginCache;
  cache.BuildLoginList();
  std::map<std::u16string, UINT> commands;
  // The numbers are collected before either deletion, so L2 is later addressed with the number it
  // had when the list was built.
  for (const CLoginListEntry& entry : cache.AllLogins().entries) commands[entry.id] = entry.command;
  model.OnSubmenuCommand(0, commands[u"L1"], 3);
  CComPtr<IPropertyCollection> record;
  // A deleted login may show as a failed call or as success without a record; both count as gone.
  EXPECT_TRUE(FAILED(GetLoginById(u"L1", GetSharedVaultCrypto(), record.Put())) || !record);
  EXPECT_TRUE(Boxes().empty());
  // Deleted meanwhile from elsewhere: the vault refuses, and the user is told.
  ASSERT_EQ(GetLoginById(u"L2", GetSharedVaultCrypto(), record.Put()), S_OK);
  // Goes straight to the vault and past the model, whose cache still knows L2 under its old
  // number.
  ASSERT_EQ(DeleteLogin(record), S_OK);
  model.OnSubmenuCommand(0, commands[u"L2"], 3);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].mainText, u"Login not deleted");
  EXPECT_EQ(Boxes()[0].secondText, u"Vault error");
  HWND window = nullptr;
  Site()->GetWindow(&window);
  EXPECT_EQ(Boxes()[0].parent, window);  // over the tab
}

TEST_F(KivoraMenuTest, DeletingAnIdentityRemovesItFromTheVault) {
  env.StartWithOpenVault();
  SaveIdentity(u"i-a", u"A");
  scope.owner->flags = 0x80;
  model.AddIdentityItems(menu);
  model.OnSubmenuCommand(0, 10000, 7);
  CComPtr<IObjectList> left;
  const HRESULT hr = GetAllIdentities(GetSharedVaultCrypto(), left.Put());
  // With its last identity gone the vault may answer with a failure, no list or an empty one. The
  // test accepts all three.
  EXPECT_TRUE(FAILED(hr) || !left || left->GetCount() == 0u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(KivoraMenuTest, TheAccountCommandRunsTheFeaturesActionAndLetsItGo) {
  // The source must be registered before a feature is published on it, and the cleanup at the end
  // runs the other way round.
  RegisterFeatureSourceComponent();
  PublishAccountFeature(ACCOUNT_FEATURE_MENU_ACTION, u"Account service");
  model.OnMenuCommand(0, 13);
  // One entry means that the action ran once. The empty subscription list then shows that the
  // command left nothing open behind it.
  EXPECT_EQ(AccountFeatureActions(ACCOUNT_FEATURE_MENU_ACTION), std::vector<DWORD>{1});
  EXPECT_TRUE(OpenFeatureSubscriptions().empty());  // the wrapper was uninitialised
  WithdrawAccountFeature(ACCOUNT_FEATURE_MENU_ACTION);
  model.OnMenuCommand(0, 13);  // no feature: traced, nothing run
  ResetFeatureSource();
  UnregisterFeatureSourceComponent();
}

TEST_F(KivoraMenuTest, ClosingTheMenuTellsTheOwner) {
  struct COwner : IKivoraMenuOwner {
    void OnMenuClosed() override { ++closed; }
    int closed = 0;
  } owner;
  // With no owner set the call has nobody to tell. The final count of 1 comes from the second call
  // alone.
  model.OnMenuClosed(0);  // no owner yet
  model.SetOwner(&owner);
  model.OnMenuClosed(7);
  EXPECT_EQ(owner.closed, 1);
}

// The bars' drop-downs are this model once it is registered, as the module does at start.
TEST(KivoraBarMenuModelTest, TheRegisteredModelServesTheBars) {
  // The factory is shared by the whole test program, so one left by an earlier test is removed
  // first, and the one registered here is removed at the end.
  SetBarMenuModelFactory(nullptr);
  EXPECT_EQ(CreateBarMenuModel(nullptr, nullptr), nullptr);
  RegisterBarMenuModel();
  std::unique_ptr<IBarMenuModel> model = CreateBarMenuModel(nullptr, nullptr);
  ASSERT_NE(model, nullptr);
  // The model can be made without a tab, but building needs a menu to write to, and null is
  // answered with an error code.
  EXPECT_EQ(model->BuildMainMenu(nullptr), E_POINTER);
  SetBarMenuModelFactory(nullptr);
}

}  // namespace
