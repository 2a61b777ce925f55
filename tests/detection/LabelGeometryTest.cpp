// Label geometry and label matching: where a text lies relative to an input, which texts an input
// keeps, and in which order its labels type it.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "tests/detection/FieldMappingFixtures.h"

namespace {

// Many cases below are measured against this input. It is 200 wide and 24 high with its centre at
// x 400, so a text ending at x 260 is 40 pixels to its left and one ending at y 90 is 10 pixels
// above it.
constexpr RECT kInput = Rect(300, 100, 500, 124);

uint32_t CodeOf(const CFieldMapping& mapping, const RECT& input, const RECT& text) {
  // The code starts at 0, so a classification that writes nothing reads as "no position".
  uint32_t code = 0;
  const bool found = mapping.ClassifyLabelPosition(input, text, &code);
  // The return value and the code must agree for whichever layout a test passes in: true goes with
  // a nonzero code, false with 0.
  EXPECT_EQ(found, code != 0);
  return code;
}

// The rectangle moved, when it still has page coordinates.
std::optional<RECT> Shifted(const RECT& r, int64_t dx, int64_t dy) {
  // The sums are made in 64 bits because an edge near the end of the LONG range would overflow
  // when moved. Each sum is then checked before the casts below narrow it, so they lose nothing.
  const int64_t edges[] = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  for (int64_t edge : edges)
    if (edge < std::numeric_limits<LONG>::min() || edge > std::numeric_limits<LONG>::max()) return std::nullopt;
  return RECT{static_cast<LONG>(edges[0]), static_cast<LONG>(edges[1]), static_cast<LONG>(edges[2]),
              static_cast<LONG>(edges[3])};
}

// One layout and its expected code. A code joins a horizontal part (1 over, 2 near left, 4 far
// left, 64 near right, 128 far right) with a vertical part (1 on the row, 8 above, 32 below) by a
// bitwise or. Near left and above is 2 | 8 = 10, over and above is 1 | 8 = 9, and over on the row
// is 1 | 1, which stays 1.
struct PositionCase {
  const char* what;
  RECT text;
  uint32_t code;  // 0: no position
};

// Distances run between the facing edges. A text ending at x -299 is 300 + 299 = 599 pixels left
// of the input and still far left, while one ending at -300 is 600 away and has no position, so
// the limit itself is excluded. The caption from 250 to 560 starts 50 pixels before the input,
// more than the near distance of 48, and still counts as over it. The one starting at 253 is 47
// pixels before it.
const PositionCase kPositionCases[] = {
    {"a label 40 px left on the input's row", Rect(200, 100, 260, 124), 3},
    {"the same label 300 px away", Rect(-50, 100, 0, 124), 5},
    {"599 px away", Rect(-349, 100, -299, 124), 5},
    {"600 px away", Rect(-350, 100, -300, 124), 0},
    {"a caption 10 px above and over it", Rect(300, 70, 400, 90), 9},
    {"within 4 px of its edges on its row", Rect(296, 100, 504, 124), 1},
    {"right near", Rect(510, 100, 600, 124), 65},
    {"right far", Rect(700, 100, 800, 124), 129},
    {"right 600 px away", Rect(1100, 100, 1200, 124), 0},
    {"left near above", Rect(200, 70, 290, 90), 10},
    {"right near above", Rect(510, 70, 600, 90), 72},
    {"over it below", Rect(300, 130, 400, 150), 33},
    {"far above", Rect(300, 0, 400, 20), 0},
    {"a wide caption straddling the centre", Rect(250, 70, 560, 90), 9},
    {"a short text within the input's span", Rect(380, 100, 390, 124), 1},
    {"over it within the near distance, reaching further right", Rect(253, 70, 520, 90), 9},
};

TEST(LabelPositionTest, CodesOfTextsAroundAnInput) {
  CFieldMapping mapping;  // the preferences' defaults: 48, 18, 600, 92
  // One mapping serves the whole table, so a code must not depend on the texts classified before
  // it. The case's description is printed on a mismatch, since the numbers alone don't identify
  // the row.
  for (const PositionCase& c : kPositionCases) EXPECT_EQ(CodeOf(mapping, kInput, c.text), c.code) << c.what;
}

// Near the ends of the coordinate range the gaps, reaches and centres need more than 32 bits; the
// codes are those of the same layout on an ordinary page.
TEST(LabelPositionTest, TheSameCodesNearTheEndsOfTheCoordinateRange) {
  CFieldMapping mapping;
  // Held as 64-bit values, so that the shifts below, such as kMin - 253, can be written without
  // overflow.
  constexpr int64_t kMax = std::numeric_limits<LONG>::max();
  constexpr int64_t kMin = std::numeric_limits<LONG>::min();
  // The input's right and bottom edges less than the near distance and the tolerance below the
  // largest coordinate, then its left and top edges as near the smallest.
  const int64_t shifts[][2] = {{kMax - 530, kMax - 134}, {kMin - 253, kMin - 60}, {kMax - 530, kMin - 60}};
  // Counts the pairs compared, because a text moved out of range is skipped and a wrong shift
  // could otherwise leave the test passing with nothing checked.
  int compared = 0;
  for (const auto& shift : shifts) {
    // With the first shift the input's right edge lands at kMax - 30 and its bottom at kMax - 10.
    // With the second its left edge is at kMin + 47 and its top at kMin + 40. Adding or
    // subtracting the near distance of 48 therefore leaves the 32-bit range.
    const std::optional<RECT> input = Shifted(kInput, shift[0], shift[1]);
    ASSERT_TRUE(input);
    for (const PositionCase& c : kPositionCases) {
      const std::optional<RECT> text = Shifted(c.text, shift[0], shift[1]);
      if (!text) continue;  // off the page there
      EXPECT_EQ(CodeOf(mapping, *input, *text), c.code) << c.what << " moved by " << shift[0] << ", " << shift[1];
      ++compared;
    }
  }
  // The three shifts leave 10, 9 and 10 of the sixteen cases on the page, 29 in total. Someone who
  // changes the shifts or the table should check that enough cases still survive.
  EXPECT_GT(compared, 20);
  // An input as wide as the whole range: a caption above it is over it; the other way round the
  // input lies at the very left of the text.
  const RECT whole{std::numeric_limits<LONG>::min(), 1000, std::numeric_limits<LONG>::max(), 1024};
  // The width of this rectangle is 2^32 - 1, which no LONG can hold, so even a plain right minus
  // left has to be taken in 64 bits.
  EXPECT_EQ(CodeOf(mapping, whole, Rect(0, 970, 100, 990)), 9u);
  EXPECT_EQ(CodeOf(mapping, Rect(0, 1000, 100, 1024), whole), 3u);
}

// An input keeps, per code, the best text there; the index over the form's texts must hand it the
// very texts, in the very order, that trying every text of the form would.
TEST(NearTextIndexTest, SameLabelsAsEveryTextAgainstEveryInput) {
  // The fixed seed makes repeated runs of one build draw the same layouts, so the round and input
  // numbers in a failure message lead back to the same case.
  std::mt19937 random(20240613);
  // The ranges reach from left of the page to beyond its width, and text sizes run from 4 to 240
  // wide and 1 to 60 high. That mixes overlapping, near, far and unreachable pairs.
  std::uniform_int_distribution<int> coordinate(-200, 1400), size(1, 60), tall(0, 20), kind(1, 15);
  for (int round = 0; round < 20; ++round) {
    CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
    PageDescription page;
    page.url = u"https://shop.example/account";
    page.root = Node(u"HTML", {}, Rect(0, 0, 1280, 4000), {}, {Node(u"BODY", {}, Rect(0, 0, 1280, 4000))});
    CComPtr<CPageDocument> document = MakeDocument(page);
    CComPtr<CFormImpl> form;
    ASSERT_EQ(CreateForm(7, document.Get(), preferences.Get(), form), S_OK);
    std::vector<CComPtr<CTextElementImpl>> texts;
    for (int i = 0; i < 150; ++i) {
      const LONG left = coordinate(random), top = coordinate(random);
      RECT rect = Rect(left, top, left + 4 * size(random), top + size(random));
      // This draw and the next are separate, each hitting about once in 21, so among 150 texts
      // roughly seven are tall and seven are turned over, and a text may be both. An index that
      // files a text by one edge only would lose such texts.
      if (tall(random) == 0) rect.bottom = rect.top + 700;  // taller than any band
      if (tall(random) == 1) std::swap(rect.top, rect.bottom);  // turned over
      const std::u16string text = u"text " + Utf8ToUtf16(std::to_string(i));
      texts.push_back(MakeText(static_cast<uint32_t>(kind(random)), rect, text.c_str()));
      ASSERT_EQ(form->AddTextElement(text.c_str(), texts.back().Get()), S_OK);
    }
    CComPtr<IElementCollection> all;
    // The collection is read back from the form, so the reference below offers the texts in the
    // form's own order. When two texts compete for one code, that order can decide which one the
    // input keeps.
    ASSERT_EQ(form->GetTextElements(all.Put()), S_OK);
    CFieldMapping mapping;
    for (int i = 0; i < 40; ++i) {
      const LONG left = coordinate(random), top = coordinate(random);
      const RECT rect = Rect(left, top, left + 5 * size(random), top + size(random) / 2 + 10);
      // Two inputs with the same rectangle keep the two results apart: one is filled through the
      // index, the other by offering it each classified text in turn.
      CComPtr<CInputElementImpl> indexed = MakeInput(rect), everyText = MakeInput(rect);
      const HRESULT hr = mapping.CollectNearTexts(form.Get(), indexed.Get());
      bool offered = false;
      for (const CComPtr<IFrameworkObject>& item : Members(all.Get())) {
        CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
        RECT textRect{};
        text->GetRect(&textRect);
        uint32_t code = 0;
        // The reference uses the same classifier as the mapping. The test therefore checks which
        // texts the index hands over and in which order, not whether the codes themselves are
        // right, which the position tests above cover.
        if (!mapping.ClassifyLabelPosition(rect, textRect, &code)) continue;
        everyText->OfferLabel(code, text.Get());
        offered = true;
      }
      // Finding no text near the input answers E_FAIL, yet the input is still marked as collected,
      // as the next line checks.
      EXPECT_EQ(hr, offered ? S_OK : E_FAIL);
      EXPECT_TRUE(indexed->LabelsCollected());
      // Five horizontal parts by three vertical ones give 15 different codes, from 1 | 1 = 1 to
      // 128 | 32 = 160, so each place a label can be kept is compared, including those where both
      // sides should be empty.
      for (uint32_t h : {1u, 2u, 4u, 64u, 128u})
        for (uint32_t v : {1u, 8u, 32u}) {
          CComPtr<ITextElement> got, wanted;
          indexed->GetLabel(h | v, got.Put());
          everyText->GetLabel(h | v, wanted.Put());
          // The pointers are compared, not the texts' contents, so a different text at an equally
          // good place still counts as a failure. Two empty places compare equal as null.
          EXPECT_EQ(got.Get(), wanted.Get()) << "round " << round << " input " << i << " code " << (h | v);
        }
    }
  }
}

// The return value has two meanings that callers must keep apart. The first call says whether a
// text was found, while a later call on a marked input answers S_OK without saying whether it has
// labels.
TEST_F(FieldMappingTest, NearTextsAreCollectedOncePerInput) {
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput);
  CComPtr<CTextElementImpl> left = AddText(Rect(200, 100, 290, 124), u"Name");
  // This input is 1876 pixels below the one text on the page, far outside any vertical band, so
  // its collection comes up empty.
  CComPtr<CInputElementImpl> alone = AddInput(U(InputType::Text), Rect(300, 2000, 500, 2024));
  ASSERT_EQ(mapping.CollectNearTexts(PageForm(), input), S_OK);
  CComPtr<ITextElement> kept;
  ASSERT_EQ(input->GetLabel(3, kept.Put()), S_OK);
  EXPECT_EQ(kept.Get(), static_cast<ITextElement*>(left.Get()));
  EXPECT_TRUE(input->LabelsCollected());
  // Nothing near: the flag is set all the same, and a second call answers at once.
  EXPECT_EQ(mapping.CollectNearTexts(PageForm(), alone), E_FAIL);
  EXPECT_TRUE(alone->LabelsCollected());
  EXPECT_EQ(mapping.CollectNearTexts(PageForm(), alone), S_OK);
  // A form without texts has none to give, and the input may be asked again later.
  CComPtr<CFormImpl> empty;
  ASSERT_EQ(CreateForm(7, document.Get(), preferences.Get(), empty), S_OK);
  CComPtr<CInputElementImpl> other = MakeInput(kInput);
  EXPECT_EQ(mapping.CollectNearTexts(empty.Get(), other), E_FAIL);
  // An empty form leaves the flag unset, unlike a form whose texts are merely too far away, so the
  // input can still get labels once the form has texts.
  EXPECT_FALSE(other->LabelsCollected());
}

