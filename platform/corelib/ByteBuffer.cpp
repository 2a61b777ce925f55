/*
 * Holds bytes in a vector with one position that reads and writes share, each object under its own
 * lock. Old bytes are wiped before their block is let go. The position never passes the end of the
 * content, and the subtractions in Write and Read depend on that.
 */
#include "platform/corelib/ByteBuffer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/win32/SecureWipe.h"

namespace {

class CByteBuffer : public CLibraryObject<IByteBuffer> {
 public:
  ~CByteBuffer() override { SecureWipe(bytes_); }

  bool Assign(const BYTE* data, DWORD size) override {
    if ((!data && size) || size > kMaxByteBufferSize) return false;
    try {
      // Copied before the old bytes are touched, so a failed allocation leaves content and
      // position as they were.
      std::vector<BYTE> next(data, data + size);
      std::lock_guard guard(lock_);
      SecureWipe(bytes_);
      bytes_.swap(next);
      position_ = 0;
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool Write(const BYTE* data, DWORD size) override {
    if (!data && size) return false;
    std::lock_guard guard(lock_);
    // Subtracting from the limit cannot wrap, while position plus size could in a DWORD. At
    // position 0x3FFFFFFF one more byte fits.
    if (size > kMaxByteBufferSize - position_) return false;
    const size_t end = size_t{position_} + size;
    try {
      if (end > bytes_.size()) {
        // Grow into a new block so the old one can be wiped.
        std::vector<BYTE> grown;
        // Reserving first keeps the next two steps in one block, so no half-built copy is freed
        // unwiped. With 6 bytes and position 4, writing 5 gives end 9: bytes 4 and 5 are
        // overwritten and 3 are added.
        grown.reserve(end);
        grown.assign(bytes_.begin(), bytes_.end());
        grown.resize(end);
        SecureWipe(bytes_);
        bytes_.swap(grown);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (size) std::memcpy(bytes_.data() + position_, data, size);
    position_ = static_cast<DWORD>(end);
    return true;
  }
  void Rewind() override {
    std::lock_guard guard(lock_);
    position_ = 0;
  }
  DWORD Read(BYTE* out, DWORD size) override {
    if (!out) return 0;
    std::lock_guard guard(lock_);
    const DWORD left = static_cast<DWORD>(bytes_.size()) - position_;
    // Cut to what is left: 10 bytes at position 7 answer a request for 8 with 3, and the next one
    // with 0.
    const DWORD n = size < left ? size : left;
    if (n) std::memcpy(out, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  DWORD GetSize() override {
    std::lock_guard guard(lock_);
    return static_cast<DWORD>(bytes_.size());
  }
  DWORD GetPosition() override {
    std::lock_guard guard(lock_);
    return position_;
  }
  const BYTE* GetData() override {
    std::lock_guard guard(lock_);
    return bytes_.empty() ? nullptr : bytes_.data();
  }
  void Clear() override {
    std::lock_guard guard(lock_);
    SecureWipe(bytes_);
    position_ = 0;
  }

 private:
  std::mutex lock_;
  std::vector<BYTE> bytes_;
  DWORD position_ = 0;
};

}  // namespace

CComPtr<IByteBuffer> CreateByteBuffer() {
  CComPtr<CByteBuffer> object = MakeLibraryObject<CByteBuffer>();
  return CComPtr<IByteBuffer>(object.Get());
}
