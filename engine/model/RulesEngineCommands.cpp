// The field, fill and submit commands of a rule: field steps when a page's fields are found, the
// field-found notice, the commands around filling one field, and the submit commands.
#include <string>

#include "engine/model/ElementVocabulary.h"
#include "engine/model/FillPatterns.h"
#include "engine/model/Form.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/ReplayEngine.h"
#include "engine/model/RulesEngineImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/win32/TextConvert.h"

namespace {

// Each guarded method here passes this id with its own number, 1 to 6, so a new guarded block
// needs a number not yet taken.
constexpr GUID kTraceId = MakeGuid("E07B4F2A-95C1-4D38-A6E0-3F8B12C7D944");

constexpr uint32_t kFieldStepsPart = 1;
constexpr uint32_t kFieldFoundPart = 3;
constexpr uint32_t kSubmitPart = 7;
// Both this marker and the submit marker are looked for anywhere in the raw entry,
// case-sensitively and before parsing, so an entry that carries one need not be a well-formed
// recorded step.
constexpr std::u16string_view kCustomScriptMarker = u".cjs";
constexpr std::u16string_view kSubmitMarker = u").submit";
constexpr std::u16string_view kClearMarker = u"[clr]";
// Inclusive bounds: ApplyFieldTypeArgument takes roles 0 to 4 and input types 0 to 13.
constexpr uint32_t kMaxRole = 4;
constexpr uint32_t kMaxInputType = 13;
constexpr uint32_t kSelectInput = static_cast<uint32_t>(InputType::Select);

bool Contains(const CStringW& text, std::u16string_view marker) {
  return text.ToView().find(marker) != std::u16string_view::npos;
}

std::u16string_view TrimSpace(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The data types a rule may assign through ".ft" or ".add". 125 to 154 are refused here although
// PatternListKind has a list for them.
bool IsRecordDataType(LONG dataType) { return (dataType >= 1 && dataType <= 124) || dataType == 155 || dataType == 156; }

// The non-select pattern list kind of a data type; 0 for none.
uint32_t PatternListKind(uint32_t dataType) {
  // The ranges do not overlap, so the order of the tests is free: 27 gives 7, 50 gives 4, 130
  // gives 6. PickOptionPattern passes the result on as the row of the language to read, even when
  // it is 0.
  if (dataType >= 13 && dataType <= 26) return 5;
  if (dataType == 27) return 7;
  if (dataType == 36 || dataType == 91) return 8;
  if ((dataType >= 49 && dataType <= 51) || (dataType >= 53 && dataType <= 55) || (dataType >= 76 && dataType <= 78) ||
      (dataType >= 81 && dataType <= 83))
    return 4;
  if ((dataType >= 59 && dataType <= 67) || (dataType >= 125 && dataType <= 154)) return 6;
  return 0;
}

bool IsMonthDataType(uint32_t dataType) { return dataType == 50 || dataType == 54 || dataType == 77 || dataType == 81; }

// "false" from a page function: the script took the field over, or refused it.
HRESULT FalseMeansAbort(HRESULT hr, const VARIANT& result) {
  // Only a real boolean false counts. A page function that returns nothing, a number or the text
  // "false" leaves the call's own result in place, as does a call that failed.
  if (SUCCEEDED(hr) && result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE) return E_ABORT;
  return hr;
}

// Null for a null form or a failed query; PickOptionPattern refuses null languages, and CallFill
// then sends an empty pattern instead of giving up the fill.
CComPtr<IStringCollection> FormLanguages(IForm* form) {
  CComPtr<IStringCollection> languages;
  if (form && FAILED(form->GetLanguages(languages.Put()))) languages.Reset();
  return languages;
}

}  // namespace

HRESULT CRulesEngineImpl::GetPartString(IObjectList* list, uint32_t index, CStringW& text) {
  if (!list || list->GetItemType(index) != FW_TYPE_STRING) return E_INVALIDARG;
  const LONG length = list->GetItemLength(index);
  // Must come before the cast: a length of -1 would wrap to the largest size_t, and adding one
  // would make an empty buffer. A length of 5 gives 6 units, the last for the terminator.
  if (length < 0) return E_INVALIDARG;
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  if (!list->GetString(index, buffer.data(), static_cast<DWORD>(buffer.size()))) return E_INVALIDARG;
  text.SetString(buffer.c_str());  // up to the first null character
  return S_OK;
}

// Runs the steps in order and returns the result of the last one that counted, or E_FAIL when none
// did. Unreadable entries are skipped, while a step that cannot be carried out ends the pass.
HRESULT CRulesEngineImpl::OnFieldsFound(IPageDocument* page) {
  if (!page) return E_INVALIDARG;
  CComPtr<IObjectList> steps;
  if (GetRulePart(kFieldStepsPart, steps.Put()) != S_OK || !steps) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    HRESULT result = E_FAIL;
    CStringW command, argument;
    ElementPropertyMap properties;
    const DWORD count = steps->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CStringW step;
      if (FAILED(GetPartString(steps.Get(), i, step))) continue;
      // A script entry asks for "zuzMain" and sets the result to E_FAIL whatever the call
      // returned, so only a focus, click or blur after it can make the pass report success.
      if (Contains(step, kCustomScriptMarker)) {
        CComVariant ignored;
        CallScript(1, &ignored);
        result = E_FAIL;
        continue;
      }
      if (FAILED(ParseRecordedStep(step, command, argument, properties))) continue;
      uint32_t index = 0;
      const ResultRecordKind kind = ClassifyResultRecord(properties, &index);
      const std::u16string_view method = command.ToView();
      CComPtr<IPageElement> element;
      // Method and kind are tested before the search, so the page is not searched for a foreign
      // command. Leaving the loop here keeps the result of the steps already done.
      if ((method != u".sf" && method != u".c" && method != u".blur") || kind != ResultRecordKind::Described ||
          FAILED(FindElementByDescription(properties, index, page, element.Put())) || !element)
        break;
      ClearElementPropertyMap(properties);
      if (method == u".c") {
        IReplayEngine* replay = ReplayEngine();
        if (replay) replay->Click(element.Get());
        result = element->Focus();  // a field step's click leaves the field focused
      } else {
        result = method == u".blur" ? element->Blur() : element->Focus();
      }
    }
    return result;
  });
}

