// Detection on page objects against the floor of any page walk: generated pages of 10 to 20,000
// inputs (label and input pairs in forms of ten), one long row of inputs, and the sample pages,
// with the bundled rules. Each detection benchmark reports `x_walk`, its CPU time as a multiple of
// one bare walk over the same page (every element's tag, attributes and rectangle read once), and
// the generated pages past 1,000 inputs their `growth` exponent from 1,000, best time against
// best time over the repetitions so far (1 is linear); the bare walk reports its own growth over
// the same sizes, what the page's memory costs any reader of it. The
// detection is timed without field mapping and categorisation, which are timed apart: mapping on
// the same pages and on pages whose inputs all stand in one form, the group patterns of
// categorisation on the page-wide form of each page with pattern lists of 1 and 100 pairs, the
// multi-input groups on pages of rows of split dates (selects of 13 and 100 options), phones and
// card boxes, and every form of pages of many small logins, change-password rows and far-apart
// pairs of user names, page-wide form included; each reports its `growth` from 1,000 as the
// detection does. The whole detection with both is timed too. Every benchmark checks what the detection placed (forms,
// inputs, texts, no time-out) and the program fails when a check does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/BenchChecks.h"
#include "bench/InstalledRulesFile.h"
#include "bench/PageWalk.h"
#include "engine/detection/FieldMapping.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/detection/DetectionEngineImpl.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "engine/model/GroupCategorization.h"
#include "engine/model/GroupPatternCategorization.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageDocument.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "framework/PluginHostRef.h"
#include "platform/win32/TextConvert.h"
#include "platform/corelib/ObjectList.h"
#include "tests/model/FakeRulesDataStore.h"
#include "tests/model/RulesStoreStub.h"

namespace {

constexpr UINT kSource = 1;

PageNode Element(std::u16string tag, PageTextPairs attributes, PageRect rect, std::u16string text = {}) {
  PageNode node;
  node.tag = std::move(tag);
  node.attributes = std::move(attributes);
  node.rect = rect;
  node.text = std::move(text);
  return node;
}

// Forms of `rowsPerForm` rows, each row a label and a text input, with a submit button closing
// each form.
PageDescription GeneratedPage(int inputs, int rowsPerForm = 10) {
  constexpr LONG kRow = 40;
  const LONG height = (inputs + inputs / rowsPerForm + 2) * kRow;
  PageDescription page;
  page.url = u"https://bench.example/forms";
  PageNode body = Element(u"BODY", {}, {0, 0, 1280, height});
  LONG top = 0;
  for (int first = 0; first < inputs; first += rowsPerForm) {
    const int rows = std::min(rowsPerForm, inputs - first);
    PageNode form = Element(u"FORM", {{u"id", u"form" + Utf8ToUtf16(std::to_string(first / rowsPerForm))}},
                            {0, top, 1280, top + (rows + 1) * kRow});
    for (int i = first; i < first + rows; ++i, top += kRow) {
      const std::u16string id = u"field" + Utf8ToUtf16(std::to_string(i));
      form.children.push_back(Element(u"LABEL", {{u"for", id}}, {100, top, 290, top + 24}, u"Field " + id));
      form.children.push_back(Element(u"INPUT", {{u"type", u"text"}, {u"id", id}, {u"name", id}}, {300, top, 600, top + 24}));
    }
    form.children.push_back(Element(u"BUTTON", {{u"type", u"submit"}}, {300, top, 400, top + 30}, u"Save"));
    top += kRow;
    body.children.push_back(std::move(form));
  }
  page.root = Element(u"HTML", {}, {0, 0, 1280, height});
  page.root.children.push_back(std::move(body));
  return page;
}

PageDescription SamplePage(const char* name) {
  PageDescription page;
  LoadPageDescriptionFile(std::string(KIVORA_DATA_DIR) + "/pages/" + name + ".json", page, nullptr);
  return page;
}

std::string DefaultRulesSource() {
  std::ifstream in(std::string(KIVORA_DATA_DIR) + "/rules/default.json");
  std::stringstream source;
  source << in.rdbuf();
  return source.str();
}

// Keeps the last results it was given.
class CIgnoringSink : public CFrameworkObject<IDetectionResultSink> {
 public:
  HRESULT OnDetectionResults(IFormResults* results) override {
    last = results;
    return S_OK;
  }
  CComPtr<IFormResults> last;  // the categorisation benchmarks work on it
};

struct DetectionBed {
  explicit DetectionBed(const PageDescription& page)
      : rules(DefaultRulesSource(), "default.json"),
        document(CPageDocument::Create(std::make_shared<CHostScheduler>(), page)),
        service(CreateFrameworkObject<CFormFillerServiceImpl>()),
        sink(CreateFrameworkObject<CIgnoringSink>()),
        preferences(CreateFrameworkObject<CParsePreferencesImpl>()) {
    g_browserType = 1;
    preferences->SetDefaults();
  }
  ~DetectionBed() { service->Uninitialize(); }

  bool DetectOnce() {
    CComPtr<IDetectionEngine> engine;
    if (FAILED(service->CreateDetectionEngine(kSource, u"bench", engine.Put()))) return false;
    return SUCCEEDED(engine->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr));
  }

  // What any walk of the page pays: every element's tag, attributes and rectangle.
  size_t BareWalk() { return ::BareWalk(*document); }

