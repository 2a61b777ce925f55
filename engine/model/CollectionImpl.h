// The engine's element collection: a counted reference to each member, in the order given at
// creation; never changed afterwards.
#pragma once

#include <functional>
#include <memory_resource>
#include <vector>

#include "engine/model/ElementCollection.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"

class CCollectionImpl : public CFrameworkObject<IElementCollection>, public CModelArena::Placed {
 public:
  // A new collection of `elements` (each counted once more), in their order. An empty list:
  // E_INVALIDARG; no memory for the object: E_OUTOFMEMORY; a failure while copying: E_FAIL.
  // Nothing is handed out on failure.
  template <class I>
  static HRESULT Create(const std::vector<CComPtr<I>>& elements, IElementCollection** out) {
    return CreateFrom(elements.size(), [&elements](size_t i) -> IFrameworkObject* { return elements[i].Get(); }, out);
  }
  static HRESULT CreateFrom(size_t count, const std::function<IFrameworkObject*(size_t)>& elementAt,
                            IElementCollection** out);

  HRESULT Item(uint32_t index, IFrameworkObject** element) override;
  HRESULT Count(uint32_t* count) override;

  // The members in order, borrowed, for walks of a holder of the collection.
  const std::pmr::vector<CComPtr<IFrameworkObject>>& Elements() const { return elements_; }

 private:
  std::pmr::vector<CComPtr<IFrameworkObject>> elements_{CModelArena::Current()};
};
