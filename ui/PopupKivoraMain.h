// The main vault popup. Its lists and their loading arrive with the main-popup work.
#pragma once

#include "ui/PopupKivoraBase.h"

class CPopupKivoraMain : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupKivoraMain.html"; }
  // Whether its data load still runs (the manager leaves it alone meanwhile).
  bool IsLoading() const { return loading_; }
  // Set while the data load runs.
  void SetLoading(bool loading) { loading_ = loading; }

 protected:
  bool loading_ = false;
};
