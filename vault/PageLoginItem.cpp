/*
 * Sets collection and crypto before reading the user name, which is decrypted on reading.
 */
#include "vault/PageLoginItem.h"

CPageLoginItem::CPageLoginItem(IPropertyCollection* record, IVaultCrypto* crypto, uint32_t command)
    : command_(command) {
  record_.SetCollection(record);
  record_.SetCrypto(crypto);
  if (record && !record_.GetString(LOGIN_FIELD_USER_NAME, userName_)) userName_.Empty();
}
