/*
 * Decides what the plug-in does when a tab's page changes: show one bar, fill a login by itself,
 * or stay silent. OnPageChange wraps the instance in a site adapter, Decide runs the decision and
 * traces its reason, and DecideOnce goes through page state, site lists, vault state and reminders
 * before it reaches filling. AutoFillPage must run before OfferFillBars on an unrequested login
 * page, because it sets the login count that the second one reads. That count and the two form
 * flags are members, rewritten during each decision that gets as far as the forms.
 */
#include "plugin/PageChangeResponder.h"

#include "engine/model/ElementClassifier.h"
#include "framework/CatchConvention.h"
#include "framework/PromptTracker.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "plugin/AccountQueries.h"
#include "plugin/FillBarOffers.h"
#include "plugin/FillTaskQueue.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"
#include "platform/win32/TextConvert.h"
#include "ui/LoginToKivoraBar.h"
#include "ui/SignInToRKBar.h"
#include "ui/WantToCreateCardBar.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B82F5D6A-4C19-4E37-9A0D-E3716C2F8B45");

// A site on list 0 ends the decision before any reminder or fill; a site on list 1 merely loses
// the fill-form bar in OfferFillBars.
constexpr DWORD kSiteListSilent = 0;
constexpr DWORD kSiteListNoFillForm = 1;
constexpr DWORD kProfileAutoFillLogins = 2000;
constexpr DWORD kProfileFillBarOnDataPages = 2002;
constexpr DWORD kProfileFillBarOnLoginPages = 2006;
constexpr DWORD kRecordIdField = 0;
constexpr char16_t kSubmitIfOneOption[] = u"autosubmitifone";
// The largest int32_t, checked before 64-bit counts are narrowed for the bars.
constexpr uint64_t kMaxCount = 0x7FFFFFFF;

// A flag that cannot be read counts as not set, so such a login is not picked for automatic fill.
bool AutoFillFlagOf(const CVaultRecordRef& login) {
  bool flag = false;
  return login.GetFlag4001(&flag) && flag;
}

CStringW IdOf(const CVaultRecordRef& login) {
  CStringW id;
  login.GetString(kRecordIdField, id);
  return id;
}

