// The decision after a page change: remind the user to set up, log in to or unlock the vault or to
// sign in to the online account; fill the page with its login by itself (and submit it when the
// site allows); or offer the fill-form or create-card bar. Made for one request of the toolbar
// controller, on its queue thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/model/Form.h"
#include "framework/KivoraSettings.h"
#include "plugin/PageResultsHandler.h"
#include "ui/InfoBarMode.h"
#include "vault/VaultRecordRef.h"

class CKivoraPluginInstance;
struct IFillBarOffers;

// What the decision reads of the tab, the vault and the settings, and what it changes.
struct IPageChangeSite {
  virtual DWORD PageState() = 0;
  virtual const std::u16string& PageUrl() = 0;
  // The page's site key is in site list 0 or 1.
  virtual bool IsSiteListed(DWORD list) = 0;
  virtual DWORD VaultState() = 0;
  // Empties the cached vault state and reads it again.
  virtual DWORD RefreshVaultState() = 0;
  virtual bool AccountFlag() = 0;
  virtual bool HasLocalVaultProfile() = 0;
  virtual bool IsAccountSignedIn() = 0;
  // A setting of the active vault profile, `fallback` when it cannot be read.
  virtual bool ProfileBool(DWORD id, bool fallback) = 0;
  virtual DWORD SecurityOverrideSetting() = 0;
  virtual DWORD VaultLoginCount() = 0;
  // "SetupVaultPrompt" and "LoginVaultPrompt"; a missing value counts as true.
  virtual bool UserPromptEnabled(const char16_t* name) = 0;
  // The prompt tracker: may kind show now (the showing is counted), and never again.
  virtual bool PromptAllowed(DWORD kind) = 0;
  virtual void DisablePrompt(DWORD kind) = 0;
  virtual const std::u16string& SiteOption() = 0;
  virtual void ClearSiteOption() = 0;
  // The stored logins that fit the page, in the cache's order.
  virtual void LoadPageLogins(std::vector<CVaultRecordRef>& logins) = 0;
  // The vault's default logins (mode 13).
  virtual void GetDefaultLogins(std::vector<CVaultRecordRef>& logins) = 0;
  virtual void GetLoginForms(std::vector<CComPtr<IForm>>& forms) = 0;
  virtual void GetAllForms(std::vector<CComPtr<IForm>>& forms) = 0;
  virtual void QueueLoginFill(const CLoginRecord& login, IForm* form, bool submit, bool automatic) = 0;
  virtual void RunFills() = 0;
  // The vault's identities and its wallet items of data classes 4 and 13.
  virtual void CountVaultData(uint64_t& identities, uint64_t& wallet4, uint64_t& wallet13) = 0;
  virtual bool LoginFormSubmitted() = 0;
  virtual void StoreCounts(uint64_t loginCount, uint64_t identityCount, const std::u16string& url) = 0;
  // Whether identity data and card data could be filled on the page.
  virtual void FindFillableFormData(bool& identityFillable, bool& cardFillable) = 0;
  virtual IFillBarOffers& BarOffers() = 0;

 protected:
  ~IPageChangeSite() = default;
};

// Why a decision ended as it did (traced with the bar's name and the page state).
enum DecisionReason : uint32_t {
  DECIDED_NO_FORMS = 0,
  DECIDED_PAGE_UNRATED = 1,
  DECIDED_PAGE_REFUSED = 2,
  DECIDED_SITE_SILENCED = 3,
  DECIDED_VAULT_UNDETERMINED = 4,
  DECIDED_REMINDER = 5,
  DECIDED_VAULT_LOCKED = 6,
  DECIDED_FILL_PAGE_UNASKED = 7,
  DECIDED_FEWER_THAN_TWO_LOGINS = 8,
  DECIDED_FILL_BARS = 9,
};
constexpr uint16_t kDecisionTrace = 20;

class CPageChangeResponder {
 public:
  // The bar to show, or none. kind: the request's kind; promptNow: its first flag (the user asked);
  // fillBarFlag: its second.
  HRESULT OnPageChange(DWORD combinedFlags, CPageResultsHandler& results, CKivoraPluginInstance* instance,
                       BYTE kind, BYTE promptNow, BYTE fillBarFlag, InfoBarPtr& bar);
  // The decision over any site.
  HRESULT Decide(DWORD combinedFlags, IPageChangeSite* site, bool kind, bool promptNow, bool fillBarFlag,
                 InfoBarPtr& bar);

  InfoBarPtr ShowSetupVaultPrompt(IPageChangeSite* site);
  InfoBarPtr ShowLoginVaultPrompt(IPageChangeSite* site, bool extended);
  InfoBarPtr ShowSignInPrompt(IPageChangeSite* site, bool extended);
  void AutoFillPage(IPageChangeSite* site);
  InfoBarPtr OfferFillBars(IPageChangeSite* site, bool fillBarFlag);

  int32_t LoginCount() const { return loginCount_; }

 private:
  HRESULT DecideOnce(DWORD combinedFlags, IPageChangeSite* site, bool kind, bool promptNow, bool fillBarFlag,
                     InfoBarPtr& bar, DecisionReason& reason);

  bool hasLoginForms_ = false;
  bool hasFillForms_ = false;
  int32_t loginCount_ = 0;
  CKivoraSettings settings_;
};

// The identity-type and card-type fields of the page's fill forms (both false without forms).
HRESULT CountFillFields(const std::vector<CComPtr<IForm>>& forms, bool& hasIdentityFields, bool& hasCardFields);

// The stored logins an extended reminder needs at least.
constexpr DWORD kExtendedReminderLogins = 5;
