/*
 * Gathers one detection's forms and sends each placed input and text to the form whose rectangle
 * holds it. Init has to come first: it lists the page form at position 0, which takes what no
 * other form holds, and may add the page-wide form and the page's FORMs. Placement then gives an
 * element to the page-wide form, while there is one, and to one listed form. forms_ and formIndex_
 * share their positions, so ListForm fills both. The element collections are built at the first
 * request and then kept, so elements should be placed before they are asked for.
 */
#include "engine/detection/FormResultsImpl.h"

#include <new>
#include <vector>

#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/ModelGetters.h"
#include "platform/win32/Rect.h"
#include "engine/detection/SignInHost.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("8BBA8C9E-FDE3-4C3D-95BC-2119AF8DB02C");

// Preference flags read here.
constexpr uint32_t kWithoutFieldSetsFlag = 0x20000;
constexpr uint32_t kNoPageWideFormFlag = 0x40000;
constexpr uint32_t kChromePageFormsFlag = 0x200000;

// Room made in the form list when the results are made.
constexpr size_t kFormsAtFirst = 8;
// A form's share of the controls stays small: past it, doubling costs little for each input.
constexpr size_t kMostInputShare = 64;

// The rectangle of elements the page does not lay out.
constexpr RECT kZeroRect{0, 0, 0, 0};

// Every listed form is one of ours: AddForm turns any other away.
CFormImpl* FormImplOf(IForm* form) { return static_cast<CFormImpl*>(form); }

bool HoldsRect(const RECT& formRect, const RECT& rect) { return CFormRectIndex::Holds(formRect, rect); }

}  // namespace

CFormResultsImpl::~CFormResultsImpl() {
  pageWideForm_.Reset();
  name_.Empty();
}

// The page-wide form and the name stay until the destructor, so GetCurrentForm and GetName can
// still answer afterwards. The list and the index go together, because the index holds positions
// in the list.
HRESULT CFormResultsImpl::Uninitialize() {
  document_.Reset();
  preferences_.Reset();
  formsCollection_.Reset();
  inputsCollection_.Reset();
  textsCollection_.Reset();
  lastHit_.Reset();
  pageForm_.Reset();
  languages_.Reset();
  forms_.clear();
  // At the last release the destructor frees the index.
  if (!ReleasingLast()) formIndex_.Clear();
  return S_OK;
}

