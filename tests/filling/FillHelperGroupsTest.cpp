/*
 * Checks how one fill value is spread over the boxes of a row, and how a single input reshapes the
 * value it gets. A test loads a page, gives the inputs a data type and the row group a kind, a key
 * and a language, then calls the helper and compares the live values on the page. Split patterns
 * come from the store's `extra` table and wordings from its `special` table, both keyed by
 * language and category, so they are set before the fill that reads them. Types and group settings
 * belong to the loaded form and follow each `Load`. Phone, e-mail, region and combined values add
 * their own sources, such as the standing data or the candidate keys of an input.
 */
#include <gtest/gtest.h>

#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/FormImpl.h"
#include "engine/rules/NumberCollection.h"
#include "platform/host/BrowserHostInfo.h"
#include "tests/filling/FillHelperFixture.h"

namespace {

// Inputs side by side on one row, as a page lays out the boxes of one number.
std::vector<PageNode> RowOf(std::initializer_list<const char16_t*> ids, std::u16string_view maxLength = u"") {
  // Boxes are 60 wide with a gap of 10: the first spans 10 to 70, the second 80 to 140. They share
  // top 10 and bottom 30, which is what lets the page model see them as one row.
  std::vector<PageNode> nodes;
  LONG left = 10;
  for (const char16_t* id : ids) {
    PageNode node = TextInput(id, Rect(left, 10, left + 60, 30));
    if (!maxLength.empty()) node.attributes.push_back({u"maxlength", std::u16string(maxLength)});
    nodes.push_back(node);
    left += 70;
  }
  return nodes;
}

// Fixture for row groups. The pointer `Row` returns belongs to the loaded form, so it has to be
// fetched again after another `Load`.
class FillGroupsTest : public FillHelperTest {
 protected:
  // The row group the page model made for the input, typed as field mapping types a span.
  CHorizontalInputGroupImpl* Row(std::u16string_view firstId, uint32_t groupType, const char16_t* key,
                                 const char16_t* language = u"unitedstates") {
    // Searches the rows of each field set and takes the first one holding the input. Kind, key and
    // language are then overwritten, so a test decides how the group is read whatever detection
    // made of it.
    for (const auto& fieldSet : static_cast<CFormImpl*>(filled.form.Get())->Groups()) {
      CComPtr<IElementCollection> rows;
      // A field set may have no rows, which is no error here; the search goes on with the next
      // one.
      if (FAILED(fieldSet->GetHorizontalGroups(rows.Put())) || !rows) continue;
      uint32_t count = 0;
      rows->Count(&count);
      for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IFrameworkObject> item;
        rows->Item(i, item.Put());
        auto* row = dynamic_cast<CHorizontalInputGroupImpl*>(item.Get());
        if (!row || !row->Contains(Input(firstId))) continue;
        row->SetGroupType(groupType);
        row->SetSpanName(key);
        row->SetLanguage(language);
        // `item` lets go of its reference on return, so the raw pointer relies on the field set
        // still holding the row.
        return row;
      }
    }
    // `ADD_FAILURE` records the failure without ending the test. A caller that uses the returned
    // pointer would then work with null.
    ADD_FAILURE() << "no row for " << Narrow(firstId);
    return nullptr;
  }
  // The data type decides which boxes of a row a fill may write; a box in the same row with
  // another type is passed over.
  void Type(std::initializer_list<const char16_t*> ids, uint32_t dataType) {
    for (const char16_t* id : ids) Input(id)->SetFieldType(dataType);
  }
  // Reads the page rather than the model, in the order of the ids, so the result compares directly
  // with an expected list.
  std::vector<std::u16string> Values(std::initializer_list<const char16_t*> ids) {
    std::vector<std::u16string> out;
    for (const char16_t* id : ids) out.push_back(LiveValue(page->ById(id)));
    return out;
  }
  // Goes through the form-wide entry point, so finding the group is tested along with filling it.
  // The retry flag starts at 1 and its final value is dropped; tests that care about it call the
  // helper themselves.
  HRESULT FillAll(uint32_t dataType, const char16_t* text) {
    uint8_t retry = 1;
    return helper->FillFieldSetGroups(filled.form, dataType, Text(text), &retry);
  }
};

using Texts = std::vector<std::u16string>;

