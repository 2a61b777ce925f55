/*
 * Answers questions about the browser and the framework from values held in memory, and opens
 * settings keys through a settings manager made for each call. Named answers and their query count
 * share one mutex, since they can be set and asked from different threads. An opened key reaches
 * the caller wrapped, so that framework codes become platform HRESULTs.
 */
#include "platform/host/BrowserHostInfo.h"

#include "platform/corelib/LibraryObject.h"
#include "platform/services/SettingsManager.h"

namespace {

// The host reads the store as any of its users does, through a manager of the store.
class CHostSettingsKey : public CHostObject<IHostSettingsKey> {
 public:
  explicit CHostSettingsKey(CComPtr<ISettingsKey> key) : key_(std::move(key)) {}
  HRESULT GetDword(const char16_t* name, DWORD* value) override {
    if (!name || !value) return E_INVALIDARG;
    const HRESULT fw = key_->GetDword(name, value);
    // Any non-negative framework code becomes plain S_OK. Of the failures only FW_E_NOT_FOUND
    // stays distinguishable, so a caller can tell a missing value from a failed read.
    if (fw >= 0) return S_OK;
    return fw == FW_E_NOT_FOUND ? HResultFromWin32(ERROR_FILE_NOT_FOUND) : E_FAIL;
  }

 private:
  CComPtr<ISettingsKey> key_;
};

}  // namespace

HRESULT CBrowserHostInfo::GetBrowserType(UINT* type) {
  if (!type) return E_POINTER;
  *type = type_;
  return S_OK;
}

HRESULT CBrowserHostInfo::QueryInstance(UINT instanceId, BOOL* allowed) {
  if (!allowed) return E_POINTER;
  if (instanceId == 0) return E_INVALIDARG;
  *allowed = instanceAllowed_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CBrowserHostInfo::QueryNamed(const char16_t* name, HRESULT* answer) {
  if (!name || !answer) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  // Counted before the lookup, so a query for an unknown name raises the count too.
  ++namedQueries_;
  auto it = named_.find(name);
  if (it == named_.end()) return E_INVALIDARG;
  *answer = it->second;
  return S_OK;
}

void CBrowserHostInfo::SetNamedAnswer(const std::u16string& name, HRESULT answer) {
  std::lock_guard<std::mutex> guard(lock_);
  named_[name] = answer;
}

size_t CBrowserHostInfo::NamedQueryCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return namedQueries_;
}

HRESULT CBrowserHostInfo::OpenSettingsKey(const char16_t* path, IHostSettingsKey** key) {
  if (!path || !key) return E_POINTER;
  *key = nullptr;
  CComPtr<CSettingsManager> manager = MakeLibraryObject<CSettingsManager>();
  if (!manager) return E_OUTOFMEMORY;
  CComPtr<ISettingsKey> opened;
  const HRESULT fw = manager->OpenKey(path, opened.Put());
  // A success code without a key ends as E_FAIL, and *key stays null.
  if (fw < 0 || !opened) return fw == FW_E_NOT_FOUND ? HResultFromWin32(ERROR_FILE_NOT_FOUND) : E_FAIL;
  *key = MakeHostObject<CHostSettingsKey>(std::move(opened)).Detach();
  return S_OK;
}