// Appends to out and leaves its earlier content alone. A null list adds nothing, and items that
// cannot be fetched or are not property collections are skipped, so out may grow by less than the
// list's count.
void ListToRefs(IObjectList* list, std::vector<CVaultRecordRef>& out) {
  for (DWORD i = 0; list && i < list->GetCount(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (!list->GetAt(i, item.Put())) continue;
    if (CComPtr<IPropertyCollection> record = QueryAs<IPropertyCollection>(item.Get()))
      out.emplace_back(record, GetSharedVaultCrypto());
  }
}

void ListToForms(IObjectList* list, std::vector<CComPtr<IForm>>& out) {
  for (DWORD i = 0; list && i < list->GetCount(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (!list->GetAt(i, item.Put())) continue;
    if (CComPtr<IForm> form = QueryAs<IForm>(item.Get())) out.push_back(form);
  }
}

// A failed query gives 0, which callers cannot tell from an empty vault.
uint64_t CountOf(HRESULT (*query)(IVaultCrypto*, IObjectList**)) {
  CComPtr<IObjectList> list;
  if (FAILED(query(GetSharedVaultCrypto(), list.Put())) || !list) return 0;
  return list->GetCount();
}

// The instance, the vault and the settings as the decision sees them.
class CInstancePageChangeSite : public IPageChangeSite {
 public:
  // Keeps references only, so the adapter must not outlive its arguments; OnPageChange builds it
  // on the stack for one decision.
  CInstancePageChangeSite(CKivoraPluginInstance& instance, CPageResultsHandler& results, CKivoraSettings& settings)
      : instance_(instance), results_(results), settings_(settings) {}

  DWORD PageState() override { return instance_.PageState(); }
  const std::u16string& PageUrl() override { return instance_.PageUrl(); }
  // A failed lookup counts as not listed, so an error does not silence the site.
  bool IsSiteListed(DWORD list) override {
    bool listed = false;
    return SUCCEEDED(IsSiteInList(instance_.PageUrl(), list, &listed)) && listed;
  }
  DWORD VaultState() override { return GetVaultState(false); }
  // The cached state has to be dropped first, or the query could return the same old answer.
  DWORD RefreshVaultState() override {
    ClearCachedVaultState();
    return GetVaultState(false);
  }
  bool AccountFlag() override { return QueryAccountFlag(); }
  bool HasLocalVaultProfile() override { return ::HasLocalVaultProfile(); }
  bool IsAccountSignedIn() override { return IsRkAccountSignedIn(); }
  // The lookup's result is not checked: value starts as the fallback and keeps it if nothing is
  // written.
  bool ProfileBool(DWORD id, bool fallback) override {
    bool value = fallback;
    GetProfileBool(id, &value);
    return value;
  }
  DWORD SecurityOverrideSetting() override {
    DWORD value = 0;
    GetProfileSetting2003(&value);
    return value;
  }
  DWORD VaultLoginCount() override {
    DWORD count = 0;
    GetVaultLoginCount(&count);
    return count;
  }
  bool UserPromptEnabled(const char16_t* name) override {
    bool value = true;
    if (FAILED(settings_.GetUserBool(name, &value))) value = true;  // unset: the reminder may show
    return value;
  }
  bool PromptAllowed(DWORD kind) override { return tracker_.ShouldShow(kind); }
  void DisablePrompt(DWORD kind) override { tracker_.Disable(kind); }
  const std::u16string& SiteOption() override { return instance_.SiteOption(); }
  void ClearSiteOption() override { instance_.SetSiteOption(u""); }
  // The cache is loaded first and then read. Each entry is rebuilt as a record reference from the
  // cached login's collection and crypto object.
  void LoadPageLogins(std::vector<CVaultRecordRef>& logins) override {
    instance_.LoadPageLogins();
    for (const auto& login : instance_.LoginCache().PageLogins())
      logins.emplace_back(login->Record().GetCollection(), login->Record().GetCrypto());
  }
  void GetDefaultLogins(std::vector<CVaultRecordRef>& logins) override {
    CComPtr<IObjectList> list;
    if (SUCCEEDED(GetLoginsMode13(GetSharedVaultCrypto(), list.Put()))) ListToRefs(list, logins);
  }
  void GetLoginForms(std::vector<CComPtr<IForm>>& forms) override {
    CComPtr<IObjectList> list;
    if (SUCCEEDED(results_.GetLoginResults(list.Put()))) ListToForms(list, forms);
  }
  void GetAllForms(std::vector<CComPtr<IForm>>& forms) override {
    CComPtr<IObjectList> list;
    if (SUCCEEDED(results_.GetAllResults(list.Put()))) ListToForms(list, forms);
  }
  void QueueLoginFill(const CLoginRecord& login, IForm* form, bool submit, bool automatic) override {
    QueueLoginFillTask(instance_.FillTasks(), login, form, submit, automatic);
  }
  void RunFills() override { RunFillTasks(&instance_); }
  void CountVaultData(uint64_t& identities, uint64_t& wallet4, uint64_t& wallet13) override {
    identities = CountOf(&GetAllIdentities);
    wallet4 = CountOf(&GetAllWalletItems4);
    wallet13 = CountOf(&GetAllWalletItems13);
  }
  bool LoginFormSubmitted() override { return instance_.PageActedOn(); }
  void StoreCounts(uint64_t loginCount, uint64_t identityCount, const std::u16string& url) override {
    instance_.LoginCache().SetLoginCount(loginCount);
    instance_.LoginCache().SetCardCount(identityCount);
    instance_.LoginCache().SetCountsUrl(url);
  }
  void FindFillableFormData(bool& identityFillable, bool& cardFillable) override {
    // The fill-form bar's own check counts the same fields of the same forms.
    std::vector<CComPtr<IForm>> forms;
    GetAllForms(forms);
    CountFillFields(forms, identityFillable, cardFillable);
  }
  IFillBarOffers& BarOffers() override { return instance_.FillBarOffers(); }

 private:
  CKivoraPluginInstance& instance_;
  CPageResultsHandler& results_;
  CKivoraSettings& settings_;
  CPromptTracker tracker_;
};

}  // namespace

// Adds up field counts over the forms of a fill category; a form whose count fails is left out.
// Slot 1 holds the card fields, and slots 0, 2 and 3 together decide the identity answer. Two
// forms with counts 2,0,0,0 and 0,1,0,0 sum to 2,1,0,0, so both answers are true. With no
// countable form both are false, and the result is still S_OK.
HRESULT CountFillFields(const std::vector<CComPtr<IForm>>& forms, bool& hasIdentityFields, bool& hasCardFields) {
  uint64_t sums[4] = {};
  bool counted = false;
  for (const CComPtr<IForm>& form : forms) {
    if (!form || !(form->GetCategory(nullptr) & FILL_PAGE_TYPES)) continue;
    uint32_t counts[4] = {};
    if (FAILED(CountFormFieldsByKind(form, &counts[0], &counts[1], &counts[2], &counts[3]))) continue;
    for (int i = 0; i < 4; ++i) sums[i] += counts[i];
    counted = true;
  }
  hasIdentityFields = counted && (sums[0] >= 1 || sums[2] >= 1 || sums[3] >= 1);
  hasCardFields = counted && sums[1] > 0;
  return S_OK;
}

HRESULT CPageChangeResponder::OnPageChange(DWORD combinedFlags, CPageResultsHandler& results,
                                           CKivoraPluginInstance* instance, BYTE kind, BYTE promptNow,
                                           BYTE fillBarFlag, InfoBarPtr& bar) {
  bar.reset();
  if (!instance) return E_INVALIDARG;
  CInstancePageChangeSite site(*instance, results, settings_);
  return Decide(combinedFlags, &site, kind != 0, promptNow != 0, fillBarFlag != 0, bar);
}

HRESULT CPageChangeResponder::Decide(DWORD combinedFlags, IPageChangeSite* site, bool kind, bool promptNow,
                                     bool fillBarFlag, InfoBarPtr& bar) {
  bar.reset();
  if (!site) return E_INVALIDARG;
  // This reason stands when DecideOnce finds neither login nor fill forms, since that return sets
  // none of its own.
  DecisionReason reason = DECIDED_NO_FORMS;
  const HRESULT hr = DecideOnce(combinedFlags, site, kind, promptNow, fillBarFlag, bar, reason);
  // A bar made before the failure is dropped, so a failed result comes with no bar.
  if (FAILED(hr)) bar.reset();
  // The decision and why, for whoever watches the page flow.
  KV_TRACE_INFO(kTraceId, kDecisionTrace, static_cast<uint32_t>(reason), bar ? bar->GetName() : u"",
                site->PageState());
  return hr;
}

// The checks run from the strongest veto to the weakest, and the first that applies ends the
// decision. The reason is set ahead of each stage, so an early return inside a stage reports that
// stage.
HRESULT CPageChangeResponder::DecideOnce(DWORD combinedFlags, IPageChangeSite* site, bool kind, bool promptNow,
                                         bool fillBarFlag, InfoBarPtr& bar, DecisionReason& reason) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    const DWORD pageState = site->PageState();
    if (pageState == PAGE_STATE_UNRATED) {
      reason = DECIDED_PAGE_UNRATED;
      return S_OK;
    }
    // A doubtful page is vetoed only if the user's override setting says refused; with other
    // values it goes on like a normal page.
    if (pageState == PAGE_STATE_DOUBTFUL && site->SecurityOverrideSetting() == SECURITY_OVERRIDE_REFUSED) {
      reason = DECIDED_PAGE_REFUSED;
      return S_OK;
    }
    if (site->IsSiteListed(kSiteListSilent)) {
      reason = DECIDED_SITE_SILENCED;
      return S_OK;
    }
    hasLoginForms_ = (combinedFlags & SIGN_IN_PAGE_TYPES) != 0;
    hasFillForms_ = (combinedFlags & FILL_PAGE_TYPES) != 0;
    if (!hasLoginForms_ && !hasFillForms_) return S_OK;
    // The member may hold the last decision's count. On a requested run AutoFillPage is skipped,
    // so it stays 0 and OfferFillBars judges by the fill forms alone.
    loginCount_ = 0;
    const DWORD state = site->VaultState();
    const bool accountFlag = site->AccountFlag();
    if (state == VAULT_STATE_UNDETERMINED) {
      reason = DECIDED_VAULT_UNDETERMINED;
      return S_OK;
    }
    // Sign-in is suggested only if there is no local vault profile, no signed-in account and no
    // account flag; one of them is enough to drop it.
    const bool signInWanted = !site->HasLocalVaultProfile() && !site->IsAccountSignedIn() && !accountFlag;
    reason = DECIDED_REMINDER;
    // A request gets the plain reminders, setup included. Without a request, only login pages are
    // considered and the extended variants are used, which ask for a minimum login count. If no
    // condition matches, control goes on to the vault checks below.
    if (promptNow) {
      if (state == VAULT_STATE_NO_VAULT) {
        bar = ShowSetupVaultPrompt(site);
        return S_OK;
      }
      if (signInWanted) {
        bar = ShowSignInPrompt(site, false);
        return S_OK;
      }
      if (state == VAULT_STATE_LOGGED_OUT) {
        bar = ShowLoginVaultPrompt(site, false);
        return S_OK;
      }
    } else if (hasLoginForms_) {
      if (signInWanted) {
        bar = ShowSignInPrompt(site, true);
        return S_OK;
      }
      if (state == VAULT_STATE_LOGGED_OUT) {
        bar = ShowLoginVaultPrompt(site, true);
        return S_OK;
      }
    }
    reason = DECIDED_VAULT_LOCKED;
    // A locked vault ends the decision here, before any login is read; kind only decides whether
    // the password bar is offered.
    if (state == VAULT_STATE_LOCKED) {
      if (kind) bar = site->BarOffers().MakeValidatePasswordBar(false);
      return S_OK;
    }
    reason = DECIDED_FILL_PAGE_UNASKED;
    if (!promptNow && !hasLoginForms_) return S_OK;  // a fill page is answered only on request
    reason = DECIDED_FEWER_THAN_TWO_LOGINS;
    if (hasLoginForms_) {
      if (!promptNow) AutoFillPage(site);
      // Comes after AutoFillPage, which reads the option, so that the option serves one login page
      // and does not carry over to the next.
      site->ClearSiteOption();
      // With 0 or 1 matching login there is no choice to offer, so an unrequested run ends even if
      // the page also has fill forms. With 2 it goes on to the bars.
      if (!promptNow && loginCount_ < 2) return S_OK;
    }
    reason = DECIDED_FILL_BARS;
    bar = OfferFillBars(site, fillBarFlag);
    return S_OK;
  });
}