// ---------------------------------------------------------------------------------------------
// Digit patterns.

TEST(ApplyDigitPattern, TheClosestAlternativeTakesTheDigitsAndWhatItHasNoPlaceForIsDropped) {
  struct Case {
    const char16_t* digits;
    const char16_t* entry;
    const char16_t* expected;
  };
  // The digit count is compared with the number of n places in each alternative. 1234567 has seven
  // digits against five and nine places, two off both ways, so the earlier wins and 67 is lost.
  // 5551234 fits nnn-nnnn exactly and beats the ten-place form, so no bracket appears. 12 prefers
  // the two places of n-n to the five of nnn-nn. Output stops when the digits run out, so 123 gets
  // no trailing separator.
  const Case cases[] = {
      {u"123456789", u"nnnnn;nnnnn-nnnn", u"12345-6789"},  // the exact count wins
      {u"1234567", u"nnnnn;nnnnn-nnnn", u"12345"},         // as far from both: the first, two dropped
      {u"123", u"nnnnn;nnnnn-nnnn", u"123"},               // cut at the fourth placeholder
      {u"4111111111111111", u"nnnn-nnnn-nnnn-nnnn", u"4111-1111-1111-1111"},
      {u"5551234", u"(nnn) nnn-nnnn;nnn-nnnn", u"555-1234"},
      {u"12", u"nnn-nn;n-n", u"1-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.digits));
    CWipingString text;
    EXPECT_EQ(FormFillingHelper::ApplyDigitPattern(CWipingString(c.digits), c.entry, text), S_OK);
    EXPECT_EQ(text.ToView(), std::u16string_view(c.expected));
  }
  CWipingString text(u"kept");
  // No digits, no pattern, and a pattern whose two alternatives are both empty: each leaves
  // nothing to lay out and must fail.
  EXPECT_TRUE(FAILED(FormFillingHelper::ApplyDigitPattern(CWipingString(), u"nnn", text)));
  EXPECT_TRUE(FAILED(FormFillingHelper::ApplyDigitPattern(CWipingString(u"12"), nullptr, text)));
  EXPECT_TRUE(FAILED(FormFillingHelper::ApplyDigitPattern(CWipingString(u"12"), u";", text)));
}

TEST_F(FillGroupsTest, TheGroupsKeyFindsItsPatternAndAnotherKeyMayOfferTheValuesLength) {
  Load(RowOf({u"a", u"b"}));
  // The list is flat and alternates key and pattern: "zip" owns "nnnnn-nnnn;nnnnn", "zip-zip" owns
  // the pair after it, and "other" owns seven places.
  store->extra[{u"unitedstates", 3}] = {u"zip", u"nnnnn-nnnn;nnnnn", u"zip-zip", u"nnnnn;nnnnn-nnnn", u"other",
                                        u"nnnnnnn"};
  CHorizontalInputGroupImpl* row = Row(u"a", 18, u"zip-zip");
  CComBSTR pattern, alternative;
  // Seven units: "zip"'s entry has none, "other" has one; the walk ends at the list's end.
  EXPECT_EQ(helper->FindSplitPattern(row, 3, 7, true, &pattern, &alternative), S_FALSE);
  EXPECT_EQ(pattern.View(), u"nnnnn;nnnnn-nnnn");
  EXPECT_EQ(alternative.View(), u"other");
  // Nine digits with the "-" taken out: "zip" (before the key's own pair) offers them; found early.
  pattern.Empty();
  alternative.Empty();
  // The fitting entry stands in front of the key's own pair here, so both are known once that pair
  // is reached. That early end gives S_OK, while a walk to the end of the list gives S_FALSE.
  EXPECT_EQ(helper->FindSplitPattern(row, 3, 9, true, &pattern, &alternative), S_OK);
  EXPECT_EQ(pattern.View(), u"nnnnn;nnnnn-nnnn");
  EXPECT_EQ(alternative.View(), u"zip");
  pattern.Empty();
  alternative.Empty();
  row->SetSpanName(u"ZIP-ZIP");  // keys compare exactly
  EXPECT_EQ(helper->FindSplitPattern(row, 3, 0, true, &pattern, &alternative), E_FAIL);
  EXPECT_EQ(helper->FindSplitPattern(row, 2, 0, true, &pattern, &alternative), E_FAIL);  // no list of the kind
  // Lists are stored by language, so a group without one has nowhere to look, even though category
  // 3 exists.
  row->SetLanguage(nullptr);
  EXPECT_EQ(helper->FindSplitPattern(row, 3, 0, true, &pattern, &alternative), E_FAIL);
  // Category 0 is refused as an argument. The language is still null at this point, yet the result
  // is E_INVALIDARG and not the E_FAIL of the call above.
  EXPECT_EQ(helper->FindSplitPattern(row, 0, 0, true, &pattern, &alternative), E_INVALIDARG);
}

TEST_F(FillGroupsTest, ASplitNumberPutsOnePieceIntoEachBox) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // Kind 18 with data type 36 finds its key in the category 3 list, kind 12 with data type 75 in
  // the category 4 list.
  store->extra[{u"unitedstates", 3}] = {u"zip-zip", u"nnnnn;nnnnn-nnnn"};
  store->extra[{u"unitedstates", 4}] = {u"cc-cc-cc-cc", u"nnnn-nnnn-nnnn-nnnn"};
  struct Case {
    uint32_t groupType, dataType;
    const char16_t* key;
    const char16_t* value;
    Texts expected;
  };
  // 12345-6789 has nine digits and takes the nine-place alternative, whose "-" marks the cut into
  // 12345 and 6789; the third box has no piece and stays empty. Sixteen card digits make four
  // pieces for three boxes, so the last piece is not written anywhere.
  const Case cases[] = {
      {18, 36, u"zip-zip", u"12345-6789", {u"12345", u"6789", u""}},
      {18, 36, u"zip-zip", u"1234567", {u"12345", u"", u""}},  // the last two digits dropped
      {12, 75, u"cc-cc-cc-cc", u"4111 1111 1111 1111", {u"4111", u"1111", u"1111"}},  // a fourth piece: no box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    // A fresh page for each case keeps pieces of the previous value out of boxes that should stay
    // empty.
    Load(RowOf({u"a", u"b", u"c"}));
    Type({u"a", u"b", u"c"}, c.dataType);
    Row(u"a", c.groupType, c.key);
    EXPECT_EQ(FillAll(c.dataType, c.value), S_OK);
    EXPECT_EQ(Values({u"a", u"b", u"c"}), c.expected);
  }
}

