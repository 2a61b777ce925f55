/*
 * Holds the engine's service from Initialize to Uninitialize; a null argument leaves the held one
 * unchanged.
 */
#include "plugin/WAXStatistics.h"

HRESULT CWAXStatistics::Initialize(IFormFillerService* service, const char16_t* browserVersion) {
  if (!service || !browserVersion) return E_INVALIDARG;
  service_ = service;
  return S_OK;
}

HRESULT CWAXStatistics::Uninitialize() {
  service_.Reset();
  return S_OK;
}
