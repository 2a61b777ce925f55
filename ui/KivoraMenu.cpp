/*
 * Turns the vault's logins and identities into numbered menu items and a picked number back into
 * an action on the tab, the vault service or the main user interface. AddLoginItems and
 * AddIdentityItems hand out or check the numbers and remember what they listed; OnMenuCommand and
 * OnSubmenuCommand choose the action by number range and find the record through that memory or
 * the tab's login cache. A page-login or identity number is therefore good only for the list built
 * last. Attach has to come first, because without a tab or site the actions mostly return early.
 * Failures are traced, and a few are also shown in a message box.
 */
#include "ui/KivoraMenu.h"
#include "ui/TabMessageBoxOwner.h"

#include <algorithm>
#include <span>

#include "engine/rules/RulesFile.h"
#include "framework/CatchConvention.h"
#include "framework/InterSessionMessages.h"
#include "framework/MainUiLauncher.h"
#include "framework/ProductInfo.h"
#include "framework/QvrResourceModule.h"
#include "framework/TVW_FeatureWrapper.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/page/PageObjects.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "ui/BarMenuModel.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/MainUiPages.h"
#include "ui/MessageBoxes.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "vault/LoginAndCardCache.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"
#include "vault/VaultRecord.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5D2B9E64-1C7A-4F38-B0E5-A93D6C1F8827");

constexpr GUID kPageIdentities = MakeGuid("24187C50-05AF-4919-85B8-60E942E985CA");
constexpr GUID kPageSecond = MakeGuid("CEFBB72C-055C-4A7C-B029-BB35B12C7EFD");
constexpr GUID kPageThird = MakeGuid("9EDD34CF-8145-4F23-B768-627BE6BAE911");

constexpr DWORD kLoginPageTypes = 0x4E;
// One common bit with the page's combined flags is enough: flags of 0x20 let AddIdentityItems list
// identities, while 0x40 shares no bit with 0x1B0 and lists none.
constexpr DWORD kFillPageTypes = 0x1B0;
constexpr DWORD kIdentityTitleField = 2003;
// The property under which EditIdentity hands the record's id to the identities page; the id
// itself is read from field 0 of the record.
constexpr DWORD kIdentityEditKey = 2007;
constexpr DWORD kRecordIdField = 0;
constexpr char16_t kTipMark[] = u"<tip>";
constexpr char16_t kUrlMark[] = u"<url>";

// Identity names are decrypted: compared a unit at a time, without a lowered copy.
bool LessIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // Both units are lowered in every comparison, which keeps this the strict ordering that
  // std::stable_sort requires. A name that begins another sorts first: "Ann" comes before "anna".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return ToLowerWide(x) < ToLowerWide(y); });
}

// Both ends belong to the range.
bool InRange(UINT command, UINT first, UINT last) { return command >= first && command <= last; }
// Two ranges with a hole between them: 998 and 1000 open a site, 999 does not.
bool IsOpenSiteCommand(UINT command) { return InRange(command, 900, 998) || InRange(command, 1000, 5998); }

// The mark must not be empty. The search goes on behind the inserted value, so a value that
// contains the mark itself is neither replaced again nor able to keep the loop running.
void ReplaceAll(std::u16string& text, std::u16string_view mark, std::u16string_view value) {
  for (size_t at = text.find(mark); at != std::u16string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
}

// Only web and file-transfer addresses are opened: a "javascript:" one would run in the page.
bool IsOpenableAddress(const std::u16string& address) {
  CUrlCracker url;
  // An address that cannot be parsed is refused like one with a foreign scheme.
  if (!url.CrackUrl(address)) return false;
  const UrlScheme scheme = url.GetScheme();
  return scheme == URL_SCHEME_HTTP || scheme == URL_SCHEME_HTTPS || scheme == URL_SCHEME_FTP;
}

}  // namespace

