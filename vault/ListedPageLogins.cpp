/*
 * Stores the record id behind each listed number and later compares it with ids read from the
 * cache's current logins.
 */
#include "vault/ListedPageLogins.h"

#include "platform/services/ProfileServerProtocol.h"
#include "vault/LoginAndCardCache.h"
#include "vault/PageLoginItem.h"

namespace {

std::u16string RecordIdOf(const CPageLoginItem& login) {
  CStringW id;
  // An unreadable id becomes an empty string, which makes Find fall back to the number.
  if (!login.Record().GetString(VAULT_FIELD_ID, id)) return {};
  return std::u16string(id.ToView());
}

}  // namespace

void CListedPageLogins::Note(const CPageLoginItem& login) { ids_[login.Command()] = RecordIdOf(login); }

const CPageLoginItem* CListedPageLogins::Find(const CLoginAndCardCache& cache, uint32_t command) const {
  const auto listed = ids_.find(command);
  if (listed == ids_.end() || listed->second.empty()) return cache.GetPageLoginForCommand(command);
  for (const auto& login : cache.PageLogins())
    if (RecordIdOf(*login) == listed->second) return login.get();
  return nullptr;
}
