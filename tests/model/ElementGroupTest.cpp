#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "engine/model/CollectionUtils.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/GroupHitTest.h"
#include "tests/model/PageModelFixtures.h"

namespace {

CComPtr<CFieldSetGroupImpl> MakeFieldSet(const RECT& rect = kNoRect, IPageElement* element = nullptr,
                                         uint8_t readingOrder = 0) {
  CComPtr<CFieldSetGroupImpl> group = CreateFrameworkObject<CFieldSetGroupImpl>(rect, element, readingOrder);
  EXPECT_TRUE(group);
  return group;
}

CComPtr<CHorizontalInputGroupImpl> MakeRow(std::initializer_list<CInputElementImpl*> inputs) {
  CComPtr<CHorizontalInputGroupImpl> row;
  EXPECT_EQ(CHorizontalInputGroupImpl::Create(row), S_OK);
  for (CInputElementImpl* input : inputs) EXPECT_EQ(row->AddElement(input), S_OK);
  return row;
}

uint8_t Hit(IElementGroup* group, const RECT& rect) {
  uint8_t hit = 0xEE;
  EXPECT_EQ(group->HitTest(rect, &hit), S_OK);
  return hit;
}

IFrameworkObject* AsObject(CHorizontalInputGroupImpl* row) { return static_cast<IHorizontalInputGroup*>(row); }
IFrameworkObject* AsObject(CFieldSetGroupImpl* set) { return static_cast<IFieldSetGroup*>(set); }

TEST(FieldSetGroupTest, HitTestTakesRectanglesInsideOrCentredInside) {
  CComPtr<CFieldSetGroupImpl> group = MakeFieldSet(Rect(0, 0, 100, 100));
  struct Case {
    RECT rect;
    uint8_t hit;
  };
  const Case cases[] = {
      {Rect(90, 90, 120, 120), 0},  // centre (105, 105)
      {Rect(80, 80, 110, 110), 1},  // centre (95, 95)
      {Rect(0, 0, 100, 100), 1},    // inside, edges touching
      {Rect(60, 60, 140, 140), 0},  // centre (100, 100) on the excluded edges
      {Rect(-20, 10, 40, 30), 1},   // centre (10, 20)
  };
  for (const Case& c : cases) EXPECT_EQ(Hit(group, c.rect), c.hit) << c.rect.left << "," << c.rect.top;

  // The group of inputs outside every field set takes nothing by position.
  CComPtr<CFieldSetGroupImpl> rest = MakeFieldSet(kNoRect);
  for (const RECT& rect : {Rect(0, 0, 100, 100), Rect(-1, -1, 0, 0), Rect(-5, -5, 5, 5)}) EXPECT_EQ(Hit(rest, rect), 0);
}

TEST(HorizontalInputGroupTest, HitTestTakesTheRowWithEightUnitsOfSlack) {
  CComPtr<CInputElementImpl> only = MakeInput(Rect(10, 100, 50, 120));
  CComPtr<CHorizontalInputGroupImpl> row = MakeRow({only});
  RECT rect{};
  ASSERT_EQ(row->GetRect(&rect), S_OK);
  EXPECT_EQ(rect, Rect(10, 100, 50, 120));
  struct Case {
    RECT rect;
    uint8_t hit;
  };
  const Case cases[] = {
      {Rect(300, 93, 340, 127), 1},  // on the row, left and right not compared
      {Rect(300, 92, 340, 128), 1},
      {Rect(300, 91, 340, 120), 0},  // one unit too high, centre far off
      {Rect(15, 60, 45, 170), 1},    // off the row, centre (30, 115) inside
  };
  for (const Case& c : cases) EXPECT_EQ(Hit(row, c.rect), c.hit) << c.rect.left << "," << c.rect.top;
}

TEST(HorizontalInputGroupTest, MembersRunByLeftEdgeAndEqualEdgesKeepTheirArrival) {
  // Arrival order against the expected member order: a later input with the same left edge goes
  // after the earlier ones, one further left goes before every member right of it.
  const LONG lefts[] = {50, 10, 90, 50, 10, 200, 0, 90};
  std::vector<CComPtr<CInputElementImpl>> inputs;
  CComPtr<CHorizontalInputGroupImpl> row = MakeRow({});
  for (LONG left : lefts) {
    inputs.push_back(MakeInput(Rect(left, 100, left + 5, 120)));
    ASSERT_EQ(row->AddElement(inputs.back()), S_OK);
  }
  const size_t expected[] = {6, 1, 4, 0, 3, 2, 7, 5};
  uint32_t count = 0;
  ASSERT_EQ(row->Count(&count), S_OK);
  ASSERT_EQ(count, std::size(expected));
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    ASSERT_EQ(row->Item(i, item.Put()), S_OK);
    EXPECT_TRUE(IsSameObject(item.Get(), inputs[expected[i]].Get())) << i;
  }
  RECT rect{};
  row->GetRect(&rect);
  EXPECT_EQ(rect, Rect(0, 100, 205, 120));
}