void ShowLogoutRefused(ITabContext* instance) {
  CTabMessageBoxOwner owner(instance);
  ShowOkMessageBox(&owner, 160, 161);
}

std::u16string PercentEncode(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  // The byte has to be unsigned: the shift below indexes kHex, and a negative value would read
  // outside it. For example U+00E9 is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char byte : Utf16ToUtf8(text)) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(byte);
    } else {
      out.push_back(u'%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

bool LoadUiString(UINT id, std::u16string* text) {
  // Cleared before both failure exits, so a caller that only traces the failure and goes on works
  // with empty text instead of old text.
  text->clear();
  if (!g_kivoraResourceModule) return false;
  std::optional<std::u16string> loaded = LoadModuleString(g_kivoraResourceModule, id);
  if (!loaded) return false;
  *text = std::move(*loaded);
  return true;
}

CKivoraMenu::~CKivoraMenu() {
  // Identities and their crypto references go first, then the forms; plain member destruction
  // would release them the other way round.
  identityItems_.clear();
  fillForms_.clear();
}

void CKivoraMenu::Attach(ITabContext* instance, IPageTab* site) {
  instance_ = instance;
  site_ = site;
  // A null tab and site detach the model, which is how the toolbar controller lets go of it. The
  // toolbar is asked only when a tab came without a site.
  if (site_ || !instance_) return;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  if (FAILED(instance_->GetToolbar(toolbar.Put())) || !toolbar) return;
  CComPtr<IPageTab> held;
  if (SUCCEEDED(toolbar->GetToolbarSite(held.Put()))) site_ = held.Get();  // the controller keeps it
}

void CKivoraMenu::BuildMainMenu(COwnerDrawMenu& menu) {
  if (!instance_) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  menu.Items().Clear();
  // The cached state is dropped first, so the switch acts on the state at the time of the click
  // and not on a remembered one.
  ClearCachedVaultState();
  switch (GetVaultState(false)) {
    case VAULT_STATE_LOGGED_IN:
      // The main vault popup (its own work) is opened through the popup manager.
      if (FAILED(instance_->PopupManager().OpenMainPopup())) KV_TRACE_ERROR(kTraceId, 11);
      break;
    // Without an open vault there is nothing to list, so these three states share one action; the
    // main user interface takes over.
    case VAULT_STATE_NO_VAULT:
    case VAULT_STATE_LOGGED_OUT:
    case VAULT_STATE_LOCKED:
      LaunchMainUi();
      break;
    default:
      break;
  }
}

void CKivoraMenu::LaunchMainUi() {
  HWND window = nullptr;
  if (site_ && FAILED(site_->GetWindow(&window))) {
    KV_TRACE_ERROR(kTraceId, 20);
    // Reset after a failure, so the launch goes on without a parent window instead of with
    // whatever the call left behind.
    window = nullptr;
  }
  // Has to precede the launch: the permission to come to the front must exist before the other
  // process tries to use it.
  AllowMainUiForeground();
  const HRESULT hr = ProfileServerLaunchMainUi(window, true);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
}

bool CKivoraMenu::AddLoginItems(COwnerDrawMenu& menu) {
  if (!instance_) return false;
  instance_->LoadPageLogins();
  // Starts the record of listed logins anew; a later FillLogin finds only logins of the menu built
  // here.
  listed_.Clear();
  bool added = false;
  for (const auto& login : instance_->LoginCache().PageLogins()) {
    // The cache numbers without end; past the range a number would fill an identity.
    if (!InRange(login->Command(), KIVORA_MENU_FIRST_PAGE_LOGIN, KIVORA_MENU_LAST_PAGE_LOGIN)) continue;
    if (FAILED(menu.AddItem(login->UserName().GetString(), login->Command(), nullptr, nullptr))) continue;
    added = true;
    // Noted only after the menu accepted the item, so listed_ matches what the user can see.
    listed_.Note(*login);
  }
  if (added) return true;
  // The placeholder's command 19 lies just above the last fixed command and below every item
  // range, so picking it does nothing in OnMenuCommand.
  AddResourceItem(menu, 124, KIVORA_MENU_NOTHING_TO_LIST, nullptr);
  return false;
}

void CKivoraMenu::AddIdentityItems(COwnerDrawMenu& menu) {
  // FillIdentity uses the same flag, because both work on identityItems_ and fillForms_. A call
  // that arrives while either is running leaves the menu without identity items instead of
  // emptying the lists under the other.
  if (busy_.exchange(1) != 0) {
    KV_TRACE_WARNING(kTraceId, 30);
    return;
  }
  identityItems_.clear();
  fillForms_.clear();
  if (instance_) {
    RunGuardedVoid(kTraceId, 31, [&] {
      // The forms are collected whatever the page flags say; the flags decide only whether
      // identities are listed.
      instance_->GetFillForms(fillForms_);
      DWORD flags = 0;
      if (SUCCEEDED(instance_->GetCombinedPageFlags(&flags)) && (flags & kFillPageTypes) != 0) {
        IVaultCrypto* crypto = GetSharedVaultCrypto();
        CComPtr<IObjectList> identities;
        const HRESULT hr = GetAllIdentities(crypto, identities.Put());
        if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 32, static_cast<uint32_t>(hr));
        // A failed query is traced and may leave no list, hence the null test in the loop
        // condition.
        for (DWORD i = 0; identities && i < identities->GetCount(); ++i) {
          CVaultRecord record;
          if (!record.InitFromList(identities, i, crypto)) continue;
          KivoraIdentityItem item;
          // The number comes from the position in the vault's list, before sorting and with gaps
          // for skipped records. The third record gets 10002 and keeps it wherever its name sorts
          // to, so an item has to be looked up by number, never by index.
          item.command = KIVORA_MENU_FIRST_IDENTITY + i;
          item.identity = record.GetCollection();
          item.crypto = crypto;
          if (!record.GetString(kIdentityTitleField, item.text) || item.text.IsEmpty()) item.text = u"(card)";
          identityItems_.push_back(std::move(item));
        }
        // Stable, so identities with equal names stay in the order of the vault's list.
        std::stable_sort(identityItems_.begin(), identityItems_.end(), [](const auto& a, const auto& b) {
          return LessIgnoringCase(a.text.ToView(), b.text.ToView());
        });
      }
      for (const KivoraIdentityItem& item : identityItems_)
        menu.AddItem(item.text.GetString(), item.command, nullptr, nullptr);
      if (identityItems_.empty()) AddResourceItem(menu, 124, KIVORA_MENU_NOTHING_TO_LIST, nullptr);
    });
  }
  busy_ = 0;
}

void CKivoraMenu::AddResourceItem(COwnerDrawMenu& menu, UINT textId, UINT command, const char16_t* icon) {
  RunGuardedVoid(kTraceId, 40, [&] {
    std::u16string text;
    // A missing string is only traced; the item is still added, with empty text, so its command
    // remains reachable.
    if (!LoadUiString(textId, &text)) KV_TRACE_ERROR(kTraceId, 41, textId);
    std::u16string tip;
    const size_t at = text.find(kTipMark);
    if (at != std::u16string::npos) {
      // std::size counts the terminating zero, hence the minus one. In "Edit<tip>Help" the mark is
      // at 4 and five characters long, so the tip starts at 9 and the text is cut back to "Edit".
      tip = text.substr(at + std::size(kTipMark) - 1);
      text.resize(at);
    }
    menu.AddItem(text.c_str(), command, tip.c_str(), icon);
  });
}

void CKivoraMenu::OpenLoginSite(UINT command, bool logIn) {
  if (!instance_) return;
  // Commands in the open-site ranges are resolved by the tab's login cache, not by the lists kept
  // here.
  const CLoginListEntry* entry = instance_->LoginCache().GetEntryForCommand(static_cast<int32_t>(command));
  if (!entry) {
    KV_TRACE_ERROR(kTraceId, 50, command);
    return;
  }
  if (!site_) return;
  if (!IsOpenableAddress(entry->url)) {
    KV_TRACE_WARNING(kTraceId, 51, command);
    return;
  }
  DWORD mode = 0;
  if (logIn) {
    // Sent before the navigation, with the address and the login's id. A failure is only traced
    // and the site still opens.
    if (!PostInterSessionMessage(entry->url.c_str(), entry->id.c_str())) KV_TRACE_ERROR(kTraceId, 52);
    mode = 2;
  } else {
    instance_->SetSiteOption(entry->id);
  }
  const HRESULT hr = site_->Navigate(entry->url.c_str(), mode, 0, 0, 0);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 53, static_cast<uint32_t>(hr));
    return;
  }
  // Reached only when the navigation was accepted; after a failure the current page stays and so
  // do its results.
  instance_->ResetPageResults();
}

