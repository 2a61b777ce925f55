#include "engine/model/FormImpl.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "platform/win32/UrlAuthority.h"
#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/CollectionUtils.h"
#include "engine/model/ElementClassifier.h"
#include "engine/model/FormWatchImpl.h"
#include "platform/win32/Format.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/PageDocumentImpl.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "platform/win32/Clock.h"
#include "platform/win32/Rect.h"
#include "platform/win32/SecureWipe.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("7F3B2A94-C51E-4D08-8E6B-A1D94F27C35E");

constexpr uint32_t kReadingOrderFlag = 0x80;

// The submission watch.
constexpr uint32_t kFlagSinkOnly = 0x20000000;
constexpr ULONG kMaskKeys = 0x200, kMaskButtonRole = 0x230, kMaskSubmit = 0x220, kMaskBody = 4;
constexpr ULONG kEventKey = 0x200, kEventMouseClick = 0x20, kEventMouseDown = 0x10;
constexpr ULONG kKeyEnter = 13, kKeySpace = 32;
constexpr uint16_t kMappingBodyForPartial = 0x8, kMappingBodyForLogin = 0x10;
constexpr uint32_t kBodyClickInterval = 500;  // ms between body clicks considered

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
      return FilterFieldSetInputs(groups_, ReadingOrderFlag(1), built.Put());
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
      std::vector<const TextEntry*> sorted;
      sorted.reserve(textEntries_.size());
      for (const TextEntry& entry : textEntries_) sorted.push_back(&entry);
      std::sort(sorted.begin(), sorted.end(), [](const TextEntry* a, const TextEntry* b) { return a->text < b->text; });
      std::vector<CComPtr<ITextElement>> all;
      for (const TextEntry* entry : sorted) {
        all.push_back(entry->first);
        all.insert(all.end(), entry->rest.begin(), entry->rest.end());
      }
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
  if (!sink) {
    KV_TRACE_ERROR(kTraceId, 20, 0);
    return E_INVALIDARG;
  }
  if (submissionSink_) {
    KV_TRACE_ERROR(kTraceId, 21, 0);
    return E_FAIL;
  }
  uint32_t flags = 0;
  if (preferences_ && SUCCEEDED(preferences_->GetFlags(&flags)) && (flags & kFlagSinkOnly)) {
    submissionSink_ = sink;  // detection's kind-1 records only
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 22, [&]() -> HRESULT {
    const uint32_t category = category_;
    bool buttonWatched = false;
    auto attach = [this](IInputElement* input, ULONG mask) -> CComPtr<IPageEventConnection> {
      CComPtr<IPageElement> element;
      CComPtr<IPageEventConnection> connection;
      if (!input || FAILED(input->GetPageElement(element.Put())) || !element ||
          FAILED(element->AttachEvents(mask, static_cast<IPageEventSink*>(this), connection.Put())))
        connection.Reset();
      return connection;
    };
    if (category & kLoginFamilyCategories) {
      CComPtr<IElementCollection> elements;
      uint32_t count = 0;
      if (SUCCEEDED(GetElements(elements.Put())) && elements && SUCCEEDED(elements->Count(&count))) {
        for (uint32_t i = 0; i < count; ++i) {
          CComPtr<IFrameworkObject> item;
          if (FAILED(elements->Item(i, item.Put())) || !item) continue;
          CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
          if (!input) continue;
          const uint32_t role = input->GetRole(nullptr);
          const bool button = role == 4 || role == 6;
          const bool field = role == 1 || role == 2 || role == 5 || role == 7 || role == 8 || role == 9;
          if (!button && !field) continue;
          CComPtr<IPageElement> element;
          if (button && SUCCEEDED(input->GetPageElement(element.Put())) && element) buttonWatched = true;
          CComPtr<IPageEventConnection> connection = attach(input.Get(), button ? kMaskButtonRole : kMaskKeys);
          if (!connection) continue;
          watchConnections_.push_back(connection);
          watchedInputs_.push_back(input);
        }
      }
    }
    if (!buttonWatched && externalSubmit_) {
      if (CComPtr<IPageEventConnection> connection = attach(externalSubmit_.Get(), kMaskSubmit)) {
        watchConnections_.push_back(connection);
        watchedInputs_.push_back(externalSubmit_);
      }
    }
    if (otherSubmit_) otherSubmitConnection_ = attach(otherSubmit_.Get(), kMaskSubmit);
    if (pageDocument_ && preferences_ && !bodyConnection_) {
      uint16_t mapping = 0;
      preferences_->GetPreference30(&mapping);
      const bool partial = (mapping & kMappingBodyForPartial) && !externalSubmit_ && (category & 0x208);
      const bool any = (mapping & kMappingBodyForLogin) && (category & 0x24A);
      if (partial || any) {
        CComPtr<IPageElement> body;
        if (FAILED(pageDocument_->GetBody(body.Put())) || !body ||
            FAILED(body->AttachEvents(kMaskBody, static_cast<IPageEventSink*>(this), bodyConnection_.Put()))) {
          bodyConnection_.Reset();
          KV_TRACE_WARNING(kTraceId, 23, 0);
        }
      }
    }
    CComPtr<CFormWatchImpl> handle = CreateFrameworkObject<CFormWatchImpl>(this);
    if (!handle) return E_OUTOFMEMORY;
    submissionSink_ = sink;
    if (watch) *watch = handle.Detach();
    return S_OK;
  });
}