// The page function is called only when some entry of the part carries the script marker; the
// entry's other text is not used. Without such an entry, or without a page, the answer is E_FAIL,
// which callers must keep apart from the E_ABORT of a rejected field.
HRESULT CRulesEngineImpl::NotifyFieldFound(uint32_t index, int32_t elementType, int32_t inputType) {
  if (!page_) return E_FAIL;
  CComPtr<IObjectList> items;
  if (GetRulePart(kFieldFoundPart, items.Put()) != S_OK || !items) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    bool marked = false;
    const DWORD count = items->GetCount();
    for (DWORD i = 0; i < count && !marked; ++i) {
      CStringW item;
      marked = SUCCEEDED(GetPartString(items.Get(), i, item)) && Contains(item, kCustomScriptMarker);
    }
    if (!marked) return E_FAIL;
    std::vector<CComVariant> arguments{CComVariant(index), CComVariant(elementType), CComVariant(inputType)};
    CComVariant result;
    const HRESULT hr = CallPage(u"zuzFieldFound", arguments, &result);
    return FalseMeansAbort(hr, result);
  });
}

// Shared by parts 4, 5 and 6, of which only part 5 brings a value to fill. A rule without the part
// gives E_FAIL, the same as a part in which no command ran.
HRESULT CRulesEngineImpl::RunFillPart(uint32_t part, IForm* form, IInputElement* element, const CFieldValue& value) {
  CComPtr<IObjectList> commands;
  if (GetRulePart(part, commands.Put()) != S_OK || !commands) return E_FAIL;
  CComPtr<IStringCollection> languages = FormLanguages(form);
  return RunFillCommands(element, commands.Get(), value, languages.Get());
}