void CKivoraMenu::FillLogin(UINT command) {
  if (!instance_) return;
  if (const CPageLoginItem* login = listed_.Find(instance_->LoginCache(), command)) {
    // The move below uses the found item's own number, not the one from the menu, and reads it
    // before the fill is queued so that `login` is not needed afterwards.
    const uint32_t current = login->Command();
    if (!instance_->QueueLoginFills(*login)) KV_TRACE_ERROR(kTraceId, 60);
    instance_->LoginCache().MovePageLoginToFront(current);
  } else {
    KV_TRACE_WARNING(kTraceId, 62, command);  // gone from the vault since the menu was built
  }
  // Runs even when the login was not found, so fills queued earlier still go out.
  instance_->RunQueuedFills();
}

void CKivoraMenu::FillIdentity(UINT command) {
  if (!instance_) return;
  // Turns away a pick made while the identity list is being built or while another identity fill
  // is still pumping messages.
  if (busy_.exchange(1) != 0) {
    KV_TRACE_WARNING(kTraceId, 61);
    return;
  }
  if (const KivoraIdentityItem* item = FindIdentity(command)) {
    const CComPtr<IPropertyCollection> identity = item->identity;  // the items may change while a fill pumps
    // A counted copy keeps every form alive, and the loop's iterators valid, until the last fill
    // is done.
    const std::vector<CComPtr<IFrameworkObject>> forms = fillForms_;
    for (const auto& form : forms) {
      instance_->QueueIdentityFill(identity, form);
      instance_->RunQueuedFills();
    }
  }
  busy_ = 0;
}

