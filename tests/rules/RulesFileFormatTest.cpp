/*
 * Checks the building blocks under the store: the name hash, counted strings, digest check,
 * version text and header loading. The first tests call free functions on fixed bytes. The header
 * tests compile a source or write a layout, damage or vary it, install it through the fixture and
 * load it into a fresh CSheets. They look at the HRESULT, IsLoaded and the directory size
 * separately, because a call can succeed with nothing loaded, or load a header and still end with
 * an empty directory.
 */
#include <gtest/gtest.h>

#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/Sheets.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

// Each step is h * 33 + c in 32 bits, so "ab" gives 97 * 33 + 98 = 3299.
TEST(HashSheetNameTest, KnownNamesHashToKnownKeys) {
  struct Case {
    std::u16string_view name;
    uint32_t hash;
  };
  const Case cases[] = {
      {u"", 0u},
      {u"a", 97u},
      {u"ab", 3299u},
      {u"rules", 139520683u},
      {u"unitedstates", 2049738973u},  // wraps past 32 bits on the way
      {u"urlbaseddata", 450424908u},
  };
  for (const Case& c : cases) EXPECT_EQ(HashSheetName(c.name), c.hash);
  EXPECT_NE(HashSheetName(u"Rules"), HashSheetName(u"rules"));  // hashed as written
}

// The hash takes several units a step; it must stay h*33 + c unit by unit at every length and
// over the whole unit range.
TEST(HashSheetNameTest, EveryLengthHashesUnitByUnit) {
  std::u16string text;
  for (uint32_t n = 0; n < 40; ++n) {
    uint32_t expected = 0;
    // Unsigned arithmetic wraps modulo 2^32, which the hash has to reproduce.
    for (char16_t c : text) expected = expected * 33 + c;
    EXPECT_EQ(HashSheetName(text), expected) << n;
    // Grows the text by one unit a round, giving lengths 0 to 39. Every third unit is large, from
    // 0xFFFF downwards, so that a step treating units as bytes or as signed values would show.
    text += static_cast<char16_t>(n % 3 == 0 ? 0xFFFF - n * 977 : u'a' + n);
  }
}

// The length counts bytes for 8-bit strings but UTF-16 units for the others, so the same number
// needs twice the bytes there.
TEST(ReadSheetStringTest, CountedStringsOfBothWidths) {
  const uint8_t utf8[] = {'a', 0xC3, 0xA9, 'z'};
  const uint8_t utf16[] = {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 'X', 0};
  struct Case {
    bool eightBit;
    uint32_t length;
    const uint8_t* source;
    size_t available;
    HRESULT hr;
    std::u16string_view text;
  };
  // In the unaligned case the pairs start one byte late, so 0 and 'e' read as 0x6500; 10 of the 11
  // bytes left are used. The 0x80000000 case has its own code, so the limit on length is tested
  // before the bytes available.
  const Case cases[] = {
      {true, 4, utf8, sizeof utf8, S_OK, u"a\u00E9z"},  // multi-byte UTF-8: fewer units than bytes
      {false, 5, utf16, sizeof utf16, S_OK, u"hello"},  // 5 units occupy 10 bytes
      {false, 5, utf16 + 1, sizeof utf16 - 1, S_OK, u"\u6500\u6C00\u6C00\u6F00\u5800"},  // unaligned source
      {true, 0, utf8, sizeof utf8, E_FAIL, u""},
      {true, 3, nullptr, 3, E_FAIL, u""},
      {true, 5, utf8, sizeof utf8, E_FAIL, u""},           // longer than the bytes there
      {false, 7, utf16, sizeof utf16, E_FAIL, u""},        // 14 bytes wanted, 12 there
      {true, 0x80000000u, utf8, sizeof utf8, RULES_E_STRING_TOO_LONG, u""},
  };
  for (const Case& c : cases) {
    CComBSTR text;
    EXPECT_EQ(ReadSheetString(c.eightBit, c.length, c.source, c.available, &text), c.hr) << c.length;
    // On failure the text must be empty.
    EXPECT_EQ(text.View(), c.text) << c.length;
  }
}

