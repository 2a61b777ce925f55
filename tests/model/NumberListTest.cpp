/*
 * Checks that one number list serves two interfaces, INumberList and INumberCollection, whichever
 * of the two creation overloads made it. Queries go from one interface to the other and back, and
 * the live-object count around the whole test shows that no reference is left over.
 */
#include <gtest/gtest.h>

#include "engine/rules/NumberCollection.h"

namespace {

TEST(NumberListTest, OneListAnswersBothIds) {
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<INumberList> list;
    ASSERT_EQ(CreateNumberCollection({9, 102, 36}, list.Put()), S_OK);
    uint32_t count = 0, item = 7;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(list->GetAt(1, &item), S_OK);
    EXPECT_EQ(item, 102u);
    // With three items the last valid index is 2, so index 3 is refused.
    EXPECT_EQ(list->GetAt(3, &item), E_INVALIDARG);

    // The rules reader's id reaches the same object, and back; the zero id gives one identity.
    CComPtr<INumberCollection> asCollection = QueryAs<INumberCollection>(list.Get());
    ASSERT_TRUE(asCollection);
    EXPECT_EQ(asCollection->GetAt(2, &item), S_OK);
    EXPECT_EQ(item, 36u);
    CComPtr<INumberList> again = QueryAs<INumberList>(asCollection.Get());
    EXPECT_EQ(again.Get(), list.Get());
    void* fromList = nullptr;
    void* fromCollection = nullptr;
    EXPECT_EQ(list->QueryInterface(GUID_NULL, &fromList), FW_S_OK);
    EXPECT_EQ(asCollection->QueryInterface(GUID_NULL, &fromCollection), FW_S_OK);
    EXPECT_EQ(fromList, fromCollection);
    // Each successful query added a reference, and a plain void pointer does not drop it; without
    // these two calls the final count would be too high.
    static_cast<IFrameworkObject*>(fromList)->Release();
    static_cast<IFrameworkObject*>(fromCollection)->Release();

    // A list the rules reader made answers the page model's id.
    CComPtr<CNumberCollection> sheetList;
    ASSERT_EQ(CreateNumberCollection({4, 5}, sheetList), S_OK);
    CComPtr<INumberList> seenByModel = QueryAs<INumberList>(sheetList.Get());
    ASSERT_TRUE(seenByModel);
    EXPECT_EQ(seenByModel->GetAt(0, &item), S_OK);
    EXPECT_EQ(item, 4u);

    CComPtr<INumberList> empty;
    ASSERT_EQ(CreateNumberCollection({}, empty.Put()), S_OK);
    EXPECT_EQ(empty->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // With a count of 0 even the first index is past the end.
    EXPECT_EQ(empty->GetAt(0, &item), E_INVALIDARG);
  }
  // The cast selects the overload with a raw out-pointer. The count is compared after this
  // refusal, so it covers the failed creation too.
  EXPECT_EQ(CreateNumberCollection({1}, static_cast<INumberList**>(nullptr)), E_POINTER);
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

}  // namespace
