// The save-login popup opened from a save bar. Its page arrives with the save-login-popup work.
#pragma once

#include "ui/PopupKivoraBase.h"
#include "vault/VaultRecord.h"

class CPopupSaveLogin : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupSaveLogin.html"; }
  // The submitted login: shares the record's fields and crypto object, as a record copy does (the
  // bars' CVaultRecordRef copies the same way).
  void SetLoginRecord(const CVaultRecord& record) {
    login_.SetCollection(record.GetCollection());
    login_.SetCrypto(record.GetCrypto());
  }
  const CVaultRecord& LoginRecord() const { return login_; }

 private:
  CVaultRecord login_;
};
