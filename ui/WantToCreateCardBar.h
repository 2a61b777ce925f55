// The offer to create a card, or a wallet item ("WantToCreateCard") on a card page.
#pragma once

#include "ui/InfoBarMode.h"

class CWantToCreateCardBar : public CInfoBarMode {
 public:
  explicit CWantToCreateCardBar(bool offerWallet) : offerWallet_(offerWallet ? 1 : 0) {}
  HRESULT Render(ITabContext* tab) override;
  const char16_t* GetName() const override { return u"WantToCreateCard"; }
  UINT Classify(const char16_t* elementId) override;
  // The create buttons open the main user interface's page; "never" switches the offer off for good.
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool OfferWallet() const { return offerWallet_ != 0; }

 private:
  BYTE offerWallet_;
};
