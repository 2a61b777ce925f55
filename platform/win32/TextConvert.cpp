#include "platform/win32/TextConvert.h"
#include "platform/win32/WideLowerBlocks.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <climits>
#include <cstdint>

namespace {

constexpr UChar32 kReplacement = 0xFFFD;
// ICU takes int32_t lengths; longer input is converted in chunks split at character boundaries.
constexpr size_t kMaxChunk = INT32_MAX / 4;

void AppendUtf8Chunk(std::u16string& out, std::string_view in) {
  size_t start = out.size();
  // Each byte yields at most one UTF-16 unit.
  out.resize(start + in.size());
  int32_t written = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data() + start, static_cast<int32_t>(in.size()), &written, in.data(),
                       static_cast<int32_t>(in.size()), kReplacement, nullptr, &err);
  out.resize(U_SUCCESS(err) ? start + static_cast<size_t>(written) : start);
}

void AppendUtf16Chunk(std::string& out, std::u16string_view in) {
  size_t start = out.size();
  // Each unit yields at most three bytes (a pair yields four for two units).
  out.resize(start + in.size() * 3);
  int32_t written = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + start, static_cast<int32_t>(in.size() * 3), &written, in.data(),
                     static_cast<int32_t>(in.size()), kReplacement, nullptr, &err);
  out.resize(U_SUCCESS(err) ? start + static_cast<size_t>(written) : start);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  while (!text.empty()) {
    size_t n = text.size();
    if (n > kMaxChunk) {
      n = kMaxChunk;
      // Never split inside a sequence: back off over continuation bytes.
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      if (n == 0) n = kMaxChunk;
    }
    AppendUtf8Chunk(out, text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t n = text.size();
    if (n > kMaxChunk) {
      n = kMaxChunk;
      if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // keep a pair together
    }
    AppendUtf16Chunk(out, text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

bool TryUtf8ToUtf16(std::string_view text, std::u16string* out) {
  if (text.size() > kMaxChunk) return false;
  UErrorCode ec = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &ec);
  if (ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(ec)) return false;
  out->assign(static_cast<size_t>(len), u'\0');
  ec = U_ZERO_ERROR;
  u_strFromUTF8(out->data(), len, &len, text.data(), static_cast<int32_t>(text.size()), &ec);
  return U_SUCCESS(ec);
}

bool TryUtf16ToUtf8(std::u16string_view text, std::string* out) {
  if (text.size() > kMaxChunk) return false;
  UErrorCode ec = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &ec);
  if (ec != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(ec)) return false;
  out->assign(static_cast<size_t>(len), '\0');
  ec = U_ZERO_ERROR;
  u_strToUTF8(out->data(), len, &len, text.data(), static_cast<int32_t>(text.size()), &ec);
  return U_SUCCESS(ec);
}

size_t WideLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

bool IsWideSpace(char16_t c) { return u_isspace(c) != 0; }

namespace {

// Latin-1 lowers without the case tables: A-Z and U+00C0-U+00DE (but the multiplication sign)
// move up by 0x20, every other unit below U+0100 is its own lower case.
constexpr char16_t LowerLatin1(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? static_cast<char16_t>(c + 0x20) : c;
}

char16_t LowerUnit(char16_t c) {
  if (c < 0x100) return LowerLatin1(c);
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const UChar32 lower = u_tolower(c);
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

// An ASCII unit lowered without a branch.
char16_t LowerAsciiUnit(char16_t c) {
  return static_cast<char16_t>(c + (static_cast<uint16_t>(c - u'A') < 26 ? 32 : 0));
}

#if defined(__SSE2__)
using wide_lower::AsciiBlockSum;
using wide_lower::kPowersOf33;
using wide_lower::LowerAsciiBlock;
#endif

// Moves A-Z of text[0, n) down into `out` (which may be `text`), every other unit as it is, eight
// units a step where the processor has SSE2; true when a unit past ASCII needs the case tables.
// With kSum also h = h * 33 + c over the lowered units into `sum`, eight units a step as well (of
// no use when the answer is true).
template <bool kSum>
bool LowerAsciiRun(const char16_t* text, size_t n, char16_t* out, uint32_t* sum) {
  size_t i = 0;
  char16_t any = 0;
  uint32_t h = 0;
#if defined(__SSE2__)
  __m128i anyBlock = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    anyBlock = _mm_or_si128(anyBlock, c);
    const __m128i lower = LowerAsciiBlock(c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lower);
    if constexpr (kSum) h = h * kPowersOf33[8] + AsciiBlockSum(lower);
  }
  if (i < n && n >= 8) {
    // The last units as the end of one more block that overlaps the one before: lowered again
    // (the same units), but summed only where new.
    const size_t rest = n - i;
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 8));
    anyBlock = _mm_or_si128(anyBlock, c);
    const __m128i lower = LowerAsciiBlock(c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8), lower);
    if constexpr (kSum) {
      const __m128i fresh = _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                            _mm_set1_epi16(static_cast<int16_t>(7 - rest)));
      h = h * kPowersOf33[rest] + AsciiBlockSum(_mm_and_si128(lower, fresh));
    }
    i = n;
  }
  const __m128i pastAscii = _mm_and_si128(anyBlock, _mm_set1_epi16(static_cast<int16_t>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(pastAscii, _mm_setzero_si128())) != 0xFFFF) any = 0x80;
