// One stored login that fits the current page, with its command number (6000 upward in the
// vault's order) and its user name, as the toolbar menu, the login-list popup, the main popup and
// the automatic fill read it.
#pragma once

#include <string>

#include "framework/WipingString.h"
#include "vault/LoginRecord.h"

class CPageLoginItem {
 public:
  CPageLoginItem(IPropertyCollection* record, IVaultCrypto* crypto, uint32_t command);
  CPageLoginItem(const CPageLoginItem&) = delete;
  CPageLoginItem& operator=(const CPageLoginItem&) = delete;

  const CLoginRecord& Record() const { return record_; }
  uint32_t Command() const { return command_; }
  const CWipingString& UserName() const { return userName_; }

 private:
  CLoginRecord record_;
  uint32_t command_;
  CWipingString userName_;  // decrypted: wiped when it goes
};
