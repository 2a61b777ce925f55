// The core library's string object: a counted UTF-16 text that travels in property collections and
// object lists (site keys, vault ids, names) and comes back from framework services.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IFrameworkString : IFrameworkObject {
  static constexpr IID iid = MakeGuid("619D3528-C3DC-4E14-84F7-7C1D8C6B6CDC");
  // The text, never null; valid until the next SetText or the last Release.
  virtual const char16_t* GetText() = 0;
  virtual DWORD GetLength() = 0;
  // Null text is refused; the old text is wiped.
  virtual bool SetText(const char16_t* text) = 0;
};

// A new string object holding `text` (null gives the empty text); null when memory runs out.
CComPtr<IFrameworkString> CreateFrameworkString(const char16_t* text = nullptr);
