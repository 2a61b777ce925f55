#include "engine/model/InputElementImpl.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/ModelText.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/rules/NumberCollection.h"
#include "engine/model/ReadingOrder.h"
#include "platform/win32/Rect.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"
#include "framework/WipingString.h"
#include "framework/PluginHostRef.h"  // g_browserType

namespace {

constexpr GUID kTraceId = MakeGuid("3F92B6D1-E847-4A0C-9D53-B7C2E61A8F04");

// Label position bits: text to the left (near, far) and to the right (near, far).
constexpr uint32_t kLeftBits = 0x2 | 0x4;
constexpr uint32_t kRightBits = 0x40 | 0x80;
constexpr uint32_t kOverAboveCode = 9;

constexpr uint32_t kLabelElement = static_cast<uint32_t>(ElementType::Label);
constexpr uint32_t kTableCellElement = static_cast<uint32_t>(ElementType::TableCell);


// Printable ASCII is never a space: the case tables are asked only for the other units.
bool IsSpaceUnit(char16_t c) { return (c <= 0x20 || c >= 0x7F) && IsWideSpace(c); }

std::u16string_view TrimSpaces(std::u16string_view text) {
  while (!text.empty() && IsSpaceUnit(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceUnit(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the offered text lies nearer the input than the kept one under the code.
bool IsNearer(uint32_t code, const RECT& input, const RECT& kept, const RECT& offered) {
  if (code == kOverAboveCode) {
    // Left edges decide; right edges break a tie; a full tie keeps the first.
    const int64_t keptLeft = std::llabs(static_cast<int64_t>(input.left) - kept.left);
    const int64_t offeredLeft = std::llabs(static_cast<int64_t>(input.left) - offered.left);
    if (keptLeft != offeredLeft) return keptLeft > offeredLeft;
    const int64_t keptRight = std::llabs(static_cast<int64_t>(input.right) - kept.right);
    const int64_t offeredRight = std::llabs(static_cast<int64_t>(input.right) - offered.right);
    return keptRight > offeredRight;
  }
  auto pointX = [code](const RECT& r) -> int64_t {
    if (code & kRightBits) return r.left;
    if (code & kLeftBits) return r.right;
    return RectCentreX(r);
  };
  const double cx = static_cast<double>(RectCentreX(input));
  const double cy = static_cast<double>(RectCentreY(input));
  auto distance2 = [&](const RECT& r) {
    const double dx = static_cast<double>(pointX(r)) - cx;
    const double dy = static_cast<double>(RectCentreY(r)) - cy;
    return dx * dx + dy * dy;
  };
  return distance2(kept) > distance2(offered);
}

// Whether the offered label replaces the kept one: a LABEL beats any other text, a cell or lower
// beats a container only when it lies on the input's side of it, else the nearer one wins.
bool PrefersOffered(uint32_t code, const RECT& input, ITextElement* kept, ITextElement* offered) {
  const uint32_t keptType = kept->GetElementType(nullptr);
  const uint32_t offeredType = offered->GetElementType(nullptr);
  RECT keptRect, offeredRect;
  kept->GetRect(&keptRect);
  offered->GetRect(&offeredRect);
  if (keptType == kLabelElement)
    return offeredType == kLabelElement && IsNearer(code, input, keptRect, offeredRect);
  if (offeredType == kLabelElement) return true;
  if (keptType <= kTableCellElement && offeredType > kTableCellElement) return false;
  if (offeredType <= kTableCellElement && keptType > kTableCellElement) {
    if ((code & kLeftBits) && offeredRect.left >= keptRect.right) return true;
    if (!(code & kLeftBits) && (code & kRightBits) && offeredRect.left <= keptRect.right) return true;
  }
  return IsNearer(code, input, keptRect, offeredRect);
}

}  // namespace

HRESULT CInputElementImpl::SetFieldType(uint32_t fieldType) {
  fieldType_ = fieldType;
  return S_OK;
}

HRESULT CInputElementImpl::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  *rect = rect_;
  return S_OK;
}

HRESULT CInputElementImpl::GetLabel(uint32_t code, ITextElement** label) {
  if (!label) return E_POINTER;
  *label = nullptr;
  auto it = labels_.find(code);
  if (it == labels_.end() || !it->second) return E_INVALIDARG;
  *label = it->second;
  (*label)->AddRef();
  return S_OK;
}

HRESULT CInputElementImpl::GetName(BSTR* name) {
  if (!name) return E_POINTER;
  if (name_.IsEmpty()) return S_OK;
  BSTR copy = name_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *name = copy;
  return S_OK;
}

HRESULT CInputElementImpl::SetName(const char16_t* name) { return StoreTextCopy(name_, name, kTraceId, 1); }

uint32_t CInputElementImpl::GetLabelPosition(uint32_t* code) { return Report(labelPosition_, code); }
uint32_t CInputElementImpl::GetRole(uint32_t* role) { return Report(role_, role); }

HRESULT CInputElementImpl::SetRole(uint32_t role) {
  role_ = role;
  return S_OK;
}

uint32_t CInputElementImpl::GetSpanCount(uint32_t* count) { return Report(spanCount_, count); }
uint32_t CInputElementImpl::GetSpanGroupType(uint32_t* groupType) { return Report(spanGroupType_, groupType); }
bool CInputElementImpl::HasLabel(uint32_t code) { return labels_.count(code) != 0; }
uint8_t CInputElementImpl::GetGroupingFlag(uint8_t* flag) { return Report(groupingFlag_, flag); }

HRESULT CInputElementImpl::SetValue(const char16_t* value) {
  if (!value) return E_INVALIDARG;
  return StoreTextCopy(value_, value, kTraceId, 2);
}

HRESULT CInputElementImpl::GetValue(BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!value_) return S_OK;
  BSTR copy = value_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *value = copy;
  return S_OK;
}

HRESULT CInputElementImpl::GetOptions(IStringCollection** options) {
  if (!options) return E_POINTER;
  *options = nullptr;
  if (inputType_ != static_cast<uint32_t>(InputType::Select)) return E_INVALIDARG;
  if (!options_) return E_FAIL;
  *options = options_;
  (*options)->AddRef();
  return S_OK;
}

HRESULT CInputElementImpl::GetPageElement(IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!pageElement_) {
    if (!pageDocument_) return E_FAIL;
    // The page script's element of our number; -1 goes as 4294967295.
    CComVariant index(static_cast<uint32_t>(index_));
    CComPtr<IPageElementList> list;
    if (FAILED(pageDocument_->CallElementFunction(u"zuzGetElement", &index, 1, list.Put())) || !list) return E_FAIL;
    CComPtr<IPageElement> live;
    if (FAILED(list->Item(0, live.Put())) || !live) return E_FAIL;
    pageElement_ = live;
  }
  *element = pageElement_;
  (*element)->AddRef();
  return S_OK;
}

HRESULT CInputElementImpl::GetAttributeValue(const char16_t* name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!name) return E_INVALIDARG;
  if (!attributes_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    const std::u16string_view wanted(name);
    if (g_browserType == BROWSER_TYPE_IE && EqualsIgnoreAsciiCase(wanted, u"value")) {
      // The live value: for a password input that is the typed password. It stays on the wiping
      // manager and in the host's text (wiped), and is never traced or kept.
      if (!pageElement_) return E_FAIL;
      CWipedBstr live;
      if (FAILED(pageElement_->GetAttribute(u"value", &live.text)) || !live.text) return E_FAIL;
      CWipingString work;
      const int32_t length = static_cast<int32_t>(SysStringLen(live.text));
      char16_t* chars = work.GetBufferSetLength(length);
      for (int32_t i = 0; i < length; ++i) chars[i] = ToLowerWide(live.text[i]);
      const std::u16string_view trimmed = TrimSpaces(std::u16string_view(chars, static_cast<size_t>(length)));
      BSTR copy = SysAllocStringLen(trimmed.data(), static_cast<UINT>(trimmed.size()));
      if (!copy) return E_OUTOFMEMORY;
      *value = copy;
      return S_OK;
    }
    // Whole names only: a page's attribute "n" must not answer for "name".
    ULONG count = 0;
    if (FAILED(attributes_->GetCount(&count))) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
      CComBSTR pairName, pairValue;
      if (FAILED(attributes_->GetAt(i, &pairName, &pairValue)) || !pairName || !pairValue) continue;
      if (!EqualsIgnoreAsciiCase(pairName.View(), wanted)) continue;
      if (pairValue.IsEmpty()) {
        // "value" with no text is a null value; another empty attribute is an empty text.
        if (!EqualsIgnoreAsciiCase(wanted, u"value")) *value = pairValue.Detach();
        return S_OK;
      }
      CWipingString work;  // the value attribute of a password input may be prefilled
      const int32_t length = static_cast<int32_t>(pairValue.Length());
      char16_t* chars = work.GetBufferSetLength(length);
      for (int32_t c = 0; c < length; ++c) chars[c] = ToLowerWide(pairValue.m_str[c]);
      BSTR copy = SysAllocStringLen(chars, static_cast<UINT>(length));
      SecureWipe(pairValue.m_str, pairValue.ByteLength());
      if (!copy) return E_OUTOFMEMORY;
      *value = copy;
      return S_OK;
    }
    return E_FAIL;
  });
}

