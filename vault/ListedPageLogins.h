// The page logins a menu or popup listed, by the number each was shown under. The cache numbers
// its page logins afresh whenever it loads them again (a vault change, another page), so by the
// time the user chooses, a number alone may name another login: the choice is found again by the
// record id listed under it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CLoginAndCardCache;
class CPageLoginItem;

class CListedPageLogins {
 public:
  void Clear() { ids_.clear(); }
  // `login` is listed under its number now.
  void Note(const CPageLoginItem& login);
  // The page login listed under `command`, or null when the cache no longer holds it; a number
  // never listed, or listed without a record id, is looked up as it is.
  const CPageLoginItem* Find(const CLoginAndCardCache& cache, uint32_t command) const;

 private:
  std::map<uint32_t, std::u16string> ids_;
};
