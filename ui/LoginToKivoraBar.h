// The prompt to log in to the vault ("LoginToKivora"). In Chrome its password is submitted 500 ms
// after the click, through the instance's message 183, which names the bar by its serial.
#pragma once

#include "ui/InfoBarMode.h"

class CLoginToKivoraBar : public CInfoBarMode {
 public:
  explicit CLoginToKivoraBar(bool extended) : extended_(extended) {}
  const char16_t* GetName() const override { return u"LoginToKivora"; }
  bool IsExtended() const { return extended_; }
  // Logs in with the password typed into the bar; the log-in itself arrives with the vault bars.
  virtual HRESULT SubmitVaultPassword();

 private:
  bool extended_;
};
