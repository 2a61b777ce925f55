// UTF-8 <-> UTF-16 conversion. Ill-formed input (bad bytes, lone surrogates) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Strict forms: false on ill-formed input (for stored data that must round-trip exactly).
bool TryUtf8ToUtf16(std::string_view text, std::u16string* out);
bool TryUtf16ToUtf8(std::u16string_view text, std::string* out);

// Length in code units of a null-terminated UTF-16 string; 0 for null.
size_t WideLength(const char16_t* text);
