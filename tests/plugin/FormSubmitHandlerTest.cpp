/*
 * Checks what is decided when a login or change-password form is submitted: store the login, offer
 * to save or update it, or do nothing. A test fills the vault with Store, submits values by role
 * and then reads the returned code, the offered info bar and the number of stored logins. The
 * handler takes the values from the site's script or from the inputs and compares them with the
 * logins stored for the address. Repeated submissions are ignored for about two seconds, so tests
 * that submit twice move the clock with LaterOn in between. Helpers for names, addresses and site
 * keys are tested directly near the end.
 */
#include "tests/plugin/SubmitHandlerFixture.h"

#include "plugin/KivoraFormReputation.h"
#include "vault/VaultState.h"

namespace {

// One character more than a round 100, used as a password that has to be refused both for a new
// login and for an update.
const std::u16string kLong101(101, u'p');

}  // namespace

// Decisions over the vault's logins for the page.

TEST_F(SubmitHandlerTest, ANewSiteIsSavedAtOnceAndToldWithSaveAutomaticallyOn) {
  // With automatic saving on, the login is in the vault before the bar appears; the bar only
  // reports it, which is why its state is already "saved" and the count is 1.
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, true)));
  ASSERT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"AlreadySavedLogin");
  // The name identifies the kind of bar, but the record can only be reached through the concrete
  // class; the cast gives null if the two disagree.
  auto* saved = dynamic_cast<CAlreadySavedLoginBar*>(bar.get());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->State(), ALREADY_SAVED_SAVED);
  EXPECT_EQ(StoredCount(), 1u);
  EXPECT_EQ(Field(saved->Record(), LOGIN_FIELD_USER_NAME), u"alice");
  EXPECT_EQ(Field(saved->Record(), LOGIN_FIELD_URL), kUrl);
  EXPECT_EQ(Field(saved->Record(), LOGIN_FIELD_SITE_NAME), u"accounts.bank.example");
  const std::u16string id = Field(saved->Record(), 0);
  // Field 0 holds the login's id. A GUID in braces has 32 hex digits, 4 hyphens and 2 braces,
  // which makes 38 characters.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), u'{');
}

TEST_F(SubmitHandlerTest, WithSaveAutomaticallyOffANewSiteIsOffered) {
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveLogin");
  // Offering alone writes nothing: the vault stays empty while the bar is merely shown.
  EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(SubmitHandlerTest, AnotherUserIsAnAdditionalLoginWithANewId) {
  const std::u16string stored = Store(u"bob", u"Bob-Pass");
  ASSERT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveAdditionalLogin");
  auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
  ASSERT_TRUE(save);
  EXPECT_TRUE(save->IsNewLogin());
  const std::u16string id = Field(save->Record(), 0);
  // The new id must differ from bob's, because a record carrying the stored id would stand for an
  // update of his login.
  EXPECT_NE(id, stored);
  EXPECT_EQ(id.front(), u'{');
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_USER_NAME), u"alice");
}

TEST_F(SubmitHandlerTest, TheSameUserWithAnotherPasswordUpdatesTheStoredLogin) {
  const std::u16string stored = Store(u"alice", u"Old-Pass");
  ASSERT_EQ(SubmitLogin(u"alice", u"New-Pass"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveNewPassword");
  auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
  ASSERT_TRUE(save);
  // The record keeps the stored id and carries the new password, so accepting the bar changes
  // alice's login and adds no second one.
  EXPECT_EQ(Field(save->Record(), 0), stored);
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_PASSWORD), u"New-Pass");
}

TEST_F(SubmitHandlerTest, AChangedPasswordKeepsTheStoredIconWhenTheSubmittingPageGivesNone) {
  constexpr char16_t kIcon[] = u"https://accounts.bank.example/bank.ico";
  Store(u"alice", u"Old-Pass", kUrl, u"Bank", kIcon);
  // The form sits in a frame whose address gives no icon.
  PageDescription blank;
  blank.url = u"about:blank";
  CComPtr<CPageDocument> frame = CPageDocument::Create(env->host->SharedScheduler(), blank);
  ASSERT_TRUE(frame);
  CComPtr<CFakeSubmitEvent> shown =
      MakeSubmit(PAGE_TYPE_LOGIN, {{SUBMIT_ROLE_USER_NAME, u"alice"}, {SUBMIT_ROLE_PASSWORD, u"New-Pass", 3}});
  // The first event supplies the form and the values; this one carries the same values but names
  // the blank frame as the submitting document, which is the only difference under test.
  CComPtr<CFakeSubmitEvent> event =
      CreateFrameworkObject<CFakeSubmitEvent>(lastForm.Get(), static_cast<IPageDocument*>(frame.Get()), 2u);
  event->byRole = shown->byRole;
  ASSERT_EQ(Handler().OnSubmit(event), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveNewPassword");
  auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
  ASSERT_TRUE(save);
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_PASSWORD), u"New-Pass");
  // The update replaces the password but keeps the stored icon, since an empty one from the frame
  // would otherwise overwrite it.
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_ICON_URL), kIcon);
}

