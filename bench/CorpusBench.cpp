// Detection over the rendered descriptions of the annotated real pages (scripts/kivora.sh eval
// renders them into build/corpus/pages; KIVORA_CORPUS_PAGES names another folder), with the
// bundled rules: every round detects every page once. It reports `pages_per_second` and `x_walk`,
// the detections' time as a multiple of one bare walk over the same pages (every element's tag,
// attributes and rectangle read once), as the generated pages do; `forms` counts the forms the
// round found, so that a change that makes the engine find nothing does not pass for a fast one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/InstalledRulesFile.h"
#include "bench/PageWalk.h"
#include "engine/detection/DetectionEngine.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/FormResults.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "framework/PluginHostRef.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageDocument.h"

namespace {

constexpr UINT kSource = 1;

// A variable that is set but empty counts as unset, and the folder fixed at compile time is used.
std::string CorpusPagesFolder() {
  const char* given = std::getenv("KIVORA_CORPUS_PAGES");
  return given && *given ? given : KIVORA_CORPUS_PAGES_DEFAULT;
}

// Reads the whole file as it is; a file that cannot be opened gives an empty string here, not an
// error.
std::string DefaultRulesSource() {
  std::ifstream in(std::string(KIVORA_DATA_DIR) + "/rules/default.json");
  std::stringstream source;
  source << in.rdbuf();
  return source.str();
}

// Adds up the forms of every delivery and never resets, so the total spans all pages and all
// rounds; the benchmark divides it by the rounds. Null results or a failed list add nothing.
class CCountingSink : public CFrameworkObject<IDetectionResultSink> {
 public:
  HRESULT OnDetectionResults(IFormResults* results) override {
    CComPtr<IElementCollection> collection;
    uint32_t count = 0;
    if (results && SUCCEEDED(results->GetForms(collection.Put())) && collection &&
        SUCCEEDED(collection->Count(&count)))
      forms += count;
    return S_OK;
  }
  uint64_t forms = 0;
};

// Everything a round needs, loaded once. Members are built in the order of their declaration and
// destroyed in reverse, so the rules file is in place before the service is created and goes only
// after the service is released.
struct CorpusBed {
  CorpusBed()
      : rules(DefaultRulesSource(), "default.json"),
        service(CreateFrameworkObject<CFormFillerServiceImpl>()),
        sink(CreateFrameworkObject<CCountingSink>()),
        preferences(CreateFrameworkObject<CParsePreferencesImpl>()) {
    g_browserType = 1;
    preferences->SetDefaults();
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // With the error code overload a missing folder yields no entries instead of throwing; the bed
    // then has no documents and the benchmark stops with its message.
    for (const auto& entry : std::filesystem::directory_iterator(CorpusPagesFolder(), ec))
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    // Directory order is unspecified; sorting makes every run detect the pages in the same order.
    std::sort(paths.begin(), paths.end());
    auto scheduler = std::make_shared<CHostScheduler>();
    for (const std::filesystem::path& path : paths) {
      PageDescription page;
      if (FAILED(LoadPageDescriptionFile(path.string(), page, nullptr))) continue;  // left out, as the scorer does
      if (CComPtr<CPageDocument> document = CPageDocument::Create(scheduler, page)) {
        // Both lists grow together, and only for a page that became a document, so that one index
        // serves for a document and its URL in DetectAll.
        urls.push_back(page.url);
        documents.push_back(std::move(document));
      }
    }
  }
  // This body runs before any member is released, so the scripts are unloaded and the service is
  // shut down while documents, sink and preferences still exist.
  ~CorpusBed() {
    for (const CComPtr<CPageDocument>& document : documents) document->Scripts().Unload();
    service->Uninitialize();
  }

  // One round: a new engine for each page, all delivering to the same sink. The first failure ends
  // the round, leaving the later pages undetected.
  bool DetectAll() {
    for (size_t i = 0; i < documents.size(); ++i) {
      CComPtr<IDetectionEngine> engine;
      if (FAILED(service->CreateDetectionEngine(kSource, urls[i].c_str(), engine.Put())) ||
          FAILED(engine->Detect(documents[i].Get(), sink.Get(), preferences.Get(), nullptr)))
        return false;
    }
    return true;
  }

  // The sum is returned so that the caller can hand it to DoNotOptimize, which keeps the compiler
  // from dropping the walks.
  size_t WalkAll() {
    size_t seen = 0;
    for (const CComPtr<CPageDocument>& document : documents) seen += BareWalk(*document);
    return seen;
  }

  CInstalledRulesFile rules;
  CComPtr<CFormFillerServiceImpl> service;
  CComPtr<CCountingSink> sink;
  CComPtr<CParsePreferencesImpl> preferences;
  std::vector<std::u16string> urls;
  std::vector<CComPtr<CPageDocument>> documents;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DetectCorpus(benchmark::State& state) {
  // The library may call this function several times while it looks for an iteration count; each
  // call loads the pages anew, outside the timed loop.
  CorpusBed bed;
  if (bed.documents.empty()) {
    state.SkipWithError(("no rendered pages in " + CorpusPagesFolder() + " (scripts/kivora.sh eval renders them)").c_str());
    return;
  }
  // Timed by hand as well as by the library, because x_walk needs the detections and the walks
  // measured with the same clock.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!bed.DetectAll()) {
      state.SkipWithError("a detection failed");
      break;
    }
  // At least 1, so that the divisions below hold even if no round was completed.
  const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double perRound = Seconds(start) / rounds;
  const auto walkStart = std::chrono::steady_clock::now();
  // At least three walks, so that a run of a single round still averages its divisor over more
  // than one.
  const int64_t walks = std::max<int64_t>(state.iterations(), 3);
  for (int64_t i = 0; i < walks; ++i) benchmark::DoNotOptimize(bed.WalkAll());
  const double perWalk = Seconds(walkStart) / static_cast<double>(walks);
  const double pages = static_cast<double>(bed.documents.size());
  state.counters["pages"] = pages;
  state.counters["pages_per_second"] = perRound > 0 ? pages / perRound : 0;
  // For example, 100 pages at 0.5 s a round and 0.002 s a walk give 200 pages per second and an
  // x_walk of 250.
  state.counters["x_walk"] = perWalk > 0 ? perRound / perWalk : 0;
  // The sink's total over all rounds brought back to one round: 120 forms heard in 3 rounds are
  // reported as 40.
  state.counters["forms"] = static_cast<double>(bed.sink->forms) / rounds;
  size_t elements = 0;
  for (const CComPtr<CPageDocument>& document : bed.documents) elements += document->Elements().size();
  state.counters["elements"] = static_cast<double>(elements);
}
// At least two seconds of measuring, so that the averages rest on more rounds when a round is
// short.
BENCHMARK(BM_DetectCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
