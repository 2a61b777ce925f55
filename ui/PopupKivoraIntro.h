// The intro popup of the set-up reminder. Its page and actions arrive with the intro-popup work.
#pragma once

#include "ui/PopupKivoraBase.h"

class CPopupKivoraIntro : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupKivoraIntro.html"; }
};
