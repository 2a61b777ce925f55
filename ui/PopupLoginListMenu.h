// The login-list drop-down of the fill-form bar. Its list arrives with the login-list-popup work.
#pragma once

#include "ui/PopupKivoraBase.h"

class CPopupLoginListMenu : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupLoginListMenu.html"; }
};
