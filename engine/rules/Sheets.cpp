/*
 * Holds the directory of one rules file and makes its sheets on demand. LoadHeader reads the
 * header, ParseDirectory turns it into a map from name hash to body offset, and GetSheetByHash
 * loads a body on first request through CreateSheetByName and LoadEntry. The getters by kind add a
 * cache and first look for a newer file once the reload interval has passed. State is guarded by
 * lock_, which nested calls take again, so it must allow re-entry. Clear drops what came from the
 * file and raises generation_, which tells a running load that its directory is gone.
 */
#include "engine/rules/Sheets.h"

#include <algorithm>
#include <vector>

#include "platform/corelib/ByteBuffer.h"
#include "framework/CatchConvention.h"
#include "engine/rules/DataSheet.h"
#include "engine/rules/DomainsSheet.h"
#include "framework/FrameworkResult.h"
#include "engine/rules/GlobalSheet.h"
#include "engine/rules/LanguageSheet.h"
#include "platform/corelib/ObjectFactory.h"
#include "engine/rules/PayloadReader.h"
#include "engine/rules/PreferencesSheet.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/RulesFileHandle.h"
#include "engine/rules/RulesSheet.h"
#include "platform/win32/TextConvert.h"
#include "engine/rules/URLBasedDataSheet.h"

namespace {

constexpr GUID kTraceId = MakeGuid("DF80065D-CF05-4A6F-BFFF-2778E60D872B");

// The one place a directory name becomes a sheet object.
HRESULT NewSheet(CSheets* container, SheetType type, CComPtr<CSheet>& sheet) {
  sheet.Reset();
  switch (type) {
    case SHEET_TYPE_LANGUAGE: sheet = CreateFrameworkObject<CLanguageSheet>(container); break;
    case SHEET_TYPE_DOMAINS: sheet = CreateFrameworkObject<CDomainsSheet>(container); break;
    case SHEET_TYPE_PREFERENCES: sheet = CreateFrameworkObject<CPreferencesSheet>(container); break;
    case SHEET_TYPE_GLOBAL: sheet = CreateFrameworkObject<CGlobalSheet>(container); break;
    case SHEET_TYPE_DATA: sheet = CreateFrameworkObject<CDataSheet>(container); break;
    case SHEET_TYPE_RULES: sheet = CreateFrameworkObject<CRulesSheet>(container); break;
    case SHEET_TYPE_URL_BASED_DATA: sheet = CreateFrameworkObject<CURLBasedDataSheet>(container); break;
    default: return E_INVALIDARG;
  }
  return sheet ? S_OK : E_OUTOFMEMORY;
}

// The unsigned subtraction stays right when the tick counter wraps after about 49.7 days: from
// 0xFFFFFFF0 to 0x0000EA50 is 60000 ms, so 1 minute. Part minutes are dropped.
uint32_t ElapsedMinutes(DWORD since, DWORD now) { return static_cast<DWORD>(now - since) / 60000; }

}  // namespace

CSheets::CSheets() = default;

CSheets::~CSheets() {
  CComPtr<IFrameworkObject> sink;
  {
    CFrameworkScopedLock lock(lock_);
    Clear();
    // Moves the reference without counting, so the release happens when `sink` leaves scope, after
    // the lock's block has ended.
    sink.Attach(eventSink_.Detach());
  }
  // Released outside the lock: the sink's own teardown takes its locks (the service's).
}

// Only stores the path and the sink. Nothing is opened here; the header is read when
// GetSheetByHash calls LoadHeader.
HRESULT CSheets::SetPath(const char16_t* path, IFrameworkObject* eventSink) {
  if (!path) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    if (eventSink != eventSink_.Get()) eventSink_ = eventSink;
    path_ = path;
    return S_OK;
  });
}

// Hands out a copy, so a caller can go on using the path while a reload sets path_ again.
HRESULT CSheets::GetPath(std::u16string* path) {
  if (!path) return E_POINTER;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    *path = path_;
    return S_OK;
  });
}

