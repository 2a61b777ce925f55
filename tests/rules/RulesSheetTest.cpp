/*
 * Builds rule payloads with the test writer, parses them into a rules sheet and checks what the
 * rule objects give back. The fixture parses into a new sheet and then looks rules up by id, so a
 * lookup needs a Parse before it. The refusal tests first parse an intact payload and then change
 * or cut a copy, which ties each failure to that one change. Another test shares one sheet between
 * threads, and the last one drives a rule object without a sheet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/rules/RuleData.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/RulesSheet.h"

namespace {

// A failed encoding is reported with EXPECT because the ASSERT macros need a function that returns
// void.
std::vector<uint8_t> Rules(const std::vector<RuleRecord>& rules) {
  std::vector<uint8_t> payload;
  std::string error;
  EXPECT_TRUE(CSheetPayloadWriter::EncodeRules(rules, payload, error)) << error;
  return payload;
}

// Flattens a list to text so that one comparison covers both order and kind. A number becomes #
// and its last decimal digit: 3 gives #3, but 14 would give #4, so references in these tests stay
// below 10. A null list gives an empty vector.
std::vector<std::u16string> Texts(IObjectList* list) {
  std::vector<std::u16string> out;
  for (DWORD i = 0; list && i < list->GetCount(); ++i) {
    if (list->GetItemType(i) != FW_TYPE_STRING) {
      DWORD v = 0;
      list->GetDword(i, &v);
      out.push_back(u"#" + std::u16string(1, static_cast<char16_t>(u'0' + v % 10)));
      continue;
    }
    // One unit more than the item's length leaves room for a terminator, which is popped again
    // before the comparison.
    std::u16string text(static_cast<size_t>(list->GetItemLength(i)) + 1, u'\0');
    list->GetString(i, text.data(), static_cast<DWORD>(text.size()));
    text.pop_back();
    out.push_back(text);
  }
  return out;
}

class RulesSheetTest : public ::testing::Test {
 protected:
  HRESULT Parse(const std::vector<uint8_t>& payload) {
    // Each call puts a new sheet in sheet_, so nothing carries over from an earlier Parse, and the
    // fixture lets go of the sheet before.
    sheet_ = CreateFrameworkObject<CRulesSheet>(nullptr);
    return sheet_->Parse(payload.data(), payload.size(), &sink_, false);
  }
  CComPtr<CRuleData> Rule(uint32_t id) {
    CComPtr<CRuleData> rule;
    EXPECT_EQ(sheet_->GetRuleById(id, rule), S_OK) << id;
    return rule;
  }

  struct : ISheetRowSink {
    HRESULT OnRow(const std::u16string&, IFrameworkObject*) override { return S_OK; }
  } sink_;
  CComPtr<CRulesSheet> sheet_;
};

TEST_F(RulesSheetTest, ARuleKeepsItsScriptItemsInOrderAndItsPartsByNumber) {
  // Part 4 comes twice with part 6 between, so the expected a, b shows texts gathered by part
  // number in payload order.
  RuleRecord rule{7, {3, 0, 5}, {"first();", "", "second();"}, {{4, "a"}, {6, "z"}, {4, "b"}}};
  ASSERT_EQ(Parse(Rules({rule})), S_OK);
  CComPtr<CRuleData> data = Rule(7);
  CComPtr<IObjectList> items, part;
  ASSERT_EQ(data->GetScriptItems(items.Put()), S_OK);
  // References first (the 0 skipped), then the texts (the empty one skipped).
  EXPECT_EQ(Texts(items), (std::vector<std::u16string>{u"#3", u"#5", u"first();", u"second();"}));
  ASSERT_EQ(data->GetPart(4, part.Put()), S_OK);
  EXPECT_EQ(Texts(part), (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(data->GetPart(6, part.Put()), S_OK);
  EXPECT_EQ(Texts(part), (std::vector<std::u16string>{u"z"}));
  // Number 3 is in range but absent from this rule, while 0 and 10 are out of range; the answer is
  // the same.
  EXPECT_EQ(data->GetPart(3, part.Put()), E_INVALIDARG);
  EXPECT_EQ(data->GetPart(0, part.Put()), E_INVALIDARG);
  EXPECT_EQ(data->GetPart(10, part.Put()), E_INVALIDARG);
}

TEST_F(RulesSheetTest, ARuleWhoseOnlyReferenceIsZeroHasNoScriptItems) {
  // Parse accepts the record. With the 0 skipped nothing is left, and the getter answers E_FAIL
  // instead of handing out an empty list.
  ASSERT_EQ(Parse(Rules({RuleRecord{1, {0}, {}, {}}})), S_OK);
  CComPtr<IObjectList> items;
  EXPECT_EQ(Rule(1)->GetScriptItems(items.Put()), E_FAIL);
}

TEST_F(RulesSheetTest, TwoRecordsOfOneIdKeepTheFirst) {
  ASSERT_EQ(Parse(Rules({RuleRecord{5, {}, {"one"}, {}}, RuleRecord{5, {}, {"two"}, {}}})), S_OK);
  EXPECT_EQ(sheet_->Count(), 1u);
  CComPtr<IObjectList> items;
  ASSERT_EQ(Rule(5)->GetScriptItems(items.Put()), S_OK);
  EXPECT_EQ(Texts(items), (std::vector<std::u16string>{u"one"}));
  CComPtr<CRuleData> missing;
  EXPECT_EQ(sheet_->GetRuleById(0, missing), E_INVALIDARG);
  EXPECT_EQ(sheet_->GetRuleById(6, missing), E_INVALIDARG);
}

TEST_F(RulesSheetTest, ARuleIsMadeOnceFromThePayloadAsItWasRead) {
  std::vector<uint8_t> payload = Rules({RuleRecord{9, {4}, {"go();"}, {{1, ".c #login"}, {1, ".c #next"}}},
                                        RuleRecord{10, {}, {"other();"}, {}}});
  ASSERT_EQ(Parse(payload), S_OK);
  // The caller's buffer may go once the sheet is parsed: the sheet reads its own copy.
  std::fill(payload.begin(), payload.end(), uint8_t{0xEE});
  CComPtr<CRuleData> first = Rule(9), again = Rule(9);
  // Equal pointers show that the second request returned the rule made by the first, not an equal
  // copy.
  EXPECT_EQ(first.Get(), again.Get());
  CComPtr<IObjectList> items, part;
  ASSERT_EQ(first->GetScriptItems(items.Put()), S_OK);
  EXPECT_EQ(Texts(items), (std::vector<std::u16string>{u"#4", u"go();"}));
  ASSERT_EQ(first->GetPart(1, part.Put()), S_OK);
  EXPECT_EQ(Texts(part), (std::vector<std::u16string>{u".c #login", u".c #next"}));
  items.Reset();
  ASSERT_EQ(Rule(10)->GetScriptItems(items.Put()), S_OK);
  EXPECT_EQ(Texts(items), (std::vector<std::u16string>{u"other();"}));

  // Parsed again, the sheet answers from the new payload only.
  ASSERT_EQ(Parse(Rules({RuleRecord{11, {}, {"new();"}, {}}})), S_OK);
  EXPECT_EQ(sheet_->Count(), 1u);
  CComPtr<CRuleData> gone;
  EXPECT_EQ(sheet_->GetRuleById(9, gone), E_INVALIDARG);
  items.Reset();
  ASSERT_EQ(Rule(11)->GetScriptItems(items.Put()), S_OK);
  EXPECT_EQ(Texts(items), (std::vector<std::u16string>{u"new();"}));
}

TEST(RulesSheetStress, ThreadsAskingForOneRuleAtOnceGetTheSameRule) {
  std::vector<RuleRecord> records;
  for (uint32_t id = 1; id <= 200; ++id) records.push_back(RuleRecord{id, {}, {"f();"}, {{2, "x"}}});
  const std::vector<uint8_t> payload = Rules(records);
  CComPtr<CRulesSheet> sheet = CreateFrameworkObject<CRulesSheet>(nullptr);
  struct : ISheetRowSink {
    HRESULT OnRow(const std::u16string&, IFrameworkObject*) override { return S_OK; }
  } sink;
  ASSERT_EQ(sheet->Parse(payload.data(), payload.size(), &sink, false), S_OK);
  constexpr int kThreads = 4;
  // 201 slots let an id index its row directly, with slot 0 unused. Each thread writes only its
  // own row, so no lock is needed. The raw pointers hold no reference and are only compared.
  std::vector<std::vector<CRuleData*>> seen(kThreads, std::vector<CRuleData*>(201));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 200; ++round) {
        // 7 shares no factor with 200, so 200 rounds take a thread through each id once. The 13
        // staggers the threads: thread 1 asks for id 14 in round 0, thread 0 reaches it in round
        // 59 (59 * 7 = 413, 413 % 200 = 13, plus 1).
        const uint32_t id = 1 + (round * 7 + static_cast<uint32_t>(t) * 13) % 200;
        CComPtr<CRuleData> rule;
        if (SUCCEEDED(sheet->GetRuleById(id, rule))) seen[t][id] = rule.Get();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (uint32_t id = 1; id <= 200; ++id) {
    CComPtr<CRuleData> rule;
    ASSERT_EQ(sheet->GetRuleById(id, rule), S_OK);
    for (int t = 0; t < kThreads; ++t)
      if (seen[t][id]) {
        EXPECT_EQ(seen[t][id], rule.Get()) << id;
      }
  }
}

TEST_F(RulesSheetTest, APartNumberOutsideOneToNineFailsTheWholeParse) {
  const std::vector<uint8_t> good = Rules({RuleRecord{1, {}, {}, {{2, "text"}}}});
  ASSERT_EQ(Parse(good), S_OK);
  const size_t partWord = 4 + 8 + 1 + 1;  // count, record word and id, n, m
  for (uint8_t number : {0, 10, 11, 15}) {
    std::vector<uint8_t> damaged = good;
    // The part number sits in the top four bits of the word's second byte. The low four bits are
    // kept, so only the number changes; 10 puts 0xA there, and 15 is the largest value that fits.
    damaged[partWord + 1] = static_cast<uint8_t>((damaged[partWord + 1] & 0x0F) | number << 4);
    EXPECT_EQ(Parse(damaged), E_FAIL) << int(number);
  }
}

TEST_F(RulesSheetTest, ThePayloadMustBeConsumedExactly) {
  const std::vector<uint8_t> good = Rules({RuleRecord{1, {9}, {"s"}, {{1, "p"}}}, RuleRecord{2, {}, {}, {}}});
  ASSERT_EQ(Parse(good), S_OK);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_EQ(Parse(longer), E_FAIL);
  // Cuts at each length from 0 up, so a cut inside a count, a header or a text is covered alike.
  for (size_t size = 0; size < good.size(); ++size)
    EXPECT_NE(Parse(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(size))), S_OK) << size;
  std::vector<uint8_t> moreCounted = good;
  // The count's low byte now claims three records where two follow.
  moreCounted[0] = 3;
  EXPECT_EQ(Parse(moreCounted), E_FAIL);
}

TEST_F(RulesSheetTest, RecordsWhoseFieldsLeaveTheirRecordAreRefused) {
  const std::vector<uint8_t> good = Rules({RuleRecord{1, {}, {"abc"}, {}}});
  ASSERT_EQ(Parse(good), S_OK);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Offsets follow the layout of the one record: count at 0, record length from 4, part count at
  // 7, id at 8, two counts at 12 and 13, and the first script's length at 14. Each case changes a
  // single byte.
  const Case cases[] = {
      {"record length 0", 4, 0},
      {"record length past the payload", 4, 0xF0},
      {"record length shorter than its content", 4, static_cast<uint8_t>(good[4] - 1)},
      {"rule id 0", 8, 0},
      {"script length past the record", 14, 0x40},
      {"part count without parts", 7, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = good;
    damaged[c.at] = c.value;
    EXPECT_EQ(Parse(damaged), E_FAIL) << c.what;
  }
}

TEST(RuleDataTest, APartKeepsItsFirstListAndRefusesNumbersOutsideItsRange) {
  CComPtr<CRuleData> rule = CreateFrameworkObject<CRuleData>();
  CComPtr<IObjectList> first = CreateObjectList(), second = CreateObjectList();
  first->AppendString(u"first");
  EXPECT_EQ(rule->SetPart(2, first), S_OK);
  // The second list is dropped although the call succeeds; the pointer comparison below shows that
  // the first one stayed.
  EXPECT_EQ(rule->SetPart(2, second), S_OK);
  EXPECT_EQ(rule->SetPart(0, first), E_INVALIDARG);
  EXPECT_EQ(rule->SetPart(10, first), E_INVALIDARG);
  EXPECT_EQ(rule->SetPart(3, nullptr), E_INVALIDARG);
  CComPtr<IObjectList> got;
  ASSERT_EQ(rule->GetPart(2, got.Put()), S_OK);
  EXPECT_EQ(got.Get(), first.Get());
  void* out = &out;
  EXPECT_EQ(rule->QueryInterface(IObjectList::iid, &out), FW_E_NOINTERFACE);
  // Uninitialize empties the rule, so part 2 is then answered like a part that was never set.
  rule->Uninitialize();
  EXPECT_EQ(rule->GetPart(2, got.Put()), E_INVALIDARG);
}

}  // namespace
