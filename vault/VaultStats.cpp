/*
 * Collects counts for the active vault and sends them to the data store as dated stats write
 * requests. Both writers resolve the vault id from the user's SID and then the date stamp before
 * any request goes out. WriteVaultStats sends absolute values and WriteStatEvent an increment,
 * while RefreshVaultStatistics finds the SID and hands it to WriteVaultStats.
 */
#include "vault/VaultStats.h"

#include <functional>

#include "platform/corelib/CoreLibrary.h"
#include "vault/DataStoreChannel.h"
#include "platform/win32/Format.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("BF69988F-BA08-477B-8209-4D7C01E28CF6");
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);

struct Counter {
  const char16_t* name;
  std::function<HRESULT(DWORD*)> count;
};

}  // namespace

HRESULT WriteVaultStats(const std::u16string& userSid) {
  std::u16string vaultId;
  if (FAILED(ReadActiveVaultId(userSid, vaultId))) return E_FAIL;
  DWORD today = 0;
  if (FAILED(TodayStamp(&today))) return E_FAIL;
  const Counter counters[] = {
      {u"LOGINS_COUNT", [](DWORD* n) { return ProfileServerGetCounts(VAULT_CLASS_LOGINS, n); }},
      {u"ADDRESSES_COUNT", [](DWORD* n) { return ProfileServerGetCounts(VAULT_CLASS_ADDRESSES, n); }},
      {u"NOTES_COUNT", [](DWORD* n) { return ProfileServerGetCounts(VAULT_CLASS_NOTES, n); }},
      {u"WALLETS_COUNT", [](DWORD* n) { return GetWalletCount(n); }},
      {u"STRONG_PWDS_COUNT", [](DWORD* n) { return CountStrongPasswords(n); }},
  };
  for (const Counter& counter : counters) {
    DWORD value = 0;
    HRESULT hr = counter.count(&value);
    // Tested before FAILED because 0x80070002 is itself a failure code; in the other order a class
    // with no entry would be skipped instead of sent as 0.
    if (hr == HR_FILE_NOT_FOUND) {
      value = 0;  // nothing stored
    } else if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 1, counter.name, static_cast<uint32_t>(hr));
      continue;
    }
    // The send's result is not looked at: S_OK from this function means the id and the date were
    // found, not that each counter was delivered.
    SendStatsWriteRequest(vaultId.c_str(), counter.name, today, STATS_MODE_SET, value);
  }
  return S_OK;
}

HRESULT WriteStatEvent(const std::u16string& userSid, const char16_t* eventName) {
  if (!eventName) return E_INVALIDARG;
  std::u16string vaultId;
  if (FAILED(ReadActiveVaultId(userSid, vaultId))) return E_FAIL;
  DWORD today = 0;
  if (FAILED(TodayStamp(&today))) return E_FAIL;
  std::optional<std::u16string> name = TryFormatWide(u"%ls", eventName);
  if (!name) return E_OUTOFMEMORY;
  return SendStatsWriteRequest(vaultId.c_str(), name->c_str(), today, STATS_MODE_ADD, 1);
}

void RefreshVaultStatistics() {
  std::u16string sid;
  // The two lookups report success differently, one as an HRESULT and one as a truth value, hence
  // SUCCEEDED around the first alone.
  const bool found = IsBrowserUserContextNeeded() ? SUCCEEDED(GetBrowserUserSid(sid)) : GetCurrentUserSidString(sid);
  if (!found || sid.empty()) {
    KV_TRACE_WARNING(kTraceId, 2);
    return;
  }
  HRESULT hr = WriteVaultStats(sid);
  if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 3, static_cast<uint32_t>(hr));
}