InfoBarPtr CPageChangeResponder::ShowSetupVaultPrompt(IPageChangeSite* site) {
  if (!site) return nullptr;
  // The user's setting is tested first, so a reminder that is switched off never reaches the
  // prompt tracker.
  if (!site->UserPromptEnabled(u"SetupVaultPrompt") || !site->PromptAllowed(PROMPT_SETUP)) return nullptr;
  // The vault may have been made since the state was cached.
  if (site->RefreshVaultState() == VAULT_STATE_LOGGED_OUT) return ShowLoginVaultPrompt(site, false);
  return site->BarOffers().MakeSetupKivoraBar();
}

// The extended form is for unrequested reminders: it needs at least kExtendedReminderLogins vault
// logins and is tracked under its own prompt kind, apart from the plain one. The user's setting
// turns off both.
InfoBarPtr CPageChangeResponder::ShowLoginVaultPrompt(IPageChangeSite* site, bool extended) {
  if (!site || !site->UserPromptEnabled(u"LoginVaultPrompt")) return nullptr;
  // The login count first: a reminder that is not shown must not use up a showing.
  if (extended && site->VaultLoginCount() < kExtendedReminderLogins) return nullptr;
  if (!site->PromptAllowed(extended ? PROMPT_LOGIN_EX : PROMPT_LOGIN)) return nullptr;
  return std::make_shared<CLoginToKivoraBar>(extended);
}

