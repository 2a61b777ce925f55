// A vault record as a value: copies share the one property collection and the one crypto object
// (each held counted), so a field written through one copy is seen through all. The bars, popups,
// fill tasks and the login and card cache pass records this way.
#pragma once

#include "vault/LoginRecord.h"

class CVaultRecordRef : public CLoginRecord {
 public:
  CVaultRecordRef() = default;
  CVaultRecordRef(IPropertyCollection* collection, IVaultCrypto* crypto);
  CVaultRecordRef(const CVaultRecordRef& other);
  // Self-assignment and the pointers already held change nothing; a null of the other is taken.
  CVaultRecordRef& operator=(const CVaultRecordRef& other);
};