HRESULT CFormImpl::OnPageEvent(IPageEvent* event) {
  if (!event) return E_INVALIDARG;
  if (!submissionSink_) return E_FAIL;
  ULONG kind = 0;
  if (FAILED(event->GetKind(&kind))) kind = 0;
  CComPtr<IUnknown> watched;
  if (FAILED(event->GetWatchedObject(watched.Put()))) watched.Reset();
  auto watches = [&](IPageEventConnection* connection) {
    CComPtr<IUnknown> object;
    return watched && connection && SUCCEEDED(connection->GetWatchedObject(object.Put())) &&
           IsSameObject(object.Get(), watched.Get());
  };
  if (watches(otherSubmitConnection_.Get())) {
    NotifyFormEvent(3, this);
    return S_OK;
  }
  uint32_t role = 0;
  GetWatchedRole(watched.Get(), &role);
  const uint8_t loginFamily = (role >= 5 && role <= 9) ? 0 : 1;
  CComPtr<IPageElement> target;
  if (FAILED(event->GetTargetElement(target.Put())) || !target) return E_FAIL;
  if (watches(bodyConnection_.Get())) {
    const uint32_t now = GetTickCount();
    if (lastClickTick_ != 0 && now - lastClickTick_ < kBodyClickInterval) return S_OK;
    lastClickTick_ = now;
    if (AreRoleFieldsFilled(loginFamily)) {
      uint32_t fieldType = 0;
      ClassifyClickNearForm(target.Get(), &fieldType);
      if ((fieldType == 6 && (category_ & 0xA)) || ((fieldType == 105 || fieldType == 161) && (category_ & 0x240)))
        NotifyFormEvent(2, this);
    }
    return S_OK;
  }
  bool submits = false;
  auto mouse = [&] {
    if (IsTextOrPasswordInputElement(target.Get())) return;
    CComPtr<IPageMouseEvent> mouseEvent = QueryAs<IPageMouseEvent>(event);
    ULONG button = 0;
    submits = mouseEvent && SUCCEEDED(mouseEvent->GetButton(&button)) && button == 1;
  };
  if (kind == kEventKey) {
    CComPtr<IPageKeyEvent> key = QueryAs<IPageKeyEvent>(event);
    ULONG code = 0;
    if (key && SUCCEEDED(key->GetKeyCode(&code)))
      submits = code == kKeyEnter || (code == kKeySpace && !IsTextOrPasswordInputElement(target.Get()));
  } else if (kind == kEventMouseClick) {
    clickSeen_ = 1;
    mouse();
  } else if (kind == kEventMouseDown && !clickSeen_) {
    mouse();
  }
  if (submits && AreRoleFieldsFilled(loginFamily)) NotifyFormEvent(2, this);
  return S_OK;
}

