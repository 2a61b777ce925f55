// The site rules engine belongs to the page model; the preferences only create and keep one for the
// site's rule. The page model registers its creator at start-up, so this library does not link it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

class CRuleData;
struct IRulesEngine;

constexpr IID IID_IRulesEngine = MakeGuid("1477EC66-A9B9-4249-8975-50673BBFB492");

// Makes the engine bound to one rule and hands it out with one reference; the object answers
// IID_IRulesEngine.
using RulesEngineCreator = HRESULT (*)(CRuleData* rule, IFrameworkObject** engine);

// Null clears it.
void SetRulesEngineCreator(RulesEngineCreator creator);

// E_INVALIDARG for a null rule or out; E_NOTIMPL while no creator is registered; otherwise the
// creator's result (nothing handed out on failure).
HRESULT CreateRulesEngine(CRuleData* rule, IFrameworkObject** engine);
