// The shared-objects library's (zuShdObj.dll) secure buffer: holds a copy of secret bytes while
// they move and wipes it when it is replaced, cleared or destroyed. It never reallocates in place,
// so no stale copy is left behind by growth.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct ISecureBuffer : IFrameworkObject {
  static constexpr IID iid = MakeGuid("6B2F3C1E-8D47-4A9B-B1E5-3C7A9D2F4E61");
  // Replaces the content (the old bytes are wiped); null data only with size 0.
  virtual bool Assign(const BYTE* data, DWORD size) = 0;
  virtual DWORD GetSize() = 0;
  // Null when empty; valid until the next change.
  virtual const BYTE* GetData() = 0;
  virtual void Clear() = 0;
};

// A new empty buffer; null when memory runs out.
CComPtr<ISecureBuffer> CreateSecureBuffer();
