/*
 * Checks how a name/value collection hands its pairs back: by index, in the order given, as BSTRs
 * the caller then owns and frees. Make wraps a list of pairs in a collection, and Pairs supplies
 * the shared sample that several tests read by position. Out-parameters are often preset to marker
 * values, because a refused call, or a pair without a value, must leave them untouched rather than
 * set them to null.
 */
#include <gtest/gtest.h>

#include "engine/model/NameValueCollectionImpl.h"

namespace {

CComPtr<INameValueCollection> Make(std::vector<NameValuePair> pairs) {
  CComPtr<INameValueCollection> collection;
  EXPECT_EQ(CreateNameValueCollection(std::move(pairs), collection.Put()), S_OK);
  return collection;
}

// The positions matter to the tests: 0 is an ordinary pair, 1 has a name that is present but
// empty, 2 has a name and a null value.
std::vector<NameValuePair> Pairs() {
  std::vector<NameValuePair> pairs;
  pairs.emplace_back(u"id", u"login");
  pairs.emplace_back(u"", u"empty name");
  // The temporary BSTR lives until the end of this statement, long enough for the pair to be built
  // from it.
  pairs.emplace_back(CComBSTR(u"novalue").m_str, nullptr);
  return pairs;
}

TEST(NameValueCollectionTest, PairsComeBackAsCopiesInOrder) {
  CComPtr<INameValueCollection> collection = Make(Pairs());
  ULONG count = 0;
  ASSERT_EQ(collection->GetCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  BSTR name = nullptr, value = nullptr;
  ASSERT_EQ(collection->GetAt(0, &name, &value), S_OK);
  CComBSTR takenName, takenValue;
  // Attach takes the BSTR over without copying it, so the text handed out is freed with its owner.
  takenName.Attach(name);
  takenValue.Attach(value);
  EXPECT_EQ(takenName, u"id");
  EXPECT_EQ(takenValue, u"login");

  ASSERT_EQ(collection->GetAt(1, &name, &value), S_OK);  // an empty name is a name
  takenName.Attach(name);
  takenValue.Attach(value);
  // This asks for a non-null BSTR; the length check after it shows that the text is empty, so
  // empty and missing names stay distinct.
  EXPECT_FALSE(!takenName);
  EXPECT_EQ(takenName.Length(), 0u);
  EXPECT_EQ(takenValue, u"empty name");
}

TEST(NameValueCollectionTest, APairWithoutValueLeavesTheValueOutAsTheCallerSetIt) {
  CComPtr<INameValueCollection> collection = Make(Pairs());
  BSTR name = nullptr;
  // GetAt succeeds for pair 2 without writing the value, so a caller that needs to notice a
  // missing value has to preset its variable.
  BSTR value = reinterpret_cast<BSTR>(0x1234);  // the caller's own marker
  ASSERT_EQ(collection->GetAt(2, &name, &value), S_OK);
  EXPECT_EQ(value, reinterpret_cast<BSTR>(0x1234));
  CComBSTR taken;
  taken.Attach(name);
  EXPECT_EQ(taken, u"novalue");
  EXPECT_EQ(collection->GetAt(2, &name, nullptr), S_OK);  // no value wanted, none needed
  // The name from the first call already belongs to taken; this frees the second copy.
  SysFreeString(name);
}

TEST(NameValueCollectionTest, RefusalsHandOutNothing) {
  std::vector<NameValuePair> pairs = Pairs();
  // The orphan lands at index 3 and makes four pairs, so index 4 in the table is the first one
  // past the end.
  pairs.emplace_back(nullptr, CComBSTR(u"orphan").m_str);  // a value without a name
  CComPtr<INameValueCollection> collection = Make(std::move(pairs));
  struct Case {
    ULONG index;
    bool nameOut, valueOut;
    HRESULT expected;
  };
  const Case cases[] = {
      {4, true, true, E_INVALIDARG},  // past the end
      {99, true, true, E_INVALIDARG},
      {3, true, true, E_FAIL},        // no name
      {0, false, true, E_POINTER},
      {0, true, false, E_POINTER},    // the value would be lost: the name is not handed out either
  };
  for (const Case& c : cases) {
    // Non-null markers reveal even a write of null, which a variable starting at null would hide.
    BSTR name = reinterpret_cast<BSTR>(0x1);
    BSTR value = reinterpret_cast<BSTR>(0x2);
    EXPECT_EQ(collection->GetAt(c.index, c.nameOut ? &name : nullptr, c.valueOut ? &value : nullptr), c.expected)
        << c.index;
    EXPECT_EQ(name, reinterpret_cast<BSTR>(0x1));
    EXPECT_EQ(value, reinterpret_cast<BSTR>(0x2));
  }
  EXPECT_EQ(collection->GetCount(nullptr), E_POINTER);
}

TEST(NameValueCollectionTest, AnEmptyCollectionHasNoPairs) {
  CComPtr<INameValueCollection> collection = Make({});
  // Starting at 7 shows that the zero was really written.
  ULONG count = 7;
  ASSERT_EQ(collection->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  BSTR name = nullptr, value = nullptr;
  EXPECT_EQ(collection->GetAt(0, &name, &value), E_INVALIDARG);
}

TEST(NameValueCollectionTest, TextsKeepTheirExactLength) {
  // The explicit length keeps the null in the middle; reading up to the first null would give only
  // "a", length 1 instead of 3.
  CComBSTR withNull(3, u"a\0b");
  CComPtr<INameValueCollection> collection = Make([&] {
    std::vector<NameValuePair> pairs;
    pairs.emplace_back(withNull.m_str, withNull.m_str);
    return pairs;
  }());
  BSTR name = nullptr, value = nullptr;
  ASSERT_EQ(collection->GetAt(0, &name, &value), S_OK);
  EXPECT_EQ(SysStringLen(name), 3u);
  EXPECT_EQ(SysStringLen(value), 3u);
  EXPECT_EQ(value[2], u'b');
  SysFreeString(name);
  SysFreeString(value);
}

TEST(NameValueCollectionTest, IsAFrameworkObjectWithItsInterfaceId) {
  // Objects are counted against this starting value, so others already alive in the process do not
  // disturb the test.
  const int32_t liveAtStart = g_liveObjectCount.load();
  {
    CComPtr<INameValueCollection> collection = Make(Pairs());
    EXPECT_EQ(g_liveObjectCount.load(), liveAtStart + 1);
    CComPtr<INameValueCollection> again;
    EXPECT_EQ(collection->QueryInterface(INameValueCollection::iid, again.Out()), FW_S_OK);
    EXPECT_EQ(again.Get(), collection.Get());
    CComPtr<INameValueCollection> identity;
    EXPECT_EQ(collection->QueryInterface(GUID_NULL, identity.Out()), FW_S_OK);
    void* other = reinterpret_cast<void*>(1);
    // Unlike a refused GetAt, a failed QueryInterface does overwrite the pointer, with null.
    EXPECT_EQ(collection->QueryInterface(IPageElement::iid, &other), FW_E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(collection->QueryInterface(INameValueCollection::iid, nullptr), FW_E_INVALIDARG);
    EXPECT_EQ(collection->GetOwner(), nullptr);
  }
  // The extra references in again and identity must be gone as well, or the object would still be
  // counted.
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart);
  EXPECT_EQ(CreateNameValueCollection({}, nullptr), E_POINTER);
}

}  // namespace
