// The engine's entry object and event hub: one per process, registered with the host.
#pragma once

#include <atomic>
#include <map>
#include <memory>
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
  // Inline: a detection fires its events mostly with nobody listening, and pays only this check.
  HRESULT FireEngineEvent(UINT sourceId, UINT eventId, IFrameworkObject* data) {
    if (sourceId == 0) return E_INVALIDARG;
    if (eventRegistry_.sources.load(std::memory_order_acquire) == 0) return S_OK;
    return NotifyEngineListeners(sourceId, eventId, data);
  }
  HRESULT FireDetectionResults(UINT sourceId, IFormResults* results);

 private:
  using Listeners = std::vector<CComPtr<IFrameworkObject>>;
  // A source's list is replaced on every change, never edited in place: a fire keeps walking the
  // list it found, also when a listener it calls registers or unregisters.
  struct Registry {
    std::map<UINT, std::shared_ptr<const Listeners>> entries;
    // How many sources have listeners, written under the lock: a fire that finds none returns
    // without taking the lock, as if it had come before the first registration.
    std::atomic<size_t> sources{0};
  };
  HRESULT NotifyEngineListeners(UINT sourceId, UINT eventId, IFrameworkObject* data);
  HRESULT AddRemoveListener(bool add, UINT sourceId, Registry& registry, IFrameworkObject* listener);
  // The listeners of a source, called with the lock held; null when none.
  static std::shared_ptr<const Listeners> ListenersOf(const Registry& registry, UINT sourceId);
  static void Clear(Registry& registry);

  Registry resultsRegistry_;
  Registry eventRegistry_;
  CComPtr<CRulesDataStore> rulesDataStore_;  // the one store class; ApplyPreferences is not on the interface
  CComPtr<IPluginHost> host_;
  CFrameworkCriticalSection lock_;
};
