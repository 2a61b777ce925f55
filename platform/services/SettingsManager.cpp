/*
 * Turns key paths into key objects: the tree finds or creates the node, and HandOut wraps it in a
 * CSettingsKey for the caller. SaveKey goes the other way, from an interface pointer back to the
 * CSettingsKey whose waiting changes are to be committed. The key out pointer is cleared before
 * the path is looked at, so a failed call leaves it null.
 */
#include "platform/services/SettingsManager.h"

#include "platform/services/SettingsKey.h"

namespace {

HRESULT HandOut(SettingsNodePtr node, ISettingsKey** key) {
  CComPtr<CSettingsKey> object = MakeLibraryObject<CSettingsKey>(std::move(node));
  if (!object) return FW_E_OUTOFMEMORY;
  *key = object.Detach();
  return FW_S_OK;
}

}  // namespace

HRESULT CSettingsManager::CreateKey(const char16_t* path, ISettingsKey** key) {
  return SettingsGuard([&] {
    if (!key) return FW_E_INVALIDARG;
    *key = nullptr;
    if (!path) return FW_E_INVALIDARG;
    SettingsNodePtr node;
    HRESULT hr = CSettingsTree::Instance().CreateKey(path, &node);
    return hr < 0 ? hr : HandOut(std::move(node), key);
  });
}

HRESULT CSettingsManager::OpenKey(const char16_t* path, ISettingsKey** key) {
  return SettingsGuard([&] {
    if (!key) return FW_E_INVALIDARG;
    *key = nullptr;
    if (!path) return FW_E_INVALIDARG;
    SettingsNodePtr node;
    HRESULT hr = CSettingsTree::Instance().OpenKey(path, &node);
    return hr < 0 ? hr : HandOut(std::move(node), key);
  });
}

HRESULT CSettingsManager::SaveKey(ISettingsKey* key) {
  return SettingsGuard([&] {
    if (!key) return FW_E_INVALIDARG;
    // Only a key of this store can be committed here; the private id tells.
    CSettingsKey* own = nullptr;
    // QueryOtherInterface answers the private id with the CSettingsKey pointer itself, so the cast
    // back needs no base-class adjustment.
    if (key->QueryInterface(CSettingsKey::kSelfId, reinterpret_cast<void**>(&own)) < 0 || !own)
      return FW_E_INVALIDARG;
    HRESULT hr = own->Save();
    // Reached even when the commit throws, since Save turns exceptions into codes itself.
    own->Release();
    return hr;
  });
}

HRESULT CSettingsManager::DeleteKey(const char16_t* path) {
  return SettingsGuard([&] {
    if (!path) return FW_E_INVALIDARG;
    return CSettingsTree::Instance().DeleteKey(path);
  });
}
