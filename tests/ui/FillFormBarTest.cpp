/*
 * Exercises CFillFormBar against a fake band, a fake tab owner and a real save into the vault. The
 * fixture adds the elements and templates the bar renders into; a test then builds a bar from its
 * counts, attaches it and calls it directly. Results are read back from element texts, attributes
 * and markup, or from the fill queues and counters of the owner. Tests that store entries open the
 * vault first. Confirmation boxes are answered from a fixture field, so no test waits for a user.
 */
#include <gtest/gtest.h>

#include "platform/corelib/MessageBoxDialog.h"
#include "platform/services/SharedObjects.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/ui/BarTestFixture.h"
#include "ui/ErrorPageBar.h"
#include "ui/FillFormBar.h"
#include "ui/OwnerDrawMenu.h"
#include "vault/ProfileServerCommands.h"
#include "vault/SiteLists.h"
#include "vault/VaultRecord.h"
#include "vault/VaultState.h"

namespace {

// Cut-down combo box markup that puts each placeholder into its own attribute, so a test can
// compare the whole rendered string. The v and e attributes take the plain and the escaped value
// placeholder; the tests expect escaped text in both.
constexpr char16_t kIdentityTemplate[] =
    u"<select id=\"%IdentitiesCBoxTitle%\" sel=\"%KivoraSelectedIdentityPlaceHolder%\" "
    u"v=\"%SELECTED_IDENTITY_VALUE%\" e=\"%SELECTED_IDENTITY_VALUE_ESCAPED%\">%IDENTITIES_OPTIONS_LIST%</select>";
// Only the identity option carries a command number, in i; the wallet option below has none, so
// wallet markup can be compared without knowing commands.
constexpr char16_t kIdentityOption[] = u"<o i=\"%IDENTITY_INDEX%\" v=\"%IDENTITY_VALUE%\" e=\"%IDENTITY_VALUE_ESCAPED%\"/>";
constexpr char16_t kWalletTemplate[] =
    u"<select id=\"%WalletsCBoxTitle%\" sel=\"%KivoraSelectedWalletPlaceHolder%\" v=\"%SELECTED_WALLET_VALUE%\" "
    u"e=\"%SELECTED_WALLET_VALUE_ESCAPED%\">%WALLETS_OPTIONS_LIST%</select>";
constexpr char16_t kWalletOption[] = u"<o v=\"%WALLET_VALUE%\" e=\"%WALLET_VALUE_ESCAPED%\"/>";

class FillFormBarTest : public BarTest {
 protected:
  // The elements must be added before the templates are written, because the lines after the loop
  // look them up by id and dereference the result at once.
  void SetUp() override {
    BarTest::SetUp();
    for (const char16_t* id : kFillElements) Band().AddElement(id);
    Band().Element(u"IdentitiesTemplate")->SetHtml(kIdentityTemplate);
    Band().Element(u"IdentitiesOptionTemplate")->SetHtml(kIdentityOption);
    Band().Element(u"WalletsTemplate")->SetHtml(kWalletTemplate);
    Band().Element(u"WalletsOptionTemplate")->SetHtml(kWalletOption);
    RegisterMessageBoxDialog();
    // The lambda reads boxAnswer when a box comes up, not when it is installed, so a test can
    // change the answer between two commands. It captures this and must not be called once the
    // fixture is gone.
    SetMessageBoxAnswerer([this](const MessageBoxRecord&) { return boxAnswer; });
  }
  void TearDown() override {
    UnregisterMessageBoxDialog();
    BarTest::TearDown();
  }
  // Builds a bar from the two counts and the flag and leaves rendering to the caller. Bars made in
  // one test share the fixture's band, so texts and attributes written through one are still there
  // for the next.
  std::shared_ptr<CFillFormBar> Attached(int32_t logins, int32_t formData, BYTE flag) {
    auto bar = std::make_shared<CFillFormBar>(logins, formData, flag);
    bar->Attach(&Band());
    return bar;
  }
  // Stores an entry into the open vault; returns its id.
  std::u16string Store(DWORD cls, const std::vector<std::pair<DWORD, std::u16string>>& fields) {
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    // Field 0 holds the entry's id, which IdOf reads back. The counter makes ids unique within a
    // test: the first entry is item-1, the second item-2.
    const std::u16string id = u"item-" + Utf8ToUtf16(std::to_string(++stored_));
    record->SetString(0, id.c_str());
    CVaultRecord typed;  // protected fields go sealed, as a client saves them
    typed.SetCollection(record);
    typed.SetCrypto(GetSharedVaultCrypto());
    for (const auto& [field, text] : fields) typed.SetString(field, text.c_str());
    // The typed wrapper wrote into this same record, so saving the record saves its fields. EXPECT
    // is used because the fatal ASSERT macros cannot stand in a function that returns a value.
    EXPECT_EQ(ProfileServerSaveData(cls, record, GetSharedVaultCrypto()), S_OK);
    return id;
  }
  // An identity is an entry of class 2 with its title in field 2003; cards use the same field for
  // the name they are listed under.
  std::u16string StoreIdentity(const std::u16string& title) { return Store(2, {{2003, title}}); }
  // Gives an empty string when the element has no markup, even if GetHtml leaves the pointer null.
  // The element itself must exist.
  std::u16string HtmlOf(const char16_t* id) {
    CComBSTR html;
    Band().Element(id)->GetHtml(&html.m_str, 0);
    return html.m_str ? std::u16string(html.m_str) : std::u16string();
  }
  // Only the exact value "yes" counts as hidden; "no", "false" and a missing attribute all read as
  // visible.
  bool Hidden(const char16_t* id) { return AttributeOf(id, u"hide") == u"yes"; }
  // Keeps the bar's own order, so a comparison with its result checks sorting as well as content.
  static std::vector<std::u16string> Names(const CFillFormBar& bar) {
    std::vector<std::u16string> out;
    for (const auto& e : bar.Identities()) out.emplace_back(e.name.ToView());
    return out;
  }
  // A null record or one without an id gives an empty string, so a failed lookup shows up as a
  // mismatch instead of a crash.
  static std::u16string IdOf(IPropertyCollection* record) {
    CComBSTR id;
    if (record) record->GetString(0, &id);
    return id.m_str ? std::u16string(id.m_str) : std::u16string();
  }

