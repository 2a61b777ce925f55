/*
 * Checks the parse preferences object and the string and number collections it hands out. Tests on
 * the fixture start from an object already filled by SetDefaults, while the plain tests build
 * their own objects to see the state before defaults or to compare object counts. Settings are
 * written and read through the named pairs and cross-checked by index through Value, so a pair
 * wired to the wrong slot shows up. The rules engine creator is set through a free function rather
 * than on the object, so the test that installs one also takes it out again.
 */
#include <gtest/gtest.h>

#include "engine/rules/NumberCollection.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RuleData.h"
#include "engine/rules/RulesEngineFactory.h"
#include "engine/rules/StringCollection.h"

namespace {

class ParsePreferencesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on half-filled
  // preferences.
  void SetUp() override { ASSERT_EQ(prefs_->SetDefaults(), S_OK); }
  // Collects the id list in stored order by raising the index until GetIdAt answers E_INVALIDARG,
  // the only thing that ends the loop. With the defaults it takes indexes 0 to 9 and stops at 10.
  std::vector<uint32_t> Ids() {
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    for (uint32_t i = 0; prefs_->GetIdAt(i, &id) != E_INVALIDARG; ++i) ids.push_back(id);
    return ids;
  }
  // gtest builds a new fixture for each test, so changes to these preferences do not carry over.
  CComPtr<CParsePreferencesImpl> prefs_ = CreateFrameworkObject<CParsePreferencesImpl>();
};

TEST_F(ParsePreferencesTest, DefaultsAreTheTable) {
  const uint32_t expected[30] = {0xC1424EA4, 447, 0,  45,  1,   8,   1024, 8,  92, 4,   1024, 8,   75,  48,  18,
                                 600,        30,  3,  175, 100, 2,   500,  1,  750, 48, 64,   150, 128, 15, 500};
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(prefs_->Value(i), expected[i]) << "value " << i;
  uint32_t flags = 0;
  prefs_->GetFlags(&flags);
  EXPECT_EQ(flags, 0xC1424EA4u);
  // Value 30 is 16 bits wide and has its own getter; the loop above covers only 0 to 29.
  uint16_t value30 = 0;
  prefs_->GetPreference30(&value30);
  EXPECT_EQ(value30, 1932);
  EXPECT_EQ(Ids(), (std::vector<uint32_t>{1, 6, 2, 12, 3, 4, 9, 5, 8, 7}));
  uint32_t id = 5;
  EXPECT_EQ(prefs_->GetIdAt(3, &id), S_OK);
  EXPECT_EQ(id, 12u);
  // Ten ids fill indexes 0 to 9, so 10 is the first one past the end. The variable still holds 12
  // from the call before, which makes the 0 below proof that a failing call clears its output.
  EXPECT_EQ(prefs_->GetIdAt(10, &id), E_INVALIDARG);
  EXPECT_EQ(id, 0u);
  EXPECT_TRUE(prefs_->HasId(9));
  EXPECT_FALSE(prefs_->HasId(11));
  CComPtr<INumberCollection> numbers;
  ASSERT_EQ(prefs_->GetNumberList(numbers.Put()), S_OK);
  EXPECT_EQ(static_cast<CNumberCollection*>(numbers.Get())->Items(), (std::vector<uint32_t>{9, 102, 36, 15, 37}));
  CComPtr<IStringCollection> strings;
  // The defaults bring a number list but no string list, so this getter fails until SetStringList
  // has succeeded.
  EXPECT_EQ(prefs_->GetStringList(strings.Put()), E_FAIL);
}

TEST(ParsePreferencesFreshTest, ANewObjectIsAllZeroUntilItGetsItsDefaults) {
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(prefs->Value(i), 0u);
  uint32_t id = 1;
  EXPECT_EQ(prefs->GetIdAt(0, &id), E_INVALIDARG);
  CComPtr<INumberCollection> numbers;
  EXPECT_EQ(prefs->GetNumberList(numbers.Put()), E_FAIL);
}

