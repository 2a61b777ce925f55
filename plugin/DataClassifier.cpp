/*
 * Copies the fields of a vault record into a second collection under other key numbers.
 * ConvertVaultData picks a mapping table by category, walks the source's keys in their stored
 * order and hands each matching row to CopyVaultField, which copies one value and keeps its type.
 * A list of targets already written decides which row wins when several lead to the same target.
 * Because the walk follows the source and not the table, the order of the source's keys can change
 * the outcome.
 */
#include "plugin/DataClassifier.h"

#include <algorithm>
#include <span>
#include <vector>

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkValueType.h"
#include "platform/win32/ComString.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/VaultRecord.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5C1E8A37-92D4-4B6F-A0E3-7D28F4C91B56");

enum RowMode : uint8_t { ROW_END = 0, ROW_PRIMARY = 1, ROW_SECONDARY = 2 };

struct MappingRow {
  DWORD source;
  DWORD target;
  RowMode mode;
};

constexpr MappingRow kLoginRows[] = {{100, 1, ROW_PRIMARY}, {101, 2, ROW_PRIMARY}, {2004, 3, ROW_PRIMARY}};
// One source may feed several targets: 111 goes to 88, 10, 11 and 12. Several sources may also
// share a target: 113, 112 and 114 all lead to 62. If 113 comes first in the source and 112 next,
// 112 replaces it because both rows are secondary; a following 114 is then skipped, since a
// primary row does not overwrite.
constexpr MappingRow kIdentityRows[] = {
    {118, 17, ROW_PRIMARY},  {100, 14, ROW_PRIMARY},   {101, 16, ROW_PRIMARY},   {102, 15, ROW_PRIMARY},
    {2002, 70, ROW_PRIMARY}, {119, 27, ROW_PRIMARY},   {4002, 38, ROW_PRIMARY},  {104, 20, ROW_PRIMARY},
    {105, 21, ROW_PRIMARY},  {106, 24, ROW_PRIMARY},   {107, 25, ROW_PRIMARY},   {111, 88, ROW_PRIMARY},
    {111, 10, ROW_PRIMARY},  {111, 11, ROW_PRIMARY},   {111, 12, ROW_PRIMARY},   {113, 62, ROW_SECONDARY},
    {112, 62, ROW_SECONDARY}, {114, 62, ROW_PRIMARY},  {113, 65, ROW_PRIMARY},   {112, 63, ROW_PRIMARY},
    {114, 67, ROW_PRIMARY},  {115, 66, ROW_PRIMARY},   {120, 61, ROW_PRIMARY},   {108, 49, ROW_PRIMARY},
    {109, 50, ROW_PRIMARY},  {110, 51, ROW_PRIMARY}};
constexpr MappingRow kIdentityLinkRows[] = {
    {103, 28, ROW_PRIMARY}, {104, 29, ROW_PRIMARY}, {105, 30, ROW_PRIMARY}, {108, 31, ROW_PRIMARY},
    {109, 32, ROW_PRIMARY}, {106, 45, ROW_PRIMARY}, {100, 34, ROW_PRIMARY}, {107, 35, ROW_PRIMARY},
    {102, 37, ROW_PRIMARY}, {101, 36, ROW_PRIMARY}};
// Sources 101 and 109 both lead to 75 with primary rows, so the one met first in the source is
// kept.
constexpr MappingRow kWalletRows[] = {
    {102, 71, ROW_PRIMARY}, {100, 74, ROW_PRIMARY}, {101, 75, ROW_PRIMARY}, {104, 77, ROW_PRIMARY},
    {105, 78, ROW_PRIMARY}, {103, 79, ROW_PRIMARY}, {106, 80, ROW_PRIMARY}, {107, 81, ROW_PRIMARY},
    {108, 82, ROW_PRIMARY}, {109, 75, ROW_PRIMARY}};
constexpr MappingRow kAccountRows[] = {
    {2002, 113, ROW_PRIMARY}, {100, 114, ROW_PRIMARY}, {101, 58, ROW_PRIMARY}, {102, 56, ROW_PRIMARY}};
constexpr MappingRow kLinkedRows[] = {
    {118, 10005, ROW_PRIMARY},   {100, 10002, ROW_PRIMARY},   {101, 10004, ROW_PRIMARY},
    {102, 10003, ROW_PRIMARY},   {4002, 10026, ROW_PRIMARY},  {104, 10008, ROW_PRIMARY},
    {105, 10009, ROW_PRIMARY},   {106, 10012, ROW_PRIMARY},   {107, 10013, ROW_PRIMARY},
    {111, 10015, ROW_PRIMARY},   {113, 10036, ROW_SECONDARY}, {112, 10036, ROW_SECONDARY},
    {114, 10036, ROW_PRIMARY}};
constexpr MappingRow kLinkedLinkRows[] = {
    {103, 10016, ROW_PRIMARY}, {104, 10017, ROW_PRIMARY}, {105, 10018, ROW_PRIMARY}, {108, 10019, ROW_PRIMARY},
    {109, 10020, ROW_PRIMARY}, {106, 10033, ROW_PRIMARY}, {100, 10022, ROW_PRIMARY}, {107, 10023, ROW_PRIMARY},
    {102, 10025, ROW_PRIMARY}, {101, 10024, ROW_PRIMARY}};