  // Besides the fixed parts of the band this lists the two title combo boxes, whose ids the
  // rendered templates also use, so that tests can set a value or text on them directly.
  static constexpr const char16_t* kFillElements[] = {
      u"KivoraFillBarLabel", u"IDLoginListMenuBtn", u"KivoraLoginListMenuBtn", u"IdentitiesComboBoxDiv",
      u"WalletsComboBoxDiv", u"IdentitiesTemplate", u"IdentitiesOptionTemplate", u"WalletsTemplate",
      u"WalletsOptionTemplate", u"KivoraIdentitiesTitleCBox", u"KivoraSelectedIdentity", u"KivoraWalletsTitleCBox",
      u"KivoraSelectedWallet", u"IDFillFormBtn", u"IDFillNeverBtn", u"KivoraFillLoginBtn", u"KivoraFillFormBtn",
      u"InfobarContainer"};
  // The texts the tests compare with. The entry with %d is a format: three logins turn it into "3
  // logins". The first two become the items of the never menu, with commands 100 and 101.
  CUiStringsScope fillStrings{{{125, "Never for this site"},
                               {126, "Stop offering"},
                               {136, "Stop offering to fill?"},
                               {137, "Never fill on this site?"},
                               {139, "Kivora"},
                               {141, "%d logins"},
                               {191, "Pick a login"},
                               {192, "Fill the form"}}};
  // Declining is the default, so a confirmation that a test did not prepare for changes nothing.
  UINT boxAnswer = MBD_NO;
  int stored_ = 0;
};

// Form mode needs form data and either no logins or a flag that is set. With 3 logins and 2 form
// entries, flag 0 offers the logins and flag 1 the form; a single login without form data renders
// nothing, yet Render still succeeds.
TEST_F(FillFormBarTest, TheCountsAndTheFlagChooseTheMode) {
  const struct {
    int32_t logins, formData;
    BYTE flag;
    const char16_t* label;  // null: nothing rendered
    bool formMode;
  } cases[] = {{1, 0, 0, nullptr, false},
               {0, 2, 0, u"Fill the form", true},
               {3, 2, 0, u"Pick a login", false},
               {3, 2, 1, u"Fill the form", true}};
  for (const auto& c : cases) {
    // The dash marks a label as untouched, so a render that wrote nothing can be told from one
    // that wrote an empty text. It also wipes what the previous case left on the shared band.
    Band().Element(u"KivoraFillBarLabel")->SetText(u"-");
    Band().Element(u"IDLoginListMenuBtn")->SetText(u"-");
    auto bar = Attached(c.logins, c.formData, c.flag);
    ASSERT_EQ(bar->Render(scope.owner), S_OK);
    EXPECT_EQ(bar->IsFormMode(), c.formMode);
    EXPECT_EQ(TextOf(u"KivoraFillBarLabel"), c.label ? c.label : u"-");
    // FormModeShown reports that the form was really rendered, so it also needs a label; the case
    // that renders nothing must answer false.
    EXPECT_EQ(bar->FormModeShown(), c.formMode && c.label);
    if (!c.label) continue;
    EXPECT_EQ(Hidden(u"KivoraLoginListMenuBtn"), c.formMode);
    // Neither "no" nor "false" hides the button, so Hidden would not tell the two modes apart; the
    // literal attribute is compared instead.
    EXPECT_EQ(AttributeOf(u"IDFillNeverBtn", u"hide"), c.formMode ? u"no" : u"false");
    EXPECT_EQ(Hidden(u"IDFillFormBtn"), !c.formMode);
    if (!c.formMode) {
      EXPECT_EQ(TextOf(u"IDLoginListMenuBtn"), u"3 logins");
      EXPECT_EQ(AttributeOf(u"InfobarContainer", u"multiloginmenu"), u"closed");
    } else {
      // No fill form on the page: neither combo box can be filled.
      EXPECT_TRUE(Hidden(u"IdentitiesComboBoxDiv"));
      EXPECT_TRUE(Hidden(u"WalletsComboBoxDiv"));
    }
  }
}

TEST_F(FillFormBarTest, IdentitiesAreListedByNameIgnoringCaseAndTheFirstIsSelected) {
  env.StartWithOpenVault();
  StoreIdentity(u"b");
  StoreIdentity(u"A");
  StoreIdentity(u"c");
  auto bar = Attached(0, 3, 0);
  ASSERT_EQ(bar->RenderIdentities(scope.owner), S_OK);
  ASSERT_EQ(Names(*bar), (std::vector<std::u16string>{u"A", u"b", u"c"}));
  // The test does not fix which command belongs to which name, so the expected options are built
  // from the commands the entries carry, in listed order.
  std::u16string options;
  std::vector<UINT> commands;
  for (const auto& e : bar->Identities()) {
    const std::u16string n(e.name.ToView());
    options += u"<o i=\"" + Utf8ToUtf16(std::to_string(e.command)) + u"\" v=\"" + n + u"\" e=\"" + n + u"\"/>";
    commands.push_back(e.command);
  }
  // Sorting drops the order of assignment: what has to hold is that three entries get three
  // distinct commands counted up from 10000.
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, (std::vector<UINT>{10000, 10001, 10002}));
  // The first entry of the sorted list, "A", is the selected value although "b" was stored first.
  EXPECT_EQ(HtmlOf(u"IdentitiesComboBoxDiv"),
            u"<select id=\"KivoraIdentitiesTitleCBox\" sel=\"KivoraSelectedIdentity\" v=\"A\" e=\"A\">" + options +
                u"</select>");
}