  double BareWalkSeconds(int64_t rounds) {
    const double start = ThreadSeconds();
    for (int64_t i = 0; i < rounds; ++i) benchmark::DoNotOptimize(BareWalk());
    return (ThreadSeconds() - start) / static_cast<double>(rounds);
  }

  CInstalledRulesFile rules;
  CComPtr<CPageDocument> document;
  CComPtr<CFormFillerServiceImpl> service;
  CComPtr<CIgnoringSink> sink;
  CComPtr<CParsePreferencesImpl> preferences;
};

// What one detection placed, read back through the results' own lists.
struct PlacedCounts {
  uint32_t forms = 0, inputs = 0, texts = 0, typed = 0;
  bool timedOut = true;
};

uint32_t CountOf(IElementCollection* list) {
  uint32_t count = 0;
  if (!list || FAILED(list->Count(&count))) return 0;
  return count;
}

PlacedCounts CountPlaced(IFormResults* results) {
  PlacedCounts counts;
  if (!results) return counts;
  uint8_t timedOut = 1;
  results->IsTimedOut(&timedOut);
  counts.timedOut = timedOut != 0;
  CComPtr<IElementCollection> forms, inputs, texts;
  if (SUCCEEDED(results->GetForms(forms.Put()))) counts.forms = CountOf(forms.Get());
  if (SUCCEEDED(results->GetInputElements(inputs.Put()))) counts.inputs = CountOf(inputs.Get());
  if (SUCCEEDED(results->GetTextElements(texts.Put()))) counts.texts = CountOf(texts.Get());
  for (uint32_t i = 0; i < counts.inputs; ++i) {
    CComPtr<IFrameworkObject> item;
    inputs->Item(i, item.Put());
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get()); input && input->GetFieldType(nullptr) != 0)
      ++counts.typed;
  }
  return counts;
}

std::string Describe(const PlacedCounts& c) {
  return "forms " + std::to_string(c.forms) + ", inputs " + std::to_string(c.inputs) + ", texts " +
         std::to_string(c.texts) + ", typed " + std::to_string(c.typed) + (c.timedOut ? ", timed out" : "");
}

// Checks the last detection's results against `expected`; `typed` is checked only when asked.
bool CheckPlaced(benchmark::State& state, IFormResults* results, const PlacedCounts& expected, bool checkTyped) {
  PlacedCounts got = CountPlaced(results);
  if (!checkTyped) got.typed = expected.typed;
  const bool same = got.forms == expected.forms && got.inputs == expected.inputs && got.texts == expected.texts &&
                    got.typed == expected.typed && !got.timedOut;
  return BenchCheck(state, same, "placed " + Describe(got) + ", expected " + Describe(expected));
}

// A generated page's results: its forms of ten rows and the page form; every text input and
// submit button; every label.
PlacedCounts ExpectedOnGeneratedPage(int inputs, int rowsPerForm = 10) {
  PlacedCounts expected;
  const uint32_t forms = static_cast<uint32_t>((inputs + rowsPerForm - 1) / rowsPerForm);
  expected.forms = forms + 1;
  expected.inputs = static_cast<uint32_t>(inputs) + forms;
  expected.texts = static_cast<uint32_t>(inputs);
  expected.timedOut = false;
  return expected;
}

// The best time of each size of one benchmark so far (the least disturbed repetition on a busy
// machine), and the growth exponent of the sizes past 1,000 from 1,000, best time against best
// time (1 is linear).
void ReportGrowth(benchmark::State& state, const std::string& benchmark, double seconds) {
  static std::map<std::string, std::map<int64_t, double>> bySize;
  std::map<int64_t, double>& sizes = bySize[benchmark];
  double& best = sizes[state.range(0)];
  if (seconds > 0) best = best > 0 ? std::min(best, seconds) : seconds;
  if (state.range(0) > 1000 && sizes[1000] > 0 && best > 0)
    state.counters["growth"] = GrowthExponent(sizes[1000], 1000, best, static_cast<double>(state.range(0)));
}

// Detection without field mapping (forms and groups) and categorisation, which are timed apart
// below (BM_Map*, BM_MapGroups, BM_Categorize*).
constexpr uint32_t kDetectionOnlyFlags = (CParsePreferencesImpl::kDefaultFlags | 0x100000 | 0x80000) & ~0x400u;

double RunDetection(benchmark::State& state, const PageDescription& page, const PlacedCounts* expected,
                    uint32_t flags = kDetectionOnlyFlags) {
  DetectionBed bed(page);
  bed.preferences->SetFlags(flags);
  const double start = ThreadSeconds();
  for (auto _ : state)
    if (!BenchCheck(state, bed.DetectOnce(), "the detection failed")) return 0;
  const double perDetection = (ThreadSeconds() - start) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  if (expected && !CheckPlaced(state, bed.sink->last.Get(), *expected, false)) return 0;
  if (!expected && !BenchCheck(state, bed.sink->last && !CountPlaced(bed.sink->last.Get()).timedOut,
                               "the detection timed out"))
    return 0;
  bed.sink->last.Reset();
  const double perWalk = bed.BareWalkSeconds(std::max<int64_t>(state.iterations(), 3));
  state.counters["x_walk"] = perWalk > 0 ? perDetection / perWalk : 0;
  state.counters["elements"] = static_cast<double>(bed.document->Elements().size());
  return perDetection;
}

