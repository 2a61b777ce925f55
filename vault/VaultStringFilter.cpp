/*
 * Keeps a list of records under one key of a property collection and searches it by substring.
 * AddRecords creates the collection and the list on first use and has MergeRecords update that
 * list in place. Search runs MatchRecord on the cached records, groups the hits by the field that
 * matched and builds a new list from the groups. The methods share one lock and re-enter it when
 * they call each other. SetCrypto has to come before a search that is to read protected fields.
 */
#include "vault/VaultStringFilter.h"

#include <map>
#include <string>

#include "framework/CatchConvention.h"
#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "vault/VaultRecord.h"
#include "framework/WipingString.h"

namespace {

constexpr GUID kTraceId = MakeGuid("BA7D5452-D831-40E8-9F8D-87F4787095C9");
// Search reads this many entries from its `fields` argument, which carries no length, so the
// caller's array must hold at least three.
constexpr DWORD kSearchFieldCount = 3;

// Field 0 of a record as plain text; false when it is missing.
bool ReadItemId(IPropertyCollection* record, std::u16string& id) {
  CComBSTR text;
  if (!record || !record->GetString(VAULT_FIELD_ID, &text)) return false;
  id = text.ToString();
  return true;
}

// Lower-cases in place: a protected field's text never leaves its wiping string.
void LowerInPlace(CStringW& text) {
  const int32_t length = text.GetLength();
  if (length == 0) return;
  char16_t* buffer = text.GetBuffer();
  for (int32_t i = 0; i < length; ++i) buffer[i] = ToLowerWide(buffer[i]);
  // Lower-casing replaces one UTF-16 unit with one unit, so the original length still holds.
  text.ReleaseBuffer(length);
}

}  // namespace

void CVaultStringFilter::SetCrypto(IVaultCrypto* crypto) {
  CFrameworkScopedLock lock(lock_);
  crypto_ = crypto;
}

HRESULT CVaultStringFilter::AddRecords(IObjectList* list) {
  CFrameworkScopedLock lock(lock_);
  if (!list) return E_INVALIDARG;
  if (!cache_) {
    cache_ = CreatePropertyCollection();
    if (!cache_) {
      KV_TRACE_ERROR(kTraceId, 1);
      return E_OUTOFMEMORY;
    }
  }
  CComPtr<IObjectList> cached;
  // The merge works through this pointer and nothing is stored back afterwards, so it relies on
  // the collection handing out the list itself.
  if (!cache_->GetObject(kFilterRecordsKey, IObjectList::iid, cached.Out()) || !cached) {
    cached = CreateObjectList();
    if (!cached || !cache_->SetObject(kFilterRecordsKey, cached)) {
      KV_TRACE_ERROR(kTraceId, 2);
      return E_OUTOFMEMORY;
    }
  }
  HRESULT hr = MergeRecords(list, cached);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT CVaultStringFilter::MergeRecords(IObjectList* added, IObjectList* cached) {
  if (!added || !cached) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    const DWORD count = added->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CComPtr<IPropertyCollection> record;
      if (!GetPropertyCollectionAt(added, i, record)) return E_FAIL;
      if (record->GetCount() == 0) return E_INVALIDARG;
      std::u16string id;
      if (!ReadItemId(record, id) || id.empty()) return E_INVALIDARG;
      bool replaced = false;
      // Read again for each added record, since an append lengthens the list. Two added records
      // with the same id therefore end as one entry, the later replacing the earlier.
      const DWORD cachedCount = cached->GetCount();
      for (DWORD j = 0; j < cachedCount; ++j) {
        CComPtr<IPropertyCollection> old;
        std::u16string oldId;
        if (!GetPropertyCollectionAt(cached, j, old) || !ReadItemId(old, oldId)) return E_FAIL;
        if (!WideEqualsIgnoreCase(oldId, id)) continue;
        // The new record goes in first, so that a failure loses neither.
        if (!cached->InsertAt(j, record)) return E_FAIL;
        // The insert pushed the old record one place down: with j = 2 the new one sits at 2 and
        // the old at 3, which is removed. If that fails, removing j takes the new one out again.
        if (!cached->RemoveAt(j + 1)) {
          cached->RemoveAt(j);
          return E_FAIL;
        }
        replaced = true;
        break;
      }
      if (!replaced && !cached->Append(record)) return E_FAIL;
    }
    return S_OK;
  });
}

