// What the tab's user interface (its bars, infobar host, toolbar controller and popup manager) needs
// of the plug-in instance that owns it. The instance implements it; the user interface holds it
// counted and never sees the instance itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/PropertyCollection.h"
#include "ui/PageResultsListener.h"

class CInfoBarMode;
class CLoginAndCardCache;
class CPageLoginItem;
class CKivoraInfoBarImpl;
class CKivoraUICtrlImpl;
class CPopupManager;
struct IPageTab;

struct ITabContext : IFrameworkObject {
  static constexpr IID iid = MakeGuid("BA1A0B35-A5FA-46C5-A4F1-5E1161F910C9");

  virtual UINT InstanceId() const = 0;
  // The tab object (uncounted; null before the instance found it or after its teardown).
  virtual IPageTab* TabObject() const = 0;
  // The host's tab object of the instance id, counted; E_FAIL without a host.
  virtual HRESULT GetHostInstanceObject(IPageTab** object, UINT instanceId) = 0;
  // The URL of the current top-level page.
  virtual const std::u16string& PageUrl() const = 0;
  virtual CPopupManager& PopupManager() = 0;
  // The infobar host, created on first use; counted.
  virtual HRESULT GetInfoBar(CKivoraInfoBarImpl** infobar) = 0;
  // The toolbar controller, counted; S_FALSE and null while there is none.
  virtual HRESULT GetToolbar(CKivoraUICtrlImpl** toolbar) = 0;
  // The page-results store: adds the listener, or removes it with `remove`.
  virtual HRESULT SetPageResultsListener(IPageResultsListener* listener, bool remove) = 0;
  virtual HRESULT GetCombinedPageFlags(DWORD* flags) = 0;
  // The decision after a page change: the bar to show, or none.
  virtual HRESULT OnPageChange(DWORD combinedFlags, BYTE kind, BYTE hideBar, BYTE responderFlag,
                               std::shared_ptr<CInfoBarMode>& bar) = 0;
  // Marks the login and card cache stale (the vault's state changed).
  virtual void InvalidateLoginCache() = 0;
  // Asks the queued fills to stop (the vault password prompt was closed).
  virtual void RequestFillCancel() = 0;

  // What the toolbar menu asks.
  virtual CLoginAndCardCache& LoginCache() = 0;
  // Brings the cache's page logins up to date for the page (LoadLoginsForUrl over the page results).
  virtual void LoadPageLogins() = 0;
  // Queues a login fill task (submit, no auto-submit request) for every login-kind result (0x4E);
  // false without a results store.
  virtual bool QueueLoginFills(const CPageLoginItem& login) = 0;
  // The page results whose page types have any of 0x1B0 (cards and registration), counted.
  virtual void GetFillForms(std::vector<CComPtr<IFrameworkObject>>& forms) = 0;
  // Queues a wallet fill task of the identity into the form.
  virtual HRESULT QueueIdentityFill(IPropertyCollection* identity, IFrameworkObject* form) = 0;
  virtual HRESULT RunQueuedFills() = 0;
  // Reset(false, false) of the page results.
  virtual void ResetPageResults() = 0;
  virtual void SetSiteOption(const std::u16string& option) = 0;
  virtual HRESULT HideInfobar() = 0;
  virtual HRESULT BroadcastToFormAnalyses(bool flag) = 0;
  // The account toolbar is offered (the account's own query).
  virtual bool ShouldShowAccountToolbar() = 0;

  // What the vault bars and the fill-form bar need.
  virtual UINT BrowserType() const = 0;
  // Runs the bar's deferred step (the vault log-in 183, the password check 184) 500 ms from now,
  // restarting a step already armed; the bar is held weakly meanwhile.
  virtual HRESULT ArmBarMessage(UINT message, const std::shared_ptr<CInfoBarMode>& bar) = 0;
  // Sets fill-queue flags (1 password confirmed, 4 fill despite the page's safety rating).
  virtual void SetFillQueueFlags(DWORD flags) = 0;
  // Queues a wallet fill of the chosen records into the form (any record may be null).
  virtual HRESULT QueueWalletFillTask(IPropertyCollection* chosenIdentity, IPropertyCollection* card,
                                      IPropertyCollection* walletItem, IPropertyCollection* identityToFill,
                                      IFrameworkObject* form) = 0;
  // Every form result of the tab, counted.
  virtual void GetAllForms(std::vector<CComPtr<IFrameworkObject>>& forms) = 0;
  // Every form analysis of the tab counts the fill-form bar as offered on this page.
  virtual void MarkFillFormOffered() = 0;
  // The account's queries: signed in, and the account's vault among the user's vaults.
  virtual bool IsAccountSignedIn() = 0;
  virtual bool HasAccountVault() = 0;
};
