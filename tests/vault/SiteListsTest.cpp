#include <gtest/gtest.h>

#include "platform/corelib/FrameworkString.h"
#include "tests/vault/RecordingProfileServer.h"
#include "vault/SiteLists.h"
#include "tests/vault/VaultCacheEnvironment.h"

namespace {

constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);

CComPtr<IObjectList> Keys(std::initializer_list<const char16_t*> keys) {
  CComPtr<IObjectList> list = CreateObjectList();
  for (const char16_t* key : keys) EXPECT_TRUE(list->Append(CreateFrameworkString(key)));
  return list;
}

TEST(SiteKeyTest, AStoredKeyMatchesIgnoringCaseOrWithoutTheKeysTrailingSlash) {
  struct Case {
    const char16_t* key;
    const char16_t* stored;
    bool listed;
  } cases[] = {
      {u"https://shop.example/", u"https://shop.example", true},       // the key's "/" dropped
      {u"https://shop.example", u"https://shop.example/", false},      // a "/" the key lacks
      {u"https://shop.example/a", u"HTTPS://SHOP.example/A", true},    // letter case
      {u"https://shop.example/A/", u"https://shop.example/a", false},  // without the "/" case counts
      {u"https://shop.example/", u"https://shop.example/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(IsSiteKeyInList(c.key, Keys({u"https://other.example/", c.stored})), c.listed);
  }
  CComPtr<IObjectList> textItems = CreateObjectList();
  ASSERT_TRUE(textItems->AppendString(u"https://shop.example/"));
  EXPECT_TRUE(IsSiteKeyInList(u"https://shop.example/", textItems));
  EXPECT_FALSE(IsSiteKeyInList(u"https://shop.example/", nullptr));
}

TEST(SiteKeyTest, AKeyDropsQueryAndFragmentAndKeepsWhatDoesNotCrack) {
  std::u16string plain, withQuery, broken;
  GetSiteKey(u"https://shop.example/cart/", plain);
  GetSiteKey(u"https://shop.example/cart/?item=3#top", withQuery);
  EXPECT_EQ(withQuery, plain);
  EXPECT_EQ(plain, u"https://shop.example/cart/");
  GetSiteKey(u"not a url", broken);
  EXPECT_EQ(broken, u"not a url");
}

TEST(SiteKeyTest, AKeyLeavesOutTheUserInformation) {
  struct Case {
    const char16_t* url;
    const char16_t* key;
  } cases[] = {
      {u"https://alice:hunter2@shop.example/cart/", u"https://shop.example/cart/"},
      {u"https://alice@shop.example/cart/", u"https://shop.example/cart/"},
      {u"https://:hunter2@shop.example:8443/cart?x=1", u"https://shop.example:8443/cart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string key;
    GetSiteKey(c.url, key);
    EXPECT_EQ(key, c.key);
  }
}

class SiteListsTest : public testing::Test {
 protected:
  CVaultCacheEnvironment env;
};

TEST_F(SiteListsTest, AListThatDoesNotExistYetListsNothing) {
  CRecordingProfileServer server(env);
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, HR_FILE_NOT_FOUND);
  bool listed = true;
  EXPECT_EQ(IsSiteInList(u"https://shop.example/", 2, &listed), S_OK);
  EXPECT_FALSE(listed);
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, E_ACCESSDENIED);
  EXPECT_EQ(IsSiteInList(u"https://shop.example/", 2, &listed), E_ACCESSDENIED);
  EXPECT_FALSE(listed);
  EXPECT_EQ(IsSiteInList(u"https://shop.example/", 3, &listed), E_FAIL);
}

TEST_F(SiteListsTest, AnUnknownListNumberSendsNothing) {
  CRecordingProfileServer server(env);
  EXPECT_EQ(AddSiteToList(u"https://shop.example/", 3), E_FAIL);
  EXPECT_FALSE(RemoveSiteFromList(u"https://shop.example/", 3));
  EXPECT_TRUE(server.commands.empty());
}

TEST_F(SiteListsTest, ASiteAlreadyListedIsNotSavedAgain) {
  CRecordingProfileServer server(env);
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(Keys({u"https://shop.example/"}).Get()));
  EXPECT_EQ(AddSiteToList(u"https://SHOP.example/?x=1", 1), S_FALSE);
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_SAVEDATA), 0u);
}

TEST_F(SiteListsTest, TheListsLiveInTheVault) {
  env.StartWithOpenVault();
  bool listed = true;
  EXPECT_EQ(IsSiteInList(u"https://shop.example/cart", 2, &listed), S_OK);
  EXPECT_FALSE(listed);
  EXPECT_EQ(AddSiteToList(u"https://shop.example/cart?x=1", 2), S_OK);
  EXPECT_EQ(AddSiteToList(u"https://shop.example/cart", 2), S_FALSE);
  CComPtr<IObjectList> keys;
  ASSERT_EQ(GetSiteList(2, keys.Put()), S_OK);
  EXPECT_EQ(keys->GetCount(), 1u);
  EXPECT_EQ(IsSiteInList(u"https://shop.example/cart#reviews", 2, &listed), S_OK);
  EXPECT_TRUE(listed);
  EXPECT_EQ(IsSiteInList(u"https://shop.example/cart", 0, &listed), S_OK);
  EXPECT_FALSE(listed);  // the lists are separate
  EXPECT_TRUE(RemoveSiteFromList(u"https://shop.example/cart", 2));
  EXPECT_FALSE(RemoveSiteFromList(u"https://shop.example/cart", 2));
  EXPECT_EQ(IsSiteInList(u"https://shop.example/cart", 2, &listed), S_OK);
  EXPECT_FALSE(listed);
}

TEST_F(SiteListsTest, ASiteWithUserInformationIsListedWithoutIt) {
  env.StartWithOpenVault();
  EXPECT_EQ(AddSiteToList(u"https://alice:hunter2@shop.example/cart", 2), S_OK);
  CComPtr<IObjectList> keys;
  ASSERT_EQ(GetSiteList(2, keys.Put()), S_OK);
  ASSERT_EQ(keys->GetCount(), 1u);
  EXPECT_TRUE(IsSiteKeyInList(u"https://shop.example/cart", keys));
  EXPECT_FALSE(IsSiteKeyInList(u"https://alice:hunter2@shop.example/cart", keys));
  bool listed = false;
  EXPECT_EQ(IsSiteInList(u"https://shop.example/cart", 2, &listed), S_OK);
  EXPECT_TRUE(listed);
  listed = false;
  EXPECT_EQ(IsSiteInList(u"https://bob@shop.example/cart", 2, &listed), S_OK);
  EXPECT_TRUE(listed);  // another user name is the same site
}

}  // namespace
