// Conversion of framework result codes into the platform's HRESULTs.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct FrameworkResultRow {
  HRESULT hresult;
  HRESULT frameworkCode;
};

// Searched in this order by framework code; the mapping runs one way only.
extern const FrameworkResultRow g_frameworkResultTable[25];

// A listed code gives its HRESULT; an unlisted failure gives E_FAIL, any other unlisted code S_OK.
HRESULT FrameworkCodeToHResult(HRESULT frameworkCode);