HRESULT CInputElementImpl::GetAttributes(INameValueCollection** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  if (!attributes_) return E_FAIL;
  *attributes = attributes_;
  (*attributes)->AddRef();
  return S_OK;
}

HRESULT CInputElementImpl::GetText(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (!text_) return S_OK;
  BSTR copy = text_.Copy();
  if (!copy) return E_OUTOFMEMORY;
  *text = copy;
  return S_OK;
}

namespace {
// The first ask of an id writes what later ones read: readers on other threads wait for it. Ids
// are seldom asked, so one lock serves every input.
std::mutex& IdLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

bool CInputElementImpl::ResolveId() {
  std::lock_guard<std::mutex> hold(IdLock());
  IPageElement* source = IdSource();
  if (!source) return true;
  CComBSTR markup;
  if (FAILED(source->GetSourceText(&markup))) markup.Empty();
  if (!markup) markup = CComBSTR(u"");
  if (!markup) return false;  // without the copy the id stays unread, for the next ask
  id_ = std::move(markup);
  idSource_.Reset();
  idFromElement_.store(0, std::memory_order_release);
  return true;
}

const char16_t* CInputElementImpl::IdAsRead() {
  // Not read here when nobody asked: by now the element may hold a value filled in from the vault.
  std::lock_guard<std::mutex> hold(IdLock());
  return IdSource() ? u"" : id_.m_str;
}

HRESULT CInputElementImpl::GetId(BSTR* id) {
  if (!id) return E_POINTER;
  *id = nullptr;
  if (!ResolveId()) return E_OUTOFMEMORY;
  BSTR copy = id_ ? id_.Copy() : SysAllocString(u"");
  if (!copy) return E_OUTOFMEMORY;
  *id = copy;
  return S_OK;
}

HRESULT CInputElementImpl::GetCandidateValues(INumberList** types, IStringCollection** texts) {
  if (types) *types = nullptr;
  if (texts) *texts = nullptr;
  if (!types || !texts) return E_POINTER;
  if (fieldType_ == 0 || candidateTypes_.empty() || candidateTexts_.empty() ||
      candidateTypes_.size() != candidateTexts_.size())
    return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 4, [&]() -> HRESULT {
    CComPtr<INumberList> numbers;
    if (FAILED(CreateNumberCollection(candidateTypes_, numbers.Put())) || !numbers) return E_FAIL;
    std::vector<std::u16string> copies;
    copies.reserve(candidateTexts_.size());
    for (const CComBSTR& text : candidateTexts_) copies.emplace_back(text.View());
    CComPtr<CStringCollection> strings;
    if (FAILED(CreateStringCollection(copies, strings)) || !strings) return E_FAIL;
    *types = numbers.Detach();
    *texts = strings.Detach();
    return S_OK;
  });
}

