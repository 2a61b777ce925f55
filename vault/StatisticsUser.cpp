/*
 * Picks the user SID that statistics are counted under; an empty SID counts as failure, whichever
 * source gave it.
 */
#include "vault/StatisticsUser.h"

#include "platform/corelib/CoreLibrary.h"
#include "vault/DataStoreChannel.h"
#include "framework/StringUtils.h"

bool GetStatisticsUserSid(std::u16string& sid) {
  if (IsBrowserUserContextNeeded()) return SUCCEEDED(GetBrowserUserSid(sid)) && !sid.empty();
  return GetCurrentUserSidString(sid) && !sid.empty();
}