TEST_F(SubmitHandlerTest, TheStoredLoginItselfOffersNothingAndMarksTheFormFilledFromTheVault) {
  Store(u"alice", u"Secret-1");
  CComPtr<CKivoraFormReputation> recorder;
  ASSERT_EQ(instance->GetFormReputation(recorder.Put()), S_OK);
  // Cleared first, so that the true expected below can only have been set by this submission.
  recorder->filledFromVault = false;
  EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  EXPECT_FALSE(OfferedBar());
  EXPECT_TRUE(recorder->filledFromVault);
}

// Every case answers S_OK: not qualifying is a normal outcome and no error. The vault is empty at
// the start, so without the arranged obstacle the login would be new.
TEST_F(SubmitHandlerTest, SubmissionsThatDoNotQualifyOfferNothing) {
  struct Case {
    const char* name;
    std::function<void(SubmitHandlerTest&)> arrange;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {"vault locked", [](SubmitHandlerTest& t) { ASSERT_EQ(t.vault->service->Lock(), S_OK); }, S_OK},
      {"page unrated", [](SubmitHandlerTest& t) {
         t.env->Tab().PageStatus().SetCodes(700, 0);
         t.instance->UpdatePageState(PAGE_STATE_SAFE, false);
       }, S_OK},
      {"save prompts off", [](SubmitHandlerTest&) { ASSERT_TRUE(SUCCEEDED(SetProfileBool(2005, false))); }, S_OK},
      {"no save prompt for the site", [](SubmitHandlerTest&) { ASSERT_TRUE(SUCCEEDED(AddSiteToList(kUrl, 2))); }, S_OK},
      {"site ignored", [](SubmitHandlerTest&) { ASSERT_TRUE(SUCCEEDED(AddSiteToList(kUrl, 0))); }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case keeps the lock, rating or site list of one row from deciding the
    // next.
    Stop();
    Start(BROWSER_TYPE_IE);
    c.arrange(*this);
    // Has to follow the arrangement: a vault state cached earlier could hide that the vault has
    // just been locked.
    ClearCachedVaultState();
    EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), c.expected);
    EXPECT_FALSE(OfferedBar());
    // The stored logins are not counted while the vault is locked; for that row the missing bar is
    // the evidence.
    if (std::string(c.name) != "vault locked") {
      EXPECT_EQ(StoredCount(), 0u);
    }
  }
}

TEST_F(SubmitHandlerTest, SavePromptsOffAnswerTheMatchResult) {
  Store(u"bob", u"Bob-Pass");
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(2005, false)));
  // With bob stored, alice matches no login, and that S_FALSE comes back unchanged. With an empty
  // vault the same setting answered S_OK in the cases above.
  EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_FALSE);
  EXPECT_FALSE(OfferedBar());
}

TEST_F(SubmitHandlerTest, AnotherSchemeOffersNothing) {
  Stop();
  // Starts over on an ftp address: logins are handled only for certain schemes, and another one
  // ends the decision quietly with S_OK.
  Start(BROWSER_TYPE_IE, u"ftp://files.bank.example/login");
  EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  EXPECT_FALSE(OfferedBar());
}

TEST_F(SubmitHandlerTest, ARepeatWithinTwoSecondsIsNotDecidedAgain) {
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  ASSERT_TRUE(OfferedBar());
  // Removes the first bar, so that a bar queued later must come from a later submission.
  Dismiss();
  env->Pump(1000);  // 1.15 s after the first, with the bar's wait
  EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  // Looks at the queue directly because waiting for a bar, as OfferedBar does, would move the
  // clock and blur the timing.
  EXPECT_FALSE(instance->InfoBarIfCreated()->QueuedBar());
  env->Pump(1000);
  // Now 2.15 s after the first submission but only 1 s after the ignored one. An offer here shows
  // that the two seconds run from the last decided submission and are not extended by repeats.
  EXPECT_EQ(SubmitLogin(u"alice", u"Secret-1"), S_OK);
  EXPECT_EQ(OfferedName(), u"SaveLogin");
}

