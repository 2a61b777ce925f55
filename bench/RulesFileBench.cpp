// Loading a large compiled rules file: header, directory and every body read, checked and parsed
// (plain and with the bodies stored deflated), and the lookups on a loaded store.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/InstalledRulesFile.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"

namespace {

constexpr int kDataEntries = 20000;
constexpr int kRules = 10000;

std::string LargeSource(bool transform) {
  const std::string packed = transform ? R"("transform": true, )" : "";
  std::string s = R"({"version": "1.0.0.0", "sheets": [{"name": "global", )" + packed + R"("rows": [{"row": 1, "strings": [)";
  for (int i = 0; i < 2000; ++i) s += (i ? ", " : "") + std::string("\"region ") + std::to_string(i) + ";country\"";
  s += R"(]}]}, {"name": "data", )" + packed + R"("entries": [)";
  for (int i = 0; i < kDataEntries; ++i)
    s += (i ? ", " : "") + std::string("{\"name\": \"entry") + std::to_string(i) +
         "\", \"text\": \"function f" + std::to_string(i) + "() { return document.forms.length + " +
         std::to_string(i) + "; } /* padding padding padding padding padding padding */\"}";
  s += R"(]}, {"name": "rules", )" + packed + R"("rules": [)";
  for (int i = 1; i <= kRules; ++i)
    s += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"data\": [\"entry" +
         std::to_string(i % kDataEntries) + "\"], \"script\": [\"zuzMain();\"], \"parts\": {\"1\": [\".c #login\", \".c #next\"], \"4\": [\"focus\"], \"6\": [\"blur\"]}}";
  return s + "]}]}";
}

void LoadEverySheet(benchmark::State& state) {
  CInstalledRulesFile file(LargeSource(state.range(0) != 0), "large.json");
  for (auto _ : state) {
    CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
    store->Load(1, nullptr);
    CComBSTR text;
    CComPtr<CRuleData> rule;
    if (FAILED(store->GetDataByName(u"entry7", &text)) || FAILED(store->GetRuleById(kRules, rule)) ||
        FAILED(store->GetGlobalValue(u"region 5", &text)))
      state.SkipWithError("the large file did not load");
    benchmark::DoNotOptimize(text.m_str);
  }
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
    const std::u16string name = u"entry" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    store->GetDataByName(name.c_str(), &text);
    store->GetRuleById(static_cast<uint32_t>(1 + i % kRules), rule);
    benchmark::DoNotOptimize(rule.Get());
    ++i;
  }
}
BENCHMARK(LookUpOnALoadedStore);

}  // namespace
