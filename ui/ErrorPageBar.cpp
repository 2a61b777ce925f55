/*
 * Turns a save error into a message and shows it in a bar that replaces the tab's current one.
 * ShowSaveFailureBar loads the text first and hands it to the bar, which writes it out in Render.
 */
#include "ui/ErrorPageBar.h"

#include "framework/Trace.h"
#include "platform/services/ProfileServerProtocol.h"

namespace {
constexpr GUID kTraceId = MakeGuid("6B0D3F1E-2C84-4A57-9E1B-7F3A5C02D8E4");
constexpr UINT kTransientPollMs = 4000;
constexpr UINT kSaveFailedText = 163;
constexpr UINT kOtherSaveErrorText = 165;
}  // namespace

HRESULT CErrorPageBar::Render(ITabContext*) {
  // An empty text is only traced, and the label keeps what the band's page already holds.
  if (messageText_.empty()) {
    KV_TRACE_WARNING(kTraceId, 10);
    return S_OK;
  }
  SetText(u"IDErrorPageLabelText", messageText_.c_str());
  return S_OK;
}

bool CErrorPageBar::NeedsPoll(UINT& periodMs) {
  periodMs = kTransientPollMs;
  return true;
}

HRESULT CErrorPageBar::Poll(UINT& result, ITabContext*) {
  // No countdown is needed, because the first poll is already the end of the display time.
  result = BAR_POLL_HIDE;
  return S_OK;
}

std::u16string SaveFailureText(HRESULT failure) {
  std::u16string text;
  if (!CInfoBarMode::LoadString(failure == PS_E_SAVE_FAILED ? kSaveFailedText : kOtherSaveErrorText, text))
    KV_TRACE_ERROR(kTraceId, 20);
  return text;
}

void ShowSaveFailureBar(ITabContext* tab, HRESULT failure) {
  KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(failure));
  CInfoBarMode::ShowReplacementBar(tab, std::make_shared<CErrorPageBar>(SaveFailureText(failure)));
}
