// The result records of a rule (its second part): categories of forms, group types of rows, field
// types of inputs and inputs added to the model.
#include <string>

#include "engine/model/ElementCollection.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "engine/model/RulesEngineImpl.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("4C8D2E16-7A93-4B05-B1F8-2E6A90C3D757");

constexpr uint32_t kCategoryRulesPart = 2;
// Both limits are inclusive. Categories start at 1, while a group type may be 0.
constexpr LONG kMaxRecordCategory = 63;
constexpr LONG kMaxRecordGroupType = 18;

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

uint32_t PrefixValue(std::u16string_view text, const VocabularyName (&table)[8]) {
  // The first entry whose name begins the text wins, so the order of the table matters: with "a"
  // listed before "ab", the text "abc" gets the value of "a".
  for (const VocabularyName& entry : table)
    if (WideStartsWithIgnoreCase(text, entry.name)) return entry.value;
  return 0;
}

// ".gt" on a form, ".fg" on a row; anything else on them is refused.
HRESULT ApplyFormCategory(IFrameworkObject* target, const CStringW& command, const CStringW& argument) {
  CComPtr<IForm> form = QueryAs<IForm>(target);
  // The comparison is exact, unlike the one for ".add" in ApplyRuleResults: ".GT" is refused. A
  // refusal is a failure, and ApplyRuleResults stops at it.
  if (!form || command.ToView() != u".gt") return E_INVALIDARG;
  const LONG category = WideToLong(argument.ToView());
  if (category < 1 || category > kMaxRecordCategory) return E_INVALIDARG;
  form->SetCategory(static_cast<uint32_t>(category));
  return S_OK;
}

HRESULT ApplyGroupType(IFrameworkObject* target, const CStringW& command, const CStringW& argument) {
  CComPtr<IHorizontalInputGroup> group = QueryAs<IHorizontalInputGroup>(target);
  // Zero is a valid group type, so the range check below cannot be left to catch an empty
  // argument.
  if (!group || command.IsEmpty() || argument.IsEmpty() || command.ToView() != u".fg") return E_INVALIDARG;
  const LONG groupType = WideToLong(argument.ToView());
  if (groupType < 0 || groupType > kMaxRecordGroupType) return E_INVALIDARG;
  group->SetGroupType(static_cast<uint32_t>(groupType));
  return S_OK;
}

// An item matches when it has the interface its kind calls for and its attributes satisfy the
// properties. A row is the exception: its name alone decides, and further properties of the record
// are not looked at.
bool MatchesItem(IFrameworkObject* item, ResultRecordKind kind, const ElementPropertyMap& properties,
                 std::u16string_view groupName) {
  CComPtr<INameValueCollection> attributes;
  switch (kind) {
    case ResultRecordKind::Element:
      if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item); !input || FAILED(input->GetAttributes(attributes.Put())))
        return false;
      break;
    case ResultRecordKind::Form:
      if (CComPtr<IForm> form = QueryAs<IForm>(item); !form || FAILED(form->GetAttributes(attributes.Put())))
        return false;
      break;
    case ResultRecordKind::FieldSet:
      if (CComPtr<IFieldSetGroup> set = QueryAs<IFieldSetGroup>(item); !set || FAILED(set->GetAttributes(attributes.Put())))
        return false;
      break;
    case ResultRecordKind::HorizontalGroup: {
      CComPtr<IHorizontalInputGroup> group = QueryAs<IHorizontalInputGroup>(item);
      if (!group) return false;
      CComBSTR name;
      if (FAILED(group->GetName(&name))) name.Empty();
      // A group without a name matches only an empty text.
      return WideEqualsIgnoreCase(name.View(), groupName);
    }
    default: return false;
  }
  return CRulesEngineImpl::MatchesRecordProperties(attributes.Get(), properties);
}

}  // namespace

HRESULT CRulesEngineImpl::ApplyCategorizationRules(IFormResults* results) {
  if (!results) return E_INVALIDARG;
  CComPtr<IObjectList> records;
  // S_FALSE for a rule without this part also becomes E_FAIL. A found part becomes current, so
  // CurrentPart gives 2 when the records start to be applied.
  if (GetRulePart(kCategoryRulesPart, records.Put()) != S_OK || !records) return E_FAIL;
  return ApplyRuleResults(results, records.Get());
}

