/*
 * Works out which product is installed from the settings store, the machine registry and a
 * resource module. A successful Load settles edition, help file, name and icon once; after a
 * failure the next call starts over, reusing a resource module that was already opened. The name
 * falls back to a registry value when loading fails, and the layout code is derived from the
 * edition on each request. Methods that call one another take the same lock again, so it must stay
 * re-entrant.
 */
#include "framework/ProductInfo.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/FrameworkResult.h"
#include "platform/win32/Registry.h"
#include "framework/ResourceModuleLocation.h"
#include "framework/Trace.h"
#include "platform/corelib/TrustedObjectLoader.h"

namespace {

constexpr GUID kTraceId = MakeGuid("62C9A0F7-84D3-4E1B-BB56-09E7D2A4C381");
constexpr char16_t kOlmSiblingId[] = u"{0C55C096-0F1D-4F28-AAA2-85EF591126E7}";

// Folds A to Z, whose lowercase codes lie 32 higher (65 becomes 97); other characters pass
// unchanged, so the result does not depend on the locale.
std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

// Reads a string value of a key under HKEY_LOCAL_MACHINE in the framework's registry view.
std::optional<std::u16string> ReadMachineString(std::u16string_view keyPath, const char16_t* name, LSTATUS* error) {
  return ReadMachineRegistryString(keyPath, name, KEY_READ | GetFrameworkRegistryView(), error);
}

HRESULT ReportFailure(const char* location, DWORD step, HRESULT code) {
  CFrameworkErrorReport report;
  report.Set(u"ProductInfo", location, step, code);
  return code;
}

}  // namespace

std::optional<std::u16string> ReadMachineRegistryString(std::u16string_view keyPath, const char16_t* name,
                                                      REGSAM access, LSTATUS* error) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(keyPath).c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) {
    if (error) *error = status;
    return std::nullopt;
  }
  char16_t buffer[256] = {};
  // One character is held back: 510 of the 512 bytes are offered, so the zeroed last element still
  // ends the text when the stored value has no terminator. A longer value fails with
  // ERROR_MORE_DATA instead of being cut.
  DWORD type = 0, size = sizeof(buffer) - sizeof(char16_t);
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    // A value of another type was read with success, so it needs an error code of its own.
    if (error) *error = status != ERROR_SUCCESS ? status : static_cast<LSTATUS>(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return std::u16string(buffer);  // cut at its terminating zero
}

// The match ignores ASCII case: "OLM" gives 1 and "ovt" gives 10. An id outside the table gives 5,
// the same as "ozku".
int32_t EditionForProductId(std::u16string_view productId) {
  static const std::pair<std::u16string_view, int32_t> kEditions[] = {
      {u"olm", 1}, {u"ora", 2}, {u"oqrb", 3}, {u"oy", 4}, {u"ozku", 5}, {u"ovt", 10},
  };
  const std::u16string id = Lower(productId);
  for (const auto& [name, edition] : kEditions)
    if (id == name) return edition;
  return 5;
}

CProductInfo& CProductInfo::Instance() {
  static CProductInfo instance;
  return instance;
}

CProductInfo::~CProductInfo() {
  if (icon_) DestroyIcon(icon_);
  if (resourceModule_) FreeDataFileModule(resourceModule_);
}

// Nulling the handles after freeing them keeps the destructor, or a second reset, from freeing
// them again.
void CProductInfo::ResetForTests() {
  CFrameworkScopedLock lock(lock_);
  if (icon_) DestroyIcon(icon_);
  if (resourceModule_) FreeDataFileModule(resourceModule_);
  icon_ = nullptr;
  resourceModule_ = nullptr;
  helpFile_.clear();
  nameResId_ = iconResId_ = 0;
  productName_.clear();
  loaded_ = false;
  edition_ = -1;
  registryProductName_.clear();
  productVersion_.clear();
}