void BM_DetectGeneratedPage(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  const PlacedCounts expected = ExpectedOnGeneratedPage(inputs);
  ReportGrowth(state, "detect", RunDetection(state, GeneratedPage(inputs), &expected));
  state.SetComplexityN(state.range(0));
}
// The generated sizes of the detection and of its walk, one list so that their growths compare.
void GeneratedSizes(benchmark::internal::Benchmark* b) {
  for (int64_t inputs : {10, 100, 1000, 10000, 20000}) b->Arg(inputs);
  b->Unit(benchmark::kMicrosecond)->Complexity();
}
BENCHMARK(BM_DetectGeneratedPage)->Apply(GeneratedSizes);

// The whole detection as a page gets it, field mapping and categorisation included.
void BM_DetectWithMappingGeneratedPage(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  const PlacedCounts expected = ExpectedOnGeneratedPage(inputs);
  RunDetection(state, GeneratedPage(inputs), &expected, CParsePreferencesImpl::kDefaultFlags);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DetectWithMappingGeneratedPage)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// The walk's own growth over the sizes of the detection: what the page's memory costs any reader
// of it, against which the detection's growth is read.
void BM_BareWalkGeneratedPage(benchmark::State& state) {
  DetectionBed bed(GeneratedPage(static_cast<int>(state.range(0))));
  const double start = ThreadSeconds();
  for (auto _ : state) benchmark::DoNotOptimize(bed.BareWalk());
  ReportGrowth(state, "walk",
               (ThreadSeconds() - start) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BareWalkGeneratedPage)->Apply(GeneratedSizes);

// One row of `n` inputs in one form: placing them into the form's rows stays linear.
PageDescription OneRowPage(int inputs) {
  PageDescription page;
  page.url = u"https://bench.example/row";
  const LONG width = 10 * inputs + 20;
  page.root = Element(u"HTML", {}, {0, 0, width, 100});
  PageNode body = Element(u"BODY", {}, {0, 0, width, 100});
  PageNode form = Element(u"FORM", {{u"id", u"row"}}, {0, 0, width, 100});
  for (int i = 0; i < inputs; ++i) {
    const std::u16string id = u"cell" + Utf8ToUtf16(std::to_string(i));
    form.children.push_back(
        Element(u"INPUT", {{u"type", u"text"}, {u"id", id}}, {10 * i, 10, 10 * i + 8, 30}));
  }
  body.children.push_back(std::move(form));
  page.root.children.push_back(std::move(body));
  return page;
}

void BM_DetectOneRow(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  PlacedCounts expected;
  expected.forms = 2;
  expected.inputs = static_cast<uint32_t>(inputs);
  expected.timedOut = false;
  DetectionBed bed(OneRowPage(inputs));
  // Without the group mapping, which opens the rows again: the rows are what is checked.
  bed.preferences->SetFlags(kDetectionOnlyFlags);
  for (auto _ : state)
    if (!BenchCheck(state, bed.DetectOnce(), "the detection failed")) return;
  if (!CheckPlaced(state, bed.sink->last.Get(), expected, false)) return;
  // Every input in one row of the form's field set.
  CComPtr<IElementCollection> forms;
  bed.sink->last->GetForms(forms.Put());
  CComPtr<IFrameworkObject> item;
  if (forms) forms->Item(1, item.Put());
  CComPtr<IForm> form = QueryAs<IForm>(item.Get());
  CComPtr<IElementCollection> sets;
  uint32_t rows = 0, members = 0;
  if (form && SUCCEEDED(form->GetGroups(sets.Put())) && CountOf(sets.Get()) == 1) {
    CComPtr<IFrameworkObject> setItem;
    sets->Item(0, setItem.Put());
    if (CComPtr<IFieldSetGroup> set = QueryAs<IFieldSetGroup>(setItem.Get())) {
      CComPtr<IElementCollection> rowList;
      if (SUCCEEDED(set->GetHorizontalGroups(rowList.Put()))) rows = CountOf(rowList.Get());
      members = CountOf(set.Get());
    }
  }
  BenchCheck(state, rows == 1 && members == 1,
             "the row was not one row of the form's field set: " + std::to_string(rows) + " rows, " +
                 std::to_string(members) + " members");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DetectOneRow)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

// Field mapping alone: each round maps the results of a fresh detection that left mapping out.
// The growth is that of the mapping's own time.
void RunMapping(benchmark::State& state, const PageDescription& page, const PlacedCounts& expected,
                const std::string& name) {
  DetectionBed bed(page);
  bed.preferences->SetFlags(CParsePreferencesImpl::kDefaultFlags | 0x100000);
  CComPtr<IRulesDataStore> store;
  if (!BenchCheck(state, SUCCEEDED(bed.service->GetRulesDataStore(store.Put())), "no rules")) return;
  int64_t typedFirst = -1;
  double mapped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool detected = bed.DetectOnce();
    CComPtr<IFormResults> results = std::move(bed.sink->last);
    state.ResumeTiming();
    if (!BenchCheck(state, detected && results, "the detection failed") ||
        !CheckPlaced(state, results.Get(), expected, false))
      break;
    const double start = ThreadSeconds();
    CFieldMapping mapping;
    if (FAILED(mapping.Initialize(results.Get(), store.Get()))) {
      BenchCheck(state, false, "no languages for the page");
      break;
    }
    // The answer is that of the form's last input, whether it was typed or not.
    benchmark::DoNotOptimize(mapping.MapForms(results.Get()));
    mapped += ThreadSeconds() - start;
    state.PauseTiming();
    // Every round types the same inputs as the first.
    const uint32_t typed = CountPlaced(results.Get()).typed;
    if (typedFirst < 0) typedFirst = typed;
    if (!BenchCheck(state, typed == static_cast<uint32_t>(typedFirst),
                    "mapping typed " + std::to_string(typed) + " inputs, the first round " + std::to_string(typedFirst)))
      break;
    results.Reset();  // the results' release is the detection's, not the mapping's
    state.ResumeTiming();
  }
  ReportGrowth(state, name, mapped / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

void BM_MapGeneratedPage(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  RunMapping(state, GeneratedPage(inputs), ExpectedOnGeneratedPage(inputs), "map");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MapGeneratedPage)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_MapOneFormPage(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  RunMapping(state, GeneratedPage(inputs, inputs), ExpectedOnGeneratedPage(inputs, inputs), "map one form");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MapOneFormPage)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity();

// What looking for near texts cost before the texts were indexed: every text of the one form
// classified against every input.
void BM_EveryTextAgainstEveryInput(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<RECT> inputs, texts;
  for (int64_t i = 0; i < n; ++i) {
    const LONG top = static_cast<LONG>(40 * i);
    inputs.push_back({300, top, 600, top + 24});
    texts.push_back({100, top, 290, top + 24});
  }
  CFieldMapping mapping;
  for (auto _ : state) {
    uint64_t codes = 0;
    for (const RECT& input : inputs)
      for (const RECT& text : texts) {
        uint32_t code = 0;
        codes += mapping.ClassifyLabelPosition(input, text, &code) ? code : 0;
      }
    benchmark::DoNotOptimize(codes);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_EveryTextAgainstEveryInput)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)
    ->Complexity();

void BM_DetectSamplePage(benchmark::State& state, const char* name) { RunDetection(state, SamplePage(name), nullptr); }
BENCHMARK_CAPTURE(BM_DetectSamplePage, login, "login")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSamplePage, two_step_login, "two-step-login")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSamplePage, change_password, "change-password")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSamplePage, registration, "registration")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectSamplePage, card_address, "card-address")->Unit(benchmark::kMicrosecond);

