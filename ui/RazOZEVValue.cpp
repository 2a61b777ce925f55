/*
 * Ties an engine value to a C++ object: each constructor creates it before setting or copying, and
 * the destructor destroys it. Without an engine a step is skipped, and text reads as empty.
 */
#include "ui/RazOZEVValue.h"

#include <cstdint>

#include "platform/corelib/FrameworkErrorReport.h"
#include "ui/HtmlEngineWrapper.h"

namespace {
constexpr HRESULT kInvalidLength = MakeHr(0x80080011);

void Create(HtmlEngineValue& value) {
  if (auto engine = GetHtmlEngine(nullptr)) engine->CreateValue(&value);
}

std::u16string ReadString(const HtmlEngineValue& value) {
  const char16_t* text = nullptr;
  UINT length = 0;
  if (auto engine = GetHtmlEngine(nullptr)) engine->GetString(&value, &text, &length);
  // Copies the engine's text out, so the result outlives the value it came from.
  return text ? std::u16string(text, length) : std::u16string();
}
}  // namespace

CRazOZEVValue::CRazOZEVValue() { Create(value_); }

CRazOZEVValue::CRazOZEVValue(const char16_t* text)
    : CRazOZEVValue(text, text ? std::char_traits<char16_t>::length(text) : 0) {}

CRazOZEVValue::CRazOZEVValue(const char16_t* text, size_t count) {
  Create(value_);
  // The cast below would wrap: a count of 4294967296 would become 0.
  if (count > UINT32_MAX) {
    CFrameworkErrorReport report;
    report.Set(u"Invalid string length!", "RazOZEVValue.h:CRazOZEVValue", 0, kInvalidLength);
    return;
  }
  if (auto engine = GetHtmlEngine(nullptr)) engine->SetString(&value_, text ? text : u"", static_cast<UINT>(count), 0);
}

CRazOZEVValue::CRazOZEVValue(const CRazOZEVValue& other) {
  Create(value_);
  if (auto engine = GetHtmlEngine(nullptr)) engine->CopyValue(&value_, &other.value_);
}

CRazOZEVValue::~CRazOZEVValue() {
  if (auto engine = GetHtmlEngine(nullptr)) engine->DestroyValue(&value_);
}

std::u16string CRazOZEVValue::ToText() const {
  if (value_.kind == HTML_VALUE_STRING) {
    CRazOZEVValue copy(*this);
    return ReadString(copy.value_);
  }
  // Conversion changes the value in place, so it runs on a copy and the object keeps its kind.
  CRazOZEVValue first(*this);
  CRazOZEVValue second(first);
  if (auto engine = GetHtmlEngine(nullptr)) engine->ConvertToString(&second.value_, 0);
  return ReadString(second.value_);
}
