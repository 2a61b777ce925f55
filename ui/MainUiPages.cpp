/*
 * Opens pages of the main user interface by filling a property collection and handing it to one
 * process-wide launcher. The open calls add the site's window where there is one, then requests
 * with a page meet in SendWithPage, which stores page and command, and end in
 * SendMainUiProperties, the one place that reads the launcher. A launcher has to be installed
 * first; until then every send fails with E_FAIL.
 */
#include "ui/MainUiPages.h"

#include <atomic>

#include "framework/MainUiLauncher.h"
#include "framework/Trace.h"
#include "platform/page/PageObjects.h"

namespace {

constexpr GUID kTraceId = MakeGuid("47E4A884-BCC6-4B46-8B8A-60FF880503D6");
constexpr DWORD kKeyParentWindow = 3;
constexpr DWORD kKeyPageId = 1;
constexpr DWORD kKeyCommand = 100;
constexpr DWORD kOpenPageCommand = 23;

std::atomic<IMainUiLauncher*> g_mainUiLauncher{nullptr};

HRESULT SendWithPage(REFGUID pageId, DWORD command, IPropertyCollection* properties);

}  // namespace

void SetMainUiLauncher(IMainUiLauncher* launcher) { g_mainUiLauncher = launcher; }

void RegisterMainUiLauncher() {
  // The framework's launcher rewrites the id it is given, so it gets a copy.
  struct CFrameworkMainUiLauncher : IMainUiLauncher {
    HRESULT ShowMainUi(REFGUID commandId, IPropertyCollection* properties) override {
      GUID id = commandId;
      return ::ShowMainUi(&id, properties);
    }
  };
  // Static because g_mainUiLauncher keeps only the raw pointer: a launcher on the stack would be
  // gone once this returns.
  static CFrameworkMainUiLauncher launcher;
  SetMainUiLauncher(&launcher);
}

HRESULT OpenMainUiPage(REFGUID pageId, IPageTab* site) {
  CComPtr<IPropertyCollection> properties = CreatePropertyCollection();
  if (!properties) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_OUTOFMEMORY;
  }
  return OpenMainUiPageWithProperties(pageId, site, properties);
}

HRESULT OpenMainUiPageWithProperties(REFGUID pageId, IPageTab* site, IPropertyCollection* properties) {
  if (!properties) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_INVALIDARG;
  }
  // A missing site, a failed GetWindow or a null window is no error: the page then opens without
  // key 3. Only a window that cannot be stored ends the call.
  HWND window = nullptr;
  // The window goes as its 32-bit value, as window handles do between processes.
  if (site && SUCCEEDED(site->GetWindow(&window)) && window &&
      !properties->SetLong(kKeyParentWindow, static_cast<LONG>(reinterpret_cast<intptr_t>(window)))) {
    KV_TRACE_ERROR(kTraceId, 21);
    return E_FAIL;
  }
  return SendWithPage(pageId, kOpenPageCommand, properties);
}

HRESULT SendMainUiCommand(REFGUID pageId, DWORD command) {
  CComPtr<IPropertyCollection> properties = CreatePropertyCollection();
  if (!properties) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_OUTOFMEMORY;
  }
  return SendWithPage(pageId, command, properties);
}

namespace {
// Nothing is sent unless both keys could be stored in the caller's collection.
HRESULT SendWithPage(REFGUID pageId, DWORD command, IPropertyCollection* properties) {
  if (!properties->SetGuid(kKeyPageId, pageId) || !properties->SetDword(kKeyCommand, command)) {
    KV_TRACE_ERROR(kTraceId, 22);
    return E_FAIL;
  }
  return SendMainUiProperties(properties);
}
}  // namespace

HRESULT SendMainUiProperties(IPropertyCollection* properties) {
  // Loaded once, so the null test and the call use the same pointer even when SetMainUiLauncher
  // runs in between.
  IMainUiLauncher* launcher = g_mainUiLauncher.load();
  if (!launcher) {
    KV_TRACE_ERROR(kTraceId, 23);
    return E_FAIL;
  }
  const HRESULT hr = launcher->ShowMainUi(kMainUiPageCommand, properties);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 24, static_cast<uint32_t>(hr));
  return hr;
}
