// One (name, value) pair of texts; either may be null, and null is not the same as empty.
#pragma once

#include "platform/win32/ComString.h"

struct NameValuePair {
  NameValuePair() = default;
  // Copies both texts with their exact lengths; throws std::bad_alloc when a copy cannot be made.
  NameValuePair(BSTR name, BSTR value);
  NameValuePair(std::u16string_view name, std::u16string_view value);

  CComBSTR name;
  CComBSTR value;
};