HRESULT CProductInfo::GetEdition() {
  return RunGuarded(S_OK, kTraceId, 10, [&]() -> HRESULT {
    LSTATUS error = ERROR_SUCCESS;
    std::optional<std::u16string> id = ReadMachineString(GetProductRegistryKeyPath(), u"PRODUCTID", &error);
    if (!id) {
      KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(error));
      return E_FAIL;
    }
    edition_ = EditionForProductId(*id);
    return S_OK;
  }, CatchList::All);
}

HRESULT CProductInfo::Load() {
  CFrameworkScopedLock lock(lock_);
  if (loaded_) return S_OK;
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  CComPtr<ISettingsManager> manager;
  HRESULT hr = CreateSettingsManager(loader, manager.Put());
  if (hr < 0 || !manager) return ReportFailure("ProductInfo.cpp:Load", 1, hr < 0 ? hr : E_FAIL);
  CComPtr<ISettingsKey> key;
  hr = manager->OpenKey(u"KPX\\Product", key.Put());
  if (hr < 0) return ReportFailure("ProductInfo.cpp:Load", 2, hr);
  // Runs ahead of the resource steps; should one of those fail, edition_ already holds the id's
  // edition while loaded_ stays false.
  if (FAILED(hr = GetEdition())) return hr;

  char16_t help[260];
  DWORD size = 260;
  hr = key->GetString(u"HelpFile", help, &size);
  if (hr < 0) return ReportFailure("ProductInfo.cpp:Load", 3, hr);
  helpFile_ = help;
  // FindLanguageFile takes folder and file name apart: "C:\App\help.chm" is asked for as "C:\App"
  // and "help.chm". Without a language variant, or without a backslash, the stored path is kept.
  const size_t slash = helpFile_.find_last_of(u'\\');
  if (slash != std::u16string::npos) {
    std::u16string localized;
    if (FindLanguageFile(helpFile_.substr(0, slash), helpFile_.substr(slash + 1), &localized, nullptr))
      helpFile_ = localized;
    else
      KV_TRACE_INFO(kTraceId, 12);
  }
  if ((hr = key->GetDword(u"NameResID", &nameResId_)) < 0) return ReportFailure("ProductInfo.cpp:Load", 4, hr);
  if ((hr = key->GetDword(u"IconResID", &iconResId_)) < 0) return ReportFailure("ProductInfo.cpp:Load", 5, hr);

  // Still set when an earlier attempt failed on the name or icon; loading again would lose the
  // first handle.
  if (!resourceModule_) {
    ResourceModuleResult module = LoadResourceModule();
    if (!module.handle) {
      KV_TRACE_ERROR(kTraceId, 13);
      return ReportFailure("ProductInfo.cpp:Load", 6, E_FAIL);
    }
    resourceModule_ = module.handle;
  }
  std::optional<std::u16string> name = LoadModuleString(resourceModule_, nameResId_);
  HICON icon = LoadModuleIcon(resourceModule_, iconResId_);
  if (!name || !icon) {
    KV_TRACE_ERROR(kTraceId, 14, nameResId_, iconResId_);
    if (icon) DestroyIcon(icon);
    return E_FAIL;  // not loaded: the next call tries again
  }
  productName_ = *name;
  if (icon_) DestroyIcon(icon_);
  // The copy belongs to this object and is destroyed with it; the loaded icon can go right away.
  icon_ = CopyIcon(icon);
  DestroyIcon(icon);
  loaded_ = true;
  return S_OK;
}

// A name once read is kept; an empty value counts as no name and is read again on the next call.
bool CProductInfo::GetRegistryProductName() {
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(false, kTraceId, 15, [&] {
    if (registryProductName_.empty()) {
      LSTATUS error = ERROR_SUCCESS;
      std::optional<std::u16string> name = ReadMachineString(GetProductRegistryKeyPath(), u"PRODUCTNAME", &error);
      if (!name) {
        KV_TRACE_ERROR(kTraceId, 16, static_cast<uint32_t>(error));
        ReportFailure("ProductInfo.cpp:GetRegistryProductName", 1, HResultFromWin32(static_cast<uint32_t>(error)));
        return false;
      }
      registryProductName_ = *name;
    }
    return !registryProductName_.empty();
  });
}