uint32_t CInputElementImpl::GetMatchStep(uint32_t* step) { return Report(matchStep_, step); }

HRESULT CInputElementImpl::GetFilledValue(CFieldValue* value) {
  if (!value) return E_POINTER;
  *value = filledValue_ ? *filledValue_ : CFieldValue();
  return S_OK;
}

HRESULT CInputElementImpl::SetFilledValue(const char16_t* text) {
  if (!filledValue_) filledValue_.emplace();
  return filledValue_->SetString(text);
}

uint32_t CInputElementImpl::GetState(uint32_t* state) { return Report(state_, state); }

HRESULT CInputElementImpl::GetAttachedObject(uint32_t id, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto found = attachedObjects_.find(id);
  if (found == attachedObjects_.end() || !found->second) return E_FAIL;
  *object = found->second.Get();
  (*object)->AddRef();
  return S_OK;
}

void CInputElementImpl::AttachObject(uint32_t id, IUnknown* object) {
  if (object)
    attachedObjects_[id] = object;
  else
    attachedObjects_.erase(id);
}

HRESULT CInputElementImpl::Uninitialize() {
  // The id of a password input may be its markup, prefilled value and all.
  if (inputType_ == static_cast<uint32_t>(InputType::Password))
    KV_TRACE_INFO(kTraceId, 10, static_cast<uint32_t>(index_), inputType_);
  else
    KV_TRACE_INFO(kTraceId, 11, static_cast<uint32_t>(index_), inputType_, IdAsRead());
  // An input still held keeps its element while its id is unread, to read the id from later.
  if (idFromElement_.load(std::memory_order_acquire) && !ReleasingLast()) {
    std::lock_guard<std::mutex> hold(IdLock());
    if (idFromElement_.load(std::memory_order_acquire)) idSource_ = pageElement_;
    idFromElement_.store(0, std::memory_order_release);
  }
  pageElement_.Reset();
  attributes_.Reset();
  options_.Reset();
  // At the last release the destructor frees the lists, which hold nothing of the page.
  if (!ReleasingLast()) {
    labels_.clear();
    candidateTypes_.clear();
    candidateTexts_.clear();
  }
  // Mostly empty: the page flow attaches objects to few inputs.
  if (!attachedObjects_.empty()) attachedObjects_.clear();
  return S_OK;
}

