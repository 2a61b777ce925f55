/*
 * Simulates an infobar that loads its page in a task on the host scheduler. One client is attached
 * with Advise; Show then posts a load, in which the client names the page, the page is read from
 * its resource module and the client is told that it is ready. Clicks, key presses and closing are
 * passed to the same client. Callbacks run on a local reference, so a client may detach itself
 * during one.
 */
#include "platform/host/InfobarHost.h"

CInfobarHost::CInfobarHost(UINT pageKind, std::shared_ptr<CHostScheduler> scheduler)
    : pageKind_(pageKind), scheduler_(std::move(scheduler)) {
  AddElement(u"InfobarContainer");
}

CInfobarHost::~CInfobarHost() {
  // The posted tasks hold a bare this pointer, so one that ran after destruction would touch freed
  // memory. Ids stay in the list after their task has run and are cancelled here as well.
  for (uint64_t id : pending_) scheduler_->Cancel(id);
}

HRESULT CInfobarHost::Show() {
  // Without a client nothing is shown, counted or posted, so Advise has to come first.
  if (!client_) return E_FAIL;
  visible_ = true;
  ++shows_;
  // The framework asks for the page, loads it and reports it ready.
  pending_.push_back(scheduler_->Post([this] {
    // The band may have been hidden or the client detached between Show and this task; then the
    // page is not asked for.
    if (!client_ || !visible_) return;
    CComPtr<IInfobarClient> client = client_;
    HMODULE resources = nullptr, plugin = nullptr;
    CComBSTR page;
    if (client->GetInfobarPage(pageKind_, &resources, &plugin, &page.m_str) < 0 || !page) return;
    // Noted before the page is read, so the list also holds pages that turn out not to load.
    loadedPages_.emplace_back(page.m_str, SysStringLen(page.m_str));
    // A page the module holds replaces what the band showed; without one the elements stay.
    if (std::shared_ptr<CHtmlMarkupNode> document = LoadResourcePage(resources, loadedPages_.back(), &pageError_)) {
      document_ = std::move(document);
      // Built from the new document, so elements added by hand before the load are replaced too.
      elements_ = PageElements(document_);
      pageError_.clear();
    }
    // Also reached when no document could be read; PageError tells the difference.
    client->OnDocumentReady();
  }));
  return S_OK;
}

HRESULT CInfobarHost::Hide() {
  // Counts calls, including those on a band that is already hidden; the client hears only of a
  // real change.
  ++hides_;
  if (!visible_) return S_OK;
  // Cleared before the callback, so a client that calls Hide from OnInfobarClosed returns at once
  // and is not told again.
  visible_ = false;
  Close(0);
  return S_OK;
}

void CInfobarHost::CloseByUser() {
  if (!visible_) return;
  visible_ = false;
  Close(1);
}

void CInfobarHost::Close(BYTE byUser) {
  if (CComPtr<IInfobarClient> client = client_) client->OnInfobarClosed(byUser);
}

HRESULT CInfobarHost::Click(const std::u16string& id) {
  CComPtr<CToolbarElement> element = Element(id);
  if (!client_ || !element) return E_FAIL;
  CComPtr<IInfobarClient> client = client_;
  // Event type 0 is the click and carries no event object. Visibility is not checked, so a hidden
  // band still reports it.
  return client->OnInfobarEvent(id.c_str(), 0, element, nullptr);
}

namespace {

class CInfobarKeyEvent : public CHostObject<IInfobarKeyEvent> {
 public:
  explicit CInfobarKeyEvent(UINT keyCode) : keyCode_(keyCode) {}
  HRESULT GetFlags(UINT* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }
  HRESULT GetKeyCode(UINT* keyCode) override {
    if (!keyCode) return E_POINTER;
    *keyCode = keyCode_;
    return S_OK;
  }

 private:
  UINT keyCode_;
};

}  // namespace

HRESULT CInfobarHost::PressKey(const std::u16string& id, UINT keyCode) {
  CComPtr<CToolbarElement> element = Element(id);
  if (!client_ || !element) return E_FAIL;
  CComPtr<IInfobarClient> client = client_;
  CComPtr<CInfobarKeyEvent> event = MakeHostObject<CInfobarKeyEvent>(keyCode);
  // Event type 5 is the key press, with the key code in the event object.
  return client->OnInfobarEvent(id.c_str(), 5, element, event);
}

HRESULT CInfobarHost::GetElementById(const char16_t* id, IToolbarElement** element) {
  if (!id || !element) return E_POINTER;
  *element = nullptr;
  CComPtr<CToolbarElement> found = Element(id);
  if (!found) return E_FAIL;
  *element = CComPtr<IToolbarElement>(found.Get()).Detach();
  return S_OK;
}

HRESULT CInfobarHost::IsVisible(BYTE* visible) {
  if (!visible) return E_POINTER;
  *visible = visible_ ? 1 : 0;
  return S_OK;
}

HRESULT CInfobarHost::Advise(DWORD* cookie, IInfobarClient* client) {
  if (!cookie || !client) return E_INVALIDARG;
  if (client_) return E_FAIL;  // one client per band
  client_ = client;
  *cookie = nextCookie_++;
  return S_OK;
}

// The client is matched by pointer; the cookie from Advise plays no part.
HRESULT CInfobarHost::Unadvise(IInfobarClient* client) {
  if (!client || client_.Get() != client) return E_INVALIDARG;
  client_.Reset();
  return S_OK;
}

CComPtr<CToolbarElement> CInfobarHost::AddElement(const std::u16string& id) {
  // The slot is a reference into the map, so filling it stores the element. An id that exists
  // already returns its present element.
  CComPtr<CToolbarElement>& slot = elements_[id];
  if (!slot) slot = MakeHostObject<CToolbarElement>(id);
  return slot;
}

CComPtr<CToolbarElement> CInfobarHost::Element(const std::u16string& id) const {
  // Once a page has loaded, ids are looked up through its document as well as the map; before that
  // the map alone answers.
  if (document_) return FindPageElement(elements_, document_, id);
  auto it = elements_.find(id);
  return it == elements_.end() ? CComPtr<CToolbarElement>() : it->second;
}

void CInfobarHost::RemoveElement(const std::u16string& id) { elements_.erase(id); }