HRESULT CRulesEngineImpl::ApplyFillRulesPart4(IForm* form, IInputElement* element) {
  if (!element || !form) return E_INVALIDARG;
  return RunFillPart(4, form, element, CFieldValue());
}

HRESULT CRulesEngineImpl::ApplyFillRulesPart5(IForm* form, IInputElement* element, const CFieldValue& value) {
  if (!element || !form) return E_INVALIDARG;
  return RunFillPart(5, form, element, value);
}

// Unlike parts 4 and 5, this one accepts a null form: the languages are then null too, and an
// extended fill goes out with an empty pattern.
HRESULT CRulesEngineImpl::ApplyFillRulesPart6(IForm* form, IInputElement* element) {
  if (!element) return E_INVALIDARG;
  return RunFillPart(6, form, element, CFieldValue());
}

// Carries out every command that applies and returns the result of the last one, so an early
// failure is hidden by a later success and the other way round. E_FAIL means that no command found
// its target.
HRESULT CRulesEngineImpl::RunFillCommands(IInputElement* element, IObjectList* list, const CFieldValue& value,
                                          IStringCollection* languages) {
  if (!element || !list) return E_INVALIDARG;
  CComPtr<INameValueCollection> attributes;
  if (FAILED(element->GetAttributes(attributes.Put())) || !attributes) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    HRESULT result = E_FAIL;
    CStringW command, argument;
    ElementPropertyMap properties;
    const DWORD count = list->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CStringW item;
      if (FAILED(GetPartString(list, i, item)) || FAILED(ParseRecordedStep(item, command, argument, properties)))
        continue;
      uint32_t index = 0;
      const ResultRecordKind kind = ClassifyResultRecord(properties, &index);
      // An Element record is compared with the attributes of the element being filled, and one
      // that does not match is passed over without touching the result. A Described record instead
      // searches the page, so a part can also act on elements other than the one being filled.
      if (kind == ResultRecordKind::Element) {
        if (MatchesRecordProperties(attributes.Get(), properties))
          result = BuildFillCommands(element, command, argument, value, languages);
      } else if (kind == ResultRecordKind::Described && page_) {
        CComPtr<IPageElement> found;
        if (SUCCEEDED(FindElementByDescription(properties, index, page_.Get(), found.Put())) && found)
          result = BuildFillCommands(found.Get(), command, argument, value, languages);
      }
      ClearElementPropertyMap(properties);
    }
    return result;
  });
}

// Dispatches on the method name, which keeps its leading dot and must match exactly, case
// included. The target may be a model input or a bare page element: ".ft" insists on the former,
// while the focus and event commands take either.
HRESULT CRulesEngineImpl::BuildFillCommands(IUnknown* target, const char16_t* command, const char16_t* argument,
                                            const CFieldValue& value, IStringCollection* languages) {
  if (!target || !command || !*command) return E_INVALIDARG;
  const std::u16string_view method(command);
  const std::u16string_view text(argument ? argument : u"");
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    if (method == u".ft") {
      CComPtr<IInputElement> element = QueryAs<IInputElement>(target);
      return element ? ApplyFieldTypeArgument(element.Get(), argument) : E_INVALIDARG;
    }
    if (method == u".add") {
      // The detection engine is lent only for the length of a pass, so ".add" is refused outside
      // one. If placing fails, the model element handed out is dropped untyped; if the type
      // argument is refused afterwards, the element stays placed.
      if (!detectionEngine_) return E_INVALIDARG;
      CComPtr<IInputElement> placed;
      const HRESULT hr = detectionEngine_->PlaceElementInForm(target, placed.Put());
      if (FAILED(hr)) return hr;
      return placed ? ApplyFieldTypeArgument(placed.Get(), argument) : hr;
    }
    if (method == u".sf" || method == u".c" || method == u".blur") return FocusClickOrBlur(command, target, argument);
    if (method == u".event") return FireEvent(target, text);
    // The commands above come first because they can work on the target alone; the fill commands
    // below call functions in the page and cannot do without it.
    if (!page_) return E_FAIL;
    if (method == u".fill" || method == u".fillex") return CallFill(target, method == u".fillex", text, value, languages);
    return E_INVALIDARG;
  });
}