void CKivoraMenu::DeleteLoginEntry(UINT command) {
  std::u16string id;
  if (instance_) {
    CLoginAndCardCache& cache = instance_->LoginCache();
    // The number may belong to a login of the open-site list or to a page login; the page logins
    // are searched only when the cache has no such entry. Both ways end in the record's id.
    if (const CLoginListEntry* entry = cache.GetEntryForCommand(static_cast<int32_t>(command))) {
      id = entry->id;
    } else if (const CPageLoginItem* login = listed_.Find(cache, command)) {
      CStringW text;
      if (login->Record().GetString(kRecordIdField, text)) id.assign(text.GetString(), text.GetLength());
    }
  }
  if (id.empty()) {
    KV_TRACE_ERROR(kTraceId, 70, command);
    return;
  }
  if (!instance_ || !site_) return;
  CComPtr<IPropertyCollection> record;
  HRESULT hr = GetLoginById(id.c_str(), GetSharedVaultCrypto(), record.Put());
  // The record is fetched anew by its id. A successful call that yields no record counts as a
  // failure, so the user gets the message box.
  if (SUCCEEDED(hr)) hr = record ? DeleteLogin(record) : E_FAIL;
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 71, static_cast<uint32_t>(hr));
    CTabMessageBoxOwner owner(instance_);
    ShowOkMessageBox(&owner, 177, 164);
  }
}

