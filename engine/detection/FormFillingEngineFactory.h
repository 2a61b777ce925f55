// The form-filling engines belong to the form-filling side, above the engine service; the service
// makes them through the creator that side registers at module start, so that it links neither.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

class CFormFillerServiceImpl;
struct IFormFillingEngine;
struct IRulesDataStore;

// `chrome`: the engine that writes at once and leaves the check to the companion extension.
// Hands the engine out with one reference; nothing on failure.
using FormFillingEngineCreator = HRESULT (*)(bool chrome, CFormFillerServiceImpl* service, IRulesDataStore* store,
                                             IFormFillingEngine** engine);

// Null clears it.
void SetFormFillingEngineCreator(FormFillingEngineCreator creator);
FormFillingEngineCreator GetFormFillingEngineCreator();
