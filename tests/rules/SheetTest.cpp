/*
 * Feeds hand-made and writer-made payloads to the base sheet parser and compares the rows it
 * delivers to a recording sink. The sink turns each list object back into plain vectors, so a test
 * can check name, kind and values together. One sheet and one sink serve a whole fixture test,
 * with the recorded rows cleared before each parse. The remaining tests cover the list readers,
 * host name normalization with and without a domains sheet, and the sheet as a counted object.
 */
#include <gtest/gtest.h>

#include "engine/rules/NumberCollection.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/Sheet.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/StringCollection.h"

namespace {

// Keeps every row it is given, as text for the comparisons.
struct CRecordingSink : ISheetRowSink {
  struct Row {
    std::u16string name;
    bool numbers = false;
    std::vector<uint32_t> values;
    std::vector<std::u16string> strings;
  };
  // The kind of list is found by asking for its interface, numbers first. Only then is the pointer
  // cast to the concrete collection, whose items are copied so that the row outlives the list.
  HRESULT OnRow(const std::u16string& name, IFrameworkObject* list) override {
    Row row;
    row.name = name;
    if (CComPtr<INumberCollection> numbers = QueryAs<INumberCollection>(list)) {
      row.numbers = true;
      row.values = static_cast<CNumberCollection*>(numbers.Get())->Items();
    } else if (CComPtr<IStringCollection> strings = QueryAs<IStringCollection>(list)) {
      row.strings = static_cast<CStringCollection*>(strings.Get())->Items();
    }
    rows.push_back(row);
    return S_OK;
  }
  std::vector<Row> rows;
};

// With numericNames the row's number is written in place of its name, so Parse must be given the
// same flag to read the payload back.
std::vector<uint8_t> Rows(const std::vector<SheetRow>& rows, bool numericNames = false, bool utf8 = true) {
  std::vector<uint8_t> payload;
  std::string error;
  EXPECT_TRUE(CSheetPayloadWriter::EncodeRows(rows, numericNames, utf8, payload, error)) << error;
  return payload;
}

SheetRow Strings(std::u16string name, std::vector<std::u16string> strings) {
  SheetRow row;
  row.name = std::move(name);
  row.strings = std::move(strings);
  return row;
}
SheetRow Numbers(std::u16string name, std::vector<uint32_t> numbers, uint16_t number = 0) {
  SheetRow row;
  row.name = std::move(name);
  row.number = number;
  row.isNumbers = true;
  row.numbers = std::move(numbers);
  return row;
}

class SheetParseTest : public ::testing::Test {
 protected:
  HRESULT Parse(const std::vector<uint8_t>& payload, bool numericNames = false) {
    // The sink lives as long as the fixture, so without this the rows of an earlier payload would
    // be counted again.
    sink_.rows.clear();
    return sheet_->Parse(payload.data(), payload.size(), &sink_, numericNames);
  }
  CComPtr<CSheet> sheet_ = CreateFrameworkObject<CSheet>(nullptr, SHEET_TYPE_LANGUAGE);
  CRecordingSink sink_;
};

TEST_F(SheetParseTest, AnEmptyListTakesItsWordAndTheNextRowFollows) {
  // The accented letter takes two bytes in UTF-8 but one unit in UTF-16, so both encodings must
  // measure their lengths correctly to reach the same text.
  for (bool utf8 : {true, false}) {
    ASSERT_EQ(Parse(Rows({Strings(u"empty", {}), Numbers(u"none", {}), Strings(u"next", {u"a", u"b\u00E9"})},
                         false, utf8)),
              S_OK);
    ASSERT_EQ(sink_.rows.size(), 3u);
    EXPECT_EQ(sink_.rows[0].name, u"empty");
    EXPECT_FALSE(sink_.rows[0].numbers);
    EXPECT_TRUE(sink_.rows[0].strings.empty());
    EXPECT_TRUE(sink_.rows[1].numbers);
    EXPECT_TRUE(sink_.rows[1].values.empty());
    EXPECT_EQ(sink_.rows[2].name, u"next");
    EXPECT_EQ(sink_.rows[2].strings, (std::vector<std::u16string>{u"a", u"b\u00E9"}));
  }
}

TEST_F(SheetParseTest, NumericNamesAreUnsignedAndTextNamesLowerCased) {
  // 65535 is the largest 16-bit name; read as a signed value it would come out as -1.
  ASSERT_EQ(Parse(Rows({Numbers(u"", {1, 0xFFFFFFFF}, 65535), Numbers(u"", {}, 0)}, true), true), S_OK);
  ASSERT_EQ(sink_.rows.size(), 2u);
  EXPECT_EQ(sink_.rows[0].name, u"65535");
  EXPECT_EQ(sink_.rows[0].values, (std::vector<uint32_t>{1, 0xFFFFFFFF}));
  EXPECT_EQ(sink_.rows[1].name, u"0");

  // Both rows arrive although their names are equal once lower-cased: the parser does not merge
  // duplicates.
  ASSERT_EQ(Parse(Rows({Strings(u"Name", {u"X"}), Strings(u"NAME", {u"Y"})})), S_OK);
  ASSERT_EQ(sink_.rows.size(), 2u);
  EXPECT_EQ(sink_.rows[0].name, u"name");
  EXPECT_EQ(sink_.rows[1].name, u"name");
  EXPECT_EQ(sink_.rows[1].strings[0], u"Y");  // only names are lower-cased
}

TEST_F(SheetParseTest, ACutPayloadDeliversTheRowsBeforeTheCutAndFails) {
  const std::vector<uint8_t> whole = Rows({Strings(u"first", {u"one"}), Numbers(u"second", {1, 2, 3})});
  ASSERT_EQ(Parse(whole), S_OK);
  // Row count 2, name word 2, "first" 5, list word 2, string word 2, "one" 3: the first row ends
  // at byte 16. A cut at 15 delivers no row, one at 16 or later delivers the first row and still
  // fails.
  const size_t firstRowEnd = 2 + 2 + 5 + 2 + 2 + 3;
  for (size_t size = 0; size < whole.size(); ++size) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
    EXPECT_NE(Parse(cut), S_OK) << size;
    EXPECT_EQ(sink_.rows.size(), size >= firstRowEnd ? 1u : 0u) << size;
  }
}

