// The tab's infobar host: the plug-in's side of the framework's infobar band. It names the page,
// settles which offered bar wins, swaps bars in and out, lets the current bar render and act, polls
// it and hides the band. Every deferred step runs as a message of its own timer client.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "framework/HostTimerClient.h"
#include "ui/InfoBarMode.h"
#include "ui/OwnerDrawMenu.h"
#include "platform/host/InfobarHost.h"

struct ITabContext;

// Set from the moment a show is scheduled until that show runs or a hide is asked for; one flag for
// the whole process, shared by every tab.
extern std::atomic<uint8_t> g_barShowPending;

enum InfoBarMessage : UINT {
  INFOBAR_MSG_SHOW = 0,
  INFOBAR_MSG_HIDE = 1,
  INFOBAR_MSG_POLL = 3,
  INFOBAR_MSG_RENDER = 4,
  INFOBAR_MSG_HIDE_DONE = 5,
  INFOBAR_MSG_IGNORED = 6,
};

class CKivoraInfoBarImpl : public CFrameworkObject<IInfobarClient>, public IOwnerDrawMenuListener {
 public:
  CKivoraInfoBarImpl(UINT instanceId, UINT browserType);
  ~CKivoraInfoBarImpl() override;

  // E_INVALIDARG unless both numbers are non-zero; the failure of the host's initialisation (after
  // which it is uninitialised and released); else S_OK with one reference in *out.
  static HRESULT CreateInstance(UINT instanceId, UINT browserType, ITabContext* tab,
                                CKivoraInfoBarImpl** out);

  // IInfobarClient
  HRESULT GetInfobarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule, BSTR* page) override;
  HRESULT OnInfobarClosed(BYTE byUser) override;
  HRESULT OnDocumentReady() override;
  HRESULT OnInfobarEvent(const char16_t* elementId, UINT eventType, IToolbarElement* source,
                         IUnknown* eventObject) override;
  HRESULT GetLastBarName(BSTR* name) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void PutOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override;

  // Stops the timers, detaches the current bar, lets the tab and the band go.
  HRESULT Uninitialize() override;

  // Offers a bar; from here on the host owns it. E_INVALIDARG for none; S_OK when it was accepted
  // or refused by rule; else the failure of scheduling or swapping it.
  HRESULT ShowBar(InfoBarPtr bar, bool deferred);
  HRESULT ShowSubmitBar(InfoBarPtr bar) { return ShowBar(std::move(bar), true); }
  // Hides the current bar now or through the host queue; with `rearm` the band goes 250 ms later.
  HRESULT HideBar(bool async, bool rearm);
  void SetLastBarName(const std::u16string& name);
  std::u16string LastBarName();
  // The "LoggingStatus" notice for five seconds; E_FAIL while a bar is attached or the band shows.
  HRESULT ShowLoggingStatus();
  // A page-flow event from the toolbar controller: drops the queued bar, tells the current one.
  HRESULT OnBarEvent(UINT code);
  // Asks an attached "FillForm" bar to mark its login drop-down opened (1) or closed (2).
  bool SetFillFormMenuState(UINT state);

  // IOwnerDrawMenuListener: the bars' drop-downs. A command on a bar no longer sticky hides it.
  void OnMenuCommand(UINT cookie, UINT command) override;
  void OnMenuClosed(UINT cookie) override;
  HRESULT GetMenuOptions(UINT* options) override;
  HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) override;
  void OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT command) override;
  COwnerDrawMenu& Menu() { return menu_; }

  // The timer client's messages.
  HRESULT OnHostMessage(UINT message, uint64_t param);

  bool IsBandVisible();
  bool IsAttached();
  // Whether the attached bar's name is kept across a navigation (false without an attached bar).
  bool AttachedBarStaysAcrossNavigation();
  std::u16string PendingBarName();
  InfoBarPtr CurrentBar();
  InfoBarPtr QueuedBar();
  CHostTimerClient& TimerClient() { return timerClient_; }

 private:
  using CFrameworkObject::Initialize;
  HRESULT Initialize(ITabContext* tab);
  HRESULT ShowBarLocked(InfoBarPtr bar, bool deferred);
  HRESULT RunShow(InfoBarPtr bar);
  HRESULT SwapBar(InfoBarPtr bar);
  HRESULT RunHide(uint64_t param);
  HRESULT RunMessage(UINT message, uint64_t param);
  void ShowBarMenu(const InfoBarPtr& bar, const char16_t* elementId, IToolbarElement* source, UINT answer);
  // The current bar while it is attached, else null.
  InfoBarPtr AttachedBar();
  HRESULT RenderReadyPage();
  HRESULT CloseCurrentBar(BYTE byUser);
  void AttachAndRender();
  void StopPollTimer();
  void StopTimer(UINT& timerId);
  // Starts message 0 for the bar and keeps the bar until the message arrives.
  HRESULT StartShowTimer(const InfoBarPtr& bar, UINT periodMs, UINT* timerId);

  const UINT instanceId_;
  const UINT browserType_;
  CComPtr<IInfobarHost> infobarHost_;
  COwnerDrawMenu menu_;  // goes after the bars whose menu models filled it
  std::u16string lastBarName_;
  std::u16string pendingBarName_;
  InfoBarPtr currentBar_;
  InfoBarPtr queuedBar_;
  // Bars on their way through message 0, by serial: a stopped timer's bar is dropped here.
  std::map<uint64_t, InfoBarPtr> showsInFlight_;
  CComPtr<ITabContext> tab_;
  UINT showTimer_ = 0;
  uint64_t showTimerBar_ = 0;
  UINT pollTimer_ = 0;
  UINT statusTimer_ = 0;
  CFrameworkCriticalSection lock_;
  BYTE attached_ = 0;
  CHostTimerClientOf<CKivoraInfoBarImpl> timerClient_;
};