void CKivoraMenu::DeleteIdentityEntry(UINT command) {
  for (const KivoraIdentityItem& item : identityItems_) {
    // Numbers come from distinct list positions, so one item at most matches. The record is
    // deleted with the crypto object it was listed with.
    if (item.command != command) continue;
    const HRESULT hr = DeleteIdentity(item.crypto, item.identity);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 72, static_cast<uint32_t>(hr));
      CTabMessageBoxOwner owner(nullptr);
      ShowOkMessageBox(&owner, 178, 164);
    }
  }
}

void CKivoraMenu::EditIdentity(UINT command) {
  if (!instance_ || !site_) return;
  const KivoraIdentityItem* item = FindIdentity(command);
  if (!item) {
    KV_TRACE_ERROR(kTraceId, 73, command);
    return;
  }
  CComPtr<IPropertyCollection> properties = CreatePropertyCollection();
  if (!properties) {
    KV_TRACE_ERROR(kTraceId, 74);
    return;
  }
  CComBSTR id;
  if (item->identity) item->identity->GetString(kRecordIdField, &id);
  // Only the id travels to the page; an identity without one sends an empty text, never a null
  // pointer.
  properties->SetString(kIdentityEditKey, id ? id.m_str : u"");
  OpenMainUiPageWithProperties(kPageIdentities, site_, properties);
}

bool BuildResourceAddress(UINT textId, const std::u16string& pageUrl, std::u16string& address) {
  address.clear();
  if (!LoadUiString(textId, &address)) {
    KV_TRACE_ERROR(kTraceId, 81, textId);
    return false;
  }
  // Encoding keeps separators of the page address from ending the parameter: "a?b=1&c" goes in as
  // "a%3Fb%3D1%26c".
  ReplaceAll(address, kUrlMark, PercentEncode(pageUrl));
  if (textId == kReportSiteTextId) {
    CProductInfo& product = CProductInfo::Instance();
    if (FAILED(product.Load())) KV_TRACE_ERROR(kTraceId, 82);
    const char16_t* name = product.GetProductName();
    CComBSTR rulesVersion;
    if (!GetRulesFileVersionText(rulesVersion)) KV_TRACE_WARNING(kTraceId, 83);
    // Begins with "&", so the resource string must already hold a query. A missing product name or
    // rules version becomes an empty value, because a null pointer must not reach the format.
    address += FormatWide(u"&product=%s&version=%s&formdata=%ls", name ? name : u"",
                          product.GetProductVersion().c_str(), rulesVersion ? rulesVersion.m_str : u"");
  }
  return true;
}

void CKivoraMenu::OpenResourceUrl(UINT textId) {
  if (!site_) {
    KV_TRACE_ERROR(kTraceId, 80);
    return;
  }
  std::u16string address;
  // Without a tab the page address is empty and each "<url>" is simply removed.
  if (!BuildResourceAddress(textId, instance_ ? instance_->PageUrl() : std::u16string(), address)) return;
  const HRESULT hr = site_->Navigate(address.c_str(), 2, 0, 0, 0);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 84, static_cast<uint32_t>(hr), address);
}

void CKivoraMenu::RunAccountFeature() {
  CTVW_FeatureWrapper feature;
  HRESULT hr = feature.Initialize(ACCOUNT_FEATURE_MENU_ACTION);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 90, static_cast<uint32_t>(hr));
  } else if (FAILED(hr = feature.Execute())) {
    KV_TRACE_ERROR(kTraceId, 91, static_cast<uint32_t>(hr));
  }
  // Runs after a failed Initialize or Execute too, so every path ends with the feature shut down.
  feature.Uninitialize();
}

