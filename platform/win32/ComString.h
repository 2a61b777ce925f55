// Automation values: BSTR and its owner CComBSTR, VARIANT and CComVariant, one-dimensional SAFEARRAY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win32/Unknown.h"
#include "platform/win32/WinTypes.h"

using SHORT = int16_t;
using USHORT = uint16_t;
using INT = int32_t;
using CHAR = char;

constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHr(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHr(0x8002000D);

// ---------------------------------------------------------------------------------------------
// BSTR: UTF-16, null-terminated, with its byte count in the 32 bits just before the characters,
// so it may hold embedded nulls. A null BSTR is the empty string.
using BSTR = char16_t*;

BSTR SysAllocString(const char16_t* text);                 // null text -> null BSTR
BSTR SysAllocStringLen(const char16_t* text, UINT length);  // null text -> `length` zero units
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);      // units, 0 for null
UINT SysStringByteLen(BSTR s);  // bytes, 0 for null
// Replace *target by a copy of `text` (which may point into *target); FALSE when out of memory.
INT SysReAllocString(BSTR* target, const char16_t* text);
INT SysReAllocStringLen(BSTR* target, const char16_t* text, UINT length);

class CComBSTR {
 public:
  CComBSTR() = default;
  CComBSTR(std::nullptr_t) {}
  CComBSTR(const char16_t* text) : m_str(SysAllocString(text)) {}
  CComBSTR(std::u16string_view text);
  CComBSTR(const std::u16string& text) : CComBSTR(std::u16string_view(text)) {}
  // `length` zero units, or the first `length` units of `text`; 0 or less gives a null string.
  explicit CComBSTR(int length);
  CComBSTR(int length, const char16_t* text);
  // A single character would silently become a length.
  template <class T>
    requires(std::is_same_v<T, char16_t> || std::is_same_v<T, char>)
  CComBSTR(T) = delete;
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(o.Detach()) {}
  // Inline and only for a held string: most strings of a page's model are never set.
  ~CComBSTR() {
    if (m_str) SysFreeString(m_str);
  }

  CComBSTR& operator=(const CComBSTR& o);
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return *this;
  }
  CComBSTR& operator=(const char16_t* text);
  CComBSTR& operator=(std::u16string_view text);
  CComBSTR& operator=(const std::u16string& text) { return *this = std::u16string_view(text); }

  // Frees what was held.
  void Attach(BSTR s) {
    if (s == m_str) return;
    if (m_str) SysFreeString(m_str);
    m_str = s;
  }
  BSTR Detach() {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  // Frees, leaving null.
  void Empty() {
    if (!m_str) return;
    SysFreeString(m_str);
    m_str = nullptr;
  }
  BSTR Copy() const;                // a new BSTR the caller owns (null stays null)
  HRESULT CopyTo(BSTR* out) const;  // E_POINTER for null out

  UINT Length() const { return SysStringLen(m_str); }
  UINT ByteLength() const { return SysStringByteLen(m_str); }
  bool IsEmpty() const { return Length() == 0; }
  bool operator!() const { return m_str == nullptr; }  // not allocated (may still be empty if allocated)

  operator BSTR() const { return m_str; }
  // Out-parameter slot: frees the held string first.
  BSTR* operator&() {
    Empty();
    return &m_str;
  }

  HRESULT Append(std::u16string_view text);
  HRESULT Append(const char16_t* text);
  HRESULT Append(const char16_t* text, int length);
  HRESULT Append(const CComBSTR& other);
  HRESULT Append(char16_t ch);
  HRESULT AppendBSTR(BSTR other);
  CComBSTR& operator+=(std::u16string_view text) {
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(const char16_t* text) {
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& other) {
    Append(other);
    return *this;
  }

  std::u16string ToString() const { return std::u16string(View()); }
  std::u16string_view View() const { return std::u16string_view(m_str ? m_str : u"", Length()); }

  // Whole-content comparison (embedded nulls count); null equals empty.
  bool operator==(std::u16string_view o) const { return View() == o; }
  bool operator==(const char16_t* o) const { return View() == std::u16string_view(o ? o : u""); }
  bool operator==(const std::u16string& o) const { return View() == std::u16string_view(o); }
  bool operator==(const CComBSTR& o) const { return View() == o.View(); }
  bool operator<(const CComBSTR& o) const { return View() < o.View(); }

  BSTR m_str = nullptr;
};

// ---------------------------------------------------------------------------------------------
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // VT_BOOL to text as "True"/"False" instead of "-1"/"0"

// The IDispatch identity; a VT_DISPATCH value holds its pointer in punkVal.
constexpr IID IID_IDispatch = MakeGuid("00020400-0000-0000-C000-000000000046");

struct SAFEARRAY;
struct VARIANT;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;  // VT_UNKNOWN and VT_DISPATCH
    SAFEARRAY* parray;  // VT_ARRAY | element type
    // VT_BYREF | type: points at a value owned elsewhere.
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    LONG* plVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    SHORT* piVal;
    USHORT* puiVal;
    CHAR* pcVal;
    BYTE* pbVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what the value owns (BSTR, interface reference, array) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy into `dest`, whose old value is cleared; by-reference values copy the reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts `src` to `vt` into `dest` (which may be `src`). Numbers, VT_BOOL, VT_BSTR and VT_EMPTY
// convert among each other; out of range is DISP_E_OVERFLOW, anything else DISP_E_TYPEMISMATCH.
// On failure `dest` is unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// ---------------------------------------------------------------------------------------------
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// One dimension only; `vt` is the element type.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
  VARTYPE vt;
};

