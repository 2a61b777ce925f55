/*
 * Keeps the inputs of one row in left-to-right order, with the rectangle around them and a few
 * texts and codes. AddElement is where order and rectangle are made: it keeps the members and a
 * parallel list of their left edges in step, and Item, Count, HitTest and Contains read the
 * result. Texts go in through StoreTextCopy and come out through CopyText as copies the caller
 * owns.
 */
#include "engine/model/HorizontalInputGroupImpl.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/ModelText.h"
#include "engine/model/GroupHitTest.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5D1A8F3C-E62B-4907-B4D8-92C7A05E3F61");

HRESULT CopyText(const CComBSTR& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An unset text is a success with a null result, so callers must check the pointer as well as
  // the code.
  if (!text) return S_OK;
  BSTR copy = text.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}


}  // namespace

HRESULT CHorizontalInputGroupImpl::Create(CComPtr<CHorizontalInputGroupImpl>& out) {
  out = CreateFrameworkObject<CHorizontalInputGroupImpl>();
  return out ? S_OK : E_OUTOFMEMORY;
}

void* CHorizontalInputGroupImpl::QueryOtherInterface(REFIID iid) {
  // The base interfaces get the same pointer, and no reference is added here.
  if (iid == IElementGroup::iid || iid == IElementCollection::iid) return static_cast<IHorizontalInputGroup*>(this);
  return nullptr;
}

HRESULT CHorizontalInputGroupImpl::Item(uint32_t index, IFrameworkObject** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // An empty group answers E_FAIL for every index; with three members, index 3 gives E_INVALIDARG.
  if (members_.empty()) return E_FAIL;
  if (index >= members_.size()) return E_INVALIDARG;
  *element = members_[index];
  (*element)->AddRef();
  return S_OK;
}

HRESULT CHorizontalInputGroupImpl::Count(uint32_t* count) { return ReportElementCount(members_.size(), count); }

HRESULT CHorizontalInputGroupImpl::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  *rect = rect_;
  return S_OK;
}

HRESULT CHorizontalInputGroupImpl::HitTest(const RECT& rect, uint8_t* hit) {
  if (!hit) return E_POINTER;
  *hit = IsOnRowOf(rect, rect_) || CentreLiesIn(rect, rect_) ? 1 : 0;
  return S_OK;
}

HRESULT CHorizontalInputGroupImpl::GetName(BSTR* name) { return CopyText(name_, name); }
HRESULT CHorizontalInputGroupImpl::GetLanguage(BSTR* language) { return CopyText(language_, language); }
HRESULT CHorizontalInputGroupImpl::GetSpanName(BSTR* spanName) { return CopyText(spanName_, spanName); }
uint32_t CHorizontalInputGroupImpl::GetLabelPosition(uint32_t* code) { return Report(labelPosition_, code); }
uint32_t CHorizontalInputGroupImpl::GetGroupType(uint32_t* groupType) { return Report(groupType_, groupType); }

// Both lists go together, since AddElement uses one position for both. The rectangle stays until
// the next input, which finds the group empty and replaces it.
HRESULT CHorizontalInputGroupImpl::Uninitialize() {
  members_.clear();
  lefts_.clear();
  return S_OK;
}

HRESULT CHorizontalInputGroupImpl::AddElement(IInputElement* input) {
  if (!input) return E_INVALIDARG;
  RECT rect{};
  input->GetRect(&rect);
  return RunGuarded(E_FAIL, kTraceId, 1, [&]() -> HRESULT {
    if (members_.empty()) {
      lefts_.push_back(rect.left);
      try {
        members_.emplace_back(input);
      } catch (...) {
        // A left edge without its member would shift every later position.
        lefts_.clear();
        throw;
      }
      rect_ = rect;
      return S_OK;
    }
    // Members run by their left edges as they were added, so the first further right is found by
    // halving: a row of thousands of inputs stays linear to build when they come left to right.
    const size_t place = static_cast<size_t>(std::upper_bound(lefts_.begin(), lefts_.end(), rect.left) - lefts_.begin());
    const auto left = lefts_.insert(lefts_.begin() + static_cast<std::ptrdiff_t>(place), rect.left);
    try {
      members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(place), CComPtr<IInputElement>(input));
    } catch (...) {
      lefts_.erase(left);
      throw;
    }
    // A row from 10 to 60 that gains an input from 70 to 120 then runs from 10 to 120.
    rect_.right = std::max(rect_.right, rect.right);
    rect_.left = std::min(rect_.left, rect.left);
    return S_OK;
  });
}

bool CHorizontalInputGroupImpl::Contains(IFrameworkObject* element) const {
  if (!element) return false;
  return std::any_of(members_.begin(), members_.end(),
                     [&](const CComPtr<IInputElement>& member) { return IsSameObject(member.Get(), element); });
}

HRESULT CHorizontalInputGroupImpl::SetLanguage(const char16_t* language) { return StoreTextCopy(language_, language, kTraceId, 2); }
HRESULT CHorizontalInputGroupImpl::SetSpanName(const char16_t* spanName) { return StoreTextCopy(spanName_, spanName, kTraceId, 3); }
HRESULT CHorizontalInputGroupImpl::SetName(const char16_t* name) { return StoreTextCopy(name_, name, kTraceId, 4); }
