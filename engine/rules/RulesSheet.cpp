/*
 * Turns the payload of a rules sheet into rule objects in two stages. Parse copies the payload,
 * checks record after record and notes in records_ only where each lies and how many parts it has.
 * GetRuleById later builds the rule from those bytes on first request and keeps it in made_, so
 * repeated requests get the same object. The Check methods and their Read counterparts walk the
 * same layout, so a change to one belongs in the other as well.
 */
#include "engine/rules/RulesSheet.h"

#include <algorithm>
#include <map>

#include "framework/CatchConvention.h"
#include "platform/win32/ComString.h"
#include "engine/rules/RulesFile.h"

namespace {
constexpr GUID kTraceId = MakeGuid("C2F0F630-DBB4-4E4B-8556-02CE8BB76BC6");
// Record word and rule id.
constexpr uint32_t kRecordHeadSize = 8;
}  // namespace

CRulesSheet::~CRulesSheet() = default;

HRESULT CRulesSheet::Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool /*numericNames*/) {
  if (!payload || !rowSink) return E_INVALIDARG;
  {
    // A sheet parsed again starts over: no record may point into the payload it replaces.
    std::lock_guard<std::mutex> guard(madeLock_);
    made_.clear();
    records_.clear();
  }
  HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    // Kept as read: the rules are made from it when asked for.
    payload_.reset(new uint8_t[size ? size : 1]);
    std::copy_n(payload, size, payload_.get());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // Reads from the copy, not from the caller's buffer: record offsets are taken relative to
  // payload_ and must stay valid after Parse returns.
  CPayloadReader reader(payload_.get(), size);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return E_FAIL;
  uint32_t read = 0;
  while (read < count && !reader.AtEnd()) {
    hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&] { return CheckRule(reader, read + 1); });
    if (FAILED(hr)) return hr;
    ++read;
  }
  // Both must hold: too few records for the count, or bytes left after the last one, fail the
  // sheet. Records noted before a failure stay in records_.
  return read == count && reader.AtEnd() ? S_OK : E_FAIL;
}

HRESULT CRulesSheet::CheckRule(CPayloadReader& reader, uint32_t number) {
  uint32_t word = 0, id = 0;
  if (!reader.ReadU32(word) || !reader.ReadU32(id)) return E_FAIL;
  // A word of 0x02000015 means two parts and a length of 21. The length counts the eight bytes of
  // word and id just read, so 13 bytes follow.
  const uint32_t partCount = word >> rules_file::kRecordPartShift;
  const uint32_t length = word & rules_file::kRecordLengthMask;
  // The test against the head size comes first, as the subtraction after it would wrap for a
  // shorter length.
  if (length < kRecordHeadSize || id == 0 || length - kRecordHeadSize > reader.Remaining()) {
    KV_TRACE_ERROR(kTraceId, 2, number, length, id);
    return E_FAIL;
  }
  // Everything of the rule lies inside its own record.
  CPayloadReader record(reader.Here(), length - kRecordHeadSize);
  uint8_t references = 0;
  if (!record.ReadU8(references) || !record.Skip(uint64_t(references) * 4)) return E_FAIL;
  HRESULT hr = CheckScriptItems(record);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 3, number, id, hr);
    return hr;
  }
  hr = CheckRuleParts(partCount, record);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 4, number, id, hr);
    return hr;
  }
  if (!record.AtEnd()) {
    // The record's length and its content disagree.
    KV_TRACE_ERROR(kTraceId, 5, number, id, static_cast<uint32_t>(record.Remaining()));
    return E_FAIL;
  }
  // Taken before the skip, so it points just past word and id, where MakeRule starts reading.
  const size_t offset = static_cast<size_t>(reader.Here() - payload_.get());
  reader.Skip(length - kRecordHeadSize);
  // emplace leaves an existing entry alone: of two records with one id the first is used, and the
  // second costs only a warning.
  if (!records_.emplace(id, Record{offset, length - kRecordHeadSize, partCount}).second)
    KV_TRACE_WARNING(kTraceId, 6, id);
  return S_OK;
}

HRESULT CRulesSheet::CheckScriptItems(CPayloadReader& record) {
  uint8_t items = 0;
  if (!record.ReadU8(items)) return E_FAIL;
  for (uint8_t i = 0; i < items; ++i) {
    uint32_t length = 0;
    if (!record.ReadU32(length)) return E_FAIL;
    if (length == 0) continue;
    // A text that fits is only measured and skipped; no string is built at this stage.
    if (length >= 0x80000000u || SheetStringBytes(true, length) > record.Remaining()) {
      // Read as reading the rule would, for its traces and answer.
      CComBSTR text;
      const HRESULT hr = ReadSheetString(true, length, record.Here(), record.Remaining(), &text);
      KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(i + 1), length);
      return hr == RULES_E_STRING_TOO_LONG || hr == E_OUTOFMEMORY ? hr : E_FAIL;
    }
    record.Skip(length);
  }
  return S_OK;
}