// Does nothing while a header is loaded. S_OK does not prove that a directory exists, since a
// length out of range returns it too; GetSheetByHash then fails at its own lookup.
HRESULT CSheets::LoadHeader(const char16_t* path) {
  if (!path) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  if (loaded_) return S_OK;
  CRulesFileHandle file;
  HRESULT hr = file.Open(path);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 3, path, hr);
    ReportRulesFileError(path, hr);
    return hr;
  }
  FILETIME written{};
  // Taken before the content is read. If the file is rewritten in between, the older time is kept,
  // and CheckFileChanged still sees the newer one.
  hr = file.GetLastWriteTime(&written);
  if (FAILED(hr)) return hr;
  path_ = path;
  uint8_t lengthBytes[4];
  size_t read = 0;
  // The length counts from the start of the file, these four bytes included. The second read
  // therefore starts at 0 again, which gives ParseDirectory the offsets and the digest input it
  // expects.
  hr = file.ReadAt(0, lengthBytes, sizeof lengthBytes, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof lengthBytes) return RULES_E_HANDLE_EOF;
  uint32_t length = 0;
  CPayloadReader(lengthBytes, sizeof lengthBytes).ReadU32(length);
  if (length < rules_file::kMinHeaderLength || length > rules_file::kMaxHeaderLength) {
    KV_TRACE_WARNING(kTraceId, 4, length);
    return S_OK;  // nothing loaded: the next request tries again
  }
  std::vector<uint8_t> header;
  if (!RunGuardedVoid(kTraceId, 5, [&] { header.resize(length); })) return E_OUTOFMEMORY;
  hr = file.ReadAt(0, header.data(), length, &read);
  if (FAILED(hr) || read != length) return E_FAIL;
  hr = ParseDirectory(header.data(), length);
  if (SUCCEEDED(hr)) {
    // Kept only after the directory was read, so a failed attempt leaves loaded_ false and the
    // next request starts over. Setting checkTick_ here makes the first change check wait a full
    // interval.
    lastWriteTime_ = FileTimeToU64(written);
    loadTick_ = checkTick_ = GetTickCount();
    loaded_ = true;
  }
  return hr;
}

// Writes into the caller's buffer: the digest field is zeroed, as the digest was computed that
// way. The buffer no longer equals the file's bytes afterwards.
HRESULT CSheets::ParseDirectory(uint8_t* header, size_t length) {
  if (!header || length < rules_file::kFirstEntryOffset) return E_FAIL;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    uint8_t digest[rules_file::kDigestSize];
    std::copy_n(header + rules_file::kDigestOffset, rules_file::kDigestSize, digest);
    std::fill_n(header + rules_file::kDigestOffset, rules_file::kDigestSize, uint8_t{0});
    HRESULT hr = VerifyMd5Digest(digest, header, length);
    if (FAILED(hr)) {
      ReportRulesFileError(path_, hr);
      return hr;
    }
    CPayloadReader reader(header, length);
    reader.Skip(rules_file::kVersionOffset);
    uint64_t version = 0;
    uint16_t reloadMinutes = 0, count = 0;
    // These fields lie before the first entry, so the length check at the top covers them, and the
    // reader then stands at the entries.
    reader.ReadU64(version);
    reader.ReadU16(reloadMinutes);
    reader.ReadU16(count);
    // Only the upper bits of the version must match; files that differ in the lower bits are
    // accepted.
    const uint64_t generation = version >> rules_file::kGenerationShift;
    if (generation != rules_file::kGeneration) {
      KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(generation), static_cast<uint32_t>(rules_file::kGeneration));
      return E_FAIL;
    }
    if (count == 0) return E_FAIL;

    // Built aside and taken only when the whole directory was read.
    std::map<uint32_t, SheetEntry> directory;
    uint32_t entries = 0;
    while (entries < count && !reader.AtEnd()) {
      uint32_t bodyOffset = 0;
      uint16_t nameWord = 0;
      if (!reader.ReadU32(bodyOffset) || !reader.ReadU16(nameWord)) return E_FAIL;
      const bool eightBit = (nameWord & rules_file::kNameEightBit) != 0;
      const uint32_t nameLength = nameWord & rules_file::kNameLengthMask;
      CComBSTR name;
      if (FAILED(ReadSheetString(eightBit, nameLength, reader.Here(), reader.Remaining(), &name))) return E_FAIL;
      reader.Skip(SheetStringBytes(eightBit, nameLength));
      // Counts entries read, including those skipped below, so the loop never reads past the
      // announced number.
      ++entries;
      std::u16string lower = ToLowerWide(name.View());
      const uint32_t hash = HashSheetName(lower);
      // Zero marks an unusable entry here: GetSheetByHash refuses hash 0, and CreateSheetByName
      // refuses offset 0.
      if (bodyOffset == 0 || hash == 0) continue;
      if (directory.count(hash)) {
        KV_TRACE_WARNING(kTraceId, 8, lower, hash);
        continue;  // the first wins
      }
      directory.emplace(hash, SheetEntry{std::move(lower), bodyOffset, 0, nullptr});
    }
    // Stored even when the directory is emptied below, so that a watched file is still checked and
    // a later version can be picked up.
    reloadMinutes_ = reloadMinutes;
    // A skipped or absent entry makes the numbers differ and empties the whole directory: a count
    // of 5 with one repeated name leaves 4. The call still succeeds, so the file counts as loaded
    // and lookups find nothing until a reload.
    if (directory.size() != count) {
      KV_TRACE_WARNING(kTraceId, 9, static_cast<uint32_t>(directory.size()), static_cast<uint32_t>(count));
      directory.clear();
    }
    directory_ = std::move(directory);
    return S_OK;
  });
}

