/*
 * Exercises the BSTR, VARIANT and SAFEARRAY functions and the wrappers CComBSTR and CComVariant,
 * with most weight on who owns what after a call. The tests build up in layers, from raw strings
 * to variants that hold strings and interfaces, then to arrays that hold variants. Ownership shows
 * in three ways: pointers compared before and after a call, reference counts on an object the test
 * keeps on its stack, and content read back after its source was freed or changed. Many strings
 * carry an embedded null, so code that stops at a terminator instead of using the stored length
 * fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/win32/ComString.h"

namespace {

using namespace std::string_view_literals;

// Takes the length from the BSTR's prefix, so embedded nulls stay in the view, and a null BSTR
// becomes an empty view.
std::u16string_view ViewOf(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }

// An interface whose references the tests can count; it lives on the stack.
struct CountedUnknown : IUnknown {
  // The initial 1 is the test's own reference. A count back at 1 means each other holder has
  // released.
  ULONG refs = 1;
  // Decides whether a request for IID_IDispatch succeeds, which lets one type play both sides of
  // the VT_DISPATCH conversion.
  bool isDispatch = false;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || (isDispatch && iid == IID_IDispatch)) {
      *out = static_cast<IUnknown*>(this);
      // A successful query hands the caller a reference that it must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero destroys nothing, because the object is a local variable of the test.
  ULONG Release() override { return --refs; }
};

// ---------------------------------------------------------------------------------------------
// BSTR

TEST(BstrTest, LayoutIsLengthPrefixedAndNullTerminated) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  uint32_t prefix = 0;
  // The BSTR points at its first character and the length sits in the four bytes before it: three
  // characters of two bytes make 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // a byte count
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  // The terminator is present but not part of either length.
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);  // empty is not null
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);

  // Null in gives null out, the length functions read null as zero, and freeing null does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(BstrTest, ExplicitLengthKeepsEmbeddedNullsAndZeroFillsWithoutSource) {
  // The count comes from the caller, so both nulls belong to the text, and index 4 is the extra
  // terminator.
  BSTR s = SysAllocStringLen(u"a\0b\0", 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ViewOf(s), u"a\0b\0"sv);
  EXPECT_EQ(s[4], u'\0');
  SysFreeString(s);

  // Without a source the requested length is still allocated, filled with zeros.
  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(ViewOf(blank), std::u16string(5, u'\0'));
  SysFreeString(blank);

  // The byte length may be odd. The prefix keeps 3, while the character length rounds down to 1.
  BSTR odd = SysAllocStringByteLen("xyz", 3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "xyz", 3), 0);
  SysFreeString(odd);
}

TEST(BstrTest, ReallocationMayReadFromTheStringItReplaces) {
  BSTR s = SysAllocString(u"hello");
  // The source points into the string being replaced, so the new copy must exist before the old
  // block is freed. Two characters into "hello" leaves "llo", and one character taken from index 1
  // of that leaves "l".
  ASSERT_TRUE(SysReAllocString(&s, s + 2));
  EXPECT_EQ(ViewOf(s), u"llo");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 1));
  EXPECT_EQ(ViewOf(s), u"l");
  // Without a source the old content is kept and the rest zero-filled.
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 3));
  EXPECT_EQ(ViewOf(s), u"l\0\0"sv);
  // A null source here leaves the variable null, whereas the variant with a length, just above,
  // kept the content.
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  // The first argument is the address of the variable to update, and without one the call reports
  // failure.
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

// ---------------------------------------------------------------------------------------------
// CComBSTR

TEST(CComBstrTest, ConstructionFromEachSource) {
  // Null sources allocate nothing, while an empty literal gives an allocated string of length
  // zero. IsEmpty holds for the latter too, so only m_str tells them apart.
  EXPECT_EQ(CComBSTR().m_str, nullptr);
  EXPECT_EQ(CComBSTR(nullptr).m_str, nullptr);
  EXPECT_EQ(CComBSTR(static_cast<const char16_t*>(nullptr)).m_str, nullptr);
  CComBSTR fromEmpty(u"");
  EXPECT_NE(fromEmpty.m_str, nullptr);
  EXPECT_TRUE(fromEmpty.IsEmpty());

  const std::u16string withNull(u"p\0q"sv);
  CComBSTR fromString(withNull);
  EXPECT_EQ(fromString.Length(), 3u);
  EXPECT_EQ(fromString.ToString(), withNull);
  // A view need not end at a terminator, so the copy must stop after its two characters.
  EXPECT_EQ(CComBSTR(std::u16string_view(u"abcdef", 2)).ToString(), u"ab");

  // With a text the count selects a prefix. Alone it asks for that many zero characters.
  CComBSTR prefix(3, u"abcdef");
  EXPECT_EQ(prefix, u"abc");
  CComBSTR zeroed(2);
  EXPECT_EQ(zeroed.ToString(), std::u16string(2, u'\0'));
  // A zero or negative count gives a null string rather than an allocation.
  EXPECT_EQ(CComBSTR(0).m_str, nullptr);
  EXPECT_EQ(CComBSTR(-1, u"x").m_str, nullptr);
}

TEST(CComBstrTest, CopiesAreIndependentAndMovesTransferOwnership) {
  CComBSTR a(u"x\0y"sv);
  CComBSTR b(a);
  EXPECT_NE(b.m_str, a.m_str);
  EXPECT_EQ(b, a);
  // Writing into b's buffer and finding a unchanged proves that the two share no storage.
  b.m_str[0] = u'z';
  EXPECT_EQ(a.ToString(), u"x\0y"sv);

  CComBSTR c;
  c = a;
  EXPECT_EQ(c.ToString(), u"x\0y"sv);
  c = c;  // self-assignment keeps the value
  EXPECT_EQ(c.ToString(), u"x\0y"sv);

  // Remembering the raw pointer shows that a move hands over the same allocation instead of
  // copying it.
  BSTR raw = a.m_str;
  CComBSTR moved(std::move(a));
  EXPECT_EQ(moved.m_str, raw);
  EXPECT_EQ(a.m_str, nullptr);
  CComBSTR target(u"old");
  target = std::move(moved);
  EXPECT_EQ(target.m_str, raw);
  EXPECT_EQ(moved.m_str, nullptr);
  // Moving into itself or attaching what it holds keeps the string (and frees nothing twice).
  CComBSTR& alias = target;
  target = std::move(alias);
  EXPECT_EQ(target.m_str, raw);
  target.Attach(raw);
  EXPECT_EQ(target.ToString(), u"x\0y"sv);
  // Emptying a string that holds nothing, then moving from one already moved from, must both leave
  // null.
  CComBSTR never;
  never.Empty();
  never = std::move(moved);
  EXPECT_EQ(never.m_str, nullptr);

  // No capacity is reserved, so growing to 20 items relocates earlier elements and destroys their
  // old places. A faulty move or copy would show as lost text or a double free.
  std::vector<CComBSTR> list;
  for (int i = 0; i < 20; ++i) list.emplace_back(u"item");
  EXPECT_EQ(list.back(), u"item");

  target = u"assigned";
  EXPECT_EQ(target, u"assigned");
  // Two characters into "assigned" reads "signed", so the copy must be taken before the old buffer
  // is freed.
  target = target.m_str + 2;  // source inside the old string
  EXPECT_EQ(target, u"signed");
  target = std::u16string(u"from string");
  EXPECT_EQ(target, u"from string");
}

TEST(CComBstrTest, AttachDetachAndOutParameter) {
  CComBSTR b(u"first");
  // Attach takes over the BSTR it is given without copying it, so nobody else may free that
  // string.
  b.Attach(SysAllocString(u"second"));  // the first is freed
  EXPECT_EQ(b, u"second");
  // After Detach the wrapper no longer owns the string, and the caller has to free it.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.m_str, nullptr);
  EXPECT_EQ(ViewOf(raw), u"second");
  SysFreeString(raw);

  CComBSTR out(u"stale");
  // The overloaded address operator returns the address of m_str for use as an output argument.
  // Emptying it first matters, because a callee overwrites the pointer without freeing what was
  // there.
  BSTR* slot = &out;  // frees the held string
  EXPECT_EQ(out.m_str, nullptr);
  EXPECT_EQ(slot, std::addressof(out.m_str));
  *slot = SysAllocString(u"fresh");
  EXPECT_EQ(out, u"fresh");

  BSTR copy = nullptr;
  // CopyTo allocates a separate string that the caller frees; out keeps its own.
  EXPECT_EQ(out.CopyTo(&copy), S_OK);
  EXPECT_NE(copy, out.m_str);
  EXPECT_EQ(ViewOf(copy), u"fresh");
  SysFreeString(copy);
  EXPECT_EQ(out.CopyTo(nullptr), E_POINTER);

  // The conversion only lends the pointer. asBstr must not be freed, and it dangles once out is
  // emptied.
  BSTR asBstr = out;
  EXPECT_EQ(asBstr, out.m_str);
  out.Empty();
  EXPECT_EQ(out.m_str, nullptr);
}

TEST(CComBstrTest, AppendKeepsContentAndAcceptsItself) {
  CComBSTR b;
  EXPECT_EQ(b.Append(u"ab"), S_OK);
  EXPECT_EQ(b, u"ab");
  // Source and destination are the same buffer here, so the old text must stay readable until the
  // joined text is built.
  EXPECT_EQ(b.Append(b), S_OK);
  EXPECT_EQ(b, u"abab");
  // Three characters into "abab" leaves "b", which gives "ababb".
  EXPECT_EQ(b.Append(b.m_str + 3), S_OK);
  EXPECT_EQ(b, u"ababb");
  EXPECT_EQ(b.Append(u'!'), S_OK);
  // The count limits the append to "xy". The null source that follows succeeds and adds nothing.
  EXPECT_EQ(b.Append(u"xyz", 2), S_OK);
  EXPECT_EQ(b.Append(static_cast<const char16_t*>(nullptr)), S_OK);
  EXPECT_EQ(b, u"ababb!xy");

  CComBSTR withNull(u"\0z"sv);
  // AppendBSTR goes by the stored length. Reading up to a terminator would add nothing, as this
  // text starts with a null.
  EXPECT_EQ(b.AppendBSTR(withNull), S_OK);
  EXPECT_EQ(b.ToString(), u"ababb!xy\0z"sv);
  b += u"+";
  b += CComBSTR(u"=");
  EXPECT_EQ(b.ToString(), u"ababb!xy\0z+="sv);
}

TEST(CComBstrTest, ComparisonUsesWholeContentAndNullEqualsEmpty) {
  CComBSTR null;
  CComBSTR empty(u"");
  EXPECT_TRUE(null == u"");
  EXPECT_TRUE(null == empty);
  EXPECT_TRUE(null.IsEmpty());
  // The operator tests for a missing allocation, not for missing text, so it separates two values
  // that compare equal.
  EXPECT_TRUE(!null);
  EXPECT_FALSE(!empty);  // allocated, though empty

  CComBSTR a(u"a\0b"sv);
  EXPECT_FALSE(a == u"a");  // the embedded null counts
  EXPECT_TRUE(a == u"a\0b"sv);
  // The two differ only behind the null, so the comparison has to cover the full length.
  EXPECT_TRUE(a != CComBSTR(u"a\0c"sv));
  EXPECT_TRUE(u"abc" == CComBSTR(u"abc"));
  EXPECT_TRUE(CComBSTR(u"abc") == std::u16string(u"abc"));
  EXPECT_TRUE(CComBSTR(u"abc") != u"abd");
  EXPECT_TRUE(CComBSTR(u"abc") < CComBSTR(u"abd"));
  EXPECT_EQ(a.View(), u"a\0b"sv);
}

// ---------------------------------------------------------------------------------------------
// VARIANT

TEST(VariantTest, ClearFreesWhatTheValueOwns) {
  VARIANT v;
  // A VARIANT declared on the stack holds indeterminate data. VariantClear acts on vt, so the
  // value must be initialised before its first use.
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"owned");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.bstrVal, nullptr);

  CountedUnknown unk;
  v.vt = VT_UNKNOWN;
  v.punkVal = &unk;
  // This adds the reference the variant is meant to own. Clearing gives it back, so the count goes
  // from 2 to 1.
  unk.AddRef();
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(unk.refs, 1u);

  // By reference: the pointed-to value belongs to someone else.
  BSTR outside = SysAllocString(u"outside");
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &outside;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(ViewOf(outside), u"outside");
  SysFreeString(outside);

  // A type code outside the supported set is reported as an error.
  v.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantTest, CopyIsDeep) {
  VARIANT src, dest;
  VariantInit(&src);
  VariantInit(&dest);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(u"k\0v", 3);
  dest.vt = VT_BSTR;
  dest.bstrVal = SysAllocString(u"overwritten");  // freed by the copy
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  EXPECT_NE(dest.bstrVal, src.bstrVal);
  EXPECT_EQ(ViewOf(dest.bstrVal), u"k\0v"sv);
  // Copying a variant onto itself must not clear the destination first, since that would free the
  // source.
  EXPECT_EQ(VariantCopy(&dest, &dest), S_OK);
  EXPECT_EQ(ViewOf(dest.bstrVal), u"k\0v"sv);
  VariantClear(&src);
  VariantClear(&dest);

  CountedUnknown unk;
  // src borrows the object without counting a reference, so src must not be cleared. The copy adds
  // its own, taking the count from 1 to 2.
  src.vt = VT_UNKNOWN;
  src.punkVal = &unk;
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(unk.refs, 2u);
  VariantClear(&dest);
  EXPECT_EQ(unk.refs, 1u);

  VARIANT nullArray;
  VariantInit(&nullArray);
  // An array type with a null array pointer is an accepted value; the copy keeps both the type and
  // the null.
  nullArray.vt = VT_ARRAY | VT_VARIANT;
  ASSERT_EQ(VariantCopy(&dest, &nullArray), S_OK);
  EXPECT_EQ(dest.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(dest.parray, nullptr);
  EXPECT_EQ(VariantCopy(nullptr, &src), E_INVALIDARG);
}

// One conversion and its outcome. Source and expected value are built by the CComVariant
// constructors, so the C++ type of a literal decides its vt: 42 becomes VT_I4 and 7u becomes
// VT_UI4.
struct ChangeCase {
  const char* name;
  CComVariant from;
  VARTYPE to;
  HRESULT hr;
  CComVariant expected;  // when hr is S_OK
};

TEST(VariantTest, ChangeTypeConvertsTextNumbersAndBooleans) {
  // Declared outside the block below, so the object outlives the table's variants and its count
  // can be checked after they are gone.
  CountedUnknown unk;
  {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
    // The variant copies the array, which is why psa is destroyed straight away.
    CComVariant array(psa);
    SafeArrayDestroy(psa);
    CComVariant nullValue;
    // The type is set by hand, as VT_NULL carries no data to go with it.
    nullValue.vt = VT_NULL;
    CComVariant nullText;
    // A text variant whose pointer is null. Read as a number it fails just as empty text does.
    nullText.vt = VT_BSTR;

    // True is stored as -1, hence the -1 for both the integer and the text. Text that is no number
    // gives a type mismatch, while a number too large for the target gives an overflow: 2147483648
    // is one more than VT_I4 can hold, and 256 one more than VT_UI1.
    const ChangeCase cases[] = {
        {"I4 to text", 42, VT_BSTR, S_OK, u"42"},
        {"negative to text", -7, VT_BSTR, S_OK, u"-7"},
        {"UI4 to text", 4294967295u, VT_BSTR, S_OK, u"4294967295"},
        {"text to I4", u"2", VT_I4, S_OK, 2},
        {"padded text", u" -15 ", VT_I4, S_OK, -15},
        {"signed text", u"+8", VT_I4, S_OK, 8},
        {"not a number", u"2x", VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"empty text", u"", VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"null text", nullText, VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text beyond I4", u"2147483648", VT_I4, DISP_E_OVERFLOW, {}},
        {"text fits UI4", u"4294967295", VT_UI4, S_OK, 4294967295u},
        {"huge text", u"99999999999999999999999999", VT_I8, DISP_E_OVERFLOW, {}},
        {"true to I4", true, VT_I4, S_OK, -1},
        {"false to I4", false, VT_I4, S_OK, 0},
        {"I4 to bool", 5, VT_BOOL, S_OK, true},
        {"zero to bool", 0, VT_BOOL, S_OK, false},
        {"bool to text", true, VT_BSTR, S_OK, u"-1"},
        {"text true", u"True", VT_BOOL, S_OK, true},
        {"text false", u"false", VT_BOOL, S_OK, false},
        {"numeric text to bool", u"0", VT_BOOL, S_OK, false},
        {"UI4 to I4", 7u, VT_I4, S_OK, 7},
        {"I4 to UI4", 7, VT_UI4, S_OK, 7u},
        {"UI4 beyond I4", 4294967295u, VT_I4, DISP_E_OVERFLOW, {}},
        {"negative to UI4", -1, VT_UI4, DISP_E_OVERFLOW, {}},
        {"I8 beyond I4", int64_t{1} << 40, VT_I4, DISP_E_OVERFLOW, {}},
        {"I4 to UI1", 255, VT_UI1, S_OK, uint8_t{255}},
        {"I4 beyond UI1", 256, VT_UI1, DISP_E_OVERFLOW, {}},
        {"I4 to I2", -32768, VT_I2, S_OK, int16_t{-32768}},
        {"empty to I4", CComVariant(), VT_I4, S_OK, 0},
        {"empty to text", CComVariant(), VT_BSTR, S_OK, u""},
        {"anything to empty", u"x", VT_EMPTY, S_OK, CComVariant()},
        {"same type", u"same", VT_BSTR, S_OK, u"same"},
        {"null to I4", nullValue, VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"interface to I4", CComVariant(&unk), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"array to I4", array, VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"I4 to array", 1, VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"unknown type", 1, 0x0FFF, DISP_E_BADVARTYPE, {}},
    };
    for (const ChangeCase& c : cases) {
      // The starting text reveals any write to the destination when the conversion fails.
      CComVariant out(u"untouched");
      HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
      EXPECT_EQ(hr, c.hr) << c.name;
      if (c.hr == S_OK) {
        // Equality also requires the same vt, so this checks the resulting type as well as the
        // value.
        EXPECT_TRUE(out == c.expected) << c.name << " vt " << out.vt;
      }
      else EXPECT_TRUE(out == CComVariant(u"untouched")) << c.name;  // failure leaves dest alone
    }
  }
  // The table and its copies are destroyed by now, so any extra reference would be a leak.
  EXPECT_EQ(unk.refs, 1u);
}

TEST(VariantTest, ChangeTypeInPlaceByReferenceAndWithFlags) {
  CComVariant v(u"2");
  // Source and destination are the same variant, so the number has to be read before the text is
  // released.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the text is freed
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 2);

  CComVariant b(true);
  CComVariant text;
  // The flag selects the word. With flags of 0, as in the table above, the same value becomes
  // "-1".
  ASSERT_EQ(VariantChangeType(&text, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(ViewOf(text.bstrVal), u"True");

  LONG value = 9;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  // The variant only points at value. It owns nothing, so it needs no clearing, and the conversion
  // reads through the pointer.
  ref.plVal = &value;
  CComVariant fromRef;
  ASSERT_EQ(VariantChangeType(&fromRef, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(ViewOf(fromRef.bstrVal), u"9");

  CComVariant inner(u"31");
  VARIANT refVariant;
  VariantInit(&refVariant);
  refVariant.vt = VT_BYREF | VT_VARIANT;
  // A reference to a whole variant takes two steps: first to the text inside, then from "31" to
  // the number.
  refVariant.pvarVal = &inner;
  // With a source given, ChangeType reads from it and replaces what fromRef held, here the text
  // "9".
  ASSERT_EQ(fromRef.ChangeType(VT_UI4, &refVariant), S_OK);
  EXPECT_EQ(fromRef.vt, VT_UI4);
  EXPECT_EQ(fromRef.ulVal, 31u);

  CountedUnknown disp;
  disp.isDispatch = true;
  CComVariant asUnknown(&disp);
  CComVariant asDispatch;
  ASSERT_EQ(VariantChangeType(&asDispatch, &asUnknown, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(asDispatch.vt, VT_DISPATCH);
  // The three are the test's own reference, the one in asUnknown and the one asDispatch got
  // through the conversion.
  EXPECT_EQ(disp.refs, 3u);
  asDispatch.Clear();
  asUnknown.Clear();
  EXPECT_EQ(disp.refs, 1u);
  CountedUnknown plain;
  CComVariant plainUnknown(&plain);
  // The object refuses the IDispatch query, and the variant conversion passes that error on
  // unchanged.
  EXPECT_EQ(VariantChangeType(&asDispatch, &plainUnknown, 0, VT_DISPATCH), E_NOINTERFACE);
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY

TEST(SafeArrayTest, BoundsAndIndexChecks) {
  // The upper bound is lower + count - 1, so 5 with two elements ends at 6, and an empty array
  // starting at 0 ends at -1. The bad list holds indices outside that range, among them those
  // right next to it.
  struct BoundsCase {
    LONG lower;
    ULONG count;
    LONG upper;
    std::vector<LONG> bad;
  };
  const BoundsCase cases[] = {
      {0, 3, 2, {-1, 3, 100}},
      {5, 2, 6, {4, 7, 0}},
      {0, 0, -1, {0, -1}},
      {-2, 1, -2, {-3, -1}},
  };
  for (const BoundsCase& c : cases) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, c.lower, c.count);
    ASSERT_NE(psa, nullptr);
    // Neither starting value is a bound used in the table, so a call that wrote nothing would be
    // noticed.
    LONG lb = 99, ub = 99;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, c.lower);
    EXPECT_EQ(ub, c.upper);
    // Dimensions are numbered from 1 and a vector has one, so 2 is out of range.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    for (LONG index : c.bad) {
      LONG value = 1;
      LONG i = index;
      EXPECT_EQ(SafeArrayGetElement(psa, &i, &value), DISP_E_BADINDEX) << index;
      EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), DISP_E_BADINDEX) << index;
    }
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }

  LONG i = 0, value = 0;
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &i), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &i), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(nullptr, &i, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(nullptr, &i, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  // Destroying null succeeds, whereas the calls above refuse a null array.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  // VT_EMPTY and VT_NULL carry no data, so no array can be made of them.
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
}

TEST(SafeArrayTest, ScalarElementsAndDirectAccess) {
  // The valid indices are 1 to 3, but the data pointer is an ordinary C array from 0. Index 3 is
  // therefore data[2], holding -30.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 1, 3);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_I4);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  for (LONG i = 1; i <= 3; ++i) {
    LONG value = -i * 10;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
  }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(static_cast<LONG*>(data)[2], -30);
  static_cast<LONG*>(data)[0] = 77;
  // The refused call leaves the array intact, so it can still be released, read and destroyed
  // below.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);  // still accessed
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // Accesses must be paired. The single one is already closed, so another release is an error.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  LONG first = 1, value = 0;
  // Index 1 is data[0], so this finds the 77 written directly through the pointer.
  ASSERT_EQ(SafeArrayGetElement(psa, &first, &value), S_OK);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
  BYTE b = 0xAB;
  LONG one = 1;
  ASSERT_EQ(SafeArrayPutElement(bytes, &one, &b), S_OK);
  BYTE back = 0;
  ASSERT_EQ(SafeArrayGetElement(bytes, &one, &back), S_OK);
  EXPECT_EQ(back, 0xAB);
  LONG zero = 0;
  ASSERT_EQ(SafeArrayGetElement(bytes, &zero, &back), S_OK);
  EXPECT_EQ(back, 0);  // elements start zeroed
  SafeArrayDestroy(bytes);
}

TEST(SafeArrayTest, TextElementsAreCopiedInAndOut) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR mine = SysAllocStringLen(u"a\0b", 3);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(psa, &i, mine), S_OK);  // the BSTR itself, no extra indirection
  SysFreeString(mine);  // the array has its own copy

  BSTR got = nullptr;
  // Reading hands out a new string, which the caller must free separately from the array.
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(ViewOf(got), u"a\0b"sv);
  BSTR* elements = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&elements)), S_OK);
  EXPECT_NE(got, elements[0]);
  // Nothing was put at index 1, and an unset text element is null.
  EXPECT_EQ(elements[1], nullptr);
  // Putting an element back onto itself keeps it.
  ASSERT_EQ(SafeArrayPutElement(psa, &i, elements[0]), S_OK);
  EXPECT_EQ(ViewOf(elements[0]), u"a\0b"sv);
  // The access must end before the array can be destroyed, because an open one makes
  // SafeArrayDestroy fail.
  SafeArrayUnaccessData(psa);
  SysFreeString(got);

  LONG j = 1;
  // The temporary CComBSTR lives until the full expression ends, which is long enough because the
  // array copies the text during the call.
  ASSERT_EQ(SafeArrayPutElement(psa, &j, CComBSTR(u"second").m_str), S_OK);
  ASSERT_EQ(SafeArrayPutElement(psa, &j, CComBSTR(u"replaced").m_str), S_OK);  // old one freed
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // Destroying the original first shows that the copy owns its strings.
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  BSTR fromCopy = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &j, &fromCopy), S_OK);
  EXPECT_EQ(ViewOf(fromCopy), u"replaced");
  SysFreeString(fromCopy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  // The nonzero starting pointer shows that a failed copy resets the output to null. It is never
  // dereferenced.
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST(SafeArrayTest, InterfaceElementsHoldReferences) {
  CountedUnknown unk;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  LONG i = 0;
  // As with text, the interface pointer itself is passed, not its address. Reading, in contrast,
  // takes the address of a variable to fill.
  ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(&unk)), S_OK);
  EXPECT_EQ(unk.refs, 2u);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(got, &unk);
  EXPECT_EQ(unk.refs, 3u);
  got->Release();
  // With got released, the count is back at 2. Copying the array adds one for its own element, and
  // destroying both arrays leaves the test's 1.
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  EXPECT_EQ(unk.refs, 3u);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(psa);
  EXPECT_EQ(unk.refs, 1u);
}

// The script-argument shape: a VARIANT holding an array of VARIANTs, one of them a nested array.
CComVariant BuildNested() {
  // The result holds the inner array at index 0, made of a text with an embedded null and the
  // number 5, and the text "name" at index 1. Putting an element copies it, so the local variants
  // free their own values on return.
  SAFEARRAY* inner = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  CComVariant text(u"inner\0text"sv);
  CComVariant number(5);
  LONG i = 0;
  SafeArrayPutElement(inner, &i, &text);
  i = 1;
  SafeArrayPutElement(inner, &i, &number);

  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  // This plain VARIANT takes over inner, so clearing it below destroys the inner array. That has
  // to wait until outer holds its copy.
  VARIANT nested;
  VariantInit(&nested);
  nested.vt = VT_ARRAY | VT_VARIANT;
  nested.parray = inner;
  i = 0;
  SafeArrayPutElement(outer, &i, &nested);  // copies the inner array
  VariantClear(&nested);
  CComVariant name(u"name");
  i = 1;
  SafeArrayPutElement(outer, &i, &name);

  // Setting the fields directly hands outer to args. The SAFEARRAY constructor would copy it and
  // leave outer to be freed here.
  CComVariant args;
  args.vt = VT_ARRAY | VT_VARIANT;
  args.parray = outer;
  return args;
}

TEST(SafeArrayTest, NestedArraysOfVariantsCopyDeeplyAndFreeCompletely) {
  CComVariant args = BuildNested();
  CComVariant copy(args);
  ASSERT_NE(copy.parray, args.parray);
  EXPECT_TRUE(copy == args);

  // Change the copy's nested text; the original keeps its own.
  LONG i = 0;
  // Reading the element gives a separate deep copy. The change made in it reaches copy only once
  // nested is put back, and index 0 serves both levels.
  CComVariant nested;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &nested), S_OK);
  ASSERT_EQ(nested.vt, VT_ARRAY | VT_VARIANT);
  CComVariant changed(u"changed");
  ASSERT_EQ(SafeArrayPutElement(nested.parray, &i, &changed), S_OK);
  ASSERT_EQ(SafeArrayPutElement(copy.parray, &i, &nested), S_OK);
  EXPECT_FALSE(copy == args);

  // Follows the same path through the original, outer index 0 and then inner index 0, to show that
  // its text did not change.
  CComVariant original;
  ASSERT_EQ(SafeArrayGetElement(args.parray, &i, &original), S_OK);
  CComVariant text;
  ASSERT_EQ(SafeArrayGetElement(original.parray, &i, &text), S_OK);
  EXPECT_EQ(ViewOf(text.bstrVal), u"inner\0text"sv);

  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(SafeArrayTest, ClearingAVariantWithALockedArrayFails) {
  CComVariant args = BuildNested();
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(args.parray, &data), S_OK);
  // The failed clear must leave type and array in place. Dropping them would lose the array while
  // the lock is still held, and the second clear would have nothing to free.
  EXPECT_EQ(args.Clear(), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(args.vt, VT_ARRAY | VT_VARIANT);
  SafeArrayUnaccessData(args.parray);
  EXPECT_EQ(args.Clear(), S_OK);
}

// ---------------------------------------------------------------------------------------------
// CComVariant

TEST(CComVariantTest, ConstructorsPickThePlatformTypes) {
  struct TypeCase {
    const char* name;
    CComVariant value;
    VARTYPE vt;
  };
  CountedUnknown unk;
  // A plain int maps to VT_I4, so VT_INT has to be requested with the second argument. The
  // fixed-width braces choose the overload for the smaller and larger integers.
  const TypeCase cases[] = {
      {"bool", true, VT_BOOL},
      {"int32", int32_t{-3}, VT_I4},
      {"int", 3, VT_I4},
      {"VT_INT", CComVariant(3, VT_INT), VT_INT},
      {"uint32", 3u, VT_UI4},
      {"int64", int64_t{3}, VT_I8},
      {"uint64", uint64_t{3}, VT_UI8},
      {"int16", int16_t{3}, VT_I2},
      {"uint8", uint8_t{3}, VT_UI1},
      {"text", u"t", VT_BSTR},
      {"view", std::u16string_view(u"t"), VT_BSTR},
      {"string", std::u16string(u"t"), VT_BSTR},
      {"CComBSTR", CComBSTR(u"t"), VT_BSTR},
      {"interface", static_cast<IUnknown*>(&unk), VT_UNKNOWN},
      {"default", CComVariant(), VT_EMPTY},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(c.value.vt, c.vt) << c.name;
  EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(CComVariant(false).boolVal, VARIANT_FALSE);
  EXPECT_EQ(CComVariant(4294967295u).ulVal, 4294967295u);
  EXPECT_EQ(CComVariant(static_cast<const char16_t*>(nullptr)).bstrVal, nullptr);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  CComVariant array(psa);  // a copy: the caller still owns psa
  EXPECT_EQ(array.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(array.parray, psa);
  SafeArrayDestroy(psa);
  // A null array gives an empty variant, not an array type with a null pointer.
  EXPECT_EQ(CComVariant(static_cast<const SAFEARRAY*>(nullptr)).vt, VT_EMPTY);
}

TEST(CComVariantTest, OwnershipMovesThroughAssignmentDetachAndAttach) {
  CountedUnknown unk;
  CComVariant v(&unk);
  EXPECT_EQ(unk.refs, 2u);
  v = u"text";  // releases the interface
  EXPECT_EQ(unk.refs, 1u);
  v = 12;  // frees the text
  EXPECT_EQ(v.vt, VT_I4);

  CComVariant a(u"moved");
  // One allocation is followed from here through move construction, move assignment, Detach and
  // Attach. The unchanged address shows that none of them copies the text.
  BSTR raw = a.bstrVal;
  CComVariant b(std::move(a));
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(b.bstrVal, raw);
  CComVariant c;
  c = std::move(b);
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(c.bstrVal, raw);
  c = c;
  EXPECT_EQ(ViewOf(c.bstrVal), u"moved");

  VARIANT out;
  VariantInit(&out);
  // Ownership passes to the plain VARIANT, which has no destructor. Without the Attach below, it
  // would need a VariantClear.
  ASSERT_EQ(c.Detach(&out), S_OK);
  EXPECT_EQ(c.vt, VT_EMPTY);
  EXPECT_EQ(out.bstrVal, raw);
  CComVariant d;
  ASSERT_EQ(d.Attach(&out), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);
  EXPECT_EQ(d.bstrVal, raw);

  VARIANT plain;
  VariantInit(&plain);
  plain.vt = VT_I4;
  plain.lVal = 8;
  CComVariant fromPlain(plain);
  EXPECT_TRUE(fromPlain == CComVariant(8));
  // The source is a plain number, so afterwards only d's former text had anything to free.
  ASSERT_EQ(d.Copy(&plain), S_OK);
  EXPECT_EQ(d.lVal, 8);
  // Without a source argument the variant converts its own value in place.
  EXPECT_EQ(d.ChangeType(VT_BSTR), S_OK);
  EXPECT_EQ(ViewOf(d.bstrVal), u"8");
}

TEST(CComVariantTest, EqualityNeedsTheSameTypeAndValue) {
  // Null text and empty text count as equal, matching how CComBSTR compares.
  CComVariant nullText;
  nullText.vt = VT_BSTR;
  EXPECT_TRUE(CComVariant(u"") == nullText);
  EXPECT_TRUE(CComVariant(u"a") == CComVariant(u"a"));
  EXPECT_FALSE(CComVariant(u"a\0b"sv) == CComVariant(u"a"));
  EXPECT_FALSE(CComVariant(1) == CComVariant(1u));  // VT_I4 is not VT_UI4
  EXPECT_TRUE(CComVariant(1) != CComVariant(2));
  EXPECT_TRUE(CComVariant(true) == CComVariant(true));
  EXPECT_TRUE(CComVariant() == CComVariant());
  // The two results are built separately and share no pointers, so equality must descend through
  // both array levels.
  EXPECT_TRUE(BuildNested() == BuildNested());
}

}  // namespace

namespace {

// Conversions that would silently change meaning do not build.
static_assert(!std::is_constructible_v<CComBSTR, char16_t>);  // not a length
// A UINT does mean a length. If a character were accepted the same way, u'a' would become 97 and
// produce a string of 97 nulls.
static_assert(std::is_constructible_v<CComBSTR, UINT>);
// A pointer converts implicitly to bool, so a narrow literal could otherwise become a true VT_BOOL
// instead of text.
static_assert(!std::is_constructible_v<CComVariant, const char*>);  // not a bool

}  // namespace
