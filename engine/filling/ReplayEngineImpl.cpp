/*
 * Acts on live page elements as a user would, and calls functions of the page's fill scripts.
 * ExecuteAction splits a script into steps, finds each step's element and passes it to Click,
 * SetText, SelectOption or SetChecked. With userEmulation_ set, the last three focus the element
 * first (SetText not on Internet Explorer) and end in FinishChange, which fires the change event
 * through FireElementEvent. RunPageFill takes another path: it injects scripts from store_ and
 * lets the page do the work, so it needs an engine made with a store.
 */
#include "engine/filling/ReplayEngineImpl.h"

#include <string>

#include "engine/model/RecordedStep.h"
#include "engine/model/ReplayEngineFactory.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("917137C0-C84E-4F50-A319-BD59293F1FDB");

constexpr const char16_t* kFillScriptId = u"zuzJSFill";
// Callers pass the fill function by this name; it types inside the page, which wants the focus.
constexpr std::u16string_view kPlaceholderFill = u"zuzPlaceHolderFillEx";

struct NamedEvent {
  std::u16string_view name;
  ULONG kind;
};
// No kind here may be 0, since NamedEventKind answers 0 for an unknown name and FireElementEvent
// refuses it.
constexpr NamedEvent kNamedEvents[] = {
    {u"MouseClick", PAGE_EVENT_MOUSE_CLICK}, {u"MouseDblClick", PAGE_EVENT_MOUSE_DBLCLICK},
    {u"MouseUp", PAGE_EVENT_MOUSE_UP},       {u"MouseDown", PAGE_EVENT_MOUSE_DOWN},
    {u"KeyPress", PAGE_EVENT_KEY_PRESS},     {u"KeyUp", PAGE_EVENT_KEY_UP},
    {u"KeyDown", PAGE_EVENT_KEY_DOWN},       {u"OnChange", PAGE_EVENT_CHANGE},
    {u"Focus", PAGE_EVENT_FOCUS},            {u"Blur", PAGE_EVENT_BLUR},
    {u"Submit", PAGE_EVENT_SUBMIT},
};

ULONG NamedEventKind(std::u16string_view name) {
  for (const NamedEvent& event : kNamedEvents)
    if (WideEqualsIgnoreCase(event.name, name)) return event.kind;
  return 0;
}

// Anything but a middle or right name, null included, gives 1: "R" gives 4, "Middle" 2 and "left"
// 1.
ULONG MouseButton(const char16_t* detail) {
  const std::u16string_view text(detail ? detail : u"");
  if (WideEqualsIgnoreCase(text, u"m") || WideEqualsIgnoreCase(text, u"middle")) return 2;
  if (WideEqualsIgnoreCase(text, u"r") || WideEqualsIgnoreCase(text, u"right")) return 4;
  return 1;
}

// Whether the tag name of the element begins with `prefix`; false when it cannot be read.
bool TagBegins(IPageElement* element, std::u16string_view prefix, HRESULT* readResult = nullptr) {
  CComBSTR tag;
  HRESULT hr = element->GetTagName(&tag);
  // Tells a tag that cannot be read from one that differs; SelectOption answers E_FAIL for the
  // first and E_INVALIDARG for the second.
  if (readResult) *readResult = SUCCEEDED(hr) && tag ? S_OK : E_FAIL;
  return SUCCEEDED(hr) && tag && WideStartsWithIgnoreCase(tag.View(), prefix);
}

bool IsPasswordInput(IPageElement* element) {
  CComBSTR type;
  if (FAILED(element->GetAttribute(u"type", &type)) || !type) element->GetAttribute(u"TYPE", &type);
  return type && WideStartsWithIgnoreCase(type.View(), u"password");
}

std::u16string_view TrimWide(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The chosen option as a string or a 32-bit number; a by-reference value is read through.
HRESULT ReadOptionChoice(const VARIANT& which, CComVariant& choice) {
  const VARIANT* inner = &which;
  if (which.vt == (VT_BYREF | VT_VARIANT) && which.pvarVal) inner = which.pvarVal;
  // `inner` only settles the type; the conversion starts from `which` itself. A 16-bit 5 becomes
  // the number 5, but the string "3" stays text and is later matched against option texts, not
  // used as an index.
  const bool isText = (inner->vt & ~VT_BYREF) == VT_BSTR;
  return choice.ChangeType(isText ? VT_BSTR : VT_I4, &which);
}

// CreateInstance refuses a null store, so the store-less engine is made here directly. RunPageFill
// answers E_FAIL on it.
HRESULT CreateEngine(IRulesDataStore* store, IReplayEngine** engine) {
  if (store) return CReplayEngineImpl::CreateInstance(store, engine);
  if (!engine) return E_POINTER;
  // The rules engine's own engine clicks and fires events; it has no fill scripts.
  CComPtr<CReplayEngineImpl> created = CreateFrameworkObject<CReplayEngineImpl>(nullptr);
  if (!created) return E_OUTOFMEMORY;
  *engine = created.Detach();
  return S_OK;
}

}  // namespace

