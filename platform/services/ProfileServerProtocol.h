// The profile server's command protocol, shared by its clients and the vault service: the channel,
// the sixteen command ids, the payload keys, the data classes and the result codes.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

// Formatted with the console session id of the process.
constexpr char16_t kProfileServerChannelFormat[] = u"ZU_PS_{55DBA8A2-CF13-4600-8FC8-C7B989ABF841}_%lu";

constexpr GUID CMDID_PROFILESERVER_GETDATA = MakeGuid("BD050866-B5BD-4B59-8599-0EE646A46D96");
constexpr GUID CMDID_PROFILESERVER_SAVEDATA = MakeGuid("38732DD3-F041-4A37-A39C-02BA0669B675");
constexpr GUID CMDID_PROFILESERVER_DELETEDATA = MakeGuid("92E6066C-0D7A-4FAF-8B1B-3B2A49EBD25E");
constexpr GUID CMDID_PROFILESERVER_UPDATELASTUSED = MakeGuid("B373E88C-8172-4214-B682-382BFF8E1022");
constexpr GUID CMDID_PROFILESERVER_GETCOUNTS = MakeGuid("24DD7185-02DD-4E12-A2C8-E88BAF872432");
constexpr GUID CMDID_PROFILESERVER_GETVAULTSYNCNEEDED = MakeGuid("28D7684A-C9D2-4892-9A1B-EA347A2DBB7C");
constexpr GUID CMDID_PROFILESERVER_GETPROFILEINFO = MakeGuid("7D312B79-46A9-4E53-84EA-42B8A8CF1EB4");
constexpr GUID CMDID_PROFILESERVER_SAVEPROFILEINFO = MakeGuid("D390C453-5B7C-43DF-9D80-F0C62874F8F4");
constexpr GUID CMDID_PROFILESERVER_LOGINPROFILE = MakeGuid("46A9D3E4-982E-4B87-A4B2-666A78A5F899");
constexpr GUID CMDID_PROFILESERVER_VERIFYPASSWORD = MakeGuid("D49963D1-C815-41DE-93F0-1BAB95A25C2D");
constexpr GUID CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY = MakeGuid("A1C566E5-5793-42C2-8644-77BE3CC52723");
constexpr GUID CMDID_PROFILESERVER_LOGOUTPROFILE = MakeGuid("E4219A5B-EBFA-40BD-9A2C-85047029B327");
constexpr GUID CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO = MakeGuid("1C08295B-FD21-428B-A461-FB37A1617A07");
constexpr GUID CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI = MakeGuid("9517E1D0-31FF-49C4-AFDD-A1727B2C3271");
constexpr GUID CMDID_PROFILESERVER_GETSORTOPTION = MakeGuid("FF989BFC-F8E6-4726-AF6D-2247981FC90B");
constexpr GUID CMDID_PROFILESERVER_SAVESORTOPTION = MakeGuid("04AB1CC6-7B7A-4787-BB7C-8F92DB448388");

// Payload keys.
constexpr DWORD PSKEY_DATACLASS = 0;
constexpr DWORD PSKEY_GETMODE = 1;
constexpr DWORD PSKEY_PASSWORD = 1;
constexpr DWORD PSKEY_FILTERTEXT = 2;
constexpr DWORD PSKEY_ITEM = 3;
constexpr DWORD PSKEY_CONTEXT = 4;
constexpr DWORD PSKEY_LOGIN_RESERVED = 9;  // LOGINPROFILE: always false
constexpr DWORD PSKEY_LAUNCH_FLAG = 1003;  // LAUNCHKIVORAMAINUI

// VaultDataClass.
enum VaultDataClass : DWORD {
  VAULT_CLASS_LOGINS = 1,
  VAULT_CLASS_IDENTITIES = 2,
  VAULT_CLASS_ADDRESSES = 3,
  VAULT_CLASS_WALLET4 = 4,
  VAULT_CLASS_FOLDERS = 5,
  VAULT_CLASS_NOTES = 6,
  VAULT_CLASS_SITELIST0 = 7,
  VAULT_CLASS_SITELIST1 = 8,
  VAULT_CLASS_SITELIST2 = 9,
  VAULT_CLASS_WALLET13 = 13,
  VAULT_CLASS_TAGS = 15,
};