// Categorisation alone, on the results of one detection of a generated page whose inputs are
// typed as field mapping would type them: the text inputs as e-mail addresses (a user name of a
// login group), the buttons as data-form submits. `x_detect` is the time as a multiple of the
// detection that made the results.
// The type mapping would give an input: text inputs e-mail addresses, the rest data-form submits.
uint32_t UserNameOrDataSubmit(IInputElement* input) { return input->GetInputType(nullptr) == 1 ? 10 : 7; }

struct CategorizationBed : DetectionBed {
  explicit CategorizationBed(const PageDescription& page, uint32_t (*typeOf)(IInputElement*) = UserNameOrDataSubmit)
      : DetectionBed(page) {
    const auto start = std::chrono::steady_clock::now();
    DetectOnce();
    detectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    results = sink->last;
    sink->last.Reset();
    CComPtr<IElementCollection> inputs;
    uint32_t count = 0;
    if (!results || FAILED(results->GetInputElements(inputs.Put())) || FAILED(inputs->Count(&count))) return;
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      inputs->Item(i, item.Put());
      CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
      if (!input) continue;
      input->SetFieldType(typeOf(input));
      ++typed;
    }
    CComPtr<IRulesDataStore> store;
    service->GetRulesDataStore(store.Put());
    ready = SUCCEEDED(categorizer.Init(results.Get(), preferences.Get(), store.Get()));
    results->GetCurrentForm(pageWide.Put());
    CComPtr<IElementCollection> list;
    if (SUCCEEDED(results->GetForms(list.Put())) && SUCCEEDED(list->Count(&count)))
      for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IFrameworkObject> item;
        list->Item(i, item.Put());
        if (CComPtr<IForm> form = QueryAs<IForm>(item.Get())) forms.push_back(form);
      }
  }
  ~CategorizationBed() {
    forms.clear();
    pageWide.Reset();
    results.Reset();
  }

  CGroupCategorization categorizer;
  CComPtr<IFormResults> results;
  CComPtr<IForm> pageWide;
  std::vector<CComPtr<IForm>> forms;
  double detectSeconds = 0;
  size_t typed = 0;
  bool ready = false;
};

// The results to categorise: every input of the page typed, its forms listed, no time-out.
bool CheckCategorizationBed(benchmark::State& state, const CategorizationBed& bed) {
  const uint32_t inputs = static_cast<uint32_t>(state.range(0));
  const size_t expected = inputs + (inputs + 9) / 10;
  return BenchCheck(state, bed.ready, "no results to categorise") &&
         BenchCheck(state, bed.typed == expected && bed.forms.size() == (inputs + 9) / 10 + 1,
                    "typed " + std::to_string(bed.typed) + " inputs in " + std::to_string(bed.forms.size()) +
                        " forms") &&
         BenchCheck(state, !CountPlaced(bed.results.Get()).timedOut, "the detection timed out");
}

void ReportAgainstDetection(benchmark::State& state, const CategorizationBed& bed, double seconds,
                            const std::string& name) {
  ReportGrowth(state, name, seconds);
  state.counters["x_detect"] = bed.detectSeconds > 0 ? seconds / bed.detectSeconds : 0;
  state.counters["inputs"] = static_cast<double>(bed.typed);
  state.SetComplexityN(state.range(0));
}

