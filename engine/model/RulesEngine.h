// The site's rules engine as its users see it: the interface every party calls (Run first), the
// listener of its page-script status, and the passes the detection engine asks of the object.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/ObjectList.h"
#include "engine/rules/RulesEngineFactory.h"

struct IFormResults;
struct IInputElement;
struct IPageDocument;
struct IRulesDataStore;

// The engine never queries a listener, so it has no id.
struct IRulesEngineListener : IFrameworkObject {
  virtual HRESULT OnScriptStatus(uint32_t status, void* context) = 0;
};

struct IRulesEngine : IFrameworkObject {
  static constexpr IID iid = IID_IRulesEngine;
  // Injects the rule's script once; later calls are S_FALSE.
  virtual HRESULT Run(IPageDocument* page, IRulesDataStore* store) = 0;
  virtual HRESULT AddListener(IRulesEngineListener* listener) = 0;
  // "zuzMain" for kind 1, "zuzFetchData" for kind 2.
  virtual HRESULT CallScript(uint32_t kind, VARIANT* result) = 0;
  virtual HRESULT GetRulePart(uint32_t part, IObjectList** list) = 0;
};

// What a rule's records reach of the detection that lends itself for a pass: the detection engine
// implements it, as the page model does not link detection.
struct IRulesModelAccess {
  // Makes (or takes) the model element of a page element or input element and places it into the
  // results of the pass; the model element is handed out even when placing it failed.
  virtual HRESULT PlaceElementInForm(IFrameworkObject* element, IInputElement** modelElement) = 0;
  // Puts a new input into the page-wide form of `results` and into the form that holds `rect`.
  virtual HRESULT AddInputElement(IFormResults* results, const RECT& rect, IInputElement* element) = 0;

 protected:
  ~IRulesModelAccess() = default;
};

// What the host simulator shows of a site's rule. The id is our own.
struct IRulesEngineReport : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6B1F0C9E-2D47-4A8B-9E35-C0D4F7A21B68");
  // The id the rules sheet keeps the rule under; 0 once the rule is let go.
  virtual uint32_t GetRuleId() = 0;
};

// What the detection engine asks of the rules engine object itself, besides its interface. The
// detection engine lends itself for a pass and takes itself back right after.
struct IRulesEnginePasses {
  virtual bool HasRulePart(uint32_t part) = 0;
  virtual void SetDetectionEngine(IRulesModelAccess* engine) = 0;
  // The field steps of the rule (its first rule part); S_FALSE when the rule has none.
  virtual HRESULT OnFieldsFound(IPageDocument* page) = 0;
  // Part 3: E_ABORT when the page script rejects the element.
  virtual HRESULT NotifyFieldFound(uint32_t index, int32_t elementType, int32_t inputType) = 0;
  virtual HRESULT ApplyCategorizationRules(IFormResults* results) = 0;

 protected:
  ~IRulesEnginePasses() = default;
};

// The passes of a rules engine handed out by the preferences; null when the object has none.
inline IRulesEnginePasses* RulesEnginePassesOf(IRulesEngine* engine) {
  return dynamic_cast<IRulesEnginePasses*>(engine);
}
