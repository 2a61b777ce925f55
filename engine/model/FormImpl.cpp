#include "engine/model/FormImpl.h"

#include <algorithm>

#include "platform/win32/UrlAuthority.h"
#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/CollectionUtils.h"
#include "platform/win32/Format.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/PageDocumentImpl.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "platform/win32/Rect.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("7F3B2A94-C51E-4D08-8E6B-A1D94F27C35E");

constexpr uint32_t kReadingOrderFlag = 0x80;

// An action written as "https://user:password@host/..." keeps its credentials out of every record
// that travels on: the authority loses everything up to its last "@" (the cracker's own split).
std::u16string WithoutUserInfo(std::u16string_view url) {
  // The authority as the browser reads it: "https://evil.test\@bank.example/" has no user part.
  UrlAuthorityParts parts;
  if (!SplitUrlAuthority(url, &parts) || !parts.hasUserInfo) return std::u16string(url);
  const size_t at = parts.scheme.size() + 3 + parts.userInfo.size();
  std::u16string cut(url.substr(0, parts.scheme.size() + 3));
  cut += url.substr(at + 1);
  return cut;
}

bool IsHttpScheme(const CUrlCracker& url) {
  return url.GetScheme() == URL_SCHEME_HTTP || url.GetScheme() == URL_SCHEME_HTTPS;
}

}  // namespace

HRESULT CFormImpl::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  *rect = rect_;
  return S_OK;
}

uint32_t CFormImpl::GetCategory(uint32_t* category) { return Report(category_, category); }

HRESULT CFormImpl::GetLanguages(IStringCollection** languages) { return HandOut(languages_, languages); }
HRESULT CFormImpl::GetAttributes(INameValueCollection** attributes) { return HandOut(attributes_, attributes); }
HRESULT CFormImpl::GetPreferences(IParsePreferences** preferences) { return HandOut(preferences_, preferences); }

HRESULT CFormImpl::GetPageElement(IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!pageElement_) {
    if (!pageDocument_) return E_FAIL;
    CComPtr<IPageElement> found;
    if (g_browserType == BROWSER_TYPE_CHROME) {
      // The page script's element of our number; -1 goes as 4294967295.
      CComVariant index(static_cast<uint32_t>(index_));
      CComPtr<IPageElementList> list;
      if (FAILED(pageDocument_->CallElementFunction(u"zuzGetElement", &index, 1, list.Put())) || !list) return E_FAIL;
      if (FAILED(list->Item(0, found.Put())) || !found) return E_FAIL;
    } else {
      // Only a form of the whole document stands for its body.
      if (!EqualRect(rect_, kNoRect)) return E_FAIL;
      if (FAILED(pageDocument_->GetBody(found.Put())) || !found) return E_FAIL;
    }
    pageElement_ = found;
  }
  *element = pageElement_;
  (*element)->AddRef();
  return S_OK;
}

HRESULT CFormImpl::GetPageDocument(IPageDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!pageDocument_) {
    CComPtr<IPageElement> element;
    if (FAILED(GetPageElement(element.Put())) || !element) return E_FAIL;
    CComPtr<IPageDocument> found;
    if (FAILED(element->GetDocument(found.Put())) || !found) return E_FAIL;
    pageDocument_ = found;
  }
  *document = pageDocument_;
  (*document)->AddRef();
  return S_OK;
}

HRESULT CFormImpl::FindActionUrl() {
  CComPtr<IPageElement> element;
  if (SUCCEEDED(GetPageElement(element.Put())) && element) {
    CComBSTR action;
    element->GetAttribute(u"action", &action);
    CUrlCracker url;
    if (action && CrackUrl(url, action.View(), URL_NO_ENCODE) && IsHttpScheme(url)) {
      actionUrl_ = WithoutUserInfo(action.View());
      if (!actionUrl_) return E_OUTOFMEMORY;
      return S_OK;
    }
  }
  // A relative or script action: the page's own address without its query.
  actionUrl_.Empty();
  if (!pageDocument_ && element) {
    CComPtr<IPageDocument> document;
    if (SUCCEEDED(element->GetDocument(document.Put())) && document) pageDocument_ = document;
  }
  if (!pageDocument_) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_FAIL;
  }
  CComBSTR address;
  CUrlCracker url;
  if (FAILED(pageDocument_->GetUrl(&address)) || !CrackUrl(url, address.View(), URL_NO_ENCODE)) {
    KV_TRACE_ERROR(kTraceId, 2);
    return E_FAIL;
  }
  std::optional<std::u16string> text =
      TryFormatWide(u"%s://%s%s", url.GetSchemeName(), url.GetHostName(), url.GetUrlPath());
  if (!text) return E_OUTOFMEMORY;
  while (!text->empty() && text->back() == u'/') text->pop_back();
  actionUrl_ = *text;
  if (!actionUrl_) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CFormImpl::GetActionUrl(BSTR* url) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    if (!actionUrl_) {
      HRESULT hr = FindActionUrl();
      if (FAILED(hr)) return hr;
    }
    if (!url) return E_POINTER;
    BSTR copy = actionUrl_.Copy();
    if (!copy) return E_OUTOFMEMORY;
    *url = copy;
    return S_OK;
  });
}

