#include "engine/model/FieldSetGroupImpl.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/CollectionUtils.h"
#include "engine/model/GroupHitTest.h"
#include "engine/model/NameValueCollectionImpl.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A3C6E81F-7D24-4B9E-95F0-2E8B4D17C6A9");

RECT RectOf(IInputElement* input, CHorizontalInputGroupImpl* group) {
  RECT rect{};
  if (group) group->GetRect(&rect);
  else input->GetRect(&rect);
  return rect;
}

}  // namespace

void* CFieldSetGroupImpl::QueryOtherInterface(REFIID iid) {
  if (iid == IElementGroup::iid || iid == IElementCollection::iid) return static_cast<IFieldSetGroup*>(this);
  return nullptr;
}

HRESULT CFieldSetGroupImpl::Item(uint32_t index, IFrameworkObject** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (members_.empty()) return E_FAIL;
  if (index >= members_.size()) return E_INVALIDARG;
  *element = members_[index].Object();
  (*element)->AddRef();
  return S_OK;
}

HRESULT CFieldSetGroupImpl::Count(uint32_t* count) { return ReportElementCount(members_.size(), count); }

HRESULT CFieldSetGroupImpl::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  *rect = rect_;
  return S_OK;
}

HRESULT CFieldSetGroupImpl::HitTest(const RECT& rect, uint8_t* hit) {
  if (!hit) return E_POINTER;
  *hit = RectContains(rect_, rect) || CentreLiesIn(rect, rect_) ? 1 : 0;
  return S_OK;
}

HRESULT CFieldSetGroupImpl::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!name_) return S_OK;
  BSTR copy = name_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *name = copy;
  return S_OK;
}

HRESULT CFieldSetGroupImpl::GetHorizontalGroups(IElementCollection** groups) {
  if (!groups) return E_POINTER;
  *groups = nullptr;
  if (!horizontalGroupsCache_) {
    if (members_.empty()) return E_FAIL;
    HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
      std::vector<CComPtr<IHorizontalInputGroup>> rows;
      for (const Member& member : members_)
        if (member.group) rows.emplace_back(member.group.Get());
      return CCollectionImpl::Create(rows, horizontalGroupsCache_.Put());
    });
    if (FAILED(hr)) return hr;
  }
  *groups = horizontalGroupsCache_;
  (*groups)->AddRef();
  return S_OK;
}

HRESULT CFieldSetGroupImpl::GetInputElements(IElementCollection** inputs) {
  if (!inputs) return E_POINTER;
  *inputs = nullptr;
  if (!inputElementsCache_) {
    HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
      return FilterMemberInputs(*this, readingOrder_, inputElementsCache_.Put());
    });
    if (FAILED(hr)) return hr;
  }
  *inputs = inputElementsCache_;
  (*inputs)->AddRef();
  return S_OK;
}

HRESULT CFieldSetGroupImpl::GetAttributes(INameValueCollection** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  if (!attributes_) {
    if (pageElement_) {
      pageElement_->GetAttributes(attributes_.Put());
    } else {
      HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
        std::vector<NameValuePair> pairs;
        pairs.emplace_back(std::u16string_view(u"name"), std::u16string_view(u"dummy"));
        return CreateNameValueCollection(std::move(pairs), attributes_.Put());
      });
      if (FAILED(hr)) return hr;
    }
    if (!attributes_) return E_FAIL;
  }
  *attributes = attributes_;
  (*attributes)->AddRef();
  return S_OK;
}

uint32_t CFieldSetGroupImpl::GetNumber(uint32_t* number) {
  if (number) *number = number_;
  return number_;
}

HRESULT CFieldSetGroupImpl::Uninitialize() {
  horizontalGroupsCache_.Reset();
  inputElementsCache_.Reset();
  members_.clear();
  pendingSpanGroups_.clear();
  // A field set still held places inputs again as a new one; at the last release the destructor
  // frees the index and its store.
  if (ReleasingLast()) return S_OK;
  rowIndex_.Clear();
  rowStore_.release();
  return S_OK;
}

void CFieldSetGroupImpl::RowIndex::AddOutOfOrder(int64_t top, uint64_t order) { outOfOrder.emplace(top, order); }