// The caller receives a copy of the entry, whose counted sheet reference outlives a reload. The
// header is loaded on the way when it is not there yet.
HRESULT CSheets::GetSheetByHash(uint32_t hash, SheetEntry* entry) {
  if (hash == 0 || !entry) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  std::u16string path;
  if (FAILED(GetPath(&path)) || path.empty()) return E_FAIL;
  if (FAILED(LoadHeader(path.c_str()))) return E_FAIL;
  auto it = directory_.find(hash);
  if (it == directory_.end()) return E_FAIL;
  if (it->second.sheet) {
    *entry = it->second;
    return S_OK;
  }
  // A remembered failure is not tried again until the directory is replaced.
  if (it->second.failed) return E_FAIL;
  HRESULT hr = CreateSheetByName(it->second);
  // A reload inside the creation replaced the directory: look again.
  it = directory_.find(hash);
  if (it != directory_.end() && it->second.sheet) {
    *entry = it->second;
    return S_OK;
  }
  // The load can succeed and the entry still be gone after a reload; E_FAIL then keeps the caller
  // from seeing success without a sheet.
  return FAILED(hr) ? hr : E_FAIL;
}

// Makes and loads the object but does not touch the directory; CreateSheetByName decides where the
// result may be kept. The lock must be held, and `entry` must be the caller's own copy, because a
// nested load can free the directory.
HRESULT CSheets::LoadEntry(const SheetEntry& entry, CComPtr<CSheet>& sheet) {
  sheet.Reset();
  // A sheet whose load asks for its own entry (a preferences sheet filed under the domains
  // sheet's hash by a crafted name) would load itself without end: the inner request fails.
  const uint32_t hash = HashSheetName(entry.name);
  if (std::find(loading_.begin(), loading_.end(), hash) != loading_.end()) {
    KV_TRACE_ERROR(kTraceId, 16, entry.name, hash);
    return E_FAIL;
  }
  CComPtr<CSheet> made;
  // The name alone decides the class, so a body is parsed by the kind its directory name begins
  // with.
  HRESULT hr = NewSheet(this, SheetTypeForName(entry.name), made);
  if (FAILED(hr)) return hr;
  // Copies: a nested reload sets the path and sink again while this load still reads them.
  const std::u16string path = path_;
  CComPtr<IFrameworkObject> sink = eventSink_;
  if (!RunGuardedVoid(kTraceId, 17, [&] { loading_.push_back(hash); })) return E_OUTOFMEMORY;
  // Loads nest on the thread that holds the lock, so this one is the last; taken off however the
  // load ends, or the sheet could never load again.
  struct Loaded {
    std::vector<uint32_t>& loading;
    ~Loaded() { loading.pop_back(); }
  } loaded{loading_};
  hr = made->Load(path, entry, sink);
  // Set only on success; a partly parsed object is released with `made`.
  if (SUCCEEDED(hr)) sheet = std::move(made);
  return hr;
}