// Without an argument the command acts on its own target. With one, the argument is itself parsed
// as a recorded step whose description names another element, and the method inside it is ignored.
// There is no falling back to the target when that element is not found: the answer is
// E_INVALIDARG.
HRESULT CRulesEngineImpl::FocusClickOrBlur(const CStringW& command, IUnknown* target, const char16_t* argument) {
  CComPtr<IPageElement> element;
  if (!argument || !*argument) {
    GetTargetPageElement(target, element.Put());
  } else if (page_) {
    CStringW method, rest;
    ElementPropertyMap properties;
    uint32_t index = 0;
    if (SUCCEEDED(ParseRecordedStep(argument, method, rest, properties)) &&
        ClassifyResultRecord(properties, &index) == ResultRecordKind::Described)
      FindElementByDescription(properties, index, page_.Get(), element.Put());
  }
  if (!element) return E_INVALIDARG;
  const std::u16string_view method = command.ToView();
  if (method == u".sf") return element->Focus();
  if (method == u".blur") return element->Blur();
  IReplayEngine* replay = ReplayEngine();
  return replay ? replay->Click(element.Get()) : E_FAIL;
}

// Splits the argument into event name and detail at the first quote followed by a comma.
// MouseClick", "left" splits at 10: the name is MouseClick, the remainder starts at 12, and the
// text between its outer quotes, left, is the detail.
HRESULT CRulesEngineImpl::FireEvent(IUnknown* target, std::u16string_view argument) {
  CComPtr<IPageElement> element;
  if (FAILED(GetTargetPageElement(target, element.Put())) || !element) return E_INVALIDARG;
  IReplayEngine* replay = ReplayEngine();
  if (!replay) return E_FAIL;
  const size_t pair = argument.find(u"\",");
  if (pair == std::u16string_view::npos) {
    // No detail: Submit" loses its closing quote and goes out as Submit with a null detail.
    std::u16string_view name = TrimSpace(argument);
    while (!name.empty() && name.back() == u'"') name.remove_suffix(1);
    while (!name.empty() && name.front() == u'"') name.remove_prefix(1);
    return replay->FireElementEvent(element.Get(), std::u16string(TrimSpace(name)).c_str(), nullptr);
  }
  const std::u16string name(TrimSpace(argument.substr(0, pair)));
  std::u16string_view rest = pair + 2 < argument.size() ? argument.substr(pair + 2) : std::u16string_view();
  // The outermost quotes count, so quotes inside the detail survive. Text without quotes is taken
  // whole, and a single quote gives an empty detail, since there is no closing one to cut at.
  if (const size_t open = rest.find(u'"'); open != std::u16string_view::npos) {
    const size_t close = rest.rfind(u'"');
    rest = close > open ? rest.substr(open + 1, close - open - 1) : std::u16string_view();
  }
  rest = TrimSpace(rest);
  // The characters may be typed for a value: they stay on the wiping manager.
  CWipingString detail;
  detail.SetString(rest.data(), static_cast<int32_t>(rest.size()));
  // Only a leading marker empties the element, but then every marker is removed: [clr]ab[clr]c
  // clears the field and sends abc, while ab[clr] is sent as it stands. The view "left" points
  // into "detail", so "detail" may be replaced only after the loop.
  if (rest.substr(0, kClearMarker.size()) == kClearMarker) {
    element->SetValue(u"");
    CWipingString stripped;
    std::u16string_view left = detail.ToView();
    for (size_t at; (at = left.find(kClearMarker)) != std::u16string_view::npos; left.remove_prefix(at + kClearMarker.size()))
      stripped.Append(left.data(), static_cast<int32_t>(at));
    stripped.Append(left.data(), static_cast<int32_t>(left.size()));
    detail = stripped;
  }
  return replay->FireElementEvent(element.Get(), name.c_str(), detail);
}