void CFieldSetGroupImpl::RowIndex::Remove(int64_t top, uint64_t order) {
  const std::pair<int64_t, uint64_t> entry(top, order);
  if (auto it = std::lower_bound(inOrder.begin(), inOrder.end(), entry); it != inOrder.end() && *it == entry) {
    inOrder.erase(it);
    return;
  }
  auto [first, last] = outOfOrder.equal_range(top);
  for (auto it = first; it != last; ++it)
    if (it->second == order) {
      outOfOrder.erase(it);
      return;
    }
}

void CFieldSetGroupImpl::RowIndex::Collect(int64_t from, int64_t to, std::pmr::vector<uint64_t>& orders) const {
  // The tops wanted lie mostly at the end of the list: the first of them is found by steps that
  // double back from the end, then by halving the last step.
  auto first = inOrder.end(), low = inOrder.begin();
  for (std::ptrdiff_t step = 1; first != inOrder.begin(); step *= 2) {
    const auto probe = first - inOrder.begin() > step ? first - step : inOrder.begin();
    if (probe->first < from) {
      low = probe;
      break;
    }
    first = probe;
  }
  first = std::lower_bound(low, first, from,
                           [](const std::pair<int64_t, uint64_t>& entry, int64_t top) { return entry.first < top; });
  for (auto it = first; it != inOrder.end() && it->first <= to; ++it) orders.push_back(it->second);
  if (outOfOrder.empty()) return;
  for (auto it = outOfOrder.lower_bound(from); it != outOfOrder.end() && it->first <= to; ++it)
    orders.push_back(it->second);
}

void CFieldSetGroupImpl::RowIndex::Clear() {
  // A cleared list keeps its buffer: a fresh one holds nothing of the store given back after.
  decltype(inOrder)(inOrder.get_allocator()).swap(inOrder);
  outOfOrder.clear();
  tallest = 0;
}

void CFieldSetGroupImpl::Reserve(size_t count) {
  if (count == 0) return;
  RunGuardedVoid(kTraceId, 7, [&] {
    // Both lists at once: AppendMember grows the index with the members.
    const size_t room = members_.size() + count;
    rowIndex_.inOrder.reserve(room);
    members_.reserve(room);
  });
}

void CFieldSetGroupImpl::AppendMember(IInputElement* input, CHorizontalInputGroupImpl* row, const RECT& rect) {
  // Room first: once filed, the member is listed without a failure in between. Members mostly
  // come down the page, so the sorted list of tops grows with the list.
  if (members_.size() == members_.capacity()) {
    const size_t room = std::max<size_t>(firstRoom_, 2 * members_.size());
    members_.reserve(room);
    rowIndex_.inOrder.reserve(room);
  }
  FileMember(input, row, rect);
}

