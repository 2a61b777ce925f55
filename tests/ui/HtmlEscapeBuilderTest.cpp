/*
 * Checks the escaping of text for markup together with the growth of the buffer behind it, then
 * the fetching of forms from an object list. The builder escapes its input on construction and
 * adds the terminator only when Text is read, which can enlarge the buffer. The list tests tell
 * apart the failures that keep the caller's previous form and the one that releases it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "engine/model/FormImpl.h"
#include "framework/FrameworkObject.h"
#include "platform/corelib/PropertyCollection.h"
#include "ui/CollectionItem.h"
#include "ui/HtmlEscapeBuilder.h"

namespace {

// Escaping does not recognise entities already in the input: "&amp;" becomes "&amp;amp;", so
// escaping twice changes the text.
TEST(HtmlEscapeBuilder, TheFiveSpecialCharactersBecomeEntitiesAndOthersStay) {
  const struct {
    const char16_t* text;
    std::u16string escaped;
  } cases[] = {{u"&<>\"'", u"&amp;&lt;&gt;&quot;&apos;"},
               {u"Tom & Jerry's <b>", u"Tom &amp; Jerry&apos;s &lt;b&gt;"},
               {u"plain \u00e9\u4e2d", u"plain \u00e9\u4e2d"},
               {u"&amp;", u"&amp;amp;"}};
  for (const auto& c : cases) {
    CHtmlEscapeBuilder builder(c.text);
    EXPECT_EQ(std::u16string(builder.Text()), c.escaped);
    EXPECT_EQ(builder.Length(), c.escaped.size());
  }
  CHtmlEscapeBuilder five(u"&<>\"'");
  // The entities take 5 + 4 + 4 + 6 + 6 characters.
  EXPECT_EQ(five.Length(), 25u);
}

TEST(HtmlEscapeBuilder, EmptyAndNullTexts) {
  CHtmlEscapeBuilder empty(u"");
  EXPECT_EQ(std::u16string(empty.Text()), u"");
  // An empty text still reserves the minimum of 512, whereas null reserves nothing; Text gives an
  // empty string for both.
  EXPECT_EQ(empty.Capacity(), 512u);
  CHtmlEscapeBuilder none(nullptr);
  EXPECT_EQ(std::u16string(none.Text()), u"");
  EXPECT_EQ(none.Capacity(), 0u);
  EXPECT_EQ(none.Length(), 0u);
}

// 300 characters reserve 600; each "&" takes five. 300 "&" grow at the 121st (605 > 600) to 1200
// and at the 241st (1205 > 1200) to 2400; texts that end exactly at a capacity do not grow.
TEST(HtmlEscapeBuilder, ReservesTwiceTheInputAndDoublesWhenFull) {
  const struct {
    size_t ampersands;
    uint64_t capacity;
  } cases[] = {{75, 600}, {76, 1200}, {225, 1200}, {226, 2400}, {300, 2400}};
  for (const auto& c : cases) {
    std::u16string text(c.ampersands, u'&');
    // Padding every text to 300 characters keeps the reserve at 600, so only the number of
    // ampersands matters: 75 give 375 + 225 = 600 and just fit, 76 give 604 and double the buffer.
    text.resize(300, u'x');
    CHtmlEscapeBuilder builder(text.c_str());
    EXPECT_EQ(builder.Length(), 5 * c.ampersands + (300 - c.ampersands)) << c.ampersands;
    EXPECT_EQ(builder.Capacity(), c.capacity) << c.ampersands;
  }
}

TEST(HtmlEscapeBuilder, ReadingAFullBufferGrowsItForTheTerminator) {
  const std::u16string text(256, u'a');  // 512 characters reserved, 256 written
  CHtmlEscapeBuilder builder(text.c_str());
  // AppendSpace returns the place to write to, and the characters count only after Commit. With
  // the 256 already there this fills all 512.
  std::copy_n(text.begin(), 256, builder.AppendSpace(256));
  builder.Commit(256);
  ASSERT_EQ(builder.Length(), builder.Capacity());
  EXPECT_EQ(std::u16string(builder.Text()), std::u16string(512, u'a'));
  EXPECT_EQ(builder.Capacity(), 1024u);
  EXPECT_EQ(builder.Length(), 512u);
}

TEST(HtmlEscapeBuilder, ALengthThatWouldWrapThrowsAndKeepsTheText) {
  CHtmlEscapeBuilder builder(u"a<b");
  try {
    // The text holds 6 characters, so adding the largest 64-bit number would wrap to 5 and look
    // like a smaller size.
    builder.AppendSpace(std::numeric_limits<uint64_t>::max());
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "newsize < m_size: overflow");
  }
  EXPECT_EQ(std::u16string(builder.Text()), u"a&lt;b");
}

class CollectionItemTest : public testing::Test {
 protected:
  CComPtr<IObjectList> list = CreateObjectList();
  CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
};

// An index past the end and a null list both return false and leave the caller's pointer as it
// was.
TEST_F(CollectionItemTest, AFormEntryIsFetchedAndPastTheEndLeavesTheLastOne) {
  ASSERT_TRUE(list->Append(static_cast<IForm*>(form.Get())));
  CComPtr<IForm> out;
  EXPECT_TRUE(GetCollectionItem(list, 0, out));
  EXPECT_TRUE(IsSameObject(out.Get(), static_cast<IForm*>(form.Get())));
  EXPECT_FALSE(GetCollectionItem(list, 1, out));
  EXPECT_TRUE(IsSameObject(out.Get(), static_cast<IForm*>(form.Get())));
  EXPECT_FALSE(GetCollectionItem(nullptr, 0, out));
  EXPECT_TRUE(out);
}

// An entry of the wrong type also returns false but clears the pointer, unlike a missing entry.
TEST_F(CollectionItemTest, AnEntryThatIsNotAFormReleasesThePreviousForm) {
  ASSERT_TRUE(list->Append(static_cast<IForm*>(form.Get())));
  CComPtr<IPropertyCollection> other = CreatePropertyCollection();
  ASSERT_TRUE(list->Append(other));
  CComPtr<IForm> out;
  ASSERT_TRUE(GetCollectionItem(list, 0, out));
  list.Reset();  // the fetched form is the only reference left besides the test's
  form->AddRef();
  // Release returns the remaining count, so adding and releasing one reference reads it without
  // changing it. One less at the end proves that the form was let go.
  const ULONG before = form->Release();
  CComPtr<IObjectList> again = CreateObjectList();
  ASSERT_TRUE(again->Append(other));
  EXPECT_FALSE(GetCollectionItem(again, 0, out));
  EXPECT_FALSE(out);
  form->AddRef();
  EXPECT_EQ(form->Release(), before - 1);
}

}  // namespace
