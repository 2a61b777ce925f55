/*
 * Checks what CPageChangeResponder::Decide does with one page change: which logins it queues for
 * filling and which info bar it hands back. A single fake stands in for both the site and the
 * maker of bars, so a test sets its public fields, calls Decide and reads back what the fake
 * recorded. Bars are compared as text through NameOf. The fixture's fake and responder live for a
 * whole test, so later expectations in a test build on the state earlier calls left; the table
 * tests build a new pair for each row instead.
 */
#include "plugin/PageChangeResponder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/PromptTracker.h"
#include "platform/corelib/PropertyCollection.h"
#include "plugin/FillBarOffers.h"
#include "plugin/KivoraPluginInstance.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "vault/LoginRecord.h"
#include "vault/VaultState.h"

namespace {

// A bar that only carries what it was made with.
class CRecordedBar : public CInfoBarMode {
 public:
  explicit CRecordedBar(std::u16string what) : what(std::move(what)) {}
  // The pointer leads into the member string, so it is good only while the bar lives and its text
  // stays unchanged.
  const char16_t* GetName() const override { return what.c_str(); }
  std::u16string what;
};

// The tab, vault and settings of one decision; records what the decision changed.
class CFakePageChangeSite : public IPageChangeSite, public IFillBarOffers {
 public:
  DWORD PageState() override { return pageState; }
  const std::u16string& PageUrl() override { return url; }
  // Looks only at the list number, not at the page address: a test puts the current site on list 0
  // or 1 by adding that number to the set.
  bool IsSiteListed(DWORD list) override { return listed.count(list) != 0; }
  DWORD VaultState() override { return vaultState; }
  // Answers the same state as VaultState, so a refresh never alters a decision here; only the
  // count shows that it happened.
  DWORD RefreshVaultState() override {
    ++refreshes;
    return vaultState;
  }
  bool AccountFlag() override { return accountFlag; }
  bool HasLocalVaultProfile() override { return localProfile; }
  bool IsAccountSignedIn() override { return signedIn; }
  // An id no test has set answers with the caller's own fallback, so the defaults of the code
  // under test stay in force until a test overrides them.
  bool ProfileBool(DWORD id, bool fallback) override {
    auto it = profileBools.find(id);
    return it == profileBools.end() ? fallback : it->second;
  }
  DWORD SecurityOverrideSetting() override { return setting2003; }
  DWORD VaultLoginCount() override { return vaultLogins; }
  bool UserPromptEnabled(const char16_t* name) override { return !disabledPrompts.count(Utf16ToUtf8(name)); }
  // Notes the question before answering, so refused kinds show up in the list too. An allowance of
  // 1 answers true and drops to 0; the next call finds 0, answers false and goes on to -1, which
  // still refuses. A kind without an entry is never used up.
  bool PromptAllowed(DWORD kind) override {
    asked.push_back(kind);
    return allowance.count(kind) ? allowance[kind]-- > 0 : true;
  }
  void DisablePrompt(DWORD kind) override { disabled.push_back(kind); }
  const std::u16string& SiteOption() override { return option; }
  void ClearSiteOption() override { option.clear(); }
  void LoadPageLogins(std::vector<CVaultRecordRef>& out) override { out = logins; }
  void GetDefaultLogins(std::vector<CVaultRecordRef>& out) override { out = defaults; }
  void GetLoginForms(std::vector<CComPtr<IForm>>& out) override { out = loginForms; }
  void GetAllForms(std::vector<CComPtr<IForm>>& out) override { out = allForms; }
  // Writes a fill as the record's id from field 0 plus its flags, so login b with both flags set
  // reads "b submit auto". The form is left out, so no test can tell which form was filled.
  void QueueLoginFill(const CLoginRecord& login, IForm*, bool submit, bool automatic) override {
    CStringW id;
    login.GetString(0, id);
    fills.push_back(Utf16ToUtf8(id.ToView()) + (submit ? " submit" : "") + (automatic ? " auto" : ""));
  }
  void RunFills() override { ++runs; }
  void CountVaultData(uint64_t& i, uint64_t& w4, uint64_t& w13) override {
    i = identities;
    w4 = wallet4;
    w13 = wallet13;
  }
  bool LoginFormSubmitted() override { return submitted; }
  void StoreCounts(uint64_t l, uint64_t i, const std::u16string&) override { stored = {l, i}; }
  // The answer comes from the two switches alone and does not depend on the forms a test supplies.
  void FindFillableFormData(bool& identity, bool& card) override {
    identity = identityFillable;
    card = cardFillable;
  }
  // The fake is its own bar maker, so the bars built below carry the arguments that Decide passed.
  IFillBarOffers& BarOffers() override { return *this; }
  // Puts the arguments into the text, so one string comparison covers them all: 0, 3 and true
  // become "FillForm 0 3 1".
  InfoBarPtr MakeFillFormBar(int32_t l, int32_t c, bool flag) override {
    return std::make_shared<CRecordedBar>(u"FillForm " + Utf8ToUtf16(std::to_string(l) + " " + std::to_string(c) +
                                                                     (flag ? " 1" : " 0")));
  }
  InfoBarPtr MakeSetupKivoraBar() override { return std::make_shared<CRecordedBar>(u"SetupKivora"); }
  InfoBarPtr MakeValidatePasswordBar(bool) override { return std::make_shared<CRecordedBar>(u"ValidatePassword"); }
  InfoBarPtr MakeSecurityOverrideBar() override { return std::make_shared<CRecordedBar>(u"SecurityOverride"); }

