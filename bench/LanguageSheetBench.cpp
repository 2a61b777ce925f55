// Label matching against a full language sheet (words for every field type, a pattern for every
// type that has a pattern row): a few hundred label texts that hit a word, hit a pattern early or
// late in the field-type order, or miss everything (the whole scan). Items are labels, so the
// reported rate is the cost per label. Also the sheet's load with its patterns compiled once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/win32/Format.h"
#include "bench/InstalledRulesFile.h"
#include "engine/rules/LanguageSheet.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/Sheets.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr uint32_t kWordsPerType = 20;
constexpr int kLabels = 300;

// Field types with a pattern row: all but those whose even key is a word row.
std::vector<uint32_t> PatternTypes() {
  std::vector<uint32_t> types;
  for (uint32_t t = 1; t <= CLanguageSheet::kMaxFieldType; ++t)
    if (CLanguageSheet::PatternRowKeyOf(t)) types.push_back(t);
  return types;
}

// A pattern shaped like the rules' label patterns, distinct for every field type.
std::string PatternOf(uint32_t type) {
  return FormatNarrow(
      R"((your[\\s\\u00a0]+)?(field|item)[\\s\\u00a0]*%u[\\s\\u00a0]*(name|no\\.?|number)?[\\s\\u00a0]*:?\\*?)", type);
}

std::string Word(uint32_t type, uint32_t n) { return FormatNarrow("label word %u of type %u", n, type); }

std::string FullLanguageSource() {
  std::string words, patterns;
  for (uint32_t t = 1; t <= CLanguageSheet::kMaxFieldType; ++t) {
    words += FormatNarrow("%s\"%u\": [", t > 1 ? ", " : "", t);
    for (uint32_t n = 0; n < kWordsPerType; ++n) words += (n ? ", \"" : "\"") + Word(t, n) + "\"";
    words += "]";
  }
  bool first = true;
  for (uint32_t t : PatternTypes()) {
    patterns += FormatNarrow("%s\"%u\": \"%s\"", first ? "" : ", ", t, PatternOf(t));
    first = false;
  }
  return R"({"version": "1.0.0.0", "sheets": [{"name": "unitedstates", "words": {)" + words + "}, \"patterns\": {" +
         patterns + "}}]}";
}

enum LabelKind { kWordHits, kEarlyPatternHits, kLatePatternHits, kMisses, kMixed };

// Label texts as a page shows them (capitals, a colon, a no-break space), spread over the types.
std::vector<std::u16string> Labels(LabelKind kind) {
  const std::vector<uint32_t> types = PatternTypes();
  std::vector<std::u16string> labels;
  for (int i = 0; i < kLabels; ++i) {
    const LabelKind k = kind == kMixed ? static_cast<LabelKind>(i % 4) : kind;
    std::string text;
    switch (k) {
      case kWordHits:
        text = "Label Word " + std::to_string(i % kWordsPerType) + " of Type " + std::to_string(1 + i % 124);
        break;
      case kEarlyPatternHits: text = FormatNarrow("Your Field %u Name:", types[i % 10]); break;
      case kLatePatternHits: text = FormatNarrow("Item\u00a0%u No.*", types[types.size() - 1 - i % 10]); break;
      case kMisses: text = FormatNarrow("Remember me on this computer %d", i); break;
      case kMixed: break;
    }
    labels.push_back(Utf8ToUtf16(text));
  }
  return labels;
}

void MatchLabels(benchmark::State& state) {
  CInstalledRulesFile file(FullLanguageSource(), "language.json");
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  store->Load(1, nullptr);
  CComPtr<CLanguageSheet> sheet;
  if (FAILED(store->Sheets().GetLanguageSheet(u"unitedstates", sheet))) {
    state.SkipWithError("the language sheet did not load");
    return;
  }
  const LabelKind kind = static_cast<LabelKind>(state.range(0));
  const std::vector<std::u16string> labels = Labels(kind);
  // Every label must land where its kind says, or the numbers measure something else.
  for (const std::u16string& label : labels) {
    uint32_t type = 0;
    const HRESULT hr = sheet->MatchText(label, true, &type);
    const bool expected = kind == kMixed || (kind == kWordHits ? hr == S_OK
                                             : kind == kMisses ? hr == E_FAIL
                                                               : hr == S_FALSE);
    if (!expected) {
      state.SkipWithError("a label did not match as its kind says");
      return;
    }
  }
  for (auto _ : state) {
    for (const std::u16string& label : labels) {
      uint32_t type = 0;
      // Through the store, as the engine asks: its lock, the sheet lookup, then the match.
      benchmark::DoNotOptimize(store->MatchLanguageText(u"unitedstates", label.c_str(), 1, &type));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLabels);
  state.SetLabel(
      FormatNarrow("%zu patterns, %u words", PatternTypes().size(), kWordsPerType * CLanguageSheet::kMaxFieldType));
}
BENCHMARK(MatchLabels)
    ->Arg(kWordHits)
    ->Arg(kEarlyPatternHits)
    ->Arg(kLatePatternHits)
    ->Arg(kMisses)
    ->Arg(kMixed)
    ->ArgNames({"kind(0 word,1 early,2 late,3 miss,4 mixed)"})
    ->Unit(benchmark::kMicrosecond);

// Reading the sheet: rows, word registration and one compile of every pattern.
void LoadLanguageSheet(benchmark::State& state) {
  CInstalledRulesFile file(FullLanguageSource(), "language.json");
  for (auto _ : state) {
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    store->Load(1, nullptr);
    CComPtr<CLanguageSheet> sheet;
    if (FAILED(store->Sheets().GetLanguageSheet(u"unitedstates", sheet))) state.SkipWithError("no sheet");
    benchmark::DoNotOptimize(sheet.Get());
  }
}
BENCHMARK(LoadLanguageSheet)->Unit(benchmark::kMillisecond);

}  // namespace
