/*
 * Answers statistics write requests on a command channel and keeps their results in memory.
 * StartStatsDataStore registers HandleWrite, which checks a payload in full, then updates the kept
 * value and appends the request under one lock. The query functions return copies taken under that
 * lock, so a reader sees the value and the request of a write together or not at all within one
 * call.
 */
#include "platform/services/StatsDataStore.h"

#include <map>
#include <mutex>
#include <tuple>

#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/services/CommandChannel.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct StoreState {
  std::mutex lock;
  std::vector<StatsWriteRecord> requests;
  std::map<std::tuple<std::u16string, std::u16string, DWORD>, DWORD> values;
};

StoreState& State() { return ProcessWide<StoreState>(); }

bool TextObject(IPropertyCollection* payload, DWORD key, std::u16string* out) {
  CComPtr<IFrameworkString> text;
  if (!payload->GetObject(key, IFrameworkString::iid, text.Out()) || !text) return false;
  *out = text->GetText();
  return true;
}

HRESULT HandleWrite(const GUID& command, IFrameworkObject* payloadObject, IFrameworkObject**) {
  if (command != CMDID_STATSSERVER_WRITEREQUEST) return E_NOTIMPL;
  CComPtr<IPropertyCollection> payload = QueryAs<IPropertyCollection>(payloadObject);
  StatsWriteRecord record;
  // Everything is checked before the lock is taken, so a refused request changes neither the
  // values nor the list.
  if (!payload || !TextObject(payload, STATSKEY_VAULTID, &record.vaultId) ||
      !TextObject(payload, STATSKEY_NAME, &record.name) || !payload->GetDword(STATSKEY_DATE, &record.date) ||
      !payload->GetDword(STATSKEY_MODE, &record.mode) || !payload->GetDword(STATSKEY_VALUE, &record.value) ||
      record.vaultId.empty() || record.name.empty() || record.mode > STATS_MODE_ADD)
    return E_INVALIDARG;
  StoreState& s = State();
  std::lock_guard guard(s.lock);
  // A new key starts at 0, so the first add needs no special case: adding 3 and then 4 keeps 7,
  // and a set of 5 then replaces it with 5. Sums wrap around at 32 bits.
  DWORD& kept = s.values[{record.vaultId, record.name, record.date}];
  kept = record.mode == STATS_MODE_SET ? record.value : kept + record.value;
  // Moved last, since the key and the value above are still read from the record.
  s.requests.push_back(std::move(record));
  return S_OK;
}

}  // namespace

bool StartStatsDataStore() {
  std::u16string module;
  if (!ExpandFrameworkPathMacros(kDataStoreModule, &module)) return false;
  return ServeCommandChannel(kDataStoreChannelName, CommandChannelPeer{kLocalSystemSid, module}, &HandleWrite);
}

void StopStatsDataStore() { StopServingCommandChannel(kDataStoreChannelName); }

std::vector<StatsWriteRecord> StatsDataStoreRequests() {
  StoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.requests;
}

std::optional<DWORD> StatsDataStoreValue(const std::u16string& vaultId, const std::u16string& name, DWORD date) {
  StoreState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.values.find({vaultId, name, date});
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void ResetStatsDataStore() {
  StopStatsDataStore();
  StoreState& s = State();
  std::lock_guard guard(s.lock);
  s.requests.clear();
  s.values.clear();
}