// Calls "zuzFill" or "zuzFillEx" with the fill target cut from the argument, the value and the
// field's types. The order of the arguments is a contract with the page script, so new ones belong
// at the end.
HRESULT CRulesEngineImpl::CallFill(IUnknown* target, bool extended, std::u16string_view argument,
                                   const CFieldValue& value, IStringCollection* languages) {
  const size_t open = argument.find(u'(');
  if (open == std::u16string_view::npos) return E_INVALIDARG;
  // These stay 0 when the target is no model input. PickOptionPattern refuses data type 0, so the
  // pattern sent for such a target is empty.
  uint32_t dataType = 0, role = 0, inputType = 0;
  if (CComPtr<IInputElement> input = QueryAs<IInputElement>(target)) {
    input->GetFieldType(&dataType);
    input->GetRole(&role);
    input->GetInputType(&inputType);
  }
  CWipingString text;
  if (FAILED(value.GetString(text))) text.Empty();
  // These types have a stand-by digit for an empty value. It agrees with the entry
  // PickOptionPattern takes for a select: 156 sends 1 and picks entry 1; a true value of type 70
  // sends 0 and picks entry 0.
  if (text.IsEmpty()) {
    BYTE on = 0;
    if (dataType == 70) text = SUCCEEDED(value.GetBool(&on)) && on ? u"0" : u"1";
    else if (dataType == 155) text = u"0";
    else if (dataType == 156) text = u"1";
  }
  const std::u16string_view end = extended ? u").fillex" : u").fill";
  std::u16string_view fillTarget;
  // Skips the parenthesis and the quote after it, and stops before the closing quote. For
  // f("user").fill, open is 1 and close is 8, so 4 characters from 3 give user. The test against
  // open + 2 keeps the length from wrapping below zero for f().fill, whose target is empty.
  if (const size_t close = argument.find(end, open); close != std::u16string_view::npos && close > open + 2)
    fillTarget = TrimSpace(argument.substr(open + 2, close - 1 - (open + 2)));
  // The value travels as an argument, never inside script text.
  std::vector<CComVariant> arguments{CComVariant(fillTarget), CComVariant(text.GetString()),
                                     CComVariant(static_cast<int32_t>(dataType)), CComVariant(static_cast<int32_t>(role))};
  if (extended) {
    // A missing pattern does not stop the fill: S_FALSE leaves it null, and an empty string takes
    // its place so that the script still gets all nine arguments.
    CComBSTR pattern;
    if (FAILED(PickOptionPattern(languages, dataType, inputType, text, &pattern)) || !pattern) pattern = u"";
    arguments.emplace_back(static_cast<int32_t>(currentPart_));
    arguments.emplace_back(pattern);
    arguments.emplace_back(fillContextName_ ? fillContextName_.m_str : u"");
    arguments.emplace_back(fillContextValue_ ? fillContextValue_.m_str : u"");
    arguments.emplace_back(fillContextFlag_ != 0);
  }
  CComVariant result;
  const HRESULT hr = CallPage(extended ? u"zuzFillEx" : u"zuzFill", arguments, &result);
  return FalseMeansAbort(hr, result);
}