// Each part is a word and its text: 0x3005 is part 3 with five bytes. Part numbers outside 1 to 9
// and empty texts fail the whole rule.
HRESULT CRulesSheet::CheckRuleParts(uint32_t partCount, CPayloadReader& record) {
  for (uint32_t i = 0; i < partCount; ++i) {
    uint16_t word = 0;
    if (!record.ReadU16(word)) return E_FAIL;
    const uint32_t part = word >> rules_file::kPartNumberShift;
    const uint32_t length = word & rules_file::kPartLengthMask;
    if (part < 1 || part > rules_file::kMaxPartNumber) {
      KV_TRACE_ERROR(kTraceId, 9, i + 1, part);
      return E_FAIL;
    }
    if (length == 0 || !record.Has(length)) return E_FAIL;
    record.Skip(length);
  }
  return S_OK;
}

// Repeats the walk of CheckRule from the reference count on, this time creating objects. out is
// set only at the end, so a rule that fails halfway is never handed out.
HRESULT CRulesSheet::MakeRule(uint32_t id, const Record& at, CComPtr<CRuleData>& out) {
  CPayloadReader record(payload_.get() + at.offset, at.length);
  CComPtr<CRuleData> rule = CreateFrameworkObject<CRuleData>();
  if (!rule) return E_OUTOFMEMORY;
  rule->SetId(id);
  uint8_t references = 0;
  if (!record.ReadU8(references) || !record.Has(uint64_t(references) * 4)) return E_FAIL;
  for (uint8_t i = 0; i < references; ++i) {
    uint32_t hash = 0;
    record.ReadU32(hash);
    if (hash == 0) continue;
    HRESULT hr = rule->AppendDataReference(hash);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = ReadScriptItems(rule, record);
  if (SUCCEEDED(hr)) hr = ReadRuleParts(rule, at.partCount, record);
  if (FAILED(hr)) return hr;
  out = rule;
  return S_OK;
}

HRESULT CRulesSheet::ReadScriptItems(CRuleData* rule, CPayloadReader& record) {
  if (!rule) return E_INVALIDARG;
  uint8_t items = 0;
  if (!record.ReadU8(items)) return E_FAIL;
  for (uint8_t i = 0; i < items; ++i) {
    uint32_t length = 0;
    if (!record.ReadU32(length)) return E_FAIL;
    if (length == 0) continue;
    CComBSTR text;
    HRESULT hr = ReadSheetString(true, length, record.Here(), record.Remaining(), &text);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(i + 1), length);
      return hr == RULES_E_STRING_TOO_LONG || hr == E_OUTOFMEMORY ? hr : E_FAIL;
    }
    record.Skip(length);
    hr = rule->AppendScriptText(text ? text.m_str : u"");
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CRulesSheet::ReadRuleParts(CRuleData* rule, uint32_t partCount, CPayloadReader& record) {
  if (!rule) return E_INVALIDARG;
  std::map<uint32_t, CComPtr<IObjectList>> lists;
  HRESULT result = RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    for (uint32_t i = 0; i < partCount; ++i) {
      uint16_t word = 0;
      if (!record.ReadU16(word)) return E_FAIL;
      const uint32_t part = word >> rules_file::kPartNumberShift;
      const uint32_t length = word & rules_file::kPartLengthMask;
      if (part < 1 || part > rules_file::kMaxPartNumber) {
        KV_TRACE_ERROR(kTraceId, 9, i + 1, part);
        return E_FAIL;
      }
      if (length == 0 || !record.Has(length)) return E_FAIL;
      // Texts with the same part number share one list in file order: parts 2, 5, 2 give two
      // lists, the one for 2 holding two texts.
      CComPtr<IObjectList>& list = lists[part];
      if (!list) list = CreateObjectList();
      if (!list) return E_OUTOFMEMORY;
      CComBSTR text;
      if (FAILED(ReadSheetString(true, length, record.Here(), record.Remaining(), &text))) return E_FAIL;
      record.Skip(length);
      if (!list->AppendString(text ? text.m_str : u"")) return E_FAIL;
    }
    return S_OK;
  });
  // The lists built so far go to the rule whether or not every part was read.
  for (auto& [part, list] : lists)
    if (list) rule->SetPart(part, list);
  return result;
}

HRESULT CRulesSheet::GetRuleById(uint32_t id, CComPtr<CRuleData>& rule) {
  rule.Reset();
  if (id == 0) return E_INVALIDARG;
  auto it = records_.find(id);
  if (it == records_.end()) return E_INVALIDARG;
  // The lock covers lookup and making together, so two callers asking for one id at once cannot
  // build two objects.
  std::lock_guard<std::mutex> guard(madeLock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    CComPtr<CRuleData>& made = made_[id];
    if (!made) {
      HRESULT hr = MakeRule(id, it->second, made);
      if (FAILED(hr)) {
        // Takes out the empty slot that made_[id] added; the next request for the id tries again.
        made_.erase(id);
        return hr;
      }
    }
    rule = made;
    return S_OK;
  });
}