void CFormImpl::StopWatching() {
  submissionSink_.Reset();
  for (const CComPtr<IPageEventConnection>& connection : watchConnections_)
    if (connection) connection->Detach();
  watchConnections_.clear();
  for (CComPtr<IPageEventConnection>* connection : {&otherSubmitConnection_, &bodyConnection_}) {
    if (*connection) (*connection)->Detach();
    connection->Reset();
  }
  watchedInputs_.clear();
}

bool CFormImpl::AreRoleFieldsFilled(uint8_t loginFamily) {
  for (const CComPtr<IInputElement>& input : watchedInputs_) {
    if (!input) continue;
    const uint32_t inputType = input->GetInputType(nullptr);
    if (inputType != static_cast<uint32_t>(InputType::Text) && inputType != static_cast<uint32_t>(InputType::Password))
      continue;
    uint32_t role = 1;
    input->GetRole(&role);
    const bool counted = loginFamily ? (role == 1 || role == 2) : (role == 5 || role == 7 || role == 8 || role == 9);
    if (!counted) continue;
    CComPtr<IPageElement> element;
    if (FAILED(input->GetPageElement(element.Put())) || !element) continue;
    BSTR raw = nullptr;
    if (FAILED(element->GetValue(&raw))) continue;
    const bool empty = SysStringLen(raw) == 0;
    if (raw) {
      SecureWipe(raw, SysStringByteLen(raw));  // the value may be a password
      SysFreeString(raw);
    }
    if (empty && input->GetFieldType(nullptr) != 3 && (role == 1 || role == 2)) return false;
  }
  return true;
}

HRESULT CFormImpl::ClassifyClickNearForm(IPageElement* target, uint32_t* fieldType) {
  if (fieldType) *fieldType = 0;
  if (!target || !fieldType) return E_INVALIDARG;
  if (!preferences_ || !store_) return E_FAIL;
  RECT form{};
  if (FAILED(GetFormRect(&form))) return E_FAIL;
  uint32_t mh = 64, mv = 150;
  preferences_->GetPreferences25To26(&mh, &mv);
  RECT t{};
  if (FAILED(target->GetRect(&t.left, &t.top, &t.right, &t.bottom))) return E_FAIL;
  const bool near = IsClickNearForm(form, t, mh, mv);
  if (!near) return E_FAIL;
  if (IsClickable(preferences_.Get(), target)) return E_FAIL;
  CElementClassifier classifier;
  if (FAILED(classifier.Init(preferences_.Get(), store_.Get()))) return E_FAIL;
  InputType inputType = InputType::None;
  return classifier.ClassifyElement(target, fieldType, &inputType);
}

HRESULT CFormImpl::GetFormRect(RECT* rect) {
  if (!rect) return E_POINTER;
  if (!IsRectEmpty(rect_)) {
    *rect = rect_;
    return S_OK;
  }
  auto roleRect = [this](uint32_t role, bool& found) {
    CComPtr<IInputElement> input;
    RECT r{};
    found = GetElementByRole(role, 0, input.Put()) != 0xFFFFFFFF && input;
    if (found) input->GetRect(&r);
    return found ? r : RECT{};
  };
  bool user = false, password = false, companion = false;
  const RECT a = roleRect(1, user), b = roleRect(2, password), c = roleRect(3, companion);
  if (!user && !password) return E_FAIL;
  RECT both{}, all{};
  UnionRect(both, a, b);
  UnionRect(all, both, c);
  if (IsRectEmpty(all)) return E_FAIL;
  *rect = all;
  return S_OK;
}

HRESULT CFormImpl::GetWatchedRole(IUnknown* watched, uint32_t* role) {
  if (!role) return E_POINTER;
  *role = 0;
  if (watchConnections_.size() != watchedInputs_.size()) return E_FAIL;
  for (size_t i = 0; i < watchConnections_.size(); ++i) {
    CComPtr<IUnknown> object;
    if (!watched || !watchConnections_[i] || FAILED(watchConnections_[i]->GetWatchedObject(object.Put())) ||
        !IsSameObject(object.Get(), watched))
      continue;
    if (watchedInputs_[i]) watchedInputs_[i]->GetRole(role);
    return S_OK;
  }
  return S_OK;
}