HRESULT CFormResultsImpl::Init(uint32_t sourceId, IFrameworkObject* page, IParsePreferences* preferences,
                               uint32_t browserType) {
  if (sourceId == 0 || !page || !preferences) {
    KV_TRACE_ERROR(kTraceId, 1, sourceId);
    return E_INVALIDARG;
  }
  sourceId_ = sourceId;

  CComPtr<IPageDocument> document;
  if (browserType == BROWSER_TYPE_CHROME) {
    CComPtr<IChromePageObject> chromePage = QueryAs<IChromePageObject>(page);
    if (!chromePage) {
      KV_TRACE_ERROR(kTraceId, 2);
      return E_INVALIDARG;
    }
    document = chromePage.Get();
  } else {
    document = QueryAs<IPageDocument>(page);
  }
  // Chrome never gets here without a document: its branch has set one or returned.
  if (!document) {
    CComPtr<IPageElement> element = QueryAs<IPageElement>(page);
    if (!element) {
      KV_TRACE_ERROR(kTraceId, 3);
      return E_INVALIDARG;
    }
    if (FAILED(element->GetDocument(document.Put())) || !document) {
      KV_TRACE_ERROR(kTraceId, 4);
      return E_FAIL;
    }
  }
  document_ = document;
  preferences_ = preferences;
  uint32_t flags = 0;
  preferences_->GetFlags(&flags);

  // Every placement falls back on the page form: results without one would lose elements.
  CComPtr<CFormImpl> pageForm;
  HRESULT hr = CreateForm(sourceId_, document_, preferences_, pageForm);
  if (FAILED(hr) || !pageForm) {
    KV_TRACE_ERROR(kTraceId, 5, static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The rectangle has to be set before ListForm, which copies it into the index once; a later
  // change would not reach the index.
  pageForm->SetRect(kNoRect);
  hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    forms_.reserve(kFormsAtFirst);  // the page form and the first FORMs without growing one by one
    ListForm(pageForm.Get());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  pageForm_ = pageForm;

  // In Chrome the extension's reply brings the other forms.
  if (browserType == BROWSER_TYPE_CHROME && !(flags & kChromePageFormsFlag)) return S_OK;
  // S_FALSE is still a success: the page form is listed and takes the elements. Without a
  // page-wide form, CommitCurrentForm and GetCurrentForm return E_FAIL.
  if (flags & kNoPageWideFormFlag) return S_FALSE;

  CComPtr<CFormImpl> pageWideForm;
  hr = CreateForm(sourceId_, document_, preferences_, pageWideForm);
  if (FAILED(hr) || !pageWideForm) {
    KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // This form stays out of forms_ for now, so FormForRect cannot find it; AddInput and FileText
  // hand it each element separately.
  pageWideForm->SetRect(kPageWideFormRect);
  pageWideForm_ = pageWideForm;

  CComPtr<IPageElementList> formElements;
  ULONG count = 0;
  // Not being able to read the FORMs is no failure, since the page form and the page-wide form can
  // already take every element.
  if (FAILED(document_->GetForms(formElements.Put())) || !formElements || FAILED(formElements->Count(&count))) {
    KV_TRACE_WARNING(kTraceId, 8);
    return S_OK;
  }
  uint8_t withoutFieldSets = (flags & kWithoutFieldSetsFlag) ? 1 : 0;
  // A document without a FIELDSET spares every form its own search for one.
  if (!withoutFieldSets && count > 0 && !DocumentHasFieldSet()) withoutFieldSets = 1;
  bool skipped = false;
  for (ULONG i = 0; i < count; ++i) {
    CComPtr<IPageElement> formElement;
    if (FAILED(formElements->Item(i, formElement.Put())) || !formElement) continue;
    hr = AddPageForm(formElement, withoutFieldSets);
    // Only an empty rectangle turns the final result into S_FALSE; a form that fails is traced and
    // leaves the result as it was.
    if (hr == S_FALSE) skipped = true;
    else if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 9, i, static_cast<uint32_t>(hr));  // its elements go to the page form
  }
  return skipped ? S_FALSE : S_OK;
}

bool CFormResultsImpl::DocumentHasFieldSet() const {
  CComPtr<IPageElementList> fieldSets;
  ULONG count = 0;
  // Unknown is taken as yes: each form then looks for itself.
  if (FAILED(document_->GetElementsByTagName(u"fieldset", fieldSets.Put())) || !fieldSets ||
      FAILED(fieldSets->Count(&count)))
    return true;
  return count > 0;
}

HRESULT CFormResultsImpl::AddPageForm(IPageElement* formElement, uint8_t withoutFieldSets) {
  if (!formElement) return E_INVALIDARG;
  if (!preferences_) return E_FAIL;
  CComPtr<CFormImpl> form;
  if (FAILED(CreateFormFromElements(sourceId_, formElement, preferences_, withoutFieldSets, form)) || !form) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_FAIL;
  }
  // The form read its element's rectangle as it was made.
  if (IsRectEmpty(form->Rect())) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    form->SetPageDocument(document_);
    ListForm(form.Get());
    return S_OK;
  });
}

HRESULT CFormResultsImpl::AddForm(IForm* form) {
  if (!form) return E_INVALIDARG;
  // Placement adds elements to listed forms, which only our own forms take.
  auto* formImpl = dynamic_cast<CFormImpl*>(form);
  if (!formImpl) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    // Listing comes first because it can throw: a form that could not be listed keeps its own
    // source id.
    ListForm(form);
    formImpl->SetSourceId(sourceId_);
    return S_OK;
  });
}

// Turns the page-wide form into an ordinary listed form at the end of the list. From then on
// elements reach it only by its rectangle, and forms listed earlier win over it. A second call
// returns E_FAIL. If listing throws, pageWideForm_ is kept and the call can be repeated.
HRESULT CFormResultsImpl::CommitCurrentForm() {
  if (!pageWideForm_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    ListForm(pageWideForm_.Get());
    pageWideForm_.Reset();
    // A collection handed out earlier was built without this form; dropping it makes the next
    // GetForms build a new one.
    formsCollection_.Reset();
    return S_OK;
  });
}