TEST(HorizontalInputGroupTest, ALongRowKeepsItsOrderWhicheverWayItIsBuilt) {
  constexpr int kInputs = 3000;
  for (bool leftToRight : {true, false}) {
    CComPtr<CHorizontalInputGroupImpl> row = MakeRow({});
    std::vector<CComPtr<CInputElementImpl>> inputs;
    for (int i = 0; i < kInputs; ++i) {
      const LONG left = 10 * (leftToRight ? i : kInputs - 1 - i);
      inputs.push_back(MakeInput(Rect(left, 0, left + 8, 20)));
      ASSERT_EQ(row->AddElement(inputs.back()), S_OK);
    }
    const std::vector<CComPtr<IInputElement>>& members = row->Members();
    ASSERT_EQ(members.size(), static_cast<size_t>(kInputs));
    for (int i = 0; i < kInputs; ++i)
      EXPECT_TRUE(IsSameObject(members[i].Get(), inputs[leftToRight ? i : kInputs - 1 - i].Get())) << i;
  }
}

TEST(FieldSetGroupTest, InputsOnOneRowBecomeAHorizontalGroupOrderedLeftToRight) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet(Rect(0, 0, 500, 500));
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 100, 50, 120));
  CComPtr<CInputElementImpl> b = MakeInput(Rect(60, 104, 110, 124));
  CComPtr<CInputElementImpl> c = MakeInput(Rect(120, 200, 150, 220));
  CComPtr<CInputElementImpl> d = MakeInput(Rect(5, 100, 8, 120));
  ASSERT_EQ(set->AddElement(a), S_OK);
  ASSERT_EQ(set->AddElement(b), S_OK);

  uint32_t count = 0;
  ASSERT_EQ(set->Count(&count), S_OK);
  ASSERT_EQ(count, 1u);
  CComPtr<IFrameworkObject> first;
  ASSERT_EQ(set->Item(0, first.Put()), S_OK);
  CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(first.Get());
  ASSERT_TRUE(row);
  EXPECT_TRUE(HoldsInOrder(row, a.Get(), b.Get()));
  RECT rect{};
  row->GetRect(&rect);
  EXPECT_EQ(rect, Rect(0, 100, 110, 120));  // widened; top and bottom are the first input's

  ASSERT_EQ(set->AddElement(c), S_OK);  // on no row: a direct member at the end
  ASSERT_EQ(set->Count(&count), S_OK);
  EXPECT_EQ(count, 2u);
  CComPtr<IFrameworkObject> second;
  ASSERT_EQ(set->Item(1, second.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(second.Get(), c.Get()));

  ASSERT_EQ(set->AddElement(d), S_OK);  // before B, the first member whose left edge lies right of 5
  EXPECT_TRUE(HoldsInOrder(row, a.Get(), d.Get(), b.Get()));
  EXPECT_EQ(set->Count(&count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(set->AddElement(nullptr), E_INVALIDARG);
}

TEST(FieldSetGroupTest, HorizontalGroupsAreListedOnlyWhenThereAreSome) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  CComPtr<IElementCollection> rows;
  EXPECT_EQ(set->GetHorizontalGroups(rows.Put()), E_FAIL);  // no members at all
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 0, 50, 20)), b = MakeInput(Rect(0, 100, 50, 120));
  set->AddElement(a);
  set->AddElement(b);
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(set->GetHorizontalGroups(rows.Put()), E_INVALIDARG);
    EXPECT_FALSE(rows);
  }

  CComPtr<CInputElementImpl> beside = MakeInput(Rect(60, 0, 110, 20));
  set->AddElement(beside);
  ASSERT_EQ(set->GetHorizontalGroups(rows.Put()), S_OK);
  ASSERT_EQ(Members(rows).size(), 1u);
  CComPtr<IElementCollection> again;
  ASSERT_EQ(set->GetHorizontalGroups(again.Put()), S_OK);
  EXPECT_EQ(again.Get(), rows.Get());
  set->ApplySpanGroups();  // made afresh afterwards
  ASSERT_EQ(set->GetHorizontalGroups(again.Put()), E_INVALIDARG);
}

