// The fill page scripts: the argument list of "zuzPlaceHolderFillEx" and "zuzDelaySubmit", the
// value fill through the page, the submit after a login fill and the login button's page index.
#include "engine/filling/FillingSupport.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/filling/ReplayEngineImpl.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/RecordedStep.h"
#include "engine/model/ReplayEngine.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "framework/Trace.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/SecureWipe.h"

namespace {

constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");
constexpr ULONG kScriptArgumentCount = 10;
constexpr uint32_t kButtonRole = 4;

// The slot owns the new string, and destroying the array frees it. A null text gives a null BSTR,
// which counts as an empty string.
void SetText(VARIANT& slot, const char16_t* text) {
  slot.vt = VT_BSTR;
  slot.bstrVal = text ? SysAllocString(text) : nullptr;
}

}  // namespace

// Overwrites the texts in place and leaves the array whole, so it must still be destroyed
// afterwards. Slots that hold numbers or flags are passed over.
void WipeScriptArgumentTexts(SAFEARRAY* array) {
  if (!array) return;
  VARIANT* items = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items))) || !items) return;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  // The data pointer starts at the first element whatever the lower bound is, so the index runs
  // from zero: bounds 0 and 9 give ten rounds. The starting values 0 and -1 give none when the
  // bounds cannot be read.
  for (LONG i = 0; i <= upper - lower; ++i)
    if (items[i].vt == VT_BSTR && items[i].bstrVal) SecureWipe(items[i].bstrVal, SysStringByteLen(items[i].bstrVal));
  SafeArrayUnaccessData(array);
}

void CScriptArguments::Attach(SAFEARRAY* array) {
  Reset();
  array_ = array;
}

void CScriptArguments::Reset() {
  if (!array_) return;
  // The wipe comes first because destroying the array frees the strings without clearing them.
  WipeScriptArgumentTexts(array_);
  SafeArrayDestroy(array_);
  array_ = nullptr;
}

// Old arguments are dropped before any check, so a failing call never leaves those of an earlier
// element behind.
HRESULT FormFillingHelper::BuildScriptArguments(IInputElement* element, const char16_t* text,
                                                CScriptArguments& arguments) {
  arguments.Reset();
  if (!element) return E_INVALIDARG;
  if (!replayEngine_) {
    KV_TRACE_ERROR(kTraceId, 40);
    return E_FAIL;
  }
  // Only the element's own page element: one found again by description is not the script's.
  CComPtr<IPageElement> pageElement;
  if (FAILED(element->GetPageElement(pageElement.Put())) || !pageElement) {
    KV_TRACE_ERROR(kTraceId, 41);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 42, [&]() -> HRESULT {
    CComBSTR styleName, styleValue;
    uint8_t asProperty = 0;
    BuildHighlightStyle(element, &styleName, &styleValue, &asProperty);
    const uint32_t inputType = InputTypeOf(element);
    const uint32_t fieldType = FieldTypeOf(element);
    uint32_t role = RoleOf(element);
    if (role == 0) role = 1;

    CComBSTR description;
    if (FAILED(DescribeElement(pageElement, &description)) || !description) {
      KV_TRACE_ERROR(kTraceId, 43);
      return E_FAIL;
    }
    // Built on first use and kept in formDescription_ for later elements of the same form. A
    // failure here is tolerated: slot 1 then carries an empty text.
    if (!formDescription_ && form_) {
      CComPtr<IPageElement> formElement;
      if (SUCCEEDED(form_->GetPageElement(formElement.Put())) && formElement)
        DescribeElement(formElement, &formDescription_);
    }

    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, kScriptArgumentCount);
    if (!array) return E_OUTOFMEMORY;
    // Handed over at once, so that each return below leaves the array with an owner that can wipe
    // and destroy it.
    arguments.Attach(array);
    VARIANT* items = nullptr;
    if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items))) || !items) return E_FAIL;
    // The text goes in once, straight into the array, so that the wipe reaches its only copy.
    SetText(items[0], description);
    SetText(items[1], formDescription_ ? formDescription_.m_str : u"");
    SetText(items[2], text ? text : u"");
    items[3].vt = VT_I4;
    items[3].lVal = static_cast<LONG>(fieldType);
    items[4].vt = VT_I4;
    items[4].lVal = static_cast<LONG>(inputType);
    items[5].vt = VT_I4;
    items[5].lVal = static_cast<LONG>(role);
    items[6].vt = VT_BOOL;
    // A VARIANT_BOOL true is -1, not 1, hence the explicit constants.
    items[6].boolVal = NeedsEventFill(element) ? VARIANT_TRUE : VARIANT_FALSE;
    SetText(items[7], styleName);
    SetText(items[8], styleValue);
    items[9].vt = VT_BOOL;
    items[9].boolVal = asProperty ? VARIANT_TRUE : VARIANT_FALSE;
    // A locked array cannot be destroyed, so the access must end before Reset gets to it.
    SafeArrayUnaccessData(array);
    return S_OK;
  });
}

// RunPageFill is not part of IReplayEngine, so the concrete engine is needed. The array is only
// lent: `arguments` still has to wipe and destroy it after the call.
HRESULT FormFillingHelper::CallPageFunction(IPageElement* pageElement, const char16_t* function,
                                            const CScriptArguments& arguments) {
  CReplayEngineImpl* engine = ReplayEngineImplOf(replayEngine_);
  if (!engine) {
    KV_TRACE_ERROR(kTraceId, 44);
    return E_FAIL;
  }
  return engine->RunPageFill(pageElement, function, arguments.Array());
}