// Every form of the page (forms of ten rows), as the classification pass does it.
void BM_CategorizeForms(benchmark::State& state) {
  CategorizationBed bed(GeneratedPage(static_cast<int>(state.range(0))));
  if (!CheckCategorizationBed(state, bed)) return;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bed.categorizer.ResetResultsCategories(bed.results.Get());
    for (const CComPtr<IForm>& form : bed.forms) bed.categorizer.CategorizeForm(form.Get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  ReportAgainstDetection(state, bed, seconds, "forms");
}
BENCHMARK(BM_CategorizeForms)->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity();

// The page-wide form that holds every input, as page categorisation sees it.
void BM_CategorizePageWideForm(benchmark::State& state) {
  CategorizationBed bed(GeneratedPage(static_cast<int>(state.range(0))));
  if (!CheckCategorizationBed(state, bed) || !BenchCheck(state, bed.pageWide, "no page-wide form")) return;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bed.categorizer.ResetFormCategory(bed.pageWide.Get());
    bed.categorizer.CategorizeForm(bed.pageWide.Get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  ReportAgainstDetection(state, bed, seconds, "page-wide form");
}
BENCHMARK(BM_CategorizePageWideForm)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Pages of many small forms one under the other, in the shapes that cost categorisation most:
// logins (a user name, a password and a login button, `n` passwords), change-password rows
// (three passwords side by side and a change button, `n` rows) and, without any password, pairs
// of user names over a data button a screen apart from the next pair (`n` pairs) and, with no
// button at all, a column of user names and passwords 100 px apart (a user name over its password
// in each form, `n` passwords), which chains every password's loose group along the whole column;
// the same column with every other password 10 px further right, so that no two passwords in a row
// share their edges.
enum class Shape { kLogins, kChanges, kFarGroups, kColumn, kAlternatingColumn };

PageDescription ShapedPage(Shape shape, int groups) {
  const bool column = shape == Shape::kColumn || shape == Shape::kAlternatingColumn;
  const LONG groupHeight = shape == Shape::kChanges ? 80 : column ? 124 : 120;
  const LONG gap = shape == Shape::kFarGroups ? 1000 : column ? 76 : 40;
  const LONG height = groups * (groupHeight + gap) + 40;
  PageDescription page;
  page.url = u"https://bench.example/shaped";
  PageNode body = Element(u"BODY", {}, {0, 0, 1280, height});
  auto input = [](const char16_t* type, const char16_t* name, LONG left, LONG top, LONG width) {
    return Element(u"INPUT", {{u"type", type}, {u"name", name}}, {left, top, left + width, top + 24});
  };
  LONG top = 0;
  for (int g = 0; g < groups; ++g, top += groupHeight + gap) {
    PageNode form = Element(u"FORM", {{u"id", u"group" + Utf8ToUtf16(std::to_string(g))}},
                            {0, top, 1280, top + groupHeight});
    if (shape == Shape::kChanges) {
      form.children.push_back(input(u"password", u"old", 300, top, 100));
      form.children.push_back(input(u"password", u"new", 420, top, 100));
      form.children.push_back(input(u"password", u"confirm", 540, top, 100));
      form.children.push_back(input(u"submit", u"change", 300, top + 40, 100));
    } else if (column) {
      const LONG left = shape == Shape::kAlternatingColumn && g % 2 == 1 ? 310 : 300;
      form.children.push_back(input(u"text", u"user", 300, top, 300));
      form.children.push_back(input(u"password", u"password", left, top + 100, 300));
    } else {
      const bool login = shape == Shape::kLogins;
      form.children.push_back(input(u"text", u"user", 300, top, 300));
      form.children.push_back(input(login ? u"password" : u"text", login ? u"password" : u"user", 300, top + 40, 300));
      form.children.push_back(input(u"submit", login ? u"login" : u"save", 300, top + 80, 100));
    }
    body.children.push_back(std::move(form));
  }
  page.root = Element(u"HTML", {}, {0, 0, 1280, height});
  page.root.children.push_back(std::move(body));
  return page;
}

// The types mapping would give, by the input's name.
uint32_t ShapedType(IInputElement* input) {
  BSTR name = nullptr;
  if (FAILED(input->GetAttributeValue(u"name", &name)) || !name) return 0;
  const std::u16string text(name, SysStringLen(name));
  SysFreeString(name);
  static const std::map<std::u16string, uint32_t> kTypes = {{u"user", 1},  {u"password", 2}, {u"login", 6},
                                                            {u"old", 2},   {u"new", 4},      {u"confirm", 116},
                                                            {u"change", 105}, {u"save", 7}};
  const auto found = kTypes.find(text);
  return found == kTypes.end() ? 0 : found->second;
}

// Roles by value over the page-wide form's inputs.
std::map<uint32_t, uint32_t> RoleCounts(IForm* form) {
  std::map<uint32_t, uint32_t> roles;
  CComPtr<IElementCollection> elements;
  if (FAILED(form->GetElements(elements.Put()))) return roles;
  const uint32_t count = CountOf(elements.Get());
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    elements->Item(i, item.Put());
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) ++roles[input->GetRole(nullptr)];
  }
  return roles;
}

std::string DescribeRoles(const std::map<uint32_t, uint32_t>& roles) {
  std::string text;
  for (const auto& [role, count] : roles) text += " role " + std::to_string(role) + " x" + std::to_string(count);
  return text;
}