// Every pair reaches the values the interface names, in argument order.
TEST_F(ParsePreferencesTest, EachPairReadsAndWritesItsOwnValues) {
  using P = CParsePreferencesImpl;
  // One setter and getter pair. The entries of values are the Value indexes behind the arguments,
  // in argument order, and both functions use an array laid out the same way.
  struct Case {
    const char* pair;
    std::vector<size_t> values;
    std::function<void(P&, const uint32_t*)> set;
    std::function<void(P&, uint32_t*)> get;
  };
  // Argument order need not be index order: TextLengthLimits lists {4, 3}, so its first argument,
  // 1001, must land in value 4 and its second, 1002, in value 3.
  const std::vector<Case> cases = {
      {"Flags", {0}, [](P& p, const uint32_t* v) { p.SetFlags(v[0]); }, [](P& p, uint32_t* v) { p.GetFlags(&v[0]); }},
      {"Preference1", {1}, [](P& p, const uint32_t* v) { p.SetPreference1(v[0]); },
       [](P& p, uint32_t* v) { p.GetPreference1(&v[0]); }},
      {"MinElementCount", {2}, [](P& p, const uint32_t* v) { p.SetMinElementCount(v[0]); },
       [](P& p, uint32_t* v) { p.GetMinElementCount(&v[0]); }},
      {"9To12", {9, 10, 11, 12}, [](P& p, const uint32_t* v) { p.SetPreferences9To12(v[0], v[1], v[2], v[3]); },
       [](P& p, uint32_t* v) { p.GetPreferences9To12(&v[0], &v[1], &v[2], &v[3]); }},
      {"TextLengthLimits", {4, 3}, [](P& p, const uint32_t* v) { p.SetTextLengthLimits(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetTextLengthLimits(&v[0], &v[1]); }},
      {"5To8", {5, 6, 7, 8}, [](P& p, const uint32_t* v) { p.SetPreferences5To8(v[0], v[1], v[2], v[3]); },
       [](P& p, uint32_t* v) { p.GetPreferences5To8(&v[0], &v[1], &v[2], &v[3]); }},
      {"13To16", {13, 14, 15, 16},
       [](P& p, const uint32_t* v) { p.SetPreferences13To16(v[0], v[1], v[2], v[3]); },
       [](P& p, uint32_t* v) { p.GetPreferences13To16(&v[0], &v[1], &v[2], &v[3]); }},
      {"17To18", {17, 18}, [](P& p, const uint32_t* v) { p.SetPreferences17To18(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetPreferences17To18(&v[0], &v[1]); }},
      {"Preference24", {24}, [](P& p, const uint32_t* v) { p.SetPreference24(v[0]); },
       [](P& p, uint32_t* v) { p.GetPreference24(&v[0]); }},
      {"AnalysisDelay", {19}, [](P& p, const uint32_t* v) { p.SetAnalysisDelay(v[0]); },
       [](P& p, uint32_t* v) { p.GetAnalysisDelay(&v[0]); }},
      {"RetryTiming", {20, 21}, [](P& p, const uint32_t* v) { p.SetRetryTiming(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetRetryTiming(&v[0], &v[1]); }},
      {"RulesRetryTiming", {22, 23}, [](P& p, const uint32_t* v) { p.SetRulesRetryTiming(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetRulesRetryTiming(&v[0], &v[1]); }},
      {"25To26", {25, 26}, [](P& p, const uint32_t* v) { p.SetPreferences25To26(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetPreferences25To26(&v[0], &v[1]); }},
      {"MinBodySize", {27, 28}, [](P& p, const uint32_t* v) { p.SetMinBodySize(v[0], v[1]); },
       [](P& p, uint32_t* v) { p.GetMinBodySize(&v[0], &v[1]); }},
      {"Preference29", {29}, [](P& p, const uint32_t* v) { p.SetPreference29(v[0]); },
       [](P& p, uint32_t* v) { p.GetPreference29(&v[0]); }},
  };
  for (const Case& c : cases) {
    // A new object for each case, or the numbers written by earlier cases would be counted as
    // changes below.
    CComPtr<P> prefs = CreateFrameworkObject<P>();
    prefs->SetDefaults();
    // No default lies between 1001 and 1004, so a value in that range can only have come from the
    // setter.
    uint32_t in[4] = {1001, 1002, 1003, 1004}, out[4] = {};
    c.set(*prefs, in);
    c.get(*prefs, out);
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(out[i], in[i]) << c.pair;
      EXPECT_EQ(prefs->Value(c.values[i]), in[i]) << c.pair << " value " << c.values[i];
    }
    size_t changed = 0;
    // Each comparison adds 0 or 1. For 9To12 the sum must be 4; a fifth hit would mean an argument
    // also reached a foreign value.
    for (size_t v = 0; v < 30; ++v) changed += prefs->Value(v) >= 1001 && prefs->Value(v) <= 1004;
    EXPECT_EQ(changed, c.values.size()) << c.pair << " touches other values";
  }
  prefs_->SetPreference30(65535);
  uint16_t value30 = 0;
  prefs_->GetPreference30(&value30);
  EXPECT_EQ(value30, 65535);
}

TEST_F(ParsePreferencesTest, ReservedIdsAreRefusedAndChangeNothing) {
  for (uint32_t id : {0u, 100u, 101u}) {
    EXPECT_EQ(prefs_->AddId(id), E_INVALIDARG) << id;
    EXPECT_FALSE(prefs_->HasId(id));
  }
  EXPECT_EQ(Ids().size(), 10u);
  EXPECT_EQ(prefs_->AddId(6), S_OK);  // listed twice, held once
  EXPECT_EQ(Ids().size(), 11u);
  // Id 6 is in the list twice by now, and one clear must remove both entries as well as what HasId
  // answers from.
  EXPECT_EQ(prefs_->ClearIdList(), S_OK);
  EXPECT_TRUE(Ids().empty());
  EXPECT_FALSE(prefs_->HasId(6));
}

TEST_F(ParsePreferencesTest, TheStringListIsSetOnceFromSeparatedText) {
  // A refused null does not use up the single chance to set the list: the next call still
  // succeeds.
  EXPECT_EQ(prefs_->SetStringList(nullptr), E_INVALIDARG);
  // Empty pieces are dropped, so the leading, doubled and trailing separators leave just "a" and
  // "b".
  EXPECT_EQ(prefs_->SetStringList(u";a;;b;"), S_OK);
  CComPtr<IStringCollection> list;
  ASSERT_EQ(prefs_->GetStringList(list.Put()), S_OK);
  uint32_t count = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, 2u);
  CComBSTR item;
  EXPECT_EQ(list->GetAt(1, &item), S_OK);
  EXPECT_EQ(item, u"b");
  EXPECT_EQ(list->GetAt(2, &item), E_INVALIDARG);
  EXPECT_EQ(prefs_->SetStringList(u"c"), E_FAIL);
}

TEST_F(ParsePreferencesTest, SiteTextIsCopiedInAndOut) {
  // Starts as a non-null dummy so that the null seen below must have been written by GetSiteText.
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(prefs_->GetSiteText(nullptr), E_POINTER);
  EXPECT_EQ(prefs_->GetSiteText(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(prefs_->SetSiteText(nullptr), E_INVALIDARG);
  std::u16string site = u"example.com";
  EXPECT_EQ(prefs_->SetSiteText(site.c_str()), S_OK);
  // Altering the caller's buffer after the call shows that the preferences hold their own copy.
  site[0] = u'X';
  CComBSTR copy;
  EXPECT_EQ(prefs_->GetSiteText(&copy), S_OK);
  EXPECT_EQ(copy, u"example.com");
}

// A stand-in of the page model's rules engine.
struct IFakeRulesEngine : IFrameworkObject {
  static constexpr IID iid = IID_IRulesEngine;
};
class CFakeRulesEngine : public CFrameworkObject<IFakeRulesEngine> {};
// Ignores the rule and hands out a new fake. The AddRef gives the caller its own reference,
// because the smart pointer drops its one on return.
HRESULT CreateFakeEngine(CRuleData*, IFrameworkObject** engine) {
  CComPtr<CFakeRulesEngine> created = CreateFrameworkObject<CFakeRulesEngine>();
  *engine = created->GetUnknown();
  (*engine)->AddRef();
  return S_OK;
}

TEST_F(ParsePreferencesTest, TheSiteRuleGetsOneRulesEngine) {
  IRulesEngine* engine = nullptr;
  EXPECT_EQ(prefs_->GetSiteRulesEngine(&engine), E_NOINTERFACE);
  CComPtr<CRuleData> rule = CreateFrameworkObject<CRuleData>();
  // This failure must leave nothing attached, since the same rule is accepted once a creator is
  // set.
  EXPECT_EQ(prefs_->AttachRule(rule), E_NOTIMPL);  // no page model to make engines
  SetRulesEngineCreator(&CreateFakeEngine);
  EXPECT_EQ(prefs_->AttachRule(nullptr), E_INVALIDARG);
  EXPECT_EQ(prefs_->AttachRule(rule), S_OK);
  EXPECT_EQ(prefs_->AttachRule(rule), E_FAIL);
  ASSERT_EQ(prefs_->GetSiteRulesEngine(&engine), S_OK);
  ASSERT_NE(engine, nullptr);
  // The getter handed out a reference that the test has to give back.
  reinterpret_cast<IFrameworkObject*>(engine)->Release();
  SetRulesEngineCreator(nullptr);
  // Uninitialize lets go of the engine, so the getter answers as it did before any rule was
  // attached.
  prefs_->Uninitialize();
  EXPECT_EQ(prefs_->GetSiteRulesEngine(&engine), E_NOINTERFACE);
}

TEST(CollectionTest, ListsAnswerTheirOwnIdAndTheBaseIdAndKeepCopies) {
  // The inner scope ends before the count is read again, so every smart pointer in it has released
  // its object by then; a leaked reference would leave the count higher.
  const int32_t before = g_liveObjectCount.load();
  {
    std::vector<std::u16string> source = {u"a", u"b"};
    CComPtr<CStringCollection> strings;
    ASSERT_EQ(CreateStringCollection(source, strings), S_OK);
    source[0] = u"changed";
    CComPtr<IStringCollection> asInterface = QueryAs<IStringCollection>(strings.Get());
    ASSERT_TRUE(asInterface);
    CComBSTR item;
    EXPECT_EQ(asInterface->GetAt(0, &item), S_OK);
    EXPECT_EQ(item, u"a");
    void* out = &out;
    // The null GUID serves as the base id here. Success yields a reference, released on the next
    // line so that the final count can match.
    EXPECT_EQ(strings->QueryInterface(GUID_NULL, &out), FW_S_OK);
    static_cast<IFrameworkObject*>(out)->Release();
    EXPECT_EQ(strings->QueryInterface(INumberCollection::iid, &out), FW_E_NOINTERFACE);
    EXPECT_EQ(strings->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);

    CComPtr<CNumberCollection> numbers;
    ASSERT_EQ(CreateNumberCollection({4, 5}, numbers), S_OK);
    uint32_t value = 0, count = 0;
    EXPECT_EQ(numbers->GetAt(1, &value), S_OK);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(numbers->GetAt(2, &value), E_INVALIDARG);
    EXPECT_EQ(numbers->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

}  // namespace
