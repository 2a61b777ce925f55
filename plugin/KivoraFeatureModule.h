// The product's feature module: refuses Firefox and runs the process's form-filler service.
#pragma once

#include "platform/host/BrowserHostInfo.h"
#include "plugin/FeatureModuleImpl.h"
#include "engine/detection/FormFillerServiceImpl.h"

template <class TInstance>
class CKivoraFeatureModuleOf : public CFeatureModuleImpl<TInstance> {
  using Base = CFeatureModuleImpl<TInstance>;

 public:
  ~CKivoraFeatureModuleOf() override { service_.Reset(); }  // held without its Uninitialize

  using CFrameworkObjectBase::Initialize;
  HRESULT Initialize(IPluginHost* host) override;
  HRESULT Uninitialize() override;

  // Lends the service without adding a reference. It is null until Initialize has got as far as
  // creating the service, and again after Uninitialize.
  CFormFillerServiceImpl* Service() const { return service_.Get(); }

 private:
  CComPtr<CFormFillerServiceImpl> service_;
};

namespace kivora_feature_module_detail {
constexpr GUID kTraceId = MakeGuid("C46B2E95-7D01-4A3F-92B8-E1F05D6A8C27");
HRESULT QueryBrowserType(IPluginHost* host, UINT* type, bool* haveInfo);
}  // namespace kivora_feature_module_detail

// Turns an unsupported browser away before the base is touched, so that a refusal leaves nothing
// to undo. The base starts ahead of the service; if the service's own start fails, both stay as
// they are for Uninitialize to take down.
template <class TInstance>
HRESULT CKivoraFeatureModuleOf<TInstance>::Initialize(IPluginHost* host) {
  using namespace kivora_feature_module_detail;
  UINT type = 0;
  bool haveInfo = false;
  HRESULT hr = QueryBrowserType(host, &type, &haveInfo);
  if (FAILED(hr)) return hr;
  if (!haveInfo) return E_FAIL;  // a success without an answer binds nothing
  if (type == BROWSER_TYPE_FIREFOX) return E_NOTIMPL;
  hr = Base::Initialize(host);
  if (hr != S_OK) {
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    return hr;  // S_FALSE: already running, no second service
  }
  service_ = CreateFrameworkObject<CFormFillerServiceImpl>();
  if (!service_) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_OUTOFMEMORY;
  }
  hr = service_->Initialize(host);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
  return hr;
}

// Goes in the reverse order of the start: the service ends while the base is still up. Clearing
// service_ makes a repeated call skip straight to the base.
template <class TInstance>
HRESULT CKivoraFeatureModuleOf<TInstance>::Uninitialize() {
  if (service_) {
    service_->Uninitialize();
    service_.Reset();
  }
  return Base::Uninitialize();
}
