/*
 * Opens keys of the settings store through one manager obtained at construction and reads single
 * values from them. ReadCount and ReadId each open their key through OpenKey and release it on
 * return. A reader whose manager could not be made still exists, but its reads return false.
 */
#include "framework/SettingsReader.h"

#include <vector>

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "framework/Trace.h"
#include "platform/corelib/TrustedObjectLoader.h"

namespace {
constexpr GUID kTraceId = MakeGuid("6D1E93A4-2B58-4C07-8F3D-A5C2E70B9146");
}

HRESULT ProductSettingsManager(CComPtr<ISettingsManager>& manager) {
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  return CreateSettingsManager(loader, manager.Put());
}

HRESULT ReadSettingsString(ISettingsKey* key, const char16_t* name, std::u16string& out) {
  if (!key || !name) return FW_E_INVALIDARG;
  return RunGuarded(FW_E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size, so FW_E_MORE_DATA is an expected
    // answer here and not an error.
    HRESULT fw = key->GetString(name, nullptr, &size);
    if (fw < 0 && fw != FW_E_MORE_DATA) return fw;
    if (size == 0) return FW_E_FAIL;
    std::vector<char16_t> buffer(size, u'\0');
    fw = key->GetString(name, buffer.data(), &size);
    if (fw < 0) return fw;
    // The second call rewrites the size. Zero would make size - 1 wrap around, and a size above
    // the buffer's would read past its end. For "abc" the size is 4 and three characters are
    // copied.
    if (size == 0 || size > buffer.size()) return FW_E_FAIL;
    out.assign(buffer.data(), size - 1);  // the size counts the terminator
    return FW_S_OK;
  });
}

CSettingsReader::CSettingsReader() : CSettingsReader(SettingsManagerSource(ProductSettingsManager)) {}

CSettingsReader::CSettingsReader(const SettingsManagerSource& managerSource) {
  // An empty source is treated like a source that failed.
  const HRESULT fw = managerSource ? managerSource(manager_) : FW_E_FAIL;
  if (fw < 0 || !manager_) {
    KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(fw));
    manager_.Reset();
  }
}

bool CSettingsReader::OpenKey(const char16_t* path, CComPtr<ISettingsKey>& key) {
  // The key is emptied first, so after a failure the caller does not keep a key from an earlier
  // call.
  key.Reset();
  if (!manager_ || !path) {
    KV_TRACE_ERROR(kTraceId, 21);
    return false;
  }
  const HRESULT fw = manager_->OpenKey(path, key.Put());
  // A success code without a key object counts as a failure as well.
  if (fw < 0 || !key) {
    KV_TRACE_ERROR(kTraceId, 22, path, static_cast<uint32_t>(fw));
    key.Reset();
    return false;
  }
  return true;
}

bool CSettingsReader::ReadCount(const char16_t* path, DWORD* count) {
  if (!count) return false;
  CComPtr<ISettingsKey> key;
  if (!OpenKey(path, key)) return false;
  // Reads into a local, so the caller's count stays unchanged when the value cannot be read.
  DWORD value = 0;
  const HRESULT fw = key->GetDword(u"Count", &value);
  if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 23, path, static_cast<uint32_t>(fw));
    return false;
  }
  *count = value;
  return true;
}

bool CSettingsReader::ReadId(const char16_t* path, std::u16string& id) {
  CComPtr<ISettingsKey> key;
  if (!OpenKey(path, key)) return false;
  const HRESULT fw = ReadSettingsString(key, u"ID", id);
  if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 24, path, static_cast<uint32_t>(fw));
    return false;
  }
  return true;
}
