#include "engine/detection/SignInHost.h"

#include <optional>

#include "framework/CatchConvention.h"
#include "platform/corelib/CriticalSection.h"
#include "framework/SettingsReader.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("E450049A-6EED-4FB4-8900-A53E6CBBFC1E");

constexpr char16_t kInstallOptionsKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr char16_t kSignInHostValue[] = u"TwoFormSignInHost";

// Detections of several tabs may ask at once; the first one reads.
CFrameworkCriticalSection g_lock;
std::optional<std::u16string> g_signInHost;

std::u16string ReadSignInHost(const SettingsManagerSource& managerSource) {
  std::u16string host;
  CSettingsReader reader(managerSource);
  CComPtr<ISettingsKey> key;
  if (!reader.HasManager() || !reader.OpenKey(kInstallOptionsKey, key)) return host;
  const HRESULT fw = ReadSettingsString(key, kSignInHostValue, host);
  if (fw < 0) {
    // Missing is the usual case: the rule is off.
    if (fw != FW_E_NOT_FOUND) KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(fw));
    host.clear();
  }
  return host;
}

}  // namespace

std::u16string GetSignInHost() { return GetSignInHost(SettingsManagerSource(ProductSettingsManager)); }

std::u16string GetSignInHost(const SettingsManagerSource& managerSource) {
  return RunGuarded(std::u16string(), kTraceId, 2, [&] {
    CFrameworkScopedLock guard(g_lock);
    // Empty stands from the first attempt on, so that a failed read is not repeated.
    if (!g_signInHost) {
      g_signInHost.emplace();
      *g_signInHost = ReadSignInHost(managerSource);
    }
    return *g_signInHost;
  });
}

void ResetSignInHost() {
  CFrameworkScopedLock guard(g_lock);
  g_signInHost.reset();
}
