#include "vault/VaultRecordRef.h"

CVaultRecordRef::CVaultRecordRef(IPropertyCollection* collection, IVaultCrypto* crypto) {
  SetCollection(collection);
  SetCrypto(crypto);
}

CVaultRecordRef::CVaultRecordRef(const CVaultRecordRef& other) : CVaultRecordRef(other.GetCollection(), other.GetCrypto()) {}

CVaultRecordRef& CVaultRecordRef::operator=(const CVaultRecordRef& other) {
  if (this == &other) return *this;
  // Each setter takes the other's reference before letting its own go.
  SetCollection(other.GetCollection());
  SetCrypto(other.GetCrypto());
  return *this;
}
