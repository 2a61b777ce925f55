/*
 * Turns the logins that fit the page into menu items and hands the picked one to the tab's fill
 * queue. OnDocumentComplete finds the page's body, which the template and the list are both looked
 * up in, and then builds the list. Each item carries its login's command number and is noted in
 * listed_; OnAction reads that number back from the clicked item and FillChosenLogin resolves it
 * through listed_ and the tab's login cache. The constructor and OnClose report the menu's state
 * to the infobar, and body_ is held from the document's completion until the close.
 */
#include "ui/PopupLoginListMenu.h"

#include <cstdlib>
#include <limits>

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/Window.h"
#include "ui/HtmlTemplate.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "ui/Utf8TextBuffer.h"
#include "vault/LoginAndCardCache.h"

namespace {

constexpr GUID kTraceId = MakeGuid("E3B57A2D-0C49-4F81-96D2-7A1C5E08B4F3");
constexpr char16_t kItemId[] = u"KivoraLoginlistMenuItem";
constexpr int32_t kMaxCountedItems = 5;

// A field that cannot be read gives an empty text, so the item is still listed with that part
// blank.
std::string FieldEscaped(const CVaultRecord& record, DWORD field) {
  CStringW text;
  if (!record.GetString(field, text)) return {};
  return EscapeHtmlToUtf8(text.GetString());
}

// Folds ASCII letters only. The length test comes first so that the loop stays inside the text:
// "fillformbar" starts with "FillForm", while "Fill" is too short.
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

CPopupLoginListMenu::CPopupLoginListMenu(CPopupManager* manager) : CPopupKivoraBase(manager) {
  NotifyMenuState(1);
}

HRESULT CPopupLoginListMenu::OnDocumentComplete(IHtmlDocument* document) {
  if (!document) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  if (!Site()) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_FAIL;
  }
  HRESULT hr = CPopupKivoraBase::OnDocumentComplete(document);
  if (SUCCEEDED(hr)) {
    body_.Reset();
    hr = document->GetElementById(u"body", body_.Put());
    if (SUCCEEDED(hr) && !body_) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    // The text itself is not used here. Reading it first makes a page without a template fail
    // before the list is built, and a template found is kept in itemTemplate_ for BuildList.
    std::string itemTemplate;
    hr = GetItemTemplate(itemTemplate);
    if (SUCCEEDED(hr)) hr = BuildList();
  }
  if (FAILED(hr)) {
    // An empty drop-down must not stay open.
    HWND window = nullptr;
    // Posted, not sent, so the window gets the message after this handler has returned.
    if (SUCCEEDED(GetWindowHandle(&window)) && IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return hr;
}

HRESULT CPopupLoginListMenu::GetItemTemplate(std::string& itemTemplate) {
  itemTemplate.clear();
  if (!body_) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_FAIL;
  }
  if (!itemTemplate_.empty()) {
    itemTemplate = itemTemplate_;
    return S_OK;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 21, [&]() -> HRESULT {
    CComPtr<IHtmlElement> element;
    if (FAILED(body_->QuerySelector("#itemTemplate", element.Put())) || !element) return E_FAIL;
    CComPtr<IHtmlString> markup;
    if (FAILED(element->GetMarkup(markup.Put(), 0)) || !markup || !markup->GetUtf8Text()) return E_FAIL;
    // The markup is UTF-8 already, as the values that go into it.
    itemTemplate = markup->GetUtf8Text();
    // An empty template is not kept, so the next call reads the page again.
    if (!itemTemplate.empty()) itemTemplate_ = itemTemplate;
    return S_OK;
  });
}

HRESULT CPopupLoginListMenu::BuildList() {
  CComPtr<ITabContext> tab;
  if (!Manager() || FAILED(Manager()->GetInstance(tab.Put())) || !tab || !body_) return E_FAIL;
  CComPtr<IHtmlElement> list;
  if (FAILED(body_->QuerySelector("#LoginlistMenu", list.Put())) || !list) {
    KV_TRACE_ERROR(kTraceId, 30, std::string("LoginlistMenu"));
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 31, [&]() -> HRESULT {
    tab->LoadPageLogins();
    const auto& logins = tab->LoginCache().PageLogins();
    // Tested before the cast, since a larger size would not fit the 32-bit count.
    if (logins.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return E_UNEXPECTED;
    const int32_t count = static_cast<int32_t>(logins.size());
    // The page gets the exact number for 2 to 5 logins and "scrollcount" from 6 on. With none or
    // one the attribute is left as the page has it. Body and list get the same value.
    if (count >= 2 && count <= kMaxCountedItems) {
      body_->SetAttributeInt("itemcount", count);
      list->SetAttributeInt("itemcount", count);
    } else if (count > kMaxCountedItems) {
      body_->SetAttribute("itemcount", u"scrollcount");
      list->SetAttribute("itemcount", u"scrollcount");
    }
    std::string itemTemplate;
    GetItemTemplate(itemTemplate);
    std::string markup;
    // Cleared along with the old items, so a number is looked up among the logins of the list now
    // shown.
    listed_.Clear();
    for (const auto& login : logins) {
      const std::string user = EscapeHtmlToUtf8(login->UserName().GetString());
      const std::string site = FieldEscaped(login->Record(), LOGIN_FIELD_SITE_NAME);
      const std::string id = FieldEscaped(login->Record(), VAULT_FIELD_ID);
      // The number is written as signed and read back the same way. 4294967295 would go out as
      // "-1", and the casts in OnAction and FillChosenLogin turn that into 4294967295 again.
      const std::string index = EscapeHtmlToUtf8(FormatWide(u"%d", static_cast<int32_t>(login->Command())).c_str());
      if (user.empty() && site.empty() && id.empty() && index.empty()) continue;
      listed_.Note(*login);
      markup += FillTemplate(itemTemplate,
                             {{"%USERNAME%", user}, {"%SITENAME%", site}, {"%SID%", id}, {"%INDEX%", index}});
    }
    if (logins.empty()) KV_TRACE_INFO(kTraceId, 32);
    return list->SetInnerHtml(markup.c_str(), static_cast<UINT>(markup.size()));
  });
}

// A click on another element, or on an item without a usable index, returns 0 and does nothing. An
// empty index is refused because strtol would read it as command 0.
HRESULT CPopupLoginListMenu::OnAction(const char16_t* elementId, IUnknown* element, BOOL*) {
  if (!elementId || !element) {
    KV_TRACE_ERROR(kTraceId, 40);
    return E_INVALIDARG;
  }
  if (std::u16string_view(elementId) != kItemId) return 0;
  Telemetry().RecordHit(elementId);
  CComPtr<IHtmlElement> item = QueryAs<IHtmlElement>(element);
  CComPtr<IHtmlString> index;
  if (!item || item->GetAttribute("index", index.Put()) != S_OK || !index || !index->GetWideText() ||
      !*index->GetWideText())
    return 0;
  const std::string digits = Utf16ToUtf8(index->GetWideText());
  FillChosenLogin(static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10)));
  return 0;
}

