// One site's login in the making, kept between the pages of a login that asks for the user name and
// the password on different pages.
#pragma once

#include "framework/WipingString.h"

class CRecentSubmission {
 public:
  CStringW userPageUrl;
  CStringW passwordPageUrl;
  CWipingString userName;
  CWipingString password;
  CWipingString thirdValue;
  CStringW siteName;
};
