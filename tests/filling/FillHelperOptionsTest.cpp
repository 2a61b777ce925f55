/*
 * Checks how a value becomes the selected option of a drop-down. Most tests load one select, give
 * it a data type, call `FillField` and read the index back from the page; a few call the matching
 * functions directly to pin down a single rule. A value may name an option by its text, by a
 * number, by the last digits of a year or through the wordings the store holds for the form's
 * languages, and a plain number can also stand for a position. The last tests cover the gender
 * text box and the languages that stand in when a split pattern list is missing.
 */
#include <gtest/gtest.h>

#include "platform/host/BrowserHostInfo.h"
#include "tests/filling/FillHelperFixture.h"

namespace {

const std::vector<std::u16string> kMonths = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                             u"July",    u"August",   u"September", u"October", u"November", u"December"};

// `LoadSelect` returns the model's input for the helper to work on, while `Selected` asks the page
// element. A test therefore sees what the page ended up with and not just what the helper worked
// out.
class FillSelectTest : public FillHelperTest {
 protected:
  // One select of these options with that data type.
  CInputElementImpl* LoadSelect(const std::vector<std::u16string>& options, uint32_t dataType) {
    Load({Options(Node(u"select", {{u"id", u"s"}, {u"name", u"s"}}, Rect(10, 10, 200, 30)), options)});
    Input(u"s")->SetFieldType(dataType);
    return Input(u"s");
  }
  LONG Selected() { return page->ById(u"s")->SelectedIndex(); }
};

TEST_F(FillSelectTest, AMonthNumberNoOptionNamesIsItsPositionAfterThePlaceholder) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  // "3" is the text of no option, so it is taken as a month number. With "Month" in front there
  // are thirteen options and March is at index 3; with the bare twelve it is at index 2.
  std::vector<std::u16string> options{u"Month"};
  options.insert(options.end(), kMonths.begin(), kMonths.end());
  CInputElementImpl* select = LoadSelect(options, 50);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(select, Text(u"3"), &retry), S_OK);
  EXPECT_EQ(Selected(), 3);  // "March"
  // Without the placeholder the month is one before its number.
  select = LoadSelect(kMonths, 50);
  EXPECT_EQ(helper->FillField(select, Text(u"3"), &retry), S_OK);
  EXPECT_EQ(Selected(), 2);
}

TEST_F(FillSelectTest, OptionsAreChosenByTextNumberOrYearDigits) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  std::vector<std::u16string> days;
  // Days below ten get a leading zero, so "7" equals no text and has to match "07" as a number, at
  // index 6.
  for (int d = 1; d <= 31; ++d) days.push_back(Utf8ToUtf16((d < 10 ? "0" : "") + std::to_string(d)));
  struct Case {
    std::vector<std::u16string> options;
    uint32_t dataType;
    const char16_t* value;
    LONG selected;
  };
  // Text comparison ignores case and the closing "." or ":", and takes the whole text: "name"
  // finds "Name." and not "Surname:". Data types 55 and 82 find a four-digit year by its last two
  // digits, 2024 at "24".
  const Case cases[] = {
      {{u"Title", u"Name.", u"Surname:"}, 1, u"name", 1},
      {{u"Title", u"Name.", u"Surname:"}, 1, u"SURNAME", 2},
      {days, 49, u"7", 6},
      {{u"x", u"07", u"007", u"8"}, 49, u"7", 2},  // two read as 7: the later
      {{u"Year", u"23", u"24", u"25"}, 55, u"2024", 2},
      {{u"Year", u"23", u"24", u"25"}, 82, u"2025", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    CInputElementImpl* select = LoadSelect(c.options, c.dataType);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(select, Text(c.value), &retry), S_OK);
    EXPECT_EQ(Selected(), c.selected);
  }
}

