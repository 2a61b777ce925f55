// The extension's reply text: its field readers, the top-level reading and the page model made of
// its two records, for well-formed replies and for damaged ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection/ChromeResultParser.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/FormImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/page/CompanionExtension.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/model/PageModelFixtures.h"

namespace {

using Ext = CCompanionExtension;

// The parser's owner in these tests. It hands out a bare pointer and keeps the reference itself,
// and the fixture passes the same preferences to the results.
struct ParserOwner : IReplyParserOwner {
  IParsePreferences* ReplyParsePreferences() override { return preferences.Get(); }
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
};

// One input entry in the order the parser reads it: header, properties, text, id. An empty text or
// id still takes its place as a field, since the reader goes by position and not by name.
std::u16string Input(uint32_t elementType, uint32_t inputType, PageRect rect, PageTextPairs attributes = {{u"id", u"x"}},
                     std::u16string text = {}, std::u16string id = u"<input>") {
  return Ext::Entry(Ext::Header(elementType, inputType, rect) + Ext::Properties(attributes) + Ext::StringField(text) +
                    Ext::StringField(id));
}
std::u16string FormEntry(PageRect rect) { return Input(16, 0, rect, {{u"id", u"login"}}, {}, {}); }
std::u16string FieldSetEntry(PageRect rect) { return Input(18, 0, rect, {{u"class", u"box"}}, {}, {}); }
// Builds an entry of the text record. Only type 1 has a second string, the "for" value, and it is
// written even when empty; the other types end after their text.
std::u16string TextEntry(uint32_t type, PageRect rect, std::u16string text, std::u16string forText = {}) {
  std::u16string fields = Ext::Header(type, 0, rect) + Ext::StringField(text);
  if (type == 1) fields += Ext::StringField(forText);
  return Ext::Entry(fields);
}

class ChromeResultParserTest : public testing::Test {
 protected:
  void SetUp() override {
    start_ = g_liveObjectCount.load();
    PageDescription page;
    page.url = u"https://accounts.example/signin";
    // The page has no controls or forms of its own, so whatever inputs a test finds came from the
    // reply it parsed.
    page.root = Node(u"HTML", {}, Rect(0, 0, 1000, 1000), {}, {Node(u"BODY", {}, Rect(0, 0, 1000, 1000))});
    document = MakeDocument(page);
    document->EnableChromePage(1, 2, 3);
    ASSERT_EQ(CreateFormResults(7, static_cast<IChromePageObject*>(document.Get()), owner.preferences.Get(),
                                BROWSER_TYPE_CHROME, results),
              S_OK);
    store = CreateFrameworkObject<CFakeRulesDataStore>();
    ASSERT_EQ(parser.Initialize(&owner, store.Get()), S_OK);
  }
  void TearDown() override {
    results.Reset();
    document.Reset();
    store.Reset();
    // From here on the owner answers null preferences, so nothing may be parsed after this point.
    owner.preferences.Reset();
  }
  std::vector<CComPtr<IForm>> Forms() {
    std::vector<CComPtr<IForm>> out;
    for (const CComPtr<IForm>& form : results->Forms()) out.push_back(form);
    return out;
  }
  // The inputs in the results' order. A failed read gives an empty list, so a test that expects
  // none cannot tell the two apart.
  std::vector<CComPtr<IInputElement>> Inputs() {
    CComPtr<IElementCollection> inputs;
    std::vector<CComPtr<IInputElement>> out;
    if (FAILED(results->GetInputElements(inputs.Put()))) return out;
    for (const CComPtr<IFrameworkObject>& item : Members(inputs.Get())) out.push_back(QueryAs<IInputElement>(item.Get()));
    return out;
  }