// The entry list keeps the raw name, and escaping happens only on the way into the markup. An
// identity stored with an empty title is listed as "(card)", which sorts ahead of the other name.
TEST_F(FillFormBarTest, NamesHoldingMarkupAreWrittenEscapedEverywhereAndEmptyNamesShowAsCard) {
  env.StartWithOpenVault();
  StoreIdentity(u"Tom & \"Jerry\" <b>");
  StoreIdentity(u"");
  auto bar = Attached(0, 2, 0);
  ASSERT_EQ(bar->RenderIdentities(scope.owner), S_OK);
  EXPECT_EQ(Names(*bar), (std::vector<std::u16string>{u"(card)", u"Tom & \"Jerry\" <b>"}));
  const std::u16string html = HtmlOf(u"IdentitiesComboBoxDiv");
  EXPECT_NE(html.find(u"v=\"Tom &amp; &quot;Jerry&quot; &lt;b&gt;\" e=\"Tom &amp; &quot;Jerry&quot; &lt;b&gt;\""),
            std::u16string::npos)
      << Utf16ToUtf8(html);
  // The raw tag must not appear anywhere, neither in the options nor in the selected value;
  // otherwise the name would be parsed as markup.
  EXPECT_EQ(html.find(u"<b>"), std::u16string::npos);
}