TEST_F(SheetParseTest, MalformedPayloadsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  };
  // Words are little-endian with a flag in the top bit: on a string it means UTF-8 instead of
  // UTF-16, on a list numbers instead of strings. So 0x02, 0x80 opens a list of two numbers, which
  // needs 8 bytes where the case has 4, and 0x02, 0x00 before a name asks for two UTF-16 units, 4
  // bytes where 3 remain.
  const Case cases[] = {
      {"no rows", {0, 0}},
      {"row count only", {1, 0}},
      {"empty row name", {1, 0, 0x00, 0x80, 0x00, 0x00}},
      {"number list longer than the payload", {1, 0, 0x01, 0x80, 'a', 0x02, 0x80, 1, 0, 0, 0}},
      {"string list longer than the payload", {1, 0, 0x01, 0x80, 'a', 0x02, 0x00, 0x01, 0x80, 'x'}},
      {"string longer than the payload", {1, 0, 0x01, 0x80, 'a', 0x01, 0x00, 0x05, 0x80, 'x'}},
      {"UTF-16 name with an odd byte", {1, 0, 0x02, 0x00, 'a', 0, 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.payload), E_FAIL) << c.what;
  EXPECT_EQ(sheet_->Parse(nullptr, 0, &sink_, false), E_INVALIDARG);
  const uint8_t one[] = {1, 0};
  EXPECT_EQ(sheet_->Parse(one, sizeof one, nullptr, false), E_INVALIDARG);
}

