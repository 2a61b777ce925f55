/*
 * Handles the button that invites the user to set up a vault: Classify marks it as an action and
 * Act opens the main user interface.
 */
#include "ui/SetupKivoraBar.h"

#include "framework/Trace.h"
#include "vault/ProfileServerCommands.h"

namespace {
constexpr GUID kTraceId = MakeGuid("5C0D7A41-92E3-4B6F-8D15-3A7E09C4B2D8");
constexpr std::u16string_view kSetupBtn = u"KivoraSetupBtn";
}  // namespace

UINT CSetupKivoraBar::Classify(const char16_t* elementId) {
  if (NormalizeElementId(elementId) == kSetupBtn) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CSetupKivoraBar::Act(const char16_t* elementId, ITabContext*) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id.empty()) return S_OK;
  Telemetry().RecordHit(id.c_str());
  if (id == kSetupBtn) {
    // The result is only traced, so the caller gets S_OK even when the main user interface could
    // not be opened.
    const HRESULT hr = ProfileServerLaunchMainUi(static_cast<const char16_t*>(nullptr), true);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
  }
  return S_OK;  // the bar stays while the main user interface sets the vault up
}
