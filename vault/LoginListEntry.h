// One login as the toolbar menu and the popups display it: the login's display fields, a copy of
// which every list holds by value, and the command number through which a click finds it again.
#pragma once

#include <string>

#include "framework/WipingString.h"
#include "vault/LoginRecord.h"

constexpr char16_t kDefaultLoginIcon[] = u"icon_logins16.png";

class CLoginListEntry {
 public:
  // The fields of the record (missing fields read as empty and 0); command -1. False only when the
  // record has no collection.
  static bool FromRecord(const CLoginRecord& record, CLoginListEntry& entry);

  CComPtr<IObjectOwner> owner;  // none for the cache's entries; shared by copies
  std::u16string siteName;      // field 2003
  CWipingString userName;       // field 100, decrypted: wiped when it goes
  std::u16string id;            // field 0
  std::u16string url;           // field 2000
  std::u16string icon;          // field 9000 with the path macros expanded, else kDefaultLoginIcon
  ULONGLONG number1 = 0;        // field 1
  ULONGLONG number10003 = 0;    // field 10003
  bool secure = false;          // field 2001: the vault password is asked before use
  int32_t command = -1;         // -1: no command number
};
