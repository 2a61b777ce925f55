/*
 * Runs a tab's toolbar for one client at a time. It starts with two fixed buttons; Advise posts a
 * task that asks the client for its page, swaps in that page's elements and reports readiness.
 * Click then passes button presses to the same client.
 */
#include "platform/host/ToolbarPage.h"

CToolbarPage::CToolbarPage(UINT pageKind, std::shared_ptr<CHostScheduler> scheduler)
    : pageKind_(pageKind), scheduler_(std::move(scheduler)) {
  for (const char16_t* id : {u"idKivoraButton", u"idKivoraAssistButton"})
    elements_[id] = MakeHostObject<CToolbarElement>(id);
  elements_[u"idKivoraButton"]->SetAttribute(u"title", u"Kivora");
  // The title above is the toolbar's own write; without this it would show up in the plug-in's
  // write counts.
  elements_[u"idKivoraButton"]->ClearCounts();
}

CToolbarPage::~CToolbarPage() {
  // The posted tasks capture a bare this, so they must not run after the page is destroyed.
  for (uint64_t id : pending_) scheduler_->Cancel(id);
}

HRESULT CToolbarPage::GetElementById(const char16_t* id, IToolbarElement** element) {
  if (!id || !element) return E_POINTER;
  *element = nullptr;
  CComPtr<CToolbarElement> found = Element(id);
  if (!found) return E_FAIL;
  *element = CComPtr<IToolbarElement>(found.Get()).Detach();
  return S_OK;
}

HRESULT CToolbarPage::Advise(UINT kind, IToolbarClient* client) {
  if (kind != TOOLBAR_ADVISE_KIND || !client) return E_INVALIDARG;
  if (client_) return E_FAIL;
  client_ = client;
  pending_.push_back(scheduler_->Post([this] {
    // A client that unadvised before the task ran is not called. The local reference keeps it
    // alive if it unadvises during these calls.
    CComPtr<IToolbarClient> client = client_;
    if (!client) return;
    HMODULE resources = nullptr, plugin = nullptr;
    CComBSTR first, second;
    if (client->GetToolbarPage(pageKind_, &resources, &plugin, &first.m_str, &second.m_str) >= 0 && first) {
      loadedPages_.emplace_back(first.m_str, SysStringLen(first.m_str));
      // If the load fails, the current elements stay in place, and OnToolbarReady is still called
      // below.
      if (std::shared_ptr<CHtmlMarkupNode> document = LoadResourcePage(resources, loadedPages_.back(), nullptr)) {
        document_ = std::move(document);
        elements_ = PageElements(document_);
      }
    }
    client->OnToolbarReady();
  }));
  return S_OK;
}

HRESULT CToolbarPage::Unadvise(IToolbarClient* client) {
  if (!client || client_.Get() != client) return E_INVALIDARG;
  client_.Reset();
  return S_OK;
}

CComPtr<CToolbarElement> CToolbarPage::Element(const std::u16string& id) const {
  // Although const, this can add to the mutable elements_ when the page has gained the id since
  // loading.
  if (document_) return FindPageElement(elements_, document_, id);
  auto it = elements_.find(id);
  return it == elements_.end() ? CComPtr<CToolbarElement>() : it->second;
}

HRESULT CToolbarPage::Click(const std::u16string& id) {
  CComPtr<CToolbarElement> element = Element(id);
  CComPtr<IToolbarClient> client = client_;
  if (!client || !element) return E_FAIL;
  return client->OnToolbarButton(0, id.c_str(), element);
}
