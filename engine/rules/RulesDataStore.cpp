/*
 * Gives callers one entry point to the sheets of the rules file. Load has to succeed before the
 * sheet look-ups answer: it passes the file's path to the sheet container and then sets loaded_. A
 * typical look-up clears its output, checks its arguments, takes the lock, tests loaded_, and
 * within RunGuarded fetches its sheet from the container and passes the question on. The language
 * sheet look-up runs without the store lock and reads loaded_ as an atomic instead. A page
 * language scan also leaves its result behind for GetLastPageLanguages.
 */
#include "engine/rules/RulesDataStore.h"

#include "framework/CatchConvention.h"
#include "engine/rules/DataSheet.h"
#include "engine/rules/DomainsSheet.h"
#include "engine/rules/GlobalSheet.h"
#include "engine/rules/LanguageSheet.h"
#include "platform/corelib/ObjectList.h"
#include "engine/rules/ParsePreferences.h"
#include "framework/PluginHostRef.h"
#include "engine/rules/PreferencesSheet.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/RulesFileHandle.h"
#include "engine/rules/RulesSheet.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLBasedDataSheet.h"

namespace {

// The number passed along with this id tells the store's trace sites apart. 1 to 4 and 10 to 21
// are taken, so a new site needs another.
constexpr GUID kTraceId = MakeGuid("CCF4AAF8-F4CD-4770-805B-50A7946FC7EE");

bool IsEmpty(const char16_t* text) { return !text || !*text; }

// The three row queries of a language sheet.
enum LanguageRowKind { kRow, kSpecialRow, kExtraRow };

}  // namespace

CRulesDataStore::CRulesDataStore() = default;

CRulesDataStore::~CRulesDataStore() = default;

// A failed load gives S_FALSE, which SUCCEEDED still accepts, so ask IsLoaded whether there are
// rules. A load from here sets browser kind 0, for which ApplySitePreferences returns at once and
// changes nothing.
HRESULT CRulesDataStore::Initialize() {
  if (IsLoaded()) return FW_S_OK;
  return SUCCEEDED(Load(0, nullptr)) ? FW_S_OK : S_FALSE;
}

HRESULT CRulesDataStore::Load(uint32_t browserKind, IFrameworkObject* eventSink) {
  CFrameworkScopedLock lock(lock_);
  // The first successful load fixes the browser kind: a later call returns here with its arguments
  // unused. After a failure loaded_ is still false, so the next call sets its own kind and tries
  // the file again.
  if (loaded_) return S_OK;
  browserKind_ = browserKind;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&] { return LoadFile(eventSink); });
}

HRESULT CRulesDataStore::LoadFile(IFrameworkObject* eventSink) {
  std::u16string path;
  if (FAILED(GetRulesFileWindowsPath(&path))) return E_FAIL;
  HRESULT hr = CRulesFileHandle::CheckExists(path);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, hr == E_ACCESSDENIED ? 2 : 1, path, hr);
    ReportRulesFileError(path, hr);
    // Whatever the check answered, access denied included, the caller gets file-not-found; the
    // trace and the report above carry the real code.
    return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  }
  hr = sheets_.SetPath(path.c_str(), eventSink);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 3, path, hr);
    ReportRulesFileError(path, hr);
    return hr;
  }
  // Set last, once the container has accepted the path. The release store pairs with the acquire
  // load in GetLanguageSheet, so a thread that sees true there without the lock also sees what
  // SetPath wrote.
  loaded_.store(true, std::memory_order_release);
  return S_OK;
}

bool CRulesDataStore::IsLoaded() {
  // Load holds this lock for its whole run, so the answer waits for a load in progress.
  CFrameworkScopedLock lock(lock_);
  return loaded_;
}

uint32_t CRulesDataStore::GetBrowserKind() {
  CFrameworkScopedLock lock(lock_);
  return browserKind_;
}

HRESULT CRulesDataStore::LookupLanguageWord(const char16_t* word, uint32_t* value, BSTR* languageName) {
  if (!value) return E_POINTER;
  *value = 0;
  if (languageName) *languageName = nullptr;
  if (IsEmpty(word)) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&] { return sheets_.LookupLanguageWord(word, value, languageName); });
}