TEST_F(FillFormBarTest, FirefoxKeepsTheSelectionPlaceholdersAndAnEmptyVaultHidesTheComboBox) {
  env.StartWithOpenVault();
  scope.owner->browserType = BROWSER_TYPE_FIREFOX;
  auto bar = Attached(0, 1, 0);
  ASSERT_EQ(bar->RenderIdentities(scope.owner), S_OK);
  // Having nothing to list is not an error: the call succeeds, the box is hidden and no markup is
  // written.
  EXPECT_TRUE(Hidden(u"IdentitiesComboBoxDiv"));
  EXPECT_EQ(HtmlOf(u"IdentitiesComboBoxDiv"), u"");

  StoreIdentity(u"Home");
  Store(4, {{100, u"Visa"}, {2003, u"Travel card"}, {101, u"4111111111111111"}});
  ASSERT_EQ(bar->RenderIdentities(scope.owner), S_OK);
  ASSERT_EQ(bar->RenderWallets(scope.owner), S_OK);
  // In this browser the sel placeholder must survive rendering, whereas the test of the sorted
  // list, which leaves the browser type alone, sees it replaced by an element id.
  EXPECT_NE(HtmlOf(u"IdentitiesComboBoxDiv").find(u"sel=\"%KivoraSelectedIdentityPlaceHolder%\""), std::u16string::npos);
  EXPECT_NE(HtmlOf(u"WalletsComboBoxDiv").find(u"sel=\"%KivoraSelectedWalletPlaceHolder%\""), std::u16string::npos);

  // The identity is still stored, so E_FAIL here comes from the empty option template and not from
  // an empty list, which was shown above to give S_OK.
  Band().Element(u"IdentitiesOptionTemplate")->SetHtml(u"");
  EXPECT_EQ(bar->RenderIdentities(scope.owner), E_FAIL);
}