TEST_F(FillSelectTest, DigitsPastTheOptionsAreRefusedByThePageAndStayRetryable) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  CInputElementImpl* select = LoadSelect({u"Red", u"Green", u"Blue"}, 1);
  uint8_t retry = 1;
  // "40" matches no text and is then tried as a position, which three options do not have. The
  // index stays where it was and the retry flag is not cleared.
  EXPECT_EQ(helper->FillField(select, Text(u"40"), &retry), E_INVALIDARG);
  EXPECT_EQ(retry, 1);
  EXPECT_EQ(Selected(), 0);  // the page's own first option
  EXPECT_TRUE(ActionsOf(PageActionKind::SetSelectedIndex).empty());
  // A number the texts do not name, inside the list, is the option's position.
  EXPECT_EQ(helper->FillField(select, Text(u"2"), &retry), S_OK);
  EXPECT_EQ(Selected(), 2);
}

TEST_F(FillSelectTest, GenderSelectsTakeTheEntryOfTheFirstLanguageWithTwoWithoutEvents) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // A gender list needs exactly two entries, one for true and one for false. Three cannot be read
  // that way, so the search moves on to the next language.
  store->special[{u"broken", 5}] = {u"a", u"b", u"c"};  // not two entries: skipped
  store->special[{u"unitedstates", 5}] = {u"male;m", u"female;f"};
  for (bool male : {true, false}) {
    SCOPED_TRACE(male);
    // "Female" stands before "Male" here, the reverse of the store's order, so a right index
    // proves the match was made by wording and not by position.
    CInputElementImpl* select = LoadSelect({u"Please choose", u"Female", u"Male"}, 70);
    UseLanguages({u"broken", u"unitedstates"});
    CComPtr<IPropertyCollection> data = CreatePropertyCollection();
    data->SetBool(70, male);
    CFieldValue value;
    ASSERT_EQ(value.Read(data, 70), S_OK);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(select, value, &retry), S_OK);
    EXPECT_EQ(Selected(), male ? 2 : 1);
    EXPECT_TRUE(ActionsOf(PageActionKind::DispatchEvent).empty());
    EXPECT_TRUE(ActionsOf(PageActionKind::Focus).empty());
  }
}

TEST_F(FillSelectTest, WordingsOfTheLanguageNameTheOption) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  // The position in this list is the month number: "3" takes the third entry, "mar;march", whose
  // first wording names the option "Mar".
  store->special[{u"unitedstates", 4}] = {u"jan;january", u"feb;february", u"mar;march"};
  store->special[{u"unitedstates", 6}] = {u"visa", u"mastercard;master card"};
  store->special[{u"unitedstates", 12}] = {u"ny;new york", u"ca;california"};
  struct Case {
    std::vector<std::u16string> options;
    uint32_t dataType;
    const char16_t* value;
    LONG selected;
  };
  // A value is first traced to its entry, and any wording of that entry may then name the option:
  // "february" finds "Feb" through "feb". "master card" works through "mastercard", which is long
  // enough to match the beginning of "Mastercard Debit". "somewhere" is in no entry, so the first
  // entry that fits an option decides, here "ny;new york".
  const Case cases[] = {
      {{u"Jan", u"Feb", u"Mar"}, 50, u"february", 1},
      {{u"Jan", u"Feb", u"Mar"}, 50, u"3", 2},                                 // the third entry's wordings
      {{u"Visa", u"Mastercard Debit"}, 74, u"master card", 1},                 // a long wording opens it
      {{u"Visa", u"Card (mastercard)"}, 74, u"mastercard", 1},                 // its bracketed long form
      {{u"New York", u"California"}, 96, u"somewhere", 0},                     // the first entry that fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    CInputElementImpl* select = LoadSelect(c.options, c.dataType);
    UseLanguages({u"unitedstates"});
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(select, Text(c.value), &retry), S_OK);
    EXPECT_EQ(Selected(), c.selected);
  }
}

