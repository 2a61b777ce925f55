// The wide text of user data made safe for page markup: "&", "<", ">", the double quote and the
// apostrophe become their entities, every other unit is copied. Twice the input (at least 512
// characters) is reserved up front, so the usual name or template value allocates once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class CHtmlEscapeBuilder {
 public:
  // A null text gives an empty builder without a buffer.
  explicit CHtmlEscapeBuilder(const char16_t* text);
  CHtmlEscapeBuilder(const CHtmlEscapeBuilder&) = delete;
  CHtmlEscapeBuilder& operator=(const CHtmlEscapeBuilder&) = delete;

  // Room for `count` more characters at the end; the caller writes them and calls Commit(count).
  // Throws std::invalid_argument when the length would wrap.
  char16_t* AppendSpace(uint64_t count);
  void Commit(uint64_t count) { length_ += count; }

  // The text, terminated; makes room for the terminator first when the buffer is full.
  const char16_t* Text();
  std::u16string_view View() const { return {buffer_.get() ? buffer_.get() : u"", static_cast<size_t>(length_)}; }
  uint64_t Capacity() const { return capacity_; }
  uint64_t Length() const { return length_; }

 private:
  void Reserve(uint64_t capacity);
  void Append(std::u16string_view text);

  std::unique_ptr<char16_t[]> buffer_;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
};