// Tries the load once, and a second time from a fresh directory if the file changed meanwhile. The
// hash is taken up front because it is the one way back to the entry after a reload.
HRESULT CSheets::CreateSheetByName(SheetEntry& entry) {
  CFrameworkScopedLock lock(lock_);
  std::u16string path;
  if (FAILED(GetPath(&path)) || path.empty()) return E_FAIL;
  if (entry.name.empty() || entry.bodyOffset == 0) return E_INVALIDARG;
  const uint32_t hash = HashSheetName(entry.name);
  // A sheet may fetch another while it parses (preferences need the domains sheet), and that load
  // may reload a changed file, which frees the directory `entry` lives in: only copies cross a load.
  const SheetEntry wanted{entry.name, entry.bodyOffset, 0, nullptr};
  const uint64_t generation = generation_;
  CComPtr<CSheet> sheet;
  HRESULT hr = LoadEntry(wanted, sheet);
  // Equal generations mean that no Clear ran during the load, so `entry` still lies in the
  // directory and may be written.
  if (generation_ == generation) {
    if (SUCCEEDED(hr)) {
      entry.sheet = sheet;
      return hr;
    }
    if (hr != E_ABORT) {
      // While the file is watched the failure is not remembered, and the next request tries again.
      // Otherwise GetSheetByHash refuses the entry from now on.
      if (!watching_) entry.failed = 1;
      return hr;
    }
    // The file changed since its header was read; `entry` belongs to the old directory from here on.
    if (FAILED(Reload())) return hr;
  }
  // Read again from the new directory, also when a nested load did the reload: what was parsed
  // went with the old file.
  hr = LoadHeader(path.c_str());
  if (FAILED(hr)) return hr;
  auto it = directory_.find(hash);
  if (it == directory_.end()) return E_FAIL;
  const SheetEntry fresh{it->second.name, it->second.bodyOffset, 0, nullptr};
  // Guards `it` as generation_ guarded `entry`. If generation_ was 4 at the start and the reload
  // made it 5, this holds 5; another reload during the load makes it 6, and the function returns
  // before touching the dangling iterator.
  const uint64_t again = generation_;
  hr = LoadEntry(fresh, sheet);
  // Changed once more while loading: nothing of this directory is left to keep the result in.
  if (generation_ != again) return FAILED(hr) ? hr : E_ABORT;
  if (SUCCEEDED(hr))
    it->second.sheet = sheet;
  else
    it->second.failed = 1;
  return hr;
}

// Finds only the sheet filed under the kind's exact name. One called "rules2" is also a rules
// sheet but has another hash and is reached through GetSheetByHash.
HRESULT CSheets::GetSheetByType(uint32_t type, CComPtr<CSheet>& sheet) {
  sheet.Reset();
  const std::u16string_view name = SheetTypeName(type);
  if (name.empty()) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  SheetEntry entry;
  if (FAILED(GetSheetByHash(HashSheetName(name), &entry)) || !entry.sheet) return E_FAIL;
  // The hash picks the entry but its name picks the class, so an entry with a matching hash can
  // still be of another kind.
  if (entry.sheet->GetSheetType() != type) return E_FAIL;
  sheet = entry.sheet;
  return S_OK;
}

// The lock must be held, and the returned pointer is not counted: take a reference before
// unlocking. `type` indexes the arrays before GetSheetByType checks it, so it must be one of the
// SheetType values.
CSheet* CSheets::CachedSheetLocked(uint32_t type) {
  CheckReloadLocked();
  if (!cached_[type]) {
    CComPtr<CSheet> found;
    if (FAILED(GetSheetByType(type, found))) return nullptr;
    cached_[type] = found;
    // A newly cached object has not been checked against its class yet, so the next typed request
    // must do that again.
    typed_[type] = false;
  }
  return cached_[type].Get();
}

HRESULT CSheets::GetCachedSheet(uint32_t type, CComPtr<CSheet>& sheet) {
  sheet.Reset();
  CFrameworkScopedLock lock(lock_);
  CSheet* found = CachedSheetLocked(type);
  if (!found) return E_FAIL;
  sheet = found;
  return S_OK;
}