// The near-text search: which labels an input asks, in which order, and what typing them records.
class NearTextMatchTest : public FieldMappingTest {
 protected:
  // The texts the store was asked about, in order, after a MatchByNearTexts of the input.
  std::vector<std::u16string> Asked(IInputElement* input) {
    // The record is emptied before collecting and matching, so the answer holds this input's
    // questions and none of an earlier one's.
    store->asked.clear();
    // Collecting has to come first, because matching walks the labels the input has kept. Its
    // result is ignored: an input without labels simply yields an empty list.
    mapping.CollectNearTexts(PageForm(), input);
    mapping.MatchByNearTexts(PageForm(), input, StringList({kLanguage}));
    std::vector<std::u16string> asked;
    // The store can be asked about one text several times in a row. Such runs are folded into one
    // entry, leaving the order in which the labels were tried.
    for (const std::u16string& text : store->asked)
      if (asked.empty() || asked.back() != text) asked.push_back(text);
    return asked;
  }
};

TEST_F(NearTextMatchTest, ARadioAsksRightThenOverOnALeftToRightPageAndOverThenRightOnARightToLeftOne) {
  for (bool rightToLeft : {false, true}) {
    NewPreferences();
    // The flag 0x20 is added to the default flags and not set alone, so the two rounds differ in
    // the page's direction and nothing else.
    const uint16_t mappingFlags = CParsePreferencesImpl::kDefaultValue30 | (rightToLeft ? 0x20 : 0);
    preferences->SetPreference30(mappingFlags);
    CComPtr<CInputElementImpl> radio = AddInput(U(InputType::Radio), Rect(300, 100, 316, 116));
    AddText(Rect(296, 100, 318, 116), u"over");   // code 1
    AddText(Rect(330, 100, 400, 116), u"right");  // code 65
    // A new mapping is made for each direction, because a mapping remembers where earlier labels
    // stood and that can change the order of the next walk.
    std::unique_ptr<CFieldMapping> fresh = NewMapping();
    store->asked.clear();
    fresh->CollectNearTexts(PageForm(), radio);
    // No word is registered, so no label can type the radio and the walk goes through to its last
    // label. That is what makes both the first and the last question visible.
    EXPECT_EQ(fresh->MatchByNearTexts(PageForm(), radio, StringList({kLanguage})), E_FAIL);
    // The count is a lower bound because a text may be asked about more than once. The checks then
    // look at the two ends of the list.
    ASSERT_GE(store->asked.size(), 2u);
    EXPECT_EQ(store->asked.front(), rightToLeft ? u"over" : u"right") << rightToLeft;
    EXPECT_EQ(store->asked.back(), rightToLeft ? u"right" : u"over") << rightToLeft;
  }
}

