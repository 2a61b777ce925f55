/*
 * Checks the property collection, which maps numeric keys to values that remember their type. One
 * table of typed cases, each with a setter and a matching check, feeds the round trip, the type
 * mismatch test and the copy test, so a new type added there is covered by all three. Other tests
 * fix the rules on key order, refused values, object lifetime and writes from several threads. The
 * fixture compares the library's object count around each test to catch references that were not
 * released.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"

namespace {

constexpr GUID kSomeId = MakeGuid("{55DBA8A2-CF13-4600-8FC8-C7B989ABF841}");

class PropertyCollectionTest : public testing::Test {
 protected:
  void SetUp() override { startObjects = LibraryObjectCount(); }
  void TearDown() override { EXPECT_EQ(LibraryObjectCount(), startObjects) << "a library object leaked"; }
  int32_t startObjects = 0;
};

// One value of each type: how it is written and how it is checked when read back.
struct TypedCase {
  const char* name;
  DWORD type;
  std::function<bool(IPropertyCollection*, DWORD)> set;
  std::function<void(IPropertyCollection*, DWORD)> check;
};

// Gives one case per value type. The object case has to stay last, because the copy test works out
// its key from the size of the table.
std::vector<TypedCase> EveryType() {
  // Static, so the lambdas can use it without capturing it and it outlives this function.
  static const char16_t kCounted[] = {u'a', 0, u'b'};
  return {
      {"bool", FW_TYPE_BOOL, [](IPropertyCollection* c, DWORD k) { return c->SetBool(k, true); },
       [](IPropertyCollection* c, DWORD k) {
         // Starts at 7, so the expected 1 must have been written by the getter and is not just any
         // non-zero value.
         BYTE b = 7;
         ASSERT_TRUE(c->GetBool(k, &b));
         EXPECT_EQ(b, 1);
       }},
      {"dword", FW_TYPE_DWORD, [](IPropertyCollection* c, DWORD k) { return c->SetDword(k, 0xFFFFFFFEu); },
       [](IPropertyCollection* c, DWORD k) {
         DWORD v = 0;
         ASSERT_TRUE(c->GetDword(k, &v));
         EXPECT_EQ(v, 0xFFFFFFFEu);
       }},
      {"long", FW_TYPE_LONG, [](IPropertyCollection* c, DWORD k) { return c->SetLong(k, -42); },
       [](IPropertyCollection* c, DWORD k) {
         LONG v = 0;
         ASSERT_TRUE(c->GetLong(k, &v));
         EXPECT_EQ(v, -42);
       }},
      {"qword", FW_TYPE_QWORD, [](IPropertyCollection* c, DWORD k) { return c->SetQword(k, 0x123456789ABCDEF0ull); },
       [](IPropertyCollection* c, DWORD k) {
         ULONGLONG v = 0;
         ASSERT_TRUE(c->GetQword(k, &v));
         EXPECT_EQ(v, 0x123456789ABCDEF0ull);
       }},
      {"string", FW_TYPE_STRING, [](IPropertyCollection* c, DWORD k) { return c->SetString(k, u"h\u00e9llo \U0001F511"); },
       [](IPropertyCollection* c, DWORD k) {
         CComBSTR text;
         ASSERT_TRUE(c->GetString(k, &text));
         EXPECT_EQ(text.ToString(), u"h\u00e9llo \U0001F511");
       }},
      {"counted text", FW_TYPE_BSTR,
       [](IPropertyCollection* c, DWORD k) {
         // The length is given because the text has a zero in the middle; measured by its
         // terminator, it would end after "a".
         CComBSTR text(3, kCounted);
         return c->SetBstr(k, text);
       },
       [](IPropertyCollection* c, DWORD k) {
         CComBSTR text;
         ASSERT_TRUE(c->GetBstr(k, &text));
         EXPECT_EQ(text.ToString(), std::u16string(kCounted, 3));  // the inner zero survives
       }},
      {"guid", FW_TYPE_GUID, [](IPropertyCollection* c, DWORD k) { return c->SetGuid(k, kSomeId); },
       [](IPropertyCollection* c, DWORD k) {
         GUID g{};
         ASSERT_TRUE(c->GetGuid(k, &g));
         EXPECT_EQ(g, kSomeId);
       }},
      {"binary", FW_TYPE_BINARY,
       [](IPropertyCollection* c, DWORD k) {
         // Zeros at both ends and a 0xFF would show up any handling of the bytes as text.
         const BYTE bytes[] = {0, 1, 2, 0xFF, 0};
         return c->SetBinary(k, bytes, sizeof bytes);
       },
       [](IPropertyCollection* c, DWORD k) {
         CComPtr<IByteBuffer> buffer = CreateByteBuffer();
         ASSERT_TRUE(c->GetBinary(k, buffer));
         ASSERT_EQ(buffer->GetSize(), 5u);
         // The buffer comes back positioned at its start, ready to be read from the first byte.
         EXPECT_EQ(buffer->GetPosition(), 0u);
         EXPECT_EQ(std::vector<BYTE>(buffer->GetData(), buffer->GetData() + 5), (std::vector<BYTE>{0, 1, 2, 0xFF, 0}));
       }},
      {"object", FW_TYPE_OBJECT,
       [](IPropertyCollection* c, DWORD k) {
         // This reference ends with the setter, so the later check depends on the collection
         // holding its own.
         CComPtr<IFrameworkString> s = CreateFrameworkString(u"site.example");
         return c->SetObject(k, s);
       },
       [](IPropertyCollection* c, DWORD k) {
         CComPtr<IFrameworkString> s;
         ASSERT_TRUE(c->GetObject(k, IFrameworkString::iid, s.Out()));
         EXPECT_EQ(std::u16string(s->GetText()), u"site.example");
       }},
  };
}

TEST_F(PropertyCollectionTest, EveryTypeRoundTripsWithItsTypeCode) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  ASSERT_TRUE(c);
  const std::vector<TypedCase> cases = EveryType();
  DWORD key = 100;
  for (const TypedCase& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(t.set(c, key));
    EXPECT_TRUE(c->HasKey(key));
    EXPECT_EQ(c->GetValueType(key), t.type);
    t.check(c, key);
    ++key;
  }
  EXPECT_EQ(c->GetCount(), cases.size());
  // The codes the readers branch on.
  EXPECT_EQ(FW_TYPE_BOOL, 1u);
  EXPECT_EQ(FW_TYPE_BSTR, 13u);
  EXPECT_EQ(FW_TYPE_STRING, 14u);
  EXPECT_EQ(FW_TYPE_BINARY, 15u);
}

TEST_F(PropertyCollectionTest, ReadsAreTypedAndLeaveTheOutValueAloneOnAMismatch) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  const std::vector<TypedCase> cases = EveryType();
  // The key equals the index in the table, so below i names both the key and the type stored
  // there.
  for (DWORD i = 0; i < cases.size(); ++i) ASSERT_TRUE(cases[i].set(c, i));
  // Tries the getters on each key, and just the one matching the stored type may succeed. Nothing
  // is converted: a bool is not readable as a dword, for instance.
  for (DWORD i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const DWORD type = cases[i].type;
    // None of the stored numbers is 9, so a 9 found later means that the failed getters did not
    // write.
    BYTE b = 9;
    DWORD d = 9;
    LONG l = 9;
    ULONGLONG q = 9;
    GUID g{};
    CComBSTR text(u"untouched");
    CComPtr<IByteBuffer> buffer = CreateByteBuffer();
    // Four bytes, while the stored binary value has five, so the size alone tells whether the
    // buffer was replaced.
    buffer->Assign(reinterpret_cast<const BYTE*>("keep"), 4);
    CComPtr<IFrameworkObject> object;
    EXPECT_EQ(c->GetBool(i, &b), type == FW_TYPE_BOOL);
    EXPECT_EQ(c->GetDword(i, &d), type == FW_TYPE_DWORD);
    EXPECT_EQ(c->GetLong(i, &l), type == FW_TYPE_LONG);
    EXPECT_EQ(c->GetQword(i, &q), type == FW_TYPE_QWORD);
    EXPECT_EQ(c->GetGuid(i, &g), type == FW_TYPE_GUID);
    EXPECT_EQ(c->GetBinary(i, buffer), type == FW_TYPE_BINARY);
    // GUID_NULL asks for the stored object without naming a particular interface.
    EXPECT_EQ(c->GetObject(i, GUID_NULL, object.Out()), type == FW_TYPE_OBJECT);
    // A raw string is used so that the slot is not empty and can be compared by address. On
    // success the getter overwrites the slot without freeing it, so the old string is freed
    // through before. On failure both names mean the same string, and the single free at the end
    // releases it.
    BSTR raw = text.Copy();
    const BSTR before = raw;
    const bool stringRead = c->GetString(i, &raw);
    EXPECT_EQ(stringRead, type == FW_TYPE_STRING);
    if (stringRead) {
      SysFreeString(before);  // a getter writes a new string over the slot, as out parameters go
    } else {
      EXPECT_EQ(raw, before);
    }
    SysFreeString(raw);
    if (type != FW_TYPE_BOOL) {
      EXPECT_EQ(b, 9);
    }
    if (type != FW_TYPE_DWORD) {
      EXPECT_EQ(d, 9u);
    }
    if (type != FW_TYPE_BINARY) {
      EXPECT_EQ(buffer->GetSize(), 4u);
    }
  }
  EXPECT_EQ(c->GetValueType(999), FW_TYPE_NONE);
  DWORD d = 5;
  EXPECT_FALSE(c->GetDword(999, &d));
  EXPECT_EQ(d, 5u);
}

TEST_F(PropertyCollectionTest, KeysKeepTheOrderTheyWereFirstSetThroughReplaceAndRemove) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  // The order starts as 5, 1, 2003, 0. Replacing 1 keeps its place, removing 5 leaves 1, 2003, 0,
  // and setting 5 again puts it at the end.
  for (DWORD key : {5u, 1u, 2003u, 0u}) ASSERT_TRUE(c->SetDword(key, key));
  ASSERT_TRUE(c->SetString(1, u"now a text"));  // replaced: type changes, place stays
  EXPECT_EQ(c->GetValueType(1), FW_TYPE_STRING);
  EXPECT_TRUE(c->Remove(5));
  // Remove reports whether the key was there, so the second call fails.
  EXPECT_FALSE(c->Remove(5));
  ASSERT_TRUE(c->SetBool(5, false));  // back, now at the end
  std::vector<DWORD> keys;
  for (DWORD i = 0; i < c->GetCount(); ++i) {
    DWORD key = 0;
    ASSERT_TRUE(c->GetKeyAt(i, &key));
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<DWORD>{1, 2003, 0, 5}));
  DWORD key = 77;
  // With four keys the last valid index is 3; the refused call leaves key as it was.
  EXPECT_FALSE(c->GetKeyAt(4, &key));
  EXPECT_EQ(key, 77u);
  EXPECT_FALSE(c->GetKeyAt(0, nullptr));
  c->RemoveAll();
  EXPECT_EQ(c->GetCount(), 0u);
  EXPECT_FALSE(c->HasKey(2003));
}

TEST_F(PropertyCollectionTest, RefusesWhatCannotBeStoredAndKeepsTheOldValue) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  ASSERT_TRUE(c->SetDword(1, 10));
  EXPECT_FALSE(c->SetString(1, nullptr));
  EXPECT_FALSE(c->SetObject(1, nullptr));
  EXPECT_FALSE(c->SetBinary(1, nullptr, 4));
  // There is far less data behind the pointer than the size claims, so the size has to be refused
  // before any byte is read.
  EXPECT_FALSE(c->SetBinary(1, reinterpret_cast<const BYTE*>("x"), kMaxByteBufferSize + 1));
  DWORD v = 0;
  ASSERT_TRUE(c->GetDword(1, &v));
  EXPECT_EQ(v, 10u);
  // Empty values are values.
  EXPECT_TRUE(c->SetBinary(2, nullptr, 0));
  EXPECT_TRUE(c->SetString(3, u""));
  // A null BSTR counts as an empty text, whereas SetString above refuses null.
  EXPECT_TRUE(c->SetBstr(4, nullptr));
  CComPtr<IByteBuffer> buffer = CreateByteBuffer();
  EXPECT_TRUE(c->GetBinary(2, buffer));
  EXPECT_EQ(buffer->GetSize(), 0u);
  CComBSTR text;
  EXPECT_TRUE(c->GetBstr(4, &text));
  EXPECT_TRUE(text.IsEmpty());
  // The key exists and has the right type; it is the missing out pointer that is refused.
  EXPECT_FALSE(c->GetString(3, nullptr));
  EXPECT_FALSE(c->GetBinary(2, nullptr));
}

TEST_F(PropertyCollectionTest, ObjectsAreHeldCountedAndAnswerTheirInterfaces) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  const int32_t before = LibraryObjectCount();
  {
    // The block ends this pointer's reference, so the count taken after it shows what the
    // collection holds alone.
    CComPtr<IObjectList> list = CreateObjectList();
    ASSERT_TRUE(c->SetObject(1, list));
  }
  EXPECT_EQ(LibraryObjectCount(), before + 1);  // the collection keeps it alive
  CComPtr<IObjectList> list;
  ASSERT_TRUE(c->GetObject(1, IObjectList::iid, list.Out()));
  CComPtr<IPropertyCollection> wrong;
  // The key holds an object, but a list does not answer this interface, so the read fails and the
  // pointer stays null.
  EXPECT_FALSE(c->GetObject(1, IPropertyCollection::iid, wrong.Out()));
  EXPECT_FALSE(wrong);
  // Has to come before the replacement: while this reference lives, the list would stay in the
  // count even after the collection let go of it.
  list.Reset();
  ASSERT_TRUE(c->SetDword(1, 0));  // replacing the object releases it
  EXPECT_EQ(LibraryObjectCount(), before);
}

TEST_F(PropertyCollectionTest, CopyTakesOverEveryPropertyAndSharesObjects) {
  CComPtr<IPropertyCollection> source = CreatePropertyCollection();
  const std::vector<TypedCase> cases = EveryType();
  for (DWORD i = 0; i < cases.size(); ++i) ASSERT_TRUE(cases[i].set(source, 10 + i));
  CComPtr<IPropertyCollection> target = CreatePropertyCollection();
  ASSERT_TRUE(target->SetDword(999, 1));  // replaced, not merged
  // The copy interface is another face of target itself, so CopyFrom below changes target.
  CComPtr<IPropertyCollectionCopy> copy = QueryAs<IPropertyCollectionCopy>(target.Get());
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copy->CopyFrom(source));
  EXPECT_FALSE(target->HasKey(999));
  ASSERT_EQ(target->GetCount(), source->GetCount());
  for (DWORD i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    DWORD key = 0;
    // Reads keys by position, which checks that the copy keeps the source's order as well as its
    // values.
    ASSERT_TRUE(target->GetKeyAt(i, &key));
    EXPECT_EQ(key, 10 + i);
    EXPECT_EQ(target->GetValueType(key), cases[i].type);
    cases[i].check(target, key);
  }
  CComPtr<IFrameworkObject> a, b;
  // The object case is the last of nine, so its key is 10 + 9 - 1 = 18.
  const DWORD objectKey = 10 + static_cast<DWORD>(cases.size()) - 1;
  ASSERT_TRUE(source->GetObject(objectKey, GUID_NULL, a.Out()));
  ASSERT_TRUE(target->GetObject(objectKey, GUID_NULL, b.Out()));
  // The same address on both sides: the copy takes a reference to the object and does not clone
  // it.
  EXPECT_EQ(a.Get(), b.Get());

  // A source that is not a collection changes nothing; copying itself is a no-op.
  CComPtr<IObjectList> list = CreateObjectList();
  EXPECT_FALSE(copy->CopyFrom(list));
  EXPECT_FALSE(copy->CopyFrom(nullptr));
  // Clearing the target before reading the source would lose everything here, as both are the same
  // collection.
  EXPECT_TRUE(copy->CopyFrom(target));
  EXPECT_EQ(target->GetCount(), cases.size());
}

TEST_F(PropertyCollectionTest, ConcurrentWritersLoseNothing) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  constexpr DWORD kPerThread = 500;
  std::vector<std::thread> writers;
  // Each thread writes its own range of 500 keys, so the four cover 0 to 1999 without overlap,
  // while i % 7 makes them share seven keys from 100000 on. That gives 2000 + 7 entries. t is
  // captured by value because the loop goes on changing it while the threads run.
  for (DWORD t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (DWORD i = 0; i < kPerThread; ++i) {
        c->SetDword(t * kPerThread + i, i);
        c->SetString(100000 + (i % 7), u"shared key, last writer wins");
      }
    });
  // The joins must come before the count is read, and before the vector is destroyed with threads
  // still running.
  for (auto& w : writers) w.join();
  EXPECT_EQ(c->GetCount(), 4 * kPerThread + 7);
  DWORD v = 0;
  // Key 1999 is the last one written by the last thread, with i = 499 as its value.
  ASSERT_TRUE(c->GetDword(3 * kPerThread + 499, &v));
  EXPECT_EQ(v, 499u);
}

}  // namespace