  // The starting values describe a safe https page, a logged-in vault with ten logins and no page
  // logins. Each test changes only what it is about, so altering a value here shifts the ground
  // under the tests that rely on it.
  DWORD pageState = PAGE_STATE_SAFE;
  std::u16string url = u"https://bank.example/login";
  std::set<DWORD> listed;
  DWORD vaultState = VAULT_STATE_LOGGED_IN;
  int refreshes = 0;
  bool accountFlag = false, localProfile = true, signedIn = false;
  std::map<DWORD, bool> profileBools;
  DWORD setting2003 = 0;
  DWORD vaultLogins = 10;
  std::set<std::string> disabledPrompts;
  std::map<DWORD, int> allowance;  // showings left per kind; unlisted kinds always show
  std::vector<DWORD> asked, disabled;
  std::u16string option;
  std::vector<CVaultRecordRef> logins, defaults;
  std::vector<CComPtr<IForm>> loginForms, allForms;
  std::vector<std::string> fills;
  int runs = 0;
  uint64_t identities = 0, wallet4 = 0, wallet13 = 0;
  bool submitted = false;
  // Starts at the largest values, so that stored counts of zero can be told from no call at all.
  std::pair<uint64_t, uint64_t> stored{~0ull, ~0ull};
  bool identityFillable = false, cardFillable = false;
};

// The auto-fill field is written only when it is wanted; otherwise the record has no such field at
// all, rather than one set to false.
CVaultRecordRef Login(const char16_t* id, bool autoFill = false) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  record->SetString(0, id);
  if (autoFill) record->SetBool(LOGIN_FIELD_AUTO_FILL, true);
  return CVaultRecordRef(record, nullptr);
}

// Gives "none" for an empty pointer, so a decision without a bar compares like any other. Bars
// that did not come from the fake, such as LoginToKivora, answer with their own name.
std::string NameOf(const InfoBarPtr& bar) {
  if (!bar) return "none";
  if (auto* recorded = dynamic_cast<CRecordedBar*>(bar.get())) return Utf16ToUtf8(recorded->what);
  return Utf16ToUtf8(bar->GetName());
}

class PageChangeResponderTest : public testing::Test {
 protected:
  PageChangeResponderTest() { site.loginForms = {MakeFakeForm(PAGE_TYPE_LOGIN).Get()}; }
  // Checks the result code on each call, so a test that ignores the returned text still verifies
  // success. The defaults stand for a page load on which nobody asked for a prompt.
  std::string Decide(DWORD flags, bool kind = true, bool promptNow = false, bool fillBarFlag = false) {
    InfoBarPtr bar;
    EXPECT_EQ(responder.Decide(flags, &site, kind, promptNow, fillBarFlag, bar), S_OK);
    return NameOf(bar);
  }
  CPageChangeResponder responder;
  CFakePageChangeSite site;
};

TEST_F(PageChangeResponderTest, OneAutoFillLoginWithSubmitIfOneIsFilledAndSubmitted) {
  site.logins = {Login(u"only", true)};
  site.option = u"autosubmitifone";
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  EXPECT_EQ(site.fills, std::vector<std::string>{"only submit auto"});
  EXPECT_EQ(site.runs, 1);
  // The option must be gone afterwards; left in place, the next Decide would read autosubmitifone
  // again.
  EXPECT_TRUE(site.option.empty());
}

TEST_F(PageChangeResponderTest, TwoLoginsChosenByTheVaultsDefaultFillWithoutSubmit) {
  site.logins = {Login(u"a"), Login(u"B", true)};
  // The login x is not on the page, and b differs from the page's B only in case. The expected
  // fill is spelled B, so the match ignores case and the page's own record is the one filled.
  site.defaults = {Login(u"x", true), Login(u"b", true)};
  site.option = u"autosubmitifone";
  site.profileBools[2006] = false;  // no fill-form bar afterwards
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  EXPECT_EQ(site.fills, std::vector<std::string>{"B auto"});
}

