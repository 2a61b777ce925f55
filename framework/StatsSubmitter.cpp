/*
 * Turns usage events into calls on a statistics object. The number and pair forms build two
 * parallel text lists and pass them to SubmitLists, which checks their lengths; that path and the
 * event without data end in SubmitCore. SubmitCore creates the shared statistics object on first
 * use and keeps its lock through the submission, so calls on one submitter run one after another.
 */
#include "framework/StatsSubmitter.h"

#include <optional>

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"

namespace {

constexpr GUID kTraceId = MakeGuid("27E7428C-B2C2-4E2E-9CE4-0F298B96CD00");

// 255 becomes "FF", without prefix or padding. An empty optional means that formatting failed,
// which the callers report as E_OUTOFMEMORY.
std::optional<std::u16string> Hex(DWORD value) { return TryFormatWide(u"%X", value); }

}  // namespace

HRESULT CStatsSubmitter::SubmitEvent(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2) {
  return SubmitCore(eventId, subId, flag1, flag2, 0, nullptr, nullptr);
}

HRESULT CStatsSubmitter::SubmitNumber(DWORD eventId, DWORD subId, const char16_t* name, DWORD value, BYTE flag1,
                                      BYTE flag2) {
  if (!name) {
    KV_TRACE_ERROR(kTraceId, 1, eventId);
    return E_INVALIDARG;
  }
  std::optional<std::u16string> text = Hex(value);
  if (!text) return E_OUTOFMEMORY;
  StatsTextList names, values;
  // A null name was refused above with E_INVALIDARG; an empty one is refused by AddNameValue and
  // gives E_FAIL.
  if (!AddNameValue(names, values, name, text->c_str())) return E_FAIL;
  return SubmitLists(eventId, subId, names, values, flag1, flag2);
}

HRESULT CStatsSubmitter::SubmitPair(DWORD eventId, DWORD subId, const char16_t* name1, DWORD value1,
                                    const char16_t* name2, DWORD value2, BYTE flag1, BYTE flag2) {
  if (!name1 || !name2) return E_INVALIDARG;
  const std::u16string_view first = name1, second = name2;
  // The order matters: "Count" followed by "CountMax" is refused, while "CountMax" followed by
  // "Count" passes. Equal names are refused, and so is an empty first name, since every text
  // begins with it.
  if (second.substr(0, first.size()) == first) {
    // the statistics service would read the second as a continuation of the first
    KV_TRACE_ERROR(kTraceId, 2, name1, name2);
    return E_INVALIDARG;
  }
  std::optional<std::u16string> text1 = Hex(value1), text2 = Hex(value2);
  if (!text1 || !text2) return E_OUTOFMEMORY;
  StatsTextList names, values;
  if (!AddNameValue(names, values, name1, text1->c_str()) || !AddNameValue(names, values, name2, text2->c_str()))
    return E_FAIL;
  return SubmitLists(eventId, subId, names, values, flag1, flag2);
}

HRESULT CStatsSubmitter::SubmitLists(DWORD eventId, DWORD subId, const StatsTextList& names,
                                     const StatsTextList& values, BYTE flag1, BYTE flag2) {
  if (names.size() != values.size()) {
    KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(names.size()), static_cast<uint32_t>(values.size()));
    return E_INVALIDARG;
  }
  return SubmitCore(eventId, subId, flag1, flag2, static_cast<DWORD>(names.size()), &names, &values);
}

HRESULT CStatsSubmitter::SubmitCore(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2, DWORD count,
                                    const StatsTextList* names, const StatsTextList* values) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    if (!statistics_) {
      CComPtr<IObjectFactory> factory = GetObjectFactory();
      if (!factory) {
        // The error is read before tracing and reporting, which could change it.
        const DWORD error = GetLastError();
        KV_TRACE_ERROR(kTraceId, 5, error);
        ReportFrameworkError(HResultFromWin32(error), "StatsSubmitter.cpp:SubmitCore");
        return E_FAIL;
      }
      const HRESULT hr = factory->CreateObject(CLSID_FrameworkStatistics, IFrameworkStatistics::iid, statistics_.Out());
      // A success code without an object is a failure too. The pointer is reset, so the next
      // submission tries to create the object again.
      if (hr < 0 || !statistics_) {
        KV_TRACE_ERROR(kTraceId, 6, static_cast<uint32_t>(hr));
        ReportFrameworkError(hr, "StatsSubmitter.cpp:SubmitCore");
        statistics_.Reset();
        return E_FAIL;
      }
    }
    std::vector<const char16_t*> namePointers, valuePointers;
    // Missing lists, or lists shorter than the count, do not stop the event: it is submitted with
    // count 0 and null arrays.
    const bool withLists = count != 0 && names && values && names->size() >= count && values->size() >= count;
    if (withLists)
      for (DWORD i = 0; i < count; ++i) {
        // These pointers refer to the callers' strings, so the lists must stay unchanged until
        // Submit returns.
        namePointers.push_back((*names)[i].c_str());
        valuePointers.push_back((*values)[i].c_str());
      }
    const HRESULT hr = statistics_->Submit(eventId, subId, flag1, flag2, withLists ? count : 0,
                                           withLists ? namePointers.data() : nullptr,
                                           withLists ? valuePointers.data() : nullptr);
    KV_TRACE_INFO(kTraceId, 7, eventId, subId, withLists ? count : 0u, static_cast<uint32_t>(hr));
    // The result of Submit is passed on as it is, and the statistics object is kept even when the
    // submission failed.
    return hr;
  });
}

bool CStatsSubmitter::AddNameValue(StatsTextList& names, StatsTextList& values, const char16_t* name,
                                   const char16_t* value) {
  // An empty value is accepted; only the name must have text.
  if (!name || !value || !*name) {
    KV_TRACE_ERROR(kTraceId, 10);
    return false;
  }
  return RunGuarded(false, kTraceId, 11, [&] {
    // If adding the value throws, the name just added is removed before the exception goes on, so
    // element i of both lists still belongs together.
    names.emplace_back(name);
    try {
      values.emplace_back(value);
    } catch (...) {
      names.pop_back();  // the lists stay of one length
      throw;
    }
    return true;
  });
}
