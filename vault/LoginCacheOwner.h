// What the login and card cache needs of the plug-in instance that embeds it: the tab's toolbar
// controller, which the vault-change callback tells to refresh when a count changed.
#pragma once

#include "vault/ToolbarNotify.h"

struct ILoginCacheOwner : IFrameworkObject {
  static constexpr IID iid = MakeGuid("EA0E2A33-C91A-42EC-8BE1-F2D0C090C5C9");
  // The controller (counted), or null and S_FALSE while the instance has none. Called from the
  // global-event library's thread.
  virtual HRESULT GetToolbarNotify(IToolbarNotify** toolbar) = 0;
};
