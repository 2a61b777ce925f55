// The framework's statistics component: product-usage events (an event id and sub id, two flags and
// a list of name/value texts) submitted through its object, which the core library's object factory
// makes. The stand-in keeps every submission, in order, for tests and the simulator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

constexpr CLSID CLSID_FrameworkStatistics = MakeGuid("26394572-A7A7-4B7C-AEE3-D4887A362675");

struct IFrameworkStatistics : IFrameworkObject {
  static constexpr IID iid = MakeGuid("A2A781FF-689D-484E-A6D6-636D296F86FA");
  // `count` names and values, element i of one belonging to element i of the other; with a count
  // of 0 the lists are not read. E_INVALIDARG for a count without lists or a null text in them.
  virtual HRESULT Submit(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2, DWORD count,
                         const char16_t* const* names, const char16_t* const* values) = 0;
};

struct StatisticsSubmission {
  DWORD eventId = 0;
  DWORD subId = 0;
  BYTE flag1 = 0;
  BYTE flag2 = 0;
  DWORD count = 0;
  bool listsGiven = false;
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  // The value of `name`, or null.
  const std::u16string* Find(std::u16string_view name) const;
};

// Registers the statistics class with the object factory (and unregisters it).
void RegisterStatisticsComponent();
void UnregisterStatisticsComponent();
// Accepted submissions, oldest first.
std::vector<StatisticsSubmission> StatisticsSubmissions();
// The next submission is refused with `failure` (kept out of the list).
void FailNextStatisticsSubmission(HRESULT failure);
void ClearStatisticsSubmissions();
