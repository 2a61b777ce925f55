/*
 * Checks how a text element keeps its rectangle, type, numbers and three texts (its own, the for
 * text and the alt text), and how such elements are put in reading order. Elements come from
 * Create or the MakeText helper and are then read back through their getters, where an empty text
 * shows as E_FAIL and not as an empty string. The setters differ on null, and texts may be given
 * as plain pointers or with a known length. Ordering is tested first on pairs and then on a whole
 * list, since rows can't be settled by pairs alone.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/ModelArena.h"
#include "tests/model/ModelTestSupport.h"
#include "engine/model/TextElementImpl.h"

namespace {

constexpr uint32_t kLabel = static_cast<uint32_t>(ElementType::Label);

TEST(TextElementTest, CreateKeepsWhatItIsGivenAndRefusesANullText) {
  // Taken before the inner block, whose end releases the smart pointers. The count must then be
  // back at this value, which also covers the refused Create.
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<CTextElementImpl> refused;
    EXPECT_EQ(CTextElementImpl::Create(kLabel, Rect(1, 2, 3, 4), nullptr, refused), E_INVALIDARG);
    EXPECT_FALSE(refused);

    CComPtr<CTextElementImpl> text = MakeText(kLabel, Rect(10, 20, 110, 40), u"User name");
    ASSERT_TRUE(text);
    RECT rect{};
    EXPECT_EQ(text->GetRect(&rect), S_OK);
    EXPECT_EQ(rect, Rect(10, 20, 110, 40));
    // Starts at a value no getter here should give, so the check on out proves that it was
    // written. The number getters both return their value and store it through the pointer, and
    // they accept a null pointer.
    uint32_t out = 99;
    EXPECT_EQ(text->GetElementType(&out), kLabel);
    EXPECT_EQ(out, kLabel);
    EXPECT_EQ(text->GetMatchPosition(&out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(text->GetLabelDataType(nullptr), 0u);
    text->SetMatchPosition(3);
    text->SetLabelDataType(75);
    EXPECT_EQ(text->GetMatchPosition(nullptr), 3u);
    EXPECT_EQ(text->GetLabelDataType(nullptr), 75u);

    BSTR value = nullptr;
    EXPECT_EQ(text->GetText(&value), S_OK);
    EXPECT_EQ(Taken(value), u"User name");
    // The text getter, unlike the number getters, needs somewhere to put its result and refuses
    // null.
    EXPECT_EQ(text->GetText(nullptr), E_POINTER);

    // Identity and the interface through the framework's QueryInterface.
    CComPtr<ITextElement> asInterface = QueryAs<ITextElement>(text.Get());
    EXPECT_TRUE(asInterface);
    // GUID_NULL asks for the object's identity, which here has the same address as its
    // ITextElement interface.
    void* identity = nullptr;
    EXPECT_EQ(text->QueryInterface(GUID_NULL, &identity), FW_S_OK);
    EXPECT_EQ(identity, static_cast<void*>(asInterface.Get()));
    // A successful QueryInterface hands over a reference. Without this release the element would
    // outlive the block and the live count would stay one too high.
    static_cast<IFrameworkObject*>(identity)->Release();
    // Points at itself just to be non-null, so the test can see that a failed QueryInterface
    // resets the pointer.
    void* other = &other;
    EXPECT_EQ(text->QueryInterface(IID_IUnknown, &other), FW_E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

TEST(TextElementTest, EmptyTextsFailAndNullSettersKeepTheOldValue) {
  // An empty string is accepted at creation, whereas a null pointer is refused; only the later
  // read fails.
  CComPtr<CTextElementImpl> text = MakeText(kLabel, Rect(0, 0, 10, 10), u"");
  ASSERT_TRUE(text);
  BSTR value = nullptr;
  EXPECT_EQ(text->GetText(&value), E_FAIL);  // even with a valid out
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(text->GetForText(&value), E_FAIL);
  EXPECT_EQ(text->GetAltText(&value), E_FAIL);

  EXPECT_EQ(text->SetForText(u"user"), S_OK);
  // The null is refused before anything changes, so the next read still gives "user".
  EXPECT_EQ(text->SetForText(nullptr), E_INVALIDARG);
  EXPECT_EQ(text->GetForText(&value), S_OK);
  EXPECT_EQ(Taken(value), u"user");
  EXPECT_EQ(text->SetAltText(nullptr), E_INVALIDARG);
  EXPECT_EQ(text->SetAltText(u"unitedstates"), S_OK);
  EXPECT_EQ(text->GetAltText(&value), S_OK);
  EXPECT_EQ(Taken(value), u"unitedstates");

  // SetText treats null unlike the other two setters: it reports success and drops the old text,
  // after which GetText fails as for a new empty element.
  EXPECT_EQ(text->SetText(u"Password"), S_OK);
  EXPECT_EQ(text->GetText(&value), S_OK);
  EXPECT_EQ(Taken(value), u"Password");
  EXPECT_EQ(text->SetText(nullptr), S_OK);  // clears
  EXPECT_EQ(text->GetText(&value), E_FAIL);
}

TEST(TextElementTest, ATextOfKnownLengthIsKeptWholeAndMayBeEmpty) {
  // Built from pieces because a plain literal with a NUL inside would be cut at "Name" when
  // converted to a string. The whole has 4 + 1 + 4 = 9 characters.
  const std::u16string withNul = std::u16string(u"Name") + u'\0' + u"tail";
  CComPtr<CTextElementImpl> text;
  ASSERT_EQ(CTextElementImpl::Create(kLabel, Rect(0, 0, 10, 10), std::u16string_view(withNul), text), S_OK);
  BSTR value = nullptr;
  ASSERT_EQ(text->GetText(&value), S_OK);
  // SysStringLen reads the length stored with the BSTR, so it gives 9; a copy that stopped at the
  // NUL would give 4.
  EXPECT_EQ(SysStringLen(value), withNul.size());
  EXPECT_EQ(Taken(value), withNul);
  EXPECT_EQ(text->SetForText(std::u16string_view(u"user")), S_OK);
  ASSERT_EQ(text->GetForText(&value), S_OK);
  EXPECT_EQ(Taken(value), u"user");
  EXPECT_EQ(text->SetForText(std::u16string_view()), S_OK);  // a known empty text clears
  EXPECT_EQ(text->GetForText(&value), E_FAIL);

  CComPtr<CTextElementImpl> empty;
  // A default string_view has a null data pointer and length 0. It still counts as a known empty
  // text, so Create succeeds where a null character pointer gives E_INVALIDARG.
  ASSERT_EQ(CTextElementImpl::Create(kLabel, Rect(0, 0, 10, 10), std::u16string_view(), empty), S_OK);
  EXPECT_EQ(empty->GetText(&value), E_FAIL);
}

// The texts an element is made with, in an arena or on the heap, short or long, and those set
// later, which replace them one by one.
TEST(TextElementTest, TextsMadeWithTheElementStayUntilASetterReplacesThem) {
  const std::u16string longText(300, u'x');
  // Has a NUL inside, so the for text must also be kept by its length, 7, and not by its
  // terminator.
  const std::u16string target = std::u16string(u"user") + u'\0' + u"id";
  // Four cases: heap and arena, each with a text of 4 and one of 300 characters.
  for (const bool inArena : {false, true}) {
    for (const std::u16string& text : {std::u16string(u"Name"), longText}) {
      // Optional, so that a scope exists only in the arena cases; resetting it in the heap cases
      // does nothing.
      std::optional<CModelArena::Scope> scope;
      if (inArena) scope.emplace();
      CComPtr<CTextElementImpl> made;
      ASSERT_EQ(CTextElementImpl::Create(kLabel, Rect(1, 2, 3, 4), text, target, made), S_OK);
      scope.reset();  // the element keeps what it was made in
      EXPECT_EQ(made->Text(), text);
      BSTR value = nullptr;
      ASSERT_EQ(made->GetForText(&value), S_OK);
      EXPECT_EQ(Taken(value), target);
      EXPECT_EQ(made->SetText(u"Password"), S_OK);
      EXPECT_EQ(made->Text(), u"Password");
      ASSERT_EQ(made->GetForText(&value), S_OK);
      EXPECT_EQ(Taken(value), target);  // the other text stays where it was made
      // Now both texts have been replaced. Setting the main text a second time replaces one that
      // itself came from a setter, and must leave "pw" alone.
      EXPECT_EQ(made->SetForText(u"pw"), S_OK);
      EXPECT_EQ(made->SetText(u"Password again"), S_OK);
      ASSERT_EQ(made->GetForText(&value), S_OK);
      EXPECT_EQ(Taken(value), u"pw");
      ASSERT_EQ(made->GetText(&value), S_OK);
      EXPECT_EQ(Taken(value), u"Password again");
      RECT rect{};
      made->GetRect(&rect);
      EXPECT_EQ(rect, Rect(1, 2, 3, 4));
    }
  }
}

// The limit is inclusive: 56 - 40 = 16 is still the same row, 57 - 40 = 17 is the next. The lower
// texts both start further left, at 10 against 200, so the result flips with that one pixel. A
// null on either side compares false.
TEST(TextElementTest, TextsWithin16PixelsOfTopShareARow) {
  CComPtr<CTextElementImpl> rowStart = MakeText(kLabel, Rect(200, 40, 260, 50));
  CComPtr<CTextElementImpl> sameRow = MakeText(kLabel, Rect(10, 56, 60, 70));
  CComPtr<CTextElementImpl> nextRow = MakeText(kLabel, Rect(10, 57, 60, 70));
  // Tops 40 and 56: one row, so left decides.
  EXPECT_TRUE(CTextElementImpl::CompareTextPosition(sameRow, rowStart));
  EXPECT_FALSE(CTextElementImpl::CompareTextPosition(rowStart, sameRow));
  // Tops 40 and 57: the top decides.
  EXPECT_TRUE(CTextElementImpl::CompareTextPosition(rowStart, nextRow));
  EXPECT_FALSE(CTextElementImpl::CompareTextPosition(nextRow, rowStart));
  EXPECT_FALSE(CTextElementImpl::CompareTextPosition(nullptr, rowStart));
  EXPECT_FALSE(CTextElementImpl::CompareTextPosition(rowStart, nullptr));
}

TEST(TextElementTest, SortsLabelListsInReadingOrder) {
  // A staircase of tops 0, 10, 20: the pairwise rule is not transitive over it.
  const std::pair<RECT, const char16_t*> given[] = {{Rect(300, 20, 310, 30), u"c"}, {Rect(0, 100, 10, 110), u"d"},
                                                    {Rect(100, 10, 110, 20), u"b"}, {Rect(200, 0, 210, 10), u"a"},
                                                    {Rect(5, 104, 10, 110), u"e"}};
  std::vector<CComPtr<ITextElement>> texts;
  // MakeText returns a temporary, so the list's pointer must hold its own reference by the end of
  // the statement.
  for (const auto& [rect, text] : given) texts.emplace_back(MakeText(kLabel, rect, text).Get());
  // A row is measured from its first top: 10 is within 16 of 0, but 20 is not, although it is
  // within 16 of 10. In the first row b (left 100) goes before a (left 200). Tops 100 and 104
  // share the last row, where d (left 0) goes before e (left 5).
  CTextElementImpl::SortByTextPosition(texts);
  std::u16string order;
  for (const CComPtr<ITextElement>& text : texts) {
    BSTR value = nullptr;
    text->GetText(&value);
    order += Taken(value);
  }
  // Row one holds tops 0 and 10 (by left), 20 starts row two, then the row at 100.
  EXPECT_EQ(order, u"bacde");
}

}  // namespace