TEST_F(FillGroupsTest, WithoutAPatternEveryBoxOfTheTypeGetsTheWholeValue) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load(RowOf({u"a", u"b"}));
  Type({u"a"}, 27);
  // The second box sits in the same row but has another type, so it must stay empty although the
  // group as a whole is filled.
  Type({u"b"}, 1);
  Row(u"a", 17, u"ssn-ssn");  // no split list for social security numbers
  EXPECT_EQ(FillAll(27, u"123-45-6789"), S_OK);
  EXPECT_EQ(Values({u"a", u"b"}), (Texts{u"123-45-6789", u""}));
}

TEST_F(FillGroupsTest, AGroupTakesOnlyTheDataTypeOfItsKind) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load(RowOf({u"a", u"b"}));
  CHorizontalInputGroupImpl* row = Row(u"a", 7, u"pnac-pn");
  // The boxes carry data type 62, so in the first case (kind 7 with 62) they would accept the
  // value. The refusal can come only from the kind of the group.
  Type({u"a", u"b"}, 62);
  uint8_t retry = 1;
  struct Case {
    uint32_t groupType, dataType;
  };
  // A work number group and a plain number; a zip group and a card number; dates and their wholes.
  for (const Case& c : {Case{7, 62}, Case{6, 63}, Case{18, 75}, Case{12, 36}, Case{19, 1}, Case{16, 1},
                        Case{1, 48}, Case{1, 53}, Case{13, 76}, Case{14, 78}}) {
    SCOPED_TRACE(testing::Message() << c.groupType << "/" << c.dataType);
    row->SetGroupType(c.groupType);
    // S_FALSE means the group does not want this value, which is no failure. The page's action
    // list must still be empty after the whole loop.
    EXPECT_EQ(helper->FillCompositeGroup(row, c.dataType, Text(u"5551234"), &retry), S_FALSE);
  }
  EXPECT_TRUE(page->document->Actions().empty());
  // A data type no write accepts is refused with the retry flag cleared.
  EXPECT_EQ(helper->FillCompositeGroup(row, 98, Text(u"x"), &retry), E_INVALIDARG);
  EXPECT_EQ(retry, 0);
}

