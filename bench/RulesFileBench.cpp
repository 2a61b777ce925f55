// Loading a large compiled rules file: header, directory and every body read, checked and parsed
// (plain and with the bodies stored deflated), and the lookups on a loaded store. `x_md5` is a
// load with the store's teardown as a multiple of MD5 over the file's bytes, the floor of any
// load that checks them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "bench/BenchChecks.h"
#include "bench/InstalledRulesFile.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"

namespace {

// More entries than rules, so the modulo in LargeSource never wraps and each rule names an entry
// of its own.
constexpr int kDataEntries = 20000;
// Also the id of the last rule, since ids start at 1; the lookups use it as such.
constexpr int kRules = 10000;

std::string LargeSource(bool transform) {
  const std::string packed = transform ? R"("transform": true, )" : "";
  std::string s = R"({"version": "1.0.0.0", "sheets": [{"name": "global", )" + packed + R"("rows": [{"row": 1, "strings": [)";
  for (int i = 0; i < 2000; ++i) s += (i ? ", " : "") + std::string("\"region ") + std::to_string(i) + ";country\"";
  s += R"(]}]}, {"name": "data", )" + packed + R"("entries": [)";
  // The index goes into the name, the function name and the returned number, so a text that comes
  // back for the wrong entry is recognisable: entry7 holds f7, which adds 7.
  for (int i = 0; i < kDataEntries; ++i)
    s += (i ? ", " : "") + std::string("{\"name\": \"entry") + std::to_string(i) +
         "\", \"text\": \"function f" + std::to_string(i) + "() { return document.forms.length + " +
         std::to_string(i) + "; } /* padding padding padding padding padding padding */\"}";
  s += R"(]}, {"name": "rules", )" + packed + R"("rules": [)";
  // Each rule has two texts in part 1 and one each in parts 4 and 6, four in all, plus one data
  // name and one script. CheckLoaded expects exactly these counts, so change both together.
  for (int i = 1; i <= kRules; ++i)
    s += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"data\": [\"entry" +
         std::to_string(i % kDataEntries) + "\"], \"script\": [\"zuzMain();\"], \"parts\": {\"1\": [\".c #login\", \".c #next\"], \"4\": [\"focus\"], \"6\": [\"blur\"]}}";
  return s + "]}]}";
}

// What a loaded store must answer from every sheet of the large file.
bool CheckLoaded(benchmark::State& state, CRulesDataStore* store) {
  CComBSTR text, region;
  CComPtr<CRuleData> rule;
  // The order matters: the text is compared only once it was found, and a missing rule returns
  // here before the code below uses it. The comparison is for a prefix, because the padding
  // comment follows the function.
  if (!BenchCheck(state, SUCCEEDED(store->GetDataByName(u"entry7", &text)), "no data entry7") ||
      !BenchCheck(state, text.View().find(u"function f7() { return document.forms.length + 7; }") == 0,
                  "entry7 has the wrong text") ||
      !BenchCheck(state, SUCCEEDED(store->GetRuleById(kRules, rule)) && rule, "no last rule") ||
      !BenchCheck(state, SUCCEEDED(store->GetGlobalValue(u"region 5", &region)), "no global region 5"))
    return false;
  int parts = 0;
  // Walks all part numbers, so a text filed under a wrong part still counts, and parts without a
  // list add nothing.
  for (uint32_t part = 1; part <= CRuleData::kMaxPart; ++part) {
    CComPtr<IObjectList> list;
    if (SUCCEEDED(rule->GetPart(part, list.Put())) && list) parts += static_cast<int>(list->GetCount());
  }
  CComPtr<IObjectList> scripts;
  const int scriptItems = SUCCEEDED(rule->GetScriptItems(scripts.Put())) && scripts ? static_cast<int>(scripts->GetCount()) : 0;
  // Its script items: the data it names and its own script.
  return BenchCheck(state, parts == 4 && scriptItems == 2,
                    "the last rule has " + std::to_string(parts) + " part texts and " + std::to_string(scriptItems) +
                        " script items, not 4 and 2");
}

void LoadEverySheet(benchmark::State& state) {
  CInstalledRulesFile file(LargeSource(state.range(0) != 0), "large.json");
  double loadSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    {
      // The store lives in this inner block so that its release falls before the clock is read
      // again. The text and the rule are declared after it and so are released first.
      CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
      store->Load(1, nullptr);
      // Every sheet is read on its first question.
      CComBSTR text;
      CComPtr<CRuleData> rule;
      // One question for each of the three sheets; leaving one out would drop that sheet's reading
      // from the measured time.
      if (FAILED(store->GetDataByName(u"entry7", &text)) || FAILED(store->GetRuleById(kRules, rule)) ||
          FAILED(store->GetGlobalValue(u"region 5", &text)))
        BenchCheck(state, false, "the large file did not load");
      benchmark::DoNotOptimize(text.m_str);
    }
    loadSeconds += ThreadSeconds() - start;
  }
  {
    // The thorough check uses a fresh store outside the timed loop, so its cost does not enter
    // loadSeconds.
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    store->Load(1, nullptr);
    if (!CheckLoaded(state, store.Get())) return;
  }
  // MD5 over the same bytes as often.
  const std::vector<uint8_t>& bytes = file.Bytes();
  const double md5Start = ThreadSeconds();
  // Hashes once per timed load, so the two totals divide directly: 0.6 s of loading against 0.2 s
  // of hashing gives 3.
  for (int64_t i = 0; i < state.iterations(); ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest[0]);
  }
  const double md5Seconds = ThreadSeconds() - md5Start;
  // A clock too coarse to see the hashing reports 0 instead of dividing by zero.
  state.counters["x_md5"] = md5Seconds > 0 ? loadSeconds / md5Seconds : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.Size()));
  state.counters["file bytes"] = static_cast<double>(file.Size());
}
BENCHMARK(LoadEverySheet)->Arg(0)->Arg(1)->ArgNames({"deflated"})->Unit(benchmark::kMillisecond);

void LookUpOnALoadedStore(benchmark::State& state) {
  CInstalledRulesFile file(LargeSource(false), "large.json");
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  store->Load(1, nullptr);
  int i = 0;
  for (auto _ : state) {
    CComBSTR text;
    CComPtr<CRuleData> rule;
    // Cycles through entry0 to entry9; the single added character only works for one digit.
    const std::u16string name = u"entry" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    store->GetDataByName(name.c_str(), &text);
    // Ids run from 1 to kRules and start over: i = 9999 asks for 10000, i = 10000 for 1 again.
    store->GetRuleById(static_cast<uint32_t>(1 + i % kRules), rule);
    benchmark::DoNotOptimize(rule.Get());
    ++i;
  }
}
BENCHMARK(LookUpOnALoadedStore);

}  // namespace

KIVORA_CHECKED_BENCHMARK_MAIN()