HRESULT CKivoraMenu::RunFixedCommand(UINT command) {
  switch (command) {
    case 0: {
      const HRESULT hr = ProfileServerLogoutProfile();
      if (SUCCEEDED(hr)) {
        CComPtr<CKivoraInfoBarImpl> infobar;
        // The bar is hidden only once the logout succeeded, and through the host's queue instead
        // of inside the menu command.
        if (instance_ && SUCCEEDED(instance_->GetInfoBar(infobar.Put())) && infobar) infobar->HideBar(true, false);
      } else if (hr == kLogoutRefused) {
        ShowLogoutRefused(nullptr);
      }
      return hr;
    }
    case 3: OpenResourceUrl(127); return S_OK;
    case 5:
      if (!instance_) return S_OK;
      AddSiteToList(instance_->PageUrl(), 0);
      instance_->HideInfobar();
      return S_OK;
    case 6:
    case 7:
      if (!instance_) return S_OK;
      // Command 6 clears the site from all three lists, command 7 only from 1 and 2, so a site in
      // list 0 stays there. These are the lists that the toolbar's GetSiteExclusion reads.
      if (command == 6) RemoveSiteFromList(instance_->PageUrl(), 0);
      RemoveSiteFromList(instance_->PageUrl(), 1);
      RemoveSiteFromList(instance_->PageUrl(), 2);
      // Comes after the list changes, so form analyses that react to it find the new lists.
      instance_->BroadcastToFormAnalyses(false);
      instance_->HideInfobar();
      return S_OK;
    case 9: return OpenMainUiPage(kPageIdentities, site_);
    case 10: return OpenMainUiPage(kPageSecond, site_);
    case 13: RunAccountFeature(); return S_OK;
    case 14: OpenResourceUrl(129); return S_OK;
    case 16: KV_TRACE_WARNING(kTraceId, 100); return E_NOTIMPL;
    case 17: {
      const HRESULT hr = OpenMainUiPage(kPageThird, site_);
      if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 101, static_cast<uint32_t>(hr));
      return hr;
    }
    case 18: {
      const bool account = instance_ && instance_->ShouldShowAccountToolbar();
      CTabMessageBoxOwner owner(instance_);
      // Starts as no: a question that could not be asked is treated as declined.
      bool yes = false;
      AskYesNo(&owner, account ? 157 : 181, 156, &yes);
      if (!yes) return S_OK;
      KV_TRACE_WARNING(kTraceId, 102);
      return E_NOTIMPL;
    }
    // Unused numbers such as 1, 2 and 4 count as success without doing anything.
    default: return S_OK;
  }
}

void CKivoraMenu::OnMenuCommand(UINT, UINT command) {
  RunGuardedVoid(kTraceId, 110, [&] {
    // The ranges do not overlap, so the order of the tests is free. Numbers between them, such as
    // 19, 999 or 9999, are ignored.
    if (command <= KIVORA_MENU_LAST_FIXED) RunFixedCommand(command);
    else if (IsOpenSiteCommand(command)) OpenLoginSite(command, false);
    else if (InRange(command, KIVORA_MENU_FIRST_PAGE_LOGIN, KIVORA_MENU_LAST_PAGE_LOGIN)) FillLogin(command);
    else if (InRange(command, KIVORA_MENU_FIRST_IDENTITY, KIVORA_MENU_LAST_IDENTITY)) FillIdentity(command);
  });
}

void CKivoraMenu::OnMenuClosed(UINT) {
  // The bars' menus have no owner; only the toolbar controller sets one.
  if (owner_) owner_->OnMenuClosed();
}

HRESULT CKivoraMenu::GetMenuOptions(UINT* options) {
  if (!options) return E_POINTER;
  *options = 1;
  return S_OK;
}

