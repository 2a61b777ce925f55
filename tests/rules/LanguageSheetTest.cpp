#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Format.h"
#include "engine/rules/LanguageSheet.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/PatternMatcher.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

uint32_t H(std::u16string_view word) { return HashSheetName(word); }

std::vector<std::u16string> Strings(IStringCollection* list) {
  std::vector<std::u16string> out;
  uint32_t count = 0;
  if (!list || FAILED(list->GetCount(&count))) return out;
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR item;
    list->GetAt(i, &item);
    out.push_back(item.ToString());
  }
  return out;
}

// A language sheet fed its rows directly, as the default parser would deliver them.
class LanguageSheetTest : public ::testing::Test {
 protected:
  void Words(const char16_t* row, std::vector<uint32_t> hashes) {
    CComPtr<CNumberCollection> list;
    ASSERT_EQ(CreateNumberCollection(hashes, list), S_OK);
    sheet_->OnRow(row, list->GetUnknown());
  }
  void Texts(const char16_t* row, std::vector<std::u16string> texts) {
    CComPtr<CStringCollection> list;
    ASSERT_EQ(CreateStringCollection(texts, list), S_OK);
    sheet_->OnRow(row, list->GetUnknown());
  }
  std::pair<HRESULT, uint32_t> Match(std::u16string_view text, bool patterns = true) {
    uint32_t type = 77;
    const HRESULT hr = sheet_->MatchText(text, patterns, &type);
    return {hr, type};
  }
  std::u16string PatternOf(uint32_t type) {
    std::u16string pattern;
    EXPECT_TRUE(sheet_->GetPattern(type, &pattern)) << type;
    return pattern;
  }

  CComPtr<CLanguageSheet> sheet_ = CreateFrameworkObject<CLanguageSheet>(nullptr);
};

