// A group of a form's inputs with a page rectangle: a field set, or a row of inputs (a horizontal
// group). A group answers the element collection's id and its own with one interface pointer.
#pragma once

#include "platform/win32/ComString.h"
#include "engine/model/ElementCollection.h"

struct IElementGroup : IElementCollection {
  static constexpr IID iid = MakeGuid("4632F67B-AF31-41D7-B18D-F3ECE199A459");
  virtual HRESULT GetRect(RECT* rect) = 0;
  // Whether an element with that rectangle belongs in the group; the answer is *hit (0 or 1).
  virtual HRESULT HitTest(const RECT& rect, uint8_t* hit) = 0;
  // A copy of the group's name, or a null string when it has none.
  virtual HRESULT GetName(BSTR* name) = 0;
};