// The dynamic_cast runs once per cached object; typed_ remembers that it passed, and later calls
// use the cheaper static_cast. Each type number must therefore go with one T, or the remembered
// check would stand for a different class.
template <class T>
HRESULT CSheets::GetCachedSheetOf(uint32_t type, CComPtr<T>& sheet) {
  sheet.Reset();
  CFrameworkScopedLock lock(lock_);
  CSheet* found = CachedSheetLocked(type);
  if (!found) return E_FAIL;
  if (!typed_[type]) {
    if (!dynamic_cast<T*>(found)) return E_FAIL;
    typed_[type] = true;
  }
  sheet = static_cast<T*>(found);
  return S_OK;
}

// Caches one language at a time. Asking for another replaces it, but going back does not parse
// again, because the directory keeps its loaded sheets.
HRESULT CSheets::GetLanguageSheet(std::u16string_view languageName, CComPtr<CSheet>& sheet) {
  sheet.Reset();
  if (languageName.empty()) return E_INVALIDARG;
  const uint32_t hash = HashSheetName(languageName);
  if (hash == 0) return E_FAIL;
  CFrameworkScopedLock lock(lock_);
  CheckReloadLocked();
  if (cached_[SHEET_TYPE_LANGUAGE] && languageHash_ == hash) {
    sheet = cached_[SHEET_TYPE_LANGUAGE];
    return S_OK;
  }
  SheetEntry entry;
  if (FAILED(GetSheetByHash(hash, &entry)) || !entry.sheet || entry.sheet->GetSheetType() != SHEET_TYPE_LANGUAGE)
    return E_INVALIDARG;
  // These three change together: languageHash_ says which language both the cached sheet and the
  // typed pointer belong to.
  cached_[SHEET_TYPE_LANGUAGE] = entry.sheet;
  languageSheet_ = dynamic_cast<CLanguageSheet*>(entry.sheet.Get());
  languageHash_ = hash;
  sheet = entry.sheet;
  return S_OK;
}

HRESULT CSheets::GetDomainsSheet(CComPtr<CSheet>& sheet) { return GetCachedSheet(SHEET_TYPE_DOMAINS, sheet); }
HRESULT CSheets::GetPreferencesSheet(CComPtr<CSheet>& sheet) { return GetCachedSheet(SHEET_TYPE_PREFERENCES, sheet); }
HRESULT CSheets::GetURLBasedDataSheet(CComPtr<CSheet>& sheet) {
  return GetCachedSheet(SHEET_TYPE_URL_BASED_DATA, sheet);
}

namespace {
// Passes a failed lookup on unchanged and turns a sheet of another class into E_FAIL; `typed` is
// null in both cases.
template <class T>
HRESULT AsKind(HRESULT hr, const CComPtr<CSheet>& sheet, CComPtr<T>& typed) {
  typed.Reset();
  if (FAILED(hr)) return hr;
  T* kind = dynamic_cast<T*>(sheet.Get());
  if (!kind) return E_FAIL;
  typed = kind;
  return S_OK;
}
}  // namespace

HRESULT CSheets::GetDataSheet(CComPtr<CDataSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_DATA, sheet);
}

HRESULT CSheets::GetRulesSheet(CComPtr<CRulesSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_RULES, sheet);
}

HRESULT CSheets::GetGlobalSheet(CComPtr<CGlobalSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_GLOBAL, sheet);
}

HRESULT CSheets::GetLanguageSheet(std::u16string_view languageName, CComPtr<CLanguageSheet>& sheet) {
  sheet.Reset();
  if (languageName.empty()) return E_INVALIDARG;
  const uint32_t hash = HashSheetName(languageName);
  if (hash == 0) return E_FAIL;
  {
    // The sheet asked for last, typed once when it was cached: label matching asks for it per label.
    CFrameworkScopedLock lock(lock_);
    CheckReloadLocked();
    if (languageSheet_ && languageHash_ == hash) {
      sheet = languageSheet_;
      return S_OK;
    }
  }
  // On a miss the lock has been released and the general overload takes it again. That overload
  // also fills languageSheet_, so the next request for this language ends in the block above.
  CComPtr<CSheet> found;
  return AsKind(GetLanguageSheet(languageName, found), found, sheet);
}