HRESULT CKivoraMenu::GetItemSubmenu(UINT, UINT command, COwnerDrawMenu** menu) {
  if (!menu) return E_POINTER;
  // One submenu object serves every item and stays owned by the model, so a returned pointer shows
  // the new content after the next call.
  submenu_.Items().Clear();
  struct Entry {
    UINT textId;
    UINT subCommand;
  };
  // The second number of each pair is read by OnSubmenuCommand and has nothing to do with the
  // fixed commands: 6 here edits an identity, while fixed command 6 changes site lists.
  static constexpr Entry kOpenSite[] = {{169, 0}, {170, 1}};
  static constexpr Entry kLogin[] = {{173, 4}};
  static constexpr Entry kIdentity[] = {{176, 5}, {174, 6}, {175, 7}};
  // Stays empty for a command outside the item ranges; the call then succeeds with an empty menu.
  std::span<const Entry> entries;
  if (IsOpenSiteCommand(command)) entries = kOpenSite;
  else if (InRange(command, KIVORA_MENU_FIRST_PAGE_LOGIN, KIVORA_MENU_LAST_PAGE_LOGIN)) entries = kLogin;
  else if (InRange(command, KIVORA_MENU_FIRST_IDENTITY, KIVORA_MENU_LAST_IDENTITY)) entries = kIdentity;
  for (const Entry& entry : entries) AddResourceItem(submenu_, entry.textId, entry.subCommand, nullptr);
  *menu = &submenu_;
  return S_OK;
}

void CKivoraMenu::OnSubmenuCommand(UINT, UINT parentCommand, UINT subCommand) {
  RunGuardedVoid(kTraceId, 120, [&] {
    // The parent number names the item, the sub-command the action: 10002 with 6 edits the
    // identity numbered 10002.
    switch (subCommand) {
      case 0: OpenLoginSite(parentCommand, false); break;
      case 1: OpenLoginSite(parentCommand, true); break;
      case 3: DeleteLoginEntry(parentCommand); break;
      case 4: FillLogin(parentCommand); break;
      case 5: FillIdentity(parentCommand); break;
      case 6: EditIdentity(parentCommand); break;
      case 7: DeleteIdentityEntry(parentCommand); break;
      default: KV_TRACE_WARNING(kTraceId, 121, subCommand); break;
    }
  });
}

const KivoraIdentityItem* CKivoraMenu::FindIdentity(UINT command) const {
  // Searched one by one, since sorting by name leaves the numbers out of order. The pointer leads
  // into identityItems_ and is dead once AddIdentityItems rebuilds that list.
  for (const KivoraIdentityItem& item : identityItems_)
    if (item.command == command) return &item;
  return nullptr;
}

namespace {

// A bar's menus are the same model as the toolbar's, reached through the bars' interface.
class CKivoraBarMenuModel : public IBarMenuModel {
 public:
  CKivoraBarMenuModel(ITabContext* tab, IPageTab* site) { menu_.Attach(tab, site); }
  HRESULT BuildMainMenu(COwnerDrawMenu* menu) override {
    if (!menu) return E_POINTER;
    menu_.BuildMainMenu(*menu);
    return S_OK;
  }
  HRESULT OnMenuCommand(UINT cookie, UINT command) override {
    // The model's method returns nothing, so failures inside a command are traced there and the
    // bar sees S_OK.
    menu_.OnMenuCommand(cookie, command);
    return S_OK;
  }
  HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) override {
    return menu_.GetItemSubmenu(cookie, command, menu);
  }
  HRESULT OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT command) override {
    menu_.OnSubmenuCommand(cookie, parentCommand, command);
    return S_OK;
  }

 private:
  CKivoraMenu menu_;
};

}  // namespace

void RegisterBarMenuModel() {
  // Every call creates a model with its own lists and submenu. It holds tab and site uncounted, so
  // it must not be used after they are gone.
  SetBarMenuModelFactory([](ITabContext* tab, IPageTab* site) -> std::unique_ptr<IBarMenuModel> {
    return std::make_unique<CKivoraBarMenuModel>(tab, site);
  });
}
