// The prompt to log in to the vault ("LoginToKivora"). In Chrome its password is submitted 500 ms
// after the click, through the instance's message 183, which names the bar by its serial.
#pragma once

#include "framework/WipingString.h"
#include "platform/corelib/PropertyCollection.h"
#include "ui/InfoBarMode.h"

class CLoginToKivoraBar : public CInfoBarMode {
 public:
  explicit CLoginToKivoraBar(bool showCaption) : showCaption_(showCaption ? 1 : 0) {}
  ~CLoginToKivoraBar() override;
  HRESULT Render(ITabContext* tab) override;
  HRESULT Detach(ITabContext* tab, BYTE byUser) override;
  const char16_t* GetName() const override { return u"LoginToKivora"; }
  UINT PreFilter(const char16_t* elementId, UINT eventType) override;
  UINT Classify(const char16_t* elementId) override;
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool ShowCaption() const { return showCaption_ != 0; }

  // Reads the password box and logs in to the vault; a wrong or missing password shows the error.
  virtual HRESULT SubmitVaultPassword();
  HRESULT LoginVault(const CWipingString& password);
  // The first vault profile; S_OK and null when the signed-in account's online vault comes first.
  HRESULT GetLoginProfile(CComPtr<IPropertyCollection>& profile);

 private:
  BYTE showCaption_;
  // The tab the bar was rendered or acted for (uncounted: the tab owns the infobar that owns the
  // bar); cleared when the bar is detached.
  ITabContext* tab_ = nullptr;
};
