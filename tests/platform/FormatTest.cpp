/*
 * Pins down the printf-style formatter that follows the Windows rules for wide and narrow text,
 * whatever the host's own printf does. Most tests are tables: a format, its arguments and the
 * expected text go through CheckWide or CheckNarrow, which call the Try functions. These return an
 * empty optional for a malformed call, where the plain functions return an empty string. Tables
 * for valid calls come first, then the calls that must fail and the argument types that must not
 * compile.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/win32/Format.h"
#include "platform/win32/WinTypes.h"

namespace {

using namespace std::string_view_literals;

// The format and expected text are views of literals. Strings passed as arguments are named
// variables or literals, since FormatArg does not accept temporary strings.
struct WideCase {
  std::u16string_view fmt;
  std::vector<FormatArg> args;
  std::u16string_view expected;
};

// Converted text is expected as UTF-8 bytes, so one accented letter takes two.
struct NarrowCase {
  std::string_view fmt;
  std::vector<FormatArg> args;
  std::string_view expected;
};

void CheckWide(const std::vector<WideCase>& cases) {
  for (const WideCase& c : cases) {
    std::optional<std::u16string> out = TryFormatWideArgs(c.fmt, c.args);
    // The assertion protects the dereference below. A failure leaves only this helper: the rest of
    // its table is skipped, but the calling test goes on.
    ASSERT_TRUE(out.has_value()) << testing::PrintToString(std::u16string(c.fmt));
    EXPECT_EQ(*out, c.expected) << testing::PrintToString(std::u16string(c.fmt));
  }
}

void CheckNarrow(const std::vector<NarrowCase>& cases) {
  for (const NarrowCase& c : cases) {
    std::optional<std::string> out = TryFormatNarrowArgs(c.fmt, c.args);
    ASSERT_TRUE(out.has_value()) << c.fmt;
    EXPECT_EQ(*out, c.expected) << c.fmt;
  }
}

TEST(FormatTest, QuotedTimeStampAndGuidLayouts) {
  // A precision on an integer sets the minimum number of digits, so 7 under %.3hu gives 007 and 3
  // under %.2d gives 03.
  WORD ms = 7;
  EXPECT_EQ(FormatWide(u"%.2d-%.2d-%d %.2d:%.2d:%.2d.%.3hu", 3, 7, 2026, 4, 5, 6, ms), u"03-07-2026 04:05:06.007");
  EXPECT_EQ(FormatWide(u"%.2d-%.2d-%d %.2d:%.2d:%.2d.%.3hu", 12, 31, 1999, 23, 59, 59, WORD{999}),
            u"12-31-1999 23:59:59.999");

  // The first three fields are printed as whole numbers and Data4 byte by byte, two bytes before
  // the last dash and six after. The zero-padded widths keep leading zeros, as in 0012abcd.
  const char16_t* guidFormat = u"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
  GUID g = MakeGuid("0012ABCD-00EF-0A0B-0102-0304050607F8");
  EXPECT_EQ(FormatWide(guidFormat, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                       g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]),
            u"{0012abcd-00ef-0a0b-0102-0304050607f8}");
  GUID h = MakeGuid("FFFFFFFF-FFFF-8000-FF00-00000000FFFF");
  EXPECT_EQ(FormatWide(guidFormat, h.Data1, h.Data2, h.Data3, h.Data4[0], h.Data4[1], h.Data4[2], h.Data4[3],
                       h.Data4[4], h.Data4[5], h.Data4[6], h.Data4[7]),
            u"{ffffffff-ffff-8000-ff00-00000000ffff}");
}

// The modifier, not the argument's type, decides how many bits are kept. Without one, or with l or
// I32, it is the low 32, so 0x100000005 prints as 5. With h it is 16, so 70000 becomes 70000 -
// 65536 = 4464, and with hh it is 8, so a signed 200 becomes 200 - 256 = -56. The ll, I64 and z
// forms keep all 64.
TEST(FormatTest, IntegersTakeThePlatformWidthOfTheirModifier) {
  CheckWide({
      {u"%08X", {E_INVALIDARG}, u"80070057"},
      {u"0x%08X", {E_INVALIDARG}, u"0x80070057"},
      {u"0x%08X", {0x1F}, u"0x0000001F"},
      {u"%x", {E_FAIL}, u"80004005"},
      {u"%d", {E_FAIL}, u"-2147467259"},
      {u"%I64u", {UINT64_MAX}, u"18446744073709551615"},
      {u"%I64d", {INT64_MIN}, u"-9223372036854775808"},
      {u"%I64x", {uint64_t{0xDEADBEEFCAFEBABE}}, u"deadbeefcafebabe"},
      {u"%I64X", {int64_t{-2}}, u"FFFFFFFFFFFFFFFE"},
      {u"%llu", {int64_t{-1}}, u"18446744073709551615"},
      {u"%lld", {int64_t{-1234567890123}}, u"-1234567890123"},
      {u"%ld", {-5}, u"-5"},
      {u"%ld", {uint64_t{0xFFFFFFFF}}, u"-1"},  // "l" is 32 bits
      {u"%lu", {4294967295u}, u"4294967295"},
      {u"%lu", {-1}, u"4294967295"},
      {u"%u", {-1}, u"4294967295"},
      {u"%d", {int64_t{0x100000005}}, u"5"},   // no modifier is 32 bits too
      {u"%i", {int64_t{0x80000000}}, u"-2147483648"},
      {u"%I32d", {uint64_t{0x1FFFFFFFF}}, u"-1"},
      {u"%.3hu", {70000}, u"4464"},          // 70000 & 0xFFFF
      {u"%hd", {0xFFFF}, u"-1"},
      {u"%hu", {-1}, u"65535"},
      {u"%hhd", {200}, u"-56"},
      {u"%hhu", {0x1FF}, u"255"},
      {u"%zu", {SIZE_MAX}, u"18446744073709551615"},
      {u"%o", {8}, u"10"},
      {u"%d", {true}, u"1"},
      {u"%d", {'A'}, u"65"},
      {u"%d", {static_cast<char>(0xE9)}, u"-23"},  // char is signed on the platform
      {u"%u", {u'\u00E9'}, u"233"},
  });
}

// Precision is applied first, then the sign or prefix, then the width. For -7 under %5.3d that
// gives 007, then -007, then one space in front to reach five. With %#010x the prefix counts
// towards the width: two characters of 0x and eight digits.
TEST(FormatTest, FlagsWidthAndPrecision) {
  // Each star takes its number from the arguments ahead of the value, so {6, 3, 5} means width 6,
  // precision 3 and value 5.
  CheckWide({
      {u"%-5d|", {42}, u"42   |"},
      {u"%5d|", {42}, u"   42|"},
      {u"%+d", {5}, u"+5"},
      {u"%+d", {-5}, u"-5"},
      {u"% d", {5}, u" 5"},
      {u"%+ d", {5}, u"+5"},
      {u"%+u", {5}, u"5"},  // sign flags are for signed conversions only
      {u"%#x", {255}, u"0xff"},
      {u"%#X", {255}, u"0XFF"},
      {u"%#x", {0}, u"0"},
      {u"%#o", {8}, u"010"},
      {u"%#o", {0}, u"0"},
      {u"%#010x", {255}, u"0x000000ff"},
      {u"%5.3d", {7}, u"  007"},
      {u"%5.3d", {-7}, u" -007"},
      {u"%-6.3x|", {10}, u"00a   |"},
      {u"%05d", {-42}, u"-0042"},
      {u"%05.3d", {7}, u"  007"},  // a precision turns the '0' flag off
      {u"%-05d|", {7}, u"7    |"},
      {u"%.0d", {0}, u""},
      {u"%.0x|", {0}, u"|"},
      {u"%.2d", {123}, u"123"},
      {u"%02x", {0xA}, u"0a"},
      {u"%04d", {-3}, u"-003"},
      {u"%*d", {5, 42}, u"   42"},
      {u"%-*d|", {4, 1}, u"1   |"},
      {u"%*d|", {-4, 1}, u"1   |"},  // a negative width left-aligns
      {u"%.*d", {3, 5}, u"005"},
      {u"%.*d", {-1, 5}, u"5"},      // a negative precision counts as none
      {u"%*.*d", {6, 3, 5}, u"   005"},
      {u"%%", {}, u"%"},
      {u"100%% of %d%%", {3}, u"100% of 3%"},
  });
}

// In a wide format %s, %ls and %ws take wide text, while %hs and %S take narrow text and convert
// it from UTF-8. The same split holds for characters, with %c and %lc against %hc and %C.
TEST(FormatTest, WideFormatStringsAndCharacters) {
  // Typed null pointers print as (null), and precision cuts that text like any other: %.3s leaves
  // (nu.
  const char16_t* nullWide = nullptr;
  const char* nullNarrow = nullptr;
  // The view literal keeps the null in the middle. An argument that carries its length is printed
  // whole and does not end at that null.
  const std::u16string withNull(u"a\0b"sv);
  const std::string narrowText("n\xC3\xA9");
  // Precision is applied after conversion. The four-byte character under %.1hs needs two wide
  // units, which is more than the one allowed, so it is dropped entirely.
  CheckWide({
      {u"%s", {u"abc"}, u"abc"},
      {u"%ls", {u"abc"}, u"abc"},
      {u"%ws", {u"abc"}, u"abc"},
      {u"%hs", {"abc"}, u"abc"},
      {u"%S", {"abc"}, u"abc"},
      {u"%hs", {"caf\xC3\xA9"}, u"caf\u00E9"},
      {u"%hs", {narrowText}, u"n\u00E9"},
      {u"%hs", {std::string_view("xyz", 2)}, u"xy"},
      {u"[%s]", {withNull}, u"[a\0b]"sv},
      {u"%s", {std::u16string_view(u"abcdef", 3)}, u"abc"},
      {u"%.2s", {u"abcdef"}, u"ab"},
      {u"%.10s", {u"abc"}, u"abc"},
      {u"%.2hs", {"\xC3\xA9\xC3\xA9"}, u"\u00E9\u00E9"},        // converted: precision counts wide units
      {u"%.1hs", {"\xF0\x9F\x94\x91"}, u""},                    // never half a surrogate pair
      {u"%5s|", {u"abc"}, u"  abc|"},
      {u"%-5s|", {u"abc"}, u"abc  |"},
      {u"%05s", {u"ab"}, u"000ab"},  // the platform zero-pads strings too
      {u"%s", {nullWide}, u"(null)"},
      {u"%hs", {nullNarrow}, u"(null)"},
      {u"%s|%hs", {nullptr, nullptr}, u"(null)|(null)"},
      {u"%.3s", {nullWide}, u"(nu"},
      {u"%c", {u'A'}, u"A"},
      {u"%c", {char16_t{0x263A}}, u"\u263A"},
      {u"%lc", {char16_t{0x263A}}, u"\u263A"},
      {u"%c", {0x1263A}, u"\u263A"},  // the wide code unit: low 16 bits
      {u"%hc", {'x'}, u"x"},
      {u"%C", {'x'}, u"x"},
      {u"%3c|%-3c|", {u'a', u'b'}, u"  a|b  |"},
      {u"%ls_%d", {u"name", 2}, u"name_2"},
      {u"%ls://%s%s", {u"https", u"host", u"/path"}, u"https://host/path"},
  });
}

TEST(FormatTest, NarrowFormatReadsNarrowStringsAndConvertsWideOnes) {
  const char16_t* nullWide = nullptr;
  const std::u16string wide(u"w\u00E9");
  CheckNarrow({
      {"%s", {"abc"}, "abc"},
      {"%hs", {"abc"}, "abc"},
      {"%ls", {u"caf\u00E9"}, "caf\xC3\xA9"},
      {"%S", {wide}, "w\xC3\xA9"},
      {"%ws", {u"\U0001F511"}, "\xF0\x9F\x94\x91"},
      {"%ls", {nullWide}, "(null)"},
      {"%.1ls", {u"\u00E9a"}, ""},  // precision counts bytes, never half a character
      {"%.2ls", {u"\u00E9a"}, "\xC3\xA9"},
      {"%.3ls", {u"\u00E9a"}, "\xC3\xA9" "a"},
      {"%.2s", {"\xC3\xA9\xC3\xA9"}, "\xC3\xA9"},
      {"%c", {'A'}, "A"},
      {"%lc", {u'\u00E9'}, "\xC3\xA9"},
      {"%C", {u'z'}, "z"},
      {"%d|%08X|%I64u", {-1, E_FAIL, UINT64_MAX}, "-1|80004005|18446744073709551615"},
      {"[%s] -0x%x %s", {"03-07-2026 04:05:06.007", 0x1A2B, "line"}, "[03-07-2026 04:05:06.007] -0x1a2b line"},
      {"%-4s|%4s", {"ab", "cd"}, "ab  |  cd"},
  });
}

TEST(FormatTest, PointersEnumsAndFloatingPoint) {
  enum Colour { kRed = 3 };
  enum class Level : uint8_t { kHigh = 200 };
  const int object = 0;
  const void* p = &object;
  // The address differs from run to run, so the expected text is computed: 16 upper-case hex
  // digits with no prefix, the form %p must give.
  std::u16string expectedPointer = FormatWide(u"%016I64X", reinterpret_cast<uintptr_t>(p));
  // Both plain and scoped enums are accepted and print as their underlying number.
  CheckWide({
      {u"%d", {kRed}, u"3"},
      {u"%u", {Level::kHigh}, u"200"},
      {u"%p", {static_cast<const void*>(nullptr)}, u"0000000000000000"},
      {u"%p", {nullptr}, u"0000000000000000"},
      {u"%p", {p}, expectedPointer},
      {u"%.2f", {3.14159}, u"3.14"},
      {u"%8.3f|", {-2.5}, u"  -2.500|"},
      {u"%e", {1.5}, u"1.500000e+00"},
      {u"%g", {0.0001}, u"0.0001"},
  });
}

TEST(FormatTest, ExtraArgumentsAreIgnored) {
  EXPECT_EQ(FormatWide(u"%d", 1, 2, u"three"), u"1");
  EXPECT_EQ(FormatNarrow("plain"), "plain");
  EXPECT_EQ(FormatWide(u"plain", 1), u"plain");
}

// A call fails as a whole when a conversion is unknown or incomplete, an argument is missing or
// its type does not fit. Nothing is converted to make it fit: an integer is refused under %f, a
// double under %d, and narrow text under a wide %s.
TEST(FormatTest, MalformedCallsFail) {
  const std::string narrow("x");
  const std::u16string wide(u"x");
  // The expected text is not used here. In the %*d entry with a single 5, the star takes the 5 as
  // width and leaves no value to print.
  const std::vector<WideCase> wideCases = {
      {u"%k", {1}, u""},
      {u"%n", {1}, u""},
      {u"abc%", {}, u""},
      {u"%5%", {}, u""},
      {u"%1$d", {1}, u""},
      {u"%d", {}, u""},
      {u"%s %s", {u"a"}, u""},
      {u"%*d", {5}, u""},
      {u"%*d", {u"5", 1}, u""},
      {u"%s", {5}, u""},
      {u"%c", {u"x"}, u""},
      {u"%d", {u"x"}, u""},
      {u"%x", {nullptr}, u""},
      {u"%d", {1.5}, u""},
      {u"%f", {1}, u""},
      {u"%s", {narrow}, u""},  // wide conversion, narrow argument
      {u"%ls", {"x"}, u""},
      {u"%hs", {wide}, u""},
      {u"%S", {u"x"}, u""},
      {u"%lls", {u"x"}, u""},
      {u"%wd", {1}, u""},
      {u"%I64s", {u"x"}, u""},
      {u"%hp", {nullptr}, u""},
  };
  for (const WideCase& c : wideCases)
    EXPECT_FALSE(TryFormatWideArgs(c.fmt, c.args).has_value()) << testing::PrintToString(std::u16string(c.fmt));

  const std::vector<NarrowCase> narrowCases = {
      {"%s", {wide}, ""},
      {"%hs", {u"x"}, ""},
      {"%ls", {narrow}, ""},
      {"%S", {"x"}, ""},
      {"%d %d", {1}, ""},
      {"%q", {1}, ""},
  };
  for (const NarrowCase& c : narrowCases) EXPECT_FALSE(TryFormatNarrowArgs(c.fmt, c.args).has_value()) << c.fmt;

  // The first conversion could have been printed, but the result is empty rather than a partial "1
  // ". A caller who must tell this from a valid empty result needs the Try form.
  EXPECT_EQ(FormatWide(u"%d %s", 1), u"");
  EXPECT_EQ(FormatNarrow("%s", 1), "");
  EXPECT_FALSE(TryFormatWide(u"%s", 1).has_value());
  EXPECT_EQ(TryFormatNarrow("%s=%d", "a", 1), std::optional<std::string>("a=1"));
}

// Arguments that would dangle or that carry 32-bit wchar_t text do not build.
static_assert(!std::is_constructible_v<FormatArg, std::u16string&&>);
static_assert(!std::is_constructible_v<FormatArg, std::string&&>);
static_assert(!std::is_constructible_v<FormatArg, const wchar_t*>);
static_assert(!std::is_constructible_v<FormatArg, wchar_t>);

}  // namespace