TEST_F(SubmitHandlerTest, LoginTextsTheVaultCannotHoldAreNeitherSavedNorOffered) {
  EXPECT_EQ(SubmitLogin(u"alice", kLong101), E_FAIL);
  EXPECT_FALSE(OfferedBar());
  EXPECT_EQ(StoredCount(), 0u);
  // Without this step the next submission could be skipped as a repeat, and the test would no
  // longer reach the length check.
  LaterOn();
  EXPECT_EQ(SubmitLogin(std::u16string(101, u'u'), u"Secret-1"), E_FAIL);
  EXPECT_FALSE(OfferedBar());
  EXPECT_EQ(StoredCount(), 0u);
  // A changed password of that length is not offered either.
  LaterOn();
  // With alice already stored the submission takes the update path, which needs the same length
  // check as the path for a new login.
  Store(u"alice", u"Old-Pass");
  EXPECT_EQ(SubmitLogin(u"alice", kLong101), E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

// An overlong third value does not cost the user the login: at 1000 characters it is kept, at 1001
// it is left out, and the bar appears both times.
TEST_F(SubmitHandlerTest, AThirdValueOver1000CharactersIsLeftOutOfTheNewLogin) {
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  for (size_t length : {1000u, 1001u}) {
    SCOPED_TRACE(length);
    LaterOn();
    ASSERT_EQ(SubmitLogin(u"alice", u"Secret-1", std::u16string(length, u'3')), S_OK);
    InfoBarPtr bar = OfferedBar();
    ASSERT_TRUE(bar);
    auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
    ASSERT_TRUE(save);
    // 2004 is the key under which the record holds the third value; a value left out has no key at
    // all, not an empty text.
    EXPECT_EQ(save->Record().GetCollection()->HasKey(2004), length == 1000);
    Dismiss();
  }
}

TEST_F(SubmitHandlerTest, TheDecisionNeedsAUrlAndAPasswordToCompare) {
  EXPECT_EQ(Handler().DecideSavePrompt(nullptr, u"alice", u"x", nullptr, true, nullptr, u"Bank"), E_INVALIDARG);
  // A third value does not make up for a missing user name and password: there is nothing to
  // compare with the stored logins.
  EXPECT_EQ(Handler().DecideSavePrompt(kUrl, nullptr, nullptr, nullptr, true, u"third", u"Bank"), E_INVALIDARG);
  Store(u"alice", u"Secret-1");
  // A matched login without a submitted password: refused, not read through a null text.
  EXPECT_EQ(Handler().DecideSavePrompt(kUrl, u"alice", nullptr, nullptr, true, nullptr, u"Bank"), E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

// Matching a submitted user name with the stored ones.

TEST_F(SubmitHandlerTest, FindersMatchTrailingLineFeedsMaskedTailsAndUniquePasswords) {
  // The stored name ends in a line feed, yet an exact search for "carol" must find it.
  Store(u"carol\n", u"Carol-1");
  Store(u"iceberg", u"Shared-1");
  Store(u"alice", u"Alice-1");
  Store(u"dave", u"Shared-1");
  CComPtr<IObjectList> list;
  ASSERT_EQ(GetLoginsForUrl(kUrl, GetSharedVaultCrypto(), list.Put()), S_OK);
  ASSERT_EQ(list->GetCount(), 4u);
  // Turns a position back into a user name, so the checks do not depend on the order in which the
  // vault lists its logins.
  auto userAt = [&](uint64_t i) {
    CLoginRecord record;
    record.InitFromList(list, static_cast<DWORD>(i), GetSharedVaultCrypto());
    return Field(record, LOGIN_FIELD_USER_NAME);
  };
  uint64_t index = 99;
  ASSERT_EQ(CFormSubmitHandler::FindLoginByUserName(list, u"carol", true, &index), S_OK);
  EXPECT_EQ(userAt(index), u"carol\n");
  // With the exact flag off, the text is matched against the end of the stored name. "iceberg"
  // also contains "ice" but only starts with it, so "alice" is the one found.
  ASSERT_EQ(CFormSubmitHandler::FindLoginByUserName(list, u"ice", false, &index), S_OK);
  EXPECT_EQ(userAt(index), u"alice");
  index = 99;
  EXPECT_EQ(CFormSubmitHandler::FindLoginByUserName(list, u"ice", true, &index), S_FALSE);
  // A failed search by name leaves the caller's index alone, as the 99 set before it shows.
  EXPECT_EQ(index, 99u);
  ASSERT_EQ(CFormSubmitHandler::FindLoginByPassword(list, u"Alice-1", &index), S_OK);
  EXPECT_EQ(userAt(index), u"alice");
  EXPECT_EQ(CFormSubmitHandler::FindLoginByPassword(list, u"Shared-1", &index), S_FALSE);
  // Two logins share this password, so it identifies neither. The index reads 0, which is also a
  // valid position, so callers have to look at the result code and not at the index.
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(CFormSubmitHandler::FindLoginByPassword(nullptr, u"x", &index), E_INVALIDARG);
}

TEST_F(SubmitHandlerTest, AMaskedUserNameUpdatesTheLoginItEnds) {
  Store(u"iceberg", u"Ice-1");
  const std::u16string alice = Store(u"alice", u"Alice-1");
  // The leading asterisks are masking and only "ice" is compared, as the end of a name. That picks
  // alice over iceberg, and the differing password turns the match into an update.
  ASSERT_EQ(SubmitLogin(u"***ice", u"Alice-2"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveNewPassword");
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), 0), alice);
}

TEST_F(SubmitHandlerTest, AsterisksAloneMatchTheOneLoginHoldingThePassword) {
  Store(u"alice", u"Alice-1");
  Store(u"bob", u"Bob-1");
  CComPtr<CKivoraFormReputation> recorder;
  ASSERT_EQ(instance->GetFormReputation(recorder.Put()), S_OK);
  // Asterisks alone leave no text to compare, so the password decides: Bob-1 belongs to bob only,
  // and the submission counts as his stored login.
  EXPECT_EQ(SubmitLogin(u"*****", u"Bob-1"), S_OK);
  EXPECT_FALSE(OfferedBar());
  EXPECT_TRUE(recorder->filledFromVault);
  // Two logins sharing the password identify none: a new login is offered.
  LaterOn();
  Store(u"carol", u"Bob-1");
  EXPECT_EQ(SubmitLogin(u"*****", u"Bob-1"), S_OK);
  EXPECT_EQ(OfferedName(), u"SaveAdditionalLogin");
}

// Change-password forms.

class ChangePasswordTest : public SubmitHandlerTest {
 protected:
  // Moves the clock first, so several changes can be submitted in one test without being taken for
  // repeats. The order of `values` is the order of the elements, which matters where nearness is
  // tested.
  HRESULT SubmitChange(uint32_t category, const std::vector<SubmittedValue>& values) {
    LaterOn();
    return Handler().OnSubmit(MakeSubmit(category, values));
  }
};

TEST_F(ChangePasswordTest, ADifferingConfirmationIsRefused) {
  Store(u"alice", u"Old-1");
  // The current password is right and the user is known, but New-1 and New-2 differ, so it is
  // unclear which one the site would take.
  EXPECT_EQ(SubmitChange(PAGE_TYPE_CHANGE_PASSWORD, {{SUBMIT_ROLE_CHANGE_USER_NAME, u"alice"},
                                                     {SUBMIT_ROLE_CURRENT_PASSWORD, u"Old-1", 3},
                                                     {SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3},
                                                     {SUBMIT_ROLE_CONFIRMATION, u"New-2", 3}}),
            E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

TEST_F(ChangePasswordTest, AConfirmationAloneIsTheNewPassword) {
  const std::u16string stored = Store(u"alice", u"Old-1");
  // The new-password field is present but empty, so the confirmation's New-1 is used; the two are
  // not compared, which would have failed.
  EXPECT_EQ(SubmitChange(PAGE_TYPE_PARTIAL_CHANGE_PASSWORD, {{SUBMIT_ROLE_CHANGE_USER_NAME, u"alice"},
                                                             {SUBMIT_ROLE_CURRENT_PASSWORD, u"Old-1", 3},
                                                             {SUBMIT_ROLE_NEW_PASSWORD, u"", 3},
                                                             {SUBMIT_ROLE_CONFIRMATION, u"New-1", 3}}),
            S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(std::u16string(bar->GetName()), u"SaveNewPassword");
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), 0), stored);
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), LOGIN_FIELD_PASSWORD), u"New-1");
}

