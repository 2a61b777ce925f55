// A wide string on the wiping manager: the type of every string that holds a password, card data
// or a decrypted protected field.
#pragma once

#include "framework/WipingStringMgr.h"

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