HRESULT CVaultStringFilter::MatchRecord(const char16_t* text, IPropertyCollection* record, const DWORD* fields,
                                        DWORD count, DWORD* matched) {
  if (!text || !fields || !record) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    CVaultRecord vaultRecord;
    vaultRecord.SetCollection(record);
    vaultRecord.SetCrypto(crypto_);
    CWipingString needle(text);
    LowerInPlace(needle);
    for (DWORD i = 0; i < count; ++i) {
      CWipingString value;
      // An unreadable field counts as no match, so a later field can still hit.
      if (!vaultRecord.GetString(fields[i], value)) continue;
      LowerInPlace(value);
      // An empty needle is found at position 0, so empty text matches the first readable field.
      if (value.ToView().find(needle.ToView()) == std::u16string_view::npos) continue;
      if (matched) *matched = fields[i];
      return S_OK;
    }
    return HR_FILTER_NOT_FOUND;
  });
}

HRESULT CVaultStringFilter::Search(const char16_t* text, const DWORD* fields, IObjectList** out) {
  if (!text || !fields || !out) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  CComPtr<IObjectList> cached;
  if (!cache_ || !cache_->GetObject(kFilterRecordsKey, IObjectList::iid, cached.Out()) || !cached)
    return HR_FILTER_NOT_FOUND;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    // Equal keys keep their insertion order, which preserves the cached order within a field. A
    // record is entered once, under the first field that matched.
    std::multimap<DWORD, CComPtr<IPropertyCollection>> byField;
    const DWORD count = cached->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CComPtr<IPropertyCollection> record;
      if (!GetPropertyCollectionAt(cached, i, record)) continue;
      DWORD field = 0;
      HRESULT hr = MatchRecord(text, record, fields, kSearchFieldCount, &field);
      // The ordinary outcome for most searches' records is also a failure code, so it is sorted
      // out before FAILED to keep it from being traced as an error.
      if (hr == HR_FILTER_NOT_FOUND) continue;
      if (FAILED(hr)) {
        KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(hr));
        continue;
      }
      byField.emplace(field, record);
    }
    if (byField.empty()) return HR_FILTER_NOT_FOUND;
    CComPtr<IObjectList> result = CreateObjectList();
    if (!result) return E_OUTOFMEMORY;
    // Walks the caller's array because the map sorts by field number: for fields 7, 2, 5 the map
    // holds 2, 5, 7, yet hits on 7 must come first.
    for (DWORD f = 0; f < kSearchFieldCount; ++f) {
      // A field named twice lists its records once.
      bool seen = false;
      for (DWORD e = 0; e < f; ++e) seen = seen || fields[e] == fields[f];
      if (seen) continue;
      auto [first, last] = byField.equal_range(fields[f]);
      for (auto it = first; it != last; ++it)
        if (!result->Append(it->second)) KV_TRACE_ERROR(kTraceId, 8);
    }
    // Failed appends are only traced, so the list can be empty although there were hits.
    if (result->GetCount() == 0) return HR_FILTER_NOT_FOUND;
    *out = result.Detach();
    return S_OK;
  });
}

HRESULT CVaultStringFilter::Clear() {
  CFrameworkScopedLock lock(lock_);
  // Only the key is removed; the collection stays, and the next AddRecords puts a fresh list into
  // it.
  if (!cache_ || !cache_->HasKey(kFilterRecordsKey)) return S_OK;
  if (!cache_->Remove(kFilterRecordsKey)) {
    KV_TRACE_ERROR(kTraceId, 9);
    return E_FAIL;
  }
  return S_OK;
}
