// Little-endian reads over a byte range that never pass its end: every read first checks that the
// bytes it needs remain, and a refused read leaves the position where it was.
#pragma once

#include <cstddef>
#include <cstdint>

class CPayloadReader {
 public:
  CPayloadReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t Position() const { return pos_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  bool Has(uint64_t bytes) const { return bytes <= Remaining(); }
  const uint8_t* Here() const { return data_ ? data_ + pos_ : nullptr; }

  bool ReadU8(uint8_t& v) { return ReadLe(v); }
  bool ReadU16(uint16_t& v) { return ReadLe(v); }
  bool ReadU32(uint32_t& v) { return ReadLe(v); }
  bool ReadU64(uint64_t& v) { return ReadLe(v); }
  // Looks at the next u16 without consuming it.
  bool PeekU16(uint16_t& v) const {
    CPayloadReader copy = *this;
    return copy.ReadU16(v);
  }
  bool Skip(uint64_t bytes) {
    if (!Has(bytes)) return false;
    pos_ += static_cast<size_t>(bytes);
    return true;
  }

 private:
  template <class T>
  bool ReadLe(T& v) {
    if (!Has(sizeof(T))) return false;
    T r = 0;
    for (size_t i = 0; i < sizeof(T); ++i) r = static_cast<T>(r | (static_cast<T>(data_[pos_ + i]) << (8 * i)));
    v = r;
    pos_ += sizeof(T);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
