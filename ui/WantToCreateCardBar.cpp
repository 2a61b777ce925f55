/*
 * Offers either a card or a wallet item, showing one create button and hiding the other according
 * to offerWallet_. Classify marks both create buttons, "not now" and "never" as actions, and Act
 * records the hit before handling the choice. "Not now" has no further effect in Act, so the
 * offer's tracking stays as it was.
 */
#include "ui/WantToCreateCardBar.h"

#include "framework/PromptTracker.h"
#include "framework/Trace.h"
#include "ui/MainUiPages.h"

namespace {
constexpr GUID kTraceId = MakeGuid("B81F4C6A-3D92-4E05-A7B3-9C0E62D1F54A");
constexpr std::u16string_view kCreateCard = u"KivoraCreateCard";
constexpr std::u16string_view kCreateWallet = u"KivoraCreateWallet";
constexpr std::u16string_view kNotNow = u"KivoraNotNowBtn";
constexpr std::u16string_view kNever = u"KivoraNeverBtn";
constexpr DWORD kCreateCardCommand = 18;
constexpr DWORD kCreateWalletCommand = 19;
}  // namespace

HRESULT CWantToCreateCardBar::Render(ITabContext*) {
  SetAttribute(u"KivoraCreateCard", u"hide", offerWallet_ ? u"yes" : u"no");
  SetAttribute(u"KivoraCreateWallet", u"hide", offerWallet_ ? u"no" : u"yes");
  return S_OK;
}

UINT CWantToCreateCardBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kCreateCard || id == kCreateWallet || id == kNotNow || id == kNever) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CWantToCreateCardBar::Act(const char16_t* elementId, ITabContext*) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id.empty()) return S_OK;
  Telemetry().RecordHit(id.c_str());
  if (id == kCreateCard || id == kCreateWallet) {
    // Both buttons lead to the same page, and the command number tells it which item to create. A
    // failed send is only traced.
    const HRESULT hr = SendMainUiCommand(kMainUiOfferPage, id == kCreateCard ? kCreateCardCommand : kCreateWalletCommand);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
  } else if (id == kNever) {
    // Disabling goes through the tracker under PROMPT_CREATE_CARD, whichever of the two items was
    // offered.
    CPromptTracker().Disable(PROMPT_CREATE_CARD);
    SetSticky(false);
  }
  return S_OK;
}