HRESULT CSheets::GetDomainsSheet(CComPtr<CDomainsSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_DOMAINS, sheet);
}

HRESULT CSheets::GetPreferencesSheet(CComPtr<CPreferencesSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_PREFERENCES, sheet);
}

HRESULT CSheets::GetURLBasedDataSheet(CComPtr<CURLBasedDataSheet>& sheet) {
  return GetCachedSheetOf(SHEET_TYPE_URL_BASED_DATA, sheet);
}

// An unknown word is not an error: it returns S_OK with *value 0, so callers must test the value.
// A word registered with value 0 gives E_FAIL. The language name is filled in only while its sheet
// is loaded, and the caller frees it with SysFreeString.
HRESULT CSheets::LookupLanguageWord(std::u16string_view word, uint32_t* value, BSTR* languageName) {
  if (!value) return E_POINTER;
  *value = 0;
  if (languageName) *languageName = nullptr;
  if (word.empty()) return E_INVALIDARG;
  const uint32_t hash = HashSheetName(ToLowerWide(word));
  if (hash == 0) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  CheckReloadLocked();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    auto it = languageWords_.find(hash);
    if (it == languageWords_.end()) return S_OK;
    *value = it->second.value;
    if (languageName) {
      auto sheet = directory_.find(it->second.sheetHash);
      if (sheet != directory_.end() && sheet->second.sheet) {
        *languageName = SysAllocStringLen(sheet->second.name.data(), static_cast<UINT>(sheet->second.name.size()));
        if (!*languageName) return E_OUTOFMEMORY;
      }
    }
    return *value != 0 ? S_OK : E_FAIL;
  });
}

void CSheets::RegisterLanguageWord(uint32_t sheetHash, uint32_t wordHash, uint32_t value) {
  if (sheetHash == 0 || wordHash == 0) return;
  CFrameworkScopedLock lock(lock_);
  RunGuardedVoid(kTraceId, 11, [&] {
    // emplace does not overwrite, so the first sheet to register a word keeps it, and a later one
    // is only traced.
    if (!languageWords_.emplace(wordHash, LanguageWord{value, sheetHash}).second)
      KV_TRACE_WARNING(kTraceId, 12, wordHash, sheetHash);
  });
}

void CSheets::CheckReload() {
  CFrameworkScopedLock lock(lock_);
  CheckReloadLocked();
}

// With an interval of 5, nothing happens at 4 minutes 59 seconds, since that counts as 4. Clear
// zeroes reloadMinutes_, so after a reload this returns at once until LoadHeader has read the new
// header.
void CSheets::CheckReloadLocked() {
  if (!watching_ || reloadMinutes_ == 0) return;
  const DWORD now = GetTickCount();
  if (ElapsedMinutes(checkTick_, now) < reloadMinutes_) return;
  // Only E_ABORT means a newer file. Other failures, such as a file that cannot be opened, leave
  // the present sheets in use until the next interval.
  if (CheckFileChanged() == E_ABORT) Reload();
  checkTick_ = now;
}

// CSheet::Load calls this before it reads a body and stops on failure, so no body is loaded that
// way while watching_ is false. The header must be loaded first: Clear sets lastWriteTime_ to 0,
// and nearly every file is newer than that.
HRESULT CSheets::CheckFileChanged() {
  CFrameworkScopedLock lock(lock_);
  if (!watching_) return E_FAIL;
  std::u16string path;
  if (FAILED(GetPath(&path)) || path.empty()) return E_FAIL;
  CRulesFileHandle file;
  HRESULT hr = file.Open(path);
  if (FAILED(hr)) {
    ReportRulesFileError(path, hr);
    return E_FAIL;
  }
  FILETIME written{};
  hr = file.GetLastWriteTime(&written);
  if (FAILED(hr)) return hr;
  const uint64_t now = FileTimeToU64(written);
  if (lastWriteTime_ < now) {
    KV_TRACE_INFO(kTraceId, 13, lastWriteTime_, now);
    return E_ABORT;
  }
  return S_OK;  // an older file does not count as changed
}