TEST(VerifyMd5DigestTest, EqualDigestPassesAndAMismatchTracesBoth) {
  CTraceCapture trace(TRACE_LEVEL_ERROR);
  const uint8_t data[] = {'a', 'b', 'c'};
  // The MD5 digest of "abc".
  uint8_t digest[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(VerifyMd5Digest(digest, data, sizeof data), S_OK);
  EXPECT_TRUE(trace.Records().empty());
  // Flips the lowest bit of the last byte, 0x72 to 0x73, so the two traced texts differ only in
  // their last digit.
  digest[15] ^= 1;
  EXPECT_EQ(VerifyMd5Digest(digest, data, sizeof data), E_FAIL);
  std::vector<TraceRecord> records = trace.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].NarrowText(0), "900150983cd24fb0d6963f7d28e17f73");  // expected first
  EXPECT_EQ(records[0].NarrowText(1), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(VerifyMd5Digest(nullptr, data, sizeof data), E_INVALIDARG);
  // A null data pointer is refused even with a size of 0.
  EXPECT_EQ(VerifyMd5Digest(digest, nullptr, 0), E_INVALIDARG);
}

TEST(RulesFileVersionTest, TheTextShowsTheFourPartsWithoutTheGeneration) {
  // The top four bits, 3, are the generation and are left out. The rest splits into 12, 16, 16 and
  // 16 bits: 0x123 is 291, 0x4567 is 17767, 0x89AB is 35243 and 0xCDEF is 52719.
  EXPECT_EQ(FormatRulesFileVersion(0x3123456789ABCDEFULL), u"291.17767.35243.52719");
  EXPECT_EQ(FormatRulesFileVersion(0x3000000000000000ULL), u"0.0.0.0");

  CRulesFileFixture files;
  CComBSTR text(u"untouched");
  // No file is installed yet, and a failure must leave the caller's text alone.
  EXPECT_FALSE(GetRulesFileVersionText(text));
  EXPECT_EQ(text, u"untouched");
  // 4095 and 65535 are the largest values of the first two parts; a slip in packing would spill
  // into the neighbouring part or the generation.
  files.InstallSource(R"({"version": "4095.65535.2.3", "sheets": [{"name": "data", "entries": []}]})");
  EXPECT_TRUE(GetRulesFileVersionText(text));
  EXPECT_EQ(text, u"4095.65535.2.3");
}

// A header of one file, loaded into a fresh container.
struct HeaderLoad {
  HRESULT hr;
  bool loaded;
  size_t entries;
};
// Copies the state out because the container ends with the call. hr and loaded are kept apart
// since S_OK does not imply a loaded header.
HeaderLoad LoadHeaderOf(CRulesFileFixture& files, const std::vector<uint8_t>& bytes) {
  files.Install(bytes);
  CSheets sheets;
  HRESULT hr = sheets.LoadHeader(files.WindowsPath().c_str());
  return {hr, sheets.IsLoaded(), sheets.GetDirectorySize()};
}

TEST(RulesFileHeaderTest, AHeaderSealedWithItsDigestLoadsAndAnyChangedByteFails) {
  CRulesFileFixture files;
  const std::vector<uint8_t> good = files.Compile(ThreeSheetSource());
  HeaderLoad load = LoadHeaderOf(files, good);
  EXPECT_EQ(load.hr, S_OK);
  EXPECT_TRUE(load.loaded);
  EXPECT_EQ(load.entries, 3u);

  // The length is stored low byte first. Two bytes are enough, as a length of 8092 is already
  // refused.
  const uint32_t length = good[0] | good[1] << 8;
  for (uint32_t offset = 0; offset < length; ++offset) {
    std::vector<uint8_t> damaged = good;
    // Covers the length field and the digest itself too. The HRESULT is not compared because it
    // depends on the byte hit: a length out of range gives S_OK with nothing loaded.
    damaged[offset] ^= 0x10;
    load = LoadHeaderOf(files, damaged);
    EXPECT_FALSE(load.loaded) << "offset " << offset;
    EXPECT_EQ(load.entries, 0u) << "offset " << offset;
  }
}

