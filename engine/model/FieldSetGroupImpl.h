// One field set group of a form: the inputs of a FIELDSET, or, with rectangle {-1, -1, -1, -1}
// and no element, the form's inputs outside every field set. Inputs sharing a row become a
// horizontal group; field mapping later swaps its span groups in.
#pragma once

#include <algorithm>
#include <map>
#include <memory_resource>
#include <utility>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/model/FieldSetGroup.h"
#include "framework/FrameworkObject.h"
#include "engine/model/GroupHitTest.h"
#include "engine/model/ModelArena.h"
#include "engine/model/HorizontalInputGroupImpl.h"
#include "engine/model/InputElement.h"
#include "platform/page/PageObjects.h"

class CFieldSetGroupImpl final : public CFrameworkObject<IFieldSetGroup>, public CModelArena::Placed {
 public:
  // `element` is the FIELDSET (null for the form's default group); with `readingOrder` set,
  // GetInputElements sorts.
  CFieldSetGroupImpl(const RECT& rect, IPageElement* element, uint8_t readingOrder)
      : pageElement_(element), readingOrder_(readingOrder), rect_(rect) {}

  HRESULT Item(uint32_t index, IFrameworkObject** element) override;
  HRESULT Count(uint32_t* count) override;
  HRESULT GetRect(RECT* rect) override;
  // 1 when the rectangle lies wholly inside the group's, or its centre does.
  HRESULT HitTest(const RECT& rect, uint8_t* hit) override;
  HRESULT GetName(BSTR* name) override;
  HRESULT GetHorizontalGroups(IElementCollection** groups) override;
  HRESULT GetInputElements(IElementCollection** inputs) override;
  HRESULT GetAttributes(INameValueCollection** attributes) override;
  uint32_t GetNumber(uint32_t* number) override;
  void SetNumber(uint32_t number) override { number_ = number; }

  HRESULT Uninitialize() override;

  // Places an input: into the first horizontal group whose row it hits, or into a new horizontal
  // group with the first input whose row it shares, else as a direct member at the end.
  HRESULT AddElement(IInputElement* input);
  // The same with the input's rectangle as the caller read it. Inline: most inputs come down the
  // page below every member's reach, into room already made, and are appended with no search.
  [[gnu::always_inline]] HRESULT AddElement(IInputElement* input, const RECT& rect) {
    if (!input || !AppendsBelowAll(rect)) return PlaceElement(input, rect);
    horizontalGroupsCache_.Reset();
    inputElementsCache_.Reset();
    FileMember(input, nullptr, rect);
    return S_OK;
  }
  // Room for `count` more members, made at once rather than by doubling; a hint that may fail.
  void Reserve(size_t count);
  // The room the list's first growth makes, at least kFirstRoom: a form's share of the page's
  // controls, taken only once an input comes.
  static constexpr size_t kFirstRoom = 8;
  void SetFirstRoom(size_t room) { firstRoom_ = static_cast<uint32_t>(std::max(kFirstRoom, room)); }
  // The group that directly holds `element` (this field set or one of its horizontal groups),
  // counted into *owner; false when none does.
  bool FindOwner(IFrameworkObject* element, IFrameworkObject** owner);
  // Queues a span group for ApplySpanGroups; null is ignored.
  void AddSpanGroup(CHorizontalInputGroupImpl* group);
  // Opens the horizontal groups: each input that starts a span is replaced by the next queued
  // span group (the rest of the span's inputs go with it), every other input becomes a direct
  // member. With no span group left, a span's inputs stay direct members.
  void ApplySpanGroups();

  // Set by the extension reply's page model.
  void SetAttributes(INameValueCollection* attributes) { attributes_ = attributes; }
  void SetElementIndex(uint32_t index) { elementIndex_ = index; }
  uint32_t ElementIndex() const { return elementIndex_; }
  IPageElement* PageElement() const { return pageElement_.Get(); }
  size_t PendingSpanGroupCount() const { return pendingSpanGroups_.size(); }
  size_t MemberCount() const { return members_.size(); }
  // Each member in order, borrowed: visit(object, the object as an input or null, the object as a
  // row group or null).
  template <class Visit>
  void VisitMembers(Visit&& visit) const {
    for (const Member& member : members_)
      visit(member.Object(), member.group ? nullptr : member.input.Get(), member.group.Get());
  }

 protected:
  void* QueryOtherInterface(REFIID iid) override;

