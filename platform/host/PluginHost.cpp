/*
 * Plays the browser host for the plug-in: it hands out services by id and tab objects by instance
 * id, and fires browser events at subscribers. OpenTab makes a tab the instance object of its id;
 * NavigateTab then drives that tab through FireTabEvent and the scheduler. The tabs, the timer
 * service and the window message hook share one scheduler, while lock_ guards the two maps.
 */
#include "platform/host/PluginHost.h"

#include "platform/win32/Window.h"

#include "platform/host/HostEventData.h"
#include "platform/host/HostTimerService.h"

CSimulatedHost::CSimulatedHost() : scheduler_(std::make_shared<CHostScheduler>()) {
  // The host's thread also pumps the windows' posted messages.
  SetWindowMessageQueue([queue = std::weak_ptr<CHostScheduler>(scheduler_)](std::function<void()> task) {
    // The hook holds the scheduler weakly, so it does not keep it alive; once the scheduler is
    // gone, a task is refused with false.
    std::shared_ptr<CHostScheduler> scheduler = queue.lock();
    if (!scheduler) return false;
    scheduler->Post(std::move(task));
    return true;
  });
  CComPtr<CHostTimerService> timers = MakeHostObject<CHostTimerService>(scheduler_);
  services_[IHostTimerService::iid] = static_cast<IHostTimerService*>(timers.Get());
  eventRegistry_ = MakeHostObject<CHostEventRegistry>();
  services_[IHostEventRegistry::iid] = static_cast<IHostEventRegistry*>(eventRegistry_.Get());
}

CSimulatedHost::~CSimulatedHost() = default;

HRESULT CSimulatedHost::RegisterService(REFGUID serviceId, IUnknown* service) {
  if (!service) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  // The first registration of an id wins: emplace leaves an existing entry alone, and the second
  // caller gets E_FAIL.
  auto [it, added] = services_.emplace(serviceId, service);
  return added ? S_OK : E_FAIL;
}

HRESULT CSimulatedHost::GetInstanceObject(UINT instanceId, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IUnknown> object;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = instanceObjects_.find(instanceId);
    if (it == instanceObjects_.end()) return E_INVALIDARG;
    object = it->second;
  }
  // Runs after the lock is released, because the object's QueryInterface may call back into the
  // host and lock_ is not recursive. The local reference keeps the object alive if its entry is
  // removed meanwhile.
  return object->QueryInterface(iid, out);
}

HRESULT CSimulatedHost::GetService(REFGUID serviceId, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = services_.find(serviceId);
  if (it == services_.end()) return E_NOINTERFACE;
  // The stored pointer goes out as it is, with no QueryInterface, so the pointer registered must
  // already serve as the interface the id stands for. The caller owns the added reference.
  it->second->AddRef();
  *out = it->second.Get();
  return S_OK;
}

HRESULT CSimulatedHost::RevokeService(REFGUID serviceId, IUnknown* service) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = services_.find(serviceId);
  if (it == services_.end() || it->second.Get() != service) return E_INVALIDARG;
  services_.erase(it);
  return S_OK;
}

void CSimulatedHost::SetInstanceObject(UINT instanceId, IUnknown* object) {
  std::lock_guard<std::mutex> guard(lock_);
  if (object)
    instanceObjects_[instanceId] = object;
  else
    instanceObjects_.erase(instanceId);
}

CComPtr<CPageTab> CSimulatedHost::OpenTab(UINT instanceId) {
  CComPtr<CPageTab> tab = MakeHostObject<CPageTab>(instanceId, scheduler_);
  SetInstanceObject(instanceId, static_cast<IPageTab*>(tab.Get()));
  return tab;
}

bool CSimulatedHost::HasService(REFGUID serviceId) const {
  std::lock_guard<std::mutex> guard(lock_);
  return services_.count(serviceId) != 0;
}

std::vector<HRESULT> CSimulatedHost::FireTabEvent(UINT instanceId, REFGUID eventId, IUnknown* data) {
  return eventRegistry_->FireTabEvent(eventId, instanceId, data);
}

CComPtr<CPageDocument> CSimulatedHost::NavigateTab(CPageTab& tab, const PageDescription& page, bool chrome,
                                                  CComPtr<CHostEventData>* completeData) {
  HostEventFields navigation;
  navigation.url = page.url;
  navigation.pageUrl = page.url;
  FireTabEvent(tab.InstanceId(), EVENTID_NAVIGATION, MakeHostEventData(EVENTID_NAVIGATION, navigation)->GetUnknown());
  scheduler_->RunDue();
  CComPtr<CPageDocument> document = tab.LoadPage(page);
  // The navigation event has already gone out here, so a page that cannot be built brings no
  // completion event and leaves completeData untouched.
  if (!document) return nullptr;
  // Done before the completion event, so that its subscribers already find the Chrome page.
  if (chrome) document->EnableChromePage(document->Id(), 1, tab.InstanceId());
  HostEventFields complete;
  complete.url = page.url;
  complete.secondText = page.title;
  complete.frameKey = document->Id();
  complete.document = static_cast<IPageDocument*>(document.Get());
  CComPtr<CHostEventData> data = MakeHostEventData(EVENTID_DOCUMENT_COMPLETE, complete);
  FireTabEvent(tab.InstanceId(), EVENTID_DOCUMENT_COMPLETE, data->GetUnknown());
  scheduler_->RunDue();
  if (completeData) *completeData = data;
  return document;
}