TEST_F(NearTextMatchTest, TheLabelThatTypesRecordsItselfOnTheInputAndTheText) {
  // The word is registered in lower case and the label reads "City", so a match also shows that
  // case is ignored, while the name recorded on the input keeps the label's own spelling.
  Word(u"city", 40);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput);
  CComPtr<CTextElementImpl> label = AddText(Rect(200, 100, 290, 124), u"City");
  AddText(Rect(300, 70, 400, 90), u"Where you live");  // at 9, asked only after 3
  ASSERT_EQ(Initialize(), S_OK);
  mapping.CollectNearTexts(PageForm(), input);
  ASSERT_EQ(mapping.MatchByNearTexts(PageForm(), input, StringList({kLanguage})), S_OK);
  EXPECT_EQ(input->GetFieldType(nullptr), 40u);
  EXPECT_EQ(input->GetMatchStep(nullptr), 4u);
  // The position is recorded on both sides: the input learns where its label stood, and the text
  // learns that it already labels an input from there. The second opinion later uses the text's
  // side to pass over labels taken by other inputs.
  EXPECT_EQ(input->GetLabelPosition(nullptr), 3u);
  EXPECT_EQ(NameOf(input), u"City");
  EXPECT_EQ(LanguageOf(input), kLanguage);
  EXPECT_EQ(label->GetMatchPosition(nullptr), 3u);
  // The walk stops at the first label that yields a type, so the caption is never looked up.
  EXPECT_FALSE(store->WasAsked(u"Where you live"));
}

