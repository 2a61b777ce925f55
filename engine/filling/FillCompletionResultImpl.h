// The outcome of one fill of the page-object engine, as it reaches the fill callback and the
// listeners of engine event 35. Made once at the engine's completion, then only read.
#pragma once

#include "engine/detection/FillCompletionResult.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "framework/FrameworkObject.h"

class CFillCompletionResultImpl : public CFrameworkObject<FillCompletionResult> {
 public:
  // `unfilled` may be null (nothing waits for a retry).
  CFillCompletionResultImpl(uint8_t filled, uint32_t mode, IForm* form, IElementCollection* unfilled, uint8_t refilled,
                            uint8_t submitted)
      : filled_(filled), refilled_(refilled), submitted_(submitted), mode_(mode), form_(form), unfilled_(unfilled) {}

  HRESULT GetFilled(uint8_t* filled) override { return Out(filled, filled_); }
  HRESULT GetMode(uint32_t* mode) override { return Out(mode, mode_); }
  HRESULT GetForm(IForm** form) override { return Handed(form, form_.Get()); }
  HRESULT GetUnfilledElements(IElementCollection** elements) override { return Handed(elements, unfilled_.Get()); }
  HRESULT GetRefilled(uint8_t* refilled) override { return Out(refilled, refilled_); }
  HRESULT GetSubmitted(uint8_t* submitted) override { return Out(submitted, submitted_); }

 private:
  template <class T>
  static HRESULT Out(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  template <class I>
  static HRESULT Handed(I** out, I* held) {
    if (!out) return E_POINTER;
    *out = held;
    if (!held) return E_FAIL;
    held->AddRef();
    return S_OK;
  }

  uint8_t filled_;
  uint8_t refilled_;
  uint8_t submitted_;
  uint32_t mode_;
  CComPtr<IForm> form_;
  CComPtr<IElementCollection> unfilled_;
};
