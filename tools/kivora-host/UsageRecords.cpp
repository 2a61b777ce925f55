/*
 * Reports what one run added to the usage records. Begin keeps a snapshot of the hit count of each
 * telemetry key; Print reads the counts again and lists the keys that are new or whose count
 * differs. The statistics events come straight from StatisticsSubmissions and are compared with
 * nothing. Begin has to come before the module's work, for without a snapshot each key already in
 * the store would count as written.
 */
#include "tools/kivora-host/UsageRecords.h"

#include <string>
#include <vector>

#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/StatisticsComponent.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr char16_t kTelemetryRoot[] = u"HVD\\Support\\Telemetry\\Kivora";

// Every event key under the root with its stored hit count.
std::map<std::u16string, unsigned> TelemetryHits() {
  std::map<std::u16string, unsigned> hits;
  CComPtr<ISettingsManager> manager = HostSettingsManager();
  CComPtr<ISettingsKey> root;
  DWORD count = 0;
  // When the manager, the root or its count cannot be had, the map is empty; after such a Begin,
  // Print takes each key it finds as written.
  if (!manager || manager->OpenKey(kTelemetryRoot, root.Put()) != FW_S_OK || root->GetSubKeyCount(&count) != FW_S_OK)
    return hits;
  for (DWORD i = 0; i < count; ++i) {
    char16_t name[256] = {};
    DWORD size = 256;
    if (root->GetSubKeyName(i, name, &size) != FW_S_OK) continue;
    CComPtr<ISettingsKey> key;
    // A key whose hits value cannot be read stays in the map with 0, so Print still lists it if it
    // is new.
    DWORD value = 0;
    if (manager->OpenKey((std::u16string(kTelemetryRoot) + u"\\" + name).c_str(), key.Put()) == FW_S_OK)
      key->GetDword(u"hits", &value);
    hits[name] = value;
  }
  return hits;
}

}  // namespace

CComPtr<ISettingsManager> HostSettingsManager() {
  CComPtr<IComponentFactory> factory;
  CComPtr<ISettingsManager> manager;
  if (SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()) == FW_S_OK)
    factory->CreateObject(ISettingsManager::iid, manager.Out());
  return manager;
}

void CUsageRecords::Begin() { hitsBefore_ = TelemetryHits(); }

void CUsageRecords::Print(FILE* out) const {
  const std::vector<StatisticsSubmission> events = StatisticsSubmissions();
  std::fprintf(out, "kivora-host: statistics events received: %s\n", events.empty() ? "none" : std::to_string(events.size()).c_str());
  for (const StatisticsSubmission& e : events) {
    std::string line = "  event " + std::to_string(e.eventId) + "." + std::to_string(e.subId) + " (flags " +
                       std::to_string(e.flag1) + "," + std::to_string(e.flag2) + ")";
    for (const auto& [name, value] : e.pairs) line += " " + Utf16ToUtf8(name) + "=\"" + Utf16ToUtf8(value) + "\"";
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::vector<std::pair<std::u16string, unsigned>> written;
  for (const auto& [name, hits] : TelemetryHits()) {
    auto before = hitsBefore_.find(name);
    // Any difference counts, not only a rise: 3 before and 5 now is listed as hits=5, the stored
    // total and not the 2 that were added.
    if (before == hitsBefore_.end() || before->second != hits) written.emplace_back(name, hits);
  }
  std::fprintf(out, "kivora-host: telemetry keys written: %s\n", written.empty() ? "none" : std::to_string(written.size()).c_str());
  for (const auto& [name, hits] : written) {
    const size_t times = CSettingsStore::ValueNames(std::u16string(kTelemetryRoot) + u"\\" + name + u"\\timestamps").size();
    std::fprintf(out, "  %s\\%s: hits=%u, %zu hit times\n", Utf16ToUtf8(kTelemetryRoot).c_str(), Utf16ToUtf8(name).c_str(),
                 hits, times);
  }
}