// Reads up to three numbers: data type, role, input type. "5,2,1" sets all three, and "5" alone is
// enough for S_OK. As empty pieces hold no place, "5,,2" sets the role to 2, not the input type.
// Pieces after the third are ignored.
HRESULT CRulesEngineImpl::ApplyFieldTypeArgument(IInputElement* element, const char16_t* argument) {
  if (!element || !argument || !*argument) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    HRESULT result = E_FAIL;
    std::u16string_view rest(argument);
    int piece = 0;
    while (piece < 3 && !rest.empty()) {
      const size_t comma = rest.find(u',');
      const std::u16string_view text = rest.substr(0, comma);
      rest = comma == std::u16string_view::npos ? std::u16string_view() : rest.substr(comma + 1);
      if (text.empty()) continue;  // consecutive commas count as one
      const LONG number = WideToLong(text);
      switch (piece++) {
        case 0:
          // A bad data type stops before anything is set. A bad role or input type only turns the
          // result to E_FAIL: with "5,9,2" type 5 stays, role 9 is refused and input type 2 is
          // still applied.
          if (!IsRecordDataType(number)) return E_FAIL;
          element->SetFieldType(static_cast<uint32_t>(number));
          result = S_OK;
          break;
        case 1:
          if (number >= 0 && static_cast<uint32_t>(number) <= kMaxRole) element->SetRole(static_cast<uint32_t>(number));
          else result = E_FAIL;
          break;
        default:
          // The input type is set on the implementation class, not through the interface, so an
          // element of another class makes this piece fail.
          if (auto* impl = dynamic_cast<CInputElementImpl*>(element);
              impl && number >= 0 && static_cast<uint32_t>(number) <= kMaxInputType)
            impl->SetInputType(static_cast<uint32_t>(number));  // becoming a password clears typeAsCreated
          else
            result = E_FAIL;
          break;
      }
    }
    return result;
  });
}

// Finds the text that helps the page script match the value: for a select, an entry from the
// option list of the data type; for other inputs, the first entry of the language's row. S_FALSE
// with a null pattern means that nothing fitted.
HRESULT CRulesEngineImpl::PickOptionPattern(IStringCollection* languages, uint32_t dataType, uint32_t inputType,
                                            const char16_t* value, BSTR* pattern) {
  if (!pattern) return E_POINTER;
  *pattern = nullptr;
  if (!languages || dataType == 0) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    // Only the form's first language counts; a form without one, or with an empty one, is treated
    // as "unitedstates".
    CComBSTR language;
    uint32_t languageCount = 0;
    if (FAILED(languages->GetCount(&languageCount)) || languageCount == 0 || FAILED(languages->GetAt(0, &language)) ||
        language.IsEmpty())
      language = u"unitedstates";
    const bool select = inputType == kSelectInput;
    CComPtr<IStringCollection> list;
    HRESULT hr = select ? GetPatternForDataType(store_.Get(), language, dataType, list.Put())
                        : store_->GetLanguageRow(language, PatternListKind(dataType), list.Put());
    uint32_t count = 0;
    if (FAILED(hr) || !list || FAILED(list->GetCount(&count)) || count == 0) return S_FALSE;
    if (count == 1 || !select) return list->GetAt(0, pattern);
    const std::u16string_view text(value ? value : u"");
    if (!IsAllDigits(text)) {
      // The added semicolon ties the match to the end of an alternative: "jan" becomes "jan;",
      // which is found in "january;jan;" but not in "january;". The pattern handed out here is the
      // lower-cased entry with a semicolon appended, not the stored text.
      const std::u16string wanted = ToLowerWide(text) + u";";
      for (uint32_t i = 0; i < count; ++i) {
        CComBSTR entry;
        if (FAILED(list->GetAt(i, &entry))) continue;
        std::u16string lowered = ToLowerWide(entry.View()) + u";";
        if (lowered.find(wanted) == std::u16string::npos) continue;
        CComBSTR out(lowered);
        if (!out) return E_OUTOFMEMORY;
        *pattern = out.Detach();
        return S_OK;
      }
      return S_FALSE;
    }
    // The bound is that of the entry taken: month n is entry n - 1, so the last month is found too.
    const LONG n = WideToLong(text);
    // Type 70 uses the digits as the entry index, while 155 and 156 ignore them and take a fixed
    // entry. Month 12 gives index 11; month 0 and the digits of any other type give S_FALSE.
    uint32_t item = 0;
    if (dataType == 70) item = static_cast<uint32_t>(n);
    else if (dataType == 155) item = 0;
    else if (dataType == 156) item = 1;
    else if (IsMonthDataType(dataType) && n > 0) item = static_cast<uint32_t>(n - 1);
    else return S_FALSE;
    if (item >= count) return S_FALSE;
    return list->GetAt(item, pattern);
  });
}

