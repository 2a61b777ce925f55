// UTF-8 <-> UTF-16 conversion. Ill-formed input (bad bytes, lone surrogates) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Strict forms: false on ill-formed input (for stored data that must round-trip exactly).
bool TryUtf8ToUtf16(std::string_view text, std::u16string* out);
bool TryUtf16ToUtf8(std::u16string_view text, std::string* out);

// Length in code units of a null-terminated UTF-16 string; 0 for null.
size_t WideLength(const char16_t* text);
// h = h * 33 + c over the code units, wrapping at 32 bits; 0 for the empty text. Four units a
// step, the same sum: the multiplies of a step do not wait for each other. Inline: the rules hash
// every name they look up with it.
inline uint32_t WideUnitSum(std::u16string_view units) {
  constexpr uint32_t k1 = 33, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
  uint32_t h = 0;
  size_t i = 0;
  for (; i + 4 <= units.size(); i += 4)
    h = h * k4 + (units[i] * k3 + units[i + 1] * k2) + (units[i + 2] * k1 + units[i + 3]);
  for (; i < units.size(); ++i) h = h * k1 + units[i];
  return h;
}

// ASCII case folding, as the platform's names (keys, file names, ids) compare.
constexpr char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
std::u16string AsciiLower(std::u16string_view text);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

// The platform's wide character tests and case mapping (iswspace, CharLowerBuffW): one code unit
// at a time, so the length never changes and surrogates pass unchanged.
bool IsWideSpace(char16_t c);
std::u16string ToLowerWide(std::u16string_view text);
// The parts of `text` between `separator`s, empty ones left out; they point into `text`.
std::vector<std::u16string_view> SplitSkippingEmpty(std::u16string_view text, char16_t separator);
// The same into `out`, which holds text.size() units (it may be text's own storage).
void ToLowerWide(std::u16string_view text, char16_t* out);
// The same for a null-terminated text, measured while it is lowered: its length when it has at
// most `capacity` units (lowered into `out`), otherwise capacity + 1 with `out` unspecified. Null
// reads as the empty text.
size_t ToLowerWideTerminated(const char16_t* text, char16_t* out, size_t capacity);
// The same, also giving the sum h = h * 33 + c over the lowered units (wrapping at 32 bits; 0 for
// the empty text), made in the same pass: a label is looked up by that sum as it is lowered.
// `lowerSum` is unspecified when the text is too long.
size_t ToLowerWideTerminated(const char16_t* text, char16_t* out, size_t capacity, uint32_t* lowerSum);
// One unit in place, for text that must not be copied (a typed password).
char16_t ToLowerWide(char16_t c);
// Equal after that same lower-casing (the platform's case-insensitive wide comparison).
bool WideEqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// Whether `text` begins with `prefix`, compared that same way over the prefix's length.
bool WideStartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix);

// The platform's wide character classes (iswupper, iswlower, iswalpha, iswdigit, iswpunct), one
// code unit at a time: a surrogate is none of them.
bool IsWideUpper(char16_t c);
bool IsWideLower(char16_t c);
bool IsWideAlpha(char16_t c);
bool IsWideDigit(char16_t c);
bool IsWidePunct(char16_t c);
// The platform's _wtol: leading white space, an optional sign, then decimal digits (any script's,
// as IsWideDigit takes them) up to the first other unit; out of range saturates at INT32_MIN or
// INT32_MAX, no digits give 0.
int32_t WideToLong(std::u16string_view text);

// WideCharToMultiByte for code page 65001 without flags: `length` code units (-1: up to and with
// the terminator) into `out` of `outBytes` bytes. Answers the bytes written, or with outBytes 0 the
// bytes needed; 0 when `out` is too small or the input is null. Lone surrogates become U+FFFD.
// Nothing but `out` receives the text (for secrets).
int32_t WideToUtf8Bytes(const char16_t* text, int32_t length, char* out, int32_t outBytes);
