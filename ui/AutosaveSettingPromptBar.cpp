/*
 * Asks once whether logins should be saved automatically, and turns a click on Yes or No into two
 * stored profile settings. Classify claims those two buttons for Act and leaves other elements to
 * the base class.
 */
#include "ui/AutosaveSettingPromptBar.h"

#include "framework/Trace.h"
#include "vault/VaultState.h"

namespace {
constexpr GUID kTraceId = MakeGuid("0F6A2C94-8E1D-4B73-95A0-C3D7E28B4F16");
constexpr std::u16string_view kYes = u"IDAutosaveYesBtn";
constexpr std::u16string_view kNo = u"IDAutosaveNoBtn";

// Traces a failed write with its setting id and goes on, so the second Store in Act runs whatever
// became of the first.
void Store(DWORD id, bool value) {
  const HRESULT hr = SetProfileBool(id, value);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 20, id, static_cast<uint32_t>(hr));
}
}  // namespace

UINT CAutosaveSettingPromptBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kYes || id == kNo) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CAutosaveSettingPromptBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!Page() || !tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (id.empty()) return S_OK;
  Telemetry().RecordHit(id.c_str());
  if (id == kYes || id == kNo) {
    Store(PROFILE_BOOL_SAVE_AUTOMATICALLY, id == kYes);
    Store(PROFILE_BOOL_AUTOSAVE_ANSWERED, true);
  }
  return S_OK;
}
