#include "FieldSetGroupImpl.h"

#include "CatchConvention.h"
#include "CollectionImpl.h"
#include "CollectionUtils.h"
#include "GroupHitTest.h"
#include "NameValueCollectionImpl.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A3C6E81F-7D24-4B9E-95F0-2E8B4D17C6A9");

}  // namespace

IFrameworkObject* CFieldSetGroupImpl::Member::Object() const {
  if (group) return static_cast<IHorizontalInputGroup*>(group.Get());
  return input.Get();
}

void* CFieldSetGroupImpl::QueryOtherInterface(REFIID iid) {
  if (iid == IElementGroup::iid || iid == IElementCollection::iid) return static_cast<IFieldSetGroup*>(this);
  return nullptr;
}

std::vector<CComPtr<IFrameworkObject>> CFieldSetGroupImpl::MemberObjects() const {
  std::vector<CComPtr<IFrameworkObject>> objects;
  objects.reserve(members_.size());
  for (const Member& member : members_) objects.emplace_back(member.Object());
  return objects;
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
      return FilterInputElements(MemberObjects(), readingOrder_, inputElementsCache_.Put());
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
  return S_OK;
}

HRESULT CFieldSetGroupImpl::AddElement(IInputElement* input) {
  if (!input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    // Lists made before this input would leave it out.
    horizontalGroupsCache_.Reset();
    inputElementsCache_.Reset();
    if (members_.empty()) {
      members_.push_back(Member{input, {}});
      return S_OK;
    }
    RECT rect{};
    input->GetRect(&rect);
    bool placed = false;
    for (size_t i = 0; i < members_.size(); ++i) {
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
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
        members_.push_back(Member{{}, std::move(row)});
        placed = true;
      }
      break;
    }
    if (!placed) members_.push_back(Member{input, {}});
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
    std::vector<Member> next;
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
    members_.swap(next);
    pendingSpanGroups_.erase(pendingSpanGroups_.begin(),
                             pendingSpanGroups_.begin() + static_cast<std::ptrdiff_t>(used));
  });
}
