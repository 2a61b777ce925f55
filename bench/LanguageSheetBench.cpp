// Label matching against a full language sheet (words for every field type, a pattern for every
// type that has a pattern row): a few hundred label texts that hit a word, hit a pattern early or
// late in the field-type order, or miss everything (the whole scan). Items are labels, so the
// reported rate is the cost per label: as field mapping matches them, on the sheet fetched once
// per detection; the store's path for every label is reported beside it. Also the sheet's load
// with its patterns compiled once.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <string>
#include <vector>

#include "bench/BenchChecks.h"
#include "platform/win32/Format.h"
#include "bench/InstalledRulesFile.h"
#include "engine/rules/LanguageSheet.h"
#include "engine/rules/LanguageSheetCache.h"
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

// The floor of label matching: the same patterns compiled by PCRE2 with the matcher's options and
// its JIT, one match data for every call, run in field-type order up to the first match over the
// labels as the page shows them, each lower-cased first into one reused buffer (the patterns are
// written in lower case, so a plain loop must do that too) by the platform's ToLowerWide, whose
// ASCII blocks the sheet's lowering shares. Labels a word answers never reach the patterns and are
// left out.
class CPlainPatternLoop {
 public:
  explicit CPlainPatternLoop(const std::vector<uint32_t>& types) {
    for (uint32_t type : types) {
      std::string pattern = PatternOf(type);
      for (size_t at = pattern.find("\\\\"); at != std::string::npos; at = pattern.find("\\\\", at + 1))
        pattern.erase(at, 1);  // the JSON text's doubled backslashes
      const std::u16string wide = Utf8ToUtf16(pattern);
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_compile_context_16* context = pcre2_compile_context_create_16(nullptr);
      pcre2_set_newline_16(context, PCRE2_NEWLINE_ANY);
      pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(wide.data()), wide.size(), kOptions,
                                             &error, &offset, context);
      pcre2_compile_context_free_16(context);
      if (!code) continue;
      pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE);
      codes_.push_back(code);
    }
    data_ = pcre2_match_data_create_16(1, nullptr);
  }
  ~CPlainPatternLoop() {
    for (pcre2_code_16* code : codes_) pcre2_code_free_16(code);
    pcre2_match_data_free_16(data_);
  }
  size_t Patterns() const { return codes_.size(); }

  // The index of the first pattern that takes the whole lower-cased text, or the number of patterns.
  size_t FirstMatch(const std::u16string& label) {
    lower_.resize(label.size());
    ToLowerWide(label, lower_.data());
    for (size_t i = 0; i < codes_.size(); ++i)
      if (pcre2_jit_match_16(codes_[i], reinterpret_cast<PCRE2_SPTR16>(lower_.data()), lower_.size(), 0, 0, data_,
                             nullptr) >= 0)
        return i;
    return codes_.size();
  }

 private:
  static constexpr uint32_t kOptions = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF |
                                       PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                                       PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
  std::vector<pcre2_code_16*> codes_;
  pcre2_match_data_16* data_ = nullptr;
  std::u16string lower_;
};

