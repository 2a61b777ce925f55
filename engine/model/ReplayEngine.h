// The replay engine as its users see it: user-like actions on live page elements (typing,
// clicking, choosing an option, checking a box, named page events) and scripts of recorded steps.
// The fill code writes every value through one; the rules engine embeds one without a rules store.
// It lives with the form-filling side; the page model only creates it, through the creator that
// side registers at start-up.
#pragma once

#include "platform/corelib/FrameworkCodes.h"
#include "platform/page/PageObjects.h"

struct IRulesDataStore;

// Platform result codes; every operation traces its entry.
struct IReplayEngine : IFrameworkObject {
  static constexpr IID iid = MakeGuid("FA61BB20-B392-4D0D-B1F3-406A9BD07F3E");
  // With `password` the element must be an input whose type begins with "password".
  virtual HRESULT SetText(IPageElement* element, const char16_t* text, BYTE password) = 0;
  // S_FALSE when the element's own click failed and a synthetic one was dispatched instead.
  virtual HRESULT Click(IPageElement* element) = 0;
  // A number selects by index; a string selects the first option whose trimmed text equals it
  // without regard to case.
  virtual HRESULT SelectOption(IPageElement* element, VARIANT which) = 0;
  virtual HRESULT SetChecked(IPageElement* element, BYTE on) = 0;
  // Runs the recorded steps of `script` (one a line) in order; the first step that cannot be
  // parsed or whose element is not found ends it with E_FAIL.
  virtual HRESULT ExecuteAction(IPageDocument* document, const char16_t* script, ULONG index) = 0;
  // A named event ("MouseClick" ... "Submit", any case); `detail` names a mouse button or gives the
  // characters of key events.
  virtual HRESULT FireElementEvent(IPageElement* element, const char16_t* eventName, const char16_t* detail) = 0;
  virtual HRESULT FindStepElement(IPageDocument* document, const char16_t* step, ULONG index,
                                  IPageElement** element) = 0;
  // User emulation: focus first, then "OnChange" and the blur after typing, selecting, checking.
  virtual void SetOption(BYTE on) = 0;
};
