#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ui/Utf8TextBuffer.h"

namespace {

std::string Bytes(const CUtf8TextBuffer& buffer) { return std::string(buffer.Data(), buffer.Length()); }

struct EncodingCase {
  std::u16string text;
  std::string utf8;
};

TEST(Utf8TextBuffer, EncodesEachLengthClassAndTheSurrogateRules) {
  const EncodingCase cases[] = {
      {u"abc", "abc"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"x\xD83D", "x"},                // a lone lead unit at the end is dropped
      {u"\xDE00", "\xED\xB8\x80"},      // a lone trail unit is an ordinary three-byte unit
      {u"<a&b>", "<a&b>"},              // no escaping in the plain form
  };
  for (const auto& c : cases) {
    CUtf8TextBuffer buffer(c.text.c_str());
    EXPECT_EQ(Bytes(buffer), c.utf8) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(Utf8TextBuffer, ALeadUnitBeforeAnOrdinaryCharacterConsumesIt) {
  CUtf8TextBuffer buffer(u"\xD83D" u"ab");
  const std::string bytes = Bytes(buffer);
  // 'a' went into the pair; only 'b' is left as itself.
  EXPECT_EQ(bytes.find('a'), std::string::npos);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 'b');
  EXPECT_EQ(bytes.size(), 5u);  // one four-byte sequence and 'b'
}

TEST(Utf8TextBuffer, NullTextHasNoStorageAndFirstAllocationIsTwiceTheUnitsAtLeast256) {
  CUtf8TextBuffer empty(nullptr);
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Capacity(), 0u);
  EXPECT_EQ(empty.Length(), 0u);

  const std::u16string hundred(100, u'a'), twoHundred(200, u'a');
  EXPECT_EQ(CUtf8TextBuffer(hundred.c_str()).Capacity(), 256u);
  CUtf8TextBuffer big(twoHundred.c_str());
  EXPECT_EQ(big.Capacity(), 400u);
  EXPECT_EQ(big.Length(), 200u);

  CUtf8TextBuffer zero(u"");
  EXPECT_EQ(zero.Length(), 0u);
  *zero.Reserve(1) = '\0';  // a terminator is not counted
  EXPECT_EQ(zero.Length(), 0u);
}

TEST(Utf8TextBuffer, GrowthDoublesKeepsTheBytesAndRefusesAWrappingSize) {
  CUtf8TextBuffer buffer(u"start");
  const std::string chunk(200, 'x');
  buffer.AppendNarrow(chunk.c_str());
  EXPECT_EQ(buffer.Capacity(), 256u);
  buffer.AppendNarrow(chunk.c_str());
  EXPECT_EQ(buffer.Capacity(), 512u);  // doubled, not just what was needed
  buffer.AppendNarrow(std::string(700, 'y').c_str());
  EXPECT_EQ(buffer.Capacity(), 1105u);  // more than double was needed
  EXPECT_EQ(Bytes(buffer), "start" + chunk + chunk + std::string(700, 'y'));
  buffer.AppendWide(u"\u00E9");
  EXPECT_EQ(Bytes(buffer).substr(buffer.Length() - 2), "\xC3\xA9");

  try {
    buffer.Reserve(UINT64_MAX);
    FAIL() << "no overflow reported";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "newsize < m_size: overflow");
  }
  EXPECT_EQ(buffer.Length(), 1107u);
}

TEST(EscapeHtmlToUtf8, EscapesTheFiveSpecialCharactersInOrder) {
  EXPECT_EQ(EscapeHtmlToUtf8(u"a\"b"), "a&quot;b");
  EXPECT_EQ(EscapeHtmlToUtf8(u"\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
  EXPECT_EQ(EscapeHtmlToUtf8(u"<b>Caf\u00E9</b>"), "&lt;b&gt;Caf\xC3\xA9&lt;/b&gt;");
  EXPECT_EQ(EscapeHtmlToUtf8(nullptr), "");
  EXPECT_EQ(EscapeHtmlToUtf8(u""), "");
  // Exactly filling the first allocation still gets its terminator.
  const std::u16string full(128, u'&');
  EXPECT_EQ(EscapeHtmlToUtf8(full.c_str()).size(), 128u * 5);
  const std::u16string exact(256, u'z');
  EXPECT_EQ(EscapeHtmlToUtf8(std::u16string(128, u'z').c_str()), std::string(128, 'z'));
  EXPECT_EQ(EscapeHtmlToUtf8(exact.c_str()), std::string(256, 'z'));
}

}  // namespace