// Elements start zeroed (VT_EMPTY variants, null strings). Null for an unsupported element type.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);  // dims must be 1
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // frees the elements; null is fine
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out);  // dim is 1-based
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* out);
// Get writes a copy the caller owns into `out` (overwritten, not freed first). Put stores a copy:
// for VT_BSTR, VT_UNKNOWN and VT_DISPATCH `value` is the BSTR / interface pointer itself,
// otherwise it points at the value (a VARIANT* for VT_VARIANT).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* index, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* index, void* value);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);  // locks; pair with UnaccessData
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);  // deep copy

// ---------------------------------------------------------------------------------------------
class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const CComVariant& o) : CComVariant() { VariantCopy(this, &o); }
  CComVariant(const VARIANT& o) : CComVariant() { VariantCopy(this, &o); }
  CComVariant(CComVariant&& o) noexcept;
  CComVariant(bool b);
  CComVariant(int32_t v, VARTYPE type = VT_I4);  // VT_I4 or VT_INT
  CComVariant(uint32_t v, VARTYPE type = VT_UI4);  // VT_UI4 or VT_UINT
  CComVariant(int64_t v);
  CComVariant(uint64_t v);
  CComVariant(int16_t v);
  CComVariant(uint8_t v);
  CComVariant(const char16_t* text);  // null text gives a null BSTR
  CComVariant(std::u16string_view text);
  CComVariant(const std::u16string& text) : CComVariant(std::u16string_view(text)) {}
  CComVariant(const CComBSTR& text);
  CComVariant(IUnknown* unk);  // AddRef
  CComVariant(const SAFEARRAY* psa);  // copies the array
  CComVariant(const char*) = delete;  // would silently become a bool
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const CComVariant& o);
  CComVariant& operator=(CComVariant&& o) noexcept;
  CComVariant& operator=(const VARIANT& o);

  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  // Moves the value into `dest` (cleared first) and leaves this empty.
  HRESULT Detach(VARIANT* dest);
  // Takes over the value of `src` (this cleared first) and leaves `src` empty.
  HRESULT Attach(VARIANT* src);
  // Converts in place, or from `src` into this.
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr);

  // Same type and equal value: text by content (null equals empty), arrays element by element,
  // interfaces by pointer.
  bool operator==(const VARIANT& o) const;
};

// The comparison behind CComVariant::operator==.
bool VariantEquals(const VARIANT& a, const VARIANT& b);