HRESULT CReplayEngineImpl::CreateInstance(IRulesDataStore* store, IReplayEngine** engine) {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  if (!store) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  CComPtr<CReplayEngineImpl> created = CreateFrameworkObject<CReplayEngineImpl>(store);
  if (!created) return E_OUTOFMEMORY;
  *engine = created.Detach();
  return S_OK;
}

// The pointer is borrowed, with no reference added, so the caller's own reference must outlive its
// use.
CReplayEngineImpl* ReplayEngineImplOf(IReplayEngine* engine) { return dynamic_cast<CReplayEngineImpl*>(engine); }

void RegisterReplayEngineCreator() { SetReplayEngineCreator(&CreateEngine); }

void CReplayEngineImpl::FinishChange(IPageElement* element) {
  FireElementEvent(element, u"OnChange", nullptr);
  element->Blur();
}

HRESULT CReplayEngineImpl::SetText(IPageElement* element, const char16_t* text, BYTE password) {
  // The text may be a password: it is never traced.
  KV_TRACE_INFO(kTraceId, 11, password);
  if (!element || !text) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_INVALIDARG;
  }
  // A non-zero flag makes the call refuse an element that is not a password input, before the page
  // is touched.
  if (password && !IsPasswordInput(element)) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_INVALIDARG;
  }
  if (userEmulation_ && g_browserType != BROWSER_TYPE_IE) {
    element->Click();
    element->Focus();
  }
  // Set before the write, and also when emulation is off, so the element gets the current value
  // either way.
  if (g_browserType == BROWSER_TYPE_CHROME) element->SetEmulationOption(&userEmulation_);
  HRESULT hr = TagBegins(element, u"textarea") ? element->SetInnerText(text) : element->SetValue(text);
  if (SUCCEEDED(hr) && userEmulation_) FinishChange(element);
  return hr;
}

// S_FALSE says the element's own click failed and the dispatched event stood in for it. It passes
// SUCCEEDED, so AutoSubmitAfterFill takes it as a submitted form.
HRESULT CReplayEngineImpl::Click(IPageElement* element) {
  KV_TRACE_INFO(kTraceId, 14);
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 15);
    return E_INVALIDARG;
  }
  HRESULT hr = element->Click();
  if (SUCCEEDED(hr)) return hr;
  // Some elements refuse a scripted click; a dispatched mouse click still reaches their handlers.
  element->Focus();
  CComPtr<IPageEvent> event;
  CreateElementEvent(element, PAGE_EVENT_MOUSE_CLICK, event.Put());
  CComPtr<IPageMouseEvent> mouse = QueryAs<IPageMouseEvent>(event.Get());
  if (!mouse || FAILED(mouse->InitMouseEvent(1, 0, 0, 0, 0, 0)) || FAILED(element->DispatchEvent(event))) {
    KV_TRACE_ERROR(kTraceId, 16, static_cast<uint32_t>(hr));
    return E_FAIL;
  }
  return S_FALSE;
}

HRESULT CReplayEngineImpl::SelectIndex(IPageElement* element, LONG index) {
  if (userEmulation_) element->Focus();
  HRESULT hr = element->SetSelectedIndex(index);
  if (SUCCEEDED(hr) && userEmulation_) FinishChange(element);
  return hr;
}

HRESULT CReplayEngineImpl::SelectOption(IPageElement* element, VARIANT which) {
  KV_TRACE_INFO(kTraceId, 17, static_cast<uint32_t>(which.vt));
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 18);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 19, [&]() -> HRESULT {
    CComVariant choice;
    if (FAILED(ReadOptionChoice(which, choice))) {
      KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(which.vt));
      return E_INVALIDARG;
    }
    HRESULT tagRead = E_FAIL;
    if (!TagBegins(element, u"select", &tagRead)) {
      KV_TRACE_ERROR(kTraceId, 21);
      return FAILED(tagRead) ? E_FAIL : E_INVALIDARG;
    }
    if (g_browserType == BROWSER_TYPE_CHROME) element->SetEmulationOption(&userEmulation_);
    // A number goes straight to the element without a look at the options, so an out-of-range one
    // is for SetSelectedIndex to judge.
    if (choice.vt == VT_I4) return SelectIndex(element, choice.lVal);

    CComPtr<IPageElementList> options;
    ULONG count = 0;
    if (FAILED(element->GetOptions(options.Put())) || !options || FAILED(options->Count(&count))) {
      KV_TRACE_ERROR(kTraceId, 22);
      return E_FAIL;
    }
    if (choice.bstrVal) {
      const std::u16string_view wanted(choice.bstrVal, SysStringLen(choice.bstrVal));
      for (ULONG i = 0; i < count; ++i) {
        CComPtr<IPageElement> option;
        CComBSTR text;
        // An unreadable option is skipped but still counted, so `i` stays the option's position in
        // the page.
        if (FAILED(options->Item(i, option.Put())) || !option || FAILED(option->GetInnerText(&text))) continue;
        // Only the option's text is trimmed, and the first match wins. With options "One", " two "
        // and "Two", the text "TWO" selects index 1, while "two " matches nothing.
        if (WideEqualsIgnoreCase(TrimWide(text.View()), wanted)) return SelectIndex(element, static_cast<LONG>(i));
      }
    }
    KV_TRACE_ERROR(kTraceId, 23, count);
    return E_INVALIDARG;
  });
}

