// What the fill assistant needs of the plug-in instance it serves, beyond the tab context: the
// engine service, the page's stored form results and the tab's fill-assistant usage record. The
// instance implements it; the popup asks its tab context for it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IFormFillerService;
struct IObjectList;

struct IFillAssistantOwner : IFrameworkObject {
  static constexpr IID iid = MakeGuid("5C0E2B7D-91A4-4F3E-8D6B-2A7C19E4F058");
  // Counted; E_FAIL when the host has none.
  virtual HRESULT GetFormFillerService(IFormFillerService** service) = 0;
  // Every stored form of the page (IForm), in the store's order.
  virtual HRESULT GetAllFormResults(IObjectList** forms) = 0;
  // One use of a field key on the page.
  virtual HRESULT CountFillAssistantUse(const char16_t* fieldKey) = 0;
  // The popup is shown in its auto-hide (snap) display.
  virtual void SetFillAssistantAutoHide() = 0;
};