// Of the three class 4 entries only the first is complete: the second has a number of nothing but
// spaces, the third lacks field 100. The class 13 entry is listed although it has just one field,
// so two wallets remain.
TEST_F(FillFormBarTest, WalletsListCompleteCardsAndEveryItemOfTheSecondClass) {
  env.StartWithOpenVault();
  Store(4, {{100, u"Visa"}, {2003, u"Travel card"}, {101, u"4111111111111111"}});
  Store(4, {{100, u"Visa"}, {2003, u"No number"}, {101, u"   "}});
  Store(4, {{2003, u"No type"}, {101, u"4111111111111111"}});
  const std::u16string account = Store(13, {{2000, u"bank account"}});
  auto bar = Attached(0, 4, 0);
  ASSERT_EQ(bar->RenderWallets(scope.owner), S_OK);
  ASSERT_EQ(bar->Wallets().size(), 2u);
  // Wallets are sorted ignoring case too: by code unit "T" (0x54) would come before "b" (0x62) and
  // put the card first. The class 13 entry has kind 1, the card kind 0.
  EXPECT_EQ(bar->Wallets()[0].name.ToView(), u"bank account");
  EXPECT_EQ(bar->Wallets()[0].kind, 1u);
  EXPECT_EQ(bar->Wallets()[0].id, account);
  EXPECT_EQ(bar->Wallets()[1].name.ToView(), u"Travel card");
  EXPECT_EQ(bar->Wallets()[1].kind, 0u);
  EXPECT_EQ(HtmlOf(u"WalletsComboBoxDiv"),
            u"<select id=\"KivoraWalletsTitleCBox\" sel=\"KivoraSelectedWallet\" v=\"bank account\" e=\"bank account\">"
            u"<o v=\"bank account\" e=\"bank account\"/><o v=\"Travel card\" e=\"Travel card\"/></select>");
  // The card number is a secret: it is nowhere in the band.
  EXPECT_EQ(HtmlOf(u"WalletsComboBoxDiv").find(u"4111"), std::u16string::npos);
}

TEST_F(FillFormBarTest, FillQueuesTheChosenRecordsForEveryFillFormAndPrefersTheCardsIdentity) {
  env.StartWithOpenVault();
  StoreIdentity(u"Home");
  const std::u16string work = StoreIdentity(u"Work");
  // This card is linked to the Work identity while the test chooses Home below, so the two
  // possible sources of the identity give different answers.
  const std::u16string card = Store(4, {{100, u"Visa"}, {2003, u"Travel card"}, {101, u"4111111111111111"},
                                        {SHD_FIELD_LINKED_ENTRY, work}});
  Store(4, {{100, u"Visa"}, {2003, u"Plain card"}, {101, u"4012888888881881"}});
  // Of the two forms offered, only the one created with 0x10 may end up in the queue.
  CComPtr<CFakeForm> fillForm = CreateFrameworkObject<CFakeForm>(0x10u);
  CComPtr<CFakeForm> loginForm = CreateFrameworkObject<CFakeForm>(0x02u);
  scope.owner->fillForms = {CComPtr<IFrameworkObject>(fillForm.Get()), CComPtr<IFrameworkObject>(loginForm.Get())};
  auto bar = Attached(0, 3, 0);
  ASSERT_EQ(bar->RenderIdentities(scope.owner), S_OK);
  ASSERT_EQ(bar->RenderWallets(scope.owner), S_OK);

  // The combo box's value names the identity; the wallet comes from the selection (its box is empty).
  Band().Element(u"KivoraIdentitiesTitleCBox")->SetAttribute(u"value", u"Home");
  Band().Element(u"KivoraSelectedWallet")->SetAttribute(u"value", u"Travel card");
  ASSERT_EQ(bar->Act(u"IDFillFormBtn", scope.owner), S_OK);
  ASSERT_EQ(scope.owner->queuedWalletFills.size(), 1u);
  // This refers into the queue, so it must not be used after the queue is cleared for the second
  // half; the checks there index the queue again.
  const auto& fill = scope.owner->queuedWalletFills[0];
  EXPECT_EQ(fill.form.Get(), static_cast<IFrameworkObject*>(fillForm.Get()));
  EXPECT_EQ(IdOf(fill.card), card);
  EXPECT_EQ(IdOf(fill.identityToFill), work);  // the card's own identity
  CComBSTR chosen;
  // The user's choice is passed along unchanged next to the card's own identity, so whoever takes
  // the entry from the queue can tell the two apart.
  ASSERT_TRUE(fill.chosenIdentity && fill.chosenIdentity->GetString(2003, &chosen));
  EXPECT_EQ(std::u16string(chosen.m_str), u"Home");
  // A class 4 entry arrives as the card, and the slot for the other kind of wallet stays empty.
  EXPECT_FALSE(fill.walletItem);
  EXPECT_EQ(scope.owner->fillRuns, 1);

  // A card without an identity fills the chosen one; in Chrome the box's text is the choice.
  scope.owner->queuedWalletFills.clear();
  scope.owner->browserType = BROWSER_TYPE_CHROME;
  // The value attribute still says Home from the first half, so getting Work below shows that the
  // text is what counts in Chrome.
  Band().Element(u"KivoraIdentitiesTitleCBox")->SetText(u"Work");
  Band().Element(u"KivoraWalletsTitleCBox")->SetText(u"Plain card");
  ASSERT_EQ(bar->FillSelected(scope.owner), S_OK);
  ASSERT_EQ(scope.owner->queuedWalletFills.size(), 1u);
  EXPECT_EQ(IdOf(scope.owner->queuedWalletFills[0].identityToFill), work);
  EXPECT_EQ(IdOf(scope.owner->queuedWalletFills[0].chosenIdentity), work);
}