bool CFormResultsImpl::IsSignInPage(bool* unparsable) {
  *unparsable = false;
  const std::u16string signInHost = GetSignInHost();
  if (signInHost.empty()) return false;
  CComBSTR address;
  // A name given through SetName stands for the page's address; the document is asked only when
  // there is none.
  if (name_.IsEmpty() && document_) document_->GetUrl(&address);
  CUrlCracker url;
  if (!CrackUrl(url, name_.IsEmpty() ? address.View() : name_.View(), 0)) {
    *unparsable = true;
    return false;
  }
  return WideEqualsIgnoreCase(url.GetHostName(), signInHost);
}

// The position filed is the form's place in forms_: the third form listed is filed as 2, and
// FormForRect reads forms_[2] when the index answers 2. New forms must therefore go to the end,
// and none may be taken out of the middle.
void CFormResultsImpl::ListForm(IForm* form) {
  RECT rect{};
  form->GetRect(&rect);
  forms_.emplace_back(form);
  try {
    formIndex_.Add(rect, forms_.size() - 1);
  } catch (...) {
    forms_.pop_back();
    throw;
  }
}

HRESULT CFormResultsImpl::FindFormForRect(const RECT& rect, CComPtr<CFormImpl>& form) {
  form = FormForRect(rect);
  return form ? S_OK : E_FAIL;
}

// The last hit is tried first and by a wider rule than the index: the middle of the element's top
// edge is enough. With a last hit of (0,0)-(400,100), an element at (10,90)-(110,130) has its
// centre at (60,110), below the form, but its top middle (60,90) lies inside, so it stays there.
// The answer can thus depend on the order of placement, and a last hit that matches skips the
// sign-in rule below.
CFormImpl* CFormResultsImpl::FormForRect(const RECT& rect) {
  const LONG centreX = RectCentreX(rect);
  if (lastHit_) {
    const RECT& hitRect = lastHit_->Rect();
    if (HoldsRect(hitRect, rect) || PtInRect(hitRect, centreX, rect.top)) return lastHit_.Get();
  }

  CFormImpl* found = nullptr;
  // Only a form found through the index becomes the last hit; the sign-in choice and the fall back
  // to the page form are not remembered.
  if (const size_t first = formIndex_.FirstHolding(rect); first != CFormRectIndex::kNone) {
    found = FormImplOf(forms_[first]);
    lastHit_ = found;
  }

  // The rule is for an element without a layout when the page form and just one other form are
  // listed. On the sign-in host it goes to that other form, whatever the index found. If the
  // address cannot be parsed it goes to the page form, even when the index found another. On any
  // other host, or with the rule off, the index's answer stands.
  if (forms_.size() == 2 && EqualRect(rect, kZeroRect)) {
    bool unparsable = false;
    if (IsSignInPage(&unparsable))
      found = FormImplOf(forms_[1]);
    else if (unparsable)
      found = nullptr;
  }

  return found ? found : pageForm_.Get();
}

// The result is that of the form found for `rect`; a failure in the page-wide form is only traced.
// The page-wide form is filled first, so it can hold the element even when E_FAIL comes back.
template <class Input>
HRESULT CFormResultsImpl::AddInput(const RECT& rect, Input* element, const RECT& ownRect) {
  // A kindless element is refused by each form, as either would refuse it alone.
  const bool typed = element->GetInputType(nullptr) != 0;
  auto addTo = [&](CFormImpl* form) {
    return typed ? form->AddTypedElement(element, ownRect) : form->AddElement(element, ownRect);
  };
  if (pageWideForm_) {
    HRESULT hr = addTo(pageWideForm_.Get());
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 15, static_cast<uint32_t>(hr));
  }
  CFormImpl* form = FormForRect(rect);
  if (!form) return E_FAIL;
  return addTo(form);
}