void CFieldSetGroupImpl::RemoveMember(size_t index) {
  const Member& member = members_[index];
  rowIndex_.Remove(member.top, member.order);
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CFieldSetGroupImpl::IndexMembers(MemberList& members, RowIndex& index) {
  std::vector<RECT> rects;
  rects.reserve(members.size());
  RowIndex built(&rowStore_);
  built.inOrder.reserve(members.size());
  for (uint64_t order = 0; order < members.size(); ++order) {
    rects.push_back(RectOf(members[order].input.Get(), members[order].group.Get()));
    built.Add(rects.back().top, order);
    built.tallest = std::max(built.tallest, RectHeight(rects.back()));
  }
  for (uint64_t order = 0; order < members.size(); ++order) {
    members[order].order = order;
    members[order].top = rects[order].top;
    members[order].bottom = rects[order].bottom;
  }
  std::swap(index, built);
}

void CFieldSetGroupImpl::MembersSpanning(int64_t top, int64_t bottom, std::pmr::vector<size_t>& places) {
  // A member ending at or below `bottom` starts no higher than the tallest member above it.
  std::pmr::vector<uint64_t>& orders = spanningOrders_;
  places.clear();
  if (!MayReach(bottom)) return;
  orders.clear();
  rowIndex_.Collect(bottom - rowIndex_.tallest, top, orders);
  if (orders.empty()) return;
  if (orders.size() > 1) std::sort(orders.begin(), orders.end());
  auto from = members_.begin();
  for (uint64_t order : orders) {
    from = std::lower_bound(from, members_.end(), order,
                            [](const Member& member, uint64_t wanted) { return member.order < wanted; });
    if (from == members_.end()) break;
    if (from->bottom >= bottom) places.push_back(static_cast<size_t>(from - members_.begin()));
  }
}

HRESULT CFieldSetGroupImpl::AddElement(IInputElement* input) {
  if (!input) return E_INVALIDARG;
  RECT rect{};
  input->GetRect(&rect);
  return AddElement(input, rect);
}

HRESULT CFieldSetGroupImpl::PlaceElement(IInputElement* input, const RECT& rect) {
  if (!input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    // Lists made before this input would leave it out.
    horizontalGroupsCache_.Reset();
    inputElementsCache_.Reset();
    if (members_.empty()) {
      AppendMember(input, nullptr, rect);
      return S_OK;
    }
    // A member takes the input by its row (the input within the slack of the member's top and
    // bottom) or, for a row, by the input's centre: either way the member starts at or above the
    // input's top plus the slack or its centre, and ends below one of them. No other can decide.
    const int64_t centreY = RectCentreY(rect);
    const int64_t top = std::max<int64_t>(rect.top + kRowSlack, centreY);
    const int64_t bottom = PlacementBottom(rect);
    bool placed = false;
    // Asked here first: most inputs lie below every member's reach, and no search is made.
    if (MayReach(bottom)) MembersSpanning(top, bottom, spanningPlaces_);
    else spanningPlaces_.clear();
    for (size_t i : spanningPlaces_) {
      Member& member = members_[i];
      if (member.group) {
        uint8_t hit = 0;
        member.group->HitTest(rect, &hit);
        if (!hit) continue;
        placed = SUCCEEDED(member.group->AddElement(input));
        break;
      }
      RECT memberRect{};
      member.input->GetRect(&memberRect);
      if (!IsOnRowOf(rect, memberRect)) continue;
      // The two become a row at the end of the list; a row that cannot be made leaves the
      // member where it is, and the input is appended below.
      CComPtr<CHorizontalInputGroupImpl> row;
      if (SUCCEEDED(CHorizontalInputGroupImpl::Create(row)) && SUCCEEDED(row->AddElement(member.input)) &&
          SUCCEEDED(row->AddElement(input))) {
        RemoveMember(i);
        RECT rowRect{};
        row->GetRect(&rowRect);
        AppendMember(nullptr, row.Get(), rowRect);
        placed = true;
      }
      break;
    }
    if (!placed) AppendMember(input, nullptr, rect);
    return S_OK;
  });
}

bool CFieldSetGroupImpl::FindOwner(IFrameworkObject* element, IFrameworkObject** owner) {
  if (!owner) return false;
  *owner = nullptr;
  if (!element) return false;
  const bool isInput = static_cast<bool>(QueryAs<IInputElement>(element));
  for (const Member& member : members_) {
    IFrameworkObject* found = nullptr;
    if (!member.group || !isInput) {
      if (IsSameObject(member.Object(), element)) found = static_cast<IFieldSetGroup*>(this);
    } else if (member.group->Contains(element)) {
      found = static_cast<IHorizontalInputGroup*>(member.group.Get());
    }
    if (found) {
      *owner = found;
      found->AddRef();
      return true;
    }
  }
  return false;
}

void CFieldSetGroupImpl::AddSpanGroup(CHorizontalInputGroupImpl* group) {
  if (!group) return;
  RunGuardedVoid(kTraceId, 5, [&] { pendingSpanGroups_.emplace_back(group); });
}

void CFieldSetGroupImpl::ApplySpanGroups() {
  horizontalGroupsCache_.Reset();
  RunGuardedVoid(kTraceId, 6, [&] {
    MemberList next(members_.get_allocator());
    next.reserve(members_.size());
    size_t used = 0;
    for (const Member& member : members_) {
      if (!member.group) {
        next.push_back(member);
        continue;
      }
      const std::vector<CComPtr<IInputElement>>& inputs = member.group->Members();
      for (size_t i = 0; i < inputs.size();) {
        const uint32_t span = inputs[i]->GetSpanCount(nullptr);
        if (span >= 2 && used < pendingSpanGroups_.size()) {
          next.push_back(Member{{}, pendingSpanGroups_[used++]});
          i += span;
        } else {
          // Without a span group to stand for it, a span's input stays a member of its own.
          next.push_back(Member{inputs[i], {}});
          ++i;
        }
      }
    }
    RowIndex index(&rowStore_);
    IndexMembers(next, index);
    members_.swap(next);
    std::swap(rowIndex_, index);
    nextOrder_ = members_.size();
    pendingSpanGroups_.erase(pendingSpanGroups_.begin(),
                             pendingSpanGroups_.begin() + static_cast<std::ptrdiff_t>(used));
  });
}
