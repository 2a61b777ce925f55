/*
 * Turns UTF-16 text into UTF-8 bytes in a heap buffer that grows on demand. Converted text passes
 * through Convert, which writes byte by byte with PutByte, while narrow text and entities are
 * copied whole by AppendNarrow; both routes get their room from Reserve. length_ counts the bytes
 * written and stays at or below capacity_. EscapeHtmlToUtf8 runs the escaping conversion once and
 * returns the result as a string.
 */
#include "ui/Utf8TextBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {
size_t UnitCount(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

const char* EntityFor(uint32_t codePoint) {
  switch (codePoint) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}
}  // namespace

CUtf8TextBuffer::CUtf8TextBuffer(const char16_t* text) {
  if (!text) return;
  Allocate(text);
  AppendWide(text);
}

CUtf8TextBuffer::CUtf8TextBuffer(const char16_t* text, bool escape) {
  if (!text) return;
  Allocate(text);
  Convert(text, escape);
}

void CUtf8TextBuffer::Allocate(const char16_t* text) {
  const uint64_t units = UnitCount(text);
  capacity_ = std::max<uint64_t>(2 * units, 256);
  data_ = std::make_unique<char[]>(capacity_);
}

// Reserving does not change length_, so the caller has to count what it writes. The returned
// pointer lasts only until the next growth, which replaces the storage.
char* CUtf8TextBuffer::Reserve(uint64_t n) {
  const uint64_t needed = length_ + n;
  // An unsigned sum that wraps comes out smaller than length_, which is how the overflow shows.
  if (needed < length_) throw std::invalid_argument("newsize < m_size: overflow");
  if (needed <= capacity_) return data_.get() + length_;
  // Doubling keeps repeated one-byte appends cheap, and a larger request wins: with 250 of 256
  // bytes used, 10 more give 512, while 1000 more give 1250.
  const uint64_t grown = std::max(capacity_ > UINT64_MAX / 2 ? UINT64_MAX : 2 * capacity_, needed);
  auto bigger = std::make_unique<char[]>(grown);
  if (length_) std::memcpy(bigger.get(), data_.get(), length_);
  data_ = std::move(bigger);
  capacity_ = grown;
  return data_.get() + length_;
}

void CUtf8TextBuffer::PutByte(char byte) {
  *Reserve(1) = byte;
  ++length_;
}

void CUtf8TextBuffer::AppendWide(const char16_t* text) {
  if (text) Convert(text, false);
}

void CUtf8TextBuffer::AppendNarrow(const char* text) {
  if (!text) return;
  const size_t n = std::strlen(text);
  if (n == 0) return;
  std::memcpy(Reserve(n), text, n);
  length_ += n;
}

void CUtf8TextBuffer::Convert(const char16_t* text, bool escape) {
  const size_t count = UnitCount(text);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 == count) return;  // a lone lead unit at the end is dropped
      // The next unit is taken along whatever it is.
      const uint32_t second = text[++i];
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
    }
    if (cp == 0) return;
    if (escape) {
      if (const char* entity = EntityFor(cp)) {
        AppendNarrow(entity);
        continue;
      }
    }
    if (cp < 0x80) {
      PutByte(static_cast<char>(cp));
    } else if (cp < 0x800) {
      PutByte(static_cast<char>(0xC0 | (cp >> 6)));
      PutByte(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
      PutByte(static_cast<char>(0xE0 | (cp >> 12)));
      PutByte(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      PutByte(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x200000) {
      PutByte(static_cast<char>(0xF0 | (cp >> 18)));
      PutByte(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      PutByte(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      PutByte(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

std::string EscapeHtmlToUtf8(const char16_t* text) {
  CUtf8TextBuffer buffer(text, true);
  if (buffer.Length() == 0) return {};
  // A full buffer has no room for the terminator written below, so it grows first; Reserve(0) then
  // gives the position just after the text.
  if (buffer.Length() == buffer.Capacity()) buffer.Reserve(1);
  char* end = buffer.Reserve(0);
  *end = '\0';
  return std::string(buffer.Data());
}
