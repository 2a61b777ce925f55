/*
 * Checks how a CFieldValue takes text, numbers, flags and sealed secrets from a property
 * collection, and how it gives them back. Before each test the fixture publishes a vault key,
 * initializes a crypto object and fills a collection with plain and sealed entries. The tests then
 * load a value with Read or SetString and look at its tag, key and accessors. Sealed text stays
 * encrypted inside the value, so reading it depends on both the crypto object and the key still
 * being published.
 */
#include <gtest/gtest.h>

#include "engine/model/FieldValue.h"
#include "framework/WipingString.h"
#include "platform/services/SharedObjects.h"
#include "platform/services/VaultKeyAgent.h"

namespace {

constexpr GUID kVault = MakeGuid("5473CC73-A058-4D6D-8B03-1FABC0C5BC6B");

// kGuid is stored, but as a type Read refuses; kAbsent is never stored.
enum Key : DWORD { kFlag = 1, kNumber = 2, kDigits = 3, kGuid = 4, kSecret = 5, kCardNumber = 6, kAbsent = 99 };

// Fill data as the engines get it: plain values and sealed protected fields.
class FieldValueTest : public testing::Test {
 protected:
  // Seal encrypts with crypto and writes into data, so the sealed entries come last, after the key
  // is published and both objects exist.
  void SetUp() override {
    uint8_t key[kVaultKeyBytes];
    for (size_t i = 0; i < kVaultKeyBytes; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
    CVaultKeyAgent::Publish(VaultKeyKind::Vault, kVault, key);
    crypto = CreateVaultCrypto();
    ASSERT_EQ(crypto->Initialize(0), S_OK);
    data = CreatePropertyCollection();
    data->SetBool(kFlag, true);
    data->SetLong(kNumber, 42);
    data->SetString(kDigits, u"0123");
    data->SetGuid(kGuid, kVault);
    Seal(kSecret, u"s3cret pass");
    Seal(kCardNumber, u"4111");
  }
  // The agent's keys are static state, so without this a key would carry over into the next test.
  void TearDown() override { CVaultKeyAgent::Reset(); }

  // Stores the ciphertext as binary; Read reports such an entry with tag 15, where a plain string
  // gets 14.
  void Seal(DWORD key, const char16_t* text) {
    CComPtr<IByteBuffer> sealed = CreateByteBuffer();
    ASSERT_EQ(ShdEncryptText(crypto, text, sealed), S_OK);
    data->SetBinary(key, sealed->GetData(), sealed->GetSize());
  }
  // Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
  static std::u16string TextOf(const CFieldValue& value) {
    CWipingString text;
    EXPECT_EQ(value.GetString(text), S_OK);
    return std::u16string(text.ToView());
  }

  CComPtr<IVaultCrypto> crypto;
  CComPtr<IPropertyCollection> data;
};

TEST_F(FieldValueTest, ReadKeepsTheCollectionsTypeAndOnlyThatTypesAccessorAnswers) {
  CFieldValue value(crypto);
  ASSERT_EQ(value.Read(data, kFlag), S_OK);
  EXPECT_EQ(value.Tag(), 1u);
  EXPECT_EQ(value.Key(), kFlag);
  BYTE flag = 0;
  EXPECT_EQ(value.GetBool(&flag), S_OK);
  EXPECT_EQ(flag, 1);
  // Filled beforehand, so a failing GetString that cleared or wrote its output would show.
  CStringW untouched(u"before");
  EXPECT_EQ(value.GetString(untouched), E_FAIL);
  EXPECT_EQ(untouched, u"before");
  EXPECT_FALSE(value.HoldsText());

  // The same object is read again without a Reset: the new type replaces the old one, and GetBool,
  // which worked above, now fails.
  ASSERT_EQ(value.Read(data, kNumber), S_OK);
  EXPECT_EQ(value.Tag(), 6u);
  EXPECT_EQ(value.Number(), 42);
  EXPECT_EQ(value.GetBool(&flag), E_FAIL);

  ASSERT_EQ(value.Read(data, kDigits), S_OK);
  EXPECT_EQ(value.Tag(), 14u);
  EXPECT_EQ(TextOf(value), u"0123");
}

TEST_F(FieldValueTest, AbsentAndForeignKeysLeaveTheValueEmpty) {
  for (DWORD key : {DWORD(kGuid), DWORD(kAbsent)}) {
    CFieldValue value(crypto);
    ASSERT_EQ(value.Read(data, kDigits), S_OK);  // the earlier content goes too
    EXPECT_EQ(value.Read(data, key), E_FAIL) << key;
    EXPECT_EQ(value.Tag(), 0u);
    EXPECT_EQ(value.Key(), -1);
    EXPECT_FALSE(value.HoldsText());
  }
}

TEST_F(FieldValueTest, NullCollectionIsRefusedAndChangesNothing) {
  CFieldValue value(crypto);
  ASSERT_EQ(value.SetString(u"kept"), S_OK);
  // The null check comes before the old content is dropped, unlike a failed lookup, which empties
  // the value.
  EXPECT_EQ(value.Read(nullptr, kDigits), E_INVALIDARG);
  EXPECT_EQ(value.Tag(), 14u);
  EXPECT_EQ(TextOf(value), u"kept");
}

TEST_F(FieldValueTest, EncryptedValueNeedsCryptoAndOpensOnEveryRead) {
  CFieldValue blind(nullptr);
  // Without crypto the failure comes at Read, not at the first GetString, and the sealed bytes are
  // not kept.
  EXPECT_EQ(blind.Read(data, kSecret), E_FAIL);
  EXPECT_FALSE(blind.HasEncryptedBuffer());
  EXPECT_EQ(blind.Tag(), 0u);

  CFieldValue value(crypto);
  ASSERT_EQ(value.Read(data, kSecret), S_OK);
  EXPECT_EQ(value.Tag(), 15u);
  EXPECT_TRUE(value.HoldsText());
  EXPECT_EQ(TextOf(value), u"s3cret pass");
  EXPECT_FALSE(value.IsDigits());
  // Locked vault: the text no longer opens, and the failure is passed on.
  CVaultKeyAgent::Withdraw(VaultKeyKind::Vault, kVault);
  CWipingString text;
  // Read kept only sealed bytes and each GetString opens them anew, so the text that opened above
  // fails once the key is gone.
  EXPECT_EQ(value.GetString(text), NTE_BAD_KEY);
  // IsDigits has no way to report an error, so false can also mean that the text did not open.
  EXPECT_FALSE(value.IsDigits());
}

TEST_F(FieldValueTest, EncryptedDigitsConvert) {
  CFieldValue value(crypto);
  ASSERT_EQ(value.Read(data, kCardNumber), S_OK);
  DWORD number = 0;
  EXPECT_TRUE(value.IsDigits());
  EXPECT_TRUE(value.ToLong(&number));
  EXPECT_EQ(number, 4111u);
}

TEST_F(FieldValueTest, SetNullStringIsAnEmptyTextThatIsNoNumber) {
  CFieldValue value;
  ASSERT_EQ(value.SetString(static_cast<const char16_t*>(nullptr)), S_OK);
  EXPECT_EQ(value.Tag(), 14u);
  EXPECT_EQ(value.Key(), -1);
  EXPECT_EQ(TextOf(value), u"");
  EXPECT_FALSE(value.IsDigits());
  // The 7 must survive: a failed ToLong leaves its output alone.
  DWORD number = 7;
  EXPECT_FALSE(value.ToLong(&number));
  EXPECT_EQ(number, 7u);
}

TEST_F(FieldValueTest, DigitsAndTheirNumber) {
  struct Case {
    const char16_t* text;
    bool digits;
    DWORD number;  // when digits
  };
  // A leading zero does not mean octal, so "0123" gives 123. Digits of other scripts count: U+0663
  // and U+0664 are 3 and 4, giving 34. A sign or a space makes the text no number.
  const Case cases[] = {
      {u"0123", true, 123},        {u"1 2", false, 0},  {u"-1", false, 0},
      {u"12a", false, 0},          {u"\u0663\u0664", true, 34},
      {u"99999999999", true, 2147483647u},  // as the platform's conversion saturates
  };
  for (const Case& c : cases) {
    CFieldValue value;
    ASSERT_EQ(value.SetString(c.text), S_OK);
    EXPECT_EQ(value.IsDigits(), c.digits);
    // No conversion can yield this marker, since results stop at 2147483647, so finding it
    // afterwards proves the output was untouched.
    DWORD number = 0xFFFFFFFF;
    EXPECT_EQ(value.ToLong(&number), c.digits);
    EXPECT_EQ(number, c.digits ? c.number : 0xFFFFFFFFu);
  }
}

TEST_F(FieldValueTest, ResetDropsTheBufferButKeepsTheCrypto) {
  CFieldValue value(crypto);
  ASSERT_EQ(value.Read(data, kSecret), S_OK);
  value.Reset();
  EXPECT_FALSE(value.HasEncryptedBuffer());
  EXPECT_EQ(value.Tag(), 0u);
  EXPECT_EQ(value.Key(), -1);
  EXPECT_EQ(value.Number(), -1);
  EXPECT_EQ(value.Crypto(), crypto.Get());
  // Reading a sealed entry again works only because Reset left the crypto in place.
  ASSERT_EQ(value.Read(data, kCardNumber), S_OK);
  EXPECT_EQ(TextOf(value), u"4111");
}

TEST_F(FieldValueTest, CopiesShareTheBufferAndOutliveTheirSource) {
  auto source = std::make_unique<CFieldValue>(crypto);
  ASSERT_EQ(source->Read(data, kSecret), S_OK);
  CFieldValue copy(*source);
  // Built without crypto; the assignment has to bring it along, or the sealed text could not be
  // opened below.
  CFieldValue assigned;
  assigned = *source;
  // The source goes before the copies are read, so they must hold their own references to the
  // buffer and the crypto.
  source.reset();
  EXPECT_EQ(copy.Tag(), 15u);
  EXPECT_EQ(copy.Key(), kSecret);
  EXPECT_EQ(TextOf(copy), u"s3cret pass");
  EXPECT_EQ(assigned.Crypto(), crypto.Get());
  EXPECT_EQ(TextOf(assigned), u"s3cret pass");
  const CFieldValue& same = assigned;
  // Self-assignment must not release the buffer before taking it over again.
  assigned = same;
  EXPECT_EQ(TextOf(assigned), u"s3cret pass");
}

// Every text the fill code writes passes through a value: it must sit on the wiping manager.
TEST_F(FieldValueTest, TextsAreKeptOnTheWipingManager) {
  CFieldValue set;
  ASSERT_EQ(set.SetString(u"typed password"), S_OK);
  CFieldValue read(crypto);
  ASSERT_EQ(read.Read(data, kDigits), S_OK);
  for (const CFieldValue* value : {&set, &read}) {
    // A string of the same manager shares the value's block instead of copying it.
    CWipingString out;
    ASSERT_EQ(value->GetString(out), S_OK);
    EXPECT_TRUE(out.GetData()->IsShared());
    CFieldValue copy(*value);
    CWipingString fromCopy;
    ASSERT_EQ(copy.GetString(fromCopy), S_OK);
    // out still holds its block here, so equal addresses mean one shared block and not reused
    // memory.
    EXPECT_EQ(fromCopy.GetData(), out.GetData());
  }
}

}  // namespace
