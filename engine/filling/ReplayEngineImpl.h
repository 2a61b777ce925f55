// The replay engine: types, clicks, selects, checks and fires named events on live page elements
// the way a user would, runs scripts of recorded steps, and calls the fill page scripts for the
// form-filling helper. Made per fill by the engine service (with the rules store), or store-less
// for the rules engine.
#pragma once

#include "engine/model/ReplayEngine.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/FrameworkObject.h"

class CReplayEngineImpl : public CFrameworkObject<IReplayEngine> {
 public:
  // E_INVALIDARG for a null store; E_OUTOFMEMORY when the object cannot be made.
  static HRESULT CreateInstance(IRulesDataStore* store, IReplayEngine** engine);

  explicit CReplayEngineImpl(IRulesDataStore* store) : store_(store) {}

  HRESULT SetText(IPageElement* element, const char16_t* text, BYTE password) override;
  HRESULT Click(IPageElement* element) override;
  HRESULT SelectOption(IPageElement* element, VARIANT which) override;
  HRESULT SetChecked(IPageElement* element, BYTE on) override;
  HRESULT ExecuteAction(IPageDocument* document, const char16_t* script, ULONG index) override;
  HRESULT FireElementEvent(IPageElement* element, const char16_t* eventName, const char16_t* detail) override;
  HRESULT FindStepElement(IPageDocument* document, const char16_t* step, ULONG index,
                          IPageElement** element) override;
  void SetOption(BYTE on) override { userEmulation_ = on; }

  // Makes sure the fill scripts are in the element's page ("waxjsfill.js" once, as "zuzJSFill";
  // "waxutils.js" every time), then calls the page function `function` with the ten `arguments`
  // (a SAFEARRAY of VARIANT the caller keeps). E_FAIL without a rules store.
  HRESULT RunPageFill(IPageElement* element, const char16_t* function, SAFEARRAY* arguments);

  // An event of `kind` made by the element's document.
  static HRESULT CreateElementEvent(IPageElement* element, ULONG kind, IPageEvent** event);

 private:
  HRESULT SelectIndex(IPageElement* element, LONG index);
  // "OnChange" and the blur that end a user-like change.
  void FinishChange(IPageElement* element);
  HRESULT InjectFillScript(IPageDocument* document, const char16_t* dataName, const char16_t* elementId);

  CComPtr<IRulesDataStore> store_;
  BYTE userEmulation_ = 0;
};

// The engine behind a replay interface from the creator; null for any other object.
CReplayEngineImpl* ReplayEngineImplOf(IReplayEngine* engine);

// Registers the page model's replay-engine creator; the module does it at start.
void RegisterReplayEngineCreator();
