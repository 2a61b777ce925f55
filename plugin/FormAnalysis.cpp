#include "plugin/FormAnalysis.h"

#include "plugin/KivoraPluginInstance.h"

CFormAnalysis::CFormAnalysis(uint64_t frameKey, UINT instanceId) : frameKey_(frameKey), instanceId_(instanceId) {}

CFormAnalysis::~CFormAnalysis() = default;

HRESULT CFormAnalysis::Create(uint64_t frameKey, CKivoraPluginInstance* instance, IFormFillerService* service,
                              CComPtr<CFormAnalysis>& out) {
  out.Reset();
  if (frameKey == 0 || !instance || !service) return E_INVALIDARG;
  CComPtr<CFormAnalysis> analysis = CreateFrameworkObject<CFormAnalysis>(frameKey, instance->InstanceId());
  if (!analysis) return E_OUTOFMEMORY;
  HRESULT hr = analysis->Init(instance, service);
  if (FAILED(hr)) return hr;
  out = std::move(analysis);
  return S_OK;
}

HRESULT CFormAnalysis::Init(CKivoraPluginInstance* instance, IFormFillerService* service) {
  if (!instance || !service) return E_INVALIDARG;
  if (instanceId_ == 0) return E_FAIL;
  instance_ = instance;
  service_ = service;
  return S_OK;
}

HRESULT CFormAnalysis::Start(IPageDocument* document, IUnknown*) {
  if (!document) return E_INVALIDARG;
  document_ = document;
  started_ = true;  // the detection request itself comes with the form-analysis work
  return S_OK;
}

HRESULT CFormAnalysis::Stop(const char16_t*) {
  stopped_ = true;
  return S_OK;
}

HRESULT CFormAnalysis::OnFrameMessage(UINT) { return S_OK; }

HRESULT CFormAnalysis::ScheduleRetry(bool, IFormResults*, bool) { return S_OK; }

HRESULT CFormAnalysis::OnDocumentCreated(IDocumentCreatedEventData* event) { return event ? S_OK : E_INVALIDARG; }

HRESULT CFormAnalysis::OnDocumentChanged(IDocumentChangedEventData* event) { return event ? S_OK : E_INVALIDARG; }

HRESULT CFormAnalysis::AnalyseSuppliedResults(IPageDocument* page, IUnknown* resultsData, const char16_t* text) {
  if (!page || !resultsData || !text) return E_INVALIDARG;
  document_ = page;
  started_ = true;
  return S_OK;
}

HRESULT CFormAnalysis::HandleElementEvent(IUnknown* event) { return event ? S_OK : E_INVALIDARG; }

HRESULT CFormAnalysis::Uninitialize() {
  document_.Reset();
  service_.Reset();
  instance_.Reset();
  return S_OK;
}