// The pointer leads into a member string, so the caller must not free it, and ResetForTests ends
// its use.
const char16_t* CProductInfo::GetProductName() {
  if (SUCCEEDED(Load())) return productName_.c_str();
  return GetRegistryProductName() ? registryProductName_.c_str() : nullptr;
}

const std::u16string& CProductInfo::GetProductVersion() {
  CFrameworkScopedLock lock(lock_);
  if (productVersion_.empty()) {
    std::u16string cacheDir;
    if (!ExpandFrameworkPathMacros(u"%INSTALLCACHEDIR%", &cacheDir)) {
      KV_TRACE_ERROR(kTraceId, 17);
      ReportFailure("ProductInfo.cpp:GetProductVersion", 1, E_FAIL);
    } else {
      const size_t slash = cacheDir.find_last_of(u'\\');
      // The version is the last folder of the install cache path: "C:\Cache\4.1" gives "4.1".
      // After a failed expansion the text stays empty, and the next call tries again.
      productVersion_ = slash == std::u16string::npos ? cacheDir : cacheDir.substr(slash + 1);
    }
  }
  return productVersion_;
}

HRESULT CProductInfo::GetLayoutCode(std::u16string* code) {
  CFrameworkScopedLock lock(lock_);
  // Drops the edition that a partly finished Load may have stored, so that a failure gives "OTH";
  // the result is still S_OK.
  if (FAILED(Load())) edition_ = -1;
  const char16_t* layout = u"OTH";
  switch (edition_) {
    case 1: layout = u"OLM"; break;
    case 2: layout = u"ORA"; break;
    case 3: layout = u"QRB"; break;
    case 4: layout = u"OY"; break;
    case 5: layout = u"OZKU"; break;
    // The sibling check comes first: with a sibling and layout 11 both present the code is
    // "KVSSOLM".
    case 10: layout = HasOlmSibling() ? u"KVSSOLM" : UsesKvssLbLayout() ? u"KVSSLB" : u"KVSS"; break;
    default: break;
  }
  KV_TRACE_INFO(kTraceId, 18, static_cast<int32_t>(edition_), layout);
  if (code) *code = layout;
  return S_OK;
}

bool CProductInfo::HasOlmSibling() {
  LSTATUS error = ERROR_SUCCESS;
  std::optional<std::u16string> id =
      ReadMachineString(FormatWide(u"SOFTWARE\\Drelmo\\%ls", kOlmSiblingId), u"PRODUCTID", &error);
  if (!id) {
    KV_TRACE_INFO(kTraceId, 19, static_cast<uint32_t>(error));
    return false;
  }
  return Lower(*id) == u"olm";
}

// A missing store, key or value counts as no, which leaves edition 10 with plain "KVSS" when there
// is no sibling either.
bool CProductInfo::UsesKvssLbLayout() {
  CComPtr<ISettingsManager> manager;
  if (CreateSettingsManager(GetTrustedObjectLoader(), manager.Put()) < 0 || !manager) return false;
  CComPtr<ISettingsKey> key;
  if (manager->OpenKey(u"Dynamic\\KPX\\Settings\\InstOps", key.Put()) < 0) return false;
  DWORD layout = 0;
  if (key->GetDword(u"KVSSLayout", &layout) < 0) {
    KV_TRACE_INFO(kTraceId, 20);
    return false;
  }
  return layout == 11;
}

// This and the getters below do not start loading: before Load they give -1, 0, null and an empty
// text.
int32_t CProductInfo::Edition() {
  CFrameworkScopedLock lock(lock_);
  return edition_;
}

DWORD CProductInfo::IconResourceId() {
  CFrameworkScopedLock lock(lock_);
  return iconResId_;
}

HMODULE CProductInfo::ResourceModule() {
  CFrameworkScopedLock lock(lock_);
  return resourceModule_;
}

const std::u16string& CProductInfo::HelpFile() {
  CFrameworkScopedLock lock(lock_);
  return helpFile_;
}
