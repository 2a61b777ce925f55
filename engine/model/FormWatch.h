// The handle of a form's submission watch.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IFormWatch : IFrameworkObject {
  static constexpr IID iid = MakeGuid("949E6E44-B2D8-4418-AD96-73853292BC45");
  virtual void StopWatching() = 0;
};
