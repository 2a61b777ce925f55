// The 64-bit text key of the rules: the keys of the preferences and URL-based data records and of
// the page-language cache, and the keys the detection engine forms for its pages.
#pragma once

#include <cstdint>
#include <string_view>

// Low 32 bits: h = h*33 + c over the UTF-16 code units from the first; high 32 bits: the same
// over the text read backwards. An empty text, or a low half of 0, gives 0 ("a" gives
// 0x0000006100000061).
uint64_t HashWideString64(std::u16string_view text);
// The same for a null-terminated text; null gives 0.
uint64_t HashWideString64(const char16_t* text);