HRESULT CFormImpl::GetGroups(IElementCollection** groups) {
  if (!groups) return E_POINTER;
  *groups = nullptr;
  std::vector<CComPtr<IFieldSetGroup>> list;
  HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    list.assign(groups_.begin(), groups_.end());
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  return CCollectionImpl::Create(list, groups);
}

uint8_t CFormImpl::ReadingOrderFlag(uint8_t withoutPreferences) const {
  if (!preferences_) return withoutPreferences;
  uint32_t flags = 0;
  preferences_->GetFlags(&flags);
  return (flags & kReadingOrderFlag) ? 1 : 0;
}

HRESULT CFormImpl::GetElements(IElementCollection** inputs) {
  if (!inputs) return E_POINTER;
  *inputs = nullptr;
  if (!elementsCache_ || elementsChanged_) {
    CComPtr<IElementCollection> built;
    HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
      std::vector<CComPtr<IFrameworkObject>> groups(groups_.begin(), groups_.end());
      return FilterInputElements(groups, ReadingOrderFlag(1), built.Put());
    });
    elementsCache_ = built;
    if (FAILED(hr)) return hr;
    elementsChanged_ = 0;
  }
  *inputs = elementsCache_;
  (*inputs)->AddRef();
  return S_OK;
}

HRESULT CFormImpl::GetTextElements(IElementCollection** texts) {
  if (!texts) return E_POINTER;
  *texts = nullptr;
  if (!textElementsCache_) {
    HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
      std::vector<CComPtr<ITextElement>> all;
      for (const auto& [text, elements] : textElements_) all.insert(all.end(), elements.begin(), elements.end());
      return CCollectionImpl::Create(all, textElementsCache_.Put()) == S_OK ? S_OK : E_FAIL;
    });
    if (FAILED(hr)) return hr;
  }
  *texts = textElementsCache_;
  (*texts)->AddRef();
  return S_OK;
}

HRESULT CFormImpl::GetGroup(IFrameworkObject* element, IFrameworkObject** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  if (!element) return E_INVALIDARG;
  if (QueryAs<IForm>(element)) return E_FAIL;
  if (QueryAs<IFieldSetGroup>(element)) {
    *group = static_cast<IForm*>(this);
    AddRef();
    return S_OK;
  }
  // Every entry of the list is a field set, which answers for its own rows.
  for (const CComPtr<CFieldSetGroupImpl>& fieldSet : groups_)
    if (fieldSet->FindOwner(element, group)) return S_OK;
  return E_FAIL;
}

HRESULT CFormImpl::WatchSubmission(IFormSubmissionSink* sink, IFormWatch** watch) {
  if (watch) *watch = nullptr;
  if (!sink) return E_INVALIDARG;
  return E_NOTIMPL;
}

HRESULT CFormImpl::OnPageEvent(IPageEvent* event) {
  if (!event) return E_INVALIDARG;
  return E_NOTIMPL;
}

HRESULT CFormImpl::GetAttributeValue(const char16_t* name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!name) return E_INVALIDARG;
  if (!attributes_) return E_FAIL;
  const std::u16string_view wanted(name);
  if (g_browserType == BROWSER_TYPE_IE && EqualsIgnoreAsciiCase(wanted, u"value")) {
    return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
      if (!pageElement_) return E_FAIL;
      CComBSTR live;
      if (FAILED(pageElement_->GetAttribute(u"value", &live)) || !live) return E_FAIL;
      std::u16string_view text = live.View();
      while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
      while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
      CComBSTR lowered(ToLowerWide(text));
      if (!lowered) return E_OUTOFMEMORY;
      *value = lowered.Detach();
      return S_OK;
    });
  }
  ULONG count = 0;
  if (FAILED(attributes_->GetCount(&count)) || count == 0) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    for (ULONG i = 0; i < count; ++i) {
      CComBSTR pairName, pairValue;
      if (FAILED(attributes_->GetAt(i, &pairName, &pairValue)) || !pairName || !pairValue) continue;
      // Whole names only: a page's attribute "a" must not answer for "action".
      if (!EqualsIgnoreAsciiCase(pairName.View(), wanted)) continue;
      if (!pairValue.IsEmpty()) {
        pairValue = ToLowerWide(pairValue.View());
        if (!pairValue) return E_OUTOFMEMORY;
      }
      *value = pairValue.Detach();
      return S_OK;
    }
    return E_INVALIDARG;
  });
}

