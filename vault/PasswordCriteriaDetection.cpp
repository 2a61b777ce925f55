/*
 * Rates a password by counting its characters by class and comparing the counts with the policy's
 * minimums. GetPasswordStrength requests the policy for the password, loads it into a detection
 * object, counts the password and then rates it. Loading and counting must both precede Rate,
 * which only compares the stored numbers.
 */
#include "vault/PasswordCriteriaDetection.h"

#include "vault/ProfileServerCommands.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("37E5B3F2-C142-40A3-9323-C70B5AE96E07");

template <class Test>
DWORD CountWhere(const char16_t* text, size_t length, Test test) {
  // A null text counts as 0 whatever the length.
  DWORD count = 0;
  for (size_t i = 0; text && i < length; ++i)
    if (test(text[i])) ++count;
  return count;
}

}  // namespace

DWORD CountUpperCase(const char16_t* text, size_t length) { return CountWhere(text, length, IsWideUpper); }
DWORD CountLowerCase(const char16_t* text, size_t length) { return CountWhere(text, length, IsWideLower); }
DWORD CountLetters(const char16_t* text, size_t length) { return CountWhere(text, length, IsWideAlpha); }
DWORD CountDigits(const char16_t* text, size_t length) { return CountWhere(text, length, IsWideDigit); }
DWORD CountSpecialCharacters(const char16_t* text, size_t length) {
  return CountWhere(text, length, [](char16_t c) { return IsWidePunct(c) || IsWideSpace(c); });
}

// No key covers letters, so minLetters_ stays 0 and that criterion holds for every password.
void CPasswordCriteriaDetection::ReadPolicy(IPropertyCollection* policy) {
  if (!policy) return;
  policy->GetDword(POLICY_KEY_MIN_LENGTH, &minLength_);
  policy->GetDword(POLICY_KEY_MIN_DIGITS, &minDigits_);
  policy->GetDword(POLICY_KEY_MIN_UPPER, &minUpper_);
  policy->GetDword(POLICY_KEY_MIN_LOWER, &minLower_);
  policy->GetDword(POLICY_KEY_MIN_SPECIAL, &minSpecial_);
}

// Assigns rather than adds, so a second call replaces the earlier counts.
void CPasswordCriteriaDetection::CountPassword(const char16_t* text, size_t length) {
  lower_ = CountLowerCase(text, length);
  upper_ = CountUpperCase(text, length);
  letters_ = CountLetters(text, length);
  digits_ = CountDigits(text, length);
  special_ = CountSpecialCharacters(text, length);
  length_ = static_cast<DWORD>(length);
}

int32_t CPasswordCriteriaDetection::Rate() const {
  // Each comparison adds 1 or 0. With the default minimums "abc" misses only the length of 8, so 5
  // hold and it rates medium; weak takes three or more misses.
  const int held = (length_ >= minLength_) + (special_ >= minSpecial_) + (digits_ >= minDigits_) +
                   (letters_ >= minLetters_) + (upper_ >= minUpper_) + (lower_ >= minLower_);
  if (held == 6) return kPasswordStrong;
  return held >= 4 ? kPasswordMedium : kPasswordWeak;
}

int32_t GetPasswordStrength(const CStringW& password) {
  CComPtr<IPropertyCollection> policy;
  HRESULT hr = ProfileServerValidatePasswordPolicy(password.GetString(), policy.Put());
  // A success code without a policy is treated like a failure.
  if (FAILED(hr) || !policy) {
    // Without the vault's minimums a rating would be a guess.
    KV_TRACE_WARNING(kTraceId, 1, static_cast<uint32_t>(hr));
    return kPasswordNotRated;
  }
  CPasswordCriteriaDetection detection;
  detection.ReadPolicy(policy);
  detection.CountPassword(password.GetString(), static_cast<size_t>(password.GetLength()));
  return detection.Rate();
}
