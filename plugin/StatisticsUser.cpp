/*
 * Chooses the browser user's SID or the current user's; an empty SID counts as failure.
 */
#include "StatisticsUser.h"

#include "CoreLibrary.h"
#include "DataStoreChannel.h"
#include "StringUtils.h"

bool GetStatisticsUserSid(std::u16string& sid) {
  if (IsBrowserUserContextNeeded()) return SUCCEEDED(GetBrowserUserSid(sid)) && !sid.empty();
  return GetCurrentUserSidString(sid) && !sid.empty();
}
