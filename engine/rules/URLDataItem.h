// The answer of the URL-based data sheet for one page: the 16-bit flag word of the record that
// fitted it.
#pragma once

#include <cstdint>

#include "framework/FrameworkObject.h"

struct IURLDataItem : IFrameworkObject {
  static constexpr IID iid = MakeGuid("DFCA15DE-0261-4353-9BF9-B6579193D271");
  // Bit 2 of the flags: 0 or 1.
  virtual uint32_t GetFlagBit2() = 0;
  // Writes the flags (when given a place) and returns them.
  virtual uint16_t GetFlags(uint16_t* flags) = 0;
};

class CURLDataItem : public CFrameworkObject<IURLDataItem> {
 public:
  explicit CURLDataItem(uint16_t flags) : flags_(flags) {}
  uint32_t GetFlagBit2() override { return (flags_ >> 2) & 1; }
  uint16_t GetFlags(uint16_t* flags) override {
    if (flags) *flags = flags_;
    return flags_;
  }

 private:
  uint16_t flags_;
};

struct URLDataRecord;

// E_INVALIDARG without a record, E_OUTOFMEMORY when the item cannot be made; the item comes with
// one reference for the caller.
HRESULT CreateUrlDataItem(const URLDataRecord* record, IURLDataItem** item);