InfoBarPtr CPageChangeResponder::ShowSignInPrompt(IPageChangeSite* site, bool extended) {
  if (!site || site->IsAccountSignedIn()) return nullptr;
  // Tested before the tracker for the same reason as in ShowLoginVaultPrompt.
  if (extended && site->VaultLoginCount() < kExtendedReminderLogins) return nullptr;
  if (!site->PromptAllowed(extended ? PROMPT_SIGN_IN_TO_RK_EX : PROMPT_SIGN_IN_TO_RK)) return nullptr;
  return std::make_shared<CSignInToRKBar>(extended);
}

// Picks at most one login and queues it for the page's login forms. An early return on the address
// or its scheme leaves loginCount_ at 0, so DecideOnce then offers no bar either.
void CPageChangeResponder::AutoFillPage(IPageChangeSite* site) {
  if (!site) return;
  // Switching this off stops the choice by flag only; a site option naming a login still fills it.
  const bool autoFill = site->ProfileBool(kProfileAutoFillLogins, true);
  CUrlCracker url;
  if (!CrackUrl(url, site->PageUrl(), 0)) return;
  const UrlScheme scheme = url.GetScheme();
  if (scheme != URL_SCHEME_FTP && scheme != URL_SCHEME_HTTP && scheme != URL_SCHEME_HTTPS) {
    KV_TRACE_INFO(kTraceId, 10, static_cast<uint32_t>(scheme));
    return;
  }
  std::vector<CVaultRecordRef> logins;
  site->LoadPageLogins(logins);
  if (logins.size() > kMaxCount) return;
  // Set before a login is chosen, because DecideOnce needs the count even when nothing gets
  // filled.
  loginCount_ = static_cast<int32_t>(logins.size());
  if (loginCount_ < 1) return;

  std::u16string option = site->SiteOption();
  const bool submitIfOne = option == kSubmitIfOneOption;
  // This option is a keyword and not a login id. Clearing it lets the choice below run as if no
  // option were set; submitIfOne remembers it for the submit decision.
  if (submitIfOne) option.clear();

  const CVaultRecordRef* chosen = nullptr;
  bool submit = false;
  uint32_t visited = 0;
  // With several logins, the vault's default logins get the first say, in their own order. A
  // default counts only if it is flagged for automatic fill, has an id, and is also among the
  // page's logins.
  if (loginCount_ > 1 && autoFill && option.empty()) {
    std::vector<CVaultRecordRef> defaults;
    site->GetDefaultLogins(defaults);
    for (const CVaultRecordRef& candidate : defaults) {
      if (chosen) break;
      const CStringW id = IdOf(candidate);
      if (!AutoFillFlagOf(candidate) || id.IsEmpty()) continue;
      for (const CVaultRecordRef& login : logins)
        if (WideEqualsIgnoreCase(IdOf(login).ToView(), id.ToView())) {
          // Points into logins and not into defaults, which is destroyed at the end of this block
          // while chosen is still used below.
          chosen = &login;
          break;
        }
    }
  }
  if (!chosen) {
    // Without an option the first flagged login ends the loop. With one, the loop goes on looking
    // for that id and keeps the first flagged login as a fallback. For logins A, B (flagged) and C
    // with option C, B is chosen second, then C replaces it and is submitted; if no id matches, B
    // is filled without submitting.
    for (const CVaultRecordRef& login : logins) {
      ++visited;
      if (!chosen && autoFill && AutoFillFlagOf(login)) chosen = &login;
      if (!option.empty()) {
        if (IdOf(login).ToView() == option) {
          chosen = &login;
          submit = true;
          break;
        }
      } else if (chosen) {
        break;
      }
    }
  }
  if (!chosen) return;
  // Submitted by itself only when one login fits the page: with two, the first of them marked for
  // automatic fill would be sent though the user may have meant the other.
  if (submitIfOne) submit = visited == 1 && loginCount_ == 1;
  std::vector<CComPtr<IForm>> forms;
  site->GetLoginForms(forms);
  // The same login is queued for every login form of the page before the queue is run once.
  for (const CComPtr<IForm>& form : forms) site->QueueLoginFill(*chosen, form, submit, true);
  KV_TRACE_INFO(kTraceId, 11, static_cast<uint32_t>(forms.size()), submit ? 1u : 0u);
  site->RunFills();
}

