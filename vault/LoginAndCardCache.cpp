/*
 * Keeps the vault's logins, tag groups and current page's logins in memory and rebuilds each when
 * its stale flag is set. BuildLoginList has to run before BuildCardList, because the groups are
 * resolved through idMap_ and copied from the login list. A vault-change event sets the flags and
 * may recount the page's items, but leaves the reloading to the next build call. ListLock guards
 * the search filter; counterLock_ guards the counts, their address and the subscription.
 */
#include "vault/LoginAndCardCache.h"

#include <algorithm>
#include <limits>

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/corelib/FrameworkString.h"
#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "vault/ProfileServerWrappers.h"
#include "platform/services/SharedObjects.h"
#include "vault/SharedVaultCrypto.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("8B09A6A2-D54B-472A-BB94-32A9EA0E99FC");
constexpr DWORD kSearchFields[3] = {LOGIN_FIELD_SITE_NAME, LOGIN_FIELD_URL, LOGIN_FIELD_USER_NAME};

// Lower-cased order, one unit at a time and without a lowered copy: user names are decrypted
// secrets and go into no ordinary string.
bool LessIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return ToLowerWide(x) < ToLowerWide(y); });
}

// Text item `index` of a member list: a string item or a string object.
bool MemberText(IObjectList* members, DWORD index, std::u16string& text) {
  if (members->GetItemType(index) == FW_TYPE_STRING) {
    const LONG length = members->GetItemLength(index);
    if (length < 0) return false;
    // One extra unit leaves room for the terminator and is cut off again: a length of 5 reads into
    // 6 units and returns 5.
    std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
    if (!members->GetString(index, buffer.data(), static_cast<DWORD>(buffer.size()))) return false;
    buffer.resize(static_cast<size_t>(length));
    text = std::move(buffer);
    return true;
  }
  CComPtr<IFrameworkObject> object;
  if (!members->GetAt(index, object.Put())) return false;
  CComPtr<IFrameworkString> string = QueryAs<IFrameworkString>(object.Get());
  if (!string) return false;
  text.assign(string->GetText(), string->GetLength());
  return true;
}

}  // namespace

// The event sink refers back to this object, so it has to be detached before the members are
// destroyed.
CLoginAndCardCache::~CLoginAndCardCache() { StopVaultEvents(); }

// ---- lists ----

void CLoginAndCardCache::ResetLists() {
  // Numbering restarts with each reload, so a number from before the reset may afterwards name a
  // different login.
  nextCommand_ = kFirstLoginCommand;
  commandMap_.clear();
  idMap_.clear();
  tagGroups_.clear();
  // The tag groups copy their entries from the login list: emptied, they must be built again.
  tagsStale_ = true;
  allLogins_.entries.clear();
  CFrameworkScopedLock lock(ListLock());
  HRESULT hr = filter_.Clear();
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(hr));
}

// The maps are made after the sort, from the numbers the entries carry, so that a number names the
// login it was given to wherever the sort put it.
void CLoginAndCardCache::RebuildMaps() {
  commandMap_.clear();
  idMap_.clear();
  // Two records loaded as A, B keep numbers n and n+1. If the sort puts B first, n+1 maps to index
  // 0 and n to index 1. For a repeated record id, emplace keeps the first entry in sorted order.
  for (size_t i = 0; i < allLogins_.entries.size(); ++i) {
    const CLoginListEntry& entry = allLogins_.entries[i];
    commandMap_.emplace(entry.command, i);
    idMap_.emplace(entry.id, i);
  }
}

