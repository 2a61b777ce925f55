// The intro popup: invites a user without a vault to set one up now, later or never, records the
// answer and moves the set-up reminder's schedule through a helper of its own. It closes itself
// after every answer it knows and when the vault service reports a logged-in profile.
//
// Threads: the page and the window are touched only on the popup's thread (the HTML library's).
// The vault-state watcher calls from its own thread; that call only posts to the popup's timer
// client, under the lock that the teardown takes to end the client.
#pragma once

#include <string>

#include "framework/HostTimerClient.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/services/VaultStateWatcher.h"
#include "ui/IntroPopupHelper.h"
#include "ui/PopupKivoraBase.h"

struct ITabContext;

// The watcher reported a logged-in profile: stop the reminders and close, on the popup's thread.
constexpr UINT kMessageIntroVaultOpened = 400;
// The profile state the watcher reports that makes the intro pointless.
constexpr DWORD kIntroClosingProfileState = 2;

class CPopupKivoraIntro : public CPopupKivoraBase {
 public:
  explicit CPopupKivoraIntro(CPopupManager* manager);
  ~CPopupKivoraIntro() override;
  // At the last release: no watcher call and no posted message reaches the popup afterwards.
  HRESULT Uninitialize() override;

  const char16_t* GetPageUrl() const override { return u"res://kvdPopupKivoraIntro.html"; }
  HRESULT OnDocumentComplete(IHtmlDocument* document) override;
  // Clicks only; replaces the base's handling of close actions.
  HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                  BOOL* handled) override;
  HRESULT OnKey(IUnknown*, IUnknown*, const HtmlKeyInfo*, BOOL*) override { return 0; }

  // The watcher's call, from its thread.
  HRESULT OnVaultStateChanged(IFrameworkObject* source);
  // The timer client's messages, on the popup's thread.
  HRESULT OnHostMessage(UINT message, uint64_t param);

  // The "action" attribute of an element; E_FAIL when it has none.
  static HRESULT GetElementAction(IUnknown* element, std::u16string& action);

  CIntroPopupHelper& IntroHelper() { return introHelper_; }
  bool ListensToVaultState() const { return listening_; }

 private:
  // The watcher's listener, held uncounted by the watcher and passing its calls on.
  class CVaultListener : public IVaultStateListener {
   public:
    explicit CVaultListener(CPopupKivoraIntro* popup) : popup_(popup) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnVaultStateChanged(IFrameworkObject* source) override { return popup_->OnVaultStateChanged(source); }
    bool WantsVaultStateCalls() override { return true; }

   private:
    CPopupKivoraIntro* popup_;
  };

  void StopCallbacks();
  HRESULT RunAction(const std::u16string& action, BOOL* handled);
  bool AccountPartsShown();

  CComPtr<ITabContext> instance_;
  CIntroPopupHelper introHelper_;
  CHostTimerClientOf<CPopupKivoraIntro> timer_;
  CFrameworkCriticalSection lock_;
  bool closing_ = false;      // under lock_
  bool closePosted_ = false;  // under lock_: a vault-state close waits in the queue
  CVaultListener listener_{this};
  VaultStateWatcher watcher_;
  bool listening_ = false;
};
