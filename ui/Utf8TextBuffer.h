// The growable UTF-8 byte buffer in which popup markup is built from wide text for the HTML library,
// optionally escaping the five HTML special characters on the way. It keeps no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CUtf8TextBuffer {
 public:
  // A null text gives an empty buffer with no storage; otherwise the first allocation is
  // max(2 * units, 256) bytes so that most texts never grow.
  explicit CUtf8TextBuffer(const char16_t* text);
  CUtf8TextBuffer(const char16_t* text, bool escape);
  CUtf8TextBuffer(const CUtf8TextBuffer&) = delete;
  CUtf8TextBuffer& operator=(const CUtf8TextBuffer&) = delete;

  // Room for n more bytes; the write position. Throws std::invalid_argument when the size wraps.
  char* Reserve(uint64_t n);
  // Bytes written at the position Reserve gave are counted by the caller.
  void Commit(uint64_t n) { length_ += n; }
  void AppendWide(const char16_t* text);
  void AppendNarrow(const char* text);

  const char* Data() const { return data_.get(); }
  uint64_t Capacity() const { return capacity_; }
  uint64_t Length() const { return length_; }

 private:
  void Allocate(const char16_t* text);
  void Convert(const char16_t* text, bool escape);
  void PutByte(char byte);

  std::unique_ptr<char[]> data_;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
};

// The escaped UTF-8 form of a wide text; empty for a null or empty text.
std::string EscapeHtmlToUtf8(const char16_t* text);
