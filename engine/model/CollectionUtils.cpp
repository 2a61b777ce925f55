#include "engine/model/CollectionUtils.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementGroup.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/HorizontalInputGroupImpl.h"
#include "engine/model/InputElementImpl.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0E94C7B2-6A3F-4D15-8C2E-F7B1D94A6035");

// Groups hold groups only one level deep; the bound keeps a group that holds itself from
// recursing without end.
constexpr int kMaxGroupDepth = 8;

// Gathers the inputs of a walk into `Sink` (Add for each input, Expect for room ahead of a group's
// inputs). Our own groups are read in place and their inputs borrowed (the model holds them until
// the sink is done); only another group's items are asked for.
template <class Sink>
class CInputWalk {
 public:
  explicit CInputWalk(Sink& sink) : sink_(sink) {}

  // One item at `depth`: a group is opened (how that went in `opened`), an input taken. `asInput`
  // is the item as its holder keeps it, when an input; `row` the item when it is our row group;
  // `kept` whether the holder keeps the item alive for the walk. False when the item is neither.
  bool Take(IFrameworkObject* item, IInputElement* asInput, CHorizontalInputGroupImpl* row, bool kept, int depth,
            HRESULT& opened) {
    opened = S_OK;
    if (row) {
      opened = OpenRow(*row, depth);
      return true;
    }
    if (!item) return false;
    // A member its holder keeps as an input is one (no input of the model is also a group): it is
    // taken without asking it for a group.
    if (asInput) {
      Add(asInput);
      return true;
    }
    if (CComPtr<IElementGroup> group = QueryAs<IElementGroup>(item)) {
      opened = Open(group.Get(), depth);
      return true;
    }
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item);
    if (!input) return false;
    Add(input.Get());
    if (!kept) held_.push_back(std::move(input));
    return true;
  }

  // E_FAIL when the group gave no input and no nested group of it succeeded; a failing nested
  // group ends the walk with its failure. What was taken stays taken either way.
  HRESULT Open(IElementGroup* group, int depth) {
    if (!CheckDepth(depth)) return E_FAIL;
    if (const auto* fieldSet = dynamic_cast<const CFieldSetGroupImpl*>(group)) return OpenFieldSet(*fieldSet, depth);
    if (const auto* row = dynamic_cast<const CHorizontalInputGroupImpl*>(group)) return OpenRow(*row, depth);
    uint32_t count = 0;
    if (FAILED(group->Count(&count)) || count == 0) return E_FAIL;
    bool gave = false;
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(group->Item(i, item.Put()))) continue;
      if (HRESULT hr = TakeNested(item.Get(), nullptr, nullptr, false, depth, gave); FAILED(hr)) return hr;
    }
    return gave ? S_OK : E_FAIL;
  }

  HRESULT OpenFieldSet(const CFieldSetGroupImpl& fieldSet, int depth) {
    if (!CheckDepth(depth)) return E_FAIL;
    if (fieldSet.MemberCount() == 0) return E_FAIL;
    Expect(fieldSet.MemberCount());
    bool gave = false;
    HRESULT failed = S_OK;
    fieldSet.VisitMembers([&](IFrameworkObject* item, IInputElement* input, CHorizontalInputGroupImpl* row) {
      if (FAILED(failed)) return;
      // Most members are inputs: taken here, as Take would.
      if (input) {
        Add(input);
        gave = true;
        return;
      }
      failed = TakeNested(item, input, row, true, depth, gave);
    });
    if (FAILED(failed)) return failed;
    return gave ? S_OK : E_FAIL;
  }

  HRESULT OpenRow(const CHorizontalInputGroupImpl& row, int depth) {
    if (!CheckDepth(depth)) return E_FAIL;
    if (row.Members().empty()) return E_FAIL;
    Expect(row.Members().size());
    bool gave = false;
    for (const CComPtr<IInputElement>& member : row.Members())
      if (HRESULT hr = TakeNested(member.Get(), member.Get(), nullptr, true, depth, gave); FAILED(hr)) return hr;
    return gave ? S_OK : E_FAIL;
  }

 private:
  static bool CheckDepth(int depth) {
    if (depth <= kMaxGroupDepth) return true;
    KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(depth));
    return false;
  }

  // Inline: it runs once for every input a walk gives.
  [[gnu::always_inline]] void Add(IInputElement* input) { sink_.Add(input); }
  void Expect(size_t more) { sink_.Expect(more); }

  // An item inside a group at `depth`: nested groups one level further down.
  HRESULT TakeNested(IFrameworkObject* item, IInputElement* asInput, CHorizontalInputGroupImpl* row, bool kept,
                     int depth, bool& gave) {
    HRESULT opened = S_OK;
    if (!Take(item, asInput, row, kept, depth + 1, opened)) return S_OK;
    if (FAILED(opened)) return opened;
    gave = true;
    return S_OK;
  }

  Sink& sink_;
  std::vector<CComPtr<IInputElement>> held_;  // inputs another group handed out, which it may not keep
};