#endif
  for (; i < n; ++i) {
    any |= text[i];
    out[i] = LowerAsciiUnit(text[i]);
    if constexpr (kSum) h = h * 33 + out[i];
  }
  if constexpr (kSum) *sum = h;
  return any >= 0x80;
}

// The length of a null-terminated text when it is at most `capacity`, otherwise capacity + 1:
// with SSE2 eight units a step from the first 16-byte boundary. An aligned block never crosses a
// page, so the units it reads past the terminator are there to read, but they are not the text's:
// the memory checkers are not asked about them (only in their builds: a function marked so is not
// inlined).
#if defined(__SSE2__) && defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
#if defined(__SSE2__) && defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize_thread))
#endif
inline size_t TerminatedLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
#if defined(__SSE2__)
  for (; (reinterpret_cast<uintptr_t>(text + n) & 15) != 0; ++n) {
    if (text[n] == 0) return n;
    if (n == capacity) return capacity + 1;
  }
  const __m128i zero = _mm_setzero_si128();
  for (;; n += 8) {
    if (n > capacity) return capacity + 1;
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(text + n));
    if (const int ends = _mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)); ends != 0) {
      const size_t end = n + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends))) / 2;
      return end <= capacity ? end : capacity + 1;
    }
  }
#else
  while (n < capacity && text[n] != 0) ++n;
  return n == capacity && text[n] != 0 ? capacity + 1 : n;
#endif
}

}  // namespace

std::vector<std::u16string_view> SplitSkippingEmpty(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string ToLowerWide(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerUnit(c);
  return out;
}

void ToLowerWide(std::u16string_view text, char16_t* out) {
  // Nearly every label is ASCII: such a text is lowered without a branch per unit. Lowering again
  // through the tables what the ASCII run lowered (in place too) gives the same units.
  if (!LowerAsciiRun<false>(text.data(), text.size(), out, nullptr)) return;
  for (size_t i = 0; i < text.size(); ++i) out[i] = LowerUnit(text[i]);
}

namespace {

// The end found first, then the ASCII run of ToLowerWide with the sum over the lowered units:
// one pass doing all three a unit at a time waited on the sum's chain of multiplies at every unit.
template <bool kSum>
size_t LowerTerminated(const char16_t* text, char16_t* out, size_t capacity, uint32_t* lowerSum) {
  if (!text) {
    if constexpr (kSum) *lowerSum = 0;
    return 0;
  }
  const size_t n = TerminatedLength(text, capacity);
  if (n > capacity) return n;
  uint32_t sum = 0;
  if (LowerAsciiRun<kSum>(text, n, out, &sum)) {
    for (size_t i = 0; i < n; ++i) out[i] = LowerUnit(text[i]);
    if constexpr (kSum) sum = WideUnitSum(std::u16string_view(out, n));
  }
  if constexpr (kSum) *lowerSum = sum;
  return n;
}

}  // namespace

size_t ToLowerWideTerminated(const char16_t* text, char16_t* out, size_t capacity) {
  return LowerTerminated<false>(text, out, capacity, nullptr);
}

size_t ToLowerWideTerminated(const char16_t* text, char16_t* out, size_t capacity, uint32_t* lowerSum) {
  return LowerTerminated<true>(text, out, capacity, lowerSum);
}

char16_t ToLowerWide(char16_t c) { return LowerUnit(c); }

bool WideEqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Latin-1 units, nearly all of them, are lowered in place; the rest through the case tables.
    const bool latin1 = (a[i] | b[i]) < 0x100;
    if (latin1 ? LowerLatin1(a[i]) != LowerLatin1(b[i]) : LowerUnit(a[i]) != LowerUnit(b[i])) return false;
  }
  return true;
}

bool WideStartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

namespace {
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
}  // namespace

bool IsWideUpper(char16_t c) { return !IsSurrogate(c) && u_isupper(c); }
bool IsWideLower(char16_t c) { return !IsSurrogate(c) && u_islower(c); }
bool IsWideAlpha(char16_t c) { return !IsSurrogate(c) && u_isalpha(c); }
bool IsWideDigit(char16_t c) { return !IsSurrogate(c) && u_isdigit(c); }
bool IsWidePunct(char16_t c) { return !IsSurrogate(c) && u_ispunct(c); }

int32_t WideToLong(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsWideSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t value = 0;
  for (; i < text.size() && IsWideDigit(text[i]); ++i) {
    value = value * 10 + u_charDigitValue(text[i]);
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int32_t WideToUtf8Bytes(const char16_t* text, int32_t length, char* out, int32_t outBytes) {
  if (!text || outBytes < 0 || (outBytes > 0 && !out)) return 0;
  const bool withTerminator = length < 0;
  if (withTerminator) {
    size_t n = WideLength(text);
    if (n >= static_cast<size_t>(INT32_MAX) / 3) return 0;
    length = static_cast<int32_t>(n);
  }
  if (length > INT32_MAX / 3 - 1) return 0;
  int32_t needed = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &needed, text, length, kReplacement, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return 0;
  const int32_t total = needed + (withTerminator ? 1 : 0);
  if (outBytes == 0) return total;
  if (outBytes < total) return 0;
  err = U_ZERO_ERROR;
  int32_t written = 0;
  u_strToUTF8WithSub(out, outBytes, &written, text, length, kReplacement, nullptr, &err);
  if (U_FAILURE(err) || written != needed) return 0;
  if (withTerminator) out[needed] = '\0';
  return total;
}
