/*
 * Gives infobar modes their default behaviour and their access to the bar's page. Attach stores
 * the page, and the element helpers look elements up in it by id through FindElement, so they find
 * nothing until Attach has run. The defaults do little beyond the logo button: Classify answers it
 * with a menu, ShowMenu builds that menu's model and keeps it in menu_, and later menu commands
 * and submenu requests go to the kept model. Derived modes override what they need.
 */
#include "ui/InfoBarMode.h"

#include <atomic>

#include "framework/CatchConvention.h"
#include "framework/QvrResourceModule.h"
#include "framework/Trace.h"
#include "platform/host/PageTab.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/TabContext.h"

namespace {
constexpr GUID kTraceId = MakeGuid("B92E6D18-4F73-4C05-8A1D-E5C47093B2F6");
constexpr std::u16string_view kLogoButton = u"KivoraLogoButton";
// Raised atomically, so bars made on different threads get different serials; the first bar gets
// 1.
std::atomic<uint64_t> g_nextBarSerial{1};

// Takes the length from the BSTR, so embedded null characters survive; a null BSTR reads as empty.
std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }
}  // namespace

CInfoBarMode::CInfoBarMode() : serial_(g_nextBarSerial.fetch_add(1)) {}

CInfoBarMode::~CInfoBarMode() {
  telemetry_.Flush();
  menu_.reset();
  page_.Reset();
}

HRESULT CInfoBarMode::Render(ITabContext*) { return S_OK; }
HRESULT CInfoBarMode::Detach(ITabContext*, BYTE) { return S_OK; }
UINT CInfoBarMode::PreFilter(const char16_t*, UINT) { return BAR_CLASSIFY; }

UINT CInfoBarMode::Classify(const char16_t* elementId) {
  return elementId && std::u16string_view(elementId) == kLogoButton ? BAR_MENU : BAR_IGNORE;
}

HRESULT CInfoBarMode::Act(const char16_t*, ITabContext*) { return S_OK; }

bool CInfoBarMode::ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) {
  if (!elementId || std::u16string_view(elementId) != kLogoButton) return false;
  // Counted before the model is made, so a click counts even when no menu can be built.
  telemetry_.RecordHit(elementId);
  menu_.reset();
  CComPtr<IPageTab> site;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  if (tab && tab->GetToolbar(toolbar.Put()) == S_OK && toolbar) toolbar->GetToolbarSite(site.Put());
  menu_ = CreateBarMenuModel(tab, site);
  if (!menu_ || !menu) {
    KV_TRACE_ERROR(kTraceId, 20);
    return false;
  }
  menu_->BuildMainMenu(menu);
  return true;
}

HRESULT CInfoBarMode::OnMenuCommand(UINT cookie, UINT command, ITabContext*) {
  // Without a model from an earlier ShowMenu there is nothing to run, and the command counts as
  // done.
  return menu_ ? menu_->OnMenuCommand(cookie, command) : S_OK;
}

bool CInfoBarMode::NeedsPoll(UINT&) { return false; }
HRESULT CInfoBarMode::Poll(UINT&, ITabContext*) { return S_OK; }
UINT CInfoBarMode::CanReplace(const CInfoBarMode*) const { return BAR_REPLACE_NOW; }

HRESULT CInfoBarMode::OnEvent(UINT) {
  sticky_ = 0;
  return S_OK;
}

HRESULT CInfoBarMode::GetItemSubmenu(UINT command, COwnerDrawMenu** menu) {
  // Cleared first, so that S_FALSE comes with a null menu.
  if (menu) *menu = nullptr;
  return menu_ ? menu_->GetItemSubmenu(0, command, menu) : S_FALSE;
}

HRESULT CInfoBarMode::OnSubmenuCommand(UINT parentCommand, UINT command) {
  return menu_ ? menu_->OnSubmenuCommand(0, parentCommand, command) : S_OK;
}

void CInfoBarMode::Attach(IInfobarHost* page) {
  if (!page) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  // Attaching the same page again keeps the reference and only sets sticky_ back to 1 after
  // OnEvent cleared it.
  if (page_.Get() != page) page_ = page;
  sticky_ = 1;
}

HRESULT CInfoBarMode::FindElement(const char16_t* elementId, IToolbarElement** element) {
  *element = nullptr;
  if (!page_) return E_FAIL;
  const HRESULT hr = page_->GetElementById(elementId, element);
  if (FAILED(hr)) return hr;
  // A lookup can succeed without giving an element; turning that into E_FAIL lets callers use the
  // pointer after checking the result alone.
  return *element ? S_OK : E_FAIL;
}

void CInfoBarMode::SetAttribute(const char16_t* elementId, const char16_t* name, const char16_t* value) {
  // Only null is refused; an empty value is allowed and is how CIgnorePageBar blanks its mark.
  if (!elementId || !name || !value || !page_) {
    KV_TRACE_ERROR(kTraceId, 30);
    return;
  }
  CComPtr<IToolbarElement> element;
  if (FAILED(FindElement(elementId, element.Put()))) {
    KV_TRACE_ERROR(kTraceId, 31);
    return;
  }
  if (FAILED(element->SetAttribute(name, value))) KV_TRACE_ERROR(kTraceId, 32);
  element->Commit();
}

