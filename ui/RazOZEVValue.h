// A value held by the HTML library's engine (element values). Each operation binds the engine for
// its own time through GetHtmlEngine; a caller doing several holds a CHtmlEngineScope meanwhile.
#pragma once

#include <cstddef>
#include <string>

#include "platform/host/HtmlLibrary.h"

class CRazOZEVValue {
 public:
  CRazOZEVValue();
  // A string value; a text too long for the engine's 32-bit length leaves the value empty.
  explicit CRazOZEVValue(const char16_t* text);
  CRazOZEVValue(const char16_t* text, size_t count);
  CRazOZEVValue(const CRazOZEVValue& other);
  CRazOZEVValue& operator=(const CRazOZEVValue&) = delete;
  ~CRazOZEVValue();

  UINT Kind() const { return value_.kind; }
  // The value as text: a string as it is, any other kind converted in a copy.
  std::u16string ToText() const;

  HtmlEngineValue* Get() { return &value_; }
  const HtmlEngineValue* Get() const { return &value_; }

 private:
  HtmlEngineValue value_;
};
