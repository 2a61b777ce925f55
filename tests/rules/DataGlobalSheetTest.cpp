/*
 * Checks how data sheets and global sheets read payloads produced by CSheetPayloadWriter, and what
 * their lookups answer afterwards. The data-sheet tests parse into a fresh sheet and look texts up
 * by name or by hash, or damage a payload and expect it to be refused. The global-sheet tests go
 * through Load, then read rows as lists or the names of row 1 as values. A lookup is meaningful
 * only after a successful parse.
 */
#include <gtest/gtest.h>

#include "engine/rules/DataSheet.h"
#include "engine/rules/GlobalSheet.h"
#include "platform/win32/TextConvert.h"
#include "tests/rules/RulesFileFixture.h"

namespace {

// Parse wants a row sink; the data-sheet tests look only at the lookups, so this one accepts any
// row and drops it.
struct : ISheetRowSink {
  HRESULT OnRow(const std::u16string&, IFrameworkObject*) override { return S_OK; }
} g_unusedSink;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value; on failure
// the writer's error text is printed.
std::vector<uint8_t> Data(const std::vector<DataEntry>& entries, bool utf8 = true) {
  std::vector<uint8_t> payload;
  std::string error;
  EXPECT_TRUE(CSheetPayloadWriter::EncodeData(entries, utf8, payload, error)) << error;
  return payload;
}

TEST(DataSheetTest, EntriesAreFoundByTheirNameAsWrittenAndTheFirstOfAKeyWins) {
  for (bool utf8 : {true, false}) {
    CComPtr<CDataSheet> sheet = CreateFrameworkObject<CDataSheet>(nullptr);
    const std::vector<uint8_t> payload = Data({{HashSheetName(u"Script"), u"first \u20AC"},
                                               {HashSheetName(u"Script"), u"second"},
                                               {HashSheetName(u"other"), u"x"}},
                                              utf8);
    ASSERT_EQ(sheet->Parse(payload.data(), payload.size(), &g_unusedSink, false), S_OK);
    CComBSTR text;
    EXPECT_EQ(sheet->GetByName(u"Script", &text), S_OK);
    EXPECT_EQ(text, u"first \u20AC");
    // The key is the hash of the name as written, so another case is another key.
    EXPECT_EQ(sheet->GetByName(u"script", &text), E_INVALIDARG);
    EXPECT_EQ(sheet->GetByName(u"", &text), E_INVALIDARG);
    EXPECT_EQ(sheet->GetByHash(0, &text), E_INVALIDARG);
  }
}

TEST(DataSheetTest, ManyEntriesInAnyOrderAreEachFoundWithTheirFirstText) {
  // Keys in no order, every tenth written twice, texts ASCII and not: each is found, the first
  // of a key wins, and the caller's buffer may go after the parse.
  std::vector<DataEntry> entries;
  // 7919 and 1000 have no common factor, so the names run through entry0 to entry999 once each in
  // scattered order: i = 999 gives entry81, 998 gives entry162 and 0 gives entry0.
  for (int i = 999; i >= 0; --i) {
    const std::u16string name = u"entry" + Utf8ToUtf16(std::to_string(i * 7919 % 1000));
    entries.push_back({HashSheetName(name), name + (i % 3 ? u" text" : u" téxt €")});
    // The second entry follows the first directly, so a parse that kept the last text would return
    // u"later".
    if (i % 10 == 0) entries.push_back({HashSheetName(name), u"later"});
  }
  for (bool utf8 : {true, false}) {
    std::vector<uint8_t> payload = Data(entries, utf8);
    CComPtr<CDataSheet> sheet = CreateFrameworkObject<CDataSheet>(nullptr);
    ASSERT_EQ(sheet->Parse(payload.data(), payload.size(), &g_unusedSink, false), S_OK);
    // A sheet that still pointed into this buffer would read zeros from here on.
    std::fill(payload.begin(), payload.end(), uint8_t{0});
    // 1100 entries were written, 100 of them repeats, and a repeated key counts once.
    EXPECT_EQ(sheet->Count(), 1000u);
    for (const DataEntry& entry : entries) {
      if (entry.text == u"later") continue;
      CComBSTR text;
      ASSERT_EQ(sheet->GetByHash(entry.key, &text), S_OK);
      EXPECT_EQ(std::u16string(text.View()), entry.text);
    }
    CComBSTR text;
    // One past the highest name written.
    EXPECT_EQ(sheet->GetByName(u"entry1000", &text), E_INVALIDARG);
  }
}

TEST(DataSheetTest, TheCallerGetsACopyOfItsOwn) {
  CComPtr<CDataSheet> sheet = CreateFrameworkObject<CDataSheet>(nullptr);
  const std::vector<uint8_t> payload = Data({{HashSheetName(u"k"), u"value"}});
  ASSERT_EQ(sheet->Parse(payload.data(), payload.size(), &g_unusedSink, false), S_OK);
  CComBSTR first, second;
  ASSERT_EQ(sheet->GetByName(u"k", &first), S_OK);
  ASSERT_EQ(sheet->GetByName(u"k", &second), S_OK);
  // Different addresses show that each caller owns its string and frees it separately.
  EXPECT_NE(first.m_str, second.m_str);
  sheet.Reset();  // the sheet goes, as after a reload; the texts stay
  EXPECT_EQ(first, u"value");
  EXPECT_EQ(second, u"value");
}

TEST(DataSheetTest, APayloadThatIsNotConsumedExactlyIsRefused) {
  const std::vector<uint8_t> good = Data({{1, u"a"}, {2, u"bc"}});
  std::vector<uint8_t> moreCounted = good, longer = good, emptyText = good;
  // Byte 0 belongs to the entry count, 2 here. Raising it to 3 promises an entry the payload does
  // not have, while the extra byte of `longer` is left over after the last entry.
  moreCounted[0] = 3;
  longer.push_back(0);
  emptyText[8] = 0;  // first text word: length 0
  for (const std::vector<uint8_t>* payload : {&moreCounted, &longer, &emptyText}) {
    CComPtr<CDataSheet> sheet = CreateFrameworkObject<CDataSheet>(nullptr);
    EXPECT_EQ(sheet->Parse(payload->data(), payload->size(), &g_unusedSink, false), E_FAIL);
  }
  // Tries every shorter prefix, from no bytes at all to one byte short. Any result other than S_OK
  // will do, since the failure code may depend on where the cut falls.
  for (size_t size = 0; size < good.size(); ++size) {
    CComPtr<CDataSheet> sheet = CreateFrameworkObject<CDataSheet>(nullptr);
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_NE(sheet->Parse(cut.data(), cut.size(), &g_unusedSink, false), S_OK) << size;
  }
}

class GlobalSheetTest : public ::testing::Test {
 protected:
  // The sheet is its own row sink here, so the rows found by Parse come back to it through OnRow.
  // `numericNames` must be the same for encoding and parsing. Each call replaces the sheet of the
  // one before.
  void Load(const std::vector<SheetRow>& rows, bool numericNames) {
    std::vector<uint8_t> payload;
    std::string error;
    ASSERT_TRUE(CSheetPayloadWriter::EncodeRows(rows, numericNames, true, payload, error)) << error;
    sheet_ = CreateFrameworkObject<CGlobalSheet>(nullptr);
    ASSERT_EQ(sheet_->Parse(payload.data(), payload.size(), sheet_.Get(), numericNames), S_OK);
  }
  static SheetRow Row(std::u16string name, std::vector<std::u16string> strings) {
    SheetRow row;
    row.name = std::move(name);
    row.strings = std::move(strings);
    return row;
  }
  // Checks the result code itself, so a call expecting E_FAIL can ignore the returned text. The
  // code also tells a stored empty value from a missing name.
  std::u16string Value(std::u16string_view name, HRESULT expected = S_OK) {
    CComBSTR text;
    EXPECT_EQ(sheet_->GetValue(name, &text), expected);
    return text.ToString();
  }
  CComPtr<CGlobalSheet> sheet_;
};

TEST_F(GlobalSheetTest, OnlyRowsOneToSixteenAreKept) {
  // Rows 0 and 17 lie just outside the range, 16 is its upper end, and u"abc" has no leading
  // digits to make a key.
  Load({Row(u"0", {u"a"}), Row(u"17", {u"b"}), Row(u"abc", {u"c"}), Row(u"16", {u"d"}), Row(u"3x", {u"e"})}, false);
  CComPtr<IObjectList> list;
  EXPECT_EQ(sheet_->GetRow(0, list.Put()), E_INVALIDARG);
  EXPECT_EQ(sheet_->GetRow(17, list.Put()), E_INVALIDARG);
  ASSERT_EQ(sheet_->GetRow(16, list.Put()), S_OK);
  EXPECT_EQ(list->GetCount(), 1u);
  ASSERT_EQ(sheet_->GetRow(3, list.Put()), S_OK);  // leading digits make the key
  // The largest 32-bit value, which would wrap to 0 if one were added to it before the range
  // check.
  EXPECT_EQ(sheet_->GetRow(4294967295u, list.Put()), E_INVALIDARG);
}

TEST_F(GlobalSheetTest, RowOneNamesKeepTheirFirstValueAndAreFoundWhateverTheirCase) {
  Load({Row(u"1", {u"timeout;30", u"timeout;45", u"Region;Bavaria;x", u"empty;"}), Row(u"2", {u"a.com;b.com"})},
       false);
  EXPECT_EQ(Value(u"timeout"), u"30");
  EXPECT_EQ(Value(u"TIMEOUT"), u"30");
  EXPECT_EQ(Value(u"region"), u"Bavaria;x");  // split at the first separator only
  EXPECT_EQ(Value(u"empty"), u"");
  Value(u"a.com", E_FAIL);  // only row 1 holds named values
  CComPtr<IObjectList> row;
  ASSERT_EQ(sheet_->GetRow(2, row.Put()), S_OK);
  // Outside row 1 the separator has no meaning, and u"a.com;b.com" stays one string item.
  EXPECT_EQ(row->GetItemType(0), static_cast<DWORD>(FW_TYPE_STRING));
}

TEST_F(GlobalSheetTest, AStringWithoutSeparatorStopsTheRowAndALaterRowReplacesTheList) {
  // The first row gives a = 1, then stops at u"timeout", so b is never reached. The second adds c
  // = 3, but a keeps its 1. Names thus gather over both rows, while the list for key 1 is
  // replaced.
  Load({Row(u"1", {u"a;1", u"timeout", u"b;2"}), Row(u"1", {u"c;3", u"a;9"})}, false);
  EXPECT_EQ(Value(u"a"), u"1");
  Value(u"b", E_FAIL);
  EXPECT_EQ(Value(u"c"), u"3");
  CComPtr<IObjectList> row;
  ASSERT_EQ(sheet_->GetRow(1, row.Put()), S_OK);
  EXPECT_EQ(row->GetCount(), 2u);  // the last row of a key is the one kept
}

TEST_F(GlobalSheetTest, NumberRowsBecomeNumberItems) {
  SheetRow numbers;
  // With numeric names the row is keyed by this number and not by `name`.
  numbers.number = 5;
  numbers.isNumbers = true;
  numbers.numbers = {11, 22};
  Load({numbers}, true);
  CComPtr<IObjectList> row;
  ASSERT_EQ(sheet_->GetRow(5, row.Put()), S_OK);
  DWORD value = 0;
  // Items count from zero, so index 1 is the second number, 22.
  ASSERT_TRUE(row->GetDword(1, &value));
  EXPECT_EQ(value, 22u);
}

}  // namespace