// Chooses between the fill-form bar and the create-card bar. The fill-form bar wins if both apply;
// each may still be withheld by settings, prompts or site state.
InfoBarPtr CPageChangeResponder::OfferFillBars(IPageChangeSite* site, bool fillBarFlag) {
  if (!site) return nullptr;
  bool offerFillForm = false;
  bool offerCreateCard = false;
  bool createCardFlag = true;
  // Several logins call for the bar unless its setting is off. In that case fillBarFlag lets the
  // stored-data checks below still decide, and without it nothing is offered.
  if (loginCount_ > 1) {
    if (site->ProfileBool(kProfileFillBarOnLoginPages, true)) offerFillForm = true;
    else if (!fillBarFlag) return nullptr;
  }
  uint64_t identities = 0, wallet4 = 0, wallet13 = 0;
  // The vault is counted only for pages with fill forms, so on a pure login page all three counts,
  // and the total given to the bar, are 0.
  if (hasFillForms_) {
    site->CountVaultData(identities, wallet4, wallet13);
    if (identities + wallet4 + wallet13 > 0) {
      if (site->ProfileBool(kProfileFillBarOnDataPages, true)) {
        offerFillForm = true;
        // Stored data means the vault is already in use, so the setup reminder is turned off.
        site->DisablePrompt(PROMPT_SETUP);
      }
    } else if (site->PromptAllowed(PROMPT_CREATE_CARD)) {
      offerCreateCard = true;
      std::vector<CComPtr<IForm>> forms;
      site->GetAllForms(forms);
      bool identityFields = false, cardFields = false;
      CountFillFields(forms, identityFields, cardFields);
      // The page asks for identity data, so the create-card bar is built with false instead of its
      // default true.
      if (identityFields) createCardFlag = false;
    }
  }
  const uint64_t total = identities + wallet4 + wallet13;
  if (!offerFillForm) return offerCreateCard ? std::make_shared<CWantToCreateCardBar>(createCardFlag) : nullptr;
  // These two vetoes concern the fill-form bar alone; the create-card bar has been returned above.
  if (site->LoginFormSubmitted() || site->IsSiteListed(kSiteListNoFillForm)) return nullptr;
  // The counts are stored even if a check further down withholds the bar.
  site->StoreCounts(static_cast<uint64_t>(loginCount_), identities, site->PageUrl());
  if (total > kMaxCount) return nullptr;
  InfoBarPtr bar = site->BarOffers().MakeFillFormBar(loginCount_, static_cast<int32_t>(total), fillBarFlag);
  // With no login to offer, the bar is worth showing only if the page's fields match stored data.
  // Given 2 identities, no wallet items and a page with card fields only, identityFillable is
  // false and the wallet sum is 0, so the bar is dropped.
  if (loginCount_ == 0 && bar) {
    bool identityFillable = false, cardFillable = false;
    site->FindFillableFormData(identityFillable, cardFillable);
    if (!((identityFillable && identities > 0) || (cardFillable && wallet4 + wallet13 > 0))) return nullptr;
  }
  return bar;
}
