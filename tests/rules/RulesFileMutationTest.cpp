// Mutated rules files, sealed again so that every byte reaches the reader past the digests: a
// sheet payload flipped, cut, overwritten or given boundary counts, or the header's directory
// rewritten. Whatever the reader makes of them, every query must come back (run it under ASan and
// UBSan). A fixed seed keeps the cases the same from run to run.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/rules/RulesFileFixture.h"
#include "tests/rules/StoreQueries.h"

namespace {

std::string EverySheetSource() {
  return ThreeSheetSource(R"json(,
    {"name": "domains", "rows": [
      {"name": "unitedstates", "strings": ["en", ".com", ".us"]},
      {"name": "germany", "strings": ["de", ".de", "1;.de"]},
      {"name": "UrlLangPatterns", "strings": ["hl="]}]},
    {"name": "preferences", "records": [
      {"site": "default", "preference1": 1, "analysisDelay": 250},
      {"site": "shop.com", "browsers": ["chrome", "ie"], "preference1": 7, "languages": ["germany"]},
      {"pattern": "login\\.shop\\.example\\..*", "rule": 7, "idList": [1, 2, 3]}]},
    {"name": "urlbaseddata", "records": [
      {"site": "shop.com/p", "flags": 12}, {"pattern": "pat\\.shop\\.com/.*", "flags": 8}]},
    {"name": "unitedstates", "words": {"2": ["password"], "3": ["user name"]}, "patterns": {"1": "e-?mail.*"},
     "rows": [{"row": 254, "strings": ["pn-pn", "(pn)"]}, {"row": 266, "strings": ["germany"]}]},
    {"name": "germany", "words": {"2": ["kennwort"]}, "patterns": {"1": "benutzer.*"}})json");
}

void AskFresh() {
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  if (SUCCEEDED(store->Load(1, nullptr))) AskEveryQuery(*store);
}

// One damage to a payload: a flipped bit, an overwritten byte, a boundary value over a u16 or u32,
// a cut, or a copied run of bytes.
void Damage(std::vector<uint8_t>& bytes, std::mt19937& random) {
  if (bytes.empty()) {
    bytes.push_back(static_cast<uint8_t>(random()));
    return;
  }
  auto at = [&](size_t width) { return bytes.size() > width ? random() % (bytes.size() - width + 1) : 0; };
  static const uint32_t kBoundaries[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x3FF, 0x1000,
                                         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0x01000008};
  switch (random() % 6) {
    case 0: bytes[at(1)] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
    case 1: bytes[at(1)] = static_cast<uint8_t>(random()); break;
    case 2:
    case 3: {
      const uint32_t v = kBoundaries[random() % std::size(kBoundaries)];
      const size_t width = random() % 2 ? 4 : 2;
      const size_t where = at(width);
      for (size_t i = 0; i < width && where + i < bytes.size(); ++i) bytes[where + i] = static_cast<uint8_t>(v >> (8 * i));
      break;
    }
    case 4: bytes.resize(random() % bytes.size()); break;
    default: {
      const size_t from = at(1), to = at(1), length = 1 + random() % 16;
      for (size_t i = 0; i < length && from + i < bytes.size() && to + i < bytes.size(); ++i) bytes[to + i] = bytes[from + i];
      break;
    }
  }
}

class RulesFileMutationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(CRulesCompiler::CompileToLayout(EverySheetSource(), "test.json", layout_, error)) << error;
    // The intact file answers everything the cases ask.
    good_ = files_.Write(layout_);
    files_.Install(good_);
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    ASSERT_EQ(store->Load(1, nullptr), S_OK);
    CComBSTR text;
    ASSERT_EQ(store->GetDataByName(u"snippet", &text), S_OK);
    CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
    ASSERT_EQ(store->ApplyPreferences(u"https://shop.com/", prefs), S_OK);
    CComPtr<IURLDataItem> item;
    ASSERT_EQ(store->LookupUrlBasedData(u"http://shop.com/p", item.Put()), S_OK);
    uint32_t type = 0;
    ASSERT_EQ(store->MatchLanguageText(u"germany", u"kennwort", 0, &type), S_OK);
  }

  CRulesFileFixture files_;
  RulesFileLayout layout_;
  std::vector<uint8_t> good_;
};

TEST_F(RulesFileMutationTest, DamagedPayloadsSealedAgainAreReadSafely) {
  std::mt19937 random(0x5EED0001);
  for (int n = 0; n < 500; ++n) {
    RulesFileLayout layout = layout_;
    RulesFileSheet& sheet = layout.sheets[random() % layout.sheets.size()];
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages; ++d) Damage(sheet.payload, random);
    sheet.numericRowNames = random() % 8 == 0;
    sheet.transformed = random() % 8 == 0;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!CRulesFileWriter::Write(layout, bytes, error)) continue;
    files_.Install(bytes);
    SCOPED_TRACE("case " + std::to_string(n));
    AskFresh();
  }
}

TEST_F(RulesFileMutationTest, DamagedDirectoriesSealedAgainAreReadSafely) {
  const size_t header = good_[0] | good_[1] << 8;
  ASSERT_GT(header, rules_file::kFirstEntryOffset);
  std::mt19937 random(0x5EED0002);
  for (int n = 0; n < 500; ++n) {
    std::vector<uint8_t> bytes = good_;
    // The damage lands in the header past its digest, which is then sealed again: body offsets,
    // name words, the entry count and the length itself.
    std::vector<uint8_t> fields(bytes.begin() + rules_file::kVersionOffset, bytes.begin() + header);
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages; ++d) Damage(fields, random);
    if (fields.size() != header - rules_file::kVersionOffset) continue;  // a cut moves every body
    std::copy(fields.begin(), fields.end(), bytes.begin() + rules_file::kVersionOffset);
    if (random() % 4 == 0) {
      // A length that takes in some of the first body, or leaves out the last entries.
      const uint32_t length = static_cast<uint32_t>(header - 16 + random() % 32);
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    }
    const uint32_t sealed = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    if (sealed >= rules_file::kFirstEntryOffset && sealed <= bytes.size())
      CRulesFileWriter::SealDigest(bytes.data(), sealed, rules_file::kDigestOffset);
    files_.Install(bytes);
    SCOPED_TRACE("case " + std::to_string(n));
    AskFresh();
  }
}

}  // namespace
