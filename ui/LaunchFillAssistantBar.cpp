/*
 * Opens the fill assistant from an offer bar and records on the tab's popup manager that the offer
 * was made. Classify maps the button's normalized id to BAR_ACT; Act then does the opening,
 * tracing failures but returning S_OK.
 */
#include "ui/LaunchFillAssistantBar.h"

#include "framework/Trace.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"

namespace {
constexpr GUID kTraceId = MakeGuid("93C5B7E0-4A2F-4D18-8B6C-E1F05A3D72B9");
constexpr std::u16string_view kFillAssistant = u"KivoraFillAssistantBtn";
}  // namespace

HRESULT CLaunchFillAssistantBar::Detach(ITabContext* tab, BYTE) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  tab->PopupManager().fillAssistantOffered = true;
  return S_OK;
}

UINT CLaunchFillAssistantBar::Classify(const char16_t* elementId) {
  if (NormalizeElementId(elementId) == kFillAssistant) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CLaunchFillAssistantBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!Page() || !tab) {
    KV_TRACE_ERROR(kTraceId, 20);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (id.empty()) return S_OK;
  Telemetry().RecordHit(id.c_str());
  if (id != kFillAssistant) return S_OK;
  // The element only proves that the button is still on the page and is not used further; the
  // lookup takes the raw id, not the normalized one.
  CComPtr<IToolbarElement> button;
  if (FAILED(Page()->GetElementById(elementId, button.Put())) || !button) {
    KV_TRACE_ERROR(kTraceId, 21);
    return S_OK;
  }
  const HRESULT hr = tab->PopupManager().OpenFillAssistant(true, false);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 22, static_cast<uint32_t>(hr));
  return S_OK;
}