HRESULT CInputElementImpl::AttachPageElement(IPageElement* element) {
  if (!element) return E_INVALIDARG;
  if (element != pageElement_.Get()) {
    if (idFromElement_.load(std::memory_order_acquire)) {
      // The unread id stays the markup of the element it was taken from.
      std::lock_guard<std::mutex> hold(IdLock());
      if (idFromElement_.load(std::memory_order_acquire)) idSource_ = pageElement_;
      idFromElement_.store(0, std::memory_order_release);
    }
    pageElement_ = element;
  }
  // Only a Select's options are read, and only that reading can throw.
  if (inputType_ != static_cast<uint32_t>(InputType::Select)) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    CComPtr<IPageElementList> list;
    if (FAILED(element->GetOptions(list.Put())) || !list) return E_FAIL;
    ULONG count = 0;
    if (FAILED(list->Count(&count))) return E_FAIL;
    std::vector<std::u16string> texts;
    texts.reserve(count);
    // An option's text is read into this buffer, copied whole only when longer.
    constexpr ULONG kCapacity = 128;
    char16_t buffer[kCapacity];
    for (ULONG i = 0; i < count; ++i) {
      CComPtr<IPageElement> option;
      std::u16string_view text;
      CComBSTR whole;
      // An option without a text keeps its place, as an empty entry.
      if (SUCCEEDED(list->Item(i, option.Put())) && option) {
        ULONG length = 0;
        if (FAILED(option->CopyInnerText(buffer, kCapacity, &length))) length = 0;
        if (length <= kCapacity)
          text = std::u16string_view(buffer, length);
        else if (SUCCEEDED(option->GetInnerText(&whole)))
          text = whole.View();
      }
      // Lowered after trimming, into the entry itself: lowering changes no space and no length.
      const std::u16string_view trimmed = TrimSpaces(text);
      std::u16string& entry = texts.emplace_back(trimmed.size(), u'\0');
      ToLowerWide(trimmed, entry.data());
    }
    CComPtr<CStringCollection> options;
    HRESULT hr = CreateStringCollection(std::move(texts), options);
    if (SUCCEEDED(hr)) options_ = options.Get();
    return hr;
  });
}

