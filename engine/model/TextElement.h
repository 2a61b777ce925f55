// A piece of visible text near the controls of a page (a LABEL, a table cell, a title, a caption),
// as the page model keeps it.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct ITextElement : IFrameworkObject {
  static constexpr IID iid = MakeGuid("445DAF0C-8DA6-4771-86C2-2FEFF718089B");
  virtual HRESULT GetRect(RECT* rect) = 0;
  // Number getters write the value and also return it; they never fail.
  virtual uint32_t GetElementType(uint32_t* elementType) = 0;
  virtual uint32_t GetMatchPosition(uint32_t* position) = 0;
  virtual uint32_t GetLabelDataType(uint32_t* dataType) = 0;
  // E_FAIL when the text is empty; E_POINTER for a null out; else a copy the caller frees.
  virtual HRESULT GetText(BSTR* text) = 0;
  virtual HRESULT GetForText(BSTR* text) = 0;
  virtual HRESULT GetAltText(BSTR* text) = 0;
};