HRESULT CRulesEngineImpl::GetTargetPageElement(IUnknown* target, IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!target) return E_INVALIDARG;
  // Asks for the page element first, so a target that is one already is returned itself; a model
  // input is asked for the page element it stands for. The reference passes to the caller.
  if (CComPtr<IPageElement> page = QueryAs<IPageElement>(target)) {
    *element = page.Detach();
    return S_OK;
  }
  if (CComPtr<IInputElement> input = QueryAs<IInputElement>(target)) return input->GetPageElement(element);
  return E_INVALIDARG;
}

// Keeps the name, value and flag that CallFill adds to an extended fill. The comparison is of
// pointers, not text: a caller that hands back the stored string itself costs no copy, and equal
// text at another address is copied again.
HRESULT CRulesEngineImpl::SetFillContext(const char16_t* name, const char16_t* value, uint8_t flag) {
  if (!name || !value) return E_INVALIDARG;
  if (name != fillContextName_.m_str) {
    CComBSTR copy(name);
    if (!copy) return E_OUTOFMEMORY;
    fillContextName_ = std::move(copy);
  }
  if (value != fillContextValue_.m_str) {
    // The copy is made before the old string is released, so running out of memory leaves the
    // stored value intact.
    CComBSTR copy(value);
    if (!copy) return E_OUTOFMEMORY;
    fillContextValue_ = std::move(copy);
  }
  fillContextFlag_ = flag;
  return S_OK;
}

HRESULT CRulesEngineImpl::SubmitForm() {
  if (!page_) return E_FAIL;
  CComPtr<IObjectList> commands;
  if (GetRulePart(kSubmitPart, commands.Put()) != S_OK || !commands) return E_FAIL;
  HRESULT result = E_FAIL;
  bool submitted = false;
  const CFieldValue noValue;
  CStringW command, argument;
  ElementPropertyMap properties;
  const DWORD count = commands->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    CStringW item;
    if (FAILED(GetPartString(commands.Get(), i, item))) continue;
    // A submit entry calls "zuzFormSubmit" until one call returns S_OK; later submit entries are
    // then skipped, while other commands after them still run.
    if (Contains(item, kSubmitMarker)) {
      if (submitted) continue;
      std::vector<CComVariant> none;
      CComVariant ignored;
      result = CallPage(u"zuzFormSubmit", none, &ignored);
      submitted = result == S_OK;
      continue;
    }
    if (FAILED(ParseRecordedStep(item, command, argument, properties))) continue;
    uint32_t index = 0;
    const ResultRecordKind kind = ClassifyResultRecord(properties, &index);
    // There is no current element here to compare with, so Element records are searched for on the
    // page just like Described ones, and commands run without a value or languages.
    if (kind == ResultRecordKind::Element || kind == ResultRecordKind::Described) {
      CComPtr<IPageElement> element;
      if (SUCCEEDED(FindElementByDescription(properties, index, page_.Get(), element.Put())) && element)
        result = BuildFillCommands(element.Get(), command, argument, noValue, nullptr);
    }
    ClearElementPropertyMap(properties);
  }
  // Once the page has submitted, a later command that fails must not make the caller submit again.
  return submitted ? E_ABORT : result;
}
