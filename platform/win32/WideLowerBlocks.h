// Lowering ASCII text eight units at a time, with the sum h = h * 33 + c over the lowered units,
// for the platform's case mapping and for label matching, which lowers and sums every label of a
// page: there the whole of it is inline, one pass over the label.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/win32/TextConvert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wide_lower {

// 33 to the powers 0..8, and their inverses modulo 2^32 (33 is odd, so it has one).
constexpr std::array<uint32_t, 9> kPowersOf33 = [] {
  std::array<uint32_t, 9> powers{};
  uint32_t p = 1;
  for (uint32_t& power : powers) {
    power = p;
    p *= 33;
  }
  return powers;
}();
constexpr std::array<uint32_t, 9> kInversePowersOf33 = [] {
  // Newton's step x = x * (2 - 33 * x) doubles the bits of x that are right; 33 * 33 = 1 mod 2^5.
  uint32_t inverse = 33;
  for (int step = 0; step < 4; ++step) inverse *= 2 - 33 * inverse;
  std::array<uint32_t, 9> powers{};
  uint32_t p = 1;
  for (uint32_t& power : powers) {
    power = p;
    p *= inverse;
  }
  return powers;
}();
static_assert(kPowersOf33[8] * kInversePowersOf33[8] == 1u);

#if defined(__SSE2__)
// Eight units at a time: A-Z moved down (signed compares: units from 0x8000 up read as negative
// and stay, as they must).
inline __m128i LowerAsciiBlock(__m128i c) {
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi16(c, _mm_set1_epi16(u'A' - 1)), _mm_cmplt_epi16(c, _mm_set1_epi16(u'Z' + 1)));
  return _mm_add_epi16(c, _mm_and_si128(upper, _mm_set1_epi16(32)));
}

// h = h * 33 + c over eight ASCII units from h = 0: pairs 33 * u[2j] + u[2j+1] first (exact for
// such units), then the four pairs times 33^6, 33^4, 33^2 and 1, wrapping at 32 bits as the
// unit-wise sum does.
inline uint32_t AsciiBlockSum(__m128i units) {
  constexpr uint32_t k2 = 33 * 33, k4 = k2 * k2, k6 = k4 * k2;
  const __m128i pairs = _mm_madd_epi16(units, _mm_set_epi16(1, 33, 1, 33, 1, 33, 1, 33));
  const __m128i weighted =
      _mm_add_epi64(_mm_mul_epu32(pairs, _mm_set_epi32(0, static_cast<int>(k2), 0, static_cast<int>(k6))),
                    _mm_mul_epu32(_mm_srli_epi64(pairs, 32), _mm_set_epi32(0, 1, 0, static_cast<int>(k4))));
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_add_epi64(weighted, _mm_shuffle_epi32(weighted, _MM_SHUFFLE(1, 0, 3, 2)))));
}

// The first n lanes of a block set, for n = 0..8.
alignas(16) inline constexpr uint16_t kLeadingLanes[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
};
#endif

}  // namespace wide_lower

// Room past the capacity that ToLowerWideTerminatedInBlocks writes into.
constexpr size_t kLowerBlockSlack = 8;

// ToLowerWideTerminated with the sum, into `out` of capacity + kLowerBlockSlack units: the units
// from the text's end to the end of its last block are written too (unspecified), so that the
// text is read, tested for its end, lowered and summed a block at a time in one pass. A block is
// read before it is known to be the text's only where it lies in one page (mapped whole or not at
// all); a text near the end of a page, or one past ASCII, goes the exported way. The units read
// past the terminator are not the text's: the memory checkers are not asked about them (in their
// builds the function is not inlined).
#if defined(__SSE2__) && defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#elif defined(__SSE2__) && defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize_thread))
#else
[[gnu::always_inline]]
#endif
inline size_t ToLowerWideTerminatedInBlocks(const char16_t* text, char16_t* out, size_t capacity,
                                            uint32_t* lowerSum) {
#if defined(__SSE2__)
  using namespace wide_lower;
  if (!text) {
    *lowerSum = 0;
    return 0;
  }
  constexpr uintptr_t kPage = 4096;
  // The last place in the text's first page where a whole block starts.
  const uintptr_t lastInPage = (reinterpret_cast<uintptr_t>(text) | (kPage - 1)) - (sizeof(__m128i) - 1);
  const __m128i zero = _mm_setzero_si128();
  __m128i anyBlock = zero;
  uint32_t h = 0;
  for (size_t i = 0;; i += 8) {
    if (reinterpret_cast<uintptr_t>(text + i) > lastInPage) return ToLowerWideTerminated(text, out, capacity, lowerSum);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const int ends = _mm_movemask_epi8(_mm_cmpeq_epi16(c, zero));
    if (ends == 0) {
      if (i + 8 > capacity) return capacity + 1;
      anyBlock = _mm_or_si128(anyBlock, c);
      const __m128i lower = LowerAsciiBlock(c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lower);
      h = h * kPowersOf33[8] + AsciiBlockSum(lower);
      continue;
    }
    const size_t rest = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends))) / 2;
    const size_t n = i + rest;
    if (n > capacity) return capacity + 1;
    // The text's units of the last block; the sum over them comes out times 33^(8 - rest).
    const __m128i mine = _mm_and_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(kLeadingLanes[rest])));
    anyBlock = _mm_or_si128(anyBlock, mine);
    const __m128i pastAscii = _mm_and_si128(anyBlock, _mm_set1_epi16(static_cast<int16_t>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(pastAscii, zero)) != 0xFFFF)
      return ToLowerWideTerminated(text, out, capacity, lowerSum);
    const __m128i lower = LowerAsciiBlock(mine);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lower);
    *lowerSum = h * kPowersOf33[rest] + AsciiBlockSum(lower) * kInversePowersOf33[8 - rest];
    return n;
  }
#else
  return ToLowerWideTerminated(text, out, capacity, lowerSum);
#endif
}