TEST_F(NearTextMatchTest, TypesTheInputMayNotCarryAndTheNoMatchMarkerCountAsNone) {
  Word(u"card number", 75);
  // The type 104 is found in the store like any other, but it means "no match" here. The walk must
  // go on to the next label instead of giving the input this type.
  Word(u"none here", 104);
  Word(u"city", 40);
  CComPtr<CInputElementImpl> radio = AddInput(U(InputType::Radio), Rect(300, 100, 316, 116));
  AddText(Rect(296, 100, 318, 116), u"Card number");  // over it: a radio cannot be a card number
  CComPtr<CInputElementImpl> text = AddInput(U(InputType::Text), Rect(300, 300, 500, 324));
  AddText(Rect(200, 300, 290, 324), u"None here");
  AddText(Rect(300, 270, 400, 290), u"City");
  ASSERT_EQ(Initialize(), S_OK);
  mapping.CollectNearTexts(PageForm(), radio);
  EXPECT_EQ(mapping.MatchByNearTexts(PageForm(), radio, StringList({kLanguage})), E_FAIL);
  EXPECT_EQ(radio->GetFieldType(nullptr), 0u);
  mapping.CollectNearTexts(PageForm(), text);
  // With no languages there is nothing to look the labels up in, so matching fails. The failure
  // leaves the input open: the same call with a language succeeds on the next line.
  EXPECT_EQ(mapping.MatchByNearTexts(PageForm(), text, StringList({})), E_FAIL);
  ASSERT_EQ(mapping.MatchByNearTexts(PageForm(), text, StringList({kLanguage})), S_OK);
  EXPECT_EQ(text->GetFieldType(nullptr), 40u);  // the marker at 3 passed over, the caption at 9 taken
  EXPECT_EQ(mapping.MatchByNearTexts(PageForm(), nullptr, StringList({kLanguage})), E_INVALIDARG);
}

