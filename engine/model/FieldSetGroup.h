// The inputs of one FIELDSET of a form, or of the form's inputs outside every field set; inputs
// that share a row are gathered into horizontal groups inside it.
#pragma once

#include "engine/model/ElementGroup.h"

struct INameValueCollection;

struct IFieldSetGroup : IElementGroup {
  static constexpr IID iid = MakeGuid("9551D4AE-6F4B-458F-AA89-C86AC5033996");
  // The members that are horizontal groups; E_INVALIDARG when there are none.
  virtual HRESULT GetHorizontalGroups(IElementCollection** groups) = 0;
  // Every input, horizontal groups opened; in reading order when the group was made so.
  virtual HRESULT GetInputElements(IElementCollection** inputs) = 0;
  // The FIELDSET's attributes; without one a single pair "name" = "dummy".
  virtual HRESULT GetAttributes(INameValueCollection** attributes) = 0;
  virtual uint32_t GetNumber(uint32_t* number) = 0;
  virtual void SetNumber(uint32_t number) = 0;
};