uint32_t CFormImpl::GetElementByRole(uint32_t role, uint32_t start, IInputElement** input) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  if (role == 0 || !input) return kNone;
  CComPtr<IElementCollection> elements;
  if (FAILED(GetElements(elements.Put())) || !elements) return kNone;
  uint32_t count = 0;
  if (FAILED(elements->Count(&count))) return kNone;
  for (uint32_t i = start; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> candidate = QueryAs<IInputElement>(item.Get());
    if (!candidate || candidate->GetRole(nullptr) != role) continue;
    *input = candidate.Detach();
    return i;
  }
  return kNone;
}

uint8_t CFormImpl::IsRightToLeft(uint8_t* rightToLeft) { return Report(rightToLeft_, rightToLeft); }

HRESULT CFormImpl::GetProperty(uint32_t id, BSTR* text) {
  if (id == 0) return E_INVALIDARG;
  auto it = properties_.find(id);
  if (it == properties_.end()) return E_FAIL;
  if (!it->second) return E_UNEXPECTED;
  if (!text) return E_POINTER;
  *text = nullptr;
  BSTR copy = SysAllocStringLen(it->second.m_str, it->second.Length());
  if (!copy) return E_OUTOFMEMORY;
  *text = copy;
  return S_OK;
}

HRESULT CFormImpl::SetProperty(uint32_t id, const char16_t* text) {
  if (id == 0 || !text) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&]() -> HRESULT {
    CComBSTR copy(text);
    if (!copy) return E_OUTOFMEMORY;
    properties_[id] = std::move(copy);
    return S_OK;
  });
}

HRESULT CFormImpl::Uninitialize() {
  pageElement_.Reset();
  elementsCache_.Reset();
  textElementsCache_.Reset();
  attributes_.Reset();
  preferences_.Reset();
  store_.Reset();
  languages_.Reset();
  submissionSink_.Reset();
  defaultFieldSet_.Reset();
  groups_.clear();
  watchedInputs_.clear();
  textElements_.clear();
  fieldTypes_.clear();
  return S_OK;
}

HRESULT CFormImpl::AddElement(IInputElement* input) {
  if (!input || input->GetInputType(nullptr) == 0) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  elementsChanged_ = 1;
  RECT rect{};
  input->GetRect(&rect);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    for (const CComPtr<CFieldSetGroupImpl>& group : groups_) {
      uint8_t hit = 0;
      if (SUCCEEDED(group->HitTest(rect, &hit)) && hit) return group->AddElement(input);
    }
    if (!defaultFieldSet_) {
      KV_TRACE_ERROR(kTraceId, 12);
      return E_FAIL;
    }
    return defaultFieldSet_->AddElement(input);
  });
}

HRESULT CFormImpl::AddTextElement(const char16_t* text, ITextElement* element) {
  if (!text || !*text || !element) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    auto entry = textElements_.find(std::u16string_view(text));
    if (entry == textElements_.end()) {
      std::vector<CComPtr<ITextElement>> first{CComPtr<ITextElement>(element)};
      textElements_.emplace(std::u16string(text), std::move(first));
      return S_OK;
    }
    std::vector<CComPtr<ITextElement>>& held = entry->second;
    // Room first: an element given up below is never lost to a failed append.
    held.reserve(held.size() + 1);
    RECT rect{};
    element->GetRect(&rect);
    // The centre as the sum halved (toward zero), worked in 64 bits.
    const LONG x = static_cast<LONG>((static_cast<int64_t>(rect.left) + rect.right) / 2);
    const LONG y = static_cast<LONG>((static_cast<int64_t>(rect.top) + rect.bottom) / 2);
    for (auto it = held.begin(); it != held.end(); ++it) {
      RECT heldRect{};
      (*it)->GetRect(&heldRect);
      if (EqualRect(heldRect, rect)) return S_FALSE;
      if (!PtInRect(heldRect, x, y)) continue;
      if (RectArea(rect) > RectArea(heldRect)) return S_FALSE;
      held.erase(it);  // the new one lies inside it: the innermost stands for the text
      break;
    }
    held.emplace_back(element);
    return S_OK;
  });
}

