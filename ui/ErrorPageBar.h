// The short notice after a failed save ("ErrorPage"): its text, for one 4 s poll period.
#pragma once

#include "ui/InfoBarMode.h"

class CErrorPageBar : public CInfoBarMode {
 public:
  explicit CErrorPageBar(std::u16string messageText) : messageText_(std::move(messageText)) {}
  HRESULT Render(ITabContext* tab) override;
  const char16_t* GetName() const override { return u"ErrorPage"; }
  bool NeedsPoll(UINT& periodMs) override;
  // Hides the bar at the first poll.
  HRESULT Poll(UINT& result, ITabContext* tab) override;
  const std::u16string& MessageText() const { return messageText_; }

 private:
  std::u16string messageText_;
};

// The save-failure text: string 163 for the profile server's 0x80047E0C, else 165.
std::u16string SaveFailureText(HRESULT failure);
// Replaces the tab's bar by an error bar with that text.
void ShowSaveFailureBar(ITabContext* tab, HRESULT failure);