TEST(RulesFileHeaderTest, GenerationOtherThanThreeFails) {
  CRulesFileFixture files;
  RulesFileLayout layout;
  layout.sheets.push_back({.name = u"data", .payload = {0, 0, 0, 0}});
  for (uint32_t generation : {2u, 4u, 0u}) {
    layout.generation = generation;
    HeaderLoad load = LoadHeaderOf(files, files.Write(layout));
    EXPECT_EQ(load.hr, E_FAIL) << generation;
    EXPECT_FALSE(load.loaded) << generation;
  }
  // The same layout loads with generation 3, so the generation alone caused the failures above.
  layout.generation = 3;
  EXPECT_TRUE(LoadHeaderOf(files, files.Write(layout)).loaded);
}

TEST(RulesFileHeaderTest, DirectoryWhoseCountNoLongerMatchesEndsUpEmpty) {
  CRulesFileFixture files;
  const std::vector<uint8_t> payload = {0, 0, 0, 0};  // a data sheet without entries
  struct Case {
    const char* what;
    std::vector<RulesFileSheet> sheets;
  };
  // An entry without a body is not kept, and "data" and "DATA" become one name once lower-cased.
  // Either way fewer entries remain than the header counts, and the whole directory is dropped.
  const Case cases[] = {
      {"body offset 0", {{.name = u"data", .payload = payload, .withoutBody = true}}},
      {"names differing only in case", {{.name = u"data", .payload = payload}, {.name = u"DATA", .payload = payload}}},
  };
  for (const Case& c : cases) {
    RulesFileLayout layout;
    layout.sheets = c.sheets;
    files.Install(files.Write(layout));
    CSheets sheets;
    // The sheet query below needs the path, while LoadHeader is given its own.
    ASSERT_EQ(sheets.SetPath(files.WindowsPath().c_str(), nullptr), S_OK);
    EXPECT_EQ(sheets.LoadHeader(files.WindowsPath().c_str()), S_OK) << c.what;
    EXPECT_TRUE(sheets.IsLoaded()) << c.what;  // the header still counts as read
    EXPECT_EQ(sheets.GetDirectorySize(), 0u) << c.what;
    CComPtr<CSheet> sheet;
    EXPECT_EQ(sheets.GetSheetByType(SHEET_TYPE_DATA, sheet), E_FAIL) << c.what;
  }
}

TEST(RulesFileHeaderTest, LengthOutsideItsRangeLoadsNothingAndAShortFileIsAnEndOfFile) {
  CRulesFileFixture files;
  std::vector<uint8_t> bytes = files.Compile(ThreeSheetSource());
  // One length too small, one just too large and the largest possible, written over the first four
  // bytes low byte first.
  for (uint32_t length : {4u, 8092u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> damaged = bytes;
    for (int i = 0; i < 4; ++i) damaged[i] = static_cast<uint8_t>(length >> (8 * i));
    HeaderLoad load = LoadHeaderOf(files, damaged);
    EXPECT_EQ(load.hr, S_OK) << length;  // nothing loaded, the next request tries again
    EXPECT_FALSE(load.loaded) << length;
  }
  // Three bytes cannot hold even the four-byte length.
  HeaderLoad load = LoadHeaderOf(files, {1, 0, 0});
  EXPECT_EQ(load.hr, RULES_E_HANDLE_EOF);
  EXPECT_FALSE(load.loaded);
}

TEST(RulesFileHeaderTest, NamesOfBothWidthsAreFound) {
  CRulesFileFixture files;
  for (const char* encoding : {"utf8", "utf16"}) {
    // The name is written "Data" and the text holds a non-ASCII letter, so lower-casing and both
    // encodings are exercised together.
    files.InstallSource(std::string(R"({"version": "1.0.0.0", "sheets": [{"name": "Data", "encoding": ")") +
                        encoding + R"(", "entries": [{"name": "k", "text": "v\u00e9"}]}]})");
    CSheets sheets;
    ASSERT_EQ(sheets.SetPath(files.WindowsPath().c_str(), nullptr), S_OK);
    CComPtr<CSheet> sheet;
    // LoadHeader is not called here: asking for a sheet reads the header on demand.
    EXPECT_EQ(sheets.GetSheetByType(SHEET_TYPE_DATA, sheet), S_OK) << encoding;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Name(), u"data");  // directory names are lower-cased
  }
}

}  // namespace