HRESULT CRulesEngineImpl::ApplyRuleResults(IFormResults* results, IObjectList* list) {
  if (!results || !list) return E_INVALIDARG;
  CComPtr<IPageDocument> document;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetDocument(document.Put())) || !document || FAILED(results->GetForms(forms.Put())) || !forms)
    return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<IStringCollection> languages;
    CComPtr<IFrameworkObject> first;
    // The first form's languages are passed along for later targets too, whichever form those
    // belong to. If they cannot be had, null is passed.
    if (SUCCEEDED(forms->Item(0, first.Put())))
      if (CComPtr<IForm> form = QueryAs<IForm>(first.Get()); form && FAILED(form->GetLanguages(languages.Put())))
        languages.Reset();
    const CFieldValue noValue;
    // Stands until a record's command is applied, then holds the result of the latest one. Records
    // that are skipped, not found or added leave it alone, so a list of nothing but additions
    // returns E_FAIL. With four records that are not found, applied, refused and applicable, the
    // loop ends at the third and returns its failure.
    HRESULT result = E_FAIL;
    CStringW command, argument;
    ElementPropertyMap properties;
    const DWORD count = list->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CStringW record;
      if (FAILED(GetPartString(list, i, record)) || FAILED(ParseRecordedStep(record, command, argument, properties)))
        continue;
      uint32_t index = 0;
      // Has to come before the lookups: it takes "zuz" and "index" out of the map, and left in
      // they would be compared as attributes the element must have.
      const ResultRecordKind kind = ClassifyResultRecord(properties, &index);
      if (kind == ResultRecordKind::Failed) break;
      KV_TRACE_INFO(kTraceId, 2, i, static_cast<uint32_t>(kind));
      const bool rowOrElement = kind == ResultRecordKind::Element || kind == ResultRecordKind::HorizontalGroup;
      CComPtr<IFrameworkObject> target;
      // An addition needs no existing target, so it is handled before the search. On a form record
      // ".add" is not special, and ApplyFormCategory refuses it.
      if (rowOrElement && WideEqualsIgnoreCase(command.ToView(), u".add")) {
        CComPtr<IInputElement> added;
        if (SUCCEEDED(BuildElementFromProperties(properties, added.Put())) && added) {
          RECT rect{};
          added->GetRect(&rect);
          // Without a lent detection engine the input is still built and typed, but not added to
          // the results.
          if (detectionEngine_) detectionEngine_->AddInputElement(results, rect, added.Get());
          // The record's argument is taken as the field type, as if the command had been ".ft".
          BuildFillCommands(added.Get(), u".ft", argument, noValue, nullptr);
        }
        ClearElementPropertyMap(properties);
        continue;  // neither result counts
      }
      if (kind == ResultRecordKind::Form) {
        FindRecordTarget(forms.Get(), kind, properties, index, target.Put());
      } else if (rowOrElement) {
        FindTargetInForms(forms.Get(), kind, properties, index, target.Put());
      } else if (kind == ResultRecordKind::Described) {
        CComPtr<IPageElement> element;
        if (SUCCEEDED(FindElementByDescription(properties, index, document.Get(), element.Put())) && element)
          target = static_cast<IUnknown*>(element.Get());
      }
      ClearElementPropertyMap(properties);
      if (!target) continue;  // a field set, or nothing found: the result stands
      result = ApplyRecordCommand(kind, target.Get(), command, argument, noValue, languages.Get());
      if (FAILED(result)) break;
    }
    return result;
  });
}

HRESULT CRulesEngineImpl::ApplyRecordCommand(ResultRecordKind kind, IFrameworkObject* target, const CStringW& command,
                                             const CStringW& argument, const CFieldValue& value,
                                             IStringCollection* languages) {
  switch (kind) {
    case ResultRecordKind::Form: return ApplyFormCategory(target, command, argument);
    case ResultRecordKind::HorizontalGroup: return ApplyGroupType(target, command, argument);
    // Inputs and described page elements end here. A field set does not, because ApplyRuleResults
    // finds no target for it.
    default: return BuildFillCommands(target, command, argument, value, languages);
  }
}