TEST_F(NearTextMatchTest, AnInputInARowWithOtherTextInputsAsksAboveBeforeFarLeft) {
  CComPtr<CInputElementImpl> alone = AddInput(U(InputType::Text), Rect(700, 100, 900, 124));
  // The gap is 700 - 150 = 550 pixels, below the limit of 600, so this text is far left and not
  // out of reach.
  AddText(Rect(100, 100, 150, 124), u"far left");  // code 5 for the input alone
  AddText(Rect(700, 70, 800, 90), u"above");       // code 9
  CComPtr<CInputElementImpl> first = AddInput(U(InputType::Text), Rect(700, 300, 800, 324));
  CComPtr<CInputElementImpl> second = AddInput(U(InputType::Text), Rect(810, 300, 900, 324));
  AddText(Rect(300, 300, 350, 324), u"far left of a row");
  // This caption lies 10 pixels above the second input, and the far left text is 810 - 350 = 460
  // pixels away. Both inputs under test thus have the same two places filled, and only the
  // neighbour explains the different order.
  AddText(Rect(810, 270, 900, 290), u"above a row");
  ASSERT_EQ(Initialize(), S_OK);
  // An input with no neighbours counts as 0, not 1, while in a row of two the count includes the
  // input itself and gives 2. Code that compares this number with a limit has to allow for that
  // jump.
  EXPECT_EQ(mapping.CountTextInputsInGroup(PageForm(), alone), 0u);
  EXPECT_EQ(mapping.CountTextInputsInGroup(PageForm(), second), 2u);
  EXPECT_EQ(Asked(alone), (std::vector<std::u16string>{u"far left", u"above"}));
  // In a row, a far left text probably has other inputs between it and this one, so the caption
  // directly above is asked first.
  EXPECT_EQ(Asked(second), (std::vector<std::u16string>{u"above a row", u"far left of a row"}));
}

TEST_F(NearTextMatchTest, LabelsAreAskedFirstWhereThePreviousInputsStood) {
  // Flags must be cleared before Initialize below, so the mapping starts with the setting the test
  // needs.
  ClearFlags(0x400000);  // the page's languages type the labels, which notes where they stood
  Word(u"e-mail", 10);
  Word(u"next to it", 40);
  Word(u"phone", 62);
  // The first input is typed by its caption above (index 4 of the order).
  CComPtr<CInputElementImpl> first = AddInput(U(InputType::Text), Rect(300, 100, 500, 124));
  AddText(Rect(300, 70, 400, 90), u"E-mail");
  // The next one has a label over it on its row as well as one above: the place above goes first.
  CComPtr<CInputElementImpl> next = AddInput(U(InputType::Text), Rect(300, 300, 500, 324));
  AddText(Rect(300, 270, 400, 290), u"Phone");
  // This text is a known word too, worth 40. If the usual order were used, the text on the row
  // would type the input as 40, so the 62 expected below proves that the place above was asked
  // first.
  AddText(Rect(296, 300, 504, 324), u"next to it");
  // This one has a label at the left as well: the usual order.
  CComPtr<CInputElementImpl> withLeft = AddInput(U(InputType::Text), Rect(300, 500, 500, 524));
  AddText(Rect(296, 500, 504, 524), u"over on the row");
  AddText(Rect(200, 500, 290, 524), u"left");
  AddText(Rect(300, 470, 400, 490), u"above it");
  ASSERT_EQ(Initialize(), S_OK);
  // The inputs have to be asked in this order, since matching the first one leaves behind the
  // index that moves the start of the walk for the next.
  Asked(first);
  EXPECT_EQ(first->GetFieldType(nullptr), 10u);
  EXPECT_EQ(mapping.LastLabelIndex(), 4);
  Asked(next);
  EXPECT_EQ(next->GetFieldType(nullptr), 62u);
  EXPECT_EQ(next->GetLabelPosition(nullptr), 9u);
  // The caption was the first place tried in the moved walk, but the index kept is its place in
  // the usual order, 4. Keeping 0 would send the following input back to the usual start.
  EXPECT_EQ(mapping.LastLabelIndex(), 4);  // the place in the order, not in the moved walk
  // A near left label switches the moved start off, although the remembered index is still 4, so
  // the text over the input on its row is asked first again.
  EXPECT_EQ(Asked(withLeft).front(), u"over on the row");
}

