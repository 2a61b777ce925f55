#include "platform/services/VaultStateNotifier.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win32/ProcessWide.h"

namespace {

struct Listeners {
  std::mutex lock;
  std::vector<IPluginInstance*> instances;
};

Listeners& TheListeners() { return ProcessWide<Listeners>(); }

}  // namespace

HRESULT CVaultStateNotifierRegistration::Register(IPluginInstance* instance) {
  if (!instance) return E_INVALIDARG;
  if (instance_) return E_FAIL;
  Listeners& l = TheListeners();
  std::lock_guard<std::mutex> guard(l.lock);
  l.instances.push_back(instance);
  instance_ = instance;
  return S_OK;
}

void CVaultStateNotifierRegistration::Unregister() {
  if (!instance_) return;
  Listeners& l = TheListeners();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = std::find(l.instances.begin(), l.instances.end(), instance_);
  if (it != l.instances.end()) l.instances.erase(it);
  instance_ = nullptr;
}

size_t NotifyVaultStateChanged() {
  std::vector<CComPtr<IPluginInstance>> due;
  {
    Listeners& l = TheListeners();
    std::lock_guard<std::mutex> guard(l.lock);
    for (IPluginInstance* instance : l.instances) due.emplace_back(instance);  // kept alive for the call
  }
  for (const auto& instance : due) instance->OnVaultStateChanged();
  return due.size();
}

size_t RegisteredVaultStateListenerCount() {
  Listeners& l = TheListeners();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.instances.size();
}
