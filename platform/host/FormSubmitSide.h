// The host's form-submit side of a tab: where the submit capture finds the page being submitted.
#pragma once

#include "platform/page/PageObjects.h"

struct IFormSubmitSide : IUnknown {
  static constexpr IID iid = MakeGuid("2EC8972B-3743-4937-952E-76B6615B9F9C");
  // The tab's current top-level document, counted; a failure and null while the tab shows none.
  virtual HRESULT GetCurrentDocument(IPageDocument** document) = 0;
};
