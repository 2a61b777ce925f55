// Reading the extension's page-analysis reply: replies of 10 to 10,000 entries (forms of ten
// inputs, a label for each) parsed into fresh results. The cost should grow linearly with the
// number of entries; the fitted complexity is reported.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchChecks.h"
#include "engine/detection/ChromeResultParser.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/CompanionExtension.h"
#include "platform/page/PageDocument.h"

namespace {

using Ext = CCompanionExtension;
constexpr uint32_t kSourceBench = 1;

// The parser asks its owner for the preferences through this callback and gets a bare pointer, so
// the owner has to outlive each parser that was initialised with it.
struct Owner : IReplyParserOwner {
  IParsePreferences* ReplyParsePreferences() override { return preferences.Get(); }
  CComPtr<CParsePreferencesImpl> preferences;
};

// Builds the reply text for the given number of entries. Entries 0, 10, 20 and so on are forms,
// the rest inputs that each add a label to the separate text list: 25 entries make 3 forms, 22
// inputs and 22 labels.
std::u16string Reply(int64_t entries) {
  std::vector<std::u16string> elements, texts;
  for (int64_t i = 0; i < entries; ++i) {
    // Entries stand 40 px apart, so a form 400 px high covers its own slot and the nine inputs
    // after it: the form of entry 10 spans 400 to 800, and its last input, entry 19, spans 760 to
    // 784.
    const LONG top = static_cast<LONG>(i * 40);
    if (i % 10 == 0) {
      // The letters come round again after 13 forms (entry 130 gives 'a' as entry 0 does), so form
      // ids are not unique on larger replies.
      elements.push_back(Ext::Entry(Ext::Header(16, 0, {0, top, 800, top + 400}) +
                                    Ext::Properties({{u"id", u"form" + std::u16string(1, u'a' + i % 26)}}) +
                                    Ext::StringField({}) + Ext::StringField({})));
      continue;
    }
    elements.push_back(Ext::Entry(Ext::Header(7, i % 10 == 2 ? 3 : 1, {100, top, 400, top + 24}) +
                                  Ext::Properties({{u"type", u"text"}, {u"name", u"field"}}) + Ext::StringField({}) +
                                  Ext::StringField(u"<input type=text name=field>")));
    texts.push_back(Ext::Entry(Ext::Header(1, 0, {0, top, 90, top + 20}) + Ext::StringField(u"Field label") +
                               Ext::StringField(u"field")));
  }
  return u"v2.1lang:en#!#" + Ext::Body(elements, texts);
}

void BM_ParseReply(benchmark::State& state) {
  Owner owner;
  owner.preferences = CreateFrameworkObject<CParsePreferencesImpl>();
  owner.preferences->SetDefaults();
  CComPtr<CRulesDataStore> store = CreateFrameworkObject<CRulesDataStore>();
  PageDescription page;
  page.url = u"https://bench.example/forms";
  page.root.tag = u"HTML";
  CComPtr<CPageDocument> document = CPageDocument::Create(std::make_shared<CHostScheduler>(), page);
  document->EnableChromePage(1, 1, 1);
  // Built once, ahead of the loop, so that composing the text is not part of the measured time.
  const std::u16string reply = Reply(state.range(0));
  CComPtr<CFormResultsImpl> last;
  for (auto _ : state) {
    // Results and parser are new in each round, and creating them is timed along with the parse;
    // the document, store and preferences are shared by all rounds.
    CComPtr<CFormResultsImpl> results;
    CreateFormResults(kSourceBench, static_cast<IChromePageObject*>(document.Get()), owner.preferences.Get(),
                      BROWSER_TYPE_CHROME, results);
    CChromeResultParser parser;
    parser.Initialize(&owner, store.Get());
    const HRESULT hr = parser.Parse(results.Get(), reply.c_str(), 0);
    if (!BenchCheck(state, SUCCEEDED(hr), "the reply did not parse")) return;
    benchmark::DoNotOptimize(results);
    state.PauseTiming();
    last = std::move(results);  // the previous results go outside the timing
    state.ResumeTiming();
  }
  // Every tenth entry opens a form, the others are inputs with a label each; the page form too.
  const int64_t entries = state.range(0);
  // Rounds up, since a started group of ten already has its form: 10 entries give 1 form and 9
  // inputs, and the check below then expects 2 forms with the page form.
  const uint32_t forms = static_cast<uint32_t>((entries + 9) / 10);
  const uint32_t inputs = static_cast<uint32_t>(entries) - forms;
  CComPtr<IElementCollection> formList, inputList, textList;
  uint32_t formCount = 0, inputCount = 0, textCount = 0;
  // A list that cannot be fetched leaves its count at 0, which fails the check below, as at least
  // the page form is expected.
  if (last && SUCCEEDED(last->GetForms(formList.Put()))) formList->Count(&formCount);
  if (last && SUCCEEDED(last->GetInputElements(inputList.Put()))) inputList->Count(&inputCount);
  if (last && SUCCEEDED(last->GetTextElements(textList.Put()))) textList->Count(&textCount);
  if (!BenchCheck(state, formCount == forms + 1 && inputCount == inputs && textCount == inputs,
                  "parsed " + std::to_string(formCount) + " forms, " + std::to_string(inputCount) + " inputs, " +
                      std::to_string(textCount) + " texts; expected " + std::to_string(forms + 1) + ", " +
                      std::to_string(inputs) + ", " + std::to_string(inputs)))
    return;
  state.SetComplexityN(state.range(0));
  state.counters["chars"] = static_cast<double>(reply.size());
}

BENCHMARK(BM_ParseReply)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the unnamed namespace because the main it defines must have external linkage to
// be the program's entry point.
KIVORA_CHECKED_BENCHMARK_MAIN()
