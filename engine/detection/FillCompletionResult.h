// The outcome of one fill by the page-object fill engine, as the fill callback and the listeners
// of engine event 35 read it. Declared here, below the engines, so that the statistics listener
// can read it; the fill engines implement it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IElementCollection;
struct IForm;

struct FillCompletionResult : IFrameworkObject {
  static constexpr IID iid = MakeGuid("637C9D3D-FDFD-439D-A2D5-1FF7BADD5BAB");
  // 1 when every checked field holds its value and nothing waits for a retry.
  virtual HRESULT GetFilled(uint8_t* filled) = 0;
  virtual HRESULT GetMode(uint32_t* mode) = 0;
  // The filled form, counted; E_FAIL when there is none.
  virtual HRESULT GetForm(IForm** form) = 0;
  // The inputs still waiting for their value, counted; E_FAIL when there are none.
  virtual HRESULT GetUnfilledElements(IElementCollection** elements) = 0;
  // 1 when the final check had to write a field again.
  virtual HRESULT GetRefilled(uint8_t* refilled) = 0;
  virtual HRESULT GetSubmitted(uint8_t* submitted) = 0;
};
