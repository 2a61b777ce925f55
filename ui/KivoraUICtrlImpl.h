// The tab's toolbar controller: the plug-in's side of the toolbar page. It keeps the main button's
// attributes in step with the vault and the page, and relays page-flow updates, one at a time on its
// own host queue, to the page-change decision and the infobar.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "framework/HostTimerClient.h"
#include "platform/host/ToolbarPage.h"
#include "platform/services/VaultStateWatcher.h"
#include "ui/KivoraMenu.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/PageResultsListener.h"
#include "vault/ToolbarNotify.h"

struct IPageTab;
struct ITabContext;

// The record of controller message 5; allocated by PostUpdate, freed by the handler.
struct ToolbarUpdateRequest {
  BYTE kind;  // 0 vault and bar events, 1 page events
  DWORD event;
  BYTE hideBar;
  BYTE responderFlag;
};

enum ToolbarUpdateEvent : DWORD {
  TOOLBAR_UPDATE_BAR = 1,
  TOOLBAR_UPDATE_VAULT_NOT_LOGGED_IN = 2,
  TOOLBAR_UPDATE_VAULT_LOGGED_IN = 3,
  TOOLBAR_UPDATE_DOCUMENT_COMPLETE = 4,
  TOOLBAR_UPDATE_RESULTS_CHANGED = 5,
  TOOLBAR_UPDATE_VAULT_REREAD = 6,
};

enum ToolbarMessage : UINT {
  TOOLBAR_MSG_REFRESH = 0,
  TOOLBAR_MSG_VAULT_EVENT = 1,
  TOOLBAR_MSG_IN_FILL = 2,
  TOOLBAR_MSG_NOTHING = 3,
  TOOLBAR_MSG_CACHE_REFRESH = 4,  // the login and card cache's: a page count changed
  TOOLBAR_MSG_UPDATE_REQUEST = 5,
};

class CKivoraUICtrlImpl : public CFrameworkObject<IToolbarClient, IToolbarNotify, IVaultStateListener>,
                          public IPageResultsListener,
                          public IKivoraMenuOwner {
 public:
  explicit CKivoraUICtrlImpl(UINT instanceId);
  ~CKivoraUICtrlImpl() override;

  using CFrameworkObject::Initialize;
  HRESULT Initialize(ITabContext* tab);
  HRESULT Uninitialize() override;

  // Empties the cached vault state, reads it again and queues message 1 with 6. The vault-state
  // notifier's call, from its own thread.
  HRESULT RefreshVaultState();
  // Writes "infillmode" now, or (delayed) 950 ms later (1100 ms on site kind 2).
  HRESULT SetInFillMode(bool inFill, bool delayed);
  // Queues a page-flow update as message 5; E_OUTOFMEMORY when the record cannot be made. From
  // any thread.
  HRESULT PostUpdate(BYTE kind, DWORD event, BYTE hideBar, BYTE responderFlag);
  HRESULT GetToolbarSite(IPageTab** site);
  HRESULT GetKivoraButton(IToolbarElement** element);
  // Rewrites the main button's state attributes.
  void UpdateToolbarState();
  // IVaultStateListener: the watcher's call, on its own thread.
  HRESULT OnVaultStateChanged(IFrameworkObject* source) override;
  bool WantsVaultStateCalls() override { return true; }
  // IKivoraMenuOwner: the menu model's call when its menu closes.
  void OnMenuClosed() override;

  // IToolbarClient
  HRESULT GetToolbarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule, BSTR* firstPage,
                         BSTR* secondPage) override;
  HRESULT OnToolbarReady() override;
  HRESULT OnToolbarButton(UINT eventKind, const char16_t* elementId, IToolbarElement* element) override;
  HRESULT OnToolbarNotify() override { return 0; }
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  // IToolbarNotify: the login and card cache's refresh request, from any thread.
  HRESULT PostToolbarMessage(UINT message, uint64_t param, bool flag) override;

  // IPageResultsListener
  HRESULT OnResultsChanged(DWORD combinedFlags) override;

  // The controller's queue.
  HRESULT OnHostMessage(UINT message, uint64_t param);

  bool ActivePage() const { return activePage_ != 0; }
  ULONG SiteKind() const { return siteKind_; }
  const std::u16string& LastButtonId() const { return lastButtonId_; }
  bool WatcherRegistered() const { return watcherRegistered_ != 0; }
  bool MenuOpen() const { return menuOpen_ != 0; }
  CKivoraMenu& MenuModel() { return menuModel_; }
  COwnerDrawMenu& Menu() { return menu_; }
  CHostTimerClient& TimerClient() { return timerClient_; }

 private:
  HRESULT OnUpdateRequest(BYTE kind, DWORD event, BYTE hideBar, BYTE responderFlag);
  HRESULT RunMessage(UINT message, uint64_t param);
  void OnKivoraButton(IToolbarElement* element);
  void ShowButtonTitle(bool show);
  void ShowToolbarMessageBox(HWND parent, const char16_t* mainText, const char16_t* caption, const char16_t* secondText);
  bool GetSiteExclusion(const std::u16string& pageUrl, bool& inList0, bool& inLists2And1);
  bool RegisterWatcher();
  void WriteInFillMode(bool inFill);
  // A post under the queue lock, so that one from another thread cannot meet Uninitialize ending
  // the queue; E_FAIL when the queue is not connected.
  HRESULT PostToQueue(UINT message, uint64_t param, bool flag);

  std::u16string savedTitle_;
  const UINT instanceId_;
  CComPtr<IToolbarPage> page_;
  CComPtr<IPageTab> site_;
  CComPtr<ITabContext> tab_;
  VaultStateWatcher watcher_;
  COwnerDrawMenu menu_;
  ULONG siteKind_ = 0;
  CFrameworkCriticalSection lock_;
  CKivoraMenu menuModel_;
  BYTE menuOpen_ = 0;
  BYTE activePage_ = 0;
  BYTE watcherRegistered_ = 0;
  UINT inFillTimer_ = 0;
  std::u16string lastButtonId_;
  BYTE forceVaultRead_ = 1;
  // Update records posted and not yet handled: a parameter is handled only when it is one of them.
  // Posters run on several threads, the handler on the host's. The queue lock guards the set and
  // the queue's connection against the end of it; it is taken last and held for no call but those
  // to the host's timer service.
  std::mutex queueLock_;
  std::set<ToolbarUpdateRequest*> pendingRequests_;
  CHostTimerClientOf<CKivoraUICtrlImpl> timerClient_;
};

// E_INVALIDARG for a zero id or a null tab; E_OUTOFMEMORY; the failure of Initialize (the
// controller is uninitialised and released); else S_OK with one reference in *out.
HRESULT CreateKivoraUICtrl(UINT instanceId, ITabContext* tab, CKivoraUICtrlImpl** out);
