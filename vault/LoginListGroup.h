// A titled list of displayed logins: the vault's all-logins list, or the logins of one tag.
#pragma once

#include <string>
#include <vector>

#include "vault/LoginListEntry.h"

class CLoginListGroup {
 public:
  size_t GetCount() const { return entries.size(); }

  std::u16string title;
  std::u16string key;
  std::vector<CLoginListEntry> entries;
};
