/*
 * Keeps one module-wide creator pointer and forwards engine creation to it; the pointer is atomic,
 * so one thread may register or clear it while another creates an engine.
 */
#include "engine/model/ReplayEngineFactory.h"

#include <atomic>

namespace {
std::atomic<ReplayEngineCreator> g_replayEngineCreator{nullptr};
}

void SetReplayEngineCreator(ReplayEngineCreator creator) { g_replayEngineCreator = creator; }

HRESULT CreateReplayEngine(IRulesDataStore* store, IReplayEngine** engine) {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  ReplayEngineCreator creator = g_replayEngineCreator;
  if (!creator) return E_NOTIMPL;
  HRESULT hr = creator(store, engine);
  if (FAILED(hr)) *engine = nullptr;
  else if (!*engine) hr = E_FAIL;
  return hr;
}