HRESULT CInputElementImpl::SetAttributes(INameValueCollection* attributes) {
  if (!attributes) return E_INVALIDARG;
  attributes_ = attributes;
  return S_OK;
}

void CInputElementImpl::AddCandidateValue(uint32_t fieldType, const char16_t* text) {
  if (fieldType == 0 || !text || !*text || inputType_ != static_cast<uint32_t>(InputType::Text)) return;
  if (std::find(candidateTypes_.begin(), candidateTypes_.end(), fieldType) != candidateTypes_.end()) return;
  RunGuardedVoid(kTraceId, 6, [&] {
    CComBSTR copy(text);
    if (!copy) throw std::bad_alloc();
    // Room first, so that the two lists never differ in length.
    candidateTypes_.reserve(candidateTypes_.size() + 1);
    candidateTexts_.reserve(candidateTexts_.size() + 1);
    candidateTypes_.push_back(fieldType);
    candidateTexts_.push_back(std::move(copy));
  });
}

HRESULT CInputElementImpl::OfferLabel(uint32_t code, ITextElement* label) {
  if (code == 0 || !label) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
    auto it = labels_.find(code);
    if (it == labels_.end() || !it->second) {
      labels_[code] = label;
      return S_OK;
    }
    if (PrefersOffered(code, rect_, it->second, label)) it->second = label;
    return S_OK;
  });
}

bool CInputElementImpl::CompareInputPosition(CInputElementImpl* a, CInputElementImpl* b) {
  if (!a || !b) return false;
  return ComesBeforeInReadingOrder(a->rect_, b->rect_);
}

void CInputElementImpl::SortByInputPosition(std::vector<CComPtr<CInputElementImpl>>& inputs) {
  SortInReadingOrder(inputs, [](const CComPtr<CInputElementImpl>& input) { return input ? input->rect_ : RECT{}; });
}

void CInputElementImpl::SortByInputPosition(std::vector<IInputElement*>& inputs) {
  SortInReadingOrder(inputs, [](IInputElement* input) {
    RECT rect{};
    if (input) input->GetRect(&rect);
    return rect;
  });
}

HRESULT CInputElementImpl::SetId(const char16_t* id) {
  const HRESULT hr = StoreTextCopy(id_, id, kTraceId, 8);
  if (SUCCEEDED(hr)) {
    idSource_.Reset();
    idFromElement_.store(0, std::memory_order_release);
  }
  return hr;
}
HRESULT CInputElementImpl::SetText(const char16_t* text) { return StoreTextCopy(text_, text, kTraceId, 9); }

void CInputElementImpl::SetInputType(uint32_t inputType) {
  const uint32_t password = static_cast<uint32_t>(InputType::Password);
  if (inputType == password && inputType_ != password) typeAsCreated_ = 0;
  inputType_ = inputType;
}

HRESULT CreateInputElement(uint32_t inputType, uint32_t elementType, CComPtr<CInputElementImpl>& out) {
  out = CreateFrameworkObject<CInputElementImpl>(inputType, elementType);
  return out ? S_OK : E_OUTOFMEMORY;
}
