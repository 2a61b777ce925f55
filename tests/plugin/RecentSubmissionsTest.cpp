/*
 * Tests the memory that joins logins spread over two pages. A submitted user page records a name
 * under its host, and a later password page on the same or a related host completes the entry and
 * offers a bar to save the login. Entries go away by pruning, by a one-page login or by a later
 * user page elsewhere. The tests drive this through UserPage and PasswordPage, which load a page
 * and submit it, and supply related domains through a fake rules store set on the service.
 */
#include "tests/model/FakeRulesDataStore.h"
#include "tests/plugin/SubmitHandlerFixture.h"

namespace {

// A rules-data store whose global row 2 lists groups of related domains.
class CRelatedDomainsStore : public CFakeRulesDataStore {
 public:
  // Clears the output before refusing other keys, so a failed call leaves null behind. Each
  // success builds a new list and hands its reference to the caller, so later changes to the
  // groups appear at the next call.
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (key != 2) return E_FAIL;
    CComPtr<IObjectList> row = CreateObjectList();
    for (const std::u16string& group : groups) row->AppendString(group.c_str());
    *list = row.Detach();
    return S_OK;
  }
  // One string for each group, its domains separated by semicolons; which domain comes first
  // matters to the lookup.
  std::vector<std::u16string> groups;
};

}  // namespace

class RecentSubmissionsTest : public SubmitHandlerTest {
 protected:
  void SetUp() override {
    SubmitHandlerTest::SetUp();
    // With automatic saving off, the tests can read a completed login from the offered bar.
    ASSERT_TRUE(SUCCEEDED(SetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, false)));
  }
  // Does not call LaterOn, so two of these in a row count as close together; tests that need a gap
  // call it themselves.
  HRESULT UserPage(const std::u16string& url, const std::u16string& user) {
    LoadPage(url);
    return Handler().OnSubmit(MakeSubmit(PAGE_TYPE_MULTI_PAGE_LOGIN, {{SUBMIT_ROLE_USER_NAME, user}}));
  }
  HRESULT PasswordPage(const std::u16string& url, const std::u16string& password, const std::u16string& shownUser = u"") {
    LaterOn();
    LoadPage(url);
    std::vector<SubmittedValue> values = {{SUBMIT_ROLE_PASSWORD, password, 3}};
    // Puts the shown user name ahead of the password, and leaves the role out altogether when no
    // name is shown.
    if (!shownUser.empty()) values.insert(values.begin(), {SUBMIT_ROLE_USER_NAME, shownUser});
    return Handler().OnSubmit(MakeSubmit(PAGE_TYPE_MULTI_PAGE_LOGIN, values));
  }
  std::u16string OfferedUser() {
    InfoBarPtr bar = OfferedBar();
    // A missing bar and a bar of another type both end as a null pointer here, and so as the "<no
    // bar>" text.
    auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
    return save ? Field(save->Record(), LOGIN_FIELD_USER_NAME) : u"<no bar>";
  }
};

TEST_F(RecentSubmissionsTest, APasswordPageAfterAUserPageOffersTheRecordedName) {
  ASSERT_EQ(UserPage(u"https://login.bank.example/user", u"  alice "), S_OK);
  EXPECT_FALSE(OfferedBar());
  const CRecentSubmission* entry = Handler().RecentSubmission(u"login.bank.example");
  ASSERT_TRUE(entry);
  // The blanks around the typed name are gone from the record.
  EXPECT_EQ(std::u16string(entry->userName.ToView()), u"alice");
  EXPECT_EQ(std::u16string(entry->siteName.ToView()), u"login.bank.example");
  ASSERT_EQ(PasswordPage(u"https://login.bank.example/password", u"Secret-1"), S_OK);
  InfoBarPtr bar = OfferedBar();
  ASSERT_TRUE(bar);
  auto* save = dynamic_cast<CSaveLoginBar*>(bar.get());
  ASSERT_TRUE(save);
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_USER_NAME), u"alice");
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_PASSWORD), u"Secret-1");
  // The offered address is that of the user page, where the login begins, not that of the password
  // page.
  EXPECT_EQ(Field(save->Record(), LOGIN_FIELD_URL), u"https://login.bank.example/user");
  EXPECT_EQ(Handler().RecentSubmissionCount(), 1u);  // kept for a later password page
}

TEST_F(RecentSubmissionsTest, LeadingAsterisksKeepTheRecordedNameFewerReplaceIt) {
  struct Case {
    std::u16string recorded, shown, offered;
  };
  // The bare number of asterisks does not decide: two of three characters in "**b" keep bob, while
  // three of ten in "***e.smith" replace the recorded name. Four of nine keep it and one of three
  // replaces it. The lengths need not agree either, since "****smith" has nine characters and
  // alice.smith eleven.
  const std::vector<Case> cases = {
      {u"alice.smith", u"****smith", u"alice.smith"},
      {u"alice.smith", u"***e.smith", u"***e.smith"},
      {u"bob", u"**b", u"bob"},
      {u"bob", u"*ob", u"*ob"},
      {u"alice", u"*****", u"alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.shown));
    // A null address empties the memory, so each case starts without the entry of the one before.
    Handler().PruneRecentSubmissions(nullptr);
    LaterOn();
    ASSERT_EQ(UserPage(u"https://bank.example/user", c.recorded), S_OK);
    ASSERT_EQ(PasswordPage(u"https://bank.example/password", u"Secret-1", c.shown), S_OK);
    EXPECT_EQ(OfferedUser(), c.offered);
    // Clears the bar, so the next case cannot read this one's offer.
    Dismiss();
  }
}

TEST_F(RecentSubmissionsTest, AHostThatOnlyEndsWithTheKeyCompletesNothing) {
  ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice"), S_OK);
  // The host ends in the text bank.example but has no dot before it, so it is not a sub-domain.
  // The submission succeeds, yet the entry stays without a password.
  EXPECT_EQ(PasswordPage(u"https://evilbank.example/password", u"Secret-1"), S_OK);
  EXPECT_FALSE(OfferedBar());
  const CRecentSubmission* entry = Handler().RecentSubmission(u"bank.example");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->password.IsEmpty());
  // Leaving for it drops the entry, as for any unrelated host.
  Handler().PruneRecentSubmissions(u"https://evilbank.example/home");
  EXPECT_EQ(Handler().RecentSubmissionCount(), 0u);
}

