#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rules/DomainsSheet.h"
#include "platform/win32/Format.h"
#include "engine/rules/RulesDataStore.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/Sheets.h"
#include "engine/rules/URLBasedDataSheet.h"
#include "engine/rules/WideStringHash.h"
#include "platform/win32/TextConvert.h"

namespace {

const char* const kDomains = R"json(
    {"name": "domains", "rows": [
      {"name": "unitedstates", "strings": ["en", ".com", ".xy.zz"]}]})json";

std::string Source(const std::string& records) {
  return R"({"version": "1.0.0.0", "sheets": [)" + std::string(kDomains) +
         R"(, {"name": "urlbaseddata", "records": [)" + records + "]}]}";
}

// A file with the domains sheet and a URL-based data sheet of the given payload bytes.
std::vector<uint8_t> FileWithPayload(std::vector<uint8_t> payload) {
  RulesFileLayout layout;
  std::string error;
  EXPECT_TRUE(CRulesCompiler::CompileToLayout(R"({"version": "1.0.0.0", "sheets": [)" + std::string(kDomains) + "]}",
                                              "test.json", layout, error))
      << error;
  layout.sheets.push_back(RulesFileSheet{.name = u"urlbaseddata", .payload = std::move(payload)});
  return CRulesFileFixture::Write(layout);
}

class URLBasedDataSheetTest : public ::testing::Test {
 protected:
  void Install(const std::string& records) { Load(CRulesFileFixture::Compile(Source(records))); }
  void Load(const std::vector<uint8_t>& file) {
    files_.Install(file);
    store_ = CreateFrameworkObject<CRulesDataStore>();
    ASSERT_EQ(store_->Load(1, nullptr), S_OK);
  }
  HRESULT SheetResult() {
    CComPtr<CURLBasedDataSheet> sheet;
    return store_->Sheets().GetURLBasedDataSheet(sheet);
  }
  CComPtr<CURLBasedDataSheet> Sheet() {
    CComPtr<CURLBasedDataSheet> sheet;
    EXPECT_EQ(store_->Sheets().GetURLBasedDataSheet(sheet), S_OK);
    return sheet;
  }
  // The flags found for a URL, or -1 when the lookup fails.
  int Flags(std::u16string_view url) {
    CComPtr<IURLDataItem> item;
    const HRESULT hr = store_->LookupUrlBasedData(std::u16string(url).c_str(), item.Put());
    if (FAILED(hr)) {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(item.Get(), nullptr);
      return -1;
    }
    return item->GetFlags(nullptr);
  }

  CRulesFileFixture files_;
  CComPtr<CRulesDataStore> store_;
};