TEST_F(ChangePasswordTest, ANewPasswordMustBeConfirmedByAFieldOrAPasswordInputNearIt) {
  Store(u"alice", u"Old-1");
  // Confirmed by a password input two elements on: the stored login is offered for update.
  EXPECT_EQ(SubmitChange(PAGE_TYPE_CHANGE_PASSWORD, {{SUBMIT_ROLE_CHANGE_USER_NAME, u"alice"},
                                                     {SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3},
                                                     {0, u"x"},
                                                     {0, u"New-1", 3}}),
            S_OK);
  EXPECT_EQ(OfferedName(), u"SaveNewPassword");
  Dismiss();
  // The same input seven elements on is too far; a text input does not count.
  std::vector<SubmittedValue> far = {{SUBMIT_ROLE_CHANGE_USER_NAME, u"alice"}, {SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3}};
  // Counting from the new password at position 1, the fillers take 2 to 6, the text input 7 and
  // the password input 8, which is 7 elements on. The text input is nearer and has the same value,
  // but its type rules it out.
  for (int i = 0; i < 5; ++i) far.push_back({0, u"x"});
  far.push_back({0, u"New-1"});
  far.push_back({0, u"New-1", 3});
  EXPECT_EQ(SubmitChange(PAGE_TYPE_CHANGE_PASSWORD, far), E_FAIL);
  EXPECT_FALSE(OfferedBar());
  // No confirmation at all: refused, unless the site's preferences waive the check (bit 0x40 of 30).
  const std::vector<SubmittedValue> alone = {{SUBMIT_ROLE_CHANGE_USER_NAME, u"alice"},
                                             {SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3}};
  EXPECT_EQ(SubmitChange(PAGE_TYPE_CHANGE_PASSWORD, alone), E_FAIL);
  CComPtr<CScriptedPreferences> prefs = CreateFrameworkObject<CScriptedPreferences>();
  prefs->SetDefaults();
  prefs->SetPreference30(0x40);
  // MakeSubmit creates the form that `lastForm` names, so the preferences can only be attached
  // after this call.
  CComPtr<CFakeSubmitEvent> event = MakeSubmit(PAGE_TYPE_CHANGE_PASSWORD, alone);
  lastForm->preferences = prefs.Get();
  // This event goes to the handler directly and not through SubmitChange, so the clock has to be
  // moved here.
  LaterOn();
  EXPECT_EQ(Handler().OnSubmit(event), S_OK);
  EXPECT_EQ(OfferedName(), u"SaveNewPassword");
}

