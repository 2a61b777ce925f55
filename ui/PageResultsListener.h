// What the tab's page-results store tells its listeners (the toolbar controller) when the stored
// results change.
#pragma once

#include "platform/win32/WinTypes.h"

struct IPageResultsListener {
  virtual HRESULT OnResultsChanged(DWORD combinedFlags) = 0;

 protected:
  ~IPageResultsListener() = default;
};