 private:
  // A member is an input or a horizontal group. `order` grows along the list; `top` and `bottom`
  // are the member's edges when it joined, which neither an input nor a row changes afterwards.
  struct Member {
    CComPtr<IInputElement> input;
    CComPtr<CHorizontalInputGroupImpl> group;
    uint64_t order = 0;
    int64_t top = 0;
    int64_t bottom = 0;
    IFrameworkObject* Object() const {
      if (group) return static_cast<IHorizontalInputGroup*>(group.Get());
      return input.Get();
    }
  };
  // The members filed by their top edge, and the tallest member's height. Members mostly come
  // down the page: those at or below the last one filed go to the end of a sorted list, only the
  // few that go back up the page into a tree.
  struct RowIndex {
    explicit RowIndex(std::pmr::memory_resource* store) : inOrder(store), outOfOrder(store) {}
    // Inline: every member placed is filed, nearly always at the end.
    [[gnu::always_inline]] void Add(int64_t top, uint64_t order) {
      if (inOrder.empty() || inOrder.back().first <= top) inOrder.emplace_back(top, order);
      else AddOutOfOrder(top, order);
    }
    void AddOutOfOrder(int64_t top, uint64_t order);
    void Remove(int64_t top, uint64_t order);
    // Appends the orders of the members whose top lies in [from, to], in no particular order.
    void Collect(int64_t from, int64_t to, std::pmr::vector<uint64_t>& orders) const;
    void Clear();
    std::pmr::vector<std::pair<int64_t, uint64_t>> inOrder;  // by top, then order
    std::pmr::multimap<int64_t, uint64_t> outOfOrder;
    int64_t tallest = 0;
  };
  // Kept in the detection's arena with the rest of the model.
  using MemberList = std::pmr::vector<Member>;
  // Appends a member (an input, or a row when `row` is set) and files it under its top edge;
  // `rect` is the member's.
  void AppendMember(IInputElement* input, CHorizontalInputGroupImpl* row, const RECT& rect);
  // The same into room already made in both lists.
  [[gnu::always_inline]] void FileMember(IInputElement* input, CHorizontalInputGroupImpl* row, const RECT& rect) {
    const uint64_t order = nextOrder_++;
    rowIndex_.Add(rect.top, order);
    // Made in its place: no member is made and moved for it.
    members_.emplace_back(CComPtr<IInputElement>(input), CComPtr<CHorizontalInputGroupImpl>(row), order,
                          int64_t{rect.top}, int64_t{rect.bottom});
    rowIndex_.tallest = std::max(rowIndex_.tallest, int64_t{rect.bottom} - rect.top);
  }
  // Whether an input of `rect` goes to the end of the list as PlaceElement would put it, with
  // room in both lists and filed in order, so that nothing is searched, grown or thrown.
  bool AppendsBelowAll(const RECT& rect) const {
    if (members_.size() == members_.capacity() || rowIndex_.inOrder.size() == rowIndex_.inOrder.capacity() ||
        !rowIndex_.outOfOrder.empty())
      return false;
    if (rowIndex_.inOrder.empty()) return true;
    const int64_t last = rowIndex_.inOrder.back().first;
    return last <= rect.top && !MayReach(PlacementBottom(rect));
  }
  // The bottom a member must reach to take an input of `rect` (see PlaceElement).
  static int64_t PlacementBottom(const RECT& rect) {
    return std::min<int64_t>(rect.bottom - kRowSlack, int64_t{RectCentreY(rect)} + 1);
  }
  // AddElement's full rule: a member that takes the input by its row, else the end of the list.
  HRESULT PlaceElement(IInputElement* input, const RECT& rect);
  void RemoveMember(size_t index);
  // Numbers `members` in list order and files them into `index`; a failure changes neither.
  void IndexMembers(MemberList& members, RowIndex& index);
  // Whether a member can end at or below `bottom`; mostly not, as inputs come down the page.
  bool MayReach(int64_t bottom) const {
    // A member ending at or below `bottom` starts no higher than the tallest member above it.
    return !rowIndex_.outOfOrder.empty() ||
           (!rowIndex_.inOrder.empty() && rowIndex_.inOrder.back().first >= bottom - rowIndex_.tallest);
  }
  // The places, in list order, of the members that start at or above `top` and end at or below
  // `bottom`: the only ones that can take an input (see AddElement). Into `places`.
  void MembersSpanning(int64_t top, int64_t bottom, std::pmr::vector<size_t>& places);

  CComPtr<IPageElement> pageElement_;
  uint8_t readingOrder_;
  uint32_t firstRoom_ = kFirstRoom;  // see SetFirstRoom
  CComPtr<INameValueCollection> attributes_;
  CComBSTR name_;  // no operation of the field set sets it
  RECT rect_;
  uint32_t number_ = 0;
  uint32_t elementIndex_ = 0xFFFFFFFF;
  MemberList members_{CModelArena::Current()};
  // The row index's nodes, given back at once; its blocks come from the detection's arena.
  CModelArena::Store rowStore_;
  RowIndex rowIndex_{&rowStore_};  // keeps placement linear on long pages
  std::pmr::vector<uint64_t> spanningOrders_{CModelArena::Current()};  // scratch of AddElement's search
  std::pmr::vector<size_t> spanningPlaces_{CModelArena::Current()};
  uint64_t nextOrder_ = 0;
  std::vector<CComPtr<CHorizontalInputGroupImpl>> pendingSpanGroups_;
  CComPtr<IElementCollection> horizontalGroupsCache_;
  CComPtr<IElementCollection> inputElementsCache_;
};