TEST_F(URLBasedDataSheetTest, PayloadsAreReadRecordByRecordAndMustBeConsumedExactly) {
  Load(FileWithPayload({0, 0, 0, 0}));
  EXPECT_EQ(Sheet()->KeyedCount(), 0u);

  // High half 2, low half 0: a pattern record of flags 2. High half 1, low half 65535: a keyed
  // record of flags 1 (the low half carries nothing).
  const uint64_t key = HashWideString64(u"shop.xy.zz/p");
  std::vector<uint8_t> two = {2, 0, 0, 0, 0x00, 0x00, 0x02, 0x00, 0x01, 0x80, 'x', 0xFF, 0xFF, 0x01, 0x00};
  for (int i = 0; i < 8; ++i) two.push_back(static_cast<uint8_t>(key >> (8 * i)));
  Load(FileWithPayload(two));
  EXPECT_EQ(Sheet()->PatternCount(), 1u);
  EXPECT_EQ(Sheet()->KeyedCount(), 1u);
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/p"), 1);

  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  };
  const Case damaged[] = {
      {"a byte after the last record", {0, 0, 0, 0, 0}},
      {"more records counted than present", {1, 0, 0, 0}},
      {"a key cut short", {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
      {"an empty pattern", {1, 0, 0, 0, 0, 0, 2, 0, 0x00, 0x80}},
      {"a pattern longer than the payload", {1, 0, 0, 0, 0, 0, 2, 0, 0x09, 0x80, 'a'}},
      {"a record count without its bytes", {1, 0}},
  };
  for (const Case& c : damaged) {
    Load(FileWithPayload(c.payload));
    EXPECT_EQ(SheetResult(), E_FAIL) << c.what;  // the container keeps no half-read sheet
    EXPECT_EQ(Flags(u"https://login.shop.xy.zz/p"), -1) << c.what;
  }
}

TEST_F(URLBasedDataSheetTest, EachHostSuffixIsTriedWithThePathThenAloneThenAgainstThePatterns) {
  Install(R"({"site": "shop.xy.zz/p", "flags": 12},
             {"site": "other.com", "flags": 32},
             {"site": "shop.xy.zz/a", "flags": 64},
             {"pattern": "pat\\.xy\\.zz/.*", "flags": 8})");
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/p"), 12);           // the shorter suffix with the path
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/P/"), 12);          // lower case, no trailing "/"
  EXPECT_EQ(Flags(u"https://www.other.com/any/page"), 32);       // the site alone
  EXPECT_EQ(Flags(u"https://shop.xy.zz/a;jsessionid=1;x"), 64);  // the text before the first ";"
  EXPECT_EQ(Flags(u"https://pat.xy.zz/x?y"), 8 | 2);             // bit 1 marks the pattern record
  EXPECT_EQ(Flags(u"https://nothing.xy.zz/p"), -1);
  EXPECT_EQ(Flags(u"https://localhost/p"), -1);  // no suffixes at all
  EXPECT_EQ(Flags(u"not a url"), -1);
  CComPtr<IURLDataItem> item;
  ASSERT_EQ(store_->LookupUrlBasedData(u"https://login.shop.xy.zz/p", item.Put()), S_OK);
  uint16_t flags = 0;
  EXPECT_EQ(item->GetFlags(&flags), 0x000C);
  EXPECT_EQ(flags, 0x000C);
  EXPECT_EQ(item->GetFlagBit2(), 1u);
}

TEST_F(URLBasedDataSheetTest, ASiteRecordWithBitZeroEndsTheLookupWithoutAResult) {
  Install(R"({"site": "shop.xy.zz", "flags": 1}, {"pattern": ".*", "flags": 8})");
  EXPECT_EQ(Flags(u"https://shop.xy.zz/q"), -1);  // the pattern would have matched
  EXPECT_EQ(Flags(u"https://login.other.com/q"), 8 | 2);
}

// Without a path the URL text is keyed as written less its "www": the dot stays.
TEST_F(URLBasedDataSheetTest, AUrlWithoutAPathIsKeyedWithTheDotAfterWww) {
  Install(R"({"site": ".example.com", "flags": 16}, {"site": "wiki.com", "flags": 4})");
  struct Case {
    std::u16string_view url;
    int flags;
  };
  const Case cases[] = {
      {u"http://www.example.com", 16}, {u"https://WWW.example.com/", 16},
      {u"http://example.com", -1},     // "example.com" has no record
      {u"http://wiki.com", 4},         // the first letters of a host stay
      {u"http://www.wiki.com", 4},     // no ".wiki.com": the site record
  };
  for (const Case& c : cases) EXPECT_EQ(Flags(c.url), c.flags) << Utf16ToUtf8(c.url);

  // A site record with bit 0 gives nothing through the site key, so www must not reach it as the
  // URL text.
  Install(R"({"site": "example.com", "flags": 33})");
  EXPECT_EQ(Flags(u"http://www.example.com"), -1);
  EXPECT_EQ(Flags(u"http://example.com"), 33);  // the URL text itself
}

TEST_F(URLBasedDataSheetTest, ARepeatedLookupGivesTheSameResultAfterRememberingAMiss) {
  Install(R"({"site": "shop.xy.zz/p", "flags": 12}, {"pattern": "never", "flags": 8})");
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/p"), 12);
  EXPECT_EQ(Sheet()->UnmatchedCount(), 1u);  // login.shop.xy.zz/p found no pattern
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/p"), 12);
  EXPECT_EQ(Sheet()->UnmatchedCount(), 1u);
}

// Without a path every suffix forms the same URL text; a miss remembered for the longer suffix
// must not skip the shorter suffix's own record.
TEST_F(URLBasedDataSheetTest, ARememberedMissSparesOnlyThePatternScan) {
  Install(R"({"site": "shop.xy.zz", "flags": 16}, {"pattern": "never", "flags": 8})");
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz"), 16);
  EXPECT_EQ(Flags(u"https://login.shop.xy.zz/"), 16);
  EXPECT_EQ(Sheet()->UnmatchedCount(), 1u);
}

TEST_F(URLBasedDataSheetTest, RememberedMissesAreBounded) {
  Install(R"({"pattern": "never", "flags": 8})");
  const size_t many = CURLBasedDataSheet::kUnmatchedKeysSize + 50;
  for (size_t i = 0; i < many; ++i) EXPECT_EQ(Flags(FormatWide(u"https://site.com/p%zu", i)), -1);
  EXPECT_EQ(Sheet()->UnmatchedCount(), CURLBasedDataSheet::kUnmatchedKeysSize);
}

TEST_F(URLBasedDataSheetTest, APatternThatDoesNotCompileEndsTheScanButNotTheKeyedLookups) {
  std::vector<uint8_t> payload = {2, 0, 0, 0, 0, 0, 2, 0, 0x02, 0x80, '(', 'x'};
  const uint64_t key = HashWideString64(u"site.com");
  for (uint8_t b : {0, 0, 4, 0}) payload.push_back(b);
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(key >> (8 * i)));
  Load(FileWithPayload(payload));
  EXPECT_EQ(Flags(u"https://site.com/a"), 4);
  EXPECT_EQ(Flags(u"https://other.com/a"), -1);
  EXPECT_EQ(Sheet()->UnmatchedCount(), 0u);  // not a miss: the scan did not run to its end
}

TEST(URLDataItemTest, ItemsAreFrameworkObjectsWithTheirFlags) {
  const int32_t before = g_liveObjectCount.load();
  {
    IURLDataItem* raw = reinterpret_cast<IURLDataItem*>(1);
    EXPECT_EQ(CreateUrlDataItem(nullptr, &raw), E_INVALIDARG);
    EXPECT_EQ(raw, nullptr);
    URLDataRecord record;
    record.flags = 0x0003;
    CComPtr<IURLDataItem> item;
    ASSERT_EQ(CreateUrlDataItem(&record, item.Put()), S_OK);
    EXPECT_EQ(item->GetFlagBit2(), 0u);
    EXPECT_EQ(item->GetFlags(nullptr), 3);
    void* out = nullptr;
    EXPECT_EQ(item->QueryInterface(IURLDataItem::iid, &out), FW_S_OK);
    static_cast<IURLDataItem*>(out)->Release();
    EXPECT_EQ(item->QueryInterface(GUID_NULL, &out), FW_S_OK);
    static_cast<IFrameworkObject*>(out)->Release();
    EXPECT_EQ(item->QueryInterface(IRulesDataStore::iid, &out), FW_E_NOINTERFACE);
    EXPECT_EQ(item->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);
    EXPECT_EQ(g_liveObjectCount.load(), before + 1);
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

}  // namespace