TEST_F(PageChangeResponderTest, TwoLoginsWithSubmitIfOneAreNeverSubmittedWhicheverIsFirst) {
  // Each row marks other logins for auto-fill. Where both are marked, the first in the list is
  // filled, and in no row does the option lead to a submit, since there are two logins.
  const struct {
    std::vector<CVaultRecordRef> logins;
    const char* fill;
  } cases[] = {{{Login(u"a", true), Login(u"b")}, "a auto"},
               {{Login(u"a"), Login(u"b", true)}, "b auto"},
               {{Login(u"a", true), Login(u"b", true)}, "a auto"}};
  for (const auto& c : cases) {
    // A new fake for each row keeps the recorded fills of one row out of the next.
    CFakePageChangeSite s;
    s.loginForms = site.loginForms;
    s.logins = c.logins;
    s.option = u"autosubmitifone";
    s.profileBools[2006] = false;
    CPageChangeResponder r;
    InfoBarPtr bar;
    r.Decide(PAGE_TYPE_LOGIN, &s, true, false, false, bar);
    EXPECT_EQ(s.fills, std::vector<std::string>{c.fill}) << c.fill;
  }
}

TEST_F(PageChangeResponderTest, SiteOptionNamesTheLoginToSubmit) {
  site.logins = {Login(u"a", true), Login(u"b")};
  // Login b has no auto-fill field while a has one, so the expected fill shows that the option
  // outranks the field and also brings the submit.
  site.option = u"b";
  site.profileBools[2006] = false;
  Decide(PAGE_TYPE_LOGIN);
  EXPECT_EQ(site.fills, std::vector<std::string>{"b submit auto"});
}

TEST_F(PageChangeResponderTest, AutoFillOffFillsNothingUnlessTheOptionNamesALogin) {
  // The option stays empty here, so nothing names a login and the marked login a must be left
  // alone.
  site.profileBools[2000] = false;
  site.logins = {Login(u"a", true)};
  Decide(PAGE_TYPE_LOGIN);
  EXPECT_TRUE(site.fills.empty());
}

TEST_F(PageChangeResponderTest, OnlyFtpHttpAndHttpsPagesAreFilledByThemselves) {
  // The https case is not in the table because it is the fake's starting address, which the other
  // fill tests use.
  const std::pair<const char16_t*, bool> cases[] = {{u"ftp://files.example/in", true},
                                                    {u"http://a.example/", true},
                                                    {u"file:///C:/login.html", false},
                                                    {u"about:blank", false}};
  for (const auto& [url, filled] : cases) {
    CFakePageChangeSite s;
    s.url = url;
    s.logins = {Login(u"a", true)};
    s.loginForms = site.loginForms;
    CPageChangeResponder r;
    InfoBarPtr bar;
    r.Decide(PAGE_TYPE_LOGIN, &s, true, false, false, bar);
    EXPECT_EQ(s.fills.size(), filled ? 1u : 0u) << Utf16ToUtf8(url);
  }
}

TEST_F(PageChangeResponderTest, LockedVaultAsksForThePasswordOnlyOnPageLoad) {
  site.vaultState = VAULT_STATE_LOCKED;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN, true), "ValidatePassword");
  // Only the third argument's value differs from the call before, so the missing bar is due to
  // that alone.
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN, false), "none");
}

TEST_F(PageChangeResponderTest, ExtendedLoginReminderNeedsFiveStoredLogins) {
  site.vaultState = VAULT_STATE_LOGGED_OUT;
  site.vaultLogins = 4;
  // Four logins are one short of the limit. The count has to be checked before PromptAllowed is
  // asked, as the empty list below shows; the other order would spend a showing on a bar nobody
  // sees.
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  EXPECT_TRUE(site.asked.empty());  // a reminder not shown used up no showing
  site.vaultLogins = 5;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "LoginToKivora");
  EXPECT_EQ(site.asked, std::vector<DWORD>{PROMPT_LOGIN_EX});
  // Asked for, the plain reminder needs no count.
  site.vaultLogins = 0;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN, false, true), "LoginToKivora");
  EXPECT_EQ(site.asked.back(), DWORD{PROMPT_LOGIN});
  // A prompt disabled by name stays away even when it is asked for.
  site.disabledPrompts.insert("LoginVaultPrompt");
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN, false, true), "none");
}

TEST_F(PageChangeResponderTest, SignInReminderWithoutAnyVaultOrAccount) {
  // With no local profile and nobody signed in, this reminder comes up although the fake still
  // reports a logged-in vault.
  site.localProfile = false;
  site.vaultLogins = 5;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "SignInToRK");
  EXPECT_EQ(site.asked.back(), DWORD{PROMPT_SIGN_IN_TO_RK_EX});
  site.accountFlag = true;  // the account is known: no reminder, the page goes on
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
}