  int32_t start_ = 0;
  ParserOwner owner;
  CComPtr<CPageDocument> document;
  CComPtr<CFormResultsImpl> results;
  CComPtr<CFakeRulesDataStore> store;
  // Declared last and so destroyed first, while the owner it was given by address still exists.
  CChromeResultParser parser;
};

TEST(ChromeReplyReaders, LengthPrefixTakesUpTo16CharactersAndRefusesNegativeOrHugeValues) {
  // `next` is the position just behind the separator, or -1 for a refused prefix. For "5#!#abcde"
  // the digit and the three separator characters give 4. Blanks before the digits are passed over,
  // and the number ends at the first other character, so "  7x#!#" reads as 7.
  struct Case {
    std::u16string_view text;
    int64_t next;
    int64_t value;
  } cases[] = {
      {u"5#!#abcde", 4, 5},
      {u"0000000000000012#!#", 19, 12},  // 16 digits
      {u"00000000000000012#!#", -1, 0},  // 17 digits
      {u"  7x#!#", 7, 7},
      {u"abc#!#", 6, 0},  // no digits read as 0
      {u"#!#", -1, 0},
      {u"", -1, 0},
      {u"5#!", -1, 0},               // the passed-over characters lie beyond the end
      {u"12", -1, 0},                // no separator at all
      {u"-5#!#", -1, 0},             // a negative length would move backwards
      {u"9999999999#!#", -1, 0},     // beyond 32 bits
      {u"4294967295#!#", 13, 4294967295},
  };
  for (const Case& c : cases) {
    int64_t value = -99;
    EXPECT_EQ(ChromeReply::ReadLengthPrefix(c.text, 0, &value), c.next) << Narrow(c.text);
    // The value is compared only for an accepted prefix; what a refused one leaves in it is not
    // laid down here.
    if (c.next != -1) {
      EXPECT_EQ(value, c.value) << Narrow(c.text);
    }
  }
}

TEST(ChromeReplyReaders, StringFieldsYieldTheirTextOrNothing) {
  int64_t pos = 0;
  CComBSTR text;
  EXPECT_EQ(ChromeReply::ReadString(u"5#!#abcde#!#", pos, text), S_OK);
  // The position passes the closing separator too: 4 for the prefix, 5 for the text and 3 for the
  // separator make 12.
  EXPECT_EQ(pos, 12);
  EXPECT_EQ(text.ToString(), u"abcde");
  pos = 0;
  // A length of 0 has neither text nor closing separator, so the position stops at 4. The text
  // held from the read before is cleared.
  EXPECT_EQ(ChromeReply::ReadString(u"0#!#", pos, text), S_FALSE);
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(text);
  pos = 0;
  EXPECT_EQ(ChromeReply::ReadString(u"9#!#abc#!#", pos, text), E_FAIL);  // past the end of its record
  EXPECT_EQ(pos, -1);
  // The position is deliberately not set back: the failed read left -1, and a read that starts
  // from there is refused as a bad argument.
  EXPECT_EQ(ChromeReply::ReadString(u"1#!#a#!#", pos, text), E_INVALIDARG);
}

TEST(ChromeReplyReaders, HeaderNeedsTwoTypesAndFourEdgesThatFit32Bits) {
  struct Case {
    std::u16string_view text;
    bool read;
  } cases[] = {
      {u"{7,1},{10,20,110,40}#!#", true},
      {u"{7},{10,20,110,40}#!#", false},
      {u"{7,1},{10,20,110}#!#", false},
      {u"{7,1}{10,20,110,40}#!#", false},
      {u"{7,1},{10,20,9999999999,40}#!#", false},  // an overflowing rectangle
      {u"{7,-1},{10,20,110,40}#!#", false},        // types are never negative
      {u"{7,1},{-10,-20,110,40}#!#", true},        // rectangles may start off the page
  };
  for (const Case& c : cases) {
    uint32_t elementType = 0, inputType = 0;
    RECT rect{};
    const int64_t next = ChromeReply::ParseElementHeader(c.text, 0, &elementType, &inputType, &rect);
    EXPECT_EQ(next != -1, c.read) << Narrow(c.text);
    if (next != -1) {
      // An accepted header is consumed whole with its separator, so the next field starts right at
      // the returned position.
      EXPECT_EQ(next, static_cast<int64_t>(c.text.size())) << Narrow(c.text);
    }
  }
  uint32_t elementType = 0, inputType = 0;
  RECT rect{};
  ChromeReply::ParseElementHeader(u"{7,1},{10,20,110,40}#!#", 0, &elementType, &inputType, &rect);
  EXPECT_EQ(elementType, 7u);
  EXPECT_EQ(inputType, 1u);
  EXPECT_EQ(rect, Rect(10, 20, 110, 40));
}

TEST(ChromeReplyReaders, PropertiesOptionsAndLanguages) {
  CComPtr<INameValueCollection> properties;
  const std::u16string propertyText = u"\"a\":\"1\",\"b\",\"c\":\"\"";
  // The field is an entry count, the length of the list and the list itself, here "3#!#18#!#" and
  // 18 characters. The length is computed from the text, so the entries can be edited without
  // breaking the field.
  const std::u16string field = u"3#!#" + Utf8ToUtf16(std::to_string(propertyText.size())) + u"#!#" + propertyText + u"#!#";
  ASSERT_EQ(ChromeReply::ParseProperties(field, 0, properties), static_cast<int64_t>(field.size()));
  uint32_t count = 0;
  properties->GetCount(&count);
  // The announced count does not fix how many are kept: three entries are announced and two end up
  // in the collection.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ChromeReply::ParseProperties(u"0#!#3#!#\"\"\"#!#", 0, properties), -1);  // a count of 0

  CComPtr<CStringCollection> options;
  const std::u16string optionField = Ext::Options({u"Visa", u"MasterCard", u"Amex"});
  ASSERT_EQ(ChromeReply::ParseOptions(optionField, 0, options), static_cast<int64_t>(optionField.size()));
  // Options are stored in lower case, so later comparisons must use lower case as well.
  EXPECT_EQ(options->Items(), (std::vector<std::u16string>{u"visa", u"mastercard", u"amex"}));
  const std::u16string none = Ext::Options({});
  EXPECT_EQ(ChromeReply::ParseOptions(none, 0, options), static_cast<int64_t>(none.size()));
  // An empty option list is read to its end without error, yet gives no collection; the one from
  // the read before is dropped.
  EXPECT_FALSE(options);
  EXPECT_EQ(ChromeReply::ParseOptions(u"0#!##!#", 0, options), -1);

  CComPtr<CStringCollection> languages;
  // Empty pieces between semicolons are skipped. The prefix of 5, two semicolons, "fr" and the
  // separator make 12.
  EXPECT_EQ(ChromeReply::ParseLanguages(u"lang:;;fr#!#", 0, languages), 12);
  EXPECT_EQ(languages->Items(), (std::vector<std::u16string>{u"fr"}));
  EXPECT_EQ(ChromeReply::ParseLanguages(u"lang:#!#", 0, languages), 8);
  EXPECT_FALSE(languages);
  // Without the "lang:" prefix nothing is consumed, as the text belongs to the next field. The
  // collection then exists and is empty, whereas a "lang:" with nothing behind it gives none.
  EXPECT_EQ(ChromeReply::ParseLanguages(u"7#!#", 0, languages), 0);
  EXPECT_EQ(languages->Items().size(), 0u);
}

TEST_F(ChromeResultParserTest, ErrorRepliesChangeNothingAndOnlyTheExactMarkersCount) {
  const size_t forms = results->Forms().size();
  EXPECT_EQ(parser.Parse(results.Get(), u"E_ABORT", 0), E_ABORT);
  EXPECT_EQ(parser.Parse(results.Get(), u"E_FAIL: busy", 0), E_FAIL);
  EXPECT_EQ(parser.Parse(results.Get(), u"E_INVALIDARG", 0), E_INVALIDARG);
  // Markers are case-sensitive: in lower case this one gives the general failure and not E_ABORT.
  EXPECT_EQ(parser.Parse(results.Get(), u"e_abort", 0), E_FAIL);
  EXPECT_EQ(results->Forms().size(), forms);
  EXPECT_EQ(results->IsTimedOut(nullptr), 0);
}

TEST_F(ChromeResultParserTest, TimedOutVersionAndLanguagesAreRead) {
  const std::u16string reply = u"E_TIMEDOUTv2.1lang:en;de#!#" + Ext::Body({}, {});
  // The last argument 0 reads a whole reply, with its optional time-out marker, version and
  // languages before the body; 1 reads the body alone.
  EXPECT_EQ(parser.Parse(results.Get(), reply.c_str(), 0), S_FALSE);  // no entries, an empty text record
  const std::u16string body = Ext::Body({Input(7, 1, {10, 10, 100, 30})}, {});
  EXPECT_EQ(parser.Parse(results.Get(), (u"E_TIMEDOUTv2.1lang:en;de#!#" + body).c_str(), 0), S_FALSE);
  EXPECT_TRUE(parser.Version21());
  EXPECT_EQ(results->IsTimedOut(nullptr), 1);
  CComPtr<IStringCollection> languages;
  ASSERT_EQ(results->GetLanguages(languages.Put()), S_OK);
  EXPECT_EQ(ReadStrings(languages.Get()), (std::vector<std::u16string>{u"en", u"de"}));

  // The version letter may be upper case. Version and languages are set anew by each parse, so a
  // reply without "lang:" empties the list the earlier one left.
  EXPECT_EQ(parser.Parse(results.Get(), (u"V2.0" + body).c_str(), 0), S_FALSE);
  EXPECT_FALSE(parser.Version21());
  // Dropped first, so that the languages of the earlier reply cannot be taken for this one's.
  languages.Reset();
  results->GetLanguages(languages.Put());
  EXPECT_TRUE(ReadStrings(languages.Get()).empty());
  // Records only: the marker is no marker but a body prefix read as 0.
  EXPECT_EQ(parser.Parse(results.Get(), u"v2.112#!#3#!#", 1), E_INVALIDARG);
}

TEST_F(ChromeResultParserTest, FormFieldSetAndInputsBecomeThePageModel) {
  // Entries are numbered across all kinds in one sequence: the form is 0, the field set 1 and the
  // inputs 2 and 3. The index checks below rest on this order.
  const std::u16string body = Ext::Body({FormEntry({0, 0, 500, 500}), FieldSetEntry({10, 10, 400, 200}),
                                         Input(7, 1, {20, 20, 200, 40}), Input(7, 3, {20, 300, 200, 320})},
                                        {TextEntry(1, {20, 0, 200, 18}, u"  User Name ", u"User"),
                                         TextEntry(15, {0, 0, 5, 5}, u"*")});
  // S_OK needs a text element as well; replies that give only inputs or field sets answer S_FALSE
  // in the other tests.
  ASSERT_EQ(parser.Parse(results.Get(), (u"v2.1lang:en#!#" + body).c_str(), 0), S_OK);
  ASSERT_EQ(results->Forms().size(), 2u);  // the page form and the reply's form
  auto* form = dynamic_cast<CFormImpl*>(results->Forms()[1].Get());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Index(), 0);
  ASSERT_EQ(form->Groups().size(), 2u);
  RECT rect{};
  form->Groups()[0]->GetRect(&rect);
  EXPECT_EQ(rect, Rect(10, 10, 400, 200));
  EXPECT_EQ(form->Groups()[0]->ElementIndex(), 1u);
  // The form's second group has no rectangle and comes after the reply's field set, so a form with
  // one field set has two groups.
  form->Groups()[1]->GetRect(&rect);
  EXPECT_EQ(rect, kNoRect);
  const std::vector<CComPtr<IInputElement>> inputs = Inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(dynamic_cast<CInputElementImpl*>(inputs[0].Get())->Index(), 2);
  EXPECT_EQ(dynamic_cast<CInputElementImpl*>(inputs[1].Get())->Index(), 3);
  EXPECT_EQ(inputs[1]->GetInputType(nullptr), 3u);
  CComPtr<IElementCollection> texts;
  ASSERT_EQ(results->GetTextElements(texts.Put()), S_OK);
  ASSERT_EQ(Members(texts.Get()).size(), 1u);  // the lone symbol makes no element
  CComPtr<ITextElement> label = QueryAs<ITextElement>(Members(texts.Get())[0].Get());
  BSTR text = nullptr, forText = nullptr;
  label->GetText(&text);
  // Label texts are trimmed and put in lower case, and so is the "for" value.
  EXPECT_EQ(Taken(text), u"user name");
  label->GetForText(&forText);
  EXPECT_EQ(Taken(forText), u"user");
}

