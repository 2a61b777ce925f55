// The string manager for secrets: every block it hands back is zeroed first, and a growing string
// moves its text through a secure buffer, so that no freed heap memory keeps a password, a card
// number or a decrypted protected field. One manager serves every string of its character width.
#pragma once

#include <cstdint>

#include "platform/win32/StringManager.h"
#include "platform/win32/StringT.h"

class CWipingStringMgr : public IStringManager {
 public:
  // `inner` makes every real allocation (the process heap's manager unless a test gives another).
  explicit CWipingStringMgr(bool wide, IStringManager* inner = GetDefaultStringManager());

  CStringData* Allocate(int32_t nChars, int32_t nCharSize) override;
  // Zeroes the whole allocation, terminator included, before the inner manager frees it.
  void Free(CStringData* data) override;
  // Moves the text through a secure buffer; the old place is zeroed before the heap may free it.
  // When the inner manager fails the block keeps its text and null is returned.
  CStringData* Reallocate(CStringData* data, int32_t nChars, int32_t nCharSize) override;
  CStringData* GetNilString() override;
  IStringManager* Clone() override { return this; }
  virtual ~CWipingStringMgr() = default;

  CWipingStringMgr(const CWipingStringMgr&) = delete;
  CWipingStringMgr& operator=(const CWipingStringMgr&) = delete;

  bool IsWide() const { return wide_ != 0; }

 private:
  size_t BlockTextBytes(const CStringData* data) const;

  uint8_t wide_;
  IStringManager* inner_;
  struct NilBlock {
    CStringData header;
    char16_t zero = 0;
  } nil_;
};

// Every string that holds a password, card data or a decrypted protected field lives here.
extern CWipingStringMgr g_wideWipingStringMgr;
extern CWipingStringMgr g_narrowWipingStringMgr;
