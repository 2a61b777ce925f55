/*
 * Records usage events submitted through a factory-made object in one process-wide list. Submit
 * checks and copies its lists before it takes the lock, then either uses up an armed failure or
 * appends the event. The free functions read, arm and clear that same state under the same lock,
 * so objects made separately share one history.
 */
#include "platform/services/StatisticsComponent.h"

#include <mutex>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

struct StatisticsState {
  std::mutex lock;
  std::vector<StatisticsSubmission> submissions;
  HRESULT nextFailure = S_OK;
};

StatisticsState& State() {
  static StatisticsState s;
  return s;
}

class CFrameworkStatistics : public CLibraryObject<IFrameworkStatistics> {
 public:
  HRESULT Submit(DWORD eventId, DWORD subId, BYTE flag1, BYTE flag2, DWORD count, const char16_t* const* names,
                 const char16_t* const* values) override {
    // listsGiven notes whether either pointer was passed, even when the count is 0 and nothing is
    // read from them.
    StatisticsSubmission s{eventId, subId, flag1, flag2, count, names != nullptr || values != nullptr, {}};
    if (count && (!names || !values)) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
      if (!names[i] || !values[i]) return E_INVALIDARG;
      s.pairs.emplace_back(names[i], values[i]);
    }
    StatisticsState& st = State();
    std::lock_guard guard(st.lock);
    // The exchange disarms the failure, so it refuses one submission; a call rejected above for
    // bad arguments does not use it up.
    if (HRESULT failure = std::exchange(st.nextFailure, S_OK); failure < 0) return failure;
    st.submissions.push_back(std::move(s));
    return S_OK;
  }
};

}  // namespace

// With duplicate names the first pair wins; the pointer refers into `pairs` and lasts only while
// that list is unchanged.
const std::u16string* StatisticsSubmission::Find(std::u16string_view name) const {
  for (const auto& [n, v] : pairs)
    if (n == name) return &v;
  return nullptr;
}

void RegisterStatisticsComponent() {
  RegisterFrameworkClass(CLSID_FrameworkStatistics, [](REFIID iid, void** out) -> HRESULT {
    CComPtr<CFrameworkStatistics> statistics = MakeLibraryObject<CFrameworkStatistics>();
    if (!statistics) return FW_E_OUTOFMEMORY;
    return statistics->QueryInterface(iid, out);
  });
}

void UnregisterStatisticsComponent() { UnregisterFrameworkClass(CLSID_FrameworkStatistics); }

std::vector<StatisticsSubmission> StatisticsSubmissions() {
  std::lock_guard guard(State().lock);
  return State().submissions;
}

void FailNextStatisticsSubmission(HRESULT failure) {
  std::lock_guard guard(State().lock);
  State().nextFailure = failure;
}

void ClearStatisticsSubmissions() {
  std::lock_guard guard(State().lock);
  State().submissions.clear();
  State().nextFailure = S_OK;
}
