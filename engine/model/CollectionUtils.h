// Turns a list of page-model objects into a flat collection of its inputs.
#pragma once

#include <memory_resource>
#include <span>
#include <vector>

#include "engine/model/ElementCollection.h"
#include "engine/model/InputElement.h"

class CFieldSetGroupImpl;

// The item at `index` of the collection when it is an input; null otherwise (no collection, no
// such item).
CComPtr<IInputElement> InputElementAt(IElementCollection* elements, uint32_t index);

// The inputs of `elements` in order, groups opened (nested ones too) and other objects (texts,
// forms) passed over; with `sort` set, in reading order. A group that cannot be read gives what it
// could. E_INVALIDARG when no input is found (no collection is handed out).
HRESULT FilterInputElements(const std::vector<CComPtr<IFrameworkObject>>& elements, uint8_t sort,
                            IElementCollection** out);
// The same over a form's field sets, and over the members of one field set.
HRESULT FilterFieldSetInputs(std::span<const CComPtr<CFieldSetGroupImpl>> fieldSets, uint8_t sort,
                             IElementCollection** out);
HRESULT FilterMemberInputs(const CFieldSetGroupImpl& fieldSet, uint8_t sort, IElementCollection** out);
// The field types of the inputs FilterFieldSetInputs would list, merged into `types`, which stays
// ascending with each type once.
HRESULT AddFieldSetInputTypes(std::span<const CComPtr<CFieldSetGroupImpl>> fieldSets,
                              std::pmr::vector<uint32_t>& types);
