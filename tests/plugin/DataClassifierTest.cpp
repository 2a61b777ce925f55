/*
 * Tests how vault records are turned into the engine's field types. ConvertVaultData picks a table
 * by category number and copies each source field to the targets its rows name; CopyVaultField
 * moves a single value from one key to another. Several source fields can compete for one target,
 * and the winner depends on the kind of row and on the order of the fields. The order in which a
 * test lists its fields is therefore part of its input.
 */
#include "plugin/DataClassifier.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkValueType.h"
#include "platform/win32/ComString.h"
#include "platform/win32/TextConvert.h"

namespace {

using Fields = std::vector<std::pair<DWORD, std::u16string>>;

// A record with text fields in this order (the collection keeps its insertion order).
CComPtr<IPropertyCollection> Record(const Fields& fields) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  // EXPECT is used because gtest's ASSERT macros only work in functions that return void.
  for (const auto& [key, text] : fields) EXPECT_TRUE(record->SetString(key, text.c_str()));
  return record;
}

std::string TextAt(IPropertyCollection* data, DWORD key) {
  CComBSTR text;
  if (!data->GetString(key, &text.m_str)) return "<none>";
  return Utf16ToUtf8(std::u16string_view(text.m_str ? text.m_str : u"", text.Length()));
}

TEST(DataClassifierTest, RefusesMissingCollectionsAndUnknownCategories) {
  CComPtr<IPropertyCollection> source = Record({{100, u"user"}});
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  EXPECT_EQ(ConvertVaultData(7, source, target), E_INVALIDARG);
  EXPECT_EQ(target->GetCount(), 0u);
  EXPECT_EQ(ConvertVaultData(0, nullptr, target), E_INVALIDARG);
  EXPECT_EQ(ConvertVaultData(0, source, nullptr), E_INVALIDARG);
}

TEST(DataClassifierTest, LoginFieldsBecomeTheEngineFieldTypes) {
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  // The fields are out of key order on purpose: 100 goes to 1, 101 to 2 and 2004 to 3, wherever
  // they stand in the record.
  ASSERT_EQ(ConvertVaultData(0, Record({{2004, u"pin"}, {101, u"pw"}, {100, u"user"}, {2000, u"url"}}), target), S_OK);
  EXPECT_EQ(TextAt(target, 1), "user");
  EXPECT_EQ(TextAt(target, 2), "pw");
  EXPECT_EQ(TextAt(target, 3), "pin");
  EXPECT_EQ(target->GetCount(), 3u);  // field 2000 has no row
}

TEST(DataClassifierTest, IdentityDatePartZeroIsLeftOutButOtherTextsAreCopied) {
  struct Case {
    std::u16string day;
    std::string expected;
  };
  // Only the exact text "0" is dropped, with no numeric reading: "0" leaves target 49 absent, but
  // "00" is copied as it is. Fields 108, 109 and 110 go to 49, 50 and 51.
  for (const Case& c : {Case{u"0", "<none>"}, Case{u"00", "00"}, Case{u"", ""}, Case{u"7", "7"}}) {
    CComPtr<IPropertyCollection> target = CreatePropertyCollection();
    ASSERT_EQ(ConvertVaultData(1, Record({{108, c.day}, {109, u"0"}, {110, u"1980"}}), target), S_OK);
    EXPECT_EQ(TextAt(target, 49), c.expected) << Utf16ToUtf8(c.day);
    EXPECT_EQ(TextAt(target, 50), "<none>");
    EXPECT_EQ(TextAt(target, 51), "1980");
  }
}

TEST(DataClassifierTest, OneSourceFieldFillsEveryTargetOfItsRows) {
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  ASSERT_EQ(ConvertVaultData(1, Record({{111, u"555-1234"}}), target), S_OK);
  for (DWORD key : {88u, 10u, 11u, 12u}) EXPECT_EQ(TextAt(target, key), "555-1234") << key;
  EXPECT_EQ(target->GetCount(), 4u);
}