TEST_F(FillFormBarTest, AClickOnTheCountWithOneIdentityFillsItAtOnce) {
  env.StartWithOpenVault();
  StoreIdentity(u"Home");
  scope.owner->flags = 0x10;
  CComPtr<CFakeForm> form = CreateFrameworkObject<CFakeForm>(0x10u);
  scope.owner->fillForms = {CComPtr<IFrameworkObject>(form.Get())};
  auto bar = Attached(0, 1, 0);
  COwnerDrawMenu menu;
  EXPECT_EQ(bar->Classify(u"CardCountLabel"), BAR_MENU);
  // False means that there is no menu to show: with one identity there is nothing to choose, and
  // the fill has been queued instead.
  EXPECT_FALSE(bar->ShowMenu(u"CardCountLabel", scope.owner, &menu));
  EXPECT_EQ(scope.owner->queuedIdentityFills.size(), 1u);
  EXPECT_EQ(bar->FormDataCount(), 1);

  // The bar was built with a count of 1. Reaching 2 below shows that ShowMenu counts the vault's
  // entries again instead of trusting the number given to the constructor.
  StoreIdentity(u"Work");
  COwnerDrawMenu second;
  EXPECT_TRUE(bar->ShowMenu(u"KivoraFillFormBtn", scope.owner, &second));
  EXPECT_EQ(scope.owner->queuedIdentityFills.size(), 1u);  // the user picks from the drop-down
  EXPECT_EQ(bar->FormDataCount(), 2);
}