bool IsClickNearForm(const RECT& form, const RECT& t, uint32_t mh, uint32_t mv) {
  // Signed 64-bit arithmetic: wide margins cannot wrap the rectangle.
  const int64_t left = std::max<int64_t>(int64_t{form.left} - mh, 0), top = std::max<int64_t>(int64_t{form.top} - mv, 0);
  const int64_t right = int64_t{form.right} + mh, bottom = int64_t{form.bottom} + mv;
  const int64_t cx = t.left + (int64_t{t.right} - t.left) / 2, cy = t.top + (int64_t{t.bottom} - t.top) / 2;
  auto inside = [&](int64_t b) { return cx >= left && cx < right && cy >= top && cy < b; };
  const int64_t halfMargin = mh / 2;
  const bool overlapsVertically = t.top <= bottom && t.bottom >= top;
  return inside(bottom) ||
         (overlapsVertically &&
          ((cx >= right && cx > right + halfMargin) || (cx < left && cx > std::llabs(left - halfMargin)))) ||
         (t.left >= left && t.right <= right && t.top >= bottom && inside(bottom - static_cast<int64_t>(mv * -0.666))) ||
         (left <= cx && cx <= right && top <= cy && cy <= bottom + mv);
}

bool IsTextOrPasswordInputElement(IPageElement* element) {
  if (!element) return false;
  CComBSTR type;
  if (SUCCEEDED(element->GetAttribute(u"type", &type)) && type)
    return WideStartsWithIgnoreCase(type.View(), u"TEXT") || WideStartsWithIgnoreCase(type.View(), u"PASSWORD");
  CComBSTR tag;
  return SUCCEEDED(element->GetTagName(&tag)) && WideStartsWithIgnoreCase(tag.View(), u"INPUT");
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
  textEntries_.clear();
  fieldTypes_.clear();
  // At the last release the destructor frees the text index and its store.
  if (ReleasingLast()) return S_OK;
  // A cleared list keeps its buffer: a fresh one holds nothing of the store given back.
  decltype(textSlots_)(&textStore_).swap(textSlots_);
  textStore_.release();
  return S_OK;
}

HRESULT CFormImpl::AddElement(IInputElement* input) {
  RECT rect{};
  if (input) input->GetRect(&rect);
  return AddElement(input, rect);
}

void CFormImpl::ExpectInputs(size_t count) {
  if (defaultFieldSet_) defaultFieldSet_->Reserve(count);
}

HRESULT CFormImpl::AddElement(IInputElement* input, const RECT& rect) {
  if (!input || input->GetInputType(nullptr) == 0) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  return AddTypedElement(input, rect);
}

HRESULT CFormImpl::AddTypedElement(IInputElement* input, const RECT& rect) {
  elementsChanged_ = 1;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    for (const CComPtr<CFieldSetGroupImpl>& group : groups_) {
      // The default group is the last and takes what no field set took, hit or not.
      if (group == defaultFieldSet_) break;
      uint8_t hit = 0;
      if (SUCCEEDED(group->HitTest(rect, &hit)) && hit) return group->AddElement(input, rect);
    }
    if (!defaultFieldSet_) {
      KV_TRACE_ERROR(kTraceId, 12);
      return E_FAIL;
    }
    return defaultFieldSet_->AddElement(input, rect);
  });
}

HRESULT CFormImpl::AddTextElement(const char16_t* text, ITextElement* element) {
  if (!text || !*text || !element) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_INVALIDARG;
  }
  return AddTextElement(TextKey(text), element);
}

size_t CFormImpl::TextKey::Hash(std::u16string_view text) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t at = 0;
  for (; at + 4 <= text.size(); at += 4) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof(word));
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  for (; at < text.size(); ++at) tail = (tail << 16) | text[at];
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

size_t CFormImpl::FindTextSlot(const TextKey& key) const {
  const size_t mask = textSlots_.size() - 1;
  for (size_t slot = key.hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t taken = textSlots_[slot];
    if (taken == 0) return slot;
    const TextEntry& entry = textEntries_[taken - 1];
    if (entry.hash == key.hash && entry.text == key.text) return slot;
  }
}

