#include <gtest/gtest.h>

#include "tests/vault/VaultTestEnvironment.h"
#include "vault/VaultRecordRef.h"

namespace {

ULONG References(IFrameworkObject* object) {
  object->AddRef();
  return object->Release();
}

class VaultRecordRefTest : public testing::Test {
 protected:
  CVaultTestEnvironment env;
  CComPtr<IPropertyCollection> fields = CreatePropertyCollection();
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
};

TEST_F(VaultRecordRefTest, CopiesShareTheFieldsAndHoldOneReferenceEach) {
  const ULONG fieldRefs = References(fields), cryptoRefs = References(crypto);
  {
    CVaultRecordRef record(fields, crypto);
    CVaultRecordRef copy(record);
    EXPECT_EQ(References(fields), fieldRefs + 2);
    EXPECT_EQ(References(crypto), cryptoRefs + 2);
    ASSERT_TRUE(copy.SetSiteName(u"Bank"));
    CStringW site;
    ASSERT_TRUE(record.GetString(LOGIN_FIELD_SITE_NAME, site));
    EXPECT_EQ(site.ToView(), u"Bank");
    EXPECT_EQ(copy.GetCollection(), fields.Get());
  }
  EXPECT_EQ(References(fields), fieldRefs);
  EXPECT_EQ(References(crypto), cryptoRefs);
}

TEST_F(VaultRecordRefTest, SelfAssignmentChangesNothingAndANullCryptoIsTakenOver) {
  const ULONG fieldRefs = References(fields), cryptoRefs = References(crypto);
  CVaultRecordRef record(fields, crypto);
  CVaultRecordRef& alias = record;
  record = alias;
  EXPECT_EQ(record.GetCollection(), fields.Get());
  EXPECT_EQ(record.GetCrypto(), crypto.Get());
  EXPECT_EQ(References(fields), fieldRefs + 1);
  EXPECT_EQ(References(crypto), cryptoRefs + 1);

  CComPtr<IPropertyCollection> otherFields = CreatePropertyCollection();
  const CVaultRecordRef plain(otherFields, nullptr);
  record = plain;
  EXPECT_EQ(record.GetCollection(), otherFields.Get());
  EXPECT_EQ(record.GetCrypto(), nullptr);
  EXPECT_EQ(References(fields), fieldRefs);  // the target's own were released
  EXPECT_EQ(References(crypto), cryptoRefs);
  EXPECT_EQ(References(otherFields), 3u);  // the test, `plain` and `record`
}

TEST_F(VaultRecordRefTest, AnEmptyRecordCopiesAsEmpty) {
  const CVaultRecordRef empty;
  CVaultRecordRef copy(empty);
  EXPECT_EQ(copy.GetCollection(), nullptr);
  EXPECT_EQ(copy.GetCrypto(), nullptr);
  CVaultRecordRef filled(fields, crypto);
  filled = empty;
  EXPECT_EQ(filled.GetCollection(), nullptr);
  EXPECT_EQ(filled.GetCrypto(), nullptr);
}

}  // namespace
