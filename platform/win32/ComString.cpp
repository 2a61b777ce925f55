/*
 * Implements COM strings, variants and one-dimensional arrays on the C heap, plus methods of the
 * classes that wrap them. A BSTR keeps its byte count in front of its text, and a VARIANT's vt
 * tells which member is live and whether it owns anything. Variants and arrays depend on each
 * other: clearing or copying a variant destroys or copies its array, and variant elements go back
 * through the variant functions. Copies and conversions finish the new value before freeing the
 * old one, so a failure leaves the target unchanged and the source may lie inside it.
 */
#include "platform/win32/ComString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// BSTR

namespace {

// A BSTR points just past this prefix, not at the start of its heap block.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kMaxBytes = 0x7FFFFFF0;

// Valid only for pointers that AllocBytes returned, as others have no count in front of them.
char* BstrBase(BSTR s) { return reinterpret_cast<char*>(s) - kPrefix; }

// `bytes` of content (copied from `src`, or zeroed) plus a wide terminator.
BSTR AllocBytes(const void* src, size_t bytes) {
  // With this limit the count fits the 32-bit prefix, and adding the prefix and the terminator
  // stays below 2 GB.
  if (bytes > kMaxBytes) return nullptr;
  size_t tail = sizeof(char16_t) + (bytes & 1);  // an odd count still ends on a whole null unit
  char* base = static_cast<char*>(std::malloc(kPrefix + bytes + tail));
  if (!base) return nullptr;
  uint32_t count = static_cast<uint32_t>(bytes);
  // The prefix holds bytes, not characters, and leaves out the terminator.
  std::memcpy(base, &count, kPrefix);
  if (src) std::memcpy(base + kPrefix, src, bytes);
  else std::memset(base + kPrefix, 0, bytes);
  std::memset(base + kPrefix + bytes, 0, tail);
  return reinterpret_cast<BSTR>(base + kPrefix);
}

// Goes by the stored byte count, so embedded nulls and an odd last byte survive, and a null string
// stays null instead of becoming an empty one.
BSTR CopyBstr(BSTR s) { return s ? AllocBytes(s, SysStringByteLen(s)) : nullptr; }

}  // namespace

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  return AllocBytes(text, n * sizeof(char16_t));
}

BSTR SysAllocStringLen(const char16_t* text, UINT length) {
  // Widened first: in 32 bits a length of 0x80000000 would double to 0 and pass the size limit.
  return AllocBytes(text, size_t{length} * sizeof(char16_t));
}

// The bytes are stored as they are, with no conversion to wide characters.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) { return AllocBytes(bytes, byteLength); }

void SysFreeString(BSTR s) {
  if (s) std::free(BstrBase(s));
}

UINT SysStringByteLen(BSTR s) {
  // A null BSTR counts as an empty string here and in SysStringLen.
  if (!s) return 0;
  uint32_t count;
  std::memcpy(&count, BstrBase(s), kPrefix);
  return count;
}

// An odd last byte is dropped: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(char16_t); }

