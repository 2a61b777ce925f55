/*
 * Draws the sign-in invitation, with a caption if the bar was made with one, and opens the main
 * user interface when its button is clicked.
 */
#include "ui/SignInToRKBar.h"

#include "framework/PromptTracker.h"
#include "framework/Trace.h"
#include "vault/ProfileServerCommands.h"

namespace {
constexpr GUID kTraceId = MakeGuid("5E27A8D1-C06B-4F3E-9A84-2B71D5E0C6F8");
constexpr std::u16string_view kSignIn = u"IDRKSignInBtn";
constexpr UINT kCaptionText = 197;
}  // namespace

HRESULT CSignInToRKBar::Render(ITabContext*) {
  // Without the caption variant the page's own text is left as it is.
  if (!showCaption_) return S_OK;
  std::u16string caption;
  if (!LoadString(kCaptionText, caption)) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  SetText(u"SignInToRK_Caption", caption.c_str());
  return S_OK;
}

UINT CSignInToRKBar::Classify(const char16_t* elementId) {
  if (NormalizeElementId(elementId) == kSignIn) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CSignInToRKBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!Page() || !tab) {
    KV_TRACE_ERROR(kTraceId, 20);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (id.empty()) return S_OK;
  Telemetry().RecordHit(id.c_str());
  if (id != kSignIn) return S_OK;
  const HRESULT hr = ProfileServerLaunchMainUi(static_cast<const char16_t*>(nullptr), true);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
  // Runs whether or not the launch succeeded, as a failure above is only traced; other buttons
  // have already returned and leave the counters alone.
  CPromptTracker().Reset(PROMPT_SIGN_IN_TO_RK);
  return S_OK;
}