TEST_F(ChromeResultParserTest, DamagedRecordsFailAndKeepWhatWasRead) {
  std::vector<std::u16string> entries = {Input(7, 1, {20, 20, 200, 40}), Input(7, 3, {20, 60, 200, 80})};
  // Three announced, two present.
  std::u16string content = u"3#!#" + entries[0] + entries[1];
  // Built by hand to keep every length right, so that only the count of three is wrong. A record
  // is its length, its count and its entries; the body's prefix covers both records.
  std::u16string record = Utf8ToUtf16(std::to_string(content.size())) + u"#!#" + content;
  std::u16string empty = u"4#!#0#!#";
  std::u16string reply = Utf8ToUtf16(std::to_string(record.size() + empty.size())) + u"#!#" + record + empty;
  EXPECT_EQ(parser.Parse(results.Get(), reply.c_str(), 1), E_FAIL);
  // The entries read before the failure stay in the results; a failed parse does not undo them.
  EXPECT_EQ(Inputs().size(), 2u);

  // The first two cases put a character before the entry's own length: a length of 45 would become
  // 145, or -45. The third leaves out the input type in the header.
  struct Case {
    const char* what;
    std::u16string entry;
  } damaged[] = {
      {"length off by one", u"1" + Input(7, 1, {0, 0, 10, 10})},
      {"negative entry length", u"-" + Input(7, 1, {0, 0, 10, 10})},
      {"bad header", Ext::Entry(u"{7},{1,2,3,4}#!#" + Ext::Properties({{u"id", u"x"}}) + u"0#!#0#!#")},
  };
  for (const Case& c : damaged) {
    // Counted anew for each case, because the results still hold the two inputs of the parse
    // above.
    const size_t before = Inputs().size();
    const std::u16string body = Ext::Body({c.entry}, {});
    EXPECT_EQ(parser.Parse(results.Get(), body.c_str(), 1), E_FAIL) << c.what;
    EXPECT_EQ(Inputs().size(), before) << c.what;  // nothing half-made
  }
  // A body prefix past the end of the text.
  EXPECT_EQ(parser.Parse(results.Get(), u"900#!#20#!#1#!#", 1), E_FAIL);
  // A field set with no form to join: the page form takes it.
  EXPECT_EQ(parser.Parse(results.Get(), Ext::Body({FieldSetEntry({0, 0, 50, 50})}, {}).c_str(), 1), S_FALSE);
  EXPECT_EQ(results->PageForm()->Groups().size(), 2u);
}