void CLoginAndCardCache::BuildLoginList() {
  // Cleared first: an invalidation while the list loads keeps it stale.
  if (!loginsStale_.exchange(false)) return;
  ResetLists();
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  CComPtr<IObjectList> logins;
  HRESULT hr = GetAllLogins(crypto, logins.Put());
  {
    CFrameworkScopedLock lock(ListLock());
    // The filter was emptied by ResetLists and gets its crypto object before AddRecords hands it
    // the encrypted records.
    filter_.SetCrypto(crypto);
  }
  if (FAILED(hr) || !logins) {
    KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
    // Marking the list stale again makes the next call retry; until then the list stays empty.
    loginsStale_ = true;
    return;
  }
  const bool built = RunGuardedVoid(kTraceId, 3, [&] {
    const DWORD count = logins->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CLoginRecord login;
      CLoginListEntry entry;
      // An unreadable record is skipped without using up a number, so the numbers given out stay
      // consecutive.
      if (!login.InitFromList(logins, i, crypto) || !CLoginListEntry::FromRecord(login, entry)) {
        KV_TRACE_WARNING(kTraceId, 4, i);
        continue;
      }
      entry.command = nextCommand_++;
      allLogins_.entries.push_back(std::move(entry));
    }
    {
      CFrameworkScopedLock lock(ListLock());
      // The filter receives the whole loaded list, including records the loop above skipped. A
      // failure here is traced and does not undo the login list.
      HRESULT added = filter_.AddRecords(logins);
      if (FAILED(added)) KV_TRACE_ERROR(kTraceId, 5, static_cast<uint32_t>(added));
    }
    struct Keyed {
      std::u16string site;
      CLoginListEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(allLogins_.entries.size());
    // Each site name is lowered once, not in every comparison. Braced initialisation runs left to
    // right, so the name is read before the entry is moved away.
    for (CLoginListEntry& entry : allLogins_.entries) keyed.push_back({ToLowerWide(entry.siteName), std::move(entry)});
    // Sorts by site and then by user name, ignoring case in both. Being stable, it leaves entries
    // equal in both in their loaded order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.site != b.site) return a.site < b.site;
      return LessIgnoringCase(a.entry.userName.ToView(), b.entry.userName.ToView());
    });
    allLogins_.entries.clear();
    for (Keyed& k : keyed) allLogins_.entries.push_back(std::move(k.entry));
    RebuildMaps();
  });
  // A build that broke off may have left entries moved out or maps incomplete, so everything is
  // emptied and marked for another try.
  if (!built) {
    ResetLists();
    loginsStale_ = true;
  }
}

void CLoginAndCardCache::BuildCardList() {
  if (!tagsStale_.exchange(false)) return;
  tagGroups_.clear();
  const bool built = RunGuardedVoid(kTraceId, 6, [&] {
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IObjectList> tags;
    HRESULT hr = GetAllClass15(crypto, tags.Put());
    if (FAILED(hr) || !tags) {
      KV_TRACE_ERROR(kTraceId, 7, static_cast<uint32_t>(hr));
      // This early return still counts as a completed guarded call, so the check after it would
      // not notice the failure; the flag has to be set here.
      tagsStale_ = true;
      return;
    }
    const DWORD count = tags->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      CComPtr<IPropertyCollection> tag;
      if (!GetPropertyCollectionAt(tags, i, tag)) continue;
      CStringW title, key;
      if (FAILED(ShdGetTagItemTexts(tag, title, key))) continue;
      CComPtr<IObjectList> members;
      if (!GetObjectListAt(tag, VAULT_FIELD_MEMBERS, members) || members->GetCount() == 0) {
        KV_TRACE_WARNING(kTraceId, 8, key.GetString());
        continue;
      }
      CLoginListGroup group;
      group.title.assign(title.ToView());
      group.key.assign(key.ToView());
      for (DWORD m = 0; m < members->GetCount(); ++m) {
        std::u16string member;
        // A member without readable text is treated like one whose id is unknown: it is left out
        // and the rest of the group is kept.
        auto found = MemberText(members, m, member) ? idMap_.find(member) : idMap_.end();
        if (found == idMap_.end()) {
          KV_TRACE_WARNING(kTraceId, 9, m);
          continue;
        }
        CLoginListEntry copy = allLogins_.entries[found->second];
        // The group's copy gives up the login's own number, so that number keeps naming only the
        // entry in the main list.
        copy.command = -1;
        group.entries.push_back(std::move(copy));
      }
      // A group in which no member was found is not listed.
      if (!group.entries.empty()) tagGroups_.push_back(std::move(group));
    }
  });
  if (!built) {
    tagGroups_.clear();
    tagsStale_ = true;
  }
}

