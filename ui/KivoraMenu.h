// The model behind the plug-in's drop-down menus: what the toolbar's main button does in each vault
// state, the page's logins and the vault's identities as menu items numbered by range, the small
// right-click menu of an item, and the command the user picks (fill, open a site, delete or edit,
// change the site lists, log out, open pages of the main user interface or web addresses).
// Single-threaded: the menu's thread and the toolbar controller's calls; no lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "framework/WipingString.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/VaultCrypto.h"
#include "ui/OwnerDrawMenu.h"
#include "vault/ListedPageLogins.h"

struct IPageTab;
struct ITabContext;

// Told when the model's menu closes.
struct IKivoraMenuOwner {
  virtual void OnMenuClosed() = 0;

 protected:
  ~IKivoraMenuOwner() = default;
};

// Command numbers by range; each range ends two below the next thousand.
constexpr UINT KIVORA_MENU_LAST_FIXED = 18;
constexpr UINT KIVORA_MENU_NOTHING_TO_LIST = 19;
constexpr UINT KIVORA_MENU_FIRST_PAGE_LOGIN = 6000;
constexpr UINT KIVORA_MENU_LAST_PAGE_LOGIN = 9998;
constexpr UINT KIVORA_MENU_FIRST_IDENTITY = 10000;
constexpr UINT KIVORA_MENU_LAST_IDENTITY = 13998;

// The identity's record until the vault record reference exists: the collection with its crypto.
struct KivoraIdentityItem {
  UINT command = 0;
  CComPtr<IPropertyCollection> identity;
  CComPtr<IVaultCrypto> crypto;
  CWipingString text;
};

// A string of the localised resource module; false (and empty) when it holds none.
bool LoadUiString(UINT id, std::u16string* text);
// Every character but the unreserved ones as %XX of its UTF-8 bytes, so that a page address stays
// one parameter of the address it goes into.
std::u16string PercentEncode(std::u16string_view text);
// The vault service's answer to a logout while it cannot log out.
constexpr HRESULT kLogoutRefused = MakeHr(0x80047E0A);
// Its OK box (texts 160 and 161), over the instance's tab when one is given.
void ShowLogoutRefused(ITabContext* instance);
// The address of a resource string with every "<url>" the encoded page URL; the report-site address
// also names the product, its version and the rules file's version. False (traced) without the string.
constexpr UINT kReportSiteTextId = 127;
bool BuildResourceAddress(UINT textId, const std::u16string& pageUrl, std::u16string& address);

class CKivoraMenu : public IOwnerDrawMenuListener {
 public:
  CKivoraMenu() = default;
  ~CKivoraMenu() override;
  CKivoraMenu(const CKivoraMenu&) = delete;
  CKivoraMenu& operator=(const CKivoraMenu&) = delete;

  // Both uncounted. Without a site, the tab's toolbar controller's site.
  void Attach(ITabContext* instance, IPageTab* site);
  void SetOwner(IKivoraMenuOwner* owner) { owner_ = owner; }

  // The main button's action by vault state; adds no item.
  void BuildMainMenu(COwnerDrawMenu& menu);
  void LaunchMainUi();
  // True when at least one login was added.
  bool AddLoginItems(COwnerDrawMenu& menu);
  void AddIdentityItems(COwnerDrawMenu& menu);
  // Text "<tip>" tip splits into the item's text and tip.
  void AddResourceItem(COwnerDrawMenu& menu, UINT textId, UINT command, const char16_t* icon);
  void OpenLoginSite(UINT command, bool logIn);
  void FillLogin(UINT command);
  void FillIdentity(UINT command);
  void DeleteLoginEntry(UINT command);
  void DeleteIdentityEntry(UINT command);
  void EditIdentity(UINT command);
  void OpenResourceUrl(UINT textId);
  void RunAccountFeature();
  // The fixed commands' dispatch; E_NOTIMPL for 16 and for 18 after yes.
  HRESULT RunFixedCommand(UINT command);

  // IOwnerDrawMenuListener
  void OnMenuCommand(UINT cookie, UINT command) override;
  void OnMenuClosed(UINT cookie) override;
  HRESULT GetMenuOptions(UINT* options) override;
  HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) override;
  void OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT subCommand) override;

  const std::vector<KivoraIdentityItem>& IdentityItems() const { return identityItems_; }
  size_t FillFormCount() const { return fillForms_.size(); }
  bool Busy() const { return busy_.load() != 0; }
  IPageTab* Site() const { return site_; }
  COwnerDrawMenu& Submenu() { return submenu_; }

 private:
  const KivoraIdentityItem* FindIdentity(UINT command) const;

  ITabContext* instance_ = nullptr;
  IPageTab* site_ = nullptr;
  std::vector<KivoraIdentityItem> identityItems_;
  CListedPageLogins listed_;  // what the last AddLoginItems listed
  std::vector<CComPtr<IFrameworkObject>> fillForms_;
  std::atomic<UINT> busy_{0};
  COwnerDrawMenu submenu_;
  IKivoraMenuOwner* owner_ = nullptr;
};

// Registers the model as the one behind the infobar's drop-downs (the bars' logo and count menus).
void RegisterBarMenuModel();