// `described` supplies the argument list, while `pageElement` is the one clicked, focused and used
// to reach the page. No success code comes back: callers must read E_ABORT as done.
HRESULT FormFillingHelper::PlaceholderFill(IInputElement* described, IPageElement* pageElement, const char16_t* text) {
  CScriptArguments arguments;
  HRESULT hr = BuildScriptArguments(described, text, arguments);
  if (FAILED(hr)) return hr;
  hr = CallPageFunction(pageElement, u"zuzPlaceHolderFillEx", arguments);
  // The page wrote the field and marks it from the arguments: no highlight, no failure.
  return SUCCEEDED(hr) ? E_ABORT : hr;
}

// Tries three ways in turn: the site's rules, the login button, then the form around the login
// field. A later way is tried only when the earlier one was unavailable or failed.
HRESULT FormFillingHelper::AutoSubmitAfterFill() {
  if (!form_) return E_INVALIDARG;
  CComPtr<IPageDocument> document;
  if (FAILED(form_->GetPageDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 45);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 46, [&]() -> HRESULT {
    HRESULT result = E_FAIL;
    CComPtr<IRulesEngine> holder;
    if (CRulesEngineImpl* rules = SiteRulesEngineOf(form_, holder)) {
      rules->Run(document, store_);
      result = rules->SubmitForm();
      // E_ABORT ends the attempts just as a success does; another failure falls through to the
      // button.
      if (SUCCEEDED(result) || result == E_ABORT) return result;
    }
    if (!replayEngine_) return E_FAIL;

    CComPtr<IInputElement> login, button;
    CComPtr<IElementCollection> elements;
    uint32_t count = 0;
    if (SUCCEEDED(form_->GetElements(elements.Put())) && elements) elements->Count(&count);
    // Stops at the first button, so only a login field ahead of it is noticed. Roles 1, 2, 4 give
    // the first element as login and the third as button; roles 4, 1 give a button and no login.
    for (uint32_t i = 0; i < count && !button; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(elements->Item(i, item.Put())) || !item) continue;
      CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
      if (!input) continue;
      const uint32_t role = RoleOf(input);
      if ((role == 1 || role == 2) && !login) login = input;
      if (role == kButtonRole) button = input;
    }

    CComPtr<IPageElement> buttonElement;
    if (button && SUCCEEDED(FindPageElement(button, buttonElement.Put())) && buttonElement) {
      if (scriptFill_) {
        CScriptArguments arguments;
        result = BuildScriptArguments(button, u"b", arguments);
        if (SUCCEEDED(result)) result = CallPageFunction(buttonElement, u"zuzDelaySubmit", arguments);
      } else {
        result = replayEngine_->Click(buttonElement);
      }
      if (SUCCEEDED(result)) {
        KV_TRACE_VERBOSE(kTraceId, 47, static_cast<uint32_t>(result));
        return result;
      }
    }

    IInputElement* target = login ? login.Get() : button.Get();
    // With no field and no button, the answer is the rules' failure, or E_FAIL when no rules ran.
    if (!target) return result;
    CComPtr<IPageElement> targetElement, formElement;
    if (FAILED(FindPageElement(target, targetElement.Put())) || !targetElement ||
        FAILED(targetElement->GetForm(formElement.Put())) || !formElement) {
      KV_TRACE_ERROR(kTraceId, 48);
      return E_FAIL;
    }
    if (scriptFill_) {
      // BuildScriptArguments takes a model element with a page element of its own, so the live
      // form is wrapped in a temporary one. The first failure skips the steps after it and is the
      // result.
      CComPtr<CInputElementImpl> formModel;
      result = CreateInputElement(0, static_cast<uint32_t>(ElementType::Form), formModel);
      if (SUCCEEDED(result)) result = formModel->AttachPageElement(formElement);
      CScriptArguments arguments;
      if (SUCCEEDED(result)) result = BuildScriptArguments(formModel, u"f", arguments);
      // Here targetElement only leads to the document; the form itself is named by the description
      // in slot 0.
      if (SUCCEEDED(result)) result = CallPageFunction(targetElement, u"zuzDelaySubmit", arguments);
    } else {
      result = formElement->Submit();
    }
    KV_TRACE_VERBOSE(kTraceId, 47, static_cast<uint32_t>(result));
    return result;
  });
}

// `index` is written only when a page index was read. S_OK also comes back when the form has no
// button or the button is not found in the page, so callers must set a recognisable value
// beforehand.
HRESULT FormFillingHelper::GetLoginButtonIndex(int32_t* index) {
  if (!index) return E_POINTER;
  if (g_browserType != BROWSER_TYPE_CHROME) return E_NOTIMPL;
  if (!form_) return E_INVALIDARG;
  CComPtr<IPageDocument> document;
  if (FAILED(form_->GetPageDocument(document.Put())) || !document || !replayEngine_) return E_FAIL;
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  if (FAILED(form_->GetElements(elements.Put())) || !elements || FAILED(elements->Count(&count))) return E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input || RoleOf(input) != kButtonRole) continue;
    CComPtr<IPageElement> pageElement;
    if (FAILED(FindPageElement(input, pageElement.Put())) || !pageElement) return S_OK;
    LONG found = -1;
    HRESULT hr = pageElement->GetPageIndex(&found);
    if (FAILED(hr)) return hr;
    *index = found;
    return S_OK;
  }
  return S_OK;
}