// Matches are appended, so the caller clears out beforehand if it wants only the new ones. The
// filter holds what the last BuildLoginList loaded. The entries get no number from nextCommand_
// and do not appear in commandMap_.
void CLoginAndCardCache::SearchLogins(const std::u16string& text, std::vector<CLoginListEntry>& out) {
  CFrameworkScopedLock lock(ListLock());
  CComPtr<IObjectList> found;
  if (filter_.Search(text.c_str(), kSearchFields, found.Put()) != S_OK || !found) return;
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  RunGuardedVoid(kTraceId, 10, [&] {
    for (DWORD i = 0; i < found->GetCount(); ++i) {
      CLoginRecord login;
      CLoginListEntry entry;
      if (!login.InitFromList(found, i, crypto) || !CLoginListEntry::FromRecord(login, entry)) continue;
      out.push_back(std::move(entry));
    }
  });
}

void CLoginAndCardCache::LoadLoginsForUrl(const std::u16string& url, const PageLoginFinder& finder) {
  // The flag is taken down before loading starts, so an invalidation that arrives meanwhile stays
  // set and causes another load next time.
  const bool wasStale = pageStale_.exchange(false);
  if (!wasStale && url == pageUrl_) return;
  pageLogins_.clear();
  // The address is stored even if the finder fails; the stale flag set on failure is what stops
  // the next call from accepting the empty list as current.
  pageUrl_ = url;
  CComPtr<IObjectList> logins;
  HRESULT hr = finder ? finder(url, logins) : E_INVALIDARG;
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
    pageStale_ = true;
    return;
  }
  // Success without a list counts as a page with no logins, and this result is kept until the
  // address changes or the cache is invalidated.
  if (!logins) return;
  const bool built = RunGuardedVoid(kTraceId, 12, [&] {
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    uint32_t next = kFirstPageLoginCommand;
    std::vector<std::unique_ptr<CPageLoginItem>> items;
    for (DWORD i = 0; i < logins->GetCount(); ++i) {
      CComPtr<IPropertyCollection> record;
      if (!GetPropertyCollectionAt(logins, i, record)) continue;
      // Numbers are given in the finder's order before sorting. For bob, Al and cy they are n, n+1
      // and n+2, and the sorted list then reads Al n+1, bob n, cy n+2.
      items.push_back(std::make_unique<CPageLoginItem>(record, crypto, next++));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      return LessIgnoringCase(a->UserName().ToView(), b->UserName().ToView());
    });
    // The items are built and sorted in a local vector first, so an exception before this point
    // leaves pageLogins_ empty.
    for (auto& item : items) pageLogins_.push_back(std::move(item));
  });
  if (!built) {
    pageLogins_.clear();
    pageStale_ = true;
  }
}

// The returned pointer refers into the entries vector and becomes invalid when the list is reset
// or rebuilt.
const CLoginListEntry* CLoginAndCardCache::GetEntryForCommand(int32_t command) const {
  auto it = commandMap_.find(command);
  if (it == commandMap_.end() || it->second >= allLogins_.entries.size()) return nullptr;
  return &allLogins_.entries[it->second];
}

const CPageLoginItem* CLoginAndCardCache::GetPageLoginForCommand(uint32_t command) const {
  // The search goes by the number inside each item, since its position changes with sorting and
  // with MovePageLoginToFront.
  for (const auto& item : pageLogins_)
    if (item->Command() == command) return item.get();
  return nullptr;
}

bool CLoginAndCardCache::MovePageLoginToFront(uint32_t command) {
  auto it = std::find_if(pageLogins_.begin(), pageLogins_.end(),
                         [command](const auto& item) { return item->Command() == command; });
  if (it == pageLogins_.end()) return false;
  // Rotating moves one item and keeps the order of the others: A, B, C, D with C chosen becomes C,
  // A, B, D. The numbers are untouched.
  std::rotate(pageLogins_.begin(), it, it + 1);
  return true;
}

// Only flags change here. The lists keep their old contents until the next build or load call, so
// this call does not itself invalidate pointers into them.
void CLoginAndCardCache::Invalidate() {
  KV_TRACE_INFO(kTraceId, 13);
  loginsStale_ = true;
  pageStale_ = true;
  tagsStale_ = true;
}

// A count above 2147483647 gives 0, not the largest int32_t value.
int32_t CLoginAndCardCache::ClampCountToInt(size_t count) {
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    KV_TRACE_ERROR(kTraceId, 14, static_cast<uint64_t>(count));
    return 0;
  }
  return static_cast<int32_t>(count);
}

// ---- page counts ----

void CLoginAndCardCache::SetLoginCount(ULONGLONG count) {
  CFrameworkScopedLock lock(counterLock_);
  KV_TRACE_INFO(kTraceId, 15, count);
  loginCount_ = count;
}

