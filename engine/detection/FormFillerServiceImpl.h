// The engine's entry object and event hub: one per process, registered with the host.
#pragma once

#include <map>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "engine/detection/FormFillerService.h"
#include "framework/FrameworkObject.h"
#include "platform/host/PluginHost.h"
#include "engine/rules/RulesDataStore.h"

class CFormFillerServiceImpl : public CFrameworkObject<IFormFillerService, IFormFillerEvents> {
 public:
  CFormFillerServiceImpl();
  ~CFormFillerServiceImpl() override;

  // IFormFillerService
  HRESULT CreateDetectionEngine(UINT sourceId, const char16_t* pageName, IDetectionEngine** out) override;
  HRESULT CreateReplayEngine(IReplayEngine** out) override;
  HRESULT GetRulesDataStore(IRulesDataStore** out) override;
  HRESULT CreateParsePreferences(const char16_t* site, IParsePreferences** out) override;
  HRESULT CreateFormFillingEngine(IFormFillingEngine** out) override;
  HRESULT SubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) override;
  HRESULT UnsubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) override;

  // IFormFillerEvents
  HRESULT Subscribe(UINT sourceId, IFrameworkObject* listener) override;
  HRESULT Unsubscribe(UINT sourceId, IFrameworkObject* listener) override;

  // Called by the feature module.
  using CFrameworkObject::Initialize;
  HRESULT Initialize(IPluginHost* host);
  HRESULT Uninitialize() override;

  // Called by engines, the rules-data store and the plug-in instance; callers ignore the result.
  HRESULT FireEngineEvent(UINT sourceId, UINT eventId, IFrameworkObject* data);
  HRESULT FireDetectionResults(UINT sourceId, IFormResults* results);

 private:
  using Registry = std::map<UINT, std::vector<CComPtr<IFrameworkObject>>>;
  HRESULT AddRemoveListener(bool add, UINT sourceId, Registry& registry, IFrameworkObject* listener);
  // Copies the listeners of a source under the lock; empty when none.
  std::vector<CComPtr<IFrameworkObject>> CopyListeners(const Registry& registry, UINT sourceId);

  Registry resultsRegistry_;
  Registry eventRegistry_;
  CComPtr<CRulesDataStore> rulesDataStore_;  // the one store class; ApplyPreferences is not on the interface
  CComPtr<IPluginHost> host_;
  CFrameworkCriticalSection lock_;
};