ResultRecordKind CRulesEngineImpl::ClassifyResultRecord(ElementPropertyMap& properties, uint32_t* index) {
  if (index) *index = 0;
  try {
    ResultRecordKind kind = ResultRecordKind::Element;
    // A value that is present is consumed even when unknown, and the kind then stays Element. An
    // empty "zuz" remains in the map and takes part in the matching. For example, zuz=F, index=1
    // and name=login give Form and index 1, and leave only name=login.
    if (auto zuz = properties.find(u"zuz"); zuz != properties.end() && !zuz->second.empty()) {
      const std::u16string_view value = zuz->second;
      if (WideEqualsIgnoreCase(value, u"f")) kind = ResultRecordKind::Form;
      else if (WideEqualsIgnoreCase(value, u"h")) kind = ResultRecordKind::HorizontalGroup;
      else if (WideEqualsIgnoreCase(value, u"fs")) kind = ResultRecordKind::FieldSet;
      else if (WideEqualsIgnoreCase(value, u"d")) kind = ResultRecordKind::Described;
      // Erased only now, because value is a view into this entry.
      properties.erase(zuz);
    }
    if (auto at = properties.find(u"index"); at != properties.end() && !at->second.empty()) {
      // A negative number wraps to a very large index, which FindRecordTarget rejects as beyond
      // the count.
      if (index) *index = static_cast<uint32_t>(WideToLong(at->second));
      properties.erase(at);
    }
    return kind;
  } catch (...) {
    KV_TRACE_ERROR(kTraceId, 3);
    return ResultRecordKind::Failed;
  }
}

bool CRulesEngineImpl::MatchesRecordProperties(INameValueCollection* attributes, const ElementPropertyMap& properties) {
  // No properties means no match, not a match with everything; picking by position alone is left
  // to the callers.
  if (!attributes || properties.empty()) return false;
  return RunGuarded(false, kTraceId, 4, [&] {
    ULONG count = 0;
    if (FAILED(attributes->GetCount(&count)) || count == 0) return false;
    size_t matched = 0;
    for (ULONG i = 0; i < count; ++i) {
      CComBSTR name, value;
      if (FAILED(attributes->GetAt(i, &name, &value)) || !name) continue;
      auto property = properties.find(std::u16string(name.View()));
      if (property == properties.end() || !WideEqualsIgnoreCase(value.View(), property->second)) continue;
      // Attributes the record does not name are ignored. With type=text and name=user wanted, an
      // element listing id, name and type with agreeing values scores 0, 1, then 2 and matches.
      if (++matched >= properties.size()) return true;
    }
    return false;
  });
}

HRESULT CRulesEngineImpl::FindRecordTarget(IElementCollection* collection, ResultRecordKind kind,
                                           const ElementPropertyMap& properties, uint32_t index,
                                           IFrameworkObject** target) {
  if (!target) return E_POINTER;
  *target = nullptr;
  if (!collection) return E_INVALIDARG;
  std::u16string_view groupName;
  if (kind == ResultRecordKind::HorizontalGroup) {
    // A row record must carry "text", the name to look for, so an empty map fails here and does
    // not reach the pick by position below.
    auto text = properties.find(u"text");
    if (text == properties.end()) return E_FAIL;
    groupName = text->second;
  }
  uint32_t count = 0;
  if (FAILED(collection->Count(&count)) || index > count) return E_FAIL;
  // With no properties left, index is a plain position in the collection.
  if (properties.empty()) return collection->Item(index, target);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(collection->Item(i, item.Put())) || !item || !MatchesItem(item.Get(), kind, properties, groupName))
      continue;
    // The index counts matches, not positions: with matches at items 2 and 5, index 1 drops to 0
    // at item 2 and item 5 is returned.
    if (index == 0) {
      *target = item.Detach();
      return S_OK;
    }
    --index;
  }
  return E_FAIL;
}