TEST_F(ChangePasswordTest, ALimitedPageWithoutUserOrCurrentPasswordUpdatesASitesOnlyLogin) {
  const std::u16string only = Store(u"alice", u"Old-1");
  EXPECT_EQ(SubmitChange(PAGE_TYPE_LIMITED_CHANGE_PASSWORD, {{SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3}}), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), 0), only);
  Dismiss();
  // With a second login the page gives no hint which one is meant, so the same submission that was
  // accepted above now fails.
  Store(u"bob", u"Bob-1");
  EXPECT_EQ(SubmitChange(PAGE_TYPE_LIMITED_CHANGE_PASSWORD, {{SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3}}), E_FAIL);
  // Another change-password page type without them is not decided at all.
  EXPECT_EQ(SubmitChange(PAGE_TYPE_LIMITED_CHANGE_PASSWORD | PAGE_TYPE_CHANGE_PASSWORD,
                         {{SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3}}),
            E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

TEST_F(ChangePasswordTest, ACurrentPasswordOfNoLoginAndAnUnknownUserAreRefused) {
  Store(u"alice", u"Old-1");
  // Neither clue leads to a login: zed is not stored and Other-1 is not alice's password. The
  // matching confirmation does not help, since there is nothing to update.
  EXPECT_EQ(SubmitChange(PAGE_TYPE_CHANGE_PASSWORD, {{SUBMIT_ROLE_CHANGE_USER_NAME, u"zed"},
                                                     {SUBMIT_ROLE_CURRENT_PASSWORD, u"Other-1", 3},
                                                     {SUBMIT_ROLE_NEW_PASSWORD, u"New-1", 3},
                                                     {SUBMIT_ROLE_CONFIRMATION, u"New-1", 3}}),
            E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

// Collection of the submitted values.

TEST_F(SubmitHandlerTest, AScriptAnsweringTwoEmptyTextsReadsNoElementAndDecidesNothing) {
  CComPtr<CAnsweringRulesEngine> rules = CreateFrameworkObject<CAnsweringRulesEngine>();
  // Two empty texts are an answer, unlike no answer at all: the handler must accept them and must
  // not fall back to the inputs, which do hold a complete login.
  rules->answer = {u"", u""};
  CComPtr<CScriptedPreferences> prefs = CreateFrameworkObject<CScriptedPreferences>();
  prefs->SetDefaults();
  prefs->rulesEngine = rules.Get();
  CComPtr<CFakeSubmitEvent> event =
      MakeSubmit(PAGE_TYPE_LOGIN, {{SUBMIT_ROLE_USER_NAME, u"alice"}, {SUBMIT_ROLE_PASSWORD, u"Secret-1", 3}});
  lastForm->preferences = prefs.Get();
  service->rulesDataStore = CreateFrameworkObject<CRulesDataStore>();
  EXPECT_EQ(Handler().OnSubmit(event), S_OK);
  EXPECT_EQ(rules->runCount, 1);
  // The script is called with kind 2 at submission; the analysis of a page calls it with kind 1.
  EXPECT_EQ(rules->scriptCalls, std::vector<uint32_t>{2});
  // The inputs count their reads, so this proves that no value was fetched from the page, not
  // merely that none was used.
  for (const auto& [role, input] : event->byRole) EXPECT_EQ(static_cast<CValueInput*>(input.Get())->reads, 0);
  EXPECT_FALSE(OfferedBar());
  // The script's texts are the login when it gives them.
  rules->answer = {u"scripted", u"Script-Pass"};
  LaterOn();
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  EXPECT_EQ(Handler().OnSubmit(event), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), LOGIN_FIELD_USER_NAME), u"scripted");
}

namespace {

// A site script whose answer array stays locked: the handler's release of the answer leaves the
// array in place, so the test can look at its texts afterwards.
class CKeptAnswerRulesEngine : public CAnsweringRulesEngine {
 public:
  // The lock has to be released before the array is destroyed, because SafeArrayDestroy refuses a
  // locked array and the memory would stay behind.
  ~CKeptAnswerRulesEngine() {
    if (!kept) return;
    SafeArrayUnlock(kept);
    SafeArrayDestroy(kept);
  }
  // Locks the array after the base class has filled the result, so that clearing the VARIANT fails
  // to free it and this class becomes its owner. `kept` remembers one array, so an object serves a
  // single call.
  HRESULT CallScript(uint32_t kind, VARIANT* result) override {
    const HRESULT hr = CAnsweringRulesEngine::CallScript(kind, result);
    kept = result->parray;
    SafeArrayLock(kept);
    return hr;
  }
  // The texts of the kept answer as they are now.
  std::vector<std::u16string> KeptTexts() const {
    std::vector<std::u16string> texts;
    void* data = nullptr;
    if (!kept || FAILED(SafeArrayAccessData(kept, &data))) return texts;
    for (size_t i = 0; i < answer.size(); ++i) {
      // The length comes from the BSTR itself: a wiped text consists of zero characters, and
      // building the string from the pointer alone would stop at the first one and yield an empty
      // text.
      const BSTR text = static_cast<VARIANT*>(data)[i].bstrVal;
      texts.emplace_back(text, SysStringLen(text));
    }
    // Undoes only the lock taken by SafeArrayAccessData; the one from CallScript stays until the
    // destructor.
    SafeArrayUnaccessData(kept);
    return texts;
  }
  SAFEARRAY* kept = nullptr;
};

}  // namespace

TEST_F(SubmitHandlerTest, TheScriptsAnswerIsWipedOnceItsValuesAreTaken) {
  CComPtr<CKeptAnswerRulesEngine> rules = CreateFrameworkObject<CKeptAnswerRulesEngine>();
  rules->answer = {u"scripted", u"Script-Pass", u"Third-77"};
  CComPtr<CScriptedPreferences> prefs = CreateFrameworkObject<CScriptedPreferences>();
  prefs->SetDefaults();
  prefs->rulesEngine = rules.Get();
  // The form offers only a user name that differs from the script's, so the password and the third
  // value can have come from the script alone.
  CComPtr<CFakeSubmitEvent> event = MakeSubmit(PAGE_TYPE_LOGIN, {{SUBMIT_ROLE_USER_NAME, u"alice"}});
  lastForm->preferences = prefs.Get();
  service->rulesDataStore = CreateFrameworkObject<CRulesDataStore>();
  CWipedBstr user, password, third;
  ASSERT_EQ(Handler().ReadValuesByScript(event, &user.text, &password.text, &third.text), S_OK);
  EXPECT_EQ(std::u16string(password.text), u"Script-Pass");
  EXPECT_EQ(std::u16string(third.text), u"Third-77");
  const std::vector<std::u16string> left = rules->KeptTexts();
  ASSERT_EQ(left.size(), 3u);
  // Expects zeros in the original length, for example 11 of them for "Script-Pass". A text that
  // was merely freed, shortened or left as it was would not match.
  for (size_t i = 0; i < left.size(); ++i)
    EXPECT_EQ(left[i], std::u16string(rules->answer[i].size(), u'\0')) << "answer text " << i;
}

TEST_F(SubmitHandlerTest, APasswordRoleOnATextInputIsNotRead) {
  CComPtr<CValueInput> text = Input({SUBMIT_ROLE_PASSWORD, u"Secret-1", 1});
  CComBSTR value;
  // The same input is refused for the password role and read for the user name role, so the
  // refusal depends on role and input type together. The output stays null after the refusal and
  // can be used again.
  EXPECT_EQ(Handler().ReadElementValue(text, SUBMIT_ROLE_PASSWORD, &value.m_str), E_FAIL);
  EXPECT_FALSE(value);
  EXPECT_EQ(Handler().ReadElementValue(text, SUBMIT_ROLE_USER_NAME, &value.m_str), S_OK);
  EXPECT_EQ(std::u16string(value.m_str), u"Secret-1");
  // A login form whose password role sits on a text input decides nothing.
  EXPECT_EQ(Handler().OnSubmit(MakeSubmit(PAGE_TYPE_LOGIN, {{SUBMIT_ROLE_USER_NAME, u"alice"},
                                                            {SUBMIT_ROLE_PASSWORD, u"Secret-1", 1}})),
            E_FAIL);
  EXPECT_FALSE(OfferedBar());
}

TEST_F(SubmitHandlerTest, AGroupJoinsItsPartsOfTheRoleWithHyphens) {
  CComPtr<CFakeSubmitEvent> event = MakeSubmit(PAGE_TYPE_LOGIN, {});
  CComPtr<CFakeInputGroup> group = CreateFrameworkObject<CFakeInputGroup>();
  std::vector<CComPtr<CValueInput>> parts;
  for (const char16_t* part : {u"", u"12", u"34"}) {
    // `parts` keeps the typed pointers next to the group's own list, so that the second part can
    // also be registered as the element of the role below.
    parts.push_back(Input({SUBMIT_ROLE_THIRD_VALUE, part}));
    group->items.emplace_back(static_cast<IInputElement*>(parts.back().Get()));
  }
  group->items.emplace_back(static_cast<IInputElement*>(Input({SUBMIT_ROLE_USER_NAME, u"99"}).Get()));
  lastForm->groups.push_back(group);
  event->byRole.emplace_back(SUBMIT_ROLE_THIRD_VALUE, static_cast<IInputElement*>(parts[1].Get()));
  CComBSTR value;
  ASSERT_EQ(Handler().ReadFieldValue(event, SUBMIT_ROLE_THIRD_VALUE, &value.m_str), S_OK);
  // The empty first part is skipped, so no hyphen leads the result, and the "99" is left out
  // because it has another role. That leaves 12 and 34.
  EXPECT_EQ(std::u16string(value.m_str), u"12-34");
  // A group without a type is read as its one element.
  group->groupType = 0;
  // Frees the previous text before the pointer is used for output again, which would otherwise
  // leak it.
  value.Empty();
  ASSERT_EQ(Handler().ReadFieldValue(event, SUBMIT_ROLE_THIRD_VALUE, &value.m_str), S_OK);
  EXPECT_EQ(std::u16string(value.m_str), u"12");
  // The group does contain an input with the user name role, but the event lists no element for
  // that role, so there is no value.
  EXPECT_EQ(Handler().ReadFieldValue(event, SUBMIT_ROLE_USER_NAME, &value.m_str), S_FALSE);
}

TEST_F(SubmitHandlerTest, SiteNamesComeFromTheHostOrTheTitle) {
  struct Case {
    std::u16string url, title, expected;
  };
  const std::vector<Case> cases = {
      {u"https://www.example.com/a", u"T", u"example.com"},
      {u"https://shop.example.com/a", u"T", u"shop.example.com"},
      {u"https://10.1.2.3/a", u"T", u"10.1.2.3"},
      {u"https://" + std::u16string(31, u'a') + u"/", u"T", std::u16string(30, u'a') + u"..."},
      {u"https://" + std::u16string(30, u'a') + u"/", u"T", std::u16string(30, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.url));
    LoadPage(c.url, c.title);
    CComBSTR name;
    ASSERT_EQ(Handler().GetSiteName(&name.m_str), S_OK);
    EXPECT_EQ(std::u16string(name.m_str), c.expected);
  }
}

TEST_F(SubmitHandlerTest, AnAltUrlParameterIsUnwrapped) {
  struct Case {
    std::u16string url, expected;
    HRESULT hr;
  };
  // The first address is encoded twice: decoding turns %253A into %3A and then into a colon. In
  // the result "==" has become "&", the host is in lower case and "&x=1" is gone. An invalid
  // escape or an encoded null fails and leaves the address untouched, while an absent parameter
  // succeeds without a change.
  const std::vector<Case> cases = {
      {u"https://go.example/r?kvdalt%3Dhttps%253A%252F%252FBank.Example%252Flogin%253Fa%253D1==b%253D2&x=1",
       u"https://bank.example/login?a=1&b=2", S_OK},
      {u"https://go.example/r?kvdalt=https%3A%2F%2Fbank.example%2F&z=1", u"https://bank.example/", S_OK},
      {u"https://go.example/r?other=1", u"https://go.example/r?other=1", S_OK},
      {u"https://go.example/r?kvdalt=%zz", u"https://go.example/r?kvdalt=%zz", E_FAIL},
      {u"https://go.example/r?kvdalt=%00", u"https://go.example/r?kvdalt=%00", E_FAIL},
      {u"https://go.example/r?kvdalt=caf%C3%A9", u"café", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.url));
    std::u16string url = c.url;
    EXPECT_EQ(CFormSubmitHandler::UnwrapAltUrl(url), c.hr);
    EXPECT_EQ(url, c.expected);
  }
}

