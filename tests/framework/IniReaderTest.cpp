/*
 * Runs ReadIniString on small files written into a scoped file root and compares the text it
 * returns. Most tests go through Read, which also checks the returned length against the
 * terminator. Together they fix how sections and keys are matched, which encodings are decoded,
 * how results are cut to the buffer, and when the fallback or nothing at all is given.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/IniReader.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kIni[] = u"C:\\Kivora\\isolate.ini";

class IniReaderTest : public testing::Test {
 protected:
  std::u16string Read(const char16_t* section, const char16_t* key, const char16_t* fallback = u"dflt",
                      DWORD size = 64) {
    // The filler makes a missing terminator visible: the result n counts characters without the
    // null, so buffer[n] has to be the null and not a leftover '#'.
    std::u16string buffer(size, u'#');
    const DWORD n = ReadIniString(section, key, fallback, buffer.data(), size, kIni);
    EXPECT_EQ(buffer[n], u'\0');
    return buffer.substr(0, n);
  }
  CPlatformRootScope root;
};

TEST_F(IniReaderTest, MatchesWholeNamesInTheirOwnSection) {
  struct Case {
    const char* what;
    const char* file;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;
  };
  // Where a wrong candidate is present it has its own value, so a failure shows which line was
  // matched. A key without '=' differs from a key with nothing after it: the first gives the
  // fallback and ends the search even though a good line follows, the second counts as found.
  const Case cases[] = {
      {"plain", "[isolation]\r\nsilo={A}\r\n", u"isolation", u"silo", u"{A}"},
      {"a longer key before is not the key", "[isolation]\r\nsilo2=wrong\r\nsilo=right\r\n", u"isolation", u"silo",
       u"right"},
      {"a longer section is not the section", "[isolation2]\r\nsilo=wrong\r\n[isolation]\r\nsilo=right\r\n",
       u"isolation", u"silo", u"right"},
      {"a later header ends the section", "[isolation]\r\nother=1\r\n[next]\r\nsilo=wrong\r\n", u"isolation",
       u"silo", u"dflt"},
      {"names ignore case and blanks", "[ Isolation ]\r\n\t SILO \t=  {B}  \r\n", u"isolation", u"silo", u"{B}"},
      {"line feeds only", "[isolation]\nsilo={C}\n", u"isolation", u"silo", u"{C}"},
      {"carriage returns only", "[isolation]\rsilo={D}\r", u"isolation", u"silo", u"{D}"},
      {"no line end at the end", "[isolation]\r\nsilo={E}", u"isolation", u"silo", u"{E}"},
      {"comments and blank lines", "; c\r\n\r\n[isolation]\r\n# silo=no\r\n;silo=no\r\nsilo=yes\r\n", u"isolation",
       u"silo", u"yes"},
      {"the value is after the first '='", "[isolation]\r\nreghive=a=b\r\n", u"isolation", u"reghive", u"a=b"},
      {"an empty value is a value", "[isolation]\r\nsilo=\r\n", u"isolation", u"silo", u""},
      {"the key alone ends the search", "[isolation]\r\nsilo\r\nsilo=late\r\n", u"isolation", u"silo", u"dflt"},
      {"missing key", "[isolation]\r\nhive=x\r\n", u"isolation", u"silo", u"dflt"},
      {"missing section", "silo=x\r\n", u"isolation", u"silo", u"dflt"},
      {"a section seen again", "[isolation]\r\n[x]\r\n[isolation]\r\nsilo=again\r\n", u"isolation", u"silo",
       u"again"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[isolation]\r\nsilo=\xC3\xA9\r\n", u"isolation", u"silo", u"\u00e9"},
      {"undecodable bytes", "[isolation]\r\nsilo=\xFF\xFE\xFD\r\n", u"isolation", u"silo", u"dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same path, so a reader that kept the earlier content would fail
    // here.
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, c.file));
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

TEST_F(IniReaderTest, ReadsUtf16LittleEndianAfterItsMark) {
  const std::u16string text = u"[isolation]\r\nNative64=1\r\nsilo=\u20ac\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first, as the mark FF FE announces: U+20AC becomes AC 20.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, bytes));
  EXPECT_EQ(Read(u"isolation", u"silo"), u"\u20ac");
  EXPECT_EQ(Read(u"isolation", u"native64"), u"1");
  // Dropping one byte leaves half a code unit at the end. The whole file then counts as
  // unreadable, even though the silo line's value came before the cut.
  bytes.pop_back();  // a cut UTF-16 file is unreadable
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, bytes));
  EXPECT_EQ(Read(u"isolation", u"silo"), u"dflt");
}

TEST_F(IniReaderTest, ValuesAndDefaultsAreCutToTheBuffer) {
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, "[s]\r\nk=abcdef\r\n"));
  // A size of 4 holds three characters and the null, so "abcdef" becomes "abc"; 7 is the smallest
  // size that holds it whole.
  EXPECT_EQ(Read(u"s", u"k", u"", 4), u"abc");
  EXPECT_EQ(Read(u"s", u"k", u"", 7), u"abcdef");
  EXPECT_EQ(Read(u"s", u"missing", u"0", 2), u"0");  // a one-character default survives a 2-character buffer
  EXPECT_EQ(Read(u"s", u"missing", u"xyz", 3), u"xy");
  // A null fallback is accepted and reads as no text.
  EXPECT_EQ(Read(u"s", u"missing", nullptr), u"");
}

TEST_F(IniReaderTest, WithoutFileBufferOrSizeNothingIsRead) {
  char16_t buffer[8] = {u'#'};
  EXPECT_EQ(ReadIniString(u"s", u"k", u"d", buffer, 0, kIni), 0u);
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(ReadIniString(u"s", u"k", u"d", nullptr, 8, kIni), 0u);
  EXPECT_EQ(ReadIniString(u"s", u"k", u"d", buffer, 8, nullptr), 0u);
  // A file that is not there, or is empty, gives the default.
  EXPECT_EQ(ReadIniString(u"s", u"k", u"d", buffer, 8, u"C:\\nowhere\\isolate.ini"), 1u);
  EXPECT_EQ(std::u16string(buffer), u"d");
  ASSERT_TRUE(CPlatformRootScope::WriteFile(kIni, ""));
  // The result is the length of the fallback, not a found or missing flag.
  EXPECT_EQ(ReadIniString(u"s", u"k", u"dd", buffer, 8, kIni), 2u);
}

}  // namespace
