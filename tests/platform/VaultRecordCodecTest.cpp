/*
 * Encodes property records to bytes and decodes them again, once with a value of each kind and
 * once with bytes damaged in a known place. Decoding is all or nothing: one bad field yields a
 * null record, not a partial one.
 */
#include <gtest/gtest.h>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/ObjectList.h"
#include "platform/services/VaultRecordCodec.h"

namespace {

TEST(VaultRecordCodecTest, EveryValueKindRoundTrips) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  // The zero in the middle shows that binary values go by their length and do not end at a zero.
  const BYTE sealed[] = {1, 2, 0, 255};
  CComPtr<IObjectList> members = CreateObjectList();
  ASSERT_TRUE(members->Append(CreateFrameworkString(u"login-1")));
  ASSERT_TRUE(members->AppendDword(42));
  ASSERT_TRUE(members->AppendString(u"text"));
  ASSERT_TRUE(record->SetString(0, u"{id}") && record->SetBool(2001, true) && record->SetDword(4001, 7) &&
              record->SetLong(5, -3) && record->SetQword(10003, 0x1122334455667788ULL) &&
              record->SetBinary(101, sealed, sizeof sealed) &&
              record->SetGuid(6, MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF")) &&
              record->SetObject(10000, members));
  std::vector<BYTE> bytes;
  ASSERT_TRUE(EncodeVaultRecord(record, &bytes));
  CComPtr<IPropertyCollection> back = DecodeVaultRecord(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  std::vector<BYTE> again;
  ASSERT_TRUE(EncodeVaultRecord(back, &again));
  // Comparing the second encoding with the first covers all the values at once, including their
  // order.
  EXPECT_EQ(again, bytes);
  CComPtr<IObjectList> list;
  ASSERT_TRUE(back->GetObject(10000, IObjectList::iid, list.Out()));
  EXPECT_EQ(list->GetCount(), 3u);
}

TEST(VaultRecordCodecTest, DamagedBytesGiveNothing) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  // The offsets in the cases below rest on this record: magic at 0, value count at 4, then the
  // text value's type at 12 and its length from 13. Text takes two bytes a unit, so a length
  // lowered by one is odd.
  ASSERT_TRUE(record->SetString(2000, u"https://a.example/") && record->SetDword(4001, 1));
  std::vector<BYTE> good;
  ASSERT_TRUE(EncodeVaultRecord(record, &good));
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"bad magic", [](std::vector<BYTE>& b) { b[0] = 'X'; }},
      {"cut short", [](std::vector<BYTE>& b) { b.resize(b.size() - 1); }},
      {"trailing byte", [](std::vector<BYTE>& b) { b.push_back(0); }},
      {"count too large", [](std::vector<BYTE>& b) { b[4] = 0xFF; }},
      {"length past the end", [](std::vector<BYTE>& b) { b[13] = 0xFF; }},
      {"odd text length", [](std::vector<BYTE>& b) { b[13] -= 1; }},
      {"unknown type", [](std::vector<BYTE>& b) { b[12] = 99; }},
      {"empty", [](std::vector<BYTE>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bytes = good;
    c.damage(bytes);
    // In the empty case there is no byte to read, so the size has to be checked before the magic.
    EXPECT_FALSE(DecodeVaultRecord(bytes.data(), bytes.size()));
  }
}

}  // namespace