TEST_F(FillGroupsTest, DatePartsAndNamesGoToTheirOwnBoxes) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load(RowOf({u"d", u"m", u"y"}));
  Type({u"d"}, 49);
  Type({u"m"}, 50);
  Type({u"y"}, 51);
  // The key has three parts, but each date part arrives as a fill of its own and is not split. 50
  // reaches the month box, 51 the year box, and the day box stays empty because no fill with 49 is
  // made.
  Row(u"d", 1, u"dd-mmm-yyyy");
  EXPECT_EQ(FillAll(50, u"03"), S_OK);
  EXPECT_EQ(FillAll(51, u"1990"), S_OK);
  EXPECT_EQ(Values({u"d", u"m", u"y"}), (Texts{u"", u"03", u"1990"}));
}

TEST_F(FillGroupsTest, AGenderValueFillsAFieldOfTheGenderTypeOrOfEitherValue) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // The order of the entries carries the meaning: a true value takes the first entry, a false
  // value the second. False therefore stands for "female;f" and selects option 2, behind the blank
  // and "Male".
  store->special[{u"unitedstates", 5}] = {u"male;m", u"female;f"};
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  data->SetBool(155, false);
  // The value is read from a property collection because it is a boolean, which the `Text` helper
  // used elsewhere does not give.
  CFieldValue female;
  ASSERT_EQ(female.Read(data, 155), S_OK);
  for (uint32_t fieldType : {70u, 155u, 156u}) {
    SCOPED_TRACE(fieldType);
    Load({Options(Node(u"select", {{u"id", u"g"}, {u"name", u"g"}}, Rect(10, 10, 200, 30)), {u"", u"Male", u"Female"})});
    // The wordings are looked up by the languages of the form, so they are set on each newly
    // loaded one.
    UseLanguages({u"unitedstates"});
    Input(u"g")->SetFieldType(fieldType);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillFieldSetGroups(filled.form, 155, female, &retry), S_OK);
    EXPECT_EQ(page->ById(u"g")->SelectedIndex(), 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Phone numbers.

class FillPhoneTest : public FillGroupsTest {
 protected:
  void SetUp() override {
    // The first key has an alternative for country codes of one, two and three digits, in front of
    // the same ten. The second has no country part but ends in four places for an extension, so a
    // ten-digit number with its extension fills fourteen.
    store->extra[{u"unitedstates", 1}] = {u"pncc-pnac-pn-pn2", u"n-nnn-nnn-nnnn;nn-nnn-nnn-nnnn;nnn-nnn-nnn-nnnn",
                                          u"pnac-pn-pn2-pne", u"nnn-nnn-nnnn-nnnn"};
  }
  // Sets what the fill knows besides the number itself. A null argument leaves its key out of the
  // collection, which is how a case says that the data has no such value.
  void StandingValues(const char16_t* country, const char16_t* extension) {
    CComPtr<IPropertyCollection> data = CreatePropertyCollection();
    if (country) data->SetString(59, country);
    if (extension) data->SetString(61, extension);
    // A failing `ASSERT_EQ` returns from this helper only; the calling test carries on.
    ASSERT_EQ(helper->SetFillData(data, nullptr), S_OK);
  }
};

TEST_F(FillPhoneTest, TheCountryCodeComesFromTheDataOrTheLanguageElseItsBoxStaysEmpty) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    const char16_t* standing;  // key 59
    const char16_t* category9;
    Texts expected;
  };
  // The length of the country code picks the alternative. "1" and ten digits make 11 units and
  // take the first, "44" makes 12 and takes the second. Without a code three blanks stand in,
  // which makes 13 and takes the third, so the number still lands in its proper boxes while the
  // first box reads as empty.
  const Case cases[] = {
      {u"1", nullptr, {u"1", u"555", u"123", u"4567"}},
      {nullptr, u"44;uk", {u"44", u"555", u"123", u"4567"}},
      {nullptr, nullptr, {u"", u"555", u"123", u"4567"}},  // three blanks in front
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing ? Narrow(c.standing) : "none");
    // The store outlives the cases of the loop, so a category 9 entry from one case would
    // otherwise supply a code to the next.
    store->special.clear();
    if (c.category9) store->special[{u"unitedstates", 9}] = {c.category9};
    Load(RowOf({u"cc", u"ac", u"pn", u"pn2"}));
    Type({u"cc", u"ac", u"pn", u"pn2"}, 62);
    Row(u"cc", 6, u"pncc-pnac-pnh-pnh2");  // a kind's blocks compare as the plain ones
    StandingValues(c.standing, nullptr);
    EXPECT_EQ(FillAll(62, u"(555) 123-4567"), S_OK);
    EXPECT_EQ(Values({u"cc", u"ac", u"pn", u"pn2"}), c.expected);
  }
}

