// Every cut and every flipped bit of a compiled file: the damaged part is refused, whatever is
// still answered is what the intact file answers, and nothing reads outside its buffers (run it
// under ASan).
#include <gtest/gtest.h>

#include "platform/corelib/ObjectList.h"
#include "engine/rules/RulesDataStore.h"
#include "tests/rules/RulesFileFixture.h"

namespace {

// What one store answers, as text: a query that fails shows as "-".
struct Answers {
  std::u16string data, global, rules, row;
};

Answers Ask(CRulesDataStore& store) {
  Answers a;
  CComBSTR text;
  a.data = SUCCEEDED(store.GetDataByName(u"snippet", &text)) ? text.ToString() : u"-";
  a.data += SUCCEEDED(store.GetDataByName(u"other", &text)) ? text.ToString() : u"-";
  a.global = SUCCEEDED(store.GetGlobalValue(u"timeout", &text)) ? text.ToString() : u"-";
  a.global += SUCCEEDED(store.GetGlobalValue(u"bavaria", &text)) ? text.ToString() : u"-";
  CComPtr<IObjectList> row;
  a.row = SUCCEEDED(store.GetGlobalRow(16, row.Put())) ? std::u16string(row->GetCount(), u'#') : u"-";
  CComPtr<CRuleData> rule;
  CComPtr<IObjectList> items, part;
  if (SUCCEEDED(store.GetRuleById(7, rule)) && SUCCEEDED(rule->GetScriptItems(items.Put())) &&
      SUCCEEDED(rule->GetPart(4, part.Put())))
    a.rules = std::u16string(items->GetCount(), u'i') + std::u16string(part->GetCount(), u'p');
  else
    a.rules = u"-";
  return a;
}

class RulesFileDamageTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // With the data sheet stored transformed, damaged deflated streams are met too.
    good_ = files_.Compile(ThreeSheetSource("", 0, GetParam()));
    files_.Install(good_);
    intact_ = AskFresh();
    ASSERT_EQ(intact_.data, u"var x = 1;line one\nline two");
    ASSERT_EQ(intact_.global, u"30germany");
    ASSERT_EQ(intact_.rules, u"iipp");
    ASSERT_EQ(intact_.row, u"##");
    // Byte ranges of the bodies, from the directory.
    const uint32_t header = good_[0] | good_[1] << 8;
    headerEnd_ = header;
  }

  Answers AskFresh() {
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    if (FAILED(store->Load(1, nullptr))) return {u"-", u"-", u"-", u"-"};
    return Ask(*store);
  }

  // Each answer is either the intact one or a refusal.
  void ExpectIntactOrRefused(const Answers& a, const std::string& what) {
    EXPECT_TRUE(a.data == intact_.data || a.data == u"--") << what;
    EXPECT_TRUE(a.global == intact_.global || a.global == u"--") << what;
    EXPECT_TRUE(a.row == intact_.row || a.row == u"-") << what;
    EXPECT_TRUE(a.rules == intact_.rules || a.rules == u"-") << what;
  }

  CRulesFileFixture files_;
  std::vector<uint8_t> good_;
  Answers intact_;
  size_t headerEnd_ = 0;
};

TEST_P(RulesFileDamageTest, EveryCutIsRefusedWhereItCuts) {
  for (size_t size = 0; size < good_.size(); ++size) {
    files_.Install(std::vector<uint8_t>(good_.begin(), good_.begin() + static_cast<ptrdiff_t>(size)));
    const Answers a = AskFresh();
    ExpectIntactOrRefused(a, "cut at " + std::to_string(size));
    if (size < headerEnd_) {
      EXPECT_EQ(a.data + a.global + a.rules, u"-----") << size;
    }
    // The last body is the rules sheet, so it is always cut.
    EXPECT_EQ(a.rules, u"-") << size;
  }
}

TEST_P(RulesFileDamageTest, EveryFlippedBitIsRefusedWhereItLies) {
  for (size_t offset = 0; offset < good_.size(); ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> damaged = good_;
      damaged[offset] ^= static_cast<uint8_t>(1 << bit);
      files_.Install(damaged);
      const Answers a = AskFresh();
      const std::string what = "bit " + std::to_string(bit) + " of byte " + std::to_string(offset);
      ExpectIntactOrRefused(a, what);
      if (offset < headerEnd_) {
        EXPECT_EQ(a.data + a.global + a.rules, u"-----") << what;
      }
      // Exactly one body (or the header) holds the byte: something must be refused.
      EXPECT_TRUE(a.data == u"--" || a.global == u"--" || a.rules == u"-") << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTransformed, RulesFileDamageTest, ::testing::Bool());

}  // namespace
