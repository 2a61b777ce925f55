// The invitation to sign in to the online account ("SignInToRK"); the caption variant shows text 197.
#pragma once

#include "ui/InfoBarMode.h"

class CSignInToRKBar : public CInfoBarMode {
 public:
  explicit CSignInToRKBar(bool showCaption) : showCaption_(showCaption ? 1 : 0) {}
  HRESULT Render(ITabContext* tab) override;
  const char16_t* GetName() const override { return u"SignInToRK"; }
  UINT Classify(const char16_t* elementId) override;
  // Signing in opens the main user interface and clears the prompt's counters; the bar stays.
  HRESULT Act(const char16_t* elementId, ITabContext* tab) override;
  bool ShowCaption() const { return showCaption_ != 0; }

 private:
  BYTE showCaption_;
};
