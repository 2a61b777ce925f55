// The HTML library's document side as the popups reach it: the page's document, its elements and
// the library's strings, and the value engine whose values carry element values. Calls answer
// RPC_E_WRONG_THREAD when they come from a thread that is not the window's.
#pragma once

#include <cstdint>

#include "platform/host/HostObject.h"
#include "platform/win32/WinTypes.h"

// The standard COM code for a call from the wrong thread; it is a failure code, so FAILED catches
// it.
constexpr HRESULT RPC_E_WRONG_THREAD = MakeHr(0x8001010E);

// Element state flags.
constexpr UINT HTML_STATE_HOVER = 2;
// The state flags are bits and combine: hovered and checked together is 2 + 64 = 66.
constexpr UINT HTML_STATE_CHECKED = 64;

// A value held by the engine. The kind comes first (5: a string); the rest is the engine's.
struct HtmlEngineValue {
  // A default-made value has kind 0, which is HTML_VALUE_UNDEFINED.
  UINT kind = 0;
  UINT reserved = 0;
  // Two 32-bit fields and two 64-bit words make 24 bytes, with the words starting at offset 8.
  uint64_t data[2] = {};
};
// The numbers that go into HtmlEngineValue::kind. An element's SetValue takes the string kind and
// answers E_INVALIDARG for the others, so a number must be turned into a string value first.
constexpr UINT HTML_VALUE_UNDEFINED = 0;
constexpr UINT HTML_VALUE_NULL = 1;
constexpr UINT HTML_VALUE_BOOL = 2;
constexpr UINT HTML_VALUE_INT = 3;
constexpr UINT HTML_VALUE_FLOAT = 4;
constexpr UINT HTML_VALUE_STRING = 5;

// One text in two encodings. The element methods hand such a string out with a reference that the
// caller must release.
struct IHtmlString : IUnknown {
  static constexpr IID iid = MakeGuid("3F9A6C21-8E47-4B05-92D6-1C7E5A0B3D84");
  virtual const char* GetUtf8Text() = 0;
  virtual const char16_t* GetWideText() = 0;
};

// Lookups that find nothing answer S_FALSE with a null result. S_FALSE passes a SUCCEEDED test, so
// callers must compare with S_OK or check the pointer before using it.
struct IHtmlElement : IUnknown {
  static constexpr IID iid = MakeGuid("8541856E-FB43-4827-9BD4-7D5D6CF2195A");
  // The length counts bytes, not characters; null text is accepted when the length is 0.
  virtual HRESULT AppendHtml(const char* utf8, UINT length) = 0;
  // S_FALSE and null for an attribute the element does not have.
  virtual HRESULT GetAttribute(const char* name, IHtmlString** value) = 0;
  // Takes the id with or without a leading "#". The element itself is not an answer.
  virtual HRESULT GetElementById(const char16_t* id, IHtmlElement** element) = 0;
  // Gives the first match below this element in document order, leaving out the element itself.
  virtual HRESULT QuerySelector(const char* selector, IHtmlElement** element) = 0;
  // Flag 0: the inner markup.
  virtual HRESULT GetMarkup(IHtmlString** markup, UINT flags) = 0;
  virtual HRESULT GetText(IHtmlString** text) = 0;
  // An element that was given no rectangle still answers S_OK, with all four sides zero.
  virtual HRESULT GetRect(RECT* rect, UINT flags) = 0;
  virtual HRESULT GetStateFlags(UINT* flags) = 0;
  virtual HRESULT GetTagName(IHtmlString** tag) = 0;
  virtual HRESULT GetParent(IHtmlElement** parent) = 0;
  virtual HRESULT SetInnerHtml(const char* utf8, UINT length) = 0;
  // Starts at the element itself and goes up, so an element that matches is its own answer.
  virtual HRESULT Closest(const char* selector, UINT flags, IHtmlElement** element) = 0;
  virtual HRESULT SetAttribute(const char* name, const char16_t* value) = 0;
  virtual HRESULT SetAttribute2(const char* name, const char16_t* value) = 0;
  // Stores the number as decimal text: -5 becomes "-5".
  virtual HRESULT SetAttributeInt(const char* name, int32_t value) = 0;
  virtual HRESULT SetText(const char16_t* text) = 0;
  // The clear mask is applied before the set mask, so a bit named in both ends up set.
  virtual HRESULT SetStateFlags(UINT set, UINT clear, BOOL notify) = 0;
  // The value lives in the "value" attribute, so SetAttribute on that name changes it as well.
  virtual HRESULT SetValue(const HtmlEngineValue* value) = 0;
  // Without a "value" attribute the element's text is answered instead.
  virtual HRESULT GetValue(HtmlEngineValue* value) = 0;
};

// The matches of one query, indexed from 0 to GetCount() - 1; an index beyond that gives
// E_INVALIDARG and a null element.
struct IHtmlElementList : IUnknown {
  static constexpr IID iid = MakeGuid("C4E1A7B9-52D3-4F60-8A1E-6B97D0F3C215");
  virtual UINT GetCount() = 0;
  virtual HRESULT GetItem(UINT index, IHtmlElement** element) = 0;
};