// Every listed form of a shaped page, as the classification pass does it, then the page-wide form
// that holds every input, as page categorisation does it.
void BM_CategorizeShapedPage(benchmark::State& state, Shape shape) {
  const int groups = static_cast<int>(state.range(0));
  CategorizationBed bed(ShapedPage(shape, groups), ShapedType);
  const bool column = shape == Shape::kColumn || shape == Shape::kAlternatingColumn;
  const size_t inputs = static_cast<size_t>(groups) * (shape == Shape::kChanges ? 4 : column ? 2 : 3);
  if (!BenchCheck(state, bed.ready && bed.pageWide, "no results to categorise") ||
      !BenchCheck(state, bed.typed == inputs && bed.forms.size() == static_cast<size_t>(groups) + 1,
                  "typed " + std::to_string(bed.typed) + " inputs in " + std::to_string(bed.forms.size()) + " forms") ||
      !BenchCheck(state, !CountPlaced(bed.results.Get()).timedOut, "the detection timed out"))
    return;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bed.categorizer.ResetResultsCategories(bed.results.Get());
    for (const CComPtr<IForm>& form : bed.forms) bed.categorizer.CategorizeForm(form.Get());
    bed.categorizer.ResetFormCategory(bed.pageWide.Get());
    bed.categorizer.CategorizeForm(bed.pageWide.Get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  // Read as one form, the page is a login through its first user name, password and button (every
  // later group holds the button above it, which already has its role); the rows of three passwords
  // are no change of password without the row beside each password; the pairs of user names are a
  // part of a data form; the column is a login without a button through its first user name and
  // password, which every loose group holds. Each small form on its own is what it looks like.
  const uint32_t n = static_cast<uint32_t>(groups);
  const std::map<uint32_t, uint32_t> expectedRoles =
      shape == Shape::kLogins   ? std::map<uint32_t, uint32_t>{{0, 3 * n - 3}, {1, 1}, {2, 1}, {4, 1}}
      : column                  ? std::map<uint32_t, uint32_t>{{0, 2 * n - 2}, {1, 1}, {2, 1}}
                                : std::map<uint32_t, uint32_t>{{0, static_cast<uint32_t>(inputs)}};
  const uint32_t expectedCategory = shape == Shape::kLogins   ? uint32_t{PAGE_CATEGORY_LOGIN}
                                    : column                  ? uint32_t{PAGE_CATEGORY_PARTIAL_LOGIN}
                                                              : 0;
  const uint32_t expectedFormCategory = shape == Shape::kLogins    ? uint32_t{PAGE_CATEGORY_LOGIN}
                                        : shape == Shape::kChanges ? uint32_t{PAGE_CATEGORY_CHANGE_PASSWORD}
                                        : column                   ? uint32_t{PAGE_CATEGORY_LOGIN}
                                                                   : 0;
  uint32_t formsAsExpected = 0;
  for (const CComPtr<IForm>& form : bed.forms) formsAsExpected += form->GetCategory(nullptr) == expectedFormCategory;
  const std::map<uint32_t, uint32_t> roles = RoleCounts(bed.pageWide.Get());
  const uint32_t category = bed.pageWide->GetCategory(nullptr);
  if (!BenchCheck(state, roles == expectedRoles && category == expectedCategory,
                  "the page-wide form came out " + std::to_string(category) + " with" + DescribeRoles(roles)) ||
      // The page's own form holds no input and stays 0.
      !BenchCheck(state, formsAsExpected == n + (expectedFormCategory == 0 ? 1 : 0),
                  std::to_string(formsAsExpected) + " forms came out as expected, the last " +
                      std::to_string(bed.forms.back()->GetCategory(nullptr))))
    return;
  ReportAgainstDetection(state, bed, seconds,
                         "shaped " + std::to_string(static_cast<int>(shape)));
}
// Every shape from 10 to 10,000 groups, with the growth its benchmark reports.
void ShapedSizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMillisecond)->Complexity();
}
BENCHMARK_CAPTURE(BM_CategorizeShapedPage, logins, Shape::kLogins)->Apply(ShapedSizes);
// A loose group around a password of a form without user names, and every group of a form
// without a password or a login button, is decided without being built: these stay linear too.
BENCHMARK_CAPTURE(BM_CategorizeShapedPage, change_rows, Shape::kChanges)->Apply(ShapedSizes);
BENCHMARK_CAPTURE(BM_CategorizeShapedPage, far_user_groups, Shape::kFarGroups)->Apply(ShapedSizes);
BENCHMARK_CAPTURE(BM_CategorizeShapedPage, password_column, Shape::kColumn)->Apply(ShapedSizes);
BENCHMARK_CAPTURE(BM_CategorizeShapedPage, password_column_alternating, Shape::kAlternatingColumn)->Apply(ShapedSizes);

// Group patterns alone, on the page-wide form of a categorisation bed (every input of the page):
// the whole-form list and the login and other lists of `pairs` pairs each. No whole-form pattern
// matches; every sub-pattern matches at every text input and adds nothing to the category the
// form already has, so each list is searched to the end of the group pattern.
class CPatternListStore : public CRulesStoreStub {
 public:
  explicit CPatternListStore(int pairs) {
    for (int i = 0; i < pairs; ++i) {
      whole.emplace_back(u"2#1:1:1");
      whole.push_back(u"(9:9:0;)+" + std::u16string(i % 10, u'9'));
      sub.emplace_back(u"256#.*:1:0");
      sub.emplace_back(u"10:1:0");
    }
  }
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override {
    if (!list) return E_POINTER;
    CComPtr<IObjectList> made = CreateObjectList();
    for (const std::u16string& text : key == GROUP_PATTERNS_WHOLE_FORM ? whole : sub) made->AppendString(text.c_str());
    *list = made.Detach();
    return S_OK;
  }
  uint64_t GetRulesFileTime() override { return 1; }