TEST_F(RecentSubmissionsTest, PruningKeepsTheSiteItsSubDomainsAndItsRelatedDomainGroup) {
  CComPtr<CRelatedDomainsStore> store = CreateFrameworkObject<CRelatedDomainsStore>();
  store->groups = {u"bank.example;bank-online.example", u"lonely.example"};
  service->rulesDataStore = store.Get();
  struct Case {
    const char16_t* left;
    bool kept;
  };
  // The first address is the site itself, the second a sub-domain and the third a member of its
  // group, so all three keep the entry. The last two are unrelated, one of them merely ending in
  // the same letters.
  for (const Case& c : {Case{u"https://bank.example/home", true}, Case{u"https://www.bank.example/", true},
                        Case{u"https://bank-online.example/", true}, Case{u"https://news.example/", false},
                        Case{u"https://evilbank.example/", false}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.left));
    Handler().PruneRecentSubmissions(nullptr);
    LaterOn();
    ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice"), S_OK);
    Handler().PruneRecentSubmissions(c.left);
    EXPECT_EQ(Handler().RecentSubmissionCount(), c.kept ? 1u : 0u);
  }
}

TEST_F(RecentSubmissionsTest, ARelatedDomainCompletesTheEntry) {
  CComPtr<CRelatedDomainsStore> store = CreateFrameworkObject<CRelatedDomainsStore>();
  store->groups = {u"bank.example;bank-online.example"};
  service->rulesDataStore = store.Get();
  ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice"), S_OK);
  // The entry was recorded under bank.example; only the shared group lets this other host complete
  // it.
  ASSERT_EQ(PasswordPage(u"https://bank-online.example/password", u"Secret-1"), S_OK);
  EXPECT_EQ(OfferedUser(), u"alice");
}

TEST_F(RecentSubmissionsTest, ASubDomainOfAGroupsFirstDomainFindsItsGroup) {
  CComPtr<CRelatedDomainsStore> store = CreateFrameworkObject<CRelatedDomainsStore>();
  store->groups = {u"bank.example;bank-online.example", u"news.example;paper.example"};
  service->rulesDataStore = store.Get();
  ASSERT_EQ(UserPage(u"https://bank-online.example/user", u"alice"), S_OK);
  std::u16string related;
  // The leading www is no part of the group, so the match is made through its first domain, and
  // the whole group string comes back.
  EXPECT_EQ(Handler().GetRelatedDomains(u"www.bank.example", related), S_OK);
  EXPECT_EQ(related, u"bank.example;bank-online.example");
  // Here paper.example stands second in its group, so its sub-domain finds nothing, and the output
  // is emptied rather than left with the earlier group.
  EXPECT_EQ(Handler().GetRelatedDomains(u"www.paper.example", related), E_FAIL);
  EXPECT_EQ(related, u"");
  ASSERT_EQ(PasswordPage(u"https://www.bank.example/password", u"Secret-1"), S_OK);
  EXPECT_EQ(OfferedUser(), u"alice");
}

TEST_F(RecentSubmissionsTest, AOnePageLoginEmptiesTheMemory) {
  ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice"), S_OK);
  ASSERT_EQ(Handler().RecentSubmissionCount(), 1u);
  LaterOn();
  // The one-page login is on an unrelated host and still removes the entry for bank.example.
  LoadPage(u"https://other.example/login");
  SubmitLogin(u"bob", u"Bob-1");
  EXPECT_EQ(Handler().RecentSubmissionCount(), 0u);
}

TEST_F(RecentSubmissionsTest, AUserPageAgainWithinTwoSecondsKeepsItsSiteLaterItStartsAfresh) {
  ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice"), S_OK);
  // There is no LaterOn before this, so the second name replaces the first within the same entry.
  ASSERT_EQ(UserPage(u"https://bank.example/user", u"alice2"), S_OK);
  ASSERT_EQ(Handler().RecentSubmissionCount(), 1u);
  EXPECT_EQ(std::u16string(Handler().RecentSubmission(u"bank.example")->userName.ToView()), u"alice2");
  LaterOn();
  ASSERT_EQ(UserPage(u"https://news.example/user", u"carol"), S_OK);
  // Still one entry, but now the one for news.example: after the gap the old site's entry did not
  // survive.
  EXPECT_EQ(Handler().RecentSubmissionCount(), 1u);
  EXPECT_TRUE(Handler().RecentSubmission(u"news.example"));
}

TEST_F(RecentSubmissionsTest, APasswordPageWithoutAnEntryRecordsNothing) {
  // With no user name to join it to, the password is neither remembered nor offered, though the
  // submission itself succeeds.
  EXPECT_EQ(PasswordPage(u"https://bank.example/password", u"Secret-1"), S_OK);
  EXPECT_EQ(Handler().RecentSubmissionCount(), 0u);
  EXPECT_FALSE(OfferedBar());
}