HRESULT CFormImpl::AddGroup(CFieldSetGroupImpl* group) {
  if (!group) return E_INVALIDARG;
  RECT rect{};
  group->GetRect(&rect);
  const bool isDefault = EqualRect(rect, kNoRect);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    if (groups_.empty() || isDefault) {
      groups_.emplace_back(group);
      defaultFieldSet_ = group;
    } else {
      groups_.insert(groups_.end() - 1, CComPtr<CFieldSetGroupImpl>(group));
    }
    return S_OK;
  });
}

HRESULT CFormImpl::AddFieldSet(const RECT& rect, uint8_t readingOrder, IPageElement* element) {
  CComPtr<CFieldSetGroupImpl> group = CreateFrameworkObject<CFieldSetGroupImpl>(rect, element, readingOrder);
  if (!group) return E_OUTOFMEMORY;
  return AddGroup(group);
}

void CFormImpl::IndexFieldTypes() {
  RunGuardedVoid(kTraceId, 16, [&] {
    CComPtr<IElementCollection> elements;
    if (FAILED(GetElements(elements.Put())) || !elements) return;
    uint32_t count = 0;
    if (FAILED(elements->Count(&count))) return;
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(elements->Item(i, item.Put())) || !item) continue;
      if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get()))
        fieldTypes_.insert(input->GetFieldType(nullptr));
    }
  });
}

HRESULT CFormImpl::NotifyFormEvent(uint32_t kind, IForm* form) {
  if (kind == 0 || !form) {
    KV_TRACE_ERROR(kTraceId, 17, kind);
    return E_INVALIDARG;
  }
  if (!submissionSink_) return S_FALSE;
  CComPtr<CPageDocumentImpl> record;
  HRESULT hr = CPageDocumentImpl::Create(kind, form, record);
  if (FAILED(hr)) return hr;
  submissionSink_->OnFormSubmission(record);
  return S_OK;
}

HRESULT CFormImpl::InitForDocument(uint32_t sourceId, IPageDocument* document, IParsePreferences* preferences) {
  sourceId_ = sourceId;
  preferences_ = preferences;
  pageDocument_ = document;
  rect_ = kNoRect;
  return AddFieldSet(kNoRect, ReadingOrderFlag(0), nullptr);
}

HRESULT CFormImpl::InitFromElement(uint32_t sourceId, IPageElement* formElement, IParsePreferences* preferences,
                                   uint8_t noFieldSets) {
  sourceId_ = sourceId;
  preferences_ = preferences;
  pageElement_ = formElement;
  const uint8_t readingOrder = ReadingOrderFlag(0);
  formElement->GetRect(&rect_.left, &rect_.top, &rect_.right, &rect_.bottom);
  if (!noFieldSets) {
    CComPtr<IPageElementList> fieldSets;
    ULONG count = 0;
    if (SUCCEEDED(formElement->GetElementsByTagName(u"fieldset", fieldSets.Put())) && fieldSets &&
        SUCCEEDED(fieldSets->Count(&count))) {
      for (ULONG i = 0; i < count; ++i) {
        CComPtr<IPageElement> fieldSet;
        if (FAILED(fieldSets->Item(i, fieldSet.Put())) || !fieldSet) continue;
        RECT rect{};
        fieldSet->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom);
        if (IsRectEmpty(rect)) continue;
        AddFieldSet(rect, readingOrder, fieldSet);
      }
    }
  }
  formElement->GetAttributes(attributes_.Put());
  return AddFieldSet(kNoRect, readingOrder, nullptr);
}

HRESULT CreateForm(uint32_t sourceId, IPageDocument* document, IParsePreferences* preferences,
                   CComPtr<CFormImpl>& out) {
  out.Reset();
  if (sourceId == 0 || !document || !preferences) {
    KV_TRACE_ERROR(kTraceId, 18, sourceId);
    return E_INVALIDARG;
  }
  CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
  if (!form) return E_OUTOFMEMORY;
  HRESULT hr = form->InitForDocument(sourceId, document, preferences);
  if (FAILED(hr)) return hr;
  out = std::move(form);
  return hr;
}

HRESULT CreateFormFromElements(uint32_t sourceId, IPageElement* formElement, IParsePreferences* preferences,
                               uint8_t noFieldSets, CComPtr<CFormImpl>& out) {
  out.Reset();
  if (sourceId == 0 || !formElement || !preferences) {
    KV_TRACE_ERROR(kTraceId, 19, sourceId);
    return E_INVALIDARG;
  }
  CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
  if (!form) return E_OUTOFMEMORY;
  HRESULT hr = form->InitFromElement(sourceId, formElement, preferences, noFieldSets);
  if (FAILED(hr)) return hr;
  out = std::move(form);
  return hr;
}
