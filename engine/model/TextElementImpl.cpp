/*
 * Keeps one page text with its rectangle and type numbers, in a single memory block where
 * possible. Create sizes the block for both initial texts, and the constructor copies them in
 * behind the object. The setters go through StoreLater, which puts new text in a separately
 * allocated LaterTexts and points the matching view there. The getters read through those views,
 * except for the alternative text, and CopyNonEmpty turns the result into a BSTR.
 */
#include "engine/model/TextElementImpl.h"

#include "framework/CatchConvention.h"
#include "engine/model/ModelGetters.h"
#include "engine/model/ReadingOrder.h"

namespace {

constexpr GUID kTraceId = MakeGuid("C81F3A6E-29D4-4B7C-8E05-6F1A9B2D4C73");

// Emptiness is tested first, so an empty text with a null `out` gives E_FAIL, not E_POINTER.
HRESULT CopyNonEmpty(std::u16string_view text, BSTR* out) {
  if (text.empty()) return E_FAIL;
  if (!out) return E_POINTER;
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

}  // namespace

// Texts of 4 and 6 characters add 20 bytes to the object's size; no terminator is stored.
void* CTextElementImpl::operator new(std::size_t size, TextRoom room) {
  return CModelArena::Placed::operator new(size + room.chars * sizeof(char16_t));
}

// The language calls this form only when the constructor throws after the matching operator new.
void CTextElementImpl::operator delete(void* object, TextRoom) noexcept {
  CModelArena::Placed::operator delete(object, std::nothrow);
}

HRESULT CTextElementImpl::Create(uint32_t elementType, const RECT& rect, const char16_t* text,
                                 CComPtr<CTextElementImpl>& out) {
  out.Reset();
  if (!text) return E_INVALIDARG;
  return Create(elementType, rect, std::u16string_view(text), out);
}

HRESULT CTextElementImpl::Create(uint32_t elementType, const RECT& rect, std::u16string_view text,
                                 CComPtr<CTextElementImpl>& out) {
  return Create(elementType, rect, text, {}, out);
}

HRESULT CTextElementImpl::Create(uint32_t elementType, const RECT& rect, std::u16string_view text,
                                 std::u16string_view forText, CComPtr<CTextElementImpl>& out) {
  out.Reset();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    // One block for the element and both texts.
    auto* element = new (TextRoom{text.size() + forText.size()})
        CTextElementImpl(elementType, rect, text, forText, CModelArena::Current());
    // Adopt takes over this reference without adding another, so `out` ends up holding the only
    // one.
    element->AddRef();
    out = CComPtr<CTextElementImpl>::Adopt(element);
    return S_OK;
  });
}

CTextElementImpl::CTextElementImpl(uint32_t elementType, const RECT& rect, std::u16string_view text,
                                   std::u16string_view forText, std::pmr::memory_resource* memory)
    : rect_(rect),
      memory_(memory),
      elementType_(elementType) {
  // The room starts right after the object, so this constructor is valid only for memory from
  // operator new with a TextRoom. With "Zip" and "z1", units 0 to 2 hold the text and 3 to 4 the
  // "for" text.
  char16_t* room = reinterpret_cast<char16_t*>(this + 1);
  std::copy(text.begin(), text.end(), room);
  std::copy(forText.begin(), forText.end(), room + text.size());
  text_ = std::u16string_view(room, text.size());
  forText_ = std::u16string_view(room + text.size(), forText.size());
}

CTextElementImpl::~CTextElementImpl() {
  // LaterTexts must go back to the resource it came from, hence the stored memory_.
  if (later_) std::pmr::polymorphic_allocator<LaterTexts>(memory_).delete_object(later_);
}

HRESULT CTextElementImpl::StoreLater(std::pmr::u16string LaterTexts::*store, std::u16string_view* view,
                                     std::u16string_view text, uint16_t traceNumber) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, traceNumber, [&]() -> HRESULT {
    if (!later_) later_ = std::pmr::polymorphic_allocator<LaterTexts>(memory_).new_object<LaterTexts>(memory_);
    std::pmr::u16string& kept = later_->*store;
    kept.assign(text);
    // Set again after each assign, since a longer text may move the string's storage and leave the
    // old view dangling. An assign that throws never gets here, so the view keeps its former text.
    if (view) *view = kept;
    return S_OK;
  });
}

HRESULT CTextElementImpl::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  *rect = rect_;
  return S_OK;
}

uint32_t CTextElementImpl::GetElementType(uint32_t* elementType) { return Report(elementType_, elementType); }
uint32_t CTextElementImpl::GetMatchPosition(uint32_t* position) { return Report(matchPosition_, position); }
uint32_t CTextElementImpl::GetLabelDataType(uint32_t* dataType) { return Report(labelDataType_, dataType); }

HRESULT CTextElementImpl::GetText(BSTR* text) { return CopyNonEmpty(text_, text); }
HRESULT CTextElementImpl::GetForText(BSTR* text) { return CopyNonEmpty(forText_, text); }
HRESULT CTextElementImpl::GetAltText(BSTR* text) {
  return CopyNonEmpty(later_ ? std::u16string_view(later_->altText) : std::u16string_view(), text);
}

HRESULT CTextElementImpl::SetText(const char16_t* text) {
  // Null becomes an empty text, after which GetText gives E_FAIL and TextIsLasting is false.
  return StoreLater(&LaterTexts::text, &text_, text ? std::u16string_view(text) : std::u16string_view(), 1);
}

HRESULT CTextElementImpl::SetForText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  return SetForText(std::u16string_view(text));
}

HRESULT CTextElementImpl::SetForText(std::u16string_view text) {
  return StoreLater(&LaterTexts::forText, &forText_, text, 2);
}

HRESULT CTextElementImpl::SetAltText(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  // No view is passed because GetAltText reads the stored string itself.
  return StoreLater(&LaterTexts::altText, nullptr, text, 3);
}

bool CTextElementImpl::CompareTextPosition(ITextElement* a, ITextElement* b) {
  // With a null on either side, neither text comes before the other.
  if (!a || !b) return false;
  RECT ra, rb;
  a->GetRect(&ra);
  b->GetRect(&rb);
  return ComesBeforeInReadingOrder(ra, rb);
}

void CTextElementImpl::SortByTextPosition(std::vector<CComPtr<ITextElement>>& texts) {
  SortInReadingOrder(texts, [](const CComPtr<ITextElement>& text) {
    RECT rect;
    if (text) text->GetRect(&rect);
    return rect;
  });
}
