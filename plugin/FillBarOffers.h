// The bars the page flow offers on its own (the fill-form bar, the set-up, password-validation and
// security-override prompts). Each maker answers the bar to offer, or none; the instance makes them.
#pragma once

#include <cstdint>

#include "ui/InfoBarMode.h"

struct IFillBarOffers {
  // "FillForm": the page's login count, the vault's identity and wallet count, the caller's flag.
  virtual InfoBarPtr MakeFillFormBar(int32_t loginCount, int32_t dataCount, bool flag) = 0;
  virtual InfoBarPtr MakeSetupKivoraBar() = 0;
  virtual InfoBarPtr MakeValidatePasswordBar(bool flag) = 0;
  virtual InfoBarPtr MakeSecurityOverrideBar() = 0;

 protected:
  ~IFillBarOffers() = default;
};
