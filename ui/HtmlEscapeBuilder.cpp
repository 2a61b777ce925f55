/*
 * Copies the text unit by unit into one growing buffer, putting entities in place of the five
 * markup characters. The constructor does the escaping and adds each piece through Append, which
 * asks AppendSpace for room, writes, then commits the length. What a caller writes through
 * AppendSpace and Commit is not escaped. Capacity normally doubles when room runs out.
 */
#include "ui/HtmlEscapeBuilder.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace {
constexpr uint64_t kMinimumCapacity = 512;

std::u16string_view EscapeOf(char16_t c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
    default: return {};
  }
}

// A size whose bytes would wrap fails as the allocator's out-of-memory, never as a short buffer.
char16_t* Allocate(uint64_t characters) {
  if (characters > std::numeric_limits<size_t>::max() / (2 * sizeof(char16_t))) throw std::bad_alloc();
  return new char16_t[static_cast<size_t>(characters)];
}
}  // namespace

CHtmlEscapeBuilder::CHtmlEscapeBuilder(const char16_t* text) {
  if (!text) return;
  const std::u16string_view source(text);
  const uint64_t n = source.size();
  // 300 ampersands reserve 600 units but need 1500, so the buffer grows to 1200 and then to 2400.
  Reserve(std::max<uint64_t>(n > std::numeric_limits<uint64_t>::max() / 2 ? n : 2 * n, kMinimumCapacity));
  for (char16_t c : source) {
    const std::u16string_view escape = EscapeOf(c);
    Append(escape.empty() ? std::u16string_view(&c, 1) : escape);
  }
}

void CHtmlEscapeBuilder::Reserve(uint64_t capacity) {
  // Allocated before the old buffer is let go, so a throw leaves the text and the capacity as they
  // were.
  std::unique_ptr<char16_t[]> grown(Allocate(capacity));
  if (length_) std::copy_n(buffer_.get(), length_, grown.get());
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

char16_t* CHtmlEscapeBuilder::AppendSpace(uint64_t count) {
  const uint64_t needed = length_ + count;
  if (needed < length_) throw std::invalid_argument("newsize < m_size: overflow");
  if (needed > capacity_) {
    const uint64_t doubled = capacity_ > std::numeric_limits<uint64_t>::max() / 2 ? needed : 2 * capacity_;
    Reserve(std::max(doubled, needed));
  }
  return buffer_.get() + length_;
}

void CHtmlEscapeBuilder::Append(std::u16string_view text) {
  std::copy(text.begin(), text.end(), AppendSpace(text.size()));
  Commit(text.size());
}

const char16_t* CHtmlEscapeBuilder::Text() {
  if (!length_) return u"";
  // The terminator is not counted in length_, so a full 512 grows to 1024 here, and a later append
  // overwrites the terminator.
  if (length_ == capacity_) AppendSpace(1);
  buffer_[length_] = 0;
  return buffer_.get();
}
