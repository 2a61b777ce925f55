// The tab's cache of the vault data that the toolbar menu and the popups show: every saved login
// (command numbers 1000 upward), the vault's tags with their logins, the logins that fit the
// current page (command numbers 6000 upward) and a text search; each list is loaded from the
// profile server only while it is stale. Beside the lists it keeps the page's login and card
// counts and subscribes the tab to the vault-change event, which marks the lists stale, counts
// again and tells the toolbar to refresh when a count changed.
//
// Threads: the lists, maps and groups belong to the tab's event thread and take no lock (the
// search filter's lock guards the filter); the vault-change callback runs on the global-event
// library's thread and only sets the stale flags and the counts. The counter lock guards the
// counts, the counts URL, the owner and the subscription; no channel call is made under it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "platform/services/GlobalEvents.h"
#include "vault/LoginCacheOwner.h"
#include "vault/LoginListGroup.h"
#include "vault/PageLoginItem.h"
#include "vault/VaultChangeSink.h"
#include "vault/VaultStringFilter.h"

constexpr int32_t kFirstLoginCommand = 1000;
constexpr uint32_t kFirstPageLoginCommand = 6000;

// Finds the stored logins of the page at `url` (the instance passes FindLoginsForUrl over its page
// results). A failure code when the logins could not be asked for; otherwise success, with the
// list or without one when the page has no login form or the vault has no login for it.
using PageLoginFinder = std::function<HRESULT(const std::u16string& url, CComPtr<IObjectList>& logins)>;

class CLoginAndCardCache {
 public:
  CLoginAndCardCache() = default;
  // Ends the subscription (waiting for a callback in flight) before anything goes.
  ~CLoginAndCardCache();
  CLoginAndCardCache(const CLoginAndCardCache&) = delete;
  CLoginAndCardCache& operator=(const CLoginAndCardCache&) = delete;

  // ---- lists ----
  // Brings the all-logins group and its command and id maps up to date when stale (empties the
  // tag groups, which are then stale too). A failed query leaves the list empty and stale.
  void BuildLoginList();
  // Brings the tag groups (data class 15) up to date when stale; their entries come from the id
  // map, so the login list is built first.
  void BuildCardList();
  // Appends the logins whose site name, URL or user name contain the text (command -1).
  void SearchLogins(const std::u16string& text, std::vector<CLoginListEntry>& out);
  // Brings the page logins up to date for `url` (compared with case) when stale or for another URL.
  void LoadLoginsForUrl(const std::u16string& url, const PageLoginFinder& finder);
  // The all-logins entry of a command number, or null; an unknown number changes nothing.
  const CLoginListEntry* GetEntryForCommand(int32_t command) const;
  // The page login of a command number, or null.
  const CPageLoginItem* GetPageLoginForCommand(uint32_t command) const;
  // Moves the page login of a command number to the front (most recently used first); false when
  // there is none.
  bool MovePageLoginToFront(uint32_t command);
  // Marks the three lists stale; safe from any thread.
  void Invalidate();
  // The count of a list as a 32-bit signed value; 0 (traced) when it does not fit.
  static int32_t ClampCountToInt(size_t count);
  template <class List>
  static int32_t ClampCountToInt(const List& list) {
    return ClampCountToInt(list.size());
  }

  const CLoginListGroup& AllLogins() const { return allLogins_; }
  const std::vector<CLoginListGroup>& TagGroups() const { return tagGroups_; }
  const std::vector<std::unique_ptr<CPageLoginItem>>& PageLogins() const { return pageLogins_; }
  const std::u16string& PageUrl() const { return pageUrl_; }
  bool IsLoginListStale() const { return loginsStale_.load(); }
  bool IsPageListStale() const { return pageStale_.load(); }
  bool IsTagListStale() const { return tagsStale_.load(); }
  // The list lock: the search filter's.
  CFrameworkCriticalSection& ListLock() { return filter_.Lock(); }

  // ---- page counts ----
  void SetLoginCount(ULONGLONG count);
  ULONGLONG GetLoginCount();
  // The card count holds the count of the vault's identities.
  void SetCardCount(ULONGLONG count);
  ULONGLONG GetCardCount();
  void SetCountsUrl(const std::u16string& url);
  // False (and `url` emptied) while no URL is set.
  bool GetCountsUrl(std::u16string& url);

  // ---- vault-change events ----
  // E_INVALIDARG for null (the previous owner stays); otherwise 0 and the owner is replaced.
  HRESULT SetOwner(ILoginCacheOwner* owner);
  // Subscribes to the vault-change event through the framework folder's kxGEvt.dll. S_FALSE when
  // subscribed already; a failure leaves the cache without change events (traced).
  HRESULT StartVaultEvents();
  // Ends the subscription, waiting for a callback in flight, and drops the owner. Twice is harmless.
  void StopVaultEvents();
  bool IsSubscribed();
  // The sink's callback (the global-event library's thread).
  static void OnVaultChanged(CLoginAndCardCache& cache, IGlobalEvent* event);

 private:
  void ResetLists();
  void RebuildMaps();
  // Stores a recount when the counts still belong to `url` and it differs; true when it changed.
  bool StoreRecount(ULONGLONG CLoginAndCardCache::*member, const std::u16string& url, ULONGLONG count);

  // Lists (the tab's thread).
  std::vector<std::unique_ptr<CPageLoginItem>> pageLogins_;
  std::vector<CLoginListGroup> tagGroups_;
  std::map<int32_t, size_t> commandMap_;    // command number -> index into allLogins_.entries
  std::map<std::u16string, size_t> idMap_;  // record id (with case) -> index into allLogins_.entries
  CVaultStringFilter filter_;
  CLoginListGroup allLogins_;
  int32_t nextCommand_ = kFirstLoginCommand;
  std::atomic<bool> loginsStale_{true};
  std::atomic<bool> pageStale_{true};
  std::atomic<bool> tagsStale_{true};
  std::u16string pageUrl_;

  // Counts and events (under counterLock_).
  CFrameworkCriticalSection counterLock_;
  ULONGLONG cardCount_ = 0;
  ULONGLONG loginCount_ = 0;
  std::u16string countsUrl_;
  CComPtr<ILoginCacheOwner> owner_;
  CComPtr<IGlobalEventLibrary> eventLibrary_;
  CComPtr<IGlobalEventManager> eventManager_;
  CComPtr<CVaultChangeSink> sink_;
  DWORD cookie_ = 0;
};