TEST_F(LanguageSheetTest, RowKeysPickWordRowsPatternRowsAndStringRows) {
  Words(u"7", {H(u"passwort"), H(u"kennwort")});
  Words(u"9", {H(u"passwort"), H(u"benutzer")});  // the first field type of a word stays
  Texts(u"8", {u"p1", u"p2"});                    // only the first string is the pattern
  Texts(u"79", {u"forty"});
  Words(u"80", {H(u"vierzig")});
  Texts(u"10002", {u"first"});
  Texts(u"10004", {u"second"});
  Texts(u"252", {u"a", u"b"});
  Texts(u"252", {u"later"});  // a string row keeps its first list

  EXPECT_EQ(sheet_->GetWordFieldType(u"Passwort"), 4u);
  EXPECT_EQ(sheet_->GetWordFieldType(u"kennwort"), 4u);
  EXPECT_EQ(sheet_->GetWordFieldType(u"benutzer"), 5u);
  EXPECT_EQ(PatternOf(4), u"p1");
  EXPECT_EQ(PatternOf(40), u"forty");
  EXPECT_EQ(sheet_->GetWordFieldType(u"vierzig"), 40u);
  EXPECT_EQ(PatternOf(0), u"first");  // both land under field type 0; the first stays
  CComPtr<IStringCollection> row;
  ASSERT_EQ(sheet_->GetRow(4, row.Put()), S_OK);
  EXPECT_EQ(Strings(row), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(LanguageSheetTest, RowsOfTheWrongListKindOrWithoutAKeyChangeNothing) {
  Texts(u"7", {u"not numbers"});
  Words(u"8", {H(u"x")});
  Texts(u"abc", {u"p"});
  Texts(u"0", {u"p"});
  Words(u"", {H(u"y")});
  sheet_->OnRow(u"8", nullptr);
  EXPECT_EQ(sheet_->WordCount(), 0u);
  EXPECT_FALSE(sheet_->GetPattern(4, nullptr));
  // _wtoi reads leading white space, a sign and the leading digits.
  Words(u" 7abc", {H(u"wort")});
  EXPECT_EQ(sheet_->GetWordFieldType(u"wort"), 4u);
  Words(u"-7", {H(u"minus")});  // no field type
  EXPECT_EQ(sheet_->GetWordFieldType(u"minus"), 0u);
}

TEST_F(LanguageSheetTest, MatchTextTakesWordsFirstThenWholeTextPatterns) {
  Words(u"3", {H(u"email")});
  Texts(u"10", {u"e.?mail"});
  Texts(u"12", {u"(user|login)\\s*name"});
  struct Case {
    std::u16string_view text;
    bool patterns;
    HRESULT result;
    uint32_t type;
  };
  const Case cases[] = {
      {u"EMail", true, S_OK, 2},            // a listed word, found without regard to case
      {u"e-mail", true, S_FALSE, 5},        // only a pattern
      {u"E-Mail", true, S_FALSE, 5},        // the text is lower-cased before matching
      {u"my email here", true, E_FAIL, 0},  // the pattern must cover the whole text
      {u"login name", true, S_FALSE, 6},   {u"e-mail", false, E_FAIL, 0},  // patterns not allowed
      {u"nothing", false, E_FAIL, 0},
      {u"LOG\u0130N NAME", true, S_FALSE, 6},  // a unit past ASCII lowers through the tables
      {u"\u00c9MAIL", true, E_FAIL, 0},       // "\u00e9mail" is no listed word
  };
  for (const Case& c : cases) {
    const auto [hr, type] = Match(c.text, c.patterns);
    EXPECT_EQ(hr, c.result) << Utf16ToUtf8(c.text);
    EXPECT_EQ(type, c.type) << Utf16ToUtf8(c.text);
  }
  uint32_t type = 9;
  EXPECT_EQ(sheet_->MatchText(u"", true, &type), E_INVALIDARG);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(sheet_->MatchText(u"x", true, nullptr), E_POINTER);
}

// Labels longer than the sheet's stack buffer are lower-cased on the heap, and words and patterns
// see all of them.
TEST_F(LanguageSheetTest, LongLabelsMatchWholeAsShortOnesDo) {
  const std::u16string longWord(300, u'W');
  Words(u"3", {H(ToLowerWide(longWord))});
  Texts(u"10", {u"x+y"});
  for (size_t length : {255u, 256u, 257u, 4000u}) {
    const std::u16string label = std::u16string(length - 1, u'X') + u'Y';
    EXPECT_EQ(Match(label), (std::pair<HRESULT, uint32_t>{S_FALSE, 5})) << length;
    EXPECT_EQ(Match(label.substr(0, length - 1) + u'Z'), (std::pair<HRESULT, uint32_t>{E_FAIL, 0})) << length;
  }
  EXPECT_EQ(Match(longWord), (std::pair<HRESULT, uint32_t>{S_OK, 2}));
  EXPECT_EQ(Match(longWord + u'W'), (std::pair<HRESULT, uint32_t>{E_FAIL, 0}));
}

// The null-terminated form, which the store passes on, measures the label while it lowers it: it
// must answer as the view form does, around the stack buffer's end and with units that only the
// case tables lower.
TEST_F(LanguageSheetTest, TheTerminatedFormAnswersAsTheViewForm) {
  Words(u"3", {H(u"email"), H(std::u16string(256, u'w'))});
  Texts(u"10", {u"e.?mail"});
  Texts(u"12", {u"(user|login)\\s*name"});
  Texts(u"14", {u"z+"});
  std::vector<std::u16string> labels = {u"EMail", u"E-Mail", u"LOG\u0130N NAME", u"\u00c9MAIL", u"x",
                                        std::u16string(256, u'W'), std::u16string(257, u'W')};
  for (size_t length : {255u, 256u, 257u, 4000u}) labels.push_back(std::u16string(length, u'Z'));
  for (const std::u16string& label : labels)
    for (bool patterns : {true, false}) {
      uint32_t viewType = 77, terminatedType = 77;
      const HRESULT view = sheet_->MatchText(std::u16string_view(label), patterns, &viewType);
      EXPECT_EQ(sheet_->MatchText(label.c_str(), patterns, &terminatedType), view) << label.size();
      EXPECT_EQ(terminatedType, viewType) << label.size();
    }
  // Not all of them miss, or the comparison proves nothing.
  uint32_t type = 0;
  EXPECT_EQ(sheet_->MatchText(u"LOG\u0130N NAME", true, &type), S_FALSE);
  EXPECT_EQ(type, 6u);
  EXPECT_EQ(sheet_->MatchText(std::u16string(256, u'W').c_str(), true, &type), S_OK);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(sheet_->MatchText(std::u16string(4000, u'Z').c_str(), true, &type), S_FALSE);
  EXPECT_EQ(type, 7u);
  type = 9;
  EXPECT_EQ(sheet_->MatchText(static_cast<const char16_t*>(nullptr), true, &type), E_INVALIDARG);
  EXPECT_EQ(type, 0u);
}

// Words are found by the hash the lowering makes on its way: labels with units past ASCII, lowered
// through the tables after the first pass, find their words in both forms, as the file's hash says.
TEST_F(LanguageSheetTest, LabelsPastAsciiFindTheirWordsInBothForms) {
  Words(u"3", {H(u"e-mail-adresse"), H(u"straße"), H(u"kennwört")});
  for (const char16_t* label : {u"E-Mail-Adresse", u"STRAßE", u"Kennwört", u"KENNWÖRT"}) {
    uint32_t viewType = 0, terminatedType = 0;
    EXPECT_EQ(sheet_->MatchText(std::u16string_view(label), false, &viewType), S_OK) << Utf16ToUtf8(label);
    EXPECT_EQ(sheet_->MatchText(label, false, &terminatedType), S_OK) << Utf16ToUtf8(label);
    EXPECT_EQ(viewType, 2u);
    EXPECT_EQ(terminatedType, 2u);
  }
  uint32_t type = 0;
  EXPECT_EQ(sheet_->MatchText(u"STRASSE", false, &type), E_FAIL);
}

// A pattern under field type 0 (rows from 10002 up) names no field: it must neither answer "no
// type" nor hide the real patterns after it.
TEST_F(LanguageSheetTest, PatternsOfFieldTypeZeroAreSkippedInTheScan) {
  Texts(u"10002", {u".*"});  // matches everything, and would be tried first
  Texts(u"8", {u"pass.*"});
  EXPECT_EQ(Match(u"password"), std::make_pair(S_FALSE, 4u));
  EXPECT_EQ(Match(u"anything else"), std::make_pair(E_FAIL, 0u));
}

TEST_F(LanguageSheetTest, WordsOfNoFieldTypeDoNotHideALaterRealOne) {
  Words(u"300", {H(u"zip")});  // above 248: no field type
  Words(u"7", {H(u"zip")});
  EXPECT_EQ(Match(u"zip", false), std::make_pair(S_OK, 4u));
}

TEST_F(LanguageSheetTest, APatternThatDoesNotCompileEndsTheScanAtItsPlace) {
  CTraceCapture traces(TRACE_LEVEL_ERROR);
  Texts(u"2", {u"first"});
  Texts(u"4", {u"(unclosed"});
  Texts(u"8", {u"later"});
  EXPECT_EQ(Match(u"first"), std::make_pair(S_FALSE, 1u));  // before it: still found
  traces.Clear();
  EXPECT_EQ(Match(u"later"), std::make_pair(E_FAIL, 0u));  // behind it: never reached
  EXPECT_EQ(traces.Find(11, TRACE_LEVEL_ERROR).size(), 1u);
  Words(u"15", {H(u"later")});
  EXPECT_EQ(Match(u"later"), std::make_pair(S_OK, 8u));  // words still answer
}

// Rows may come in any key order: the scan still runs in field-type order, leaves out type 0, and
// a runaway pattern (past the match limit) ends it where it stands, in both forms and with match
// data of the caller's own as with the thread's.
TEST_F(LanguageSheetTest, TheScanKeepsFieldTypeOrderWhateverOrderTheRowsCameIn) {
  CTraceCapture traces(TRACE_LEVEL_ERROR);
  Texts(u"16", {u"a+"});
  Texts(u"12", {u"(user|login)\\s*name"});
  Texts(u"10002", {u".*"});
  Texts(u"10", {u"login.*"});
  Texts(u"14", {u"(a|aa)*[bc]"});
  Texts(u"2", {u"x+"});
  CPatternMatcher::OwnedMatchData own = CPatternMatcher::NewFullMatchData();
  ASSERT_TRUE(own);
  struct Case {
    std::u16string text;
    HRESULT result;
    uint32_t type;
  };
  const Case cases[] = {
      {u"Login Name", S_FALSE, 5},           // key 10 before key 12, though read after it
      {u"User Name", S_FALSE, 6},
      {u"XX", S_FALSE, 1},                   // the first type, read last
      {u"aab", S_FALSE, 7},
      {std::u16string(200, u'a'), E_FAIL, 0},  // the runaway pattern ends the scan before "a+"
      {u"nothing", E_FAIL, 0},               // type 0's ".*" names no field
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.text), std::make_pair(c.result, c.type)) << Utf16ToUtf8(c.text);
    for (CPatternMatcher::MatchData* data : {static_cast<CPatternMatcher::MatchData*>(nullptr), own.get()}) {
      uint32_t type = 77;
      EXPECT_EQ(sheet_->MatchText(c.text.c_str(), true, &type, data), c.result) << Utf16ToUtf8(c.text);
      EXPECT_EQ(type, c.type) << Utf16ToUtf8(c.text);
    }
  }
  EXPECT_EQ(traces.Find(11, TRACE_LEVEL_ERROR).size(), 3u);  // the runaway label, once a form
}

