// Sends product-usage events to the framework's statistics component: an event id and sub id, two
// flags and a list of name/value texts. Users build one on the stack per event; the statistics
// object is made at the first submission and kept until the submitter goes.
#pragma once

#include <string>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "platform/services/StatisticsComponent.h"

// One of a record's two parallel lists: element i of the names belongs to element i of the values.
using StatsTextList = std::vector<std::u16string>;

class CStatsSubmitter {
 public:
  CStatsSubmitter() = default;
  virtual ~CStatsSubmitter() = default;
  CStatsSubmitter(const CStatsSubmitter&) = delete;
  CStatsSubmitter& operator=(const CStatsSubmitter&) = delete;

  // An event without data.
  virtual HRESULT SubmitEvent(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2);
  // One number as upper-case hexadecimal text; E_INVALIDARG without a name.
  virtual HRESULT SubmitNumber(DWORD eventId, DWORD subId, const char16_t* name, DWORD value, BYTE flag1,
                               BYTE flag2);
  // Two numbers; E_INVALIDARG when a name is missing or the second begins with the whole first.
  virtual HRESULT SubmitPair(DWORD eventId, DWORD subId, const char16_t* name1, DWORD value1, const char16_t* name2,
                             DWORD value2, BYTE flag1, BYTE flag2);
  // Makes the statistics object when there is none yet (E_FAIL, with an error report, when it
  // cannot be made) and submits; the lists are passed only with a non-zero count.
  virtual HRESULT SubmitCore(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2, DWORD count,
                             const StatsTextList* names, const StatsTextList* values);

  // E_INVALIDARG when the lists differ in length.
  HRESULT SubmitLists(DWORD eventId, DWORD subId, const StatsTextList& names, const StatsTextList& values,
                      BYTE flag1, BYTE flag2);
  // Appends copies of both texts, or neither; false for a null or empty name or a null value.
  static bool AddNameValue(StatsTextList& names, StatsTextList& values, const char16_t* name, const char16_t* value);

 private:
  CFrameworkCriticalSection lock_;
  CComPtr<IFrameworkStatistics> statistics_;
};
