/*
 * Deflates and inflates rules-file bodies with zlib, through an object that the factory creates
 * under CLSID_RulesBodyTransform. Both directions read the input from its position, build the
 * result in a local vector and hand it over with one Assign at the end. The output limit is the
 * object's only state of its own; it bounds Transform and has no effect on Encode.
 */
#include "platform/corelib/RulesBodyTransform.h"

#include <zlib.h>

#include <atomic>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

class CRulesBodyTransform : public CLibraryObject<IRulesBodyTransform> {
 public:
  HRESULT Encode(IByteBuffer* input, IByteBuffer* output) override {
    if (!input || !output) return FW_E_INVALIDARG;
    const BYTE* data = input->GetData();
    const DWORD size = input->GetSize() - input->GetPosition();
    // compressBound gives the worst-case size, so compress2 cannot run out of room. The call then
    // overwrites bound with the real length, which is why Assign takes bound and not
    // packed.size().
    uLongf bound = compressBound(size);
    std::vector<Bytef> packed;
    try {
      packed.resize(bound);
    } catch (...) {
      return FW_E_OUTOFMEMORY;
    }
    const Bytef* source = data ? data + input->GetPosition() : reinterpret_cast<const Bytef*>("");
    if (compress2(packed.data(), &bound, source, size, Z_BEST_COMPRESSION) != Z_OK) return FW_E_FAIL;
    return output->Assign(packed.data(), static_cast<DWORD>(bound)) ? FW_S_OK : FW_E_OUTOFMEMORY;
  }

  HRESULT SetOutputLimit(DWORD bytes) override {
    if (bytes == 0 || bytes > kMaxByteBufferSize) return FW_E_INVALIDARG;
    limit_ = bytes;
    return FW_S_OK;
  }

  HRESULT Transform(IByteBuffer* input, IByteBuffer* output) override {
    if (!input || !output) return FW_E_INVALIDARG;
    output->Clear();
    const BYTE* data = input->GetData();
    const DWORD position = input->GetPosition();
    // A position past the end counts as nothing to read: size 10 at position 12 gives 0, not a
    // wrapped DWORD.
    const DWORD size = input->GetSize() > position ? input->GetSize() - position : 0;
    if (!data || size == 0) return FW_E_BAD_FORMAT;

    // Zeroed so that inflateInit finds null allocator hooks and falls back to zlib's own.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return FW_E_OUTOFMEMORY;
    stream.next_in = const_cast<Bytef*>(data + position);
    stream.avail_in = size;
    std::vector<Bytef> inflated;
    HRESULT result = FW_S_OK;
    const DWORD limit = limit_.load();
    try {
      Bytef chunk[16384];
      int z = Z_OK;
      while (z != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        z = inflate(&stream, Z_NO_FLUSH);
        if (z != Z_OK && z != Z_STREAM_END) {
          result = z == Z_MEM_ERROR ? FW_E_OUTOFMEMORY : FW_E_BAD_FORMAT;  // also a cut stream
          break;
        }
        const size_t produced = sizeof chunk - stream.avail_out;
        // Tested before the chunk is added, so the vector never grows past the limit. With a limit
        // of 20000, a full first chunk of 16384 fits, but a full second one would make 32768 and
        // ends the loop; exactly 20000 bytes still pass.
        if (inflated.size() + produced > limit) {
          result = FW_E_OUTOFMEMORY;
          break;
        }
        inflated.insert(inflated.end(), chunk, chunk + produced);
        if (z == Z_OK && produced == 0 && stream.avail_in == 0) {
          result = FW_E_BAD_FORMAT;  // input ended inside the stream
          break;
        }
      }
      // Bytes after the end of the stream mean the payload is not what was written.
      if (result == FW_S_OK && stream.avail_in != 0) result = FW_E_BAD_FORMAT;
    } catch (...) {
      result = FW_E_OUTOFMEMORY;
    }
    // Placed after the try block so that zlib's state is released on every path that got past
    // inflateInit, exceptions included.
    inflateEnd(&stream);
    if (result != FW_S_OK) return result;
    return output->Assign(inflated.data(), static_cast<DWORD>(inflated.size())) ? FW_S_OK : FW_E_OUTOFMEMORY;
  }

 private:
  std::atomic<DWORD> limit_{kDefaultTransformOutputLimit};
};

}  // namespace

void RegisterRulesBodyTransform() {
  RegisterFrameworkClass(CLSID_RulesBodyTransform, [](REFIID iid, void** out) -> HRESULT {
    if (!out) return FW_E_INVALIDARG;
    *out = nullptr;
    CComPtr<CRulesBodyTransform> transform = MakeLibraryObject<CRulesBodyTransform>();
    if (!transform) return FW_E_OUTOFMEMORY;
    return transform->QueryInterface(iid, out);
  });
}

void UnregisterRulesBodyTransform() { UnregisterFrameworkClass(CLSID_RulesBodyTransform); }
