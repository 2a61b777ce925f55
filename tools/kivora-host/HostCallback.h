// The simulator's callbacks into the module's engine: counted, asked for no interface (the engine
// uses them only through the pointer given).
#pragma once

#include <atomic>

#include "platform/win32/Unknown.h"

template <class I>
class CHostCallback : public I {
 public:
  virtual ~CHostCallback() = default;
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};