TEST(FieldSetGroupTest, InputListsFollowInputsAddedAfterTheyWereMade) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet(kNoRect, nullptr, 1);
  CComPtr<CInputElementImpl> lower = MakeInput(Rect(0, 200, 50, 220)), upper = MakeInput(Rect(0, 0, 50, 20));
  set->AddElement(lower);
  CComPtr<IElementCollection> inputs, again;
  ASSERT_EQ(set->GetInputElements(inputs.Put()), S_OK);
  ASSERT_EQ(set->GetInputElements(again.Put()), S_OK);
  EXPECT_EQ(again.Get(), inputs.Get());  // kept
  set->AddElement(upper);
  ASSERT_EQ(set->GetInputElements(inputs.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(inputs, upper.Get(), lower.Get()));  // sorted: the group reads in order
}

TEST(FieldSetGroupTest, AttributesComeFromTheFieldSetOrAreTheDummyPair) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  CComPtr<INameValueCollection> attributes, again;
  ASSERT_EQ(set->GetAttributes(attributes.Put()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  BSTR name = nullptr, value = nullptr;
  ASSERT_EQ(attributes->GetAt(0, &name, &value), S_OK);
  EXPECT_EQ(Taken(name), u"name");
  EXPECT_EQ(Taken(value), u"dummy");
  ASSERT_EQ(set->GetAttributes(again.Put()), S_OK);
  EXPECT_EQ(again.Get(), attributes.Get());

  PageDescription page;
  page.root = Node(u"BODY", {}, {}, {}, {Node(u"FIELDSET", {{u"id", u"card"}, {u"Class", u"Box"}}, Rect(0, 0, 10, 10))});
  CComPtr<CPageDocument> document = MakeDocument(page);
  CComPtr<CFieldSetGroupImpl> fromPage = MakeFieldSet(Rect(0, 0, 10, 10), document->ElementById(u"card"));
  ASSERT_EQ(fromPage->GetAttributes(attributes.Put()), S_OK);
  ASSERT_EQ(attributes->GetAt(1, &name, &value), S_OK);
  EXPECT_EQ(Taken(name), u"class");
  EXPECT_EQ(Taken(value), u"Box");
}

TEST(FieldSetGroupTest, OneInterfacePointerAnswersAllThreeIds) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  CComPtr<CHorizontalInputGroupImpl> row = MakeRow({});
  for (const IID& iid : {GUID_NULL, IElementCollection::iid, IElementGroup::iid, IFieldSetGroup::iid}) {
    void* out = nullptr;
    ASSERT_EQ(set->QueryInterface(iid, &out), FW_S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IFieldSetGroup*>(set.Get())));
    set->Release();
  }
  for (const IID& iid : {GUID_NULL, IElementCollection::iid, IElementGroup::iid, IHorizontalInputGroup::iid}) {
    void* out = nullptr;
    ASSERT_EQ(row->QueryInterface(iid, &out), FW_S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IHorizontalInputGroup*>(row.Get())));
    row->Release();
  }
  void* out = set.Get();
  EXPECT_EQ(row->QueryInterface(IFieldSetGroup::iid, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(set->QueryInterface(IFieldSetGroup::iid, nullptr), FW_E_INVALIDARG);

  CComPtr<IFrameworkObject> item;
  EXPECT_EQ(set->Item(0, item.Put()), E_FAIL);  // empty
  EXPECT_EQ(row->Item(0, item.Put()), E_FAIL);
  BSTR name = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(set->GetName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
}

TEST(FieldSetGroupTest, FindOwnerNamesTheGroupThatHoldsTheElementDirectly) {
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 0, 50, 20)), b = MakeInput(Rect(60, 0, 110, 20));
  CComPtr<CInputElementImpl> c = MakeInput(Rect(0, 100, 50, 120)), stranger = MakeInput(Rect(0, 0, 1, 1));
  for (CInputElementImpl* input : {a.Get(), b.Get(), c.Get()}) set->AddElement(input);
  CComPtr<IFrameworkObject> row;
  ASSERT_EQ(set->Item(0, row.Put()), S_OK);

  CComPtr<IFrameworkObject> owner;
  ASSERT_TRUE(set->FindOwner(b->GetUnknown(), owner.Put()));
  EXPECT_EQ(owner.Get(), row.Get());
  ASSERT_TRUE(set->FindOwner(c->GetUnknown(), owner.Put()));
  EXPECT_EQ(owner.Get(), AsObject(set));
  ASSERT_TRUE(set->FindOwner(row, owner.Put()));  // a row is held by the field set
  EXPECT_EQ(owner.Get(), AsObject(set));
  EXPECT_FALSE(set->FindOwner(stranger->GetUnknown(), owner.Put()));
  EXPECT_FALSE(owner);
  EXPECT_FALSE(set->FindOwner(nullptr, owner.Put()));
}