HRESULT CFormResultsImpl::AddInputElement(const RECT& rect, IInputElement* element) {
  if (!element) return E_INVALIDARG;
  RECT own{};
  element->GetRect(&own);
  return AddInput(rect, element, own);
}

HRESULT CFormResultsImpl::AddControl(const RECT& rect, CInputElementImpl* control) {
  if (!control) return E_INVALIDARG;
  return AddInput(rect, control, rect);
}

void CFormResultsImpl::ExpectControls(size_t count) {
  if (pageWideForm_) pageWideForm_->ExpectInputs(count);
  // Which form takes how many is known only as they are placed: an even share each, made when a
  // form's first input comes, adds up to about the controls there are; a big form grows past it.
  // A share within the room a list makes anyway changes nothing.
  if (forms_.empty() || count <= CFieldSetGroupImpl::kFirstRoom * forms_.size()) return;
  // The share is rounded up and then capped: once past the check above, 100 controls over 3 forms
  // give (100 + 2) / 3 = 34 each, while 1000 over 3 would give 334 and are held to 64.
  const size_t share = std::min(kMostInputShare, (count + forms_.size() - 1) / forms_.size());
  for (const CComPtr<IForm>& form : forms_) FormImplOf(form.Get())->ExpectInputShare(share);
}

HRESULT CFormResultsImpl::AddTextElement(const RECT& rect, const char16_t* text, ITextElement* element) {
  if (!text || !element) return E_INVALIDARG;
  return AddTextElement(rect, std::u16string_view(text), element);
}

HRESULT CFormResultsImpl::AddTextElement(const RECT& rect, std::u16string_view text, ITextElement* element) {
  if (!element) return E_INVALIDARG;
  return FileText(rect, CFormImpl::TextKey(text), element);
}

HRESULT CFormResultsImpl::AddTextElement(const RECT& rect, CTextElementImpl* element) {
  if (!element) return E_INVALIDARG;
  return FileText(rect, CFormImpl::TextKey(*element), element);
}

HRESULT CFormResultsImpl::FileText(const RECT& rect, const CFormImpl::TextKey& key, ITextElement* element) {
  // One key, one hash, for both forms.
  if (pageWideForm_) {
    HRESULT hr = pageWideForm_->AddTextElement(key, element);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 16, static_cast<uint32_t>(hr));
  }
  CFormImpl* form = FormForRect(rect);
  if (!form) return E_FAIL;
  return form->AddTextElement(key, element);
}

// The copy is made before name_ is touched, so a failed allocation leaves the old name in place.
HRESULT CFormResultsImpl::SetName(const char16_t* name) {
  if (!name) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 17, [&]() -> HRESULT {
    CComBSTR copy(name);
    if (!copy) throw std::bad_alloc();
    name_ = std::move(copy);
    return S_OK;
  });
}

// The page-wide form is reached only once CommitCurrentForm has listed it.
void CFormResultsImpl::IndexFormElements() {
  for (const CComPtr<IForm>& form : forms_) FormImplOf(form)->IndexFieldTypes();
}

HRESULT CFormResultsImpl::GetForms(IElementCollection** forms) {
  if (!forms) return E_POINTER;
  *forms = nullptr;
  if (!formsCollection_) {
    // Anything but S_OK counts as a failure, other success codes included, and nothing is cached,
    // so the next call tries again.
    if (CCollectionImpl::Create(forms_, formsCollection_.Put()) != S_OK || !formsCollection_) {
      formsCollection_.Reset();
      return E_FAIL;
    }
  }
  return HandOut(formsCollection_, forms);
}

HRESULT CFormResultsImpl::GetDocument(IPageDocument** document) { return HandOut(document_, document); }

HRESULT CFormResultsImpl::GetParsePreferences(IParsePreferences** preferences) {
  return HandOut(preferences_, preferences);
}

