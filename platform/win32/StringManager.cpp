/*
 * Supplies string blocks from malloc, each starting with one reference and freed when Release
 * drops the last. Empty strings share one block inside the manager, which Free and Reallocate turn
 * away because it did not come from malloc. One manager instance serves the whole process.
 */
#include "platform/win32/StringManager.h"

#include <cstdlib>
#include <new>

void CStringData::Release() {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference.
  if (nRefs.fetch_sub(1) == 1) pStringMgr->Free(this);
}

namespace {

class CHeapStringManager final : public IStringManager {
 public:
  CHeapStringManager() {
    nil_.header.pStringMgr = this;
    nil_.header.nDataLength = 0;
    nil_.header.nAllocLength = 0;
    // Two references: the balanced releases of its users never hand it back.
    nil_.header.nRefs.store(2);
  }

  CStringData* Allocate(int32_t nChars, int32_t nCharSize) override {
    if (nChars < 0 || nCharSize <= 0) return nullptr;
    void* memory = std::malloc(StringBlockBytes(nChars, nCharSize));
    if (!memory) return nullptr;
    auto* data = new (memory) CStringData;
    data->pStringMgr = this;
    data->nDataLength = 0;
    data->nAllocLength = nChars;
    data->nRefs.store(1);
    return data;
  }
  void Free(CStringData* data) override {
    if (!data || data == &nil_.header) return;
    data->~CStringData();
    std::free(data);
  }
  CStringData* Reallocate(CStringData* data, int32_t nChars, int32_t nCharSize) override {
    if (!data || nChars < 0 || nCharSize <= 0 || data == &nil_.header) return nullptr;
    // realloc carries the header along, reference count included, so only a block with a single
    // owner may come here: other holders would keep the old address.
    void* memory = std::realloc(data, StringBlockBytes(nChars, nCharSize));
    if (!memory) return nullptr;
    auto* grown = static_cast<CStringData*>(memory);
    grown->nAllocLength = nChars;
    return grown;
  }
  CStringData* GetNilString() override {
    nil_.header.AddRef();
    return &nil_.header;
  }
  IStringManager* Clone() override { return this; }

 private:
  struct NilBlock {
    CStringData header;
    char32_t zero = 0;  // the terminator for either character size
  };
  NilBlock nil_;
};

}  // namespace

IStringManager* GetDefaultStringManager() {
  static CHeapStringManager manager;
  return &manager;
}