TEST_F(LanguageSheetTest, PhoneTemplatesExpandInPairsForEveryToken) {
  struct Case {
    std::u16string_view token, pattern;
    CLanguageSheet::PhoneForm form;
    std::u16string_view expected;
  };
  using F = CLanguageSheet::PhoneForm;
  const Case cases[] = {
      {u"pnh", u"pn-pn", F::First, u"pnh-pnh"},  // the trailing placeholder too
      {u"pnh", u"(pn)", F::Second, u"(pnh)"},
      {u"pnw", u"pn2-pn", F::First, u"pnw2-pnw"},
      {u"pnc", u"pn-pn-pn", F::First, u"pnc-pnc-pnc"},
      {u"pnf", u"(pn) pn", F::Second, u"(pnf) pnf"},  // the appended ")" makes "pn)" of the last one
      {u"pnf", u"pn-pn", F::Second, u"pn-pnf"},
      {u"pnwf", u"+1 pn", F::First, u"+1 pnwf"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_TRUE(CLanguageSheet::ExpandPhoneTemplate(c.token, c.pattern, c.form, out));
    EXPECT_EQ(out, c.expected) << Utf16ToUtf8(c.pattern);
  }
  std::u16string out = u"kept";
  EXPECT_FALSE(CLanguageSheet::ExpandPhoneTemplate(u"", u"pn", F::First, out));
  EXPECT_FALSE(CLanguageSheet::ExpandPhoneTemplate(u"pnh", u"", F::First, out));
  EXPECT_EQ(out, u"kept");

  Texts(u"254", {u"pn-pn", u"(pn)", u"odd one out"});
  CComPtr<IStringCollection> row;
  ASSERT_EQ(sheet_->GetRow(6, row.Put()), S_OK);
  EXPECT_EQ(Strings(row),
            (std::vector<std::u16string>{u"pn-pn", u"(pn)", u"pnw-pnw", u"(pnw)", u"pnwf-pnwf", u"(pnwf)", u"pnh-pnh",
                                         u"(pnh)", u"pnf-pnf", u"(pnf)", u"pnc-pnc", u"(pnc)"}));
}

TEST_F(LanguageSheetTest, AnEmptyPhoneRowIsKeptAsItIs) {
  Texts(u"254", {});
  CComPtr<IStringCollection> row;
  ASSERT_EQ(sheet_->GetRow(6, row.Put()), S_OK);
  EXPECT_TRUE(Strings(row).empty());
}

TEST_F(LanguageSheetTest, TheThreeRowQueriesMapTheirKindsToRows) {
  for (uint32_t key = 249; key <= 273; ++key) Texts(FormatWide(u"%u", key).c_str(), {FormatWide(u"row %u", key)});
  struct Case {
    int query;  // 0 GetRow, 1 GetSpecialRow, 2 GetExtraRow
    uint32_t kind;
    HRESULT result;
    uint32_t row;
  };
  const Case cases[] = {
      {0, 1, S_OK, 249},       {0, 8, S_OK, 256},  {0, 9, S_OK, 270},        {0, 10, E_INVALIDARG, 0},
      {0, 0, E_INVALIDARG, 0}, {1, 1, S_OK, 259},  {1, 3, S_OK, 257},        {1, 4, S_OK, 258},
      {1, 10, S_OK, 266},      {1, 12, S_OK, 272}, {1, 13, E_INVALIDARG, 0}, {2, 1, S_OK, 267},
      {2, 2, S_OK, 269},       {2, 3, S_OK, 268},  {2, 4, S_OK, 273},        {2, 5, E_INVALIDARG, 0},
      {2, 0, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    CComPtr<IStringCollection> row;
    const HRESULT hr = c.query == 0   ? sheet_->GetRow(c.kind, row.Put())
                       : c.query == 1 ? sheet_->GetSpecialRow(c.kind, row.Put())
                                      : sheet_->GetExtraRow(c.kind, row.Put());
    EXPECT_EQ(hr, c.result) << c.query << " " << c.kind;
    if (SUCCEEDED(hr))
      EXPECT_EQ(Strings(row), (std::vector<std::u16string>{FormatWide(u"row %u", c.row)}));
    else
      EXPECT_EQ(row.Get(), nullptr);
  }
  CComPtr<IStringCollection> row;
  EXPECT_EQ(sheet_->GetStringRow(248, row.Put()), E_INVALIDARG);  // a pattern key, but patterns are no rows
  EXPECT_EQ(sheet_->GetStringRow(300, row.Put()), E_INVALIDARG);
  EXPECT_EQ(sheet_->GetStringRow(250, row.Put()), S_OK);
}

TEST(LanguageSheetKeysTest, PatternKeysAndFieldValues) {
  for (uint32_t key : {2u, 8u, 78u, 79u, 248u, 10002u, 10004u, 10144u})
    EXPECT_TRUE(CLanguageSheet::IsPatternRowKey(key)) << key;
  for (uint32_t key : {1u, 7u, 18u, 80u, 118u, 120u, 122u, 144u, 146u, 250u, 10003u, 10146u, 0u})
    EXPECT_FALSE(CLanguageSheet::IsPatternRowKey(key)) << key;
  EXPECT_EQ(CLanguageSheet::FieldValueOfKey(7), 4u);
  EXPECT_EQ(CLanguageSheet::FieldValueOfKey(8), 4u);
  EXPECT_EQ(CLanguageSheet::FieldValueOfKey(248), 124u);
  EXPECT_EQ(CLanguageSheet::FieldValueOfKey(249), 0u);
  EXPECT_EQ(CLanguageSheet::FieldValueOfKey(0), 0u);
  EXPECT_EQ(CLanguageSheet::WordRowKeyOf(40), 80u);
  EXPECT_EQ(CLanguageSheet::PatternRowKeyOf(40), 79u);
  EXPECT_EQ(CLanguageSheet::PatternRowKeyOf(9), 0u);  // its even key 18 is a word row
  EXPECT_EQ(CLanguageSheet::WordRowKeyOf(4), 7u);
  EXPECT_EQ(CLanguageSheet::PatternRowKeyOf(4), 8u);
  EXPECT_EQ(CLanguageSheet::WordRowKeyOf(125), 0u);
}

// Through the store: the sheet as the file holds it, its words in the index of all languages.
TEST(LanguageSheetStoreTest, TheStoreForwardsToTheNamedLanguageSheet) {
  CRulesFileFixture files;
  files.InstallSource(ThreeSheetSource(R"json(,
    {"name": "germany", "words": {"2": ["Kennwort"], "4": ["Passwort"]}, "patterns": {"1": "benutzer.*"},
     "rows": [{"row": 254, "strings": ["pn-pn", "(pn)"]}, {"row": 266, "strings": ["austria"]}]},
    {"name": "unitedstates", "words": {"2": ["password"]}})json"));
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  ASSERT_EQ(store->Load(1, nullptr), S_OK);
  uint32_t type = 0;
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"KENNWORT", 1, &type), S_OK);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"benutzername", 1, &type), S_FALSE);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(store->MatchLanguageText(u"germany", u"benutzername", 0, &type), E_FAIL);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(store->MatchLanguageText(u"unitedstates", u"kennwort", 1, &type), E_FAIL);
  EXPECT_EQ(store->MatchLanguageText(u"france", u"kennwort", 1, &type), E_FAIL);  // no such sheet
  CComPtr<IStringCollection> row;
  ASSERT_EQ(store->GetLanguageSpecialRow(u"germany", 10, row.Put()), S_OK);
  EXPECT_EQ(Strings(row), (std::vector<std::u16string>{u"austria"}));
  ASSERT_EQ(store->GetLanguageRow(u"germany", 6, row.Put()), S_OK);
  EXPECT_EQ(Strings(row).size(), 12u);
  EXPECT_EQ(store->GetLanguageExtraRow(u"germany", 1, row.Put()), E_INVALIDARG);

  // Both sheets registered their words while they were read.
  uint32_t value = 0;
  CComBSTR language;
  EXPECT_EQ(store->LookupLanguageWord(u"Passwort", &value, &language), S_OK);
  EXPECT_EQ(value, 4u);
  EXPECT_EQ(language, u"germany");
  EXPECT_EQ(store->LookupLanguageWord(u"password", &value, &language), S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(language, u"unitedstates");
}

}  // namespace
