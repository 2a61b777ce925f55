// The reusable feature-module base: binds the process to the host and keeps one instance per tab.
// TInstance is a framework object with Initialize(instance id) and a repeatable Uninitialize().
#pragma once

#include <map>
#include <new>
#include <set>

#include "framework/CatchConvention.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/host/FeatureModule.h"
#include "framework/FrameworkObject.h"
#include "framework/PluginHostRef.h"
#include "framework/Trace.h"

namespace feature_module_detail {
constexpr GUID kTraceId = MakeGuid("5E0D7A3B-91C4-4B28-A6F1-3D82C0E7B591");
}

template <class TInstance>
class CFeatureModuleImpl : public CFrameworkObject<IFeatureModule> {
 public:
  ~CFeatureModuleImpl() override { CFeatureModuleImpl::Uninitialize(); }

  using CFrameworkObjectBase::Initialize;
  HRESULT Initialize(IPluginHost* host) override {
    using namespace feature_module_detail;
    if (initialized_) return S_FALSE;
    if (g_pluginHost && g_pluginHost.Get() != host) {
      KV_TRACE_ERROR(kTraceId, 10);
      return E_FAIL;
    }
    if (!g_pluginHost) g_pluginHost = host;
    host_ = host;  // the attach's own reference
    g_hostAttachCount.fetch_add(1);
    initialized_ = true;
    return S_OK;
  }

  HRESULT Uninitialize() override {
    if (!initialized_) return S_FALSE;
    DestroyAll();
    host_.Reset();
    if (g_hostAttachCount.fetch_sub(1) - 1 < 1) g_pluginHost.Reset();
    initialized_ = false;
    return S_OK;
  }

  HRESULT CreateInstance(UINT instanceId) override {
    using namespace feature_module_detail;
    if (!g_pluginHost) return E_FAIL;
    return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
      CFrameworkScopedLock lock(lock_);
      if (instances_.count(instanceId)) {
        KV_TRACE_ERROR(kTraceId, 12, instanceId);
        return S_OK;
      }
      CComPtr<TInstance> instance = CreateFrameworkObject<TInstance>();
      if (!instance) {
        KV_TRACE_ERROR(kTraceId, 13, instanceId);
        return E_OUTOFMEMORY;
      }
      instances_[instanceId] = instance;
      starting_.insert(instance.Get());
      lock.Release();  // the instance may call back into the module
      HRESULT hr = instance->Initialize(instanceId);
      lock.Reacquire();
      starting_.erase(instance.Get());
      // A DestroyInstance may have run while the lock was free: only our own entry is ours.
      auto entry = instances_.find(instanceId);
      const bool listed = entry != instances_.end() && entry->second.Get() == instance.Get();
      if (hr != S_OK) {
        KV_TRACE_ERROR(kTraceId, 14, instanceId, static_cast<uint32_t>(hr));
        if (listed) instances_.erase(entry);
      }
      if (hr != S_OK || !listed) {
        // Failed, or closed while it started (the close left the teardown to us): whatever
        // Initialize made goes now.
        lock.Release();
        instance->Uninitialize();
      }
      return hr;
    });
  }

  HRESULT DestroyInstance(UINT instanceId) override {
    using namespace feature_module_detail;
    return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
      CFrameworkScopedLock lock(lock_);
      auto entry = instances_.find(instanceId);
      if (entry == instances_.end()) {
        KV_TRACE_INFO(kTraceId, 16, instanceId);
        return S_OK;
      }
      CComPtr<TInstance> instance = std::move(entry->second);
      instances_.erase(entry);
      // An instance still in Initialize is torn down by its CreateInstance when Initialize returns:
      // a teardown now would run alongside the start and be undone by its later steps.
      if (starting_.count(instance.Get())) return S_OK;
      lock.Release();
      instance->Uninitialize();
      return S_OK;  // the map's reference goes with `instance`
    });
  }

  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  bool IsInitialized() const { return initialized_; }
  size_t InstanceCount() {
    CFrameworkScopedLock lock(lock_);
    return instances_.size();
  }
  CComPtr<TInstance> FindInstance(UINT instanceId) {
    CFrameworkScopedLock lock(lock_);
    auto entry = instances_.find(instanceId);
    return entry == instances_.end() ? CComPtr<TInstance>() : entry->second;
  }

 protected:
  // Destroys every instance, smallest id first, keeping the (re-entrant) lock throughout.
  void DestroyAll() {
    using namespace feature_module_detail;
    CFrameworkScopedLock lock(lock_);
    while (!instances_.empty()) {
      const UINT id = instances_.begin()->first;
      KV_TRACE_ERROR(kTraceId, 17, id);
      DestroyInstance(id);
    }
  }

 private:
  std::map<UINT, CComPtr<TInstance>> instances_;
  // Instances whose Initialize runs (outside the lock) at this moment.
  std::set<const TInstance*> starting_;
  CFrameworkCriticalSection lock_;
  CComPtr<IPluginHost> host_;
  bool initialized_ = false;
};
