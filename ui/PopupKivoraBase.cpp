/*
 * Places an HTML popup at an anchor rectangle and reads and writes the elements of its page. Show
 * stores the anchor and the host window and clears the old placement before it creates the window,
 * and OnPosition later works from those stored values. The element methods fetch the page's
 * document anew on each call and keep no element afterwards. The two value methods also load the
 * HTML engine for the length of the call. OnClose undoes SetLocked and lets go of the page's body.
 */
#include "ui/PopupKivoraBase.h"

#include <optional>

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/win32/Window.h"
#include "ui/HtmlEngineScope.h"
#include "ui/RazOZEVLoader.h"
#include "ui/RazOZEVValue.h"

namespace {
constexpr GUID kTraceId = MakeGuid("A93E1C60-5D27-4B84-BF19-06C8E2D7A453");
constexpr size_t kNarrowIdBuffer = 2000;

// The narrow form of an element id as the C library's conversion makes it: plain ASCII only, and
// room for it with its terminator in the buffer.
std::optional<std::string> NarrowId(const char16_t* id) {
  // Needs a non-null id. With the terminator counted, 1999 characters still fit and 2000 give
  // nullopt; an empty id gives an empty string.
  std::string out;
  for (const char16_t* p = id; *p; ++p) {
    if (*p > 0x7F) return std::nullopt;
    out += static_cast<char>(*p);
  }
  if (out.size() + 1 > kNarrowIdBuffer) return std::nullopt;
  return out;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }
}  // namespace

CPopupKivoraBase::~CPopupKivoraBase() = default;

HRESULT CPopupKivoraBase::Show(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site,
                               const RECT& anchor, UINT alignment, UINT animation, UINT instanceId) {
  if (!resourceModule || !factory || !site || (animation == 8 && instanceId == 0)) {
    KV_TRACE_ERROR(kTraceId, 10, animation, instanceId);
    return E_INVALIDARG;
  }
  resourceModule_ = resourceModule;
  // Cleared first because the result of GetWindow is not checked: if no window is set, the null
  // makes OnPosition answer E_FAIL.
  hostWindow_ = nullptr;
  site->GetWindow(&hostWindow_);
  anchorRect_ = anchor;
  positionWindow_ = nullptr;
  // -1 stands for "not measured yet": OnPosition tests correctionX_ for it and then fills both
  // values.
  correctionX_ = correctionY_ = -1;
  return Create(resourceModule, factory, site, anchor, GetPageUrl(), animation, alignment, instanceId);
}

// A null element is ignored and leaves an earlier lock in place. The element is held so that
// OnClose can write "no" to the same one.
void CPopupKivoraBase::SetLocked(IToolbarElement* anchorElement) {
  if (!anchorElement) return;
  anchorElement->SetAttribute(u"Locked", u"yes");
  lockedAnchor_ = anchorElement;
}

HRESULT CPopupKivoraBase::OnDocumentComplete(IHtmlDocument*) {
  KV_TRACE_INFO(kTraceId, 20);
  return 0;
}

HRESULT CPopupKivoraBase::OnPosition(LONG* x, LONG* y, LONG* width, LONG* height) {
  if (!x || !y || !width || !height) return E_POINTER;
  if (!Site() || !hostWindow_) return E_FAIL;
  if (!body_) {
    CComPtr<IHtmlDocument> document;
    HRESULT hr = GetDocument(document);
    if (FAILED(hr)) return hr;
    if (!document) return E_FAIL;
    hr = document->QuerySelector("body", body_.Put());
    if (FAILED(hr)) return hr;
    if (!body_) return E_FAIL;
  }
  RECT host{};
  if (positionWindow_) GetWindowRect(positionWindow_, &host);
  if (correctionX_ == -1) {
    Site()->GetPositionWindow(&positionWindow_);
    correctionX_ = anchorRect_.left - host.left;
    correctionY_ = anchorRect_.top - host.top;
  }
  RECT work{};
  // The middle of the anchor chooses the monitor: an anchor from 100 to 300 asks for the work area
  // at x 200.
  if (Window()) Window()->GetWorkArea(POINT{(anchorRect_.left + anchorRect_.right) / 2, *y}, &work);
  if (*x < work.left) *x = work.left;
  // With work.right at 1920, an x of 1800 and a width of 300, the popup moves left to 1620.
  if (*x + *width > work.right) *x = work.right - *width;
  if (*y + *height > work.bottom) *y = correctionY_ - *height + host.top;
  return 0;
}

HRESULT CPopupKivoraBase::OnClose() {
  // The anchor is moved out of the member, so a second close has nothing left to unlock.
  if (CComPtr<IToolbarElement> anchor = std::move(lockedAnchor_)) anchor->SetAttribute(u"Locked", u"no");
  body_.Reset();
  return 0;
}