HRESULT CReplayEngineImpl::SetChecked(IPageElement* element, BYTE on) {
  KV_TRACE_INFO(kTraceId, 24, on ? u"On" : u"Off");
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 25);
    return E_INVALIDARG;
  }
  if (userEmulation_) element->Focus();
  if (g_browserType == BROWSER_TYPE_CHROME) element->SetEmulationOption(&userEmulation_);
  HRESULT hr = element->SetChecked(on ? TRUE : FALSE);
  if (SUCCEEDED(hr) && userEmulation_) FinishChange(element);
  return hr;
}

// What `detail` means depends on the event: a button name for mouse events, the characters to send
// for key events, nothing for the others.
HRESULT CReplayEngineImpl::FireElementEvent(IPageElement* element, const char16_t* eventName, const char16_t* detail) {
  if (!element || !eventName) {
    KV_TRACE_ERROR(kTraceId, 26);
    return E_INVALIDARG;
  }
  std::u16string name;
  if (!RunGuardedVoid(kTraceId, 27, [&] { name = eventName; })) return E_OUTOFMEMORY;
  if (name.empty()) return E_INVALIDARG;
  // The detail may be typed characters: only its length is traced.
  const std::u16string_view characters(detail ? detail : u"");
  KV_TRACE_INFO(kTraceId, 28, name, static_cast<uint32_t>(characters.size()));
  const ULONG kind = NamedEventKind(name);
  if (kind == 0) return E_INVALIDARG;

  CComPtr<IPageEvent> event;
  if (FAILED(CreateElementEvent(element, kind, event.Put())) || !event) {
    KV_TRACE_ERROR(kTraceId, 29, kind);
    return E_FAIL;
  }
  if (CComPtr<IPageMouseEvent> mouse = QueryAs<IPageMouseEvent>(event.Get())) {
    HRESULT hr = mouse->InitMouseEvent(MouseButton(detail), 0, 0, 0, 0, 0);
    return FAILED(hr) ? hr : element->DispatchEvent(event);
  }
  if (CComPtr<IPageKeyEvent> key = QueryAs<IPageKeyEvent>(event.Get())) {
    if (characters.empty()) return E_INVALIDARG;
    HRESULT hr = E_INVALIDARG;
    // One event object is set up anew for each character, so "ab" dispatches twice. The first
    // failure ends the loop, with the earlier characters already delivered.
    for (char16_t c : characters) {
      hr = key->InitKeyEvent(c, 0, 0, 0);
      if (SUCCEEDED(hr)) hr = element->DispatchEvent(event);
      if (FAILED(hr)) break;
    }
    return hr;
  }
  return element->DispatchEvent(event);
}

HRESULT CReplayEngineImpl::CreateElementEvent(IPageElement* element, ULONG kind, IPageEvent** event) {
  if (!event) return E_POINTER;
  *event = nullptr;
  if (!element || kind == 0) {
    KV_TRACE_ERROR(kTraceId, 30, kind);
    return E_INVALIDARG;
  }
  CComPtr<IPageDocument> document;
  if (FAILED(element->GetDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 31);
    return E_FAIL;
  }
  return document->CreateEvent(kind, event);
}

