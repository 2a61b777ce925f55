/*
 * Tests the string filter that caches vault records and searches chosen fields of them for a piece
 * of text. Records are built as property collections, merged into the filter with AddRecords, and
 * found again through Search or compared singly through MatchRecord. The tests compare the ids
 * that come back, in order, since the order of results is part of what the filter promises. User
 * names are sealed, so the fixture opens a vault first and makes a crypto object, which a test
 * hands to the filter when it needs those names read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault/LoginRecord.h"
#include "vault/VaultStringFilter.h"
#include "tests/vault/VaultTestEnvironment.h"

namespace {

// The order matters: Search groups its results by it, site name first, then URL, then user name.
constexpr DWORD kFields[3] = {LOGIN_FIELD_SITE_NAME, LOGIN_FIELD_URL, LOGIN_FIELD_USER_NAME};

// A null member leaves that field out of the record altogether, which is how the tests get records
// without an id or a site name.
struct Login {
  const char16_t* id;
  const char16_t* site;
  const char16_t* url;
  const char16_t* user;  // sealed when the fixture has a crypto object
};

class VaultStringFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    env.StartWithOpenVault();
    crypto = CVaultTestEnvironment::NewCrypto();
  }

  // The typed record wraps the same collection, so SetUserName writes the sealed name into the
  // record returned here. The other fields are stored plainly through the collection itself.
  CComPtr<IPropertyCollection> Record(const Login& login) {
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    CLoginRecord typed;
    typed.SetCollection(record);
    typed.SetCrypto(crypto);
    if (login.id) {
      EXPECT_TRUE(record->SetString(VAULT_FIELD_ID, login.id));
    }
    if (login.site) {
      EXPECT_TRUE(record->SetString(LOGIN_FIELD_SITE_NAME, login.site));
    }
    if (login.url) {
      EXPECT_TRUE(record->SetString(LOGIN_FIELD_URL, login.url));
    }
    if (login.user) {
      EXPECT_TRUE(typed.SetUserName(login.user));
    }
    return record;
  }
  CComPtr<IObjectList> List(std::initializer_list<Login> logins) {
    CComPtr<IObjectList> list = CreateObjectList();
    for (const Login& login : logins) EXPECT_TRUE(list->Append(Record(login)));
    return list;
  }
  // A null list gives no ids, which is what a search without a match leaves behind.
  static std::vector<std::u16string> Ids(IObjectList* list) {
    std::vector<std::u16string> ids;
    for (DWORD i = 0; list && i < list->GetCount(); ++i) {
      CComPtr<IFrameworkObject> item;
      list->GetAt(i, item.Put());
      CComBSTR id;
      QueryAs<IPropertyCollection>(item.Get())->GetString(VAULT_FIELD_ID, &id);
      ids.push_back(id.ToString());
    }
    return ids;
  }
  // Not found counts as an ordinary empty result, but any other failure code fails the test, so a
  // broken search cannot pass for one without matches.
  std::vector<std::u16string> SearchIds(const char16_t* text) {
    CComPtr<IObjectList> found;
    HRESULT hr = filter.Search(text, kFields, found.Put());
    EXPECT_TRUE(hr == S_OK || hr == HR_FILTER_NOT_FOUND) << std::hex << hr;
    return Ids(found);
  }
  // Every cached record, in cached order (an empty text matches any readable site name).
  std::vector<std::u16string> CachedIds() { return SearchIds(u""); }

  // Members are destroyed in reverse order, so the filter and the crypto object are released while
  // the platform they run on still exists.
  CVaultTestEnvironment env;
  CComPtr<IVaultCrypto> crypto;
  CVaultStringFilter filter;
};

TEST_F(VaultStringFilterTest, MergingReplacesByIdIgnoringCaseInPlaceAndAppendsNewRecords) {
  ASSERT_EQ(filter.AddRecords(List({{u"{A}", u"Alpha", nullptr, nullptr},
                                    {u"{B}", u"Beta", nullptr, nullptr},
                                    {u"{C}", u"Gamma", nullptr, nullptr}})),
            S_OK);
  // "{b}" takes the slot of "{B}" and brings its own spelling of the id, while "{d}" goes to the
  // end although it stands first in this list: A, B, C become A, b, C, d.
  ASSERT_EQ(filter.AddRecords(List({{u"{d}", u"Delta", nullptr, nullptr}, {u"{b}", u"Beta two", nullptr, nullptr}})),
            S_OK);
  EXPECT_EQ(CachedIds(), (std::vector<std::u16string>{u"{A}", u"{b}", u"{C}", u"{d}"}));
  EXPECT_EQ(SearchIds(u"two"), (std::vector<std::u16string>{u"{b}"}));
  EXPECT_TRUE(SearchIds(u"Beta").size() == 1);  // the old record is gone, not kept beside the new one
}

TEST_F(VaultStringFilterTest, ABadRecordStopsTheMergeAndKeepsWhatMergedBeforeIt) {
  CComPtr<IObjectList> list = List({{u"{A}", u"Alpha", nullptr, nullptr},
                                    {nullptr, u"No id", nullptr, nullptr},
                                    {u"{C}", u"Gamma", nullptr, nullptr}});
  // The merge does not roll back: {A} is already cached when the record without an id stops it,
  // and {C} is not reached.
  EXPECT_EQ(filter.AddRecords(list), E_INVALIDARG);
  EXPECT_EQ(CachedIds(), (std::vector<std::u16string>{u"{A}"}));

  CComPtr<IObjectList> emptyRecord = CreateObjectList();
  ASSERT_TRUE(emptyRecord->Append(CreatePropertyCollection()));
  EXPECT_EQ(filter.AddRecords(emptyRecord), E_INVALIDARG);
  CComPtr<IObjectList> notARecord = CreateObjectList();
  // A plain number is no property collection at all, which gives E_FAIL instead of the
  // E_INVALIDARG for a record that lacks its id.
  ASSERT_TRUE(notARecord->AppendDword(7));
  EXPECT_EQ(filter.AddRecords(notARecord), E_FAIL);
  EXPECT_EQ(filter.AddRecords(nullptr), E_INVALIDARG);
  EXPECT_EQ(CachedIds(), (std::vector<std::u16string>{u"{A}"}));
}

TEST_F(VaultStringFilterTest, CapitalsFindAProtectedUserNameOnlyWithTheCryptoObject) {
  ASSERT_EQ(filter.AddRecords(List({{u"{A}", u"Shop", u"https://shop.example/", u"carol.smith@example.com"}})), S_OK);
  // The record holds the user name sealed: without the crypto object it cannot be read.
  EXPECT_TRUE(SearchIds(u"CAROL").empty());
  // The cached record is not added again: its name is unsealed when it is searched, so setting the
  // crypto object later is enough.
  filter.SetCrypto(crypto);
  EXPECT_EQ(SearchIds(u"CAROL.Smith"), (std::vector<std::u16string>{u"{A}"}));

  CComPtr<IObjectList> cached = List({{u"{A}", u"Shop", nullptr, u"carol.smith@example.com"}});
  CComPtr<IFrameworkObject> item;
  ASSERT_TRUE(cached->GetAt(0, item.Put()));
  DWORD field = 0;
  // MatchRecord works on a record handed to it, cached or not, and reports which field matched.
  // "Shop" does not contain the text and the URL is absent, so the match comes from the third
  // field.
  EXPECT_EQ(filter.MatchRecord(u"SMITH", QueryAs<IPropertyCollection>(item.Get()), kFields, 3, &field), S_OK);
  EXPECT_EQ(field, LOGIN_FIELD_USER_NAME);
  EXPECT_EQ(filter.MatchRecord(u"dave", QueryAs<IPropertyCollection>(item.Get()), kFields, 3, &field),
            HR_FILTER_NOT_FOUND);
}

TEST_F(VaultStringFilterTest, ResultsComeBySearchFieldThenInCachedOrder) {
  filter.SetCrypto(crypto);
  ASSERT_EQ(filter.AddRecords(List({
                {u"{user}", u"Mail", u"https://mail.example/", u"bank-admin"},
                {u"{url}", u"Savings", u"https://bank.example/", u"sam"},
                {u"{site1}", u"My Bank", u"https://a.example/", u"x"},
                {u"{none}", u"Shop", u"https://shop.example/", u"y"},
                {u"{site2}", u"BANK of others", u"https://bank.example/", u"z"},
            })),
            S_OK);
  // {site2} holds the text in both its site name and its URL but is listed once, under the earlier
  // field. {user} is cached first yet comes last, because its match is in the last field searched.
  EXPECT_EQ(SearchIds(u"Bank"), (std::vector<std::u16string>{u"{site1}", u"{site2}", u"{url}", u"{user}"}));
}

TEST_F(VaultStringFilterTest, AnEmptyTextFilesEveryRecordUnderTheFirstReadableField) {
  ASSERT_EQ(filter.AddRecords(List({{u"{A}", u"Alpha", u"https://a.example/", nullptr},
                                    {u"{B}", nullptr, u"https://b.example/", nullptr},
                                    {u"{C}", u"Gamma", nullptr, nullptr}})),
            S_OK);
  // {B} has no site name: its first readable field is the URL, so it comes after the others.
  EXPECT_EQ(SearchIds(u""), (std::vector<std::u16string>{u"{A}", u"{C}", u"{B}"}));
}

TEST_F(VaultStringFilterTest, SearchWithNothingCachedOrNothingMatchingLeavesTheOutListAlone) {
  CComPtr<IObjectList> sentinel = CreateObjectList();
  // A raw copy without a reference of its own; comparing it with the sentinel later shows whether
  // a search wrote to the out parameter.
  IObjectList* out = sentinel.Get();
  EXPECT_EQ(filter.Search(u"a", kFields, &out), HR_FILTER_NOT_FOUND);
  EXPECT_EQ(out, sentinel.Get());
  // The cache is still empty here, so these results show that bad arguments are reported ahead of
  // the not-found answer.
  EXPECT_EQ(filter.Search(nullptr, kFields, &out), E_INVALIDARG);
  EXPECT_EQ(filter.Search(u"a", nullptr, &out), E_INVALIDARG);
  ASSERT_EQ(filter.AddRecords(List({{u"{A}", u"Alpha", nullptr, nullptr}})), S_OK);
  EXPECT_EQ(filter.Search(u"zeta", kFields, &out), HR_FILTER_NOT_FOUND);
  EXPECT_EQ(out, sentinel.Get());
}

TEST_F(VaultStringFilterTest, ClearForgetsTheRecordsAndMayRunTwice) {
  EXPECT_EQ(filter.Clear(), S_OK);  // nothing cached yet
  ASSERT_EQ(filter.AddRecords(List({{u"{A}", u"Alpha", nullptr, nullptr}})), S_OK);
  EXPECT_EQ(filter.Clear(), S_OK);
  EXPECT_EQ(filter.Clear(), S_OK);
  EXPECT_TRUE(CachedIds().empty());
  // A cleared filter can be used again, and the new record does not bring the old ones back.
  ASSERT_EQ(filter.AddRecords(List({{u"{B}", u"Beta", nullptr, nullptr}})), S_OK);
  EXPECT_EQ(CachedIds(), (std::vector<std::u16string>{u"{B}"}));
}

}  // namespace
