/*
 * Keeps one process-wide creator in an atomic and calls it through a local copy, so clearing it
 * midway cannot turn the checked pointer null before the call.
 */
#include "engine/rules/RulesEngineFactory.h"

#include <atomic>

namespace {
std::atomic<RulesEngineCreator> g_rulesEngineCreator{nullptr};
}

void SetRulesEngineCreator(RulesEngineCreator creator) { g_rulesEngineCreator = creator; }

HRESULT CreateRulesEngine(CRuleData* rule, IFrameworkObject** engine) {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  if (!rule) return E_INVALIDARG;
  RulesEngineCreator creator = g_rulesEngineCreator;
  if (!creator) return E_NOTIMPL;
  HRESULT hr = creator(rule, engine);
  if (FAILED(hr)) *engine = nullptr;
  else if (!*engine) hr = E_FAIL;
  return hr;
}