TEST_F(FillPhoneTest, OnlyWorkNumbersGetTheExtension) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    uint32_t groupType, dataType;
    const char16_t* extension;
  };
  // The extension is in the data for all four cases, so the kind alone decides: 7 and 11 write it,
  // 6 and 8 leave the last box empty.
  for (const Case& c : {Case{7, 63, u"4242"}, Case{11, 64, u"4242"}, Case{6, 62, u""}, Case{8, 65, u""}}) {
    SCOPED_TRACE(c.groupType);
    Load(RowOf({u"ac", u"pn", u"pn2", u"ext"}));
    Type({u"ac", u"pn", u"pn2", u"ext"}, c.dataType);
    Row(u"ac", c.groupType, u"pnac-pn-pn2-pne");
    StandingValues(nullptr, u"4242");
    EXPECT_EQ(FillAll(c.dataType, u"555-123-4567"), S_OK);
    EXPECT_EQ(Values({u"ac", u"pn", u"pn2", u"ext"}), (Texts{u"555", u"123", u"4567", c.extension}));
  }
}

TEST_F(FillPhoneTest, PlaceholdersStandForTheCodesTheFillHasNot) {
  Load(RowOf({u"a", u"b"}));
  CWipingString country, extension;
  // Without a group there is no language to ask, and no data has been set. Both outputs still get
  // blanks, three and four of them, as wide as the longest places in the patterns, so the digits
  // keep their positions.
  EXPECT_EQ(helper->GetPhoneCountryAndExtension(nullptr, country, extension), S_FALSE);
  EXPECT_EQ(country.ToView(), u"   ");
  EXPECT_EQ(extension.ToView(), u"    ");
  CHorizontalInputGroupImpl* row = Row(u"a", 7, u"pncc-pn-pne");
  row->SetLanguage(nullptr);  // the form's first language then
  UseLanguages({u"germany"});
  // The first wording of the first entry is the code, so 49 is taken and 43 is not reached. The
  // extension has no such fallback and comes from the data.
  store->special[{u"germany", 9}] = {u"49;de", u"43"};
  StandingValues(nullptr, u"12");
  EXPECT_EQ(helper->GetPhoneCountryAndExtension(row, country, extension), S_OK);
  EXPECT_EQ(country.ToView(), u"49");
  EXPECT_EQ(extension.ToView(), u"12");
}

TEST_F(FillPhoneTest, AWorkGroupAsksForAWorkNumberAndWritesNothingForAnother) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load(RowOf({u"ac", u"pn", u"pn2", u"ext"}));
  // The boxes are typed 62 and the key has a pattern in the store, so nothing but the mismatch of
  // kind 7 and data type 62 can hold the value back.
  Type({u"ac", u"pn", u"pn2", u"ext"}, 62);
  CHorizontalInputGroupImpl* row = Row(u"ac", 7, u"pnac-pn-pn2-pne");
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillCompositeGroup(row, 62, Text(u"555-123-4567"), &retry), S_FALSE);
  EXPECT_TRUE(page->document->Actions().empty());
}

// ---------------------------------------------------------------------------------------------
// E-mail addresses.

