/*
 * Sends the main user interface a property set asking for password validation when the validate
 * button is clicked, and leaves other elements to the log-in bar. Classify and Act compare the
 * same normalised id, so the button that is reported as actionable is the one handled here.
 */
#include "ui/ValidatePasswordBar.h"

#include "framework/PromptTracker.h"
#include "framework/Trace.h"
#include "ui/MainUiPages.h"

namespace {
constexpr GUID kTraceId = MakeGuid("3F9B2E7C-0A64-4D18-95C1-E8D47A2B063F");
constexpr std::u16string_view kValidateBtn = u"KivoraValidateBtn";
constexpr DWORD kKeyPageId = 1;
constexpr DWORD kKeyValidatePassword = 2002;
}  // namespace

UINT CValidatePasswordBar::Classify(const char16_t* elementId) {
  if (NormalizeElementId(elementId) == kValidateBtn) return BAR_ACT;
  return CLoginToKivoraBar::Classify(elementId);
}

HRESULT CValidatePasswordBar::Act(const char16_t* elementId, ITabContext* tab) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id != kValidateBtn) return CLoginToKivoraBar::Act(elementId, tab);
  Telemetry().RecordHit(id.c_str());
  CComPtr<IPropertyCollection> properties = CreatePropertyCollection();
  if (!properties || !properties->SetBool(kKeyValidatePassword, true) ||
      !properties->SetGuid(kKeyPageId, kMainUiOfferPage)) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  const HRESULT hr = SendMainUiProperties(properties);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
  // The log-in prompt's tracking is reset even if the send failed, but not when the properties
  // could not be filled. Failures are only traced, and the click still returns S_OK.
  CPromptTracker().Reset(PROMPT_LOGIN);
  return S_OK;
}