TEST(KeepBetweenMarkers, KeepsTheTextBetweenTheFirstOccurrences) {
  struct Case {
    const char16_t *text, *start, *end, *expected;
  };
  for (const Case& c : {Case{u"https://www.bank.example/login", u"//", nullptr, u"www.bank.example/login"},
                        Case{u"www.bank.example/login", u".", u"/", u"bank.example"},
                        Case{u"bank.example/login", u".", u"/", u"example"},
                        Case{u"nomarkers", u"//", u"/", u"nomarkers"}}) {
    std::u16string text = c.text;
    KeepBetweenMarkers(text, c.start, c.end);
    EXPECT_EQ(text, c.expected);
  }
}

// A longer key matches only if a dot precedes the shared ending, and the order of the two does not
// matter. "evilbank.example" ends in "bank.example" but has no dot there, and two empty keys do
// not match although they are equal.
TEST(SameSiteKey, MatchesEqualKeysAndSubDomainsOnly) {
  EXPECT_TRUE(IsSameSiteKey(u"bank.example", u"bank.example"));
  EXPECT_TRUE(IsSameSiteKey(u"login.bank.example", u"bank.example"));
  EXPECT_TRUE(IsSameSiteKey(u"bank.example", u"login.bank.example"));
  EXPECT_FALSE(IsSameSiteKey(u"evilbank.example", u"bank.example"));
  EXPECT_FALSE(IsSameSiteKey(u"bank.example.evil", u"bank.example"));
  EXPECT_FALSE(IsSameSiteKey(u"", u""));
}

TEST_F(SubmitHandlerTest, TheNewLoginsSiteNameFallsBackToItsUrl) {
  ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  ASSERT_EQ(Handler().DecideSavePrompt(u"https://www.bank.example/login", u"alice", u"Secret-1", nullptr, true,
                                       nullptr, u"  "),
            S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  EXPECT_EQ(Field(dynamic_cast<CSaveLoginBar*>(bar.get())->Record(), LOGIN_FIELD_SITE_NAME), u"bank.example");
}
