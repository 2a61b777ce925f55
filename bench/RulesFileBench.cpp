// Loading a large compiled rules file: header, directory and every body read, checked and parsed
// (plain and with the bodies stored deflated), and the lookups on a loaded store.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PathMap.h"
#include "RulesBodyTransform.h"
#include "RulesCompiler.h"
#include "RulesDataStore.h"
#include "RulesFile.h"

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

class CLargeRulesFile {
 public:
  explicit CLargeRulesFile(bool transform) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : std::string(".");
    SetPlatformRoot(root_);
    RegisterRulesBodyTransform();
    std::u16string windowsPath;
    GetRulesFileWindowsPath(&windowsPath);
    const std::string path = MapWindowsPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<uint8_t> bytes;
    std::string error;
    if (!CRulesCompiler::Compile(LargeSource(transform), "large.json", bytes, error)) std::abort();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    size_ = bytes.size();
  }
  ~CLargeRulesFile() {
    SetPlatformRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  size_t Size() const { return size_; }

 private:
  std::string root_;
  size_t size_ = 0;
};

void LoadEverySheet(benchmark::State& state) {
  CLargeRulesFile file(state.range(0) != 0);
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
  CLargeRulesFile file(false);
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
