// The host browser framework as the module sees it: the host object with its services.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/host/HostEventData.h"
#include "platform/host/HostEventRegistry.h"
#include "platform/host/HostObject.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/PageTab.h"

struct IPluginHost : IUnknown {
  static constexpr IID iid = MakeGuid("5C0B7E21-93D4-4A6F-8E15-A27C3D9B4F60");
  virtual HRESULT Reserved1() = 0;  // not used by the module
  virtual HRESULT RegisterService(REFGUID serviceId, IUnknown* service) = 0;
  virtual HRESULT GetInstanceObject(UINT instanceId, REFIID iid, void** out) = 0;
  virtual HRESULT GetService(REFGUID serviceId, void** out) = 0;
  virtual HRESULT Reserved2() = 0;  // not used by the module
  virtual HRESULT RevokeService(REFGUID serviceId, IUnknown* service) = 0;
};

// The simulated host: a registry of services and per-tab instance objects over one scheduler.
class CSimulatedHost : public CHostObject<IPluginHost> {
 public:
  CSimulatedHost();
  ~CSimulatedHost() override;

  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID serviceId, IUnknown* service) override;
  HRESULT GetInstanceObject(UINT instanceId, REFIID iid, void** out) override;
  HRESULT GetService(REFGUID serviceId, void** out) override;
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT RevokeService(REFGUID serviceId, IUnknown* service) override;

  CHostScheduler& Scheduler() { return *scheduler_; }
  std::shared_ptr<CHostScheduler> SharedScheduler() const { return scheduler_; }
  // The event registry service, for firing browser events at the subscribers.
  CHostEventRegistry& EventRegistry() { return *eventRegistry_; }
  // Host-side objects of a tab (its page, its tab object ...), found by interface id.
  void SetInstanceObject(UINT instanceId, IUnknown* object);
  bool HasService(REFGUID serviceId) const;
  // Opens a tab: its tab object becomes the instance object of `instanceId`.
  CComPtr<CPageTab> OpenTab(UINT instanceId);

  // A browser event of one tab, delivered to the subscriptions made for its instance id.
  std::vector<HRESULT> FireTabEvent(UINT instanceId, REFGUID eventId, IUnknown* data);
  // A top-level navigation of the tab to `page`, as the browser goes through it: the navigation
  // event, the page loaded into the tab (a Chrome page in Chrome tabs), the document-complete event
  // with the document's id as its frame key and its title as the second text. What falls due on
  // the scheduler runs after each event. Null when the page cannot be built. The document-complete
  // event's data (with the replies the module gave) goes to `completeData` when asked for.
  CComPtr<CPageDocument> NavigateTab(CPageTab& tab, const PageDescription& page, bool chrome = false,
                                     CComPtr<CHostEventData>* completeData = nullptr);

 private:
  std::shared_ptr<CHostScheduler> scheduler_;
  CComPtr<CHostEventRegistry> eventRegistry_;
  mutable std::mutex lock_;
  std::map<GUID, CComPtr<IUnknown>> services_;
  std::map<UINT, CComPtr<IUnknown>> instanceObjects_;
};