TEST_F(SheetParseTest, ListReadersReportWhatTheyTookOnlyOnSuccess) {
  // The list takes 2 + 2 * 4 = 10 bytes; the trailing 0xEE belongs to whatever follows and must
  // not be counted. The 77 is a marker that shows whether consumed was written.
  const uint8_t numbers[] = {0x02, 0x80, 1, 0, 0, 0, 2, 0, 0, 0, 0xEE};
  std::vector<uint32_t> values;
  size_t consumed = 77;
  EXPECT_EQ(sheet_->ReadNumberList(numbers, sizeof numbers, &values, &consumed), S_OK);
  EXPECT_EQ(consumed, 10u);
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 2}));
  consumed = 77;
  EXPECT_EQ(sheet_->ReadNumberList(numbers, 9, &values, &consumed), E_FAIL);
  EXPECT_EQ(consumed, 77u);
  const uint8_t empty[] = {0x00, 0x80};
  EXPECT_EQ(sheet_->ReadNumberList(empty, sizeof empty, &values, &consumed), S_OK);
  EXPECT_EQ(consumed, 2u);

  // The flag belongs to each string, so one list may mix encodings: x is one UTF-8 byte and y one
  // UTF-16 unit, 2 + 3 + 4 = 9 bytes in all.
  const uint8_t strings[] = {0x02, 0x00, 0x01, 0x80, 'x', 0x01, 0x00, 'y', 0};
  std::vector<std::u16string> texts;
  consumed = 77;
  EXPECT_EQ(sheet_->ReadStringList(strings, sizeof strings, &texts, &consumed), S_OK);
  EXPECT_EQ(consumed, sizeof strings);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"x", u"y"}));
  consumed = 77;
  EXPECT_EQ(sheet_->ReadStringList(strings, sizeof strings - 1, &texts, &consumed), E_FAIL);
  EXPECT_EQ(consumed, 77u);
  EXPECT_EQ(sheet_->ReadStringList(nullptr, 4, &texts, &consumed), E_INVALIDARG);
}

// A domains sheet that knows every host it is asked about, and remembers the key.
class CKnowingDomains : public CSheet {
 public:
  CKnowingDomains() : CSheet(nullptr, SHEET_TYPE_DOMAINS) {}
  HRESULT GetLanguagesForKeys(CStringCollection* keys, CComPtr<CStringCollection>& languages) override {
    askedKey = std::u16string(keys->At(0));
    return CreateStringCollection({u"germany"}, languages);
  }
  std::u16string askedKey;
};

TEST(NormalizeHostNameTest, DigitsAndWwwGoUnlessTheDomainsSheetKnowsTheHost) {
  struct Case {
    std::u16string_view host;
    std::u16string_view alone;
    std::u16string_view known;
  };
  const Case cases[] = {
      {u"WWW.Shop42.Example.COM", u"shop.example.com", u"shop42.example.com"},
      {u"..#a1.b", u"a.b", u"#a1.b"},
      {u"www.", u"", u""},
      {u"mail.host9.de", u"mail.host.de", u"mail.host9.de"},
  };
  for (const Case& c : cases) {
    std::u16string host(c.host);
    EXPECT_EQ(CSheet::NormalizeHostNameWith(nullptr, host), S_OK);
    EXPECT_EQ(host, c.alone);
    CComPtr<CKnowingDomains> domains = CreateFrameworkObject<CKnowingDomains>();
    host = c.host;
    EXPECT_EQ(CSheet::NormalizeHostNameWith(domains, host), S_OK);
    EXPECT_EQ(host, c.known);
    EXPECT_EQ(domains->askedKey, u"." + std::u16string(c.alone));
  }
  // A sheet without a container has no domains sheet to ask.
  CComPtr<CSheet> plain = CreateFrameworkObject<CSheet>(nullptr, SHEET_TYPE_PREFERENCES);
  std::u16string host = u"www.a1.com";
  EXPECT_EQ(plain->NormalizeHostName(host), S_OK);
  EXPECT_EQ(host, u"a.com");
}

TEST(SheetObjectTest, SheetsAnswerNoInterfaceAndCountAsLiveObjects) {
  // Taken as a difference, since objects from elsewhere in the process may already be counted.
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<CSheet> sheet = CreateFrameworkObject<CSheet>(nullptr, SHEET_TYPE_LANGUAGE);
    EXPECT_EQ(g_liveObjectCount.load(), before + 1);
    // Starts non-null, so the null seen below must have been written by the failing call.
    void* out = &out;
    EXPECT_EQ(sheet->QueryInterface(GUID_NULL, &out), FW_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sheet->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);
    SheetEntry entry;
    entry.name = u"x";
    // The entry has no body offset yet and is refused as an argument. Setting one gets the next
    // call past that check.
    EXPECT_EQ(sheet->Load(u"C:\\x", entry, nullptr), E_INVALIDARG);
    entry.bodyOffset = 40;
    EXPECT_EQ(sheet->Load(u"C:\\x", entry, nullptr), E_FAIL);  // no container
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

}  // namespace