CComPtr<IHtmlElement> CPopupKivoraBase::FindElement(const char16_t* elementId) {
  CComPtr<IHtmlDocument> document;
  // A null id or a page without a document gives null with no trace; a failed lookup is traced
  // below.
  if (!elementId || GetDocument(document) < 0 || !document) return nullptr;
  CComPtr<IHtmlElement> element;
  if (document->GetElementById(elementId, element.Put()) < 0 || !element) {
    KV_TRACE_ERROR(kTraceId, 30);
    return nullptr;
  }
  return element;
}

void CPopupKivoraBase::GetElementText(const char16_t* elementId, std::u16string& text) {
  CComPtr<IHtmlElement> element = FindElement(elementId);
  if (!element) return;
  CComPtr<IHtmlString> value;
  // On any failure the caller's text keeps its former content, unlike in GetElementValue, which
  // empties it first.
  if (element->GetText(value.Put()) >= 0 && value && value->GetWideText()) text = value->GetWideText();
}

bool CPopupKivoraBase::GetElementValue(const char16_t* elementId, std::u16string& text, bool trim) {
  return RunGuarded(false, kTraceId, 40, [&] {
    // Emptied before the lookup, so text left from an earlier call is not taken for this element's
    // value. If the element is found but GetValue fails, the result is true with an empty text.
    text.clear();
    CComPtr<IHtmlElement> element = FindElement(elementId);
    if (!element) return false;
    CComPtr<IHtmlLibrary> library;
    const HRESULT hr = LoadHtmlEngine(GetTrustedObjectLoader(), library);
    if (hr < 0 || !library) {
      KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(hr));
      return false;
    }
    CComPtr<CHtmlEngineScope> scope;
    if (!CreateHtmlEngineScope(library, scope)) return false;
    {
      // The inner block ends the value's life before the scope and the library are released, as
      // the value belongs to that engine.
      CRazOZEVValue value;
      if (element->GetValue(value.Get()) >= 0) text = value.ToText();
    }
    if (trim) {
      size_t b = 0, e = text.size();
      while (b < e && IsSpace(text[b])) ++b;
      while (e > b && IsSpace(text[e - 1])) --e;
      // For two spaces, "ab" and one space, b is 2 and e is 4, which leaves "ab"; a text of spaces
      // only ends with b equal to e and becomes empty.
      text = text.substr(b, e - b);
    }
    return true;
  });
}

void CPopupKivoraBase::SetElementValue(const char16_t* elementId, const char16_t* text) {
  RunGuardedVoid(kTraceId, 50, [&] {
    CComPtr<IHtmlElement> element = FindElement(elementId);
    if (!element || !text) return;
    // The value must come from a bound engine, so the library is held for the set.
    CComPtr<IHtmlLibrary> library;
    CComPtr<CHtmlEngineScope> scope;
    if (LoadHtmlEngine(GetTrustedObjectLoader(), library) < 0 || !CreateHtmlEngineScope(library, scope)) {
      KV_TRACE_ERROR(kTraceId, 51);
      return;
    }
    // Declared after the library and the scope, so it is destroyed before them.
    CRazOZEVValue value(text);
    const HRESULT hr = element->SetValue(value.Get());
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 52, static_cast<uint32_t>(hr));
  });
}

void CPopupKivoraBase::SetElementAttributeW(const char16_t* elementId, const char* name, const char16_t* value) {
  if (!elementId) return;
  std::optional<std::string> narrow = NarrowId(elementId);
  if (!narrow) {
    KV_TRACE_ERROR(kTraceId, 60);
    return;
  }
  SetElementAttribute(narrow->c_str(), name, value);
}

void CPopupKivoraBase::SetElementAttribute(const char* idOrSelector, const char* name, const char16_t* value) {
  CComPtr<IHtmlDocument> document;
  if (!idOrSelector || !name || !value || GetDocument(document) < 0 || !document) return;
  CComPtr<IHtmlElement> element;
  // The string is used as a selector, so "#MainContentArea" names an id and "body" a tag.
  if (document->QuerySelector(idOrSelector, element.Put()) < 0 || !element) {
    KV_TRACE_ERROR(kTraceId, 61);
    return;
  }
  const HRESULT hr = element->SetAttribute(name, value);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 62, static_cast<uint32_t>(hr));
}

HRESULT CPopupKivoraBase::SetElementAttribute2(const char16_t* elementId, const char* name, const char16_t* value) {
  // Unlike SetElementAttribute, this takes a plain id and reports each failure to the caller; a
  // success without a document or element becomes E_FAIL.
  if (!elementId || !name || !value) return E_INVALIDARG;
  CComPtr<IHtmlDocument> document;
  HRESULT hr = GetDocument(document);
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  CComPtr<IHtmlElement> element;
  hr = document->GetElementById(elementId, element.Put());
  if (FAILED(hr)) return hr;
  if (!element) return E_FAIL;
  hr = element->SetAttribute2(name, value);
  // Secrets are never written as attributes, so the id, name and value may be traced.
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 70, std::u16string(elementId), std::string(name), std::u16string(value));
  return hr;
}