// The value changes only on success; an attribute without text gives true and an empty string.
bool CInfoBarMode::GetAttribute(const char16_t* elementId, const char16_t* name, std::u16string& value) {
  if (!elementId || !name) return false;
  CComPtr<IToolbarElement> element;
  if (FAILED(FindElement(elementId, element.Put()))) {
    KV_TRACE_ERROR(kTraceId, 33);
    return false;
  }
  CComBSTR text;
  if (FAILED(element->GetAttribute(name, &text.m_str))) return false;
  value = TextOf(text.m_str);
  return true;
}

void CInfoBarMode::SetText(const char16_t* elementId, const char16_t* text) {
  if (!elementId || !text) {
    KV_TRACE_ERROR(kTraceId, 34);
    return;
  }
  CComPtr<IToolbarElement> element;
  if (FAILED(FindElement(elementId, element.Put()))) {
    KV_TRACE_ERROR(kTraceId, 35);
    return;
  }
  if (FAILED(element->SetText(text))) KV_TRACE_ERROR(kTraceId, 36);
}

HRESULT CInfoBarMode::GetText(const char16_t* elementId, CWipingString& text, BOOL passwordBox) {
  text.Empty();
  if (!elementId || !page_) return E_INVALIDARG;
  CComPtr<IToolbarElement> element;
  if (FAILED(FindElement(elementId, element.Put()))) return S_OK;  // a missing element reads as empty
  CWipedBstr read;
  const HRESULT hr = element->GetText(&read.text, 0, passwordBox);
  // Copied even when the read reports a failure, so a caller must go by the result, not by the
  // presence of text.
  if (read.text) text.SetString(read.text, static_cast<int32_t>(SysStringLen(read.text)));
  return hr;
}

HRESULT CInfoBarMode::GetText(const char16_t* elementId, CWipingString& text) {
  if (!elementId) KV_TRACE_ERROR(kTraceId, 37);
  return GetText(elementId, text, FALSE);
}

HRESULT CInfoBarMode::GetHtml(const char16_t* elementId, std::u16string& html) {
  html.clear();
  if (!elementId) return E_INVALIDARG;
  if (!page_) return E_FAIL;
  CComPtr<IToolbarElement> element;
  const HRESULT found = FindElement(elementId, element.Put());
  if (FAILED(found)) return found;
  CComBSTR markup;
  const HRESULT hr = element->GetHtml(&markup.m_str, 0);
  // The copy can run out of memory; that becomes a result code here, so the exception does not
  // reach the caller.
  try {
    html = TextOf(markup.m_str);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return hr;
}

HRESULT CInfoBarMode::SetHtml(const char16_t* elementId, const char16_t* html) {
  if (!elementId || !html) return E_INVALIDARG;
  CComPtr<IToolbarElement> element;
  const HRESULT found = FindElement(elementId, element.Put());
  if (FAILED(found)) return found;
  const HRESULT hr = element->SetHtml(html);
  // Commit follows even a failed SetHtml, and the result returned is that of SetHtml.
  element->Commit();
  return hr;
}

HRESULT CInfoBarMode::FocusPasswordBox() {
  if (!page_) return E_POINTER;
  CComPtr<IToolbarElement> element;
  const HRESULT hr = page_->GetElementById(u"InfobarPwdEditText", element.Put());
  if (element) element->SetInputState(8, 0, TRUE);
  return hr;
}

// The text is replaced only when the string is found; a missing string or a caught exception gives
// false and leaves it as it was.
bool CInfoBarMode::LoadString(UINT id, std::u16string& text) {
  return RunGuarded(false, kTraceId, 40, [&] {
    std::optional<std::u16string> found = FindResourceString(id);
    if (!found) return false;
    text = std::move(*found);
    return true;
  });
}

std::u16string CInfoBarMode::NormalizeElementId(const char16_t* elementId) {
  if (!elementId) return {};
  const std::u16string_view id(elementId);
  // Cuts at the first underscore: "Item_3_x" gives "Item", "_3" gives an empty id, and "Item"
  // stays whole because find answers npos.
  return std::u16string(id.substr(0, id.find(u'_')));
}

bool CInfoBarMode::ShowReplacementBar(ITabContext* tab, std::shared_ptr<CInfoBarMode> bar) {
  CComPtr<CKivoraInfoBarImpl> host;
  // The bar, the tab and the host are checked before the current bar is hidden, so a failure here
  // leaves that bar in place.
  if (!bar || !tab || FAILED(tab->GetInfoBar(host.Put())) || !host) {
    KV_TRACE_ERROR(kTraceId, 50);
    return false;
  }
  host->HideBar(false, false);
  host->ShowBar(std::move(bar), true);
  return true;
}

HRESULT CInfoBarMode::RefreshToolbarState(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  // Only S_OK counts; another success code such as S_FALSE is taken as having no toolbar.
  if (tab->GetToolbar(toolbar.Put()) != S_OK || !toolbar) return E_FAIL;
  toolbar->UpdateToolbarState();
  return S_OK;
}
