// The login and card cache's own copy of the loaded login records, for the main popup's text
// search: merged by item id whenever the login list loads, searched without regard to case over
// three given fields (protected fields opened on the fly, and only for the comparison), and
// emptied when the cache resets.
#pragma once

#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/VaultCrypto.h"

// ERROR_NOT_FOUND as HRESULT: nothing matched, or nothing is cached.
constexpr HRESULT HR_FILTER_NOT_FOUND = MakeHr(0x80070490);
// The cache collection's key of the cached record list.
constexpr DWORD kFilterRecordsKey = 1;

class CVaultStringFilter {
 public:
  CVaultStringFilter() = default;
  virtual ~CVaultStringFilter() = default;
  CVaultStringFilter(const CVaultStringFilter&) = delete;
  CVaultStringFilter& operator=(const CVaultStringFilter&) = delete;

  // Merges the list into the cached one. E_INVALIDARG for a null list; E_OUTOFMEMORY when the cache
  // cannot be made; the merge's failure otherwise (what merged before it stays).
  HRESULT AddRecords(IObjectList* list);
  // The cached records that contain `text` in one of the three fields, those that match on the
  // first field first, then the second, then the third; within a field in cached order. 0 with a
  // new non-empty list; HR_FILTER_NOT_FOUND when nothing matched or nothing is cached; out untouched
  // on any failure.
  HRESULT Search(const char16_t* text, const DWORD* fields, IObjectList** out);
  // Forgets the cached records. E_FAIL when they are there and cannot be removed.
  HRESULT Clear();
  // The first of `count` fields of the record that contains the text, ignoring case.
  // HR_FILTER_NOT_FOUND when none does; E_INVALIDARG for a null text, field array or record.
  HRESULT MatchRecord(const char16_t* text, IPropertyCollection* record, const DWORD* fields, DWORD count,
                      DWORD* matched);
  // Each record of `added` replaces the cached one with the same id (ignoring case) in its place,
  // or goes to the end. E_INVALIDARG for a null list, a record without an id or an empty record;
  // E_FAIL for an entry that cannot be read or changed.
  HRESULT MergeRecords(IObjectList* added, IObjectList* cached);

  // The crypto object that opens protected fields during a search (counted).
  void SetCrypto(IVaultCrypto* crypto);
  // The lock of the filter, which its owner also takes around its own calls (re-entrant).
  CFrameworkCriticalSection& Lock() { return lock_; }

 private:
  CFrameworkCriticalSection lock_;
  CComPtr<IPropertyCollection> cache_;
  CComPtr<IVaultCrypto> crypto_;
};