// Searches the whole page, where the element's methods of the same names search below one element.
struct IHtmlDocument : IUnknown {
  static constexpr IID iid = MakeGuid("61B8D4F2-7A93-4C1E-B057-E2C93A6D18F0");
  // No match is still S_OK, with a list whose count is 0.
  virtual HRESULT QuerySelectorAll(const char* selector, IHtmlElementList** elements) = 0;
  // The id may start with "#".
  virtual HRESULT GetElementById(const char16_t* id, IHtmlElement** element) = 0;
  virtual HRESULT QuerySelector(const char* selector, IHtmlElement** element) = 0;
  // Takes a bare function name and no arguments; a null or empty name gives E_INVALIDARG.
  virtual HRESULT CallPageFunction(const char* name) = 0;
};

// The engine's value operations, in slot order; the first six are the ones the popups use.
#define KV_HTML_VALUE_ENGINE_OPERATIONS(X)                                                 \
  X(CreateValue, (HtmlEngineValue * value), (value))                                       \
  X(DestroyValue, (HtmlEngineValue * value), (value))                                      \
  X(CopyValue, (HtmlEngineValue * destination, const HtmlEngineValue* source),              \
    (destination, source))                                                                  \
  X(GetString, (const HtmlEngineValue* value, const char16_t** text, UINT* length),         \
    (value, text, length))                                                                  \
  X(SetString, (HtmlEngineValue * value, const char16_t* text, UINT length, UINT flags),    \
    (value, text, length, flags))                                                           \
  X(ConvertToString, (HtmlEngineValue * value, UINT flags), (value, flags))                 \
  X(GetKind, (const HtmlEngineValue* value, UINT* kind), (value, kind))                     \
  X(SetUndefined, (HtmlEngineValue * value), (value))                                      \
  X(SetNull, (HtmlEngineValue * value), (value))                                           \
  X(IsNull, (const HtmlEngineValue* value, BOOL* isNull), (value, isNull))                  \
  X(SetBool, (HtmlEngineValue * value, BOOL on), (value, on))                               \
  X(GetBool, (const HtmlEngineValue* value, BOOL* on), (value, on))                         \
  X(SetInt, (HtmlEngineValue * value, int32_t number), (value, number))                     \
  X(GetInt, (const HtmlEngineValue* value, int32_t* number), (value, number))               \
  X(SetInt64, (HtmlEngineValue * value, int64_t number), (value, number))                   \
  X(GetInt64, (const HtmlEngineValue* value, int64_t* number), (value, number))             \
  X(SetFloat, (HtmlEngineValue * value, double number), (value, number))                    \
  X(GetFloat, (const HtmlEngineValue* value, double* number), (value, number))              \
  X(SetUtf8String, (HtmlEngineValue * value, const char* text, UINT length),                \
    (value, text, length))                                                                  \
  X(GetStringLength, (const HtmlEngineValue* value, UINT* length), (value, length))         \
  X(IsString, (const HtmlEngineValue* value, BOOL* isString), (value, isString))            \
  X(IsNumber, (const HtmlEngineValue* value, BOOL* isNumber), (value, isNumber))            \
  X(ConvertToInt, (HtmlEngineValue * value), (value))                                      \
  X(ConvertToFloat, (HtmlEngineValue * value), (value))                                    \
  X(ConvertToBool, (HtmlEngineValue * value), (value))                                     \
  X(IsEqual, (const HtmlEngineValue* a, const HtmlEngineValue* b, BOOL* equal), (a, b, equal)) \
  X(Compare, (const HtmlEngineValue* a, const HtmlEngineValue* b, int32_t* order),          \
    (a, b, order))                                                                          \
  X(Clear, (HtmlEngineValue * value), (value))                                             \
  X(LiveValueCount, (uint32_t * count), (count))

// The operation list above is the only place where the methods are written down. Its order is the
// order of the virtual slots, so an entry inserted in the middle shifts those after it for callers
// built against the old order.
struct IHtmlValueEngine : IUnknown {
  static constexpr IID iid = MakeGuid("02536CEC-9F0A-4BB7-8175-915A8D6E6FC4");
// Turns one list entry into one pure virtual method: SetNull becomes "virtual HRESULT
// SetNull(HtmlEngineValue * value) = 0;". The args column is unused here; it repeats the parameter
// names so that another expansion of the list can forward a call.
#define KV_DECLARE_PURE(name, params, args) virtual HRESULT name params = 0;
  KV_HTML_VALUE_ENGINE_OPERATIONS(KV_DECLARE_PURE)
#undef KV_DECLARE_PURE
};

// The library's root object.
struct IHtmlLibrary : IUnknown {
  static constexpr IID iid = MakeGuid("489E2A79-FE90-41BA-ACCD-5E49A41F1E44");
  virtual HRESULT GetVersion(UINT* version) = 0;
};

// Names the class to create, while IHtmlLibrary::iid names an interface to ask of it; the two are
// different GUIDs and cannot stand in for each other.
constexpr CLSID CLSID_HtmlLibrary = MakeGuid("3C269E6E-90E1-42F9-A35E-AB5DC47F2B7A");
