// The fill assistant: identities, cards and bank accounts to fill by clicking or dragging. Its
// data model, rendering and drags arrive with the fill-assistant work.
#pragma once

#include "ui/PopupKivoraBase.h"

class CPopupAutoFillAssistant : public CPopupKivoraBase {
 public:
  using CPopupKivoraBase::CPopupKivoraBase;
  const char16_t* GetPageUrl() const override { return u"res://kvdPopupAutofillAssistant.html"; }
  // Reads what the popup offers from the vault.
  virtual HRESULT LoadData() { return S_OK; }
};