TEST_F(ChromeResultParserTest, ASelectWithoutOptionsHasNoList) {
  // A select has its option list where other inputs have their text, so the entry is built by hand
  // and not with Input.
  const std::u16string entry = Ext::Entry(Ext::Header(11, 12, {0, 0, 50, 20}) + Ext::Properties({{u"id", u"s"}}) +
                                          Ext::Options({}) + Ext::StringField(u"<select>"));
  const std::u16string entry2 = Ext::Entry(Ext::Header(11, 12, {0, 30, 50, 50}) + Ext::Properties({{u"id", u"t"}}) +
                                           Ext::Options({u"Visa", u"Amex"}) + Ext::StringField(u"<select>"));
  ASSERT_EQ(parser.Parse(results.Get(), Ext::Body({entry, entry2}, {}).c_str(), 1), S_FALSE);
  const std::vector<CComPtr<IInputElement>> inputs = Inputs();
  ASSERT_EQ(inputs.size(), 2u);
  CComPtr<IStringCollection> options;
  // Either answer is accepted for a missing list, a failure or a success that gives no collection.
  EXPECT_TRUE(FAILED(inputs[0]->GetOptions(options.Put())) || !options);
  options.Reset();
  ASSERT_EQ(inputs[1]->GetOptions(options.Put()), S_OK);
  EXPECT_EQ(ReadStrings(options.Get()), (std::vector<std::u16string>{u"visa", u"amex"}));
}

TEST_F(ChromeResultParserTest, LabelsCarryForOnlyUnderVersion21) {
  const std::u16string label = TextEntry(1, {0, 0, 100, 20}, u"Password", u"pw");
  const std::u16string body = Ext::Body({Input(7, 3, {0, 30, 100, 50})}, {label});
  EXPECT_EQ(parser.Parse(results.Get(), (u"v2.1lang:en#!#" + body).c_str(), 0), S_OK);
  // Under 2.0 the label's "for" field is not expected, so the entry does not end where its length
  // says and the parse fails.
  EXPECT_EQ(parser.Parse(results.Get(), (u"v2.0" + body).c_str(), 0), E_FAIL);  // the E + 3 check
  // Type 2 texts carry no "for" field, so the same page reads well under 2.0.
  const std::u16string plain = Ext::Body({Input(7, 3, {0, 30, 100, 50})}, {TextEntry(2, {0, 0, 100, 20}, u"Password")});
  EXPECT_EQ(parser.Parse(results.Get(), (u"v2.0" + plain).c_str(), 0), S_OK);
}

}  // namespace