// Runs one step per line, in order. An unreadable step or a missing element ends the script with
// E_FAIL, and what earlier steps did stays done. The result tells only that the elements were
// found: what the actions return is not part of it. A script with no steps gives E_FAIL.
HRESULT CReplayEngineImpl::ExecuteAction(IPageDocument* document, const char16_t* script, ULONG index) {
  KV_TRACE_INFO(kTraceId, 32, index);
  if (!document || !script) {
    KV_TRACE_ERROR(kTraceId, 33);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 34, [&]() -> HRESULT {
    // Steps type values, so the script and its pieces stay on the wiping manager.
    const CWipingString copy(script);
    const std::u16string_view text = copy.ToView();
    HRESULT result = E_FAIL;
    ElementPropertyMap properties;
    CWipingString step, method, argument;
    // For "a\n\nb", `at` goes 0, 2, 3, 5: "a", an empty line that is passed over, then "b", which
    // ends where the text ends.
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find(u'\n', at);
      if (end == std::u16string_view::npos) end = text.size();
      const std::u16string_view line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      step.SetString(line.data(), static_cast<int32_t>(line.size()));
      // The map is reused, so properties left from the previous step would otherwise take part in
      // this search.
      ClearElementPropertyMap(properties);
      if (FAILED(ParseRecordedStep(step, method, argument, properties))) return E_FAIL;
      CComPtr<IPageElement> element;
      result = FindElementByDescription(properties, index, document, element.Put());
      if (FAILED(result) || !element) return E_FAIL;

      const std::u16string_view name = method.ToView();
      if (WideEqualsIgnoreCase(name, u"click")) {
        Click(element);
      } else if (WideEqualsIgnoreCase(name, u"type")) {
        // The password flag is 0, so a step may type into any kind of field without the password
        // check.
        SetText(element, argument, 0);
      } else if (WideEqualsIgnoreCase(name, u"select")) {
        CComVariant option(argument.ToView());
        SelectOption(element, option);
      } else if (WideEqualsIgnoreCase(name, u"set")) {
        // Only "false" and "off" clear the box; any other argument, even an empty one, checks it.
        const bool off = WideEqualsIgnoreCase(argument.ToView(), u"false") || WideEqualsIgnoreCase(argument.ToView(), u"off");
        SetChecked(element, off ? 0 : 1);
      }
    }
    return result;
  });
}

// Parses and searches as one step of ExecuteAction does, but only hands the element out. The
// method and argument are read because the parser yields them, and then dropped.
HRESULT CReplayEngineImpl::FindStepElement(IPageDocument* document, const char16_t* step, ULONG index,
                                           IPageElement** element) {
  KV_TRACE_INFO(kTraceId, 35, index);
  if (element) *element = nullptr;
  if (!document || !step) {
    KV_TRACE_ERROR(kTraceId, 36);
    return E_INVALIDARG;
  }
  return RunGuarded(E_FAIL, kTraceId, 37, [&]() -> HRESULT {
    ElementPropertyMap properties;
    CWipingString method, argument;
    HRESULT hr = ParseRecordedStep(step, method, argument, properties);
    if (FAILED(hr)) return hr;
    return FindElementByDescription(properties, index, document, element);
  });
}

// Relies on RunPageFill having checked store_. `dataName` picks the script in the store,
// `elementId` names the script element in the page.
HRESULT CReplayEngineImpl::InjectFillScript(IPageDocument* document, const char16_t* dataName,
                                            const char16_t* elementId) {
  CComBSTR text;
  if (FAILED(store_->GetDataByName(dataName, &text)) || !text) {
    KV_TRACE_ERROR(kTraceId, 38, dataName);
    return E_FAIL;
  }
  if (FAILED(document->InjectScript(text, elementId))) {
    KV_TRACE_ERROR(kTraceId, 39, elementId);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CReplayEngineImpl::RunPageFill(IPageElement* element, const char16_t* function, SAFEARRAY* arguments) {
  KV_TRACE_INFO(kTraceId, 40, function);
  if (!element || !function) {
    KV_TRACE_ERROR(kTraceId, 41);
    return E_INVALIDARG;
  }
  if (!store_) {
    KV_TRACE_ERROR(kTraceId, 42);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 43, [&]() -> HRESULT {
    CComPtr<IPageDocument> document;
    if (FAILED(element->GetDocument(document.Put())) || !document) {
      KV_TRACE_ERROR(kTraceId, 44);
      return E_FAIL;
    }
    CComPtr<IPageElement> present;
    document->GetElementById(kFillScriptId, present.Put());
    if (!present)
      if (FAILED(InjectFillScript(document, u"waxjsfill.js", kFillScriptId))) return E_FAIL;
    if (FAILED(InjectFillScript(document, u"waxutils.js", u"waxutils.js"))) return E_FAIL;
    // Only the fill gets the click and focus. For "zuzDelaySubmit" the element can be the login
    // button itself, and a click here would press it before the page function runs.
    if (WideStartsWithIgnoreCase(function, kPlaceholderFill)) {
      element->Click();
      element->Focus();
    }
    // The array stays the caller's: the value only carries it.
    VARIANT packed;
    // A plain VARIANT is used because a CComVariant would destroy the caller's array on leaving
    // the scope.
    VariantInit(&packed);
    packed.vt = VT_ARRAY | VT_VARIANT;
    packed.parray = arguments;
    CComVariant result;
    // The 10 must match kScriptArgumentCount, the length of the array the helper builds. The page
    // function's own return value lands in `result` and is dropped; the caller gets only the
    // HRESULT of the call.
    return document->CallFunction(function, &packed, 10, &result);
  });
}
