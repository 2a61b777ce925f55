/*
 * Hashes a text in both directions modulo 2^32: "ab" gets 97*33+98 = 3299 as its low half and
 * 98*33+97 = 3331 as its high half.
 */
#include "engine/rules/WideStringHash.h"

uint64_t HashWideString64(std::u16string_view text) {
  uint32_t forward = 0, backward = 0;
  for (char16_t c : text) forward = forward * 33 + c;
  for (auto it = text.rbegin(); it != text.rend(); ++it) backward = backward * 33 + *it;
  if (forward == 0) return 0;
  return uint64_t(backward) << 32 | forward;
}

uint64_t HashWideString64(const char16_t* text) { return text ? HashWideString64(std::u16string_view(text)) : 0; }