std::u16string_view CFormImpl::StoreText(std::u16string_view text) {
  auto* chars = static_cast<char16_t*>(textStore_.allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
  std::copy(text.begin(), text.end(), chars);
  return {chars, text.size()};
}

void CFormImpl::GrowTextSlots() {
  // At most half of the slots taken once the entries fill their room.
  const size_t room = TextRoom();
  size_t count = std::max<size_t>(32, 2 * textSlots_.size());
  while (count < 2 * room) count *= 2;
  std::pmr::vector<uint32_t> slots(count, 0, &textStore_);
  const size_t mask = slots.size() - 1;
  for (size_t place = 0; place < textEntries_.size(); ++place) {
    size_t slot = textEntries_[place].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(place + 1);
  }
  textSlots_.swap(slots);
}

HRESULT CFormImpl::AddTextElement(const TextKey& key, ITextElement* element) {
  if (key.text.empty() || !element) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    // Room first, so that a failure leaves the text unfiled everywhere.
    if (2 * (textEntries_.size() + 1) > textSlots_.size()) GrowTextSlots();
    const size_t slot = FindTextSlot(key);
    // The element's lasting text needs no copy while the entry holds the element first.
    const bool viewed = key.holder && static_cast<const ITextElement*>(key.holder) == element;
    if (textSlots_[slot] == 0) {
      // The entries grow to the room the slots were grown for.
      if (textEntries_.size() == textEntries_.capacity()) textEntries_.reserve(TextRoom());
      textEntries_.emplace_back(viewed ? key.text : StoreText(key.text), key.hash, element, &textStore_);
      textSlots_[slot] = static_cast<uint32_t>(textEntries_.size());
      return S_OK;
    }
    TextEntry& entry = textEntries_[textSlots_[slot] - 1];
    RECT rect{};
    element->GetRect(&rect);
    // The centre as the sum halved (toward zero), worked in 64 bits.
    const LONG x = static_cast<LONG>((static_cast<int64_t>(rect.left) + rect.right) / 2);
    const LONG y = static_cast<LONG>((static_cast<int64_t>(rect.top) + rect.bottom) / 2);
    const size_t count = 1 + entry.rest.size();
    for (size_t at = 0; at < count; ++at) {
      RECT heldRect{};
      (at == 0 ? entry.first : entry.rest[at - 1])->GetRect(&heldRect);
      if (EqualRect(heldRect, rect)) return S_FALSE;
      if (!PtInRect(heldRect, x, y)) continue;
      if (RectArea(rect) > RectArea(heldRect)) return S_FALSE;
      // The new one lies inside it: the innermost stands for the text. The place given up takes
      // the new one without growing the list, so no append below can fail and lose an element.
      // The first one may hold the entry's text: a copy is kept before it goes, unless the new
      // one takes its place and holds the text itself.
      if (at == 0) entry.text = viewed && entry.rest.empty() ? key.text : StoreText(entry.text);
      if (at > 0) {
        entry.rest.erase(entry.rest.begin() + static_cast<ptrdiff_t>(at - 1));
      } else if (entry.rest.empty()) {
        entry.first.Reset();
      } else {
        entry.first = std::move(entry.rest.front());
        entry.rest.erase(entry.rest.begin());
      }
      break;
    }
    if (!entry.first) entry.first = element;
    else entry.rest.emplace_back(element);
    return S_OK;
  });
}

HRESULT CFormImpl::AddGroup(CFieldSetGroupImpl* group) {
  if (!group) return E_INVALIDARG;
  RECT rect{};
  group->GetRect(&rect);
  return FileGroup(group, EqualRect(rect, kNoRect));
}

HRESULT CFormImpl::FileGroup(CFieldSetGroupImpl* group, bool isDefault) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    // Most forms hold their default group alone, or one field set besides: room for both at once.
    if (groups_.capacity() == 0) groups_.reserve(2);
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
  // The group's rectangle is the one it was made with: not asked of it again.
  return FileGroup(group, EqualRect(rect, kNoRect));
}

void CFormImpl::IndexFieldTypes() {
  // The inputs the form lists, read from its groups in place: no list is made for them.
  RunGuardedVoid(kTraceId, 16, [&] { AddFieldSetInputTypes(groups_, fieldTypes_); });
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
