// The platform's exception types that ported code throws and catches.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

class CAtlException {
 public:
  explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }
  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }

class _com_error {
 public:
  explicit _com_error(HRESULT hr) : hr_(hr) {}
  HRESULT Error() const { return hr_; }
  // The platform's message text for the code.
  std::u16string ErrorMessage() const;

 private:
  HRESULT hr_;
};
