// Rating of a stored password against the vault's password policy (VALIDATEPASSWORDPOLICY): six
// criteria (length, special characters, digits, letters, upper and lower case), 2 strong when all
// hold, 1 medium for four or five, 0 weak otherwise. A password whose policy cannot be read is not
// rated.
#pragma once

#include <cstdint>

#include "platform/corelib/PropertyCollection.h"
#include "platform/win32/StringT.h"

constexpr int32_t kPasswordWeak = 0;
constexpr int32_t kPasswordMedium = 1;
constexpr int32_t kPasswordStrong = 2;
constexpr int32_t kPasswordNotRated = -1;

class CPasswordCriteriaDetection {
 public:
  CPasswordCriteriaDetection() = default;
  virtual ~CPasswordCriteriaDetection() = default;

  // Policy keys 0 to 4; a missing key keeps its minimum.
  void ReadPolicy(IPropertyCollection* policy);
  void CountPassword(const char16_t* text, size_t length);
  int32_t Rate() const;

 private:
  DWORD minLength_ = 8;
  DWORD minDigits_ = 0;
  DWORD minUpper_ = 0;
  DWORD minLower_ = 0;
  DWORD minSpecial_ = 0;
  DWORD minLetters_ = 0;  // not given by the policy
  DWORD lower_ = 0, upper_ = 0, letters_ = 0, digits_ = 0, special_ = 0;
  DWORD length_ = 0;
};

// kPasswordWeak, kPasswordMedium or kPasswordStrong; kPasswordNotRated when the policy request
// fails or brings no policy. The password leaves the module only sealed.
int32_t GetPasswordStrength(const CStringW& password);

DWORD CountUpperCase(const char16_t* text, size_t length);
DWORD CountLowerCase(const char16_t* text, size_t length);
DWORD CountLetters(const char16_t* text, size_t length);
DWORD CountDigits(const char16_t* text, size_t length);
// Punctuation or white space.
DWORD CountSpecialCharacters(const char16_t* text, size_t length);
