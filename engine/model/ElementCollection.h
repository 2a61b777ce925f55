// A fixed, ordered list of page-model objects (inputs, texts, forms, groups) handed from one stage
// of the engine to another. The element groups answer it too, with Item and Count in these slots.
#pragma once

#include <cstddef>
#include <source_location>

#include "platform/corelib/FrameworkCodes.h"

struct IElementCollection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("8C4B206A-D6BC-49C1-A8A4-F60D086158CA");
  // The member with a reference added. E_FAIL when the list is empty, E_INVALIDARG at or past the end.
  virtual HRESULT Item(uint32_t index, IFrameworkObject** element) = 0;
  virtual HRESULT Count(uint32_t* count) = 0;
};

// Writes a list's length as the 32-bit count the interfaces report. A length that does not fit is
// filed with the core library's error report under the caller's location and gives
// MEM_E_INVALID_SIZE; a null out gives E_POINTER.
HRESULT ReportElementCount(size_t count, uint32_t* out, std::source_location where = std::source_location::current());