// Goes from the drop-down to the submenu of one item and runs its fill command. The second item is
// used, so acting on the first or the selected identity by mistake would fail the test.
TEST_F(FillFormBarTest, TheRightClickMenuOfAnIdentityInTheDropDownActsOnThatIdentity) {
  env.StartWithOpenVault();
  StoreIdentity(u"Home");
  StoreIdentity(u"Work");
  scope.owner->flags = 0x10;
  CComPtr<CFakeForm> form = CreateFrameworkObject<CFakeForm>(0x10u);
  scope.owner->fillForms = {CComPtr<IFrameworkObject>(form.Get())};
  CUiStringsScope itemStrings{{{174, "Edit"}, {175, "Delete"}, {176, "Fill"}}};
  auto bar = Attached(0, 2, 0);
  COwnerDrawMenu menu;
  ASSERT_TRUE(bar->ShowMenu(u"KivoraFillFormBtn", scope.owner, &menu));
  ASSERT_EQ(menu.Items().Count(), 2u);
  ASSERT_EQ((*menu.Items().items)[1]->text.ToView(), u"Work");
  // The command is read from the item because it is the key for both submenu calls below, and its
  // number is not fixed by the position in the list.
  const UINT work = (*menu.Items().items)[1]->command;

  COwnerDrawMenu* submenu = nullptr;
  ASSERT_EQ(bar->GetItemSubmenu(work, &submenu), S_OK);
  ASSERT_TRUE(submenu);
  EXPECT_EQ(submenu->Items().Count(), 3u);
  ASSERT_EQ(bar->OnSubmenuCommand(work, 5), S_OK);  // "Fill"
  ASSERT_EQ(scope.owner->queuedIdentityFills.size(), 1u);
  CComBSTR title;
  ASSERT_TRUE(scope.owner->queuedIdentityFills[0].first &&
              scope.owner->queuedIdentityFills[0].first->GetString(2003, &title));
  EXPECT_EQ(std::u16string(title.m_str), u"Work");
}

// Further offers stop only when both conditions hold, several logins and a close by the user: 2
// logins with byUser 1 mark the page once and clear the last bar name. Changing either one leaves
// the mark and the name alone.
TEST_F(FillFormBarTest, ClosingTheBandByTheUserWithSeveralLoginsStopsFurtherOffersOnThePage) {
  const struct {
    int32_t logins;
    BYTE byUser;
    int marks;
    std::u16string lastName;
  } cases[] = {{2, 1, 1, u""}, {2, 0, 0, u"FillForm"}, {1, 1, 0, u"FillForm"}};
  for (const auto& c : cases) {
    // The owner and the infobar are shared by the cases, so the counter and the name start afresh
    // each time.
    scope.owner->fillFormOfferedMarks = 0;
    infobar->SetLastBarName(u"FillForm");
    auto bar = Attached(c.logins, 0, 0);
    // Opened beforehand so that "closed" afterwards must come from Detach; this part holds in
    // every case, whoever closes the band.
    Band().Element(u"InfobarContainer")->SetAttribute(u"multiloginmenu", u"opened");
    ASSERT_EQ(bar->Detach(scope.owner, c.byUser), S_OK);
    EXPECT_EQ(AttributeOf(u"InfobarContainer", u"multiloginmenu"), u"closed");
    EXPECT_EQ(scope.owner->fillFormOfferedMarks, c.marks);
    EXPECT_EQ(infobar->LastBarName(), c.lastName);
  }
}

// Command 101 turns off settings 2006 and 2002 together, command 100 puts the site on a list. Each
// is tried with a refusal first, which must change nothing, and then with consent.
TEST_F(FillFormBarTest, TheNeverMenuAsksAndThenSwitchesTheOfferOff) {
  env.StartWithOpenVault();
  auto bar = Attached(2, 1, 0);
  COwnerDrawMenu menu;
  ASSERT_TRUE(bar->ShowMenu(u"KivoraNeverBtn", scope.owner, &menu));
  ASSERT_TRUE(menu.Items().items);
  ASSERT_EQ(menu.Items().items->size(), 2u);
  EXPECT_EQ((*menu.Items().items)[0]->command, 100u);
  EXPECT_EQ((*menu.Items().items)[0]->text.ToView(), u"Never for this site");
  EXPECT_EQ((*menu.Items().items)[1]->command, 101u);

  bool on = false;
  ASSERT_EQ(GetProfileBool(2006, &on), S_OK);
  ASSERT_TRUE(on);
  ASSERT_EQ(GetProfileBool(2002, &on), S_OK);
  ASSERT_TRUE(on);
  boxAnswer = MBD_NO;
  bar->OnMenuCommand(0, 101, scope.owner);
  bar->OnMenuCommand(0, 100, scope.owner);
  // This starts as the opposite of the expected answer, as does listed below, so a call that
  // succeeds without writing its result is noticed.
  bool value = false;
  ASSERT_EQ(GetProfileBool(2006, &value), S_OK);
  EXPECT_TRUE(value);
  bool listed = true;
  ASSERT_EQ(IsSiteInList(kUrl, 1, &listed), S_OK);
  EXPECT_FALSE(listed);
  EXPECT_TRUE(bar->IsSticky());

  boxAnswer = MBD_YES;
  bar->OnMenuCommand(0, 101, scope.owner);
  ASSERT_EQ(GetProfileBool(2006, &value), S_OK);
  EXPECT_FALSE(value);
  ASSERT_EQ(GetProfileBool(2002, &value), S_OK);
  EXPECT_FALSE(value);
  // The bar stays sticky through the refused commands and stops being so once the offer is
  // switched off.
  EXPECT_FALSE(bar->IsSticky());

  bar->OnMenuCommand(0, 100, scope.owner);
  ASSERT_EQ(IsSiteInList(kUrl, 1, &listed), S_OK);
  EXPECT_TRUE(listed);
  // Two refused and two confirmed commands lead to one broadcast and one hide in total.
  EXPECT_EQ(scope.owner->broadcasts, 1);
  EXPECT_EQ(scope.owner->infobarHides, 1);
}