TEST_F(PageChangeResponderTest, SetupReminderOnRequestAndItsLateLoginReminder) {
  site.vaultState = VAULT_STATE_NO_VAULT;
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, true), "SetupKivora");
  // The state was read afresh exactly once, and the fake answered with no vault again, so the bar
  // stood.
  EXPECT_EQ(site.refreshes, 1);
  site.allowance[PROMPT_SETUP] = 0;
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, true), "none");
  // Lifts the used-up allowance, so the next "none" can only come from the disabled prompt.
  site.allowance.clear();
  site.disabledPrompts.insert("SetupVaultPrompt");
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, true), "none");
}

TEST_F(PageChangeResponderTest, SiteListsSilenceAllOrOnlyTheFillFormBar) {
  site.logins = {Login(u"a"), Login(u"b")};
  // Neither login is marked for auto-fill, so nothing is filled and both are offered: two logins,
  // no other vault data and the flag unset.
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "FillForm 2 0 0");
  site.listed = {1};
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  site.listed = {0};
  // A locked vault would normally bring the password bar on a page load, so "none" shows that list
  // 0 silences that one as well.
  site.vaultState = VAULT_STATE_LOCKED;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
}

TEST_F(PageChangeResponderTest, PageStatesThatStopEveryDecision) {
  // Locked on purpose: the password bar would appear if the decision went on, which makes "none" a
  // proof that it stopped early.
  site.vaultState = VAULT_STATE_LOCKED;
  site.pageState = PAGE_STATE_UNRATED;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  site.pageState = PAGE_STATE_DOUBTFUL;
  site.setting2003 = SECURITY_OVERRIDE_REFUSED;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
  site.setting2003 = SECURITY_OVERRIDE_ASK;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "ValidatePassword");
  // Page state and setting are still those that just let the password bar through, so here the
  // vault state does the stopping.
  site.vaultState = VAULT_STATE_UNDETERMINED;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
}

TEST_F(PageChangeResponderTest, CardPageWithAnEmptyWalletOffersToCreateACardAsOftenAsAllowed) {
  // The fake's wallet counts start at zero, which makes the wallet empty; one showing is allowed,
  // so the second request gets nothing.
  site.allowance[PROMPT_CREATE_CARD] = 1;
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, true), "WantToCreateCard");
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, true), "none");
  // Unasked, a fill page gets nothing.
  site.allowance.clear();
  EXPECT_EQ(Decide(PAGE_TYPE_CARDS, false, false), "none");
}

TEST_F(PageChangeResponderTest, FillPageWithVaultDataOffersTheFillFormBarAndEndsTheSetupReminder) {
  site.identities = 2;
  site.wallet4 = 1;
  site.identityFillable = true;
  // The 3 is the sum of two identities, one record from the first wallet count and none from the
  // second; the trailing 1 is the fill-bar flag passed in.
  EXPECT_EQ(Decide(PAGE_TYPE_REGISTRATION, false, true, true), "FillForm 0 3 1");
  EXPECT_EQ(site.disabled, std::vector<DWORD>{PROMPT_SETUP});
  // The second stored number is the identities alone, 2 and not 3; wallet records are not part of
  // it.
  EXPECT_EQ(site.stored, (std::pair<uint64_t, uint64_t>{0, 2}));
  // Nothing of the vault fits the page's fields: no bar.
  site.identityFillable = false;
  site.cardFillable = false;
  EXPECT_EQ(Decide(PAGE_TYPE_REGISTRATION, false, true, true), "none");
  site.profileBools[2002] = false;
  // Makes the data fit again, so the missing bar below is due to the profile switch alone.
  site.identityFillable = true;
  EXPECT_EQ(Decide(PAGE_TYPE_REGISTRATION, false, true, true), "none");
}

TEST_F(PageChangeResponderTest, SubmittedLoginFormGetsNoFillFormBar) {
  site.logins = {Login(u"a"), Login(u"b")};
  // Without this the same two logins would bring "FillForm 2 0 0", as the site-list test shows.
  site.submitted = true;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
}

TEST_F(PageChangeResponderTest, FillFormBarOnLoginPagesSwitchedOff) {
  site.logins = {Login(u"a"), Login(u"b")};
  site.profileBools[2006] = false;
  EXPECT_EQ(Decide(PAGE_TYPE_LOGIN), "none");
}

TEST(CountFillFieldsTest, NoFillFormsGiveNeither) {
  // Both start as true, so the test fails if the function leaves its outputs untouched.
  bool identity = true, card = true;
  EXPECT_EQ(CountFillFields({}, identity, card), S_OK);
  EXPECT_FALSE(identity);
  EXPECT_FALSE(card);
  std::vector<CComPtr<IForm>> loginOnly = {MakeFakeForm(PAGE_TYPE_LOGIN).Get()};
  identity = card = true;
  CountFillFields(loginOnly, identity, card);
  EXPECT_FALSE(identity);
  EXPECT_FALSE(card);
}

}  // namespace
