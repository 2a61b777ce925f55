/*
 * Keeps tagged values for the HTML library: a kind and raw bytes that hold a bool, an integer, a
 * double's bits or a pointer to a heap string. The setters first drop what a value held through
 * Empty, then write the new kind and bytes; the conversions read through AsText or AsNumber and
 * store the result back with a setter. A string belongs to one value alone, so copying clones it.
 * Values must be initialised before they reach a setter, since the old kind decides whether a
 * string is deleted. The end of the code offers the library object through a class factory
 * registered as a component module.
 */
#include "platform/host/HtmlValueEngine.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/StandInComponentFactory.h"
#include "platform/win32/TextConvert.h"

namespace {

// Goes up in CreateValue and down in DestroyValue and nowhere else, so values that other code
// builds and releases with ReleaseHtmlValue are not counted.
std::atomic<int32_t> g_liveValues{0};

// The string's pointer is kept in the value's bytes, copied in and out: never read through a cast.
std::u16string* StringOf(const HtmlEngineValue& value) {
  std::u16string* text;
  std::memcpy(&text, &value.data[0], sizeof text);
  return text;
}
void SetString(HtmlEngineValue& value, std::u16string* text) { std::memcpy(&value.data[0], &text, sizeof text); }
double FloatOf(const HtmlEngineValue& value) {
  double d;
  std::memcpy(&d, &value.data[0], sizeof d);
  return d;
}
void SetFloatBits(HtmlEngineValue& value, double d) { std::memcpy(&value.data[0], &d, sizeof d); }

// Drops what the value holds; it becomes undefined.
void Empty(HtmlEngineValue& value) {
  // The kind must be tested before the reset below wipes it, or the string would leak. After the
  // reset the kind is no longer string, so emptying a value twice does not delete twice.
  if (value.kind == HTML_VALUE_STRING) delete StringOf(value);
  value = HtmlEngineValue{};
}

// Gives the text form used by ConvertToString and by comparisons with a string. It returns a copy,
// so the result stays usable after the value is emptied.
std::u16string AsText(const HtmlEngineValue& value) {
  switch (value.kind) {
    case HTML_VALUE_NULL: return u"null";
    case HTML_VALUE_BOOL: return value.data[0] ? u"true" : u"false";
    case HTML_VALUE_INT: return Utf8ToUtf16(std::to_string(static_cast<int64_t>(value.data[0])));
    case HTML_VALUE_FLOAT: {
      // std::to_string writes six decimals, so trailing zeros are cut and then a bare point: 2.5
      // goes from "2.500000" to "2.5", and 100 from "100.000000" through "100." to "100". The
      // point stops the loop, which keeps the zeros of the whole part. A value such as 0.0000001
      // ends up as "0".
      std::string text = std::to_string(FloatOf(value));
      while (text.size() > 1 && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
      return Utf8ToUtf16(text);
    }
    case HTML_VALUE_STRING: return StringOf(value) ? *StringOf(value) : std::u16string();
    default: return u"";  // an undefined value reads as no text
  }
}

// Gives the numeric form of a value, with NaN meaning that it has none. Callers must test for NaN,
// as there is no other error sign.
double AsNumber(const HtmlEngineValue& value) {
  switch (value.kind) {
    case HTML_VALUE_BOOL: return value.data[0] ? 1 : 0;
    case HTML_VALUE_INT: return static_cast<double>(static_cast<int64_t>(value.data[0]));
    case HTML_VALUE_FLOAT: return FloatOf(value);
    case HTML_VALUE_STRING: {
      const std::string text = Utf16ToUtf8(AsText(value));
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      // The whole text has to be used up by strtod: "12" gives 12, but "12px" stops at the p and
      // gives NaN. Empty text would also end at the terminator, with 0, so it is ruled out
      // separately.
      return end && *end == '\0' && !text.empty() ? d : NAN;
    }
    // Null counts as 0 and undefined has no number.
    default: return value.kind == HTML_VALUE_NULL ? 0 : NAN;
  }
}

// The text is taken by value, so it is complete before Empty deletes the old string. That lets
// callers pass text read from the same value, as ConvertToString does.
void MakeString(HtmlEngineValue& value, std::u16string text) {
  Empty(value);
  value.kind = HTML_VALUE_STRING;
  SetString(value, new std::u16string(std::move(text)));
}

}  // namespace

// Kinds other than string are not converted here; an int 5 gives empty text, where AsText would
// give "5".
std::u16string HtmlValueString(const HtmlEngineValue& value) {
  return value.kind == HTML_VALUE_STRING ? AsText(value) : std::u16string();
}
void SetHtmlValueString(HtmlEngineValue& value, std::u16string_view text) { MakeString(value, std::u16string(text)); }
void ReleaseHtmlValue(HtmlEngineValue& value) { Empty(value); }
int32_t LiveHtmlValues() { return g_liveValues.load(); }

HRESULT CHtmlLibraryObject::GetVersion(UINT* version) {
  if (!version) return E_POINTER;
  *version = 0x00040002;
  return S_OK;
}

// Treats the target as raw memory and overwrites it without releasing anything, so a value that
// still holds a string must be destroyed first. Balance it with one DestroyValue.
HRESULT CHtmlLibraryObject::CreateValue(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  *value = HtmlEngineValue{};
  ++g_liveValues;
  return S_OK;
}
HRESULT CHtmlLibraryObject::DestroyValue(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  // Leaves the value undefined, so its string cannot be deleted again, but a second call would
  // still lower the live count once more.
  Empty(*value);
  --g_liveValues;
  return S_OK;
}
HRESULT CHtmlLibraryObject::CopyValue(HtmlEngineValue* destination, const HtmlEngineValue* source) {
  if (!destination || !source) return E_POINTER;
  // Without this, copying a number or bool onto itself would empty the source before it is read.
  if (destination == source) return S_OK;
  // A plain struct copy would leave two values owning one string, and both would delete it. The
  // clone is made before the destination is emptied.
  if (source->kind == HTML_VALUE_STRING) return MakeString(*destination, AsText(*source)), S_OK;
  // The destination may hold a string of its own, which the assignment below would otherwise leak.
  Empty(*destination);
  *destination = *source;
  return S_OK;
}
// Hands out a pointer into the value's own string, not a copy. It is good until the value is set,
// converted, cleared or destroyed, and the caller must not free it. The length is in UTF-16 units
// without the terminator.
HRESULT CHtmlLibraryObject::GetString(const HtmlEngineValue* value, const char16_t** text, UINT* length) {
  if (!value || !text || !length) return E_POINTER;
  if (value->kind != HTML_VALUE_STRING || !StringOf(*value)) return E_INVALIDARG;
  *text = StringOf(*value)->c_str();
  *length = static_cast<UINT>(StringOf(*value)->size());
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetString(HtmlEngineValue* value, const char16_t* text, UINT length, UINT) {
  // A null text is accepted with length 0 and stores an empty string; null with a length is
  // refused.
  if (!value || (!text && length)) return E_POINTER;
  MakeString(*value, text ? std::u16string(text, length) : std::u16string());
  return S_OK;
}
HRESULT CHtmlLibraryObject::ConvertToString(HtmlEngineValue* value, UINT) {
  if (!value) return E_POINTER;
  // A string is left alone, so pointers from GetString stay good in that case. Other kinds become
  // text: null turns into "null" and undefined into an empty string.
  if (value->kind != HTML_VALUE_STRING) MakeString(*value, AsText(*value));
  return S_OK;
}
HRESULT CHtmlLibraryObject::GetKind(const HtmlEngineValue* value, UINT* kind) {
  if (!value || !kind) return E_POINTER;
  *kind = value->kind;
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetUndefined(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  Empty(*value);
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetNull(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  // Empty has to come before the new kind is written, because it looks at the old kind to find a
  // string to delete. The other setters keep the same order.
  Empty(*value);
  value->kind = HTML_VALUE_NULL;
  return S_OK;
}
HRESULT CHtmlLibraryObject::IsNull(const HtmlEngineValue* value, BOOL* isNull) {
  if (!value || !isNull) return E_POINTER;
  *isNull = value->kind == HTML_VALUE_NULL;
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetBool(HtmlEngineValue* value, BOOL on) {
  if (!value) return E_POINTER;
  Empty(*value);
  value->kind = HTML_VALUE_BOOL;
  value->data[0] = on ? 1 : 0;
  return S_OK;
}
HRESULT CHtmlLibraryObject::GetBool(const HtmlEngineValue* value, BOOL* on) {
  if (!value || !on) return E_POINTER;
  // The getters do not convert: an int 1 is refused here, and the caller has to use ConvertToBool
  // first.
  if (value->kind != HTML_VALUE_BOOL) return E_INVALIDARG;
  *on = value->data[0] != 0;
  return S_OK;
}
// Both widths share one kind and are stored as 64 bits, so GetInt64 can read what SetInt wrote,
// with the sign kept.
HRESULT CHtmlLibraryObject::SetInt(HtmlEngineValue* value, int32_t number) { return SetInt64(value, number); }
HRESULT CHtmlLibraryObject::GetInt(const HtmlEngineValue* value, int32_t* number) {
  if (!number) return E_POINTER;
  int64_t wide = 0;
  const HRESULT hr = GetInt64(value, &wide);
  if (FAILED(hr)) return hr;
  // A number outside 32 bits is refused, not cut: 3000000000 gives E_INVALIDARG and leaves the
  // caller's variable untouched. The null check on the value itself happens in GetInt64.
  if (wide < INT32_MIN || wide > INT32_MAX) return E_INVALIDARG;
  *number = static_cast<int32_t>(wide);
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetInt64(HtmlEngineValue* value, int64_t number) {
  if (!value) return E_POINTER;
  Empty(*value);
  value->kind = HTML_VALUE_INT;
  value->data[0] = static_cast<uint64_t>(number);
  return S_OK;
}
HRESULT CHtmlLibraryObject::GetInt64(const HtmlEngineValue* value, int64_t* number) {
  if (!value || !number) return E_POINTER;
  if (value->kind != HTML_VALUE_INT) return E_INVALIDARG;
  *number = static_cast<int64_t>(value->data[0]);
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetFloat(HtmlEngineValue* value, double number) {
  if (!value) return E_POINTER;
  Empty(*value);
  value->kind = HTML_VALUE_FLOAT;
  SetFloatBits(*value, number);
  return S_OK;
}
HRESULT CHtmlLibraryObject::GetFloat(const HtmlEngineValue* value, double* number) {
  if (!value || !number) return E_POINTER;
  // Integers are accepted too and widened to double; bools, null and numeric text are not.
  if (value->kind != HTML_VALUE_FLOAT && value->kind != HTML_VALUE_INT) return E_INVALIDARG;
  *number = AsNumber(*value);
  return S_OK;
}
HRESULT CHtmlLibraryObject::SetUtf8String(HtmlEngineValue* value, const char* text, UINT length) {
  if (!value || (!text && length)) return E_POINTER;
  std::u16string wide;
  // Decoding is done before the value is touched, so malformed UTF-8 leaves the old contents in
  // place. The length counts bytes, not characters.
  if (text && !TryUtf8ToUtf16(std::string_view(text, length), &wide)) return E_INVALIDARG;
  MakeString(*value, std::move(wide));
  return S_OK;
}
HRESULT CHtmlLibraryObject::GetStringLength(const HtmlEngineValue* value, UINT* length) {
  if (!value || !length) return E_POINTER;
  if (value->kind != HTML_VALUE_STRING) return E_INVALIDARG;
  *length = static_cast<UINT>(AsText(*value).size());
  return S_OK;
}
HRESULT CHtmlLibraryObject::IsString(const HtmlEngineValue* value, BOOL* isString) {
  if (!value || !isString) return E_POINTER;
  *isString = value->kind == HTML_VALUE_STRING;
  return S_OK;
}
HRESULT CHtmlLibraryObject::IsNumber(const HtmlEngineValue* value, BOOL* isNumber) {
  if (!value || !isNumber) return E_POINTER;
  *isNumber = value->kind == HTML_VALUE_INT || value->kind == HTML_VALUE_FLOAT;
  return S_OK;
}
HRESULT CHtmlLibraryObject::ConvertToInt(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  const double d = AsNumber(*value);
  // NaN stands for undefined and for text that is not a number. The failure returns before
  // SetInt64, so the value keeps its old kind and contents.
  if (std::isnan(d) || d < static_cast<double>(INT64_MIN) || d > static_cast<double>(INT64_MAX)) return E_INVALIDARG;
  return SetInt64(value, static_cast<int64_t>(d));
}
HRESULT CHtmlLibraryObject::ConvertToFloat(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  // Unlike ConvertToInt, this does not fail when there is no number: undefined or the text "abc"
  // becomes a float holding NaN.
  return SetFloat(value, AsNumber(*value));
}
HRESULT CHtmlLibraryObject::ConvertToBool(HtmlEngineValue* value) {
  if (!value) return E_POINTER;
  bool on = false;
  switch (value->kind) {
    // Any non-empty text counts as true, including "false" and "0".
    case HTML_VALUE_STRING: on = !AsText(*value).empty(); break;
    case HTML_VALUE_BOOL: case HTML_VALUE_INT: on = value->data[0] != 0; break;
    // NaN compares as different from 0, so without the second test it would count as true.
    case HTML_VALUE_FLOAT: on = FloatOf(*value) != 0 && !std::isnan(FloatOf(*value)); break;
    default: break;
  }
  return SetBool(value, on);
}
// Stricter than Compare: the kinds must match as well. Int 1 and float 1.0 have order 0 but are
// not equal. Reading the kinds is safe after the call because Compare has refused null pointers.
HRESULT CHtmlLibraryObject::IsEqual(const HtmlEngineValue* a, const HtmlEngineValue* b, BOOL* equal) {
  int32_t order = 0;
  if (!equal) return E_POINTER;
  const HRESULT hr = Compare(a, b, &order);
  if (FAILED(hr)) return hr;
  *equal = order == 0 && a->kind == b->kind;
  return S_OK;
}
HRESULT CHtmlLibraryObject::Compare(const HtmlEngineValue* a, const HtmlEngineValue* b, int32_t* order) {
  if (!a || !b || !order) return E_POINTER;
  // One string is enough to make the comparison textual, by UTF-16 units: int 10 against the text
  // "9" gives -1, since "1" sorts before "9".
  if (a->kind == HTML_VALUE_STRING || b->kind == HTML_VALUE_STRING) {
    const std::u16string x = AsText(*a), y = AsText(*b);
    *order = x < y ? -1 : (y < x ? 1 : 0);
    return S_OK;
  }
  const double x = AsNumber(*a), y = AsNumber(*b);
  // Without a number on one of the sides, the kinds decide: undefined against an int is ordered by
  // their kind values, and two undefined values give 0.
  if (std::isnan(x) || std::isnan(y)) {
    *order = a->kind == b->kind ? 0 : (a->kind < b->kind ? -1 : 1);
    return S_OK;
  }
  *order = x < y ? -1 : (y < x ? 1 : 0);
  return S_OK;
}
HRESULT CHtmlLibraryObject::Clear(HtmlEngineValue* value) { return SetUndefined(value); }
HRESULT CHtmlLibraryObject::LiveValueCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<uint32_t>(g_liveValues.load());
  return S_OK;
}

namespace {

HRESULT CreateLibrary(REFIID iid, void** out) {
  CComPtr<CHtmlLibraryObject> made = MakeLibraryObject<CHtmlLibraryObject>();
  if (!made) return FW_E_OUTOFMEMORY;
  // The caller's reference comes from QueryInterface; the local one is dropped on return, so an
  // object that lacks the interface does not stay behind.
  return made->QueryInterface(iid, out);
}

HRESULT HtmlLibraryGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  // The out pointer is cleared before this check, so a caller asking for another class gets null
  // along with the error.
  if (!objectId || *objectId != CLSID_HtmlLibrary) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateLibrary);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t HtmlLibraryGetObjectCount() { return LibraryObjectCount(); }

}  // namespace

void RegisterHtmlLibraryModule() {
  // The export table holds untyped pointers, so the casts below would hide a changed signature.
  // This check turns such a mismatch into a compile error for GetFactory.
  static_assert(std::is_same_v<decltype(&HtmlLibraryGetFactory), GetFactoryFn>);
  RegisterComponentModule(kHtmlLibraryFile, {{"GetFactory", reinterpret_cast<void*>(&HtmlLibraryGetFactory)},
                                             {"GetObjectCount", reinterpret_cast<void*>(&HtmlLibraryGetObjectCount)}});
}

void UnregisterHtmlLibraryModule() { UnregisterComponentModule(kHtmlLibraryFile); }
