/*
 * Pins the tag, category and name tables of the element model to values written out by hand. One
 * tag table feeds three of the tests: its rows are looked up as written, then changed in case, in
 * length and unit by unit. For the unit changes the expected type comes from a second, simple
 * matcher that reads the same table, so the two have to agree. Rows typed Other are negative
 * examples, and the code that derives new tags from the table skips them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "engine/model/ElementVocabulary.h"
#include "tests/model/ModelTestSupport.h"

namespace {

// Only zero reads as Invalid. Bits without a name are dropped, so 0x800 gives an empty text and
// 0x80000842 reads the same as 0x42. Text order is not bit order: 0x400 is the highest named bit,
// yet its name comes before both registration names.
TEST(ElementVocabularyTest, CategoryBitsReadAsTheirNamesInTextOrder) {
  struct Case {
    uint32_t bits;
    std::u16string text;
  };
  const Case cases[] = {
      {0x0, u"Invalid"},
      {0x42, u"Login, ChangePasswordPage"},
      {0x400, u"LimitedChangePasswordPage"},
      {0x1, u"Unknown"},
      // The change-password bits come before registration in the text, whatever their values.
      {0x280, u"PartialChangePasswordPage, RegistrationPage"},
      {0x7FF,
       u"Unknown, Login, MultiPageLogin, PartialLogin, PartialCardsPage, CardsPage, ChangePasswordPage, "
       u"PartialChangePasswordPage, LimitedChangePasswordPage, RegistrationPage, PartialRegistrationPage"},
      {0x800, u""},  // outside the table
      {0x80000842, u"Login, ChangePasswordPage"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the 0x800 case proves the output is cleared and not just left
    // alone.
    std::u16string text = u"stale";
    ASSERT_EQ(PageCategoryToString(c.bits, text), S_OK) << c.bits;
    EXPECT_EQ(text, c.text) << c.bits;
  }
}

// A bit added to a family mask has to be added here too, or the equality fails.
TEST(ElementVocabularyTest, FamilyMasksAreTheUnionsOfTheirBits) {
  EXPECT_EQ(kLoginFamilyCategories, PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_MULTI_PAGE_LOGIN | PAGE_CATEGORY_PARTIAL_LOGIN |
                                        PAGE_CATEGORY_CHANGE_PASSWORD | PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD |
                                        PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD);
  EXPECT_EQ(kOtherFamilyCategories, PAGE_CATEGORY_PARTIAL_CARDS | PAGE_CATEGORY_CARDS | PAGE_CATEGORY_REGISTRATION |
                                        PAGE_CATEGORY_PARTIAL_REGISTRATION);
  EXPECT_EQ(kLoginCategories, PAGE_CATEGORY_LOGIN | PAGE_CATEGORY_MULTI_PAGE_LOGIN | PAGE_CATEGORY_PARTIAL_LOGIN);
  // The families are disjoint, so a single category bit never counts towards both.
  EXPECT_EQ(kLoginFamilyCategories & kOtherFamilyCategories, 0u);
}

struct TagCase {
  std::u16string tag;
  ElementType type;
};

const TagCase kTagCases[] = {
    {u"label", ElementType::Label},    {u"B", ElementType::Label},          {u"th", ElementType::TableCell},
    {u"Strong", ElementType::Emphasis}, {u"h6", ElementType::Emphasis},      {u"TR", ElementType::TableRow},
    {u"input", ElementType::Input},    {u"TEXTAREA", ElementType::TextArea}, {u"button", ElementType::Button},
    {u"img", ElementType::Image},      {u"select", ElementType::Select},    {u"a", ElementType::Link},
    {u"span", ElementType::Container}, {u"OPTION", ElementType::Option},    {u"form", ElementType::Form},
    {u"FieldSet", ElementType::FieldSet},
    {u"td", ElementType::TableCell},   {u"Em", ElementType::Emphasis},      {u"H1", ElementType::Emphasis},
    {u"h2", ElementType::Emphasis},    {u"H3", ElementType::Emphasis},      {u"h4", ElementType::Emphasis},
    {u"H5", ElementType::Emphasis},    {u"DIV", ElementType::Container},
    {u"inputs", ElementType::Other},   {u"H7", ElementType::Other},         {u"", ElementType::Other},
    {u"BR", ElementType::Other},
    // Units past ASCII whose low byte is a listed tag's letter name nothing.
    {u"\u0149NPUT", ElementType::Other}, {u"\u014CABEL", ElementType::Other}, {u"T\u0144", ElementType::Other},
};

TEST(ElementVocabularyTest, TagsMapOntoElementTypesWhenEqualAfterUpperCasing) {
  for (const TagCase& c : kTagCases) EXPECT_EQ(ElementTypeForTag(c.tag), c.type);
}

TEST(ElementVocabularyTest, AKnownTagInOtherCaseIsTheSameAndAShorterOrLongerNameIsNone) {
  for (const TagCase& c : kTagCases) {
    // Also keeps the empty tag away from substr(1) below, which would throw for a start past the
    // end.
    if (c.type == ElementType::Other) continue;
    std::u16string flipped = c.tag;
    // XOR with 0x20 swaps the case of a letter. The range test leaves digits alone, so h6 becomes
    // H6.
    for (char16_t& unit : flipped)
      if ((unit | 0x20) >= u'a' && (unit | 0x20) <= u'z') unit = static_cast<char16_t>(unit ^ 0x20);
    EXPECT_EQ(ElementTypeForTag(flipped), c.type) << Narrow(flipped);
    // Holds only while no listed tag equals another one without its last letter; B and a shorten
    // to the empty name.
    EXPECT_EQ(ElementTypeForTag(c.tag.substr(0, c.tag.size() - 1)), ElementType::Other) << Narrow(c.tag);
    EXPECT_EQ(ElementTypeForTag(c.tag + u"X"), ElementType::Other) << Narrow(c.tag);
    EXPECT_EQ(ElementTypeForTag(u"X" + c.tag.substr(1)), ElementType::Other) << Narrow(c.tag);
  }
  EXPECT_EQ(ElementTypeForTag(u"FIELDSETS"), ElementType::Other);  // past the longest name
  EXPECT_EQ(ElementTypeForTag(u"\u0130MG"), ElementType::Other);    // no case mapping beyond ASCII
  // The explicit length of 4 keeps the terminator inside the string. Without it the text would end
  // after DIV and match.
  EXPECT_EQ(ElementTypeForTag(std::u16string(u"DIV\0", 4)), ElementType::Other);
}

// The listed tag a text names, compared unit by unit with ASCII letters in either case.
ElementType TypeByUnits(std::u16string_view tag) {
  // Shifts a to z only. Clearing the 0x20 bit of every unit would also fold '1' (0x31) onto 0x11.
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; };
  for (const TagCase& c : kTagCases) {
    // The length check has to come first, because std::equal reads as many units from the row's
    // tag as the given tag has.
    if (c.type == ElementType::Other || c.tag.size() != tag.size()) continue;
    if (std::equal(tag.begin(), tag.end(), c.tag.begin(), [&](char16_t a, char16_t b) { return upper(a) == upper(b); }))
      return c.type;
  }
  return ElementType::Other;
}

// Each unit of each tag replaced by another names what a unit-by-unit comparison names, units
// one case bit away from a digit or past ASCII included; what lies past a tag read into a padded
// buffer is not looked at.
TEST(ElementVocabularyTest, ATagNamesWhatItsUnitsNameAndNothingPastItsLength) {
  // The full-width range has low bytes 0x21 to 0x5A, and 0x8031 ends in 0x31, the code of '1', so
  // a comparison that drops the high byte would give itself away.
  std::vector<char16_t> units;
  for (char16_t unit = 0; unit < 0x300; ++unit) units.push_back(unit);
  for (char16_t unit = 0xFF21; unit <= 0xFF5A; ++unit) units.push_back(unit);
  for (char16_t unit : {u'\u3000', u'\u8000', u'\u8031', u'\uFFFF'}) units.push_back(unit);
  for (const TagCase& c : kTagCases) {
    if (c.type == ElementType::Other) continue;
    for (size_t at = 0; at < c.tag.size(); ++at) {
      // A fresh copy for each position, so the tag differs from its row in one unit at most.
      std::u16string tag = c.tag;
      for (char16_t unit : units) {
        tag[at] = unit;
        // The expected type is computed because a replaced unit can spell another listed tag: th
        // with r at position 1 is tr, a TableRow.
        ASSERT_EQ(ElementTypeForTag(tag), TypeByUnits(tag)) << Narrow(c.tag) << " " << at << " " << int{unit};
      }
    }
    // Must hold the longest listed tag, 8 units for TEXTAREA and FieldSet, since the copy below
    // checks no bounds.
    char16_t padded[kPaddedTagUnits];
    for (char16_t filler : {u'\0', u' ', u'A', u'1', u'\uFFFF'}) {
      std::fill(std::begin(padded), std::end(padded), filler);
      std::copy(c.tag.begin(), c.tag.end(), padded);
      EXPECT_EQ(ElementTypeForPaddedTag(padded, c.tag.size()), c.type) << Narrow(c.tag) << " " << int{filler};
    }
  }
}

TEST(ElementVocabularyTest, RecordNamesCarryTheTableValues) {
  // Generic so that it takes either table. The return type is deduced, so both returns need the
  // same type, hence the unsigned fallback.
  auto valueOf = [](const auto& table, std::u16string_view name) {
    for (const VocabularyName& n : table)
      if (n.name == name) return n.value;
    // Marks a name the table lacks, so a dropped or renamed entry fails its comparison and is not
    // mistaken for a value of 0.
    return 0xFFFFFFFFu;
  };
  EXPECT_EQ(valueOf(kInputTypeRecordNames, u"Password"), static_cast<uint32_t>(InputType::Password));
  EXPECT_EQ(valueOf(kInputTypeRecordNames, u"EventObject"), static_cast<uint32_t>(InputType::EventObject));
  EXPECT_EQ(valueOf(kElementTypeRecordNames, u"FieldSet"), static_cast<uint32_t>(ElementType::FieldSet));
  EXPECT_EQ(valueOf(kElementTypeRecordNames, u"Form"), static_cast<uint32_t>(ElementType::Form));
}

}  // namespace