ULONGLONG CLoginAndCardCache::GetLoginCount() {
  CFrameworkScopedLock lock(counterLock_);
  return loginCount_;
}

void CLoginAndCardCache::SetCardCount(ULONGLONG count) {
  CFrameworkScopedLock lock(counterLock_);
  KV_TRACE_INFO(kTraceId, 16, count);
  cardCount_ = count;
}

ULONGLONG CLoginAndCardCache::GetCardCount() {
  CFrameworkScopedLock lock(counterLock_);
  return cardCount_;
}

void CLoginAndCardCache::SetCountsUrl(const std::u16string& url) {
  CFrameworkScopedLock lock(counterLock_);
  KV_TRACE_INFO(kTraceId, 17);
  countsUrl_ = url;
}

bool CLoginAndCardCache::GetCountsUrl(std::u16string& url) {
  CFrameworkScopedLock lock(counterLock_);
  url = countsUrl_;
  // False means that no address has been set; url is then overwritten with an empty string.
  return !url.empty();
}

// The member pointer lets one function serve both counts. True is returned only for a real change:
// storing 3 over 3 gives false, so no refresh is asked for.
bool CLoginAndCardCache::StoreRecount(ULONGLONG CLoginAndCardCache::*member, const std::u16string& url,
                                      ULONGLONG count) {
  CFrameworkScopedLock lock(counterLock_);
  // A navigation while counting gave the counts to another page.
  if (countsUrl_ != url || this->*member == count) return false;
  this->*member = count;
  return true;
}

// ---- vault-change events ----

HRESULT CLoginAndCardCache::SetOwner(ILoginCacheOwner* owner) {
  if (!owner) return E_INVALIDARG;
  CComPtr<ILoginCacheOwner> old;
  {
    CFrameworkScopedLock lock(counterLock_);
    // The previous owner is moved out to a variable of the outer scope, so its release runs after
    // the lock is gone and cannot call back into it.
    old = std::exchange(owner_, CComPtr<ILoginCacheOwner>(owner));
  }
  return S_OK;
}

bool CLoginAndCardCache::IsSubscribed() {
  CFrameworkScopedLock lock(counterLock_);
  return cookie_ != 0;
}

