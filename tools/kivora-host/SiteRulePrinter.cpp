/*
 * Reports what a site rule left on an analysed page: the rule's id and script first, then the
 * categories of the forms. The engine comes from the parse preferences, and without one nothing is
 * printed, not even the forms.
 */
#include "tools/kivora-host/SiteRulePrinter.h"

#include <cstdio>

#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/RulesEngine.h"

void PrintSiteRule(IParsePreferences* preferences, CPageDocument* document, IFormResults* results) {
  CComPtr<IRulesEngine> engine;
  if (!preferences || FAILED(preferences->GetSiteRulesEngine(engine.Put())) || !engine) return;
  CComPtr<IRulesEngineReport> report = QueryAs<IRulesEngineReport>(engine.Get());
  const bool injected = document && document->Scripts().HasScript(u"zuzRUScript");
  std::printf("  site rule %u: script %s\n", report ? report->GetRuleId() : 0u, injected ? "injected" : "not injected");
  CComPtr<IElementCollection> forms;
  uint32_t count = 0;
  if (!results || FAILED(results->GetForms(forms.Put())) || FAILED(forms->Count(&count))) return;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put()))) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    uint32_t category = 0;
    // The number is the form's index in the collection, so it skips forms that get no line: with
    // forms 0 and 2 categorised, 1 is missing.
    if (form && form->GetCategory(&category) != 0) std::printf("    form %u category 0x%X\n", i, category);
  }
}
