// Inputs on one row of a field set, left to right; field mapping also makes such groups (span
// groups) for a value a page splits over several inputs, such as a phone number or a date.
#pragma once

#include "engine/model/ElementGroup.h"

struct IHorizontalInputGroup : IElementGroup {
  static constexpr IID iid = MakeGuid("320A88EB-7991-4432-BFCE-63F5D64EF22F");
  // Copies, or null strings while unset.
  virtual HRESULT GetLanguage(BSTR* language) = 0;
  virtual HRESULT GetSpanName(BSTR* spanName) = 0;
  virtual uint32_t GetLabelPosition(uint32_t* code) = 0;
  virtual uint32_t GetGroupType(uint32_t* groupType) = 0;
  virtual void SetGroupType(uint32_t groupType) = 0;
};