// CanReplace answers at once for no bar or another fill form bar, while a different kind of bar
// has to queue. Neither bar is attached, so the answer depends on the kinds alone.
TEST_F(FillFormBarTest, OnlyAnotherFillFormBarReplacesItAtOnceAndTheLoginMenuStateIsChecked) {
  CFillFormBar bar(2, 0, 0);
  CFillFormBar other(0, 1, 0);
  EXPECT_EQ(bar.CanReplace(nullptr), BAR_REPLACE_NOW);
  EXPECT_EQ(bar.CanReplace(&other), BAR_REPLACE_NOW);
  CErrorPageBar prompt(u"failed");
  EXPECT_EQ(bar.CanReplace(&prompt), BAR_QUEUE);

  auto attached = Attached(2, 0, 0);
  // The two bad states fail differently: 0 is an invalid argument, 3 an unknown state. Valid are 1
  // for opened and 2 for closed.
  EXPECT_EQ(attached->SetLoginMenuState(0), E_INVALIDARG);
  EXPECT_EQ(attached->SetLoginMenuState(3), E_FAIL);
  EXPECT_EQ(attached->SetLoginMenuState(1), S_OK);
  EXPECT_EQ(AttributeOf(u"InfobarContainer", u"multiloginmenu"), u"opened");
  EXPECT_EQ(attached->SetLoginMenuState(2), S_OK);
  EXPECT_EQ(AttributeOf(u"InfobarContainer", u"multiloginmenu"), u"closed");

  // A suffix is accepted for some ids only: LoginCountLabel_2 still opens a menu while
  // KivoraLogoButton_1 is ignored. Matching respects case, so the lower-case form of a known id is
  // ignored as well.
  const struct {
    const char16_t* id;
    UINT answer;
  } cases[] = {{u"KivoraFillLoginBtn", BAR_MENU}, {u"LoginCountLabel_2", BAR_MENU}, {u"KivoraNeverBtn", BAR_MENU},
               {u"KivoraNeverForPageBtn", BAR_ACT}, {u"KivoraLoginListMenuBtn", BAR_ACT}, {u"IDFillFormBtn", BAR_ACT},
               {u"IDFillNeverBtn", BAR_ACT}, {u"KivoraLogoButton", BAR_MENU}, {u"KivoraLogoButton_1", BAR_IGNORE},
               {u"idfillformbtn", BAR_IGNORE}};
  for (const auto& c : cases) EXPECT_EQ(bar.Classify(c.id), c.answer) << Utf16ToUtf8(c.id);
}

}  // namespace