HRESULT CRulesDataStore::MatchLanguageText(const char16_t* languageName, const char16_t* text, int8_t allowPatterns,
                                           uint32_t* fieldType) {
  if (!fieldType) return E_POINTER;
  *fieldType = 0;
  if (IsEmpty(text)) return E_INVALIDARG;
  CComPtr<CLanguageSheet> sheet;
  // Neither this look-up nor the match below holds the store lock, so a long match does not block
  // other callers. On failure the field type stays 0.
  if (const HRESULT hr = GetLanguageSheet(languageName, sheet); FAILED(hr)) return hr;
  return sheet->MatchText(text, allowPatterns != 0, fieldType);  // measured while lowered
}

HRESULT CRulesDataStore::GetLanguageSheet(const char16_t* languageName, CComPtr<CLanguageSheet>& sheet) {
  sheet.Reset();
  // No store lock: the container locks its own look-up, and a language sheet does not change
  // once read (the reference keeps it while a reload drops it).
  if (!loaded_.load(std::memory_order_acquire)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    return SUCCEEDED(sheets_.GetLanguageSheet(languageName ? languageName : u"", sheet)) ? S_OK : E_FAIL;
  });
}

HRESULT CRulesDataStore::GetLanguageRowOfKind(int which, const char16_t* languageName, uint32_t kind,
                                              IStringCollection** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (IsEmpty(languageName) || kind == 0) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 12, [&]() -> HRESULT {
    CComPtr<CLanguageSheet> sheet;
    if (FAILED(sheets_.GetLanguageSheet(languageName, sheet))) return E_FAIL;
    // E_FAIL up to here means no loaded file or no such sheet; from here on the code is the
    // sheet's own. A value of which other than kRow and kSpecialRow asks for the extra row.
    switch (which) {
      case kRow: return sheet->GetRow(kind, list);
      case kSpecialRow: return sheet->GetSpecialRow(kind, list);
      default: return sheet->GetExtraRow(kind, list);
    }
  });
}

HRESULT CRulesDataStore::GetLanguageRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) {
  return GetLanguageRowOfKind(kRow, languageName, kind, list);
}

HRESULT CRulesDataStore::GetLanguageSpecialRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) {
  return GetLanguageRowOfKind(kSpecialRow, languageName, kind, list);
}

HRESULT CRulesDataStore::GetLanguageExtraRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) {
  return GetLanguageRowOfKind(kExtraRow, languageName, kind, list);
}

HRESULT CRulesDataStore::GetLanguageSheetForPage(IPageDocument* page, IStringCollection** languages) {
  return GetLanguageSheetForPage(page, nullptr, languages);
}

HRESULT CRulesDataStore::GetLanguageSheetForPage(IPageDocument* page, IStringCollection* hints,
                                                 IStringCollection** languages) {
  if (!languages) return E_POINTER;
  *languages = nullptr;
  if (!page) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    CComPtr<CDomainsSheet> domains;
    if (FAILED(sheets_.GetDomainsSheet(domains))) return E_FAIL;
    // The sheet asks this store for related languages; the reference keeps it for the call.
    CComPtr<IRulesDataStore> self(static_cast<IRulesDataStore*>(this));
    CComPtr<CStringCollection> found;
    // The page scan follows the process's browser type, as the host reported it.
    if (FAILED(domains->GetLanguageForPage(page, self, hints, g_browserType, found)) || !found) return E_FAIL;
    // Reached only after a successful scan, so a failed one leaves the previous page's languages
    // in place for GetLastPageLanguages.
    lastPageLanguages_ = found.Get();
    *languages = CComPtr<IStringCollection>(found.Get()).Detach();
    return S_OK;
  });
}

HRESULT CRulesDataStore::GetDataByName(const char16_t* name, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (IsEmpty(name)) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    CComPtr<CDataSheet> sheet;
    if (FAILED(sheets_.GetDataSheet(sheet))) return E_FAIL;
    return sheet->GetByName(name, text);
  });
}

