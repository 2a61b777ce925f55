// The replay engine belongs to the form-filling side, above the page model; the page model and the
// engine service create one through the creator that side registers at module start, so that
// neither links it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IReplayEngine;
struct IRulesDataStore;

// With a store: the engine the fill code uses. Without one: the store-less engine the rules
// engine embeds, whose page-script fill fails. Hands it out with one reference.
using ReplayEngineCreator = HRESULT (*)(IRulesDataStore* store, IReplayEngine** engine);

// Null clears it.
void SetReplayEngineCreator(ReplayEngineCreator creator);

// E_POINTER for a null out; E_NOTIMPL while no creator is registered; otherwise the creator's
// result (nothing handed out on failure; success without an engine is E_FAIL).
HRESULT CreateReplayEngine(IRulesDataStore* store, IReplayEngine** engine);
