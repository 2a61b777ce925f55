/*
 * Checks a cache that turns vault records into three listings: every login, the logins of one page
 * URL, and tag groups; a search runs beside them. Tests about content open a real vault through
 * env and save records into it, while tests about when a query is sent put a recording server in
 * its place and count commands. Command numbers follow the vault's order but the listings are
 * sorted, so ids are compared as well as positions. The login list has to be built before the tag
 * groups, which look their members up in it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/FrameworkString.h"
#include "vault/LoginAndCardCache.h"
#include "tests/vault/RecordingProfileServer.h"
#include "tests/vault/VaultCacheEnvironment.h"

namespace {

// Logins saved in this order; sorted by site name, then user name, they come out differently.
const TestLogin kLogins[] = {
    {u"{L0}", u"zeta", u"carol", u"https://zeta.example/"},
    {u"{L1}", u"Alpha", u"bob", u"https://alpha.example/"},
    {u"{L2}", u"mid", u"amy", u"https://mid.example/"},
    {u"{L3}", u"alpha", u"Aaron", u"https://alpha.example/other"},
    {u"{L4}", u"Beta", u"dan", u"https://beta.example/"},
};

// The page logins of a URL, as the instance finds them.
PageLoginFinder VaultFinder(int* calls = nullptr) {
  // The pointer is captured by value, so the counter it points to must outlive the finder; a null
  // pointer means that calls are not counted.
  return [calls](const std::u16string& url, CComPtr<IObjectList>& logins) -> HRESULT {
    if (calls) ++*calls;
    return GetLoginsForUrl(url.c_str(), GetSharedVaultCrypto(), logins.Put());
  };
}

class LoginAndCardCacheTest : public testing::Test {
 protected:
  void SaveAll() {
    // ASSERT_EQ leaves only this helper, so a test carries on after a failed save, although the
    // failure is recorded. Saving in array order is what makes index i the vault's i-th login.
    for (const TestLogin& login : kLogins) ASSERT_EQ(SaveTestLogin(login), S_OK);
  }
  HRESULT SaveTag(const char16_t* id, const char16_t* title, std::initializer_list<const char16_t*> members) {
    CComPtr<IPropertyCollection> tag = CreatePropertyCollection();
    CComPtr<IObjectList> list = CreateObjectList();
    for (const char16_t* member : members) EXPECT_TRUE(list->Append(CreateFrameworkString(member)));
    EXPECT_TRUE(tag->SetString(VAULT_FIELD_ID, id) && tag->SetString(2003, title) && tag->SetString(2000, title));
    // A tag without members gets no member field at all, rather than an empty list, so the cache
    // also has to cope with the missing key.
    if (members.size()) {
      EXPECT_TRUE(tag->SetObject(VAULT_FIELD_MEMBERS, list));
    }
    return env.service->StoreItem(VAULT_CLASS_TAGS, tag, false);
  }
  static std::vector<std::u16string> Sites(const CLoginListGroup& group) {
    std::vector<std::u16string> out;
    for (const auto& entry : group.entries) {
      // Sitting in the helper, this check covers every listing that is compared through Sites, tag
      // groups included.
      EXPECT_EQ(entry.userName.GetManager(), &g_wideWipingStringMgr);  // copies stay secrets too
      out.push_back(entry.siteName + u"/" + std::u16string(entry.userName.ToView()));
    }
    return out;
  }

  // Declared before the cache, so the cache is destroyed first, while the environment still
  // stands.
  CVaultCacheEnvironment env;
  CLoginAndCardCache cache;
};

TEST_F(LoginAndCardCacheTest, EveryCommandNumberStillNamesItsLoginAfterTheSort) {
  env.StartWithOpenVault();
  SaveAll();
  cache.BuildLoginList();
  // Case is ignored in the sort: "alpha" and "Alpha" tie on the site, so Aaron goes before bob.
  // {L3} thus stands first but keeps 1003, and {L0} stands last with 1000.
  EXPECT_EQ(Sites(cache.AllLogins()),
            (std::vector<std::u16string>{u"alpha/Aaron", u"Alpha/bob", u"Beta/dan", u"mid/amy", u"zeta/carol"}));
  // Numbers are given in the vault's order: a click on 1000 + i opens the vault's i-th login.
  for (int i = 0; i < 5; ++i) {
    const CLoginListEntry* entry = cache.GetEntryForCommand(kFirstLoginCommand + i);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->id, kLogins[i].id) << i;
    EXPECT_EQ(entry->userName, kLogins[i].user) << i;
    EXPECT_EQ(entry->command, kFirstLoginCommand + i);
  }
  EXPECT_EQ(cache.AllLogins().entries.front().icon, kDefaultLoginIcon);
  // An unknown number names nothing, and asking makes no entry for it.
  EXPECT_EQ(cache.GetEntryForCommand(999), nullptr);
  // 1005 is one past the last number, 1000 + 4. It is asked for twice because a lookup that
  // inserted an entry would only show on the second call.
  EXPECT_EQ(cache.GetEntryForCommand(1005), nullptr);
  EXPECT_EQ(cache.GetEntryForCommand(1005), nullptr);
  EXPECT_EQ(cache.AllLogins().GetCount(), 5u);
}

TEST_F(LoginAndCardCacheTest, TheListIsQueriedOnlyWhileStaleAndNumberedFrom1000AfterEachReset) {
  CRecordingProfileServer server(env);
  CComPtr<IObjectList> logins = CreateObjectList();
  for (const TestLogin& login : kLogins) ASSERT_TRUE(logins->Append(MakeLoginRecord(login, nullptr)));
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(logins.Get()));
  cache.BuildLoginList();
  cache.BuildLoginList();
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETDATA), 1u);
  EXPECT_FALSE(cache.IsLoginListStale());
  ASSERT_NE(cache.GetEntryForCommand(1000), nullptr);
  EXPECT_EQ(cache.GetEntryForCommand(1000)->id, u"{L0}");
  // Invalidating forces the second query and restarts the numbering. Were the count to run on,
  // {L0} would come back as 1005 and the last two checks would fail.
  cache.Invalidate();
  cache.BuildLoginList();
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETDATA), 2u);
  EXPECT_EQ(cache.GetEntryForCommand(1000)->id, u"{L0}");
  EXPECT_EQ(cache.GetEntryForCommand(1005), nullptr);
}

TEST_F(LoginAndCardCacheTest, AFailedQueryLeavesTheListEmptyAndStillStale) {
  CRecordingProfileServer server(env);
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, E_FAIL);
  cache.BuildLoginList();
  EXPECT_EQ(cache.AllLogins().GetCount(), 0u);
  // Only a successful query clears the stale mark; otherwise one failure would leave the list
  // empty until the next invalidation.
  EXPECT_TRUE(cache.IsLoginListStale());
  CComPtr<IObjectList> logins = CreateObjectList();
  ASSERT_TRUE(logins->Append(MakeLoginRecord(kLogins[0], nullptr)));
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(logins.Get()));
  cache.BuildLoginList();  // tried again without an invalidation
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETDATA), 2u);
  EXPECT_EQ(cache.AllLogins().GetCount(), 1u);
  EXPECT_FALSE(cache.IsLoginListStale());
}

TEST_F(LoginAndCardCacheTest, PageLoginsAreSortedByUserNameAndKeepTheirVaultOrderNumbers) {
  env.StartWithOpenVault();
  // {X} belongs to another host, and its user name "a" would show up in the listing if the host
  // were not compared.
  for (const TestLogin& login : {TestLogin{u"{P0}", u"Shop", u"b", u"https://shop.example/"},
                                 TestLogin{u"{P1}", u"Shop", u"A", u"https://shop.example/"},
                                 TestLogin{u"{P2}", u"Shop", u"c", u"https://shop.example/login"},
                                 TestLogin{u"{X}", u"Other", u"a", u"https://other.example/"}})
    ASSERT_EQ(SaveTestLogin(login), S_OK);
  // No saved login has the path /signin, yet the ones for / and /login are both found, so the path
  // need not match.
  cache.LoadLoginsForUrl(u"https://shop.example/signin", VaultFinder());
  std::vector<std::pair<std::u16string, uint32_t>> listed;
  for (const auto& item : cache.PageLogins()) {
    EXPECT_EQ(item->UserName().GetManager(), &g_wideWipingStringMgr);  // the decrypted name is wiped
    listed.emplace_back(item->UserName().ToView(), item->Command());
  }
  // {P1} was saved second and gets 6001, but its user name "A" sorts to the front; the number
  // stays with the record.
  EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, uint32_t>>{{u"A", 6001}, {u"b", 6000}, {u"c", 6002}}));
  for (auto [command, id] : {std::pair{6000u, u"{P0}"}, {6001u, u"{P1}"}, {6002u, u"{P2}"}}) {
    const CPageLoginItem* item = cache.GetPageLoginForCommand(command);
    ASSERT_NE(item, nullptr);
    CStringW itemId;
    ASSERT_TRUE(item->Record().GetString(VAULT_FIELD_ID, itemId));
    EXPECT_EQ(itemId, id);
  }
  EXPECT_EQ(cache.GetPageLoginForCommand(6003), nullptr);
}

TEST_F(LoginAndCardCacheTest, PageLoginsReloadForAnotherUrlOrCaseAndAfterAFailure) {
  int calls = 0;
  HRESULT answer = E_FAIL;
  // The list is set even when the answer is a failure, so the cache has to judge by the HRESULT
  // and not by the pointer. Capturing by reference lets the test change the answer between loads.
  PageLoginFinder finder = [&](const std::u16string&, CComPtr<IObjectList>& logins) {
    ++calls;
    logins = CreateObjectList();
    return answer;
  };
  cache.LoadLoginsForUrl(u"https://a.example/", finder);
  cache.LoadLoginsForUrl(u"https://a.example/", finder);  // the failure keeps the list stale
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(cache.IsPageListStale());
  answer = S_OK;
  cache.LoadLoginsForUrl(u"https://a.example/", finder);
  cache.LoadLoginsForUrl(u"https://a.example/", finder);
  EXPECT_EQ(calls, 3);
  // Only the case of the host differs, and still the finder is asked again: the URL is compared
  // exactly.
  cache.LoadLoginsForUrl(u"https://A.example/", finder);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(cache.PageUrl(), u"https://A.example/");
  cache.Invalidate();
  cache.LoadLoginsForUrl(u"https://A.example/", finder);
  EXPECT_EQ(calls, 5);
}

TEST_F(LoginAndCardCacheTest, TagGroupsHoldTheMembersTheLoginListKnows) {
  env.StartWithOpenVault();
  SaveAll();
  // {gone} is in no login record and is dropped, which leaves {L4} and {L1}. The tags Lost and
  // Empty end up with no entries and form no group, hence the single group below.
  ASSERT_EQ(SaveTag(u"{T0}", u"Work", {u"{L4}", u"{gone}", u"{L1}"}), S_OK);
  ASSERT_EQ(SaveTag(u"{T1}", u"Lost", {u"{gone}"}), S_OK);
  ASSERT_EQ(SaveTag(u"{T2}", u"Empty", {}), S_OK);
  // Before the login list the id map is empty: no group.
  cache.BuildCardList();
  EXPECT_TRUE(cache.TagGroups().empty());
  // The login build empties the tags, so they are built again after it.
  cache.BuildLoginList();
  EXPECT_TRUE(cache.IsTagListStale());
  cache.BuildCardList();
  ASSERT_EQ(cache.TagGroups().size(), 1u);
  const CLoginListGroup& work = cache.TagGroups()[0];
  EXPECT_EQ(work.title, u"Work");
  EXPECT_EQ(Sites(work), (std::vector<std::u16string>{u"Beta/dan", u"Alpha/bob"}));  // the member list's order
  // Entries copied into a group carry -1 instead of the login's own number from 1000 on.
  for (const auto& entry : work.entries) EXPECT_EQ(entry.command, -1);
}

TEST_F(LoginAndCardCacheTest, SearchFindsAProtectedUserNameInAnyCaseAndChangesNothing) {
  env.StartWithOpenVault();
  SaveAll();
  cache.BuildLoginList();
  std::vector<CLoginListEntry> found;
  cache.SearchLogins(u"CAROL", found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, u"{L0}");
  EXPECT_EQ(found[0].userName.GetManager(), &g_wideWipingStringMgr);
  EXPECT_EQ(found[0].command, -1);
  // Emptied so that the count below covers the second search alone.
  found.clear();
  cache.SearchLogins(u"ALPHA", found);  // both match on the site name: the vault's order
  ASSERT_EQ(found.size(), 2u);
  // The sorted list would put {L3} (Aaron) before {L1} (bob); here the vault's order decides.
  EXPECT_EQ(found[0].id, u"{L1}");
  EXPECT_EQ(found[1].id, u"{L3}");
  EXPECT_EQ(cache.AllLogins().GetCount(), 5u);
}

TEST(LoginAndCardCacheCountTest, ACountThatDoesNotFitIntoInt32IsZero) {
  // 2147483648 is one more than an int32_t can hold and becomes 0, neither a negative number nor
  // the maximum, while 2147483647 passes unchanged.
  EXPECT_EQ(CLoginAndCardCache::ClampCountToInt(size_t{2147483648u}), 0);
  EXPECT_EQ(CLoginAndCardCache::ClampCountToInt(size_t{2147483647u}), 2147483647);
  EXPECT_EQ(CLoginAndCardCache::ClampCountToInt(std::vector<int>(3)), 3);
}

}  // namespace