void CPopupLoginListMenu::FillChosenLogin(int32_t command) {
  // This reference keeps the tab in hand for RunQueuedFills, which comes after the menu may have
  // been closed.
  CComPtr<ITabContext> tab;
  if (!Manager() || FAILED(Manager()->GetInstance(tab.Put())) || !tab) {
    KV_TRACE_ERROR(kTraceId, 50);
    return;
  }
  if (const CPageLoginItem* login = listed_.Find(tab->LoginCache(), static_cast<uint32_t>(command))) {
    // A login without a collection closes the menu with nothing queued. If queueing fails the menu
    // stays open, and after a successful one it closes before the queue is run.
    if (!login->Record().GetCollection()) {
      KV_TRACE_ERROR(kTraceId, 51, command);
      Close(FALSE, TRUE);
    } else if (!tab->QueueLoginFills(*login)) {
      KV_TRACE_ERROR(kTraceId, 52, command);
    } else {
      Close(FALSE, TRUE);
    }
  }
  // Tasks queued before still run when the choice is gone.
  tab->RunQueuedFills();
}

HRESULT CPopupLoginListMenu::NotifyMenuState(UINT state) {
  CComPtr<ITabContext> tab;
  if (!Manager() || FAILED(Manager()->GetInstance(tab.Put())) || !tab) {
    KV_TRACE_ERROR(kTraceId, 60, state);
    return E_FAIL;
  }
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(tab->GetInfoBar(infobar.Put())) || !infobar) {
    KV_TRACE_ERROR(kTraceId, 61, state);
    return E_FAIL;
  }
  InfoBarPtr bar = infobar->CurrentBar();
  // Another bar, or no bar at all, is not an error: the state is dropped and S_OK returned.
  if (bar && bar->GetName() && StartsWithNoCase(bar->GetName(), u"FillForm")) infobar->SetFillFormMenuState(state);
  return S_OK;
}

// The state is reported first, while the popup still has its manager and tab to go through. With
// body_ released, GetItemTemplate and BuildList fail until another document completes.
HRESULT CPopupLoginListMenu::OnClose() {
  NotifyMenuState(2);
  CPopupKivoraBase::OnClose();
  body_.Reset();
  return 0;
}