// GETDATA modes.
constexpr DWORD PS_GETMODE_BY_ID = 1;
constexpr DWORD PS_GETMODE_BY_URL = 2;
constexpr DWORD PS_GETMODE_ALL = 3;
constexpr DWORD PS_GETMODE_DEFAULTS = 13;

// Record fields every class uses, and the protected range.
constexpr DWORD VAULT_FIELD_ID = 0;
constexpr DWORD VAULT_FIELD_USE_COUNT = 1;
constexpr DWORD VAULT_FIELD_URL = 2000;
constexpr DWORD VAULT_FIELD_LAST_USED = 10003;
constexpr DWORD VAULT_FIELD_MEMBERS = 10000;  // a tag's member list (login ids)
constexpr DWORD kFirstProtectedField = 100;
constexpr DWORD kLastProtectedField = 1999;
constexpr bool IsProtectedVaultField(DWORD field) {
  return field >= kFirstProtectedField && field <= kLastProtectedField;
}

// Profile objects (GETPROFILEINFO, SAVEPROFILEINFO, LOGINPROFILE).
constexpr DWORD PROFILE_KEY_KIND = 10000;      // 1 local, 4 online
constexpr DWORD PROFILE_KEY_STATE = 100004;    // 2 logged in, 3 locked, 1 logged out
constexpr DWORD PROFILE_KEY_ACCOUNT = 100003;  // the account the profile belongs to
constexpr DWORD PROFILE_KEY_ID = 100000;       // the vault's id (the service's own key)
constexpr DWORD PROFILE_KEY_NAME = 100001;     // its display name (the service's own key)
constexpr DWORD PROFILE_KEY_OVERRIDE = 2003;   // u32 security-override answer
constexpr DWORD PROFILE_KEY_REPROMPT = 4001;   // u32 vault-password re-prompt level
constexpr DWORD PROFILE_KIND_LOCAL = 1;
constexpr DWORD PROFILE_KIND_ONLINE = 4;
constexpr DWORD PROFILE_STATE_LOGGED_OUT = 1;
constexpr DWORD PROFILE_STATE_LOGGED_IN = 2;
constexpr DWORD PROFILE_STATE_LOCKED = 3;

// Password policy keys of VALIDATEPASSWORDPOLICY's result.
constexpr DWORD POLICY_KEY_MIN_LENGTH = 0;
constexpr DWORD POLICY_KEY_MIN_DIGITS = 1;
constexpr DWORD POLICY_KEY_MIN_UPPER = 2;
constexpr DWORD POLICY_KEY_MIN_LOWER = 3;
constexpr DWORD POLICY_KEY_MIN_SPECIAL = 4;

// Account information keys (GETDRELMOACCOUNTINFO).
constexpr DWORD ACCOUNT_KEY_EMAIL = 12;
constexpr DWORD ACCOUNT_KEY_ALIAS = 7;
constexpr DWORD ACCOUNT_KEY_NAME = 13;
constexpr DWORD ACCOUNT_KEY_FLAG = 11;

// Result codes of the vault service.
constexpr HRESULT PS_S_DECLINED = 0x00047E01;     // success class: declined (not opened, not saved)
constexpr HRESULT PS_S_SYNC_NEEDED = 0x00047E03;  // GETVAULTSYNCNEEDED: the vault waits for a sync
constexpr HRESULT PS_E_LOGIN_FAILED = MakeHr(0x80047E02);
constexpr HRESULT PS_E_NOT_LOGGED_IN = MakeHr(0x80047E04);  // no vault is open for the command
constexpr HRESULT PS_S_POLICY_NOT_MET = 0x00047E05;         // VALIDATEPASSWORDPOLICY: below a minimum
constexpr HRESULT PS_E_SAVE_FAILED = MakeHr(0x80047E0C);