TEST_F(FillGroupsTest, AnAddressSplitsAtItsFirstAtIntoTheUserAndTheDomainBox) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    const char16_t* value;
    HRESULT result;
    Texts expected;
  };
  // The cut is made at the first "@", and a later one stays in the domain part: a@b@c gives a and
  // b@c. Without any "@" the value is refused before a box is touched.
  const Case cases[] = {
      {u"a@b@c", S_OK, {u"a", u"b@c", u""}},
      {u"alice@example.com", S_OK, {u"alice", u"example.com", u""}},  // a third box never
      {u"alice.example.com", E_INVALIDARG, {u"", u"", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    Load(RowOf({u"user", u"domain", u"third"}));
    Type({u"user", u"domain", u"third"}, 10);
    CHorizontalInputGroupImpl* row = Row(u"user", 19, u"email-domain");
    EXPECT_EQ(helper->FillEmailGroup(row, 10, Text(c.value)), c.result);
    EXPECT_EQ(Values({u"user", u"domain", u"third"}), c.expected);
  }
}

TEST_F(FillGroupsTest, EmailTokensPlaceTheParts) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load(RowOf({u"a", u"b", u"c"}));
  Type({u"a", u"b", u"c"}, 10);
  // A token's position in the key is the index of its box. "x" names no part, so box 0 stays
  // empty, "EMAIL" puts the user into box 1 and "domain" goes to box 2. Tokens match without
  // regard to case, unlike the keys of the split lists.
  CHorizontalInputGroupImpl* row = Row(u"a", 19, u"x-EMAIL-domain");
  EXPECT_EQ(FillAll(10, u"bob@site.example"), S_OK);
  EXPECT_EQ(Values({u"a", u"b", u"c"}), (Texts{u"", u"bob", u"site.example"}));
  // More tokens than boxes before the domain: the user part is written, then the fill fails.
  Load(RowOf({u"a", u"b"}));
  Type({u"a", u"b"}, 10);
  // "domain" is token 2 counted from 0, but the row ends at box 1. The user part is already on the
  // page by then, so a failed fill can leave the row half written.
  row = Row(u"a", 19, u"email-x-domain");
  EXPECT_EQ(helper->FillEmailGroup(row, 10, Text(u"bob@site.example")), E_FAIL);
  EXPECT_EQ(Values({u"a", u"b"}), (Texts{u"bob", u""}));
  EXPECT_EQ(helper->FillEmailGroup(row, 14, Text(u"bob@site.example")), E_INVALIDARG);  // not an e-mail type
}

// ---------------------------------------------------------------------------------------------
// One input's shaping.

TEST_F(FillGroupsTest, AnInputsWidthShapesShortParts) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  struct Case {
    uint32_t dataType;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    const char16_t* value;
    const char16_t* expected;
  };
  // Data type 16 shrinks to its first letter in a width of 1 or 2, and a letter of two UTF-16
  // units is kept whole. Years (55, 78, 82) keep their last two digits in a width of 2. Types 59
  // and 60 are shortened from the front, 001 to 01 in a width of 2. A maxlength of -1 does not
  // count, which leaves the size of 3 to decide. Type 14 is not shaped at all, even with a
  // maxlength of 1.
  const Case cases[] = {
      {16, {{u"maxlength", u"1"}}, u"Quentin", u"Q"},
      {16, {{u"size", u"2"}}, u"Quentin", u"Q"},
      {16, {{u"maxlength", u"10"}}, u"Quentin", u"Quentin"},
      {16, {{u"maxlength", u"1"}}, u"\U00020BB7\u7530", u"\U00020BB7"},  // a letter beyond the BMP
      {16, {{u"maxlength", u"1"}}, u"\U00020BB7", u"\U00020BB7"},
      {16, {{u"size", u"1"}, {u"maxlength", u"20"}}, u"Quentin", u"Quentin"},  // the larger counts
      {55, {{u"maxlength", u"2"}}, u"1990", u"90"},
      {78, {{u"size", u"2"}}, u"2030", u"30"},
      {82, {{u"maxlength", u"4"}}, u"2030", u"2030"},
      {59, {{u"maxlength", u"2"}}, u"001", u"01"},
      {60, {{u"size", u"3"}}, u"0555", u"555"},
      {60, {}, u"0555", u"0555"},
      {60, {{u"maxlength", u"-1"}, {u"size", u"3"}}, u"0555", u"555"},
      {14, {{u"maxlength", u"1"}}, u"Alice", u"Alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataType << " " << Narrow(c.value));
    PageNode node = TextInput(u"f");
    // The attributes go onto the node before `Load`, because the model takes its inputs from the
    // loaded page.
    for (const auto& attribute : c.attributes) node.attributes.push_back(attribute);
    Load({node});
    Input(u"f")->SetFieldType(c.dataType);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(Input(u"f"), Text(c.value), &retry), S_OK);
    EXPECT_EQ(LiveValue(page->ById(u"f")), c.expected);
  }
}

