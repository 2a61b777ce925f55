// A wide string on the wiping manager: the type of every string that holds a password, card data
// or a decrypted protected field.
#pragma once

#include "framework/WipingStringMgr.h"
#include "platform/win32/ComString.h"
#include "platform/win32/SecureWipe.h"

class CWipingString : public CStringW {
 public:
  CWipingString() : CStringW(&g_wideWipingStringMgr) {}
  explicit CWipingString(const char16_t* text) : CStringW(text, &g_wideWipingStringMgr) {}
  CWipingString(const CWipingString& other) = default;
  CWipingString& operator=(const CWipingString& other) = default;
  CWipingString& operator=(const char16_t* text) {
    CStringW::operator=(text);
    return *this;
  }
};

// A BSTR handed out by a call whose text may be a secret (a typed or prefilled password): wiped
// before it goes back to the heap.
struct CWipedBstr {
  BSTR text = nullptr;
  CWipedBstr() = default;
  CWipedBstr(const CWipedBstr&) = delete;
  CWipedBstr& operator=(const CWipedBstr&) = delete;
  ~CWipedBstr() { Free(); }
  void Free() {
    if (!text) return;
    SecureWipe(text, SysStringByteLen(text));
    SysFreeString(text);
    text = nullptr;
  }
  bool IsEmpty() const { return !text || !*text; }
};