  std::vector<std::u16string> whole, sub;
};

void BM_GroupPatterns(benchmark::State& state, int pairs) {
  CategorizationBed bed(GeneratedPage(static_cast<int>(state.range(0))));
  if (!CheckCategorizationBed(state, bed) || !BenchCheck(state, bed.pageWide, "no page-wide form")) return;
  CComPtr<CPatternListStore> store = CreateFrameworkObject<CPatternListStore>(pairs);
  CComPtr<IElementCollection> elements;
  if (bed.pageWide) bed.pageWide->GetElements(elements.Put());
  size_t patternLength = 0;
  const double start = ThreadSeconds();
  for (auto _ : state) {
    bed.pageWide->SetCategory(0x100);
    CGroupPatternCategorization patterns;
    if (FAILED(patterns.Init(store.Get(), bed.pageWide.Get(), elements.Get()))) BenchCheck(state, false, "no pattern");
    patterns.SetPatternMatching(true);
    bool applied = false, isLogin = false, isOther = false;
    patterns.ApplyWholeFormPatterns(applied);
    patterns.ApplyLoginPatterns(isLogin);
    patterns.ApplyOtherPatterns(isOther);
    patternLength = patterns.GroupPattern().size();
    benchmark::DoNotOptimize(applied || isLogin || isOther);
  }
  state.counters["inputs"] = static_cast<double>(bed.typed);
  state.counters["pattern_chars"] = static_cast<double>(patternLength);
  ReportGrowth(state, "group patterns " + std::to_string(pairs),
               (ThreadSeconds() - start) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_GroupPatterns, pairs_1, 1)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_GroupPatterns, pairs_100, 100)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// Rows of values split over several inputs, each row under a label of its own: a date over day,
// month and year selects of `options` options each, a phone number over four boxes, a card number
// over four boxes, in turn, until the page holds `inputs` inputs.
PageDescription SplitValuesPage(int inputs, int options) {
  constexpr LONG kRow = 40;
  const LONG height = (inputs / 3 + 4) * kRow;
  PageDescription page;
  page.url = u"https://bench.example/split";
  PageNode form = Element(u"FORM", {{u"id", u"split"}}, {0, 0, 1280, height});
  static const char16_t* const kMonths[] = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                            u"july",    u"august",   u"september", u"october", u"november", u"december"};
  LONG top = 0;
  int made = 0;
  for (int row = 0; made < inputs; ++row, top += kRow) {
    const int kind = row % 3;
    const std::u16string prefix = kind == 0 ? u"date" : kind == 1 ? u"phone" : u"card";
    form.children.push_back(Element(u"LABEL", {}, {100, top, 290, top + 24}, prefix + u" " + Utf8ToUtf16(std::to_string(row))));
    const int parts = kind == 0 ? 3 : 4;
    for (int part = 0; part < parts && made < inputs; ++part, ++made) {
      const LONG left = 300 + 70 * part;
      const std::u16string name = prefix + Utf8ToUtf16(std::to_string(part));
      if (kind != 0) {
        form.children.push_back(Element(u"INPUT", {{u"type", u"text"}, {u"name", name}}, {left, top, left + 60, top + 24}));
        continue;
      }
      PageNode select = Element(u"SELECT", {{u"name", name}}, {left, top, left + 60, top + 24});
      select.children.push_back(Element(u"OPTION", {}, {0, 0, 0, 0}, u"--"));
      for (int o = 1; o < options; ++o) {
        const std::u16string text = part == 1 ? kMonths[(o - 1) % 12] : Utf8ToUtf16(std::to_string(part == 0 ? o : 1900 + o));
        select.children.push_back(Element(u"OPTION", {}, {0, 0, 0, 0}, text));
      }
      form.children.push_back(std::move(select));
    }
  }
  PageNode body = Element(u"BODY", {}, {0, 0, 1280, height});
  body.children.push_back(std::move(form));
  page.root = Element(u"HTML", {}, {0, 0, 1280, height});
  page.root.children.push_back(std::move(body));
  return page;
}

// The types field mapping would have given: card boxes 75, the phone's country and area codes
// 59 and 60 (its blocks untyped), the date selects untyped (their options decide).
void TypeSplitInputs(IFormResults* results) {
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return;
  uint32_t formCount = 0;
  forms->Count(&formCount);
  for (uint32_t f = 0; f < formCount; ++f) {
    CComPtr<IFrameworkObject> item;
    forms->Item(f, item.Put());
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    CComPtr<IElementCollection> inputs;
    if (!form || FAILED(form->GetElements(inputs.Put())) || !inputs) continue;
    uint32_t count = 0;
    inputs->Count(&count);
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> member;
      inputs->Item(i, member.Put());
      CComPtr<IInputElement> input = QueryAs<IInputElement>(member.Get());
      BSTR name = nullptr;
      if (!input || FAILED(input->GetAttributeValue(u"name", &name)) || !name) continue;
      const std::u16string text(name, SysStringLen(name));
      SysFreeString(name);
      input->SetFieldType(text.starts_with(u"card") ? 75 : text == u"phone0" ? 59 : text == u"phone1" ? 60 : 0);
    }
  }
}