TEST_F(FillSelectTest, ShortWordingsAndBracketedCodesNeverMatchByPrefix) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  CInputElementImpl* select = LoadSelect({u"Visa Electron", u"Germany (de)"}, 74);
  uint32_t index = 99;
  // "visa" and "vis" both begin "Visa Electron" but are too short to count as a prefix, otherwise
  // a short code would catch unrelated options. The whole text still matches, in any case, as the
  // last call shows.
  EXPECT_EQ(helper->MatchOptionByAlternatives(select, u"visa;vis", &index), E_FAIL);
  EXPECT_EQ(helper->MatchOptionByAlternatives(select, u"de", &index), E_FAIL);
  // With the flag set the text in brackets counts as a match, so "de" finds "Germany (de)". The
  // search by alternatives does not accept such a short code.
  EXPECT_EQ(helper->MatchOptionByText(select, u"de", true, &index), S_OK);  // the bracket test itself
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(helper->MatchOptionByAlternatives(select, u"x;VISA ELECTRON", &index), S_OK);
  EXPECT_EQ(index, 0u);
}

TEST_F(FillSelectTest, AnIndexFoundOnTheModelListIsAlignedToThePage) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  CInputElementImpl* select = LoadSelect({u"One", u"Two", u"Three"}, 1);
  // The page gained an option in front after detection read the options.
  CComPtr<CStringCollection> stale;
  // "three" is at index 1 in this list but at index 2 on the page. The match must give the page's
  // index, or the fill would select "Two".
  ASSERT_EQ(CreateStringCollection({u"two", u"three"}, stale), S_OK);
  select->SetOptions(stale);
  uint32_t index = 0;
  EXPECT_EQ(helper->MatchOptionByText(select, u"three", false, &index), S_OK);
  EXPECT_EQ(index, 2u);
  // An empty text cannot be looked up on the page, so there is nothing to align by.
  EXPECT_EQ(helper->AlignOptionIndex(select, u"", &index), E_INVALIDARG);
}

TEST_F(FillHelperTest, GenderTextBoxesTakeTheCapitalisedFirstWord) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  Load({TextInput(u"g")});
  Input(u"g")->SetFieldType(70);
  store->special[{u"unitedstates", 5}] = {u"male;m", u"female;f"};
  uint8_t retry = 1;
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  data->SetBool(70, false);
  CFieldValue value;
  ASSERT_EQ(value.Read(data, 70), S_OK);
  // The store already has the gender wordings, but they are reached through the languages of the
  // form, and none are set yet.
  EXPECT_EQ(helper->FillField(Input(u"g"), value, &retry), E_FAIL);  // no languages
  UseLanguages({u"unitedstates"});
  EXPECT_EQ(helper->FillField(Input(u"g"), value, &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"g")), u"Female");
  // The model keeps its own record of the text that was filled, which must agree with the page.
  EXPECT_EQ(FilledText(Input(u"g")), u"Female");
}

TEST_F(FillHelperTest, SplitPatternsFallBackToTheLanguagesOfCategoryTen) {
  Load({TextInput(u"user")});
  // Category 10 lists other languages to ask, in order. Belgium has no category 2 list, "nowhere"
  // has none either, and France is the first that does, so Germany is not reached.
  store->special[{u"belgium", 10}] = {u"nowhere", u"france", u"germany"};
  store->extra[{u"france", 2}] = {u"nn nn"};
  store->extra[{u"germany", 2}] = {u"nnnn"};
  store->extra[{u"belgium", 3}] = {u"n-n"};
  CComPtr<IStringCollection> list;
  ASSERT_EQ(helper->GetSplitPatternList(u"belgium", 2, list.Put()), S_OK);
  CComBSTR first;
  list->GetAt(0, &first);
  EXPECT_EQ(first.View(), u"nn nn");
  // Category 3 exists for Belgium itself and needs no fallback. Category 4 exists for none of the
  // languages, which is a failed search and not a bad argument.
  ASSERT_EQ(helper->GetSplitPatternList(u"belgium", 3, list.Put()), S_OK);
  EXPECT_EQ(helper->GetSplitPatternList(u"belgium", 4, list.Put()), E_FAIL);
  EXPECT_EQ(helper->GetSplitPatternList(u"belgium", 0, list.Put()), E_INVALIDARG);
  EXPECT_EQ(helper->GetSplitPatternList(nullptr, 2, list.Put()), E_INVALIDARG);
  EXPECT_EQ(helper->GetPatternForDataType(u"belgium", 1, list.Put()), E_INVALIDARG);  // no category
}

}  // namespace
