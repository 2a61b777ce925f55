#include "plugin/FormSubmitHandler.h"

CFormSubmitHandler::~CFormSubmitHandler() { Reset(); }

HRESULT CFormSubmitHandler::Init(UINT instanceId, CKivoraPluginInstance* instance) {
  if (instanceId == 0 || !instance) return E_INVALIDARG;
  instanceId_ = instanceId;
  instance_ = instance;
  return S_OK;
}

void CFormSubmitHandler::Reset() {
  submitSide_.Reset();
  lastSubmit_.Reset();
  instanceId_ = 0;
  instance_ = nullptr;
}