TEST_F(FillGroupsTest, ARegionBecomesItsCountrysWording) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // Each region entry leads from a spelling to a country name, and the wordings are stored under
  // that name without its space: "us" leads to "united states" and so to the "unitedstates"
  // tables.
  store->regions = {u"united kingdom;united kingdom", u"usa;united states", u"us;united states"};
  store->special[{u"unitedstates", 2}] = {u"united states;usa;us", u"canada"};
  store->special[{u"unitedkingdom", 12}] = {u";uk"};  // nothing before the ";"
  struct Case {
    uint32_t dataType;
    const char16_t* value;
    const char16_t* expected;
  };
  // "US" comes out as the first wording of the entry that lists it, with just its first letter
  // raised: "United states". "u" merely begins some region names and does not count as one. Where
  // no wording is found the text is written as it came.
  for (const Case& c : {Case{38, u"US", u"United states"}, Case{96, u"United Kingdom", u"United Kingdom"},
                        Case{38, u"u", u"u"}, Case{38, u"Narnia", u"Narnia"}}) {
    SCOPED_TRACE(Narrow(c.value));
    Load({TextInput(u"f")});
    Input(u"f")->SetFieldType(c.dataType);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(Input(u"f"), Text(c.value), &retry), S_OK);
    EXPECT_EQ(LiveValue(page->ById(u"f")), c.expected);
  }
  CComBSTR out;
  // Data type 37 is not a region type, and an empty text has nothing to look up; both are refused
  // as arguments.
  EXPECT_EQ(helper->NormaliseRegionText(u"us", 37, &out), E_INVALIDARG);
  EXPECT_EQ(helper->NormaliseRegionText(u"", 38, &out), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Combined values.

TEST_F(FillGroupsTest, ACombinedInputJoinsTheNonEmptyValuesOfTwoOrMoreKeys) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"two", Rect(10, 10, 200, 30)), TextInput(u"one", Rect(10, 50, 200, 70)),
        TextInput(u"none", Rect(10, 90, 200, 110)), TextInput(u"never", Rect(10, 130, 200, 150))});
  Input(u"two")->SetFieldType(28);
  // Of these five keys, 28 and 31 have text in the data, 29 is empty and 30 and 0 are absent, so
  // two parts are joined with ", " and no gap shows. The candidate's own "x" is not what gets
  // written.
  for (uint32_t key : {28u, 29u, 30u, 0u, 31u}) Input(u"two")->AddCandidateValue(key, u"x");
  Input(u"one")->SetFieldType(28);
  Input(u"one")->AddCandidateValue(28, u"x");
  Input(u"none")->SetFieldType(28);
  // Two keys are enough to qualify, but 29 is empty and 32 is absent, so there is nothing to join
  // and the box is left alone.
  for (uint32_t key : {29u, 32u}) Input(u"none")->AddCandidateValue(key, u"x");
  // Both keys of this input have text, so its data type 124 is what keeps it empty.
  Input(u"never")->SetFieldType(124);
  for (uint32_t key : {28u, 31u}) Input(u"never")->AddCandidateValue(key, u"x");
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  data->SetString(28, u"1 Example Way");
  data->SetString(29, u"");
  data->SetString(31, u"Springfield");
  CComPtr<IVaultCrypto> crypto = CreateVaultCrypto();
  EXPECT_EQ(helper->FillCombinedValues(filled.form, data, crypto), S_OK);
  EXPECT_EQ(Values({u"two", u"one", u"none", u"never"}), (Texts{u"1 Example Way, Springfield", u"", u"", u""}));
  // The crypto object is a required argument, even for data set as plain strings like this.
  EXPECT_EQ(helper->FillCombinedValues(filled.form, data, nullptr), E_INVALIDARG);
}

}  // namespace