// Reads nothing from the file: it drops the old state, and the next LoadHeader reads the new
// header. The path and the sink are held in locals because SetPath stores both again.
HRESULT CSheets::Reload() {
  CFrameworkScopedLock lock(lock_);
  if (!watching_) return E_FAIL;
  std::u16string path;
  if (FAILED(GetPath(&path)) || path.empty()) return E_FAIL;
  Clear();
  // Turned on again only after the path was stored; if that fails, the object stays unwatched and
  // CheckFileChanged refuses from then on.
  watching_ = false;
  CComPtr<IFrameworkObject> sink = eventSink_;
  HRESULT hr = SetPath(path.c_str(), sink);
  if (SUCCEEDED(hr))
    watching_ = true;
  else
    KV_TRACE_WARNING(kTraceId, 14, path, hr);
  return hr;
}

// The path, the sink and the watching flag survive, as Reload needs them. Sheets already handed
// out live on through their callers' references.
void CSheets::Clear() {
  CFrameworkScopedLock lock(lock_);
  languageHash_ = 0;
  languageSheet_ = nullptr;
  for (auto& sheet : cached_) sheet.Reset();
  typed_.fill(false);
  lastWriteTime_ = 0;
  reloadMinutes_ = 0;
  directory_.clear();
  // Must go with every clearing of the directory: CreateSheetByName relies on it to know whether
  // its entry or iterator is still valid.
  ++generation_;
  languageWords_.clear();
  transform_.Reset();
  loaded_ = false;
}

HRESULT CSheets::TransformBody(const uint8_t* payload, size_t size, std::vector<uint8_t>& output) {
  output.clear();
  if (!payload || size == 0) return E_INVALIDARG;
  if (size > kMaxByteBufferSize) return E_FAIL;
  CFrameworkScopedLock lock(lock_);
  // Made for the first body that needs it and shared by later ones until Clear releases it.
  if (!transform_) {
    CComPtr<IObjectFactory> factory = GetObjectFactory();
    if (!factory) return E_OUTOFMEMORY;
    CComPtr<IRulesBodyTransform> transform;
    if (FAILED(factory->CreateObject(CLSID_RulesBodyTransform, IRulesBodyTransform::iid, transform.Out())) ||
        !transform)
      return E_FAIL;
    transform_ = transform;
  }
  CComPtr<IByteBuffer> input = CreateByteBuffer();
  CComPtr<IByteBuffer> result = CreateByteBuffer();
  if (!input || !result) return E_OUTOFMEMORY;
  if (!input->Assign(payload, static_cast<DWORD>(size))) return E_FAIL;
  input->Rewind();
  HRESULT hr = transform_->Transform(input, result);
  // Transform reports framework codes, which are converted so that callers get an HRESULT as from
  // every other path.
  if (FAILED(hr)) return FrameworkCodeToHResult(hr);
  result->Rewind();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    // Copied out because the result buffer is released on return, while the caller parses from
    // `output`.
    const BYTE* bytes = result->GetData();
    output.assign(bytes, bytes + result->GetSize());
    return S_OK;
  });
}

// Reports the stored time without looking at the file; it is 0 until a header is loaded and again
// after Clear.
uint64_t CSheets::GetLastWriteTime() {
  CFrameworkScopedLock lock(lock_);
  return lastWriteTime_;
}

// When the check finds a newer file, Clear has reset the time and this returns 0 until the next
// sheet request reads the new header.
uint64_t CSheets::CheckedLastWriteTime() {
  CFrameworkScopedLock lock(lock_);
  CheckReloadLocked();
  return lastWriteTime_;
}

// True once a header was accepted, even if its directory was emptied for a wrong count.
bool CSheets::IsLoaded() {
  CFrameworkScopedLock lock(lock_);
  return loaded_;
}

bool CSheets::IsWatching() {
  CFrameworkScopedLock lock(lock_);
  return watching_;
}

// A value of 0 turns the timed check off; it is also what Clear leaves behind.
uint16_t CSheets::GetReloadMinutes() {
  CFrameworkScopedLock lock(lock_);
  return reloadMinutes_;
}

// Counts directory entries whether or not their sheets have been loaded.
size_t CSheets::GetDirectorySize() {
  CFrameworkScopedLock lock(lock_);
  return directory_.size();
}