INT SysReAllocString(BSTR* target, const char16_t* text) {
  if (!target) return FALSE;
  BSTR fresh = SysAllocString(text);  // before freeing: `text` may point into *target
  // A null `text` is not a failure: the target is freed and becomes null.
  if (text && !fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

// A null `text` keeps the old content, cut or zero-extended to `length`.
INT SysReAllocStringLen(BSTR* target, const char16_t* text, UINT length) {
  if (!target) return FALSE;
  // With a null `text` the new block is zeroed, so whatever the copy below does not fill is
  // already nulls.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  if (!text && *target) {
    UINT keep = std::min(length, SysStringLen(*target));
    std::memcpy(fresh, *target, size_t{keep} * sizeof(char16_t));
  }
  // Freed after the copying, since both the kept content and `text` may come from this block.
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CComBSTR

CComBSTR::CComBSTR(std::u16string_view text) {
  // Tested before the cast to UINT, which would cut a huge size down to a small one. An empty view
  // still allocates, giving an empty string and not a null one.
  if (text.size() <= kMaxBytes / sizeof(char16_t))
    m_str = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

CComBSTR::CComBSTR(int length) {
  // The characters start as nulls, for the caller to fill in.
  if (length > 0) m_str = SysAllocStringLen(nullptr, static_cast<UINT>(length));
}

CComBSTR::CComBSTR(int length, const char16_t* text) {
  if (length > 0) m_str = SysAllocStringLen(text, static_cast<UINT>(length));
}

CComBSTR& CComBSTR::operator=(const CComBSTR& o) {
  if (this != std::addressof(o)) Attach(o.Copy());
  return *this;
}

CComBSTR& CComBSTR::operator=(const char16_t* text) {
  Attach(SysAllocString(text));  // allocated before the old one goes, so `text` may alias it
  return *this;
}

CComBSTR& CComBSTR::operator=(std::u16string_view text) {
  // The temporary copies `text` before the current string is replaced, so the view may point into
  // it.
  Attach(CComBSTR(text).Detach());
  return *this;
}

BSTR CComBSTR::Copy() const { return CopyBstr(m_str); }

HRESULT CComBSTR::CopyTo(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = Copy();
  // A null result is an error only if there was something to copy.
  return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
}

HRESULT CComBSTR::Append(std::u16string_view text) {
  size_t old = Length();
  // Subtracts from the limit instead of adding the sizes, so a huge view cannot overflow the sum.
  if (text.size() > kMaxBytes / sizeof(char16_t) - old) return E_OUTOFMEMORY;
  BSTR fresh = SysAllocStringLen(nullptr, static_cast<UINT>(old + text.size()));
  if (!fresh) return E_OUTOFMEMORY;
  // Copies by length rather than up to a null, so embedded nulls on both sides are kept.
  if (old) std::memcpy(fresh, m_str, old * sizeof(char16_t));
  if (!text.empty()) std::memcpy(fresh + old, text.data(), text.size() * sizeof(char16_t));
  Attach(fresh);  // `text` may have pointed into the old string: freed only now
  return S_OK;
}

HRESULT CComBSTR::Append(const char16_t* text) {
  return text ? Append(std::u16string_view(text)) : S_OK;
}

HRESULT CComBSTR::Append(const char16_t* text, int length) {
  // A zero or negative length appends nothing and still succeeds; a negative one would otherwise
  // become a huge size.
  if (!text || length <= 0) return S_OK;
  return Append(std::u16string_view(text, static_cast<size_t>(length)));
}

// Appending a string to itself works, because the view is read before the old string is released.
HRESULT CComBSTR::Append(const CComBSTR& other) { return Append(other.View()); }

HRESULT CComBSTR::Append(char16_t ch) { return Append(std::u16string_view(&ch, 1)); }

HRESULT CComBSTR::AppendBSTR(BSTR other) {
  // Uses the stored length, so text after an embedded null is appended as well.
  return other ? Append(std::u16string_view(other, SysStringLen(other))) : S_OK;
}

// ---------------------------------------------------------------------------------------------
// VARIANT

namespace {

constexpr VARTYPE kBaseMask = VT_TYPEMASK;

bool IsIntegerVt(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Types a value may have; VT_VARIANT only behind VT_BYREF or VT_ARRAY.
bool IsValidVt(VARTYPE vt) {
  // The base type and the array and by-reference flags are judged apart; a set bit outside these
  // makes the type invalid.
  VARTYPE base = vt & kBaseMask;
  if (vt & ~(kBaseMask | VT_ARRAY | VT_BYREF)) return false;
  if (base == VT_VARIANT) return (vt & (VT_ARRAY | VT_BYREF)) != 0;
  // There is no storage to point at or repeat for an empty or null value.
  if ((vt & (VT_ARRAY | VT_BYREF)) && (base == VT_EMPTY || base == VT_NULL)) return false;
  return base == VT_EMPTY || base == VT_NULL || base == VT_BSTR || base == VT_DISPATCH || base == VT_BOOL ||
         base == VT_UNKNOWN || IsIntegerVt(base);
}

using Wide = __int128;

// Wide holds the full range of both signed and unsigned 64-bit values, so nothing is lost before
// the range check. VARIANT_TRUE reads as -1 and an empty variant as 0, while VT_NULL has no number
// and fails.
bool ReadInteger(const VARIANT& v, Wide& out) {
  switch (v.vt) {
    case VT_I1: out = static_cast<signed char>(v.cVal); return true;
    case VT_I2: out = v.iVal; return true;
    case VT_I4: out = v.lVal; return true;
    case VT_INT: out = v.intVal; return true;
    case VT_I8: out = v.llVal; return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_UI4: out = v.ulVal; return true;
    case VT_UINT: out = v.uintVal; return true;
    case VT_UI8: out = v.ullVal; return true;
    case VT_BOOL: out = v.boolVal; return true;
    case VT_EMPTY: out = 0; return true;
    default: return false;
  }
}

template <class T>
bool InRange(Wide v) {
  return v >= static_cast<Wide>(std::numeric_limits<T>::min()) && v <= static_cast<Wide>(std::numeric_limits<T>::max());
}

// `wrap` stores the low bits without a range check (VARIANT_TRUE into an unsigned type is all ones).
HRESULT StoreInteger(Wide v, VARTYPE vt, bool wrap, VARIANT& r) {
  // Takes its range from the slot it is given and leaves the slot alone when the value does not
  // fit. Storing 300 as VT_UI1 fails, while VARIANT_TRUE (-1) stored there with `wrap` gives 255.
  auto put = [&](auto& slot) {
    using T = std::remove_reference_t<decltype(slot)>;
    if (!wrap && !InRange<T>(v)) return false;
    slot = static_cast<T>(v);
    return true;
  };
  bool ok = false;
  switch (vt) {
    case VT_I1: {
      // Goes through signed char so the range is -128 to 127 whatever the signedness of CHAR.
      signed char c = 0;
      ok = put(c);
      r.cVal = static_cast<CHAR>(c);
      break;
    }
    case VT_I2: ok = put(r.iVal); break;
    case VT_I4: ok = put(r.lVal); break;
    case VT_INT: ok = put(r.intVal); break;
    case VT_I8: ok = put(r.llVal); break;
    case VT_UI1: ok = put(r.bVal); break;
    case VT_UI2: ok = put(r.uiVal); break;
    case VT_UI4: ok = put(r.ulVal); break;
    case VT_UINT: ok = put(r.uintVal); break;
    case VT_UI8: ok = put(r.ullVal); break;
    // Any non-zero number becomes VARIANT_TRUE, so 2 and -1 end up equal and overflow cannot
    // occur.
    case VT_BOOL: r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; ok = true; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (!ok) return DISP_E_OVERFLOW;
  // The type is set only on success, so after a failure the result still counts as empty.
  r.vt = vt;
  return S_OK;
}

// Besides the blank this accepts tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoreCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters of `a` only, so `b` has to be given in lower case.
    char16_t c = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
    if (c != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Decimal text with optional sign and surrounding white space.
HRESULT ParseInteger(std::u16string_view text, Wide& out) {
  std::u16string_view s = Trim(text);
  bool neg = false;
  if (!s.empty() && (s.front() == u'+' || s.front() == u'-')) {
    neg = s.front() == u'-';
    s.remove_prefix(1);
  }
  // Blank text and a lone sign are not numbers, rather than zero.
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  Wide v = 0;
  bool overflow = false;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return DISP_E_TYPEMISMATCH;
    // Once too large, the value stops growing but the scan goes on, so a later non-digit still
    // reports a type mismatch instead of an overflow.
    if (!overflow) {
      v = v * 10 + (c - u'0');
      // Checked after each digit, so the next multiplication by ten stays far inside 128 bits.
      // Values between the 64-bit range and this limit pass here and are refused by StoreInteger
      // for integer types.
      if (v > (Wide{1} << 65)) overflow = true;
    }
  }
  if (overflow) return DISP_E_OVERFLOW;
  out = neg ? -v : v;
  return S_OK;
}

std::u16string IntegerText(Wide v) {
  // Neither 64-bit type covers all inputs: negatives fit the signed one, and values up to the top
  // of VT_UI8 need the unsigned one.
  std::string s = v < 0 ? std::to_string(static_cast<int64_t>(v)) : std::to_string(static_cast<uint64_t>(v));
  return std::u16string(s.begin(), s.end());
}

HRESULT MakeBstr(std::u16string_view text, VARIANT& r) {
  r.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!r.bstrVal) return E_OUTOFMEMORY;
  // Set after the allocation, so a failed result does not claim to hold a string.
  r.vt = VT_BSTR;
  return S_OK;
}

// A by-reference value read as a (non-owning) by-value one.
HRESULT Dereference(const VARIANT& src, VARIANT& out) {
  // The output borrows the source's strings, interfaces and arrays. It must not be cleared, or the
  // source would be left with freed pointers.
  VariantInit(&out);
  if (!(src.vt & VT_BYREF)) {
    out = src;
    return S_OK;
  }
  if (!src.byref) return E_INVALIDARG;
  VARTYPE vt = src.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    // One level of reference is followed; a reference to another reference is refused.
    if (src.pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
    out = *src.pvarVal;
    return S_OK;
  }
  // The type without its by-reference flag tells which pointer member to read through.
  out.vt = vt;
  if (vt & VT_ARRAY) {
    out.parray = *src.pparray;
    return S_OK;
  }
  switch (vt) {
    case VT_I1: out.cVal = *src.pcVal; break;
    case VT_UI1: out.bVal = *src.pbVal; break;
    case VT_I2: out.iVal = *src.piVal; break;
    case VT_UI2: out.uiVal = *src.puiVal; break;
    case VT_BOOL: out.boolVal = *src.pboolVal; break;
    case VT_I4: out.lVal = *src.plVal; break;
    case VT_UI4: out.ulVal = *src.pulVal; break;
    case VT_INT: out.intVal = *src.pintVal; break;
    case VT_UINT: out.uintVal = *src.puintVal; break;
    case VT_I8: out.llVal = *src.pllVal; break;
    case VT_UI8: out.ullVal = *src.pullVal; break;
    case VT_BSTR: out.bstrVal = *src.pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: out.punkVal = *src.ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT Convert(const VARIANT& s, USHORT flags, VARTYPE vt, VARIANT& r) {
  // Expects `r` to be empty. Equal types can still arrive here when the source was a reference,
  // and the borrowed value then needs a real copy.
  if (vt == s.vt) return VariantCopy(&r, &s);
  if (vt == VT_EMPTY) return S_OK;
  // An array reaches this point only when another type is wanted, and there is no conversion for
  // that.
  if ((vt | s.vt) & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    if (s.vt == VT_EMPTY) return MakeBstr(u"", r);
    // Without the flag a Boolean goes through the number path and becomes "-1" or "0".
    if (s.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL))
      return MakeBstr(s.boolVal ? u"True" : u"False", r);
    Wide v;
    if (!ReadInteger(s, v)) return DISP_E_TYPEMISMATCH;
    return MakeBstr(IntegerText(v), r);
  }
  if (IsIntegerVt(vt) || vt == VT_BOOL) {
    Wide v;
    if (s.vt == VT_BSTR) {
      // A null string reads as empty text. The stored length is used, so an embedded null counts
      // as a character and makes the number invalid.
      std::u16string_view text(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
      if (vt == VT_BOOL) {
        // The words are tried first; other text has to be a number, so "5" is true, "0" is false
        // and "yes" is a type mismatch.
        std::u16string_view t = Trim(text);
        if (EqualsIgnoreCase(t, "true") || EqualsIgnoreCase(t, "#true#")) return StoreInteger(1, vt, false, r);
        if (EqualsIgnoreCase(t, "false") || EqualsIgnoreCase(t, "#false#")) return StoreInteger(0, vt, false, r);
      }
      HRESULT hr = ParseInteger(text, v);
      if (FAILED(hr)) return hr;
      return StoreInteger(v, vt, false, r);
    }
    if (!ReadInteger(s, v)) return DISP_E_TYPEMISMATCH;
    // Wrapping applies to Boolean sources only; for other numbers the same bits would mean a
    // different value, so they are range-checked.
    return StoreInteger(v, vt, s.vt == VT_BOOL, r);
  }
  if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && (s.vt == VT_UNKNOWN || s.vt == VT_DISPATCH)) {
    IUnknown* p = nullptr;
    if (s.punkVal) {
      // QueryInterface hands back a counted reference, which the result then owns. A null pointer
      // converts to a null pointer of the other type.
      HRESULT hr = s.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                             reinterpret_cast<void**>(&p));
      if (FAILED(hr)) return hr;
    }
    r.vt = vt;
    r.punkVal = p;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

void VariantInit(VARIANT* v) {
  // Overwrites without freeing, so it suits fresh memory or a variant whose content has been
  // handed on; VariantClear is for one that owns something.
  if (!v) return;
  std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // An unknown type may be uninitialised memory, so it is reported and nothing is freed.
  if (!IsValidVt(v->vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant owns nothing: it is reset and the value it points to stays.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // A locked array cannot be destroyed; the variant then keeps it and remains unchanged.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  // The copy is complete before `dest` is cleared, so `src` may live inside `dest`.
  VARIANT tmp = *src;
  // A by-reference variant is copied as the bare pointer, so both variants refer to the same
  // storage.
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      if (src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR) {
      tmp.bstrVal = CopyBstr(src->bstrVal);
      if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      // Both variants now hold the pointer, and each releases it when cleared.
      src->punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // `dest` could not be cleared, for example because its array is locked, so the finished copy
    // has no owner and is freed.
    VariantClear(&tmp);
    return hr;
  }
  *dest = tmp;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsValidVt(vt) || !IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  // The result is built apart from `dest`, which allows `dest` and `src` to be the same variant.
  VariantInit(&result);
  HRESULT hr;
  // By-reference types are compared with their flag, so asking for the type the source already has
  // keeps the reference.
  if (vt == src->vt) {
    hr = VariantCopy(&result, src);
  } else {
    VARIANT value;
    hr = Dereference(*src, value);
    // `value` is left uncleared on purpose, as it only borrows from `src`.
    if (SUCCEEDED(hr)) hr = Convert(value, flags, vt, result);
  }
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY

namespace {

// Zero marks a type that cannot be an array element, and SafeArrayCreateVector refuses it.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT Features(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

void* Element(SAFEARRAY* psa, size_t i) { return static_cast<char*>(psa->pvData) + i * psa->cbElements; }

HRESULT Locate(SAFEARRAY* psa, const LONG* index, void*& element) {
  if (!psa || !index) return E_INVALIDARG;
  // Computed in 64 bits, since the difference of two LONGs can overflow. With a lower bound of -2,
  // index 0 is at offset 2.
  int64_t offset = int64_t{*index} - psa->rgsabound[0].lLbound;
  if (offset < 0 || offset >= int64_t{psa->rgsabound[0].cElements}) return DISP_E_BADINDEX;
  element = Element(psa, static_cast<size_t>(offset));
  return S_OK;
}

// Frees what one element owns and leaves it zeroed.
void ReleaseElement(VARTYPE vt, void* element) {
  switch (vt) {
    case VT_BSTR: {
      auto* slot = static_cast<BSTR*>(element);
      SysFreeString(*slot);
      *slot = nullptr;
      break;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      auto* slot = static_cast<IUnknown**>(element);
      if (*slot) (*slot)->Release();
      *slot = nullptr;
      break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(element)); break;
    default: break;
  }
}

// Copies one element into a slot the copy then owns (the slot's old content is not freed).
HRESULT CopyElement(VARTYPE vt, ULONG size, const void* from, void* to) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(from);
      BSTR c = CopyBstr(s);
      // A null string copies to null, which is not a lack of memory.
      if (s && !c) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(to) = c;
      return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
      return S_OK;
    }
    case VT_VARIANT: {
      auto* out = static_cast<VARIANT*>(to);
      // VariantCopy clears its target first, so a slot with arbitrary content has to be made empty
      // before.
      VariantInit(out);
      return VariantCopy(out, static_cast<const VARIANT*>(from));
    }
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  ULONG size = ElementSize(vt);
  // Types without an element size, such as VT_EMPTY or one with flags, give no array.
  if (!size) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!psa) return nullptr;
  // An array of no elements has a null data pointer.
  if (count) {
    psa->pvData = std::calloc(count, size);  // zero bytes are VT_EMPTY variants and null pointers
    if (!psa->pvData) {
      std::free(psa);
      return nullptr;
    }
  }
  psa->cDims = 1;
  psa->fFeatures = Features(vt);
  psa->cbElements = size;
  psa->rgsabound[0].cElements = count;
  psa->rgsabound[0].lLbound = lowerBound;
  psa->vt = vt;
  return psa;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  // One dimension is all that is supported; the other functions look at the first bound alone.
  if (dims != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(vt, bounds->lLbound, bounds->cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // Tested before anything is released, so a refused call leaves the array whole.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // What the elements own has to go first, because freeing the block alone would leak strings and
  // references.
  for (size_t i = 0; i < psa->rgsabound[0].cElements; ++i) ReleaseElement(psa->vt, Element(psa, i));
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  if (!psa || !out) return E_INVALIDARG;
  // Dimensions are numbered from 1, not 0.
  if (dim != 1) return DISP_E_BADINDEX;
  *out = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  // The upper bound is inclusive: lower bound 1 with 3 elements gives 3, and an empty array gives
  // one less than its lower bound.
  if (!psa || !out) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *out = static_cast<LONG>(int64_t{psa->rgsabound[0].lLbound} + psa->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* out) {
  if (!psa || !out) return E_INVALIDARG;
  *out = psa->vt;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* index, void* out) {
  void* element = nullptr;
  HRESULT hr = Locate(psa, index, element);
  if (FAILED(hr)) return hr;
  if (!out) return E_INVALIDARG;
  // The caller receives its own string, reference or variant and has to free it. What `out` held
  // before is overwritten, not released.
  return CopyElement(psa->vt, psa->cbElements, element, out);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* index, void* value) {
  void* element = nullptr;
  HRESULT hr = Locate(psa, index, element);
  if (FAILED(hr)) return hr;
  // For strings and interfaces `value` is the pointer itself; for other types it points to the
  // value. A null is therefore a valid string or interface but an error elsewhere.
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR s = static_cast<BSTR>(value);
      BSTR c = CopyBstr(s);  // copied before the old one goes: `value` may be the element itself
      if (s && !c) return E_OUTOFMEMORY;
      ReleaseElement(VT_BSTR, element);
      *static_cast<BSTR*>(element) = c;
      return S_OK;
    }
    case VT_UNKNOWN: case VT_DISPATCH: {
      auto* p = static_cast<IUnknown*>(value);
      // Counted before the old element is released: if both are the same object, releasing first
      // could destroy it.
      if (p) p->AddRef();
      ReleaseElement(psa->vt, element);
      *static_cast<IUnknown**>(element) = p;
      return S_OK;
    }
    case VT_VARIANT:
      if (!value) return E_INVALIDARG;
      // VariantCopy releases the old element itself, and only after its copy has succeeded.
      return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(element, value, psa->cbElements);
      return S_OK;
  }
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // Locks are counted, so each needs its own unlock. They make SafeArrayDestroy refuse; reading
  // and writing elements does not look at them.
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  // An unlock without a lock is reported, as the count would otherwise wrap and the array could
  // not be destroyed.
  if (!psa->cLocks) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  // The lock keeps the data pointer valid until SafeArrayUnaccessData takes it back.
  ++psa->cLocks;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return E_INVALIDARG;
  ULONG count = psa->rgsabound[0].cElements;
  // The copy starts with no locks, even when the source is locked.
  SAFEARRAY* copy = SafeArrayCreateVector(psa->vt, psa->rgsabound[0].lLbound, count);
  if (!copy) return E_OUTOFMEMORY;
  for (size_t i = 0; i < count; ++i) {
    HRESULT hr = CopyElement(psa->vt, psa->cbElements, Element(psa, i), Element(copy, i));
    if (FAILED(hr)) {
      // Slots not yet reached are still zero, so this frees just the elements copied so far.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CComVariant

CComVariant::CComVariant(CComVariant&& o) noexcept {
  // Takes the content bit for bit. The source is then reset without freeing, which leaves a single
  // owner.
  static_cast<VARIANT&>(*this) = o;
  VariantInit(&o);
}

CComVariant::CComVariant(bool b) : CComVariant() {
  vt = VT_BOOL;
  boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(int32_t v, VARTYPE type) : CComVariant() {
  // A tag other than VT_INT is stored as VT_I4.
  vt = type == VT_INT ? VT_INT : VT_I4;
  lVal = v;
}

CComVariant::CComVariant(uint32_t v, VARTYPE type) : CComVariant() {
  vt = type == VT_UINT ? VT_UINT : VT_UI4;
  ulVal = v;
}

CComVariant::CComVariant(int64_t v) : CComVariant() {
  vt = VT_I8;
  llVal = v;
}

CComVariant::CComVariant(uint64_t v) : CComVariant() {
  vt = VT_UI8;
  ullVal = v;
}

CComVariant::CComVariant(int16_t v) : CComVariant() {
  vt = VT_I2;
  iVal = v;
}

CComVariant::CComVariant(uint8_t v) : CComVariant() {
  vt = VT_UI1;
  bVal = v;
}

CComVariant::CComVariant(const char16_t* text) : CComVariant() {
  // The type is VT_BSTR even for a null text, so the variant is then a null string and not
  // VT_EMPTY.
  vt = VT_BSTR;
  bstrVal = SysAllocString(text);
}

CComVariant::CComVariant(std::u16string_view text) : CComVariant() {
  vt = VT_BSTR;
  // Goes through CComBSTR for its size check before the length is narrowed.
  bstrVal = CComBSTR(text).Detach();
}

CComVariant::CComVariant(const CComBSTR& text) : CComVariant() {
  vt = VT_BSTR;
  bstrVal = text.Copy();
}

CComVariant::CComVariant(IUnknown* unk) : CComVariant() {
  vt = VT_UNKNOWN;
  punkVal = unk;
  // The variant holds its own reference, and the caller keeps the one it had.
  if (unk) unk->AddRef();
}

CComVariant::CComVariant(const SAFEARRAY* psa) : CComVariant() {
  SAFEARRAY* copy = nullptr;
  // A null array or a failed copy leaves the variant empty. The cast only fits the parameter type,
  // as SafeArrayCopy does not change its source.
  if (psa && SUCCEEDED(SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy))) {
    vt = VT_ARRAY | psa->vt;
    parray = copy;
  }
}

CComVariant& CComVariant::operator=(const CComVariant& o) {
  // The result is dropped: a failed copy shows only in that the old value is still there.
  VariantCopy(this, &o);
  return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& o) noexcept {
  // Without this test a self-move would clear the value and then read it back.
  if (this != &o) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = o;
    VariantInit(&o);
  }
  return *this;
}

CComVariant& CComVariant::operator=(const VARIANT& o) {
  VariantCopy(this, &o);
  return *this;
}

HRESULT CComVariant::Detach(VARIANT* dest) {
  if (!dest) return E_POINTER;
  if (dest == this) return S_OK;
  // `dest` must hold a valid variant, since its old content is freed. If that fails, this object
  // keeps its value.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  *dest = *this;
  VariantInit(this);
  return S_OK;
}

HRESULT CComVariant::Attach(VARIANT* src) {
  if (!src) return E_INVALIDARG;
  if (src == this) return S_OK;
  // The old content is freed first; if that fails, `src` keeps its value and its ownership.
  HRESULT hr = VariantClear(this);
  if (FAILED(hr)) return hr;
  static_cast<VARIANT&>(*this) = *src;
  VariantInit(src);
  return S_OK;
}

HRESULT CComVariant::ChangeType(VARTYPE type, const VARIANT* src) {
  // Without a source the variant is converted in place, and it keeps its value if the conversion
  // fails.
  return VariantChangeType(this, src ? src : this, 0, type);
}

bool CComVariant::operator==(const VARIANT& o) const { return VariantEquals(*this, o); }

namespace {

bool ElementEquals(VARTYPE vt, ULONG size, const void* a, const void* b) {
  switch (vt) {
    case VT_BSTR: {
      BSTR x = *static_cast<const BSTR*>(a), y = *static_cast<const BSTR*>(b);
      // A null string equals an empty one. The length test also keeps null pointers away from
      // memcmp.
      return SysStringByteLen(x) == SysStringByteLen(y) &&
             (SysStringByteLen(x) == 0 || std::memcmp(x, y, SysStringByteLen(x)) == 0);
    }
    case VT_VARIANT: return VariantEquals(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    // Interface pointers are compared as bytes, so two elements match when they hold the same
    // pointer.
    default: return std::memcmp(a, b, size) == 0;
  }
}

}  // namespace

bool VariantEquals(const VARIANT& a, const VARIANT& b) {
  // Nothing is converted: the number 1 as VT_I2 and as VT_I4 are different.
  if (a.vt != b.vt) return false;
  // References are equal when they point to the same place, whatever values are stored there.
  if (a.vt & VT_BYREF) return a.byref == b.byref;
  if (a.vt & VT_ARRAY) {
    SAFEARRAY *x = a.parray, *y = b.parray;
    // A null array equals only another null one, not an array without elements.
    if (!x || !y) return x == y;
    // The lower bound counts too: the same elements starting at 0 and at 1 are not equal.
    if (x->vt != y->vt || x->rgsabound[0].lLbound != y->rgsabound[0].lLbound ||
        x->rgsabound[0].cElements != y->rgsabound[0].cElements)
      return false;
    for (size_t i = 0; i < x->rgsabound[0].cElements; ++i)
      if (!ElementEquals(x->vt, x->cbElements, Element(x, i), Element(y, i))) return false;
    return true;
  }
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR: return ElementEquals(VT_BSTR, sizeof(BSTR), &a.bstrVal, &b.bstrVal);
    // Compares the pointers as they are, without asking the objects for their identity.
    case VT_UNKNOWN: case VT_DISPATCH: return a.punkVal == b.punkVal;
    case VT_I1: return a.cVal == b.cVal;
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: return a.iVal == b.iVal;
    case VT_UI2: return a.uiVal == b.uiVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_I4: return a.lVal == b.lVal;
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_INT: return a.intVal == b.intVal;
    case VT_UINT: return a.uintVal == b.uintVal;
    case VT_I8: return a.llVal == b.llVal;
    case VT_UI8: return a.ullVal == b.ullVal;
    default: return false;
  }
}