TEST(FilterInputElementsTest, GroupsAreOpenedAndOtherObjectsPassedOver) {
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 100, 50, 120)), b = MakeInput(Rect(60, 100, 110, 120));
  CComPtr<CInputElementImpl> c = MakeInput(Rect(0, 10, 50, 30));
  CComPtr<CTextElementImpl> text = MakeText(1, Rect(0, 0, 10, 10));
  CComPtr<CHorizontalInputGroupImpl> row = MakeRow({a, b});
  const std::vector<CComPtr<IFrameworkObject>> list{text->GetUnknown(), AsObject(row), c->GetUnknown()};

  CComPtr<IElementCollection> inputs;
  ASSERT_EQ(FilterInputElements(list, 0, inputs.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(inputs, a.Get(), b.Get(), c.Get()));
  ASSERT_EQ(FilterInputElements(list, 1, inputs.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(inputs, c.Get(), a.Get(), b.Get()));  // reading order

  EXPECT_EQ(FilterInputElements({text->GetUnknown()}, 0, inputs.Put()), E_INVALIDARG);
  EXPECT_FALSE(inputs);
  // An empty group gives nothing, and does not stop the others.
  CComPtr<CFieldSetGroupImpl> empty = MakeFieldSet();
  ASSERT_EQ(FilterInputElements({AsObject(empty), c->GetUnknown()}, 0, inputs.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(inputs, c.Get()));

  // Nested: a field set holding a row.
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  set->AddElement(a);
  set->AddElement(b);
  set->AddElement(c);
  ASSERT_EQ(FilterInputElements({AsObject(set)}, 0, inputs.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(inputs, a.Get(), b.Get(), c.Get()));
}

// The type index merges the field types of the inputs the list would hold, rows opened and an
// empty field set passed over: each type once, ascending, however the runs of one type fall.
TEST(FilterInputElementsTest, AFormsFieldSetsGiveTheTypesOfTheInputsTheirListHolds) {
  CComPtr<CInputElementImpl> a = MakeInput(Rect(0, 100, 50, 120)), b = MakeInput(Rect(60, 100, 110, 120));
  CComPtr<CInputElementImpl> c = MakeInput(Rect(0, 10, 50, 30)), d = MakeInput(Rect(0, 300, 50, 320));
  CComPtr<CFieldSetGroupImpl> first = MakeFieldSet(), empty = MakeFieldSet(), last = MakeFieldSet();
  for (CInputElementImpl* input : {a.Get(), b.Get(), c.Get()}) first->AddElement(input);
  last->AddElement(d);
  const std::vector<CComPtr<CFieldSetGroupImpl>> sets{first, empty, last};
  // Runs in list order (the row of a and b, then c, d): a type, another twice, the first again;
  // no type at all; one type; every type apart.
  const uint32_t kTypes[][4] = {{7, 3, 3, 7}, {0, 5, 5, 0}, {9, 9, 9, 9}, {4, 2, 1, 3}};
  for (const auto& types : kTypes) {
    a->SetFieldType(types[0]);
    b->SetFieldType(types[1]);
    c->SetFieldType(types[2]);
    d->SetFieldType(types[3]);
    CComPtr<IElementCollection> listed;
    ASSERT_EQ(FilterFieldSetInputs(sets, 0, listed.Put()), S_OK);
    ASSERT_TRUE(HoldsInOrder(listed, a.Get(), b.Get(), c.Get(), d.Get()));
    std::vector<uint32_t> expected(std::begin(types), std::end(types));
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::pmr::vector<uint32_t> merged;
    ASSERT_EQ(AddFieldSetInputTypes(sets, merged), S_OK);
    EXPECT_EQ(std::vector<uint32_t>(merged.begin(), merged.end()), expected) << types[0] << types[1];
  }
  std::pmr::vector<uint32_t> none;
  ASSERT_EQ(AddFieldSetInputTypes({}, none), S_OK);
  EXPECT_TRUE(none.empty());
}

// A group of another make: every Item call makes a new input that only the caller holds, and the
// last item is the group itself, so that a walk goes down until the depth bound stops it.
class CMakingGroup : public CFrameworkObject<IElementGroup> {
 public:
  HRESULT Item(uint32_t index, IFrameworkObject** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    if (index == 1) {
      *element = static_cast<IElementGroup*>(this);
      AddRef();
      return S_OK;
    }
    ++made_;
    CComPtr<CInputElementImpl> made = MakeInput(Rect(0, 10 * made_, 50, 10 * made_ + 8));
    *element = made->GetUnknown();
    (*element)->AddRef();
    return S_OK;
  }
  HRESULT Count(uint32_t* count) override {
    *count = 2;
    return S_OK;
  }
  HRESULT GetRect(RECT* rect) override {
    *rect = kNoRect;
    return S_OK;
  }
  HRESULT HitTest(const RECT&, uint8_t* hit) override {
    *hit = 0;
    return S_OK;
  }
  HRESULT GetName(BSTR* name) override {
    *name = nullptr;
    return E_FAIL;
  }

 private:
  int made_ = 0;
};

TEST(FilterInputElementsTest, InputsOfAGroupThatKeepsNoneOutliveTheWalkAndTheDepthBoundKeepsWhatWasTaken) {
  CComPtr<CMakingGroup> group = CreateFrameworkObject<CMakingGroup>();
  CComPtr<CInputElementImpl> after = MakeInput(Rect(0, 500, 50, 520));
  CComPtr<IElementCollection> inputs;
  ASSERT_EQ(FilterInputElements({static_cast<IElementGroup*>(group.Get()), after->GetUnknown()}, 1, inputs.Put()),
            S_OK);
  // Eight levels each gave their input before the ninth failed; the failure ends the group, not the list.
  const std::vector<CComPtr<IFrameworkObject>> members = Members(inputs.Get());
  ASSERT_EQ(members.size(), 9u);
  for (size_t i = 0; i < members.size(); ++i) {
    CComPtr<IInputElement> input = QueryAs<IInputElement>(members[i].Get());
    ASSERT_TRUE(input);
    RECT rect{};
    ASSERT_EQ(input->GetRect(&rect), S_OK);  // read after the walk: the collection holds what it lists
    EXPECT_EQ(rect.top, i < 8 ? static_cast<LONG>(10 * (i + 1)) : 500) << "member " << i;
  }
}

class SpanGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One row H = [P1 (starts a span of 3), P2, P3, Z (a span of 1)], and Q below it.
    for (CInputElementImpl* input : {p1_.Get(), p2_.Get(), p3_.Get(), z_.Get(), q_.Get()}) set_->AddElement(input);
    p1_->SetSpan(5, 3);
    z_->SetSpan(5, 1);
    uint32_t count = 0;
    ASSERT_EQ(set_->Count(&count), S_OK);
    ASSERT_EQ(count, 2u);
  }

  CComPtr<CInputElementImpl> p1_ = MakeInput(Rect(0, 0, 50, 20)), p2_ = MakeInput(Rect(60, 0, 110, 20));
  CComPtr<CInputElementImpl> p3_ = MakeInput(Rect(120, 0, 170, 20)), z_ = MakeInput(Rect(180, 0, 230, 20));
  CComPtr<CInputElementImpl> q_ = MakeInput(Rect(0, 100, 50, 120));
  CComPtr<CFieldSetGroupImpl> set_ = MakeFieldSet();
};

TEST_F(SpanGroupTest, AQueuedSpanGroupTakesThePlaceOfItsInputs) {
  CComPtr<CHorizontalInputGroupImpl> span = MakeRow({p1_, p2_, p3_});
  set_->AddSpanGroup(span);
  set_->AddSpanGroup(nullptr);  // ignored
  EXPECT_EQ(set_->PendingSpanGroupCount(), 1u);
  set_->ApplySpanGroups();
  EXPECT_TRUE(HoldsInOrder(set_, AsObject(span), z_.Get(), q_.Get()));
  EXPECT_EQ(set_->PendingSpanGroupCount(), 0u);
  CComPtr<IElementCollection> rows;
  ASSERT_EQ(set_->GetHorizontalGroups(rows.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(rows, AsObject(span)));
}

TEST_F(SpanGroupTest, WithoutAQueuedSpanGroupTheSpanInputsStayMembers) {
  set_->ApplySpanGroups();
  EXPECT_TRUE(HoldsInOrder(set_, p1_.Get(), p2_.Get(), p3_.Get(), z_.Get(), q_.Get()));
  CComPtr<IElementCollection> inputs;
  ASSERT_EQ(set_->GetInputElements(inputs.Put()), S_OK);
  EXPECT_EQ(Members(inputs).size(), 5u);
}

TEST(HorizontalInputGroupTest, SpanDetailsAreCopiesOrNull) {
  CComPtr<CHorizontalInputGroupImpl> span = MakeRow({});
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(span->GetSpanName(&text), S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(span->GetLanguage(nullptr), E_POINTER);
  ASSERT_EQ(span->SetSpanName(u"GenericMultiSpan"), S_OK);
  ASSERT_EQ(span->SetLanguage(u"unitedstates"), S_OK);
  ASSERT_EQ(span->SetName(u"phone"), S_OK);
  span->SetLabelPosition(9);
  span->SetGroupType(4);
  EXPECT_EQ(span->GetSpanName(&text), S_OK);
  EXPECT_EQ(Taken(text), u"GenericMultiSpan");
  EXPECT_EQ(span->GetLanguage(&text), S_OK);
  EXPECT_EQ(Taken(text), u"unitedstates");
  EXPECT_EQ(span->GetName(&text), S_OK);
  EXPECT_EQ(Taken(text), u"phone");
  uint32_t value = 0;
  EXPECT_EQ(span->GetLabelPosition(&value), 9u);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(span->GetGroupType(nullptr), 4u);
  RECT rect{1, 1, 1, 1};
  span->GetRect(&rect);
  EXPECT_EQ(rect, RECT{});  // empty group: all zero
}

TEST(ElementGroupLifetimeTest, GroupsReleaseWhatTheyHold) {
  const int32_t live = g_liveObjectCount.load();
  {
    CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
    for (const RECT& rect : {Rect(0, 0, 50, 20), Rect(60, 0, 110, 20), Rect(0, 100, 50, 120)})
      set->AddElement(MakeInput(rect));
    set->AddSpanGroup(MakeRow({}));
    CComPtr<IElementCollection> inputs, rows;
    set->GetInputElements(inputs.Put());
    set->GetHorizontalGroups(rows.Put());
    CComPtr<INameValueCollection> attributes;
    set->GetAttributes(attributes.Put());
  }
  EXPECT_EQ(g_liveObjectCount.load(), live);
}

// Uninitialize may run before the last release: the field set then places inputs as a new one
// does, its emptied index holding nothing of the store it gave back.
TEST(FieldSetGroupTest, AFieldSetUninitialisedEarlyPlacesInputsAsANewOne) {
  std::vector<CComPtr<CInputElementImpl>> before, after;
  for (LONG i = 0; i < 40; ++i) before.push_back(MakeInput(Rect(0, 30 * i, 50, 30 * i + 20)));
  for (const RECT& rect : {Rect(0, 0, 50, 20), Rect(60, 2, 110, 22), Rect(0, 100, 50, 120), Rect(0, 40, 50, 60),
                           Rect(60, 100, 110, 120), Rect(0, 10, 40, 30)})
    after.push_back(MakeInput(rect));
  CComPtr<CFieldSetGroupImpl> used = MakeFieldSet(), fresh = MakeFieldSet();
  for (const CComPtr<CInputElementImpl>& input : before) ASSERT_EQ(used->AddElement(input), S_OK);
  EXPECT_EQ(used->Uninitialize(), S_OK);
  EXPECT_EQ(used->MemberCount(), 0u);
  for (const CComPtr<CInputElementImpl>& input : after) {
    ASSERT_EQ(used->AddElement(input), S_OK);
    ASSERT_EQ(fresh->AddElement(input), S_OK);
  }
  const std::vector<CComPtr<IFrameworkObject>> usedMembers = Members(used.Get()), freshMembers = Members(fresh.Get());
  ASSERT_EQ(usedMembers.size(), freshMembers.size());
  ASSERT_EQ(usedMembers.size(), 4u);  // two rows and two inputs of their own
  for (size_t m = 0; m < usedMembers.size(); ++m) {
    CComPtr<IHorizontalInputGroup> usedRow = QueryAs<IHorizontalInputGroup>(usedMembers[m].Get());
    CComPtr<IHorizontalInputGroup> freshRow = QueryAs<IHorizontalInputGroup>(freshMembers[m].Get());
    ASSERT_EQ(static_cast<bool>(usedRow), static_cast<bool>(freshRow)) << m;
    if (!usedRow) {
      EXPECT_TRUE(IsSameObject(usedMembers[m].Get(), freshMembers[m].Get())) << m;
      continue;
    }
    const std::vector<CComPtr<IFrameworkObject>> a = Members(usedRow.Get()), b = Members(freshRow.Get());
    ASSERT_EQ(a.size(), b.size()) << m;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(IsSameObject(a[i].Get(), b[i].Get())) << m << " " << i;
  }
}

// The placement rule of a field set, written out plainly: every new input is compared with every
// member in list order. The field set must build the same members on any page.
class CPlainFieldSet {
 public:
  struct Row {
    RECT rect;
    std::vector<size_t> inputs;
  };
  struct Member {
    size_t input = 0;
    bool isRow = false;
    Row row;
  };

  void Add(size_t input, const std::vector<RECT>& rects) {
    const RECT& r = rects[input];
    if (members.empty()) {
      members.push_back({input, false, {}});
      return;
    }
    for (size_t i = 0; i < members.size(); ++i) {
      Member& m = members[i];
      if (m.isRow) {
        if (!IsOnRowOf(r, m.row.rect) && !CentreLiesIn(r, m.row.rect)) continue;
        AddToRow(m.row, input, rects);
        return;
      }
      if (!IsOnRowOf(r, rects[m.input])) continue;
      Member row{0, true, {rects[m.input], {m.input}}};
      AddToRow(row.row, input, rects);
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
      members.push_back(row);
      return;
    }
    members.push_back({input, false, {}});
  }

  std::vector<Member> members;

 private:
  static void AddToRow(Row& row, size_t input, const std::vector<RECT>& rects) {
    const RECT& r = rects[input];
    auto at = std::find_if(row.inputs.begin(), row.inputs.end(), [&](size_t i) { return rects[i].left > r.left; });
    row.inputs.insert(at, input);
    row.rect.right = std::max(row.rect.right, r.right);
    row.rect.left = std::min(row.rect.left, r.left);
  }
};

// Room the field set is asked to make ahead, before the input of that place.
struct RoomAhead {
  size_t before;
  size_t room;
};

// Places the inputs of `rects` in a field set and by the plain rule, and compares the members.
// `firstRoom`, when set, is the room the list's first growth makes.
void ExpectPlainPlacement(const std::vector<RECT>& rects, int page, std::optional<RoomAhead> ahead = std::nullopt,
                          size_t firstRoom = 0) {
  std::vector<CComPtr<CInputElementImpl>> inputs;
  for (const RECT& rect : rects) inputs.push_back(MakeInput(rect));
  CComPtr<CFieldSetGroupImpl> set = MakeFieldSet();
  if (firstRoom) set->SetFirstRoom(firstRoom);
  CPlainFieldSet plain;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (ahead && ahead->before == i) set->Reserve(ahead->room);
    ASSERT_EQ(set->AddElement(inputs[i]), S_OK);
    plain.Add(i, rects);
  }
  auto indexOf = [&](IFrameworkObject* object) {
    for (size_t i = 0; i < inputs.size(); ++i)
      if (IsSameObject(object, inputs[i].Get())) return i;
    return inputs.size();
  };
  const std::vector<CComPtr<IFrameworkObject>> members = Members(set.Get());
  ASSERT_EQ(members.size(), plain.members.size()) << "page " << page;
  for (size_t m = 0; m < members.size(); ++m) {
    CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(members[m].Get());
    ASSERT_EQ(static_cast<bool>(row), plain.members[m].isRow) << "page " << page << " member " << m;
    if (!row) {
      EXPECT_EQ(indexOf(members[m].Get()), plain.members[m].input) << "page " << page << " member " << m;
      continue;
    }
    std::vector<size_t> rowInputs;
    for (const CComPtr<IFrameworkObject>& item : Members(row.Get())) rowInputs.push_back(indexOf(item.Get()));
    EXPECT_EQ(rowInputs, plain.members[m].row.inputs) << "page " << page << " member " << m;
  }
}

// Mostly top to bottom, with rows, overlaps and inputs that go back up the page: one input in
// `backOneIn` goes back by less than `backMost`.
std::vector<RECT> DownThePage(std::mt19937& random, int count, uint32_t backOneIn, LONG backMost) {
  std::vector<RECT> rects;
  LONG top = 0;
  for (int i = 0; i < count; ++i) {
    top = std::max<LONG>(0, top + static_cast<LONG>(random() % 40) - 12);
    const LONG left = static_cast<LONG>(random() % 700);
    const LONG height = 6 + static_cast<LONG>(random() % 40);
    const LONG back = random() % backOneIn == 0 ? static_cast<LONG>(random() % backMost) : 0;
    rects.push_back(Rect(left, std::max<LONG>(0, top - back), left + 20 + static_cast<LONG>(random() % 200),
                         std::max<LONG>(0, top - back) + height));
  }
  return rects;
}

TEST(FieldSetGroupTest, PlacementMatchesThePlainRuleOnRandomPages) {
  std::mt19937 random(20261226);
  for (int page = 0; page < 60; ++page) ExpectPlainPlacement(DownThePage(random, 150, 10, 300), page);
}

// Room made at once for the members, before the first input or partway, for fewer members than
// come or for all of them, places every input as the plain rule does.
TEST(FieldSetGroupTest, RoomMadeAheadPlacesAsThePlainRule) {
  std::mt19937 random(20261228);
  const RoomAhead aheads[] = {{0, 200}, {0, 3}, {75, 75}, {75, 1}, {149, 0}};
  for (int page = 0; page < 25; ++page)
    ExpectPlainPlacement(DownThePage(random, 150, 8, 200), page, aheads[page % std::size(aheads)]);
}

// A first room below the eight made anyway, just below or at the count of inputs, or past it,
// alone or with room made ahead partway, places every input as the plain rule does.
TEST(FieldSetGroupTest, AFirstRoomOfAnySizePlacesAsThePlainRule) {
  std::mt19937 random(20261229);
  const size_t rooms[] = {1, 9, 11, 119, 120, 121, 500};
  for (int page = 0; page < 28; ++page) {
    const std::optional<RoomAhead> ahead = page % 2 ? std::optional<RoomAhead>(RoomAhead{60, 30}) : std::nullopt;
    ExpectPlainPlacement(DownThePage(random, 120, 8, 200), page, ahead, rooms[page % std::size(rooms)]);
  }
}

// With room made for every input, an input appended without a search must be one no member can
// take: inputs at the edge of the last member's row, one a tall member above still reaches, and
// one level with the last top, each against the plain rule.
TEST(FieldSetGroupTest, RoomMadeAheadPlacesInputsAtTheEdgeOfReachAsThePlainRule) {
  const std::vector<RECT> pages[] = {
      {Rect(0, 0, 50, 20), Rect(60, 8, 110, 28)},                       // on the row by the slack
      {Rect(0, 0, 50, 20), Rect(60, 9, 110, 29)},                       // one past the slack
      {Rect(0, 0, 50, 20), Rect(60, -8, 110, 12)},                      // the slack above
      {Rect(0, 0, 50, 20), Rect(60, 0, 110, 20), Rect(120, 0, 170, 20)},  // level with the last
      {Rect(0, 0, 50, 100), Rect(60, 40, 110, 60), Rect(0, 95, 50, 110), Rect(60, 90, 110, 105)},
      {Rect(0, 0, 300, 30), Rect(310, 0, 400, 30), Rect(100, 10, 150, 50), Rect(100, 29, 150, 49)},
      {Rect(0, 0, 50, 60), Rect(0, 70, 50, 80), Rect(60, 44, 110, 68), Rect(60, 45, 110, 69)},
  };
  for (size_t page = 0; page < std::size(pages); ++page)
    ExpectPlainPlacement(pages[page], static_cast<int>(page), RoomAhead{0, pages[page].size()});
}

// Pages whose inputs come up the page, or jump between two halves of it: most members are filed
// out of page order, and rows are made of them and of the members filed in order.
TEST(FieldSetGroupTest, PlacementMatchesThePlainRuleWhenInputsComeUpThePage) {
  std::mt19937 random(20261227);
  for (int page = 0; page < 40; ++page) {
    std::vector<RECT> rects;
    const bool halves = page % 2 == 1;
    for (int i = 0; i < 120; ++i) {
      // Two inputs to a row: going up, or in turns at the top and at the bottom going inwards.
      const int row = halves ? (i % 4 < 2 ? i / 4 : 1000 - i / 4) : 120 - i / 2;
      const LONG top = 30 * row + static_cast<LONG>(random() % 5);
      const LONG left = static_cast<LONG>(random() % 600);
      rects.push_back(Rect(left, top, left + 40 + static_cast<LONG>(random() % 100), top + 12 + static_cast<LONG>(random() % 14)));
    }
    ExpectPlainPlacement(rects, page);
  }
}

}  // namespace