TEST_F(FieldMappingTest, TwoInputsOnConsecutiveRowsUnderOneLeftLabelAreTheFirstAndSecondLine) {
  Word(u"address", 28);
  CComPtr<CInputElementImpl> line1 = AddInput(U(InputType::Text), Rect(300, 100, 500, 124));
  // The second input starts at y 130, 6 pixels below the label's bottom edge at 124 and 10 pixels
  // to its right. The same label is therefore on the row for the first input (2 | 1 = 3) and above
  // left for the second (2 | 8 = 10).
  CComPtr<CInputElementImpl> line2 = AddInput(U(InputType::Text), Rect(300, 130, 500, 154));
  CComPtr<CTextElementImpl> label = AddText(Rect(200, 100, 290, 124), u"Address");
  ASSERT_EQ(Initialize(), S_OK);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  EXPECT_EQ(line1->GetFieldType(nullptr), 28u);
  EXPECT_EQ(line1->GetLabelPosition(nullptr), 3u);
  // The label says 28 for both inputs. The second becomes 29 because the previous row already took
  // the first line from the same label.
  EXPECT_EQ(line2->GetFieldType(nullptr), 29u);
  EXPECT_EQ(line2->GetLabelPosition(nullptr), 10u);
  EXPECT_TRUE(mapping.LineTypeSeen());
}

// The label second opinion.
struct OpinionLabel {
  RECT rect;
  const char16_t* text;
  ElementType kind;
};
// The expected type and code are both 0 when no label gives an answer, which goes with S_FALSE and
// not with an error code.
struct OpinionCase {
  const char* what;
  std::vector<OpinionLabel> labels;
  HRESULT result;
  uint32_t dataType;
  uint32_t code;
};
// Googletest finds this by its argument's namespace and prints the case by its description instead
// of as raw bytes.
void PrintTo(const OpinionCase& c, std::ostream* os) { *os << c.what; }

class SecondOpinionTest : public FieldMappingTest, public testing::WithParamInterface<OpinionCase> {};

TEST_P(SecondOpinionTest, AnswersWithTheTypeAndCodeOfItsLabel) {
  Word(u"first name", 14);
  Word(u"last name", 15);
  Word(u"not a field", 124);
  const OpinionCase& c = GetParam();
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput);
  std::vector<CComPtr<CTextElementImpl>> labels;
  for (const OpinionLabel& label : c.labels) labels.push_back(AddText(label.rect, label.text, label.kind));
  ASSERT_EQ(Initialize(), S_OK);
  // Both outputs start at 99, a value no case expects, so the case without an answer also proves
  // that they are reset to 0.
  uint32_t dataType = 99, code = 99;
  EXPECT_EQ(mapping.LabelSecondOpinion(PageForm(), input, StringList({kLanguage}), &dataType, &code), c.result);
  EXPECT_EQ(dataType, c.dataType);
  EXPECT_EQ(code, c.code);
  for (size_t i = 0; i < labels.size(); ++i) {
    RECT rect{};
    labels[i]->GetRect(&rect);
    uint32_t at = 0;
    mapping.ClassifyLabelPosition(kInput, rect, &at);
    // Only the label that gave the answer may record a position. With a cell at 3 and a deciding
    // LABEL at 1, the LABEL records 1 and the cell stays at 0, so a provisional candidate leaves
    // no trace.
    EXPECT_EQ(labels[i]->GetMatchPosition(nullptr), c.code != 0 && at == c.code ? c.code : 0u) << i;
  }
}

constexpr RECT kLeftNear = Rect(200, 100, 290, 124);  // 3
constexpr RECT kOver = Rect(296, 100, 504, 124);      // 1
constexpr RECT kLeftFar = Rect(-50, 100, 0, 124);     // 5
constexpr RECT kAbove = Rect(300, 70, 400, 90);       // 9

