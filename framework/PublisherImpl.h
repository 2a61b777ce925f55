// The publisher through which an object subscribes to host events: it lists event records and is
// handed to the host's event registry, which reads the records back and calls their handlers.
#pragma once

#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "platform/host/HostEventRegistry.h"
#include "platform/host/PluginHost.h"

class CPublisherImpl : public CFrameworkObject<IEventPublisher> {
 public:
  CPublisherImpl() = default;

  // An empty publisher for `target` (counted) and `cookie`, with one reference in *out.
  static HRESULT CreateInstance(CPublisherImpl** out, IUnknown* target, uint32_t cookie);

  // A record for the publisher's own target and cookie; E_FAIL without a target.
  HRESULT Add(REFGUID eventId, EventHandlerProc handler, uint32_t priority);
  HRESULT AddEvent(REFGUID eventId, IUnknown* target, EventHandlerProc handler, uint32_t cookie, uint32_t priority);
  // Appends with a reference of its own; E_FAIL for null or for a record object already listed.
  HRESULT AddRecord(IHostEventRecord* record);

  HRESULT GetCount(uint32_t* count) override;
  // E_FAIL (out untouched) for an index at or past the count.
  HRESULT GetAt(uint32_t index, IHostEventRecord** record) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  void RemoveAll();
  // Hands the publisher to the host's event registry; E_FAIL, without calling the host, while it
  // holds no record.
  HRESULT Register(IPluginHost* host);

  HRESULT Uninitialize() override {
    RemoveAll();
    return S_OK;
  }

 private:
  std::vector<CComPtr<IHostEventRecord>> records_;  // in the order added
  CComPtr<IUnknown> target_;
  uint32_t cookie_ = 0xFFFFFFFFu;
  CFrameworkCriticalSection lock_;  // guards records_; never held while the host is called
};

// The host's event registry service; E_FAIL for a null host, else the host's GetService result.
HRESULT GetHostEventRegistry(IHostEventRegistry** out, IPluginHost* host);