void MatchLabels(benchmark::State& state) {
  CInstalledRulesFile file(FullLanguageSource(), "language.json");
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  store->Load(1, nullptr);
  CComPtr<CLanguageSheet> sheet;
  if (!BenchCheck(state, SUCCEEDED(store->Sheets().GetLanguageSheet(u"unitedstates", sheet)),
                  "the language sheet did not load"))
    return;
  const LabelKind kind = static_cast<LabelKind>(state.range(0));
  const std::vector<std::u16string> labels = Labels(kind);
  const std::vector<uint32_t> types = PatternTypes();
  CPlainPatternLoop plain(types);
  if (!BenchCheck(state, plain.Patterns() == types.size(), "a pattern did not compile for the plain loop")) return;
  // Every label must land where its kind says, and the plain loop must find the same type, or
  // the numbers measure something else.
  std::vector<std::u16string> patternLabels;
  size_t words = 0, matched = 0;
  uint64_t typeSum = 0;
  const std::u16string language = u"unitedstates";
  CLanguageSheetCache engineSheets;
  engineSheets.Reset(store);
  for (const std::u16string& label : labels) {
    uint32_t type = 0;
    const HRESULT hr = sheet->MatchText(label, true, &type);
    const bool expected = kind == kMixed || (kind == kWordHits ? hr == S_OK
                                             : kind == kMisses ? hr == E_FAIL
                                                               : hr == S_FALSE);
    if (!BenchCheck(state, expected, "a label did not match as its kind says")) return;
    uint32_t engineType = 0, storeType = 0;
    const bool same = engineSheets.MatchText(language, label.c_str(), true, &engineType) == hr &&
                      store->MatchLanguageText(u"unitedstates", label.c_str(), 1, &storeType) == hr &&
                      engineType == type && storeType == type;
    if (!BenchCheck(state, same, "the field mapping's path or the store's disagrees with the sheet")) return;
    typeSum += type;
    if (hr == S_OK) {
      ++words;
      continue;
    }
    const size_t first = plain.FirstMatch(label);
    const uint32_t plainType = first < types.size() ? types[first] : 0;
    if (!BenchCheck(state, plainType == (hr == S_FALSE ? type : 0u), "the plain loop disagrees with the sheet"))
      return;
    matched += hr == S_FALSE;
    patternLabels.push_back(label);
  }
  // The plain loop runs by each round of the sheet's, so that all see the same machine.
  double engineSeconds = 0, storeSeconds = 0, plainSeconds = 0;
  size_t found = 0;
  uint64_t engineSum = 0, storeSum = 0;
  for (auto _ : state) {
    // As the field mapping asks: the sheet fetched on a detection's first label, then kept.
    const double start = ThreadSeconds();
    engineSheets.Reset(store);
    for (const std::u16string& label : labels) {
      uint32_t type = 0;
      engineSheets.MatchText(language, label.c_str(), true, &type);
      engineSum += type;
    }
    const double engineEnd = ThreadSeconds();
    // Through the store for every label, as its other callers ask.
    for (const std::u16string& label : labels) {
      uint32_t type = 0;
      store->MatchLanguageText(u"unitedstates", label.c_str(), 1, &type);
      storeSum += type;
    }
    const double storeEnd = ThreadSeconds();
    for (const std::u16string& label : patternLabels) found += plain.FirstMatch(label);
    const double end = ThreadSeconds();
    engineSeconds += engineEnd - start;
    storeSeconds += storeEnd - engineEnd;
    plainSeconds += end - storeEnd;
    state.SetIterationTime(engineEnd - start);  // the figure is the field mapping's path alone
  }
  benchmark::DoNotOptimize(found);
  const uint64_t rounds = state.iterations();
  if (!BenchCheck(state, engineSum == typeSum * rounds && storeSum == typeSum * rounds,
                  "a timed round matched other types than the check before it"))
    return;
  if (!patternLabels.empty() && plainSeconds > 0) {
    state.counters["x_plain_pcre2"] = engineSeconds / plainSeconds;
    state.counters["x_plain_pcre2_store"] = storeSeconds / plainSeconds;
  }
  state.counters["word_hits"] = static_cast<double>(words);
  state.counters["pattern_hits"] = static_cast<double>(matched);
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
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Reading the sheet: rows, word registration and one compile of every pattern.
void LoadLanguageSheet(benchmark::State& state) {
  CInstalledRulesFile file(FullLanguageSource(), "language.json");
  for (auto _ : state) {
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    store->Load(1, nullptr);
    CComPtr<CLanguageSheet> sheet;
    if (!BenchCheck(state, SUCCEEDED(store->Sheets().GetLanguageSheet(u"unitedstates", sheet)), "no sheet")) break;
    benchmark::DoNotOptimize(sheet.Get());
  }
}
BENCHMARK(LoadLanguageSheet)->Unit(benchmark::kMillisecond);

}  // namespace

KIVORA_CHECKED_BENCHMARK_MAIN()