// The cases differ in the kind of element holding the text. A LABEL that names a type settles the
// answer, whereas a table cell is remembered while the search goes on and is used if no better
// LABEL follows. "Nothing" is not a registered word, so those labels are looked up without result.
INSTANTIATE_TEST_SUITE_P(
    Labels, SecondOpinionTest,
    testing::Values(
        OpinionCase{"a LABEL naming a type", {{kLeftNear, u"First name", ElementType::Label}}, S_OK, 14, 3},
        OpinionCase{"only the not-a-field type on a LABEL",
                    {{kLeftNear, u"Not a field", ElementType::Label}}, S_OK, 124, 3},
        OpinionCase{"a cell is only provisional: the LABEL after it decides",
                    {{kLeftNear, u"First name", ElementType::TableCell}, {kOver, u"Last name", ElementType::Label}},
                    S_OK, 15, 1},
        OpinionCase{"a provisional cell stands when no LABEL answers",
                    {{kLeftNear, u"First name", ElementType::TableCell}, {kOver, u"Nothing", ElementType::Label}},
                    S_OK, 14, 3},
        OpinionCase{"a LABEL far left does not overrule a cell near left",
                    {{kLeftNear, u"First name", ElementType::TableCell}, {kLeftFar, u"Last name", ElementType::Label},
                     {kAbove, u"Nothing", ElementType::Label}},
                    S_OK, 14, 3},
        OpinionCase{"texts that name nothing", {{kLeftNear, u"Nothing", ElementType::Label}}, S_FALSE, 0, 0}));

TEST_F(FieldMappingTest, SecondOpinionPassesOverOtherInputsLabels) {
  Word(u"first name", 14);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput);
  CComPtr<CTextElementImpl> label = AddText(kAbove, u"First name");
  // The label stands above the input at code 9 and names a known type, so the recorded position is
  // the one thing that rules it out.
  label->SetMatchPosition(10);  // it types another input already
  ASSERT_EQ(Initialize(), S_OK);
  uint32_t dataType = 0, code = 0;
  EXPECT_EQ(mapping.LabelSecondOpinion(PageForm(), input, StringList({kLanguage}), &dataType, &code), S_FALSE);
  CComPtr<CInputElementImpl> button = AddInput(U(InputType::Submit), Rect(300, 300, 400, 324));
  // A submit button takes no typed value, so it gets S_FALSE, the same answer as an input whose
  // labels say nothing.
  EXPECT_EQ(mapping.LabelSecondOpinion(PageForm(), button, StringList({kLanguage}), &dataType, &code), S_FALSE);
}

// What the second opinion may impose on a type the input already has.
struct ReconcileCase {
  const char* what;
  uint32_t inputType;
  uint32_t present;
  uint32_t label;
  uint32_t code;
  uint32_t answer;
  uint32_t presentAfter;
};
void PrintTo(const ReconcileCase& c, std::ostream* os) { *os << c.what; }

class ReconcileTest : public FieldMappingTest, public testing::WithParamInterface<ReconcileCase> {};

TEST_P(ReconcileTest, DecidesTheTypeTheLabelImposes) {
  const ReconcileCase& c = GetParam();
  CComPtr<CInputElementImpl> input = AddInput(c.inputType, kInput);
  // The present type must be set before the call, since the decision weighs it against the label's
  // type.
  input->SetFieldType(c.present);
  ASSERT_EQ(Initialize(), S_OK);
  EXPECT_EQ(mapping.ReconcileWithLabel(input, c.label, c.code), c.answer) << c.what;
  // A plain disagreement answers 14 but leaves the input at 10, so applying the answer is up to
  // the caller.
  EXPECT_EQ(input->GetFieldType(nullptr), c.presentAfter) << c.what;
}

constexpr uint32_t kText = static_cast<uint32_t>(InputType::Text);
constexpr uint32_t kPassword = static_cast<uint32_t>(InputType::Password);