HRESULT CRulesDataStore::GetDataByHash(uint32_t hash, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (hash == 0) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 21, [&]() -> HRESULT {
    CComPtr<CDataSheet> sheet;
    if (FAILED(sheets_.GetDataSheet(sheet)) || !sheet) return E_FAIL;
    return sheet->GetByHash(hash, text);
  });
}

HRESULT CRulesDataStore::GetGlobalRow(uint32_t key, IObjectList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (key == 0) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    CComPtr<CGlobalSheet> sheet;
    if (FAILED(sheets_.GetGlobalSheet(sheet))) return E_FAIL;
    return sheet->GetRow(key, list);
  });
}

// Does not test loaded_, so the container is asked even before a load.
uint64_t CRulesDataStore::GetRulesFileTime() {
  CFrameworkScopedLock lock(lock_);
  uint64_t written = 0;
  if (RunGuardedVoid(kTraceId, 16, [&] { written = sheets_.CheckedLastWriteTime(); })) return written;
  return sheets_.GetLastWriteTime();  // the check failed: the time of what is loaded
}

HRESULT CRulesDataStore::LookupUrlBasedData(const char16_t* text, IURLDataItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (IsEmpty(text)) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 17, [&]() -> HRESULT {
    CComPtr<CURLBasedDataSheet> sheet;
    if (FAILED(sheets_.GetURLBasedDataSheet(sheet))) return E_FAIL;
    return sheet->LookupUrl(text, item);
  });
}

HRESULT CRulesDataStore::GetLastPageLanguages(IStringCollection** languages) {
  if (!languages) return E_POINTER;
  *languages = nullptr;
  CFrameworkScopedLock lock(lock_);
  // The remembered list decides here, not loaded_: until a page scan has succeeded there is
  // nothing to give.
  if (!lastPageLanguages_) return E_FAIL;
  *languages = CComPtr<IStringCollection>(lastPageLanguages_).Detach();
  return S_OK;
}

// The browser kind is the one given to Load. For kind 2 the sheet tries the record keyed
// default_2, then default if that is missing, and after it the site's own records. A record with
// browser mask 0x5 is passed over, since kind 2 has the bit 0x2 and 0x5 & 0x2 is 0. S_OK says that
// the sheet was there, not that a record fitted.
HRESULT CRulesDataStore::ApplyPreferences(const char16_t* site, IParsePreferences* preferences) {
  if (IsEmpty(site) || !preferences) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 18, [&]() -> HRESULT {
    CComPtr<CPreferencesSheet> sheet;
    if (FAILED(sheets_.GetPreferencesSheet(sheet))) return E_FAIL;
    // Whatever matched or not, the preferences keep their defaults where no record spoke.
    sheet->ApplySitePreferences(browserKind_, site, preferences);
    return S_OK;
  });
}

HRESULT CRulesDataStore::GetGlobalValue(const char16_t* name, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (IsEmpty(name)) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 19, [&]() -> HRESULT {
    CComPtr<CGlobalSheet> sheet;
    if (FAILED(sheets_.GetGlobalSheet(sheet))) return E_FAIL;
    return sheet->GetValue(name, text);
  });
}

HRESULT CRulesDataStore::GetRuleById(uint32_t id, CComPtr<CRuleData>& rule) {
  // Cleared before the checks, so a caller that passes a pointer already in use loses its old rule
  // even when the id is 0.
  rule.Reset();
  if (id == 0) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (!loaded_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    CComPtr<CRulesSheet> sheet;
    if (FAILED(sheets_.GetRulesSheet(sheet))) return E_FAIL;
    return sheet->GetRuleById(id, rule);
  });
}

HRESULT CreateRulesDataStore(uint32_t browserType, IFrameworkObject* eventSink, IRulesDataStore** store) {
  if (!store) return E_POINTER;
  *store = nullptr;
  CComPtr<CRulesDataStore> created = CreateFrameworkObject<CRulesDataStore>();
  if (!created) return E_OUTOFMEMORY;
  // Load, unlike Initialize, takes the browser type and returns the failure's own code. On failure
  // the local reference is released and the caller's pointer stays null; on success Detach hands
  // that reference over without counting it again.
  HRESULT hr = created->Load(browserType, eventSink);
  if (FAILED(hr)) return hr;
  *store = created.Detach();
  return S_OK;
}