TEST(DataClassifierTest, SecondaryRowsGiveWayToEachOtherButNotToAPrimaryRow) {
  struct Case {
    Fields fields;
    std::string expected;
  };
  // Fields 112 and 113 replace each other's value, while 114 writes only where nothing stands yet
  // and is then not replaced. In the first case 112 writes, 113 replaces it and 114 finds target
  // 62 taken, which leaves "from113".
  const Case cases[] = {
      {{{112, u"from112"}, {113, u"from113"}, {114, u"from114"}}, "from113"},
      {{{114, u"from114"}, {112, u"from112"}, {113, u"from113"}}, "from114"},
      {{{113, u"from113"}, {112, u"from112"}}, "from112"},
  };
  for (const Case& c : cases) {
    CComPtr<IPropertyCollection> target = CreatePropertyCollection();
    ASSERT_EQ(ConvertVaultData(1, Record(c.fields), target), S_OK);
    EXPECT_EQ(TextAt(target, 62), c.expected);
  }
  // The linked entry's table has the same three rows.
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  ConvertVaultData(5, Record({{112, u"from112"}, {113, u"from113"}, {114, u"from114"}}), target);
  EXPECT_EQ(TextAt(target, 10036), "from113");
}

TEST(DataClassifierTest, TheEarlierOfTwoPrimaryRowsWins) {
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  ConvertVaultData(3, Record({{109, u"from109"}, {101, u"from101"}}), target);
  EXPECT_EQ(TextAt(target, 75), "from109");
  // A fresh target is needed, since the value already under 75 would win over both fields of the
  // second record.
  target = CreatePropertyCollection();
  ConvertVaultData(3, Record({{101, u"from101"}, {109, u"from109"}}), target);
  EXPECT_EQ(TextAt(target, 75), "from101");
}

TEST(CopyVaultFieldTest, CopiesEachValueKindAsItIsAndSkipsOthers) {
  CComPtr<IPropertyCollection> source = CreatePropertyCollection();
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  // The zero in the middle would cut the data short if it were copied as text.
  const BYTE sealed[] = {1, 2, 3, 0, 5};
  ASSERT_TRUE(source->SetBool(1, true) && source->SetString(2, u"text") && source->SetBinary(3, sealed, 5) &&
              source->SetDword(4, 9));
  CComBSTR counted(std::u16string(u"a\0b", 3));
  ASSERT_TRUE(source->SetBstr(5, counted));
  // Each value goes to its key plus 10. The DWORD under 4 is a kind that is not copied: the call
  // still answers S_OK, but key 14 stays absent.
  for (DWORD key : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(CopyVaultField(key, key + 10, source, target), S_OK) << key;
  EXPECT_EQ(target->GetValueType(11), DWORD{FW_TYPE_BOOL});
  BYTE flag = 0;
  EXPECT_TRUE(target->GetBool(11, &flag) && flag == 1);
  EXPECT_EQ(TextAt(target, 12), "text");
  CComPtr<IByteBuffer> bytes = CreateByteBuffer();
  ASSERT_TRUE(target->GetBinary(13, bytes));
  EXPECT_EQ(std::vector<BYTE>(bytes->GetData(), bytes->GetData() + bytes->GetSize()), std::vector<BYTE>(sealed, sealed + 5));
  EXPECT_FALSE(target->HasKey(14));
  CComBSTR copied;
  ASSERT_TRUE(target->GetBstr(15, &copied.m_str));
  // Three units, counting the embedded null, show that the length is carried over and not measured
  // again.
  EXPECT_EQ(copied.Length(), 3u);
  EXPECT_EQ(CopyVaultField(99, 1, source, target), S_OK);  // nothing under the key: nothing to copy
  EXPECT_FALSE(target->HasKey(1));
  EXPECT_EQ(CopyVaultField(1, 2, nullptr, target), E_INVALIDARG);
}

}  // namespace
