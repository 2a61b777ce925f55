// The tab's popups: at most one of each kind, anchored, created, shown and closed here. Embedded in
// the plug-in instance, which gives it its owner (the tab) at start-up and closes every popup at
// teardown.
#pragma once

#include "platform/corelib/CriticalSection.h"
#include "platform/host/HtmlPopupFactory.h"
#include "ui/PopupAutoFillAssistant.h"
#include "ui/PopupKivoraIntro.h"
#include "ui/PopupKivoraMain.h"
#include "ui/PopupLoginListMenu.h"
#include "ui/PopupSaveLogin.h"
#include "platform/services/SettingsStore.h"

struct ITabContext;

class CPopupManager {
 public:
  CPopupManager();
  ~CPopupManager();
  CPopupManager(const CPopupManager&) = delete;
  CPopupManager& operator=(const CPopupManager&) = delete;

  // Keeps the tab (counted) and its instance id; E_INVALIDARG for null.
  HRESULT SetOwner(ITabContext* tab);
  HRESULT GetInstance(ITabContext** tab);
  // The tab's popup factory from the host; E_FAIL without a host, else the host's answer.
  HRESULT GetPopupFactory(CComPtr<IHtmlPopupFactory>& factory, UINT instanceId);
  // The anchor's screen rectangle, else the top edge of the site's window, one pixel high.
  bool GetAnchorRect(IToolbarElement* anchor, IPageTab* site, RECT& rect);
  // Shows the popup at the toolbar's main button (the intro and main popups).
  HRESULT ShowManagedPopup(CPopupKivoraBase* popup, UINT alignment, UINT animation);

  HRESULT OpenIntroPopup();
  HRESULT OpenMainPopup();
  // At the save bar's element: alignment 3, animation 2; the anchor is locked while it is open.
  HRESULT OpenSaveLoginPopup(const CVaultRecordRef& loginRecord, IToolbarElement* anchorElement);
  // At the fill-form bar's login button: alignment 3, animation 9, the tab's instance id;
  // E_UNEXPECTED when the popup has no window after its show.
  HRESULT OpenLoginListMenu(IToolbarElement* anchorElement);
  // With `open` false nothing happens; with `checkSetting` the user's "ShowPopupAssistantOnFillError"
  // may forbid it.
  HRESULT OpenFillAssistant(bool open, bool checkSetting);
  // Closes the save-login popup, the fill assistant and the main popup (not the intro popup or the
  // login list); with `keepIfLoading` nothing while the main popup loads its data.
  HRESULT CloseAllPopups(bool keepIfLoading);
  HRESULT ReadShowOnFillErrorSetting(bool* show);

  // The instance's teardown: each popup closed with (0, 1) and released, then the owner.
  void CloseAndReleaseAll();
  // The instance clears both flags at each top-level navigation.
  void ClearFlags() { fillAssistantOffered = false, loginListClosedWithBar = false; }

  CPopupSaveLogin* SaveLoginPopup() const { return saveLogin_; }
  CPopupAutoFillAssistant* FillAssistantPopup() const { return fillAssistant_; }
  CPopupKivoraIntro* IntroPopup() const { return intro_; }
  CPopupKivoraMain* MainPopup() const { return main_; }
  CPopupLoginListMenu* LoginListPopup() const { return loginList_; }
  UINT InstanceId() const { return instanceId_; }
  bool HasOwner() const { return tab_ != nullptr; }

  bool fillAssistantOffered = false;
  bool loginListClosedWithBar = false;

 private:
  // The toolbar controller's site; false (traced) when either is missing.
  bool ToolbarSite(CComPtr<IPageTab>& site);

  CComPtr<CPopupSaveLogin> saveLogin_;
  CComPtr<CPopupAutoFillAssistant> fillAssistant_;
  CComPtr<CPopupKivoraIntro> intro_;
  CComPtr<CPopupKivoraMain> main_;
  CComPtr<CPopupLoginListMenu> loginList_;
  CComPtr<ITabContext> tab_;
  CComPtr<ISettingsManager> settings_;
  UINT instanceId_ = 0;
  CFrameworkCriticalSection lock_;
};