// Each row lists the kind of input, present type, label type, label code, answer and type
// afterwards. The code matters in pairs: label type 28 against 29 gives 0 at code 3 but 28 at code
// 9. In the specialising rows, 54 under the whole date 48 becomes 50, and 55 under 76 becomes 78,
// while the answer is the label's own type.
INSTANTIATE_TEST_SUITE_P(
    Types, ReconcileTest,
    testing::Values(ReconcileCase{"a plain disagreement", kText, 10, 14, 3, 14, 10},
                    ReconcileCase{"an action type is no field's", kText, 10, 6, 3, 0, 10},
                    ReconcileCase{"every action type", kText, 10, 159, 3, 0, 10},
                    ReconcileCase{"a user name is not made a password", kText, 1, 2, 3, 0, 1},
                    ReconcileCase{"a phone number is no address line", kText, 62, 28, 3, 0, 62},
                    ReconcileCase{"a password field is no user name", kPassword, 2, 1, 3, 0, 2},
                    ReconcileCase{"a new password stays unless labelled left", kPassword, 4, 2, 5, 0, 4},
                    ReconcileCase{"a new password labelled left is a password", kPassword, 4, 2, 3, 2, 4},
                    ReconcileCase{"without card fields the other twin stays", kText, 98, 79, 3, 0, 98},
                    ReconcileCase{"a second line labelled left stays", kText, 29, 28, 3, 0, 29},
                    ReconcileCase{"a second line captioned above is the first", kText, 29, 28, 9, 28, 29},
                    ReconcileCase{"the card twin is no expiry part", kText, 79, 77, 3, 0, 79},
                    ReconcileCase{"a birth date part is no generic date", kText, 49, 53, 3, 0, 49},
                    ReconcileCase{"a whole date specialises the part", kText, 54, 48, 9, 48, 50},
                    ReconcileCase{"a card expiry specialises the part", kText, 55, 76, 9, 76, 78},
                    ReconcileCase{"no label type", kText, 10, 0, 3, 0, 10}));

TEST_F(FieldMappingTest, AnInputsOwnLabelConfirmsItsType) {
  Word(u"e-mail", 10);
  CComPtr<CInputElementImpl> input = AddInput(U(InputType::Text), kInput);
  AddText(kAbove, u"E-mail");
  input->SetFieldType(10);
  ASSERT_EQ(Initialize(), S_OK);
  // The search below goes through the labels the input has kept, so without this step the caption
  // would not be found.
  mapping.CollectNearTexts(PageForm(), input);
  uint32_t code = 0;
  ASSERT_EQ(mapping.FindLabelCodeForType(input, 10, &code), S_OK);
  EXPECT_EQ(code, 9u);
  // The same arguments answer 14 in the "plain disagreement" case above, where the input has no
  // labels. Here its own caption at 9 already confirms type 10, so the other label is refused.
  EXPECT_EQ(mapping.ReconcileWithLabel(input, 14, 3), 0u);  // mapping flag 0x200 is set by default
  ASSERT_EQ(mapping.FindLabelCodeForType(input, 14, &code), S_OK);
  // No label naming the type is not an error: the call answers S_OK with code 0, so callers must
  // look at the code. Type 0, in contrast, is rejected as an argument.
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(mapping.FindLabelCodeForType(input, 0, &code), E_INVALIDARG);
}

TEST_F(FieldMappingTest, LabelsNameTheDateAGenericDatePartBelongsTo) {
  ClearFlags(0x20);
  Word(u"month", 54);
  Word(u"expiration date", 76);
  Word(u"area code", 60);
  Word(u"home phone", 65);
  CComPtr<CInputElementImpl> month = AddInput(U(InputType::Text), kInput, {{u"name", u"month"}});
  AddText(kAbove, u"Expiration date");
  CComPtr<CInputElementImpl> area = AddInput(U(InputType::Text), Rect(300, 300, 500, 324), {{u"name", u"area code"}});
  AddText(Rect(300, 270, 400, 290), u"Home phone");
  ASSERT_EQ(Initialize(), S_OK);
  uint32_t group = 0;
  // The types are set by hand here, so the refinement is tested without the mapping that would
  // usually provide them.
  month->SetFieldType(54);
  EXPECT_EQ(mapping.RefineGroupTypeFromLabels(PageForm(), month, &group), S_OK);
  EXPECT_EQ(group, GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE);
  area->SetFieldType(60);
  EXPECT_EQ(mapping.RefineGroupTypeFromLabels(PageForm(), area, &group), S_OK);
  EXPECT_EQ(group, GROUP_TYPE_PHONE_NUMBER_HOME);
  area->SetFieldType(10);
  // Type 10 is no part of a date or phone number, so there is no group to refine, even though the
  // caption still names a phone.
  EXPECT_EQ(mapping.RefineGroupTypeFromLabels(PageForm(), area, &group), S_FALSE);

  // Mapping the form specialises the month.
  month->SetFieldType(0);
  area->SetFieldType(0);
  ASSERT_EQ(mapping.MapForms(results.Get()), S_OK);
  // The attribute gives the general month 54, and the caption "Expiration date" turns it into 77,
  // the month of a card's expiry. The area code keeps 60 although its caption names a home phone.
  EXPECT_EQ(month->GetFieldType(nullptr), 77u);
  EXPECT_EQ(area->GetFieldType(nullptr), 60u);
}

}  // namespace