// `listOf` names the form's getter, so that inputs and texts share this one walk. A form whose
// list cannot be read and an item that does not answer `I` are passed over without failing the
// whole. The result keeps the order of the forms and, within each, of its items.
template <class I>
HRESULT CFormResultsImpl::CollectFromForms(HRESULT (IForm::*listOf)(IElementCollection**),
                                           CComPtr<IElementCollection>& cache, IElementCollection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!cache) {
    HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 18, [&]() -> HRESULT {
      std::vector<CComPtr<I>> items;
      for (const CComPtr<IForm>& form : forms_) {
        CComPtr<IElementCollection> list;
        uint32_t count = 0;
        if (FAILED((form.Get()->*listOf)(list.Put())) || !list || FAILED(list->Count(&count))) continue;
        for (uint32_t i = 0; i < count; ++i) {
          CComPtr<IFrameworkObject> item;
          if (FAILED(list->Item(i, item.Put())) || !item) continue;
          if (CComPtr<I> wanted = QueryAs<I>(item.Get())) items.push_back(std::move(wanted));
        }
      }
      // An empty result is not cached: a call made before anything was placed fails, and a later
      // one looks again.
      if (items.empty()) return E_FAIL;
      CComPtr<IElementCollection> built;
      if (CCollectionImpl::Create(items, built.Put()) != S_OK || !built) return E_FAIL;
      cache = built;
      return S_OK;
    });
    if (FAILED(hr)) return hr;
  }
  return HandOut(cache, out);
}

HRESULT CFormResultsImpl::GetInputElements(IElementCollection** inputs) {
  return CollectFromForms<IInputElement>(&IForm::GetElements, inputsCollection_, inputs);
}

HRESULT CFormResultsImpl::GetTextElements(IElementCollection** texts) {
  return CollectFromForms<ITextElement>(&IForm::GetTextElements, textsCollection_, texts);
}

uint8_t CFormResultsImpl::IsTimedOut(uint8_t* timedOut) { return Report(timedOut_, timedOut); }

HRESULT CFormResultsImpl::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (name_.IsEmpty()) return E_FAIL;
  BSTR copy = name_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *name = copy;
  return S_OK;
}

uint8_t CFormResultsImpl::IsRightToLeft(uint8_t* rightToLeft) {
  if (!directionKnown_) {
    CComPtr<IPageElement> body;
    // Without a body the answer is 0 but directionKnown_ stays unset, so a later call asks the
    // page again.
    if (!document_ || FAILED(document_->GetBody(body.Put())) || !body) return Report(uint8_t{0}, rightToLeft);
    // The body's own "dir" decides; without one, the direction the page computed for it.
    CComBSTR direction;
    body->GetAttribute(u"dir", &direction);
    if (direction.IsEmpty()) body->GetStyleProperty(u"direction", &direction);
    // Only the start is compared, ignoring case: "RTL" gives 1, "ltr" or no direction at all gives
    // 0.
    rightToLeft_ = WideStartsWithIgnoreCase(direction.View(), u"rtl") ? 1 : 0;
    directionKnown_ = 1;
  }
  return Report(rightToLeft_, rightToLeft);
}

HRESULT CFormResultsImpl::GetLanguages(IStringCollection** languages) { return HandOut(languages_, languages); }

HRESULT CFormResultsImpl::GetCurrentForm(IForm** form) {
  if (!form) return E_POINTER;
  *form = nullptr;
  if (!pageWideForm_) return E_FAIL;
  *form = pageWideForm_.Get();
  (*form)->AddRef();
  return S_OK;
}

uint32_t CFormResultsImpl::GetState(uint32_t* state) { return Report(state_, state); }

HRESULT CreateFormResults(uint32_t sourceId, IFrameworkObject* page, IParsePreferences* preferences,
                          uint32_t browserType, CComPtr<CFormResultsImpl>& out) {
  out.Reset();
  if (sourceId == 0 || browserType == 0 || !page || !preferences) {
    KV_TRACE_ERROR(kTraceId, 19, sourceId, browserType);
    return E_INVALIDARG;
  }
  CComPtr<CFormResultsImpl> results = CreateFrameworkObject<CFormResultsImpl>();
  if (!results) return E_OUTOFMEMORY;
  const HRESULT hr = results->Init(sourceId, page, preferences, browserType);
  if (FAILED(hr)) return hr;
  out = std::move(results);
  // Init's own code is passed on rather than S_OK, so that the caller can see an S_FALSE.
  return hr;
}