// Builds the subscription in local variables and stores it only when every step has succeeded. A
// failure on the way therefore leaves the members as they were, and a later call can try again.
// S_FALSE means that a subscription already exists.
HRESULT CLoginAndCardCache::StartVaultEvents() {
  if (IsSubscribed()) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 18, [&]() -> HRESULT {
    CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
    std::u16string path;
    HRESULT hr = BuildFixedFrameworkComponentPath(kGlobalEventsFileName, &path);
    if (!loader || hr < 0) {
      KV_TRACE_ERROR(kTraceId, 19, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    CComPtr<IGlobalEventLibrary> library;
    hr = CreateTrustedObject(path.c_str(), CLSID_GlobalEventLibrary, IGlobalEventLibrary::iid, loader, library.Out());
    if (hr < 0 || !library) {
      KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    CComPtr<IGlobalEventManager> manager;
    hr = library->GetSubscriptionManager(manager.Put());
    if (hr < 0 || !manager) {
      KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    CComPtr<CVaultChangeSink> sink = CreateFrameworkObject<CVaultChangeSink>(this, &CLoginAndCardCache::OnVaultChanged);
    if (!sink) return E_OUTOFMEMORY;
    GUID eventId{};
    hr = ShdGetGlobalEventId(kVaultChangeEventName, &eventId);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 22, static_cast<uint32_t>(hr));
      return hr;
    }
    DWORD cookie = 0;
    hr = manager->Subscribe(eventId, GLOBAL_EVENT_DELIVER_ASYNC, sink, 0, 0, &cookie);
    // A zero cookie is refused even with a success code, because cookie_ uses 0 to mean that there
    // is no subscription.
    if (hr < 0 || cookie == 0) {
      KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
      // The sink holds a reference to this cache, so it is cut off before the attempt is given up.
      sink->Detach();
      return E_FAIL;
    }
    CFrameworkScopedLock lock(counterLock_);
    eventLibrary_ = std::move(library);
    eventManager_ = std::move(manager);
    sink_ = std::move(sink);
    cookie_ = cookie;
    return S_OK;
  });
}

// Moves the whole subscription out under the lock and ends it afterwards. A second call, such as
// the one from the destructor, finds nothing left to do. The owner is dropped too, so it must be
// set again before events can refresh a toolbar.
void CLoginAndCardCache::StopVaultEvents() {
  KV_TRACE_INFO(kTraceId, 24);
  CComPtr<ILoginCacheOwner> owner;
  CComPtr<IGlobalEventLibrary> library;
  CComPtr<IGlobalEventManager> manager;
  CComPtr<CVaultChangeSink> sink;
  DWORD cookie = 0;
  {
    CFrameworkScopedLock lock(counterLock_);
    owner = std::move(owner_);
    library = std::move(eventLibrary_);
    manager = std::move(eventManager_);
    sink = std::move(sink_);
    cookie = std::exchange(cookie_, 0);
  }
  // Outside the lock: the unsubscribe waits for a callback in flight, which takes the lock.
  if (manager && cookie != 0) {
    HRESULT hr = manager->Unsubscribe(cookie);
    if (hr < 0) KV_TRACE_ERROR(kTraceId, 25, static_cast<uint32_t>(hr));
  }
  // Detaching comes last, once the unsubscribe has waited for a running callback.
  if (sink) sink->Detach();
}

void CLoginAndCardCache::OnVaultChanged(CLoginAndCardCache& cache, IGlobalEvent* event) {
  KV_TRACE_INFO(kTraceId, 26);
  if (!event) {
    KV_TRACE_ERROR(kTraceId, 27);
    return;
  }
  CComPtr<IFrameworkObject> payloadObject;
  event->GetPayload(payloadObject.Put());
  CComPtr<IPropertyCollection> payload = QueryAs<IPropertyCollection>(payloadObject.Get());
  if (!payload) return;
  const bool logins = payload->HasKey(VAULT_CLASS_LOGINS);
  const bool folders = payload->HasKey(VAULT_CLASS_FOLDERS);
  const bool identities = payload->HasKey(VAULT_CLASS_IDENTITIES);
  // Changed folders make the lists stale as well, whereas changed identities affect only the card
  // count below.
  if (logins || folders) cache.Invalidate();
  if (!logins && !identities) return;

  CComPtr<ILoginCacheOwner> owner;
  std::u16string url;
  {
    // Owner and address are copied together, so the recount below works with one consistent pair
    // even if another thread changes them.
    CFrameworkScopedLock lock(cache.counterLock_);
    owner = cache.owner_;
    url = cache.countsUrl_;
  }
  CComPtr<IToolbarNotify> toolbar;
  // The counts are refreshed only when there is a toolbar to tell. The invalidation above has
  // already happened either way.
  if (!owner || owner->GetToolbarNotify(toolbar.Put()) < 0 || !toolbar) return;

  // The profile server is asked with no lock of the cache held.
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  bool changed = false;
  if (logins && !url.empty()) {
    CComPtr<IObjectList> list;
    HRESULT hr = GetLoginsForUrl(url.c_str(), crypto, list.Put());
    // StoreRecount compares the copied address with the current one, so a count that took longer
    // than a navigation is thrown away.
    if (SUCCEEDED(hr) && list)
      changed = cache.StoreRecount(&CLoginAndCardCache::loginCount_, url, list->GetCount());
    else
      KV_TRACE_WARNING(kTraceId, 28, static_cast<uint32_t>(hr));
  }
  if (identities) {
    CComPtr<IObjectList> list;
    HRESULT hr = GetAllIdentities(crypto, list.Put());
    // StoreRecount stands before "|| changed" so that it still runs when the login count has
    // already changed; the other order would skip storing the card count.
    if (SUCCEEDED(hr) && list)
      changed = cache.StoreRecount(&CLoginAndCardCache::cardCount_, url, list->GetCount()) || changed;
    else
      KV_TRACE_WARNING(kTraceId, 29, static_cast<uint32_t>(hr));
  }
  // One refresh covers both counts. If logins go from 2 to 3 and cards stay at 1, a single message
  // is posted; if neither changes, none is.
  if (changed) {
    HRESULT hr = toolbar->PostToolbarMessage(TOOLBAR_MESSAGE_REFRESH, 0, true);
    if (hr < 0) KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(hr));
  }
}
