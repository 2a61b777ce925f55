/*
 * Keeps one block of secret bytes behind a mutex. Replacing, clearing and destroying it go through
 * the same wipe, and a replacement is copied into fresh memory before the old block goes.
 */
#include "platform/services/SecureBuffer.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/win32/SecureWipe.h"

namespace {

class CSecureBuffer : public CLibraryObject<ISecureBuffer> {
 public:
  ~CSecureBuffer() override { Clear(); }

  bool Assign(const BYTE* data, DWORD size) override {
    if (!data && size) return false;
    if (size > kMaxByteBufferSize) return false;
    std::unique_ptr<BYTE[]> next;
    if (size) {
      next.reset(new (std::nothrow) BYTE[size]);
      if (!next) return false;
      std::memcpy(next.get(), data, size);
    }
    // Reached only once the copy exists, so a refused size or a failed allocation leaves the old
    // content in place.
    std::lock_guard guard(lock_);
    WipeLocked();
    bytes_ = std::move(next);
    size_ = size;
    return true;
  }
  DWORD GetSize() override {
    std::lock_guard guard(lock_);
    return size_;
  }
  const BYTE* GetData() override {
    std::lock_guard guard(lock_);
    return bytes_.get();
  }
  void Clear() override {
    std::lock_guard guard(lock_);
    WipeLocked();
  }

 private:
  // The caller holds lock_, which is not recursive. The wipe must come before the reset, while the
  // memory is still owned.
  void WipeLocked() {
    SecureWipe(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
  }

  std::mutex lock_;
  std::unique_ptr<BYTE[]> bytes_;
  DWORD size_ = 0;
};

}  // namespace

CComPtr<ISecureBuffer> CreateSecureBuffer() {
  CComPtr<CSecureBuffer> buffer = MakeLibraryObject<CSecureBuffer>();
  return CComPtr<ISecureBuffer>(buffer.Get());
}
