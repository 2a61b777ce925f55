/*
 * Checks the list made by CreateObjectList, which keeps objects, numbers and texts side by side in
 * one ordered sequence. The fixture notes the library's object count before each test and compares
 * it afterwards, so a reference that is not given up shows as a failure. One helper turns a list
 * into plain strings, which lets the ordering test compare the whole sequence after each edit. The
 * remaining tests cover refused calls, the room a text needs in the caller's buffer, and when held
 * objects are released.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"

namespace {

class ObjectListTest : public testing::Test {
 protected:
  void SetUp() override { startObjects = LibraryObjectCount(); }
  // Runs after the test body's local pointers are destroyed, so what they held no longer counts. A
  // smart pointer kept as a fixture member would still be alive here and would be reported as a
  // leak.
  void TearDown() override { EXPECT_EQ(LibraryObjectCount(), startObjects) << "a library object leaked"; }

  // The list as texts: objects by their string text, numbers as "#n", texts as "'t'".
  static std::vector<std::u16string> Contents(IObjectList* list) {
    std::vector<std::u16string> out;
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      switch (list->GetItemType(i)) {
        case FW_TYPE_OBJECT: {
          CComPtr<IFrameworkObject> object;
          EXPECT_TRUE(list->GetAt(i, object.Put()));
          CComPtr<IFrameworkString> s = QueryAs<IFrameworkString>(object.Get());
          // An object that does not answer the string interface shows as "?", so it cannot be
          // mistaken for a text or a number.
          out.push_back(s ? std::u16string(s->GetText()) : u"?");
          break;
        }
        case FW_TYPE_DWORD: {
          DWORD v = 0;
          EXPECT_TRUE(list->GetDword(i, &v));
          // Builds a single character from '0' + v, so 7 gives "#7". This works for 0 to 9; 10
          // would come out as ':'.
          out.push_back(u"#" + std::u16string(1, static_cast<char16_t>(u'0' + v)));
          break;
        }
        case FW_TYPE_STRING: {
          // The item length leaves out the terminator, but GetString needs room for it. For "t"
          // the buffer holds two units, and pop_back then drops the zero so that it does not end
          // up inside the quotes.
          std::u16string text(static_cast<size_t>(list->GetItemLength(i)) + 1, u'\0');
          EXPECT_TRUE(list->GetString(i, text.data(), static_cast<DWORD>(text.size())));
          text.pop_back();
          out.push_back(u"'" + text + u"'");
          break;
        }
        default: out.push_back(u"!");
      }
    }
    return out;
  }
  int32_t startObjects = 0;
};

CComPtr<IFrameworkString> S(const char16_t* text) { return CreateFrameworkString(text); }

TEST_F(ObjectListTest, KeepsOrderThroughAppendInsertAndRemove) {
  CComPtr<IObjectList> list = CreateObjectList();
  ASSERT_TRUE(list);
  struct Step {
    const char* what;
    std::function<bool(IObjectList*)> apply;
    std::vector<std::u16string> after;
  };
  // The steps run one after another on the same list, so each expected sequence builds on the one
  // before. Inserting or reordering a step changes what the later ones must expect. An index equal
  // to the count is a valid insert position: "d" goes in at 2 while the list holds two items.
  const std::vector<Step> steps = {
      {"append b", [](IObjectList* l) { return l->Append(S(u"b")); }, {u"b"}},
      {"insert a at 0", [](IObjectList* l) { return l->InsertAt(0, S(u"a")); }, {u"a", u"b"}},
      {"insert d at the end", [](IObjectList* l) { return l->InsertAt(2, S(u"d")); }, {u"a", u"b", u"d"}},
      {"insert c at 2", [](IObjectList* l) { return l->InsertAt(2, S(u"c")); }, {u"a", u"b", u"c", u"d"}},
      {"append number 7", [](IObjectList* l) { return l->AppendDword(7); }, {u"a", u"b", u"c", u"d", u"#7"}},
      {"append text", [](IObjectList* l) { return l->AppendString(u"t"); }, {u"a", u"b", u"c", u"d", u"#7", u"'t'"}},
      {"remove at 1", [](IObjectList* l) { return l->RemoveAt(1); }, {u"a", u"c", u"d", u"#7", u"'t'"}},
      {"remove the first", [](IObjectList* l) { return l->RemoveAt(0); }, {u"c", u"d", u"#7", u"'t'"}},
      {"remove the last", [](IObjectList* l) { return l->RemoveAt(3); }, {u"c", u"d", u"#7"}},
      {"replace in place", [](IObjectList* l) { return l->RemoveAt(1) && l->InsertAt(1, S(u"D")); }, {u"c", u"D", u"#7"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.apply(list));
    EXPECT_EQ(Contents(list), step.after);
  }
}

TEST_F(ObjectListTest, RefusesIndexesOutOfRangeAndNullItems) {
  CComPtr<IObjectList> list = CreateObjectList();
  ASSERT_TRUE(list->AppendDword(1));
  // With one item, index 1 would still append; 2 would leave a gap.
  EXPECT_FALSE(list->InsertAt(2, S(u"x")));  // past the end + 1
  EXPECT_FALSE(list->RemoveAt(1));
  EXPECT_FALSE(list->Append(nullptr));
  EXPECT_FALSE(list->InsertAt(0, nullptr));
  EXPECT_FALSE(list->AppendString(nullptr));
  EXPECT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(list->GetItemType(1), FW_TYPE_NONE);
  EXPECT_EQ(list->GetItemType(0xFFFFFFFF), FW_TYPE_NONE);
  // A marker address that is not null and is not dereferenced. If a failed GetAt cleared or
  // overwrote its out pointer, the later comparison would show it.
  IFrameworkObject* object = reinterpret_cast<IFrameworkObject*>(0x1);
  EXPECT_FALSE(list->GetAt(0, &object));  // a number is not an object
  EXPECT_FALSE(list->GetAt(5, &object));
  EXPECT_EQ(object, reinterpret_cast<IFrameworkObject*>(0x1));
  EXPECT_FALSE(list->GetAt(0, nullptr));
}

TEST_F(ObjectListTest, TextItemsNeedRoomForTheirTerminator) {
  CComPtr<IObjectList> list = CreateObjectList();
  ASSERT_TRUE(list->AppendString(u"abc"));
  ASSERT_TRUE(list->AppendDword(3));
  EXPECT_EQ(list->GetItemLength(0), 3);
  EXPECT_EQ(list->GetItemLength(1), -1);
  EXPECT_EQ(list->GetItemLength(2), -1);
  // Filled with 'x' so that a partial write by the refused call would be seen. "abc" needs four
  // units with its terminator, so a size of 3 fails and the first unit stays as it was.
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_FALSE(list->GetString(0, buffer, 3));
  EXPECT_EQ(buffer[0], u'x');
  ASSERT_TRUE(list->GetString(0, buffer, 4));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_FALSE(list->GetString(1, buffer, 4));
  DWORD v = 0;
  EXPECT_FALSE(list->GetDword(0, &v));
  EXPECT_TRUE(list->GetDword(1, &v));
  EXPECT_EQ(v, 3u);
}

TEST_F(ObjectListTest, ReleasesItsObjectsWhenTheyLeaveIt) {
  CComPtr<IObjectList> list = CreateObjectList();
  // Taken after the list exists, so the differences below count just the items.
  const int32_t base = LibraryObjectCount();
  // Each new collection's temporary pointer ends with its statement, which leaves the list as the
  // sole holder.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list->Append(CreatePropertyCollection()));
  EXPECT_EQ(LibraryObjectCount(), base + 3);
  ASSERT_TRUE(list->RemoveAt(0));
  EXPECT_EQ(LibraryObjectCount(), base + 2);
  CComPtr<IFrameworkObject> kept;
  // GetAt hands out a reference of its own. Two items remain at this point; RemoveAll frees one of
  // them, while the other lives on through this pointer.
  ASSERT_TRUE(list->GetAt(0, kept.Put()));
  list->RemoveAll();
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(LibraryObjectCount(), base + 1);  // the one still held here
  EXPECT_TRUE(QueryAs<IPropertyCollection>(kept.Get()));
}

}  // namespace
