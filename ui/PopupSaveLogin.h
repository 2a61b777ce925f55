// The save-login popup opened from a save bar. Its page arrives with the save-login-popup work.
#pragma once

#include "ui/PopupKivoraBase.h"

class CPopupSaveLogin : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupSaveLogin.html"; }
};