HRESULT CRulesEngineImpl::FindTargetInForms(IElementCollection* forms, ResultRecordKind kind,
                                            const ElementPropertyMap& properties, uint32_t index,
                                            IFrameworkObject** target) {
  if (!target) return E_POINTER;
  *target = nullptr;
  if (!forms || (kind != ResultRecordKind::Element && kind != ResultRecordKind::HorizontalGroup)) return E_FAIL;
  uint32_t formCount = 0;
  if (FAILED(forms->Count(&formCount))) return E_FAIL;
  // The index starts afresh in each form, and for rows in each field set. Index 1 therefore means
  // the second match within one of them; two forms with one match each give nothing.
  for (uint32_t f = 0; f < formCount; ++f) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(f, item.Put()))) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    if (!form) continue;
    if (kind == ResultRecordKind::Element) {
      CComPtr<IElementCollection> inputs;
      if (SUCCEEDED(form->GetElements(inputs.Put())) && inputs &&
          SUCCEEDED(FindRecordTarget(inputs.Get(), kind, properties, index, target)) && *target)
        return S_OK;
      continue;
    }
    CComPtr<IElementCollection> groups;
    uint32_t groupCount = 0;
    if (FAILED(form->GetGroups(groups.Put())) || !groups || FAILED(groups->Count(&groupCount))) continue;
    for (uint32_t g = 0; g < groupCount; ++g) {
      CComPtr<IFrameworkObject> group;
      if (FAILED(groups->Item(g, group.Put()))) continue;
      CComPtr<IFieldSetGroup> fieldSet = QueryAs<IFieldSetGroup>(group.Get());
      CComPtr<IElementCollection> rows;
      // Rows are reached only through field sets; a group of another type is passed over.
      if (!fieldSet || FAILED(fieldSet->GetHorizontalGroups(rows.Put())) || !rows) continue;
      // Handled here because FindRecordTarget refuses a row search without "text"; the row is
      // taken by its position in this field set.
      if (properties.empty()) {
        uint32_t rowCount = 0;
        if (SUCCEEDED(rows->Count(&rowCount)) && index < rowCount && SUCCEEDED(rows->Item(index, target)) && *target)
          return S_OK;
      } else if (SUCCEEDED(FindRecordTarget(rows.Get(), kind, properties, index, target)) && *target) {
        return S_OK;
      }
    }
  }
  return E_FAIL;
}

HRESULT CRulesEngineImpl::BuildElementFromProperties(const ElementPropertyMap& properties, IInputElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (properties.empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    std::u16string inputTypeText, elementTypeText;
    LONG edges[4] = {0, 0, 0, 0};
    std::vector<NameValuePair> pairs;
    for (const auto& [name, value] : properties) {
      if (WideEqualsIgnoreCase(name, u"inputtype")) {
        inputTypeText = value;
      } else if (WideEqualsIgnoreCase(name, u"elementtype")) {
        elementTypeText = value;
      } else if (name == u"rect") {
        std::u16string_view rest = value;
        // Takes up to four numbers; missing ones stay 0 and further ones are ignored. "10; 20;110"
        // gives 10, then 20 once trimmed, then 110 where no separator is left, and the bottom edge
        // stays 0.
        for (LONG& edge : edges) {
          const size_t cut = rest.find(u';');
          edge = WideToLong(Trimmed(rest.substr(0, cut)));
          if (cut == std::u16string_view::npos) break;
          rest.remove_prefix(cut + 1);
        }
      } else {
        pairs.emplace_back(std::u16string_view(name), std::u16string_view(value));
      }
    }
    InputType inputType = InputType::None;
    ElementType elementType = ElementType::Unset;
    // The result is not needed: neither text is null, and an unknown name just leaves its type at
    // 0.
    MapElementTypes(inputTypeText.c_str(), elementTypeText.c_str(), &inputType, &elementType);
    if (pairs.empty()) return E_FAIL;  // an element needs an attribute of its own
    CComPtr<INameValueCollection> attributes;
    HRESULT hr = CreateNameValueCollection(std::move(pairs), attributes.Put());
    if (FAILED(hr)) return hr;
    CComPtr<CInputElementImpl> created;
    hr = CreateInputElement(static_cast<uint32_t>(inputType), static_cast<uint32_t>(elementType), created);
    if (FAILED(hr)) return hr;
    created->SetAttributes(attributes.Get());
    created->SetRect(RECT{edges[0], edges[1], edges[2], edges[3]});
    // page_ is set by Run; before that the element gets a null document.
    created->SetPageDocument(page_.Get());
    *element = CComPtr<IInputElement>(created.Get()).Detach();
    return S_OK;
  });
}

HRESULT CRulesEngineImpl::MapElementTypes(const char16_t* inputTypeText, const char16_t* elementTypeText,
                                          InputType* inputType, ElementType* elementType) {
  // Set before the null check, so a refused call still leaves defined values. Either output may be
  // null when the caller wants only the other.
  if (inputType) *inputType = InputType::None;
  if (elementType) *elementType = ElementType::Unset;
  if (!inputTypeText || !elementTypeText) return E_INVALIDARG;
  if (inputType) *inputType = static_cast<InputType>(PrefixValue(inputTypeText, kInputTypeRecordNames));
  if (elementType) *elementType = static_cast<ElementType>(PrefixValue(elementTypeText, kElementTypeRecordNames));
  return S_OK;
}