// The walk's inputs as a list, sorted when asked, then counted into a new collection.
class CInputList {
 public:
  void Add(IInputElement* input) { inputs_.push_back(input); }
  // Room for `more` inputs, grown geometrically: a form of many field sets copies its list only a
  // few times.
  void Expect(size_t more) {
    const size_t wanted = inputs_.size() + more;
    if (wanted > inputs_.capacity()) inputs_.reserve(std::max(wanted, 2 * inputs_.capacity()));
  }
  HRESULT Collect(uint8_t sort, IElementCollection** out) {
    if (sort) CInputElementImpl::SortByInputPosition(inputs_);
    return CCollectionImpl::CreateFrom(
        inputs_.size(), [this](size_t i) -> IFrameworkObject* { return inputs_[i]; }, out);
  }

 private:
  std::vector<IInputElement*> inputs_;
};

// Each input's field type merged into an ascending list of types.
class CFieldTypeSink {
 public:
  explicit CFieldTypeSink(std::pmr::vector<uint32_t>& types) : types_(types) {}
  // Inline: it runs for every input; neighbours mostly share a type, so a run is looked up once.
  [[gnu::always_inline]] void Add(IInputElement* input) {
    const uint32_t type = input->GetFieldType(nullptr);
    if (any_ && type == last_) return;
    Note(type);
  }
  void Expect(size_t) {}

 private:
  [[gnu::noinline]] void Note(uint32_t type) {
    any_ = true;
    last_ = type;
    const auto at = std::lower_bound(types_.begin(), types_.end(), type);
    if (at == types_.end() || *at != type) types_.insert(at, type);
  }

  std::pmr::vector<uint32_t>& types_;
  uint32_t last_ = 0;
  bool any_ = false;
};

// Top-level items: a group that gives nothing is passed over.
template <class Walk>
HRESULT FilterGuarded(uint8_t sort, IElementCollection** out, Walk walk) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    CInputList inputs;
    CInputWalk walker(inputs);
    walk(walker);
    return inputs.Collect(sort, out);
  });
}

// Every field set's inputs in walk order.
template <class Sink>
void OpenFieldSets(CInputWalk<Sink>& walk, std::span<const CComPtr<CFieldSetGroupImpl>> fieldSets) {
  for (const CComPtr<CFieldSetGroupImpl>& fieldSet : fieldSets)
    if (fieldSet) walk.OpenFieldSet(*fieldSet, 1);
}

}  // namespace

CComPtr<IInputElement> InputElementAt(IElementCollection* elements, uint32_t index) {
  CComPtr<IFrameworkObject> item;
  if (!elements || FAILED(elements->Item(index, item.Put())) || !item) return {};
  return QueryAs<IInputElement>(item.Get());
}

HRESULT FilterInputElements(const std::vector<CComPtr<IFrameworkObject>>& elements, uint8_t sort,
                            IElementCollection** out) {
  return FilterGuarded(sort, out, [&](CInputWalk<CInputList>& walk) {
    HRESULT opened = S_OK;
    for (const CComPtr<IFrameworkObject>& element : elements) walk.Take(element.Get(), nullptr, nullptr, true, 1, opened);
  });
}

HRESULT FilterFieldSetInputs(std::span<const CComPtr<CFieldSetGroupImpl>> fieldSets, uint8_t sort,
                             IElementCollection** out) {
  return FilterGuarded(sort, out, [&](CInputWalk<CInputList>& walk) { OpenFieldSets(walk, fieldSets); });
}

HRESULT AddFieldSetInputTypes(std::span<const CComPtr<CFieldSetGroupImpl>> fieldSets,
                              std::pmr::vector<uint32_t>& types) {
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    CFieldTypeSink sink(types);
    CInputWalk walk(sink);
    OpenFieldSets(walk, fieldSets);
    return S_OK;
  });
}

HRESULT FilterMemberInputs(const CFieldSetGroupImpl& fieldSet, uint8_t sort, IElementCollection** out) {
  return FilterGuarded(sort, out, [&](CInputWalk<CInputList>& walk) {
    HRESULT opened = S_OK;
    fieldSet.VisitMembers([&](IFrameworkObject* item, IInputElement* input, CHorizontalInputGroupImpl* row) {
      walk.Take(item, input, row, true, 1, opened);
    });
  });
}
