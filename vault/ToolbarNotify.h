// The tab's toolbar controller as the login and card cache reaches it: a message posted to the
// controller's host timer client.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

// The controller's refresh message.
constexpr UINT TOOLBAR_MESSAGE_REFRESH = 4;

struct IToolbarNotify : IFrameworkObject {
  static constexpr IID iid = MakeGuid("AF05C574-9047-4F84-AB18-148AAA9EF7B3");
  // Posts `message` with `param` and `flag` to the controller's own queue; may be called from any
  // thread.
  virtual HRESULT PostToolbarMessage(UINT message, uint64_t param, bool flag) = 0;
};