CComPtr<CFakeRulesDataStore> SplitValuesStore() {
  CComPtr<CFakeRulesDataStore> store = CreateFrameworkObject<CFakeRulesDataStore>();
  store->pageLanguages = std::vector<std::u16string>{u"unitedstates"};
  store->rows[{u"unitedstates", 1}] = {u"0?[1-9]|[12][0-9]|3[01]"};
  store->rows[{u"unitedstates", 2}] = {u"january|february|march|april|may|june|july|august|september|october|"
                                       u"november|december"};
  store->rows[{u"unitedstates", 3}] = {u"(19|20)[0-9][0-9]"};
  store->rows[{u"unitedstates", 4}] = {u"dd-mmm-yyyy", u"x-x-x", u"dd-mmm-yyyy", u"dd-mmm-yyyy"};
  store->rows[{u"unitedstates", 6}] = {u"pncc-pnac-pn-pn2", u"pncc-pnac-x-x"};
  store->specialRows[{u"unitedstates", 11}] = {u", ; / "};
  return store;
}

// MapGroups alone: each round finds the spans of a fresh detection's results, typed as mapping
// would have typed them.
void BM_MapGroups(benchmark::State& state) {
  DetectionBed bed(SplitValuesPage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  bed.preferences->SetFlags((CParsePreferencesImpl::kDefaultFlags | 0x100000) & ~0x400u);
  CComPtr<CFakeRulesDataStore> store = SplitValuesStore();
  uint32_t spans = 0;
  double mapped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool detected = bed.DetectOnce();
    CComPtr<IFormResults> results = std::move(bed.sink->last);
    if (results) TypeSplitInputs(results.Get());
    store->asked.clear();
    state.ResumeTiming();
    if (!BenchCheck(state, detected && results, "the detection failed")) break;
    const double start = ThreadSeconds();
    CFieldMapping mapping;
    if (!BenchCheck(state, SUCCEEDED(mapping.Initialize(results.Get(), store.Get())), "no languages for the page"))
      break;
    benchmark::DoNotOptimize(mapping.MapGroups(results.Get()));
    mapped += ThreadSeconds() - start;
    state.PauseTiming();
    spans = 0;
    CComPtr<IElementCollection> forms;
    results->GetForms(forms.Put());
    CComPtr<IFrameworkObject> first;
    if (forms && SUCCEEDED(forms->Item(1, first.Put())))
      if (CComPtr<IForm> form = QueryAs<IForm>(first.Get())) {
        CComPtr<IElementCollection> inputs;
        form->GetElements(inputs.Put());
        uint32_t count = 0;
        if (inputs) inputs->Count(&count);
        for (uint32_t i = 0; i < count; ++i) {
          CComPtr<IFrameworkObject> item;
          inputs->Item(i, item.Put());
          if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get()))
            spans += input->GetSpanCount(nullptr) > 1 ? 1 : 0;
        }
      }
    results.Reset();
    state.ResumeTiming();
  }
  state.counters["spans"] = spans;
  ReportGrowth(state, "map groups " + std::to_string(state.range(1)),
               mapped / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
  state.SetComplexityN(state.range(0));
}
// Selects of 100 options stop at 1,000 inputs: a page of 10,000 such inputs is past what a page
// document takes.
BENCHMARK(BM_MapGroups)
    ->ArgsProduct({{10, 100, 1000, 10000}, {13}})
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_MapGroups)->ArgsProduct({{10, 100, 1000}, {100}})->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace

KIVORA_CHECKED_BENCHMARK_MAIN()

namespace {

// What every detection pays whatever the page holds: the engine, the results with the page form,
// field mapping's preparation, the events and the delivery, on a page with no control.
void BM_DetectEmptyPage(benchmark::State& state) {
  const PlacedCounts expected = ExpectedOnGeneratedPage(0);
  RunDetection(state, GeneratedPage(0), &expected);
}
BENCHMARK(BM_DetectEmptyPage)->Unit(benchmark::kMicrosecond);

// Counts the engine events it hears.
class CCountingListener : public CFrameworkObject<IZuzEventListener> {
 public:
  HRESULT OnEngineEvent(UINT, IFrameworkObject*) override {
    ++heard;
    return S_OK;
  }
  int64_t heard = 0;
};

// One engine event, with nobody listening (argument 0) or one listener of the source (1).
void BM_FireEngineEvent(benchmark::State& state) {
  CComPtr<CFormFillerServiceImpl> service = CreateFrameworkObject<CFormFillerServiceImpl>();
  CComPtr<CCountingListener> listener = CreateFrameworkObject<CCountingListener>();
  const bool listening = state.range(0) != 0;
  if (listening && !BenchCheck(state, service->Subscribe(kSource, listener->GetUnknown()) == S_OK, "no subscription"))
    return;
  for (auto _ : state) service->FireEngineEvent(kSource, ZUZ_EVENT_PAGE_INFO, nullptr);
  BenchCheck(state, listener->heard == (listening ? state.iterations() : 0),
             "heard " + std::to_string(listener->heard) + " of " + std::to_string(state.iterations()) + " events");
  service->Uninitialize();
}
BENCHMARK(BM_FireEngineEvent)->Arg(0)->Arg(1);

}  // namespace