// The position in this array is the category number, so the order must match the callers'
// numbering and kIdentityCategory must stay the index of kIdentityRows.
constexpr std::span<const MappingRow> kTables[kVaultDataCategoryCount] = {
    kLoginRows, kIdentityRows, kIdentityLinkRows, kWalletRows, kAccountRows, kLinkedRows, kLinkedLinkRows};

constexpr DWORD kIdentityCategory = 1;

struct WrittenTarget {
  DWORD target;
  RowMode mode;
};

// An identity's birth-date parts 108 and 109 hold "0" when the user left them unset.
bool IsUnsetDatePart(const CVaultRecord& record, DWORD field) {
  // A field that cannot be read does not count as unset, so its copy is still attempted. The text
  // must be exactly "0"; "00" would be copied.
  CWipingString text;
  return record.GetString(field, text) && text == u"0";
}

}  // namespace

HRESULT CopyVaultField(ULONGLONG sourceKey, ULONGLONG targetKey, IPropertyCollection* source,
                       IPropertyCollection* target) {
  if (!source || !target) return E_INVALIDARG;
  // Keeps the low 32 bits of each key: 0x100000064 addresses field 100.
  const DWORD from = static_cast<DWORD>(sourceKey);
  const DWORD to = static_cast<DWORD>(targetKey);
  // A break from a case means that the value could not be read and leads to the shared trace and
  // E_UNEXPECTED at the end. Write failures return E_FAIL inside their case.
  switch (const DWORD kind = source->GetValueType(from)) {
    case FW_TYPE_BOOL: {
      BYTE value = 0;
      if (!source->GetBool(from, &value)) break;
      if (target->SetBool(to, value != 0)) return S_OK;
      KV_TRACE_ERROR(kTraceId, 2, from, to);
      return E_FAIL;
    }
    case FW_TYPE_BSTR:
    case FW_TYPE_STRING: {
      CComBSTR text;
      const bool read = kind == FW_TYPE_BSTR ? source->GetBstr(from, &text.m_str) : source->GetString(from, &text.m_str);
      if (!read) break;
      // The value may be a secret: the copy is wiped before it is freed.
      const bool written = kind == FW_TYPE_BSTR ? target->SetBstr(to, text) : target->SetString(to, text ? text.m_str : u"");
      // Runs before the write result is tested, so the copy is wiped on the failure path too. It
      // has to follow the write, which still needs the text.
      if (text) std::fill_n(text.m_str, SysStringLen(text), u'\0');
      if (written) return S_OK;
      KV_TRACE_ERROR(kTraceId, 3, from, to);
      return E_FAIL;
    }
    case FW_TYPE_BINARY: {
      CComPtr<IByteBuffer> buffer = CreateByteBuffer();
      if (!buffer || !source->GetBinary(from, buffer)) break;
      if (target->SetBinary(to, buffer->GetData(), buffer->GetSize())) return S_OK;
      KV_TRACE_ERROR(kTraceId, 4, from, to);
      return E_FAIL;
    }
    default:
      KV_TRACE_VERBOSE(kTraceId, 5, from, kind);
      return S_OK;
  }
  KV_TRACE_ERROR(kTraceId, 1, from);
  return E_UNEXPECTED;
}

HRESULT ConvertVaultData(DWORD category, IPropertyCollection* source, IPropertyCollection* target) {
  if (!source || !target || category >= kVaultDataCategoryCount) {
    KV_TRACE_ERROR(kTraceId, 10, category);
    return E_INVALIDARG;
  }
  // Safe to index because the category was checked against the table count above.
  const std::span<const MappingRow> rows = kTables[category];
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    // The identity is read in clear only for its two date parts.
    CVaultRecord clear;
    if (category == kIdentityCategory) {
      clear.SetCollection(source);
      clear.SetCrypto(GetSharedVaultCrypto());
    }
    std::vector<WrittenTarget> written;
    const DWORD count = source->GetCount();
    for (DWORD index = 0; index < count; ++index) {
      DWORD key = 0;
      if (!source->GetKeyAt(index, &key)) continue;
      for (const MappingRow& row : rows) {
        if (row.mode == ROW_END) break;
        if (row.source != key) continue;
        // Points into the vector, so it is valid just until the vector grows. The push_back below
        // runs only when no entry was found, which keeps the two apart.
        WrittenTarget* noted = nullptr;
        for (WrittenTarget& entry : written)
          if (entry.target == row.target) noted = &entry;
        // A primary value stays; a secondary one gives way only to another secondary row.
        if (noted && (noted->mode == ROW_PRIMARY || row.mode == ROW_PRIMARY)) continue;
        // Targets 49 and 50 are fed by fields 108 and 109. If 108 holds "0", target 49 is neither
        // written nor noted, so the engine's collection gets no value for it from this row.
        if (category == kIdentityCategory && (row.target == 49 || row.target == 50) &&
            IsUnsetDatePart(clear, row.target == 49 ? 108 : 109))
          continue;
        // Copies from the source itself and not from the clear record, so values are passed on in
        // their stored form. A failed copy is traced and the remaining fields still go through.
        const HRESULT hr = CopyVaultField(key, row.target, source, target);
        if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 12, key, row.target, static_cast<uint32_t>(hr));
        if (noted) noted->mode = row.mode;
        else written.push_back({row.target, row.mode});
      }
    }
    return S_OK;
  });
}
