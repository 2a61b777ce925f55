// The typed, length-limited accessors of a login record (class 1).
#pragma once

#include "vault/VaultRecord.h"

constexpr DWORD LOGIN_FIELD_USER_NAME = 100;
constexpr DWORD LOGIN_FIELD_PASSWORD = 101;
constexpr DWORD LOGIN_FIELD_URL = 2000;
constexpr DWORD LOGIN_FIELD_REPROMPT = 2001;
constexpr DWORD LOGIN_FIELD_ICON_URL = 2002;
constexpr DWORD LOGIN_FIELD_SITE_NAME = 2003;
constexpr DWORD LOGIN_FIELD_FOLDER = 4000;
constexpr DWORD LOGIN_FIELD_AUTO_FILL = 4001;
constexpr DWORD LOGIN_FIELD_SUBMIT_AFTER_FILL = 4002;
constexpr DWORD LOGIN_FIELD_ICON_PATH = 9000;

constexpr size_t kMaxCredentialChars = 100;
constexpr size_t kMaxSiteTextChars = 1000;

class CLoginRecord : public CVaultRecord {
 public:
  // Each answers false (traced) without a collection.
  bool GetField1(ULONGLONG* value) const;
  bool GetField10003(ULONGLONG* value) const;
  bool GetFlag2001(bool* value) const;
  bool GetFlag4001(bool* value) const;
  bool GetFlag4002(bool* value) const;
  // Field 9000 with the framework path macros expanded; true only when both steps succeed.
  bool GetExpandedField9000(CStringW& out) const;

  // Refused (false, field unchanged) past the limit; a null text passes the check.
  bool SetUserName(const char16_t* text);
  bool SetPassword(const char16_t* text);
  bool SetSiteName(const char16_t* text);
  bool SetField2002(const char16_t* text);

 private:
  bool GetFlag(DWORD field, bool* value) const;
  bool GetNumber(DWORD field, ULONGLONG* value) const;
  bool SetLimited(DWORD field, const char16_t* text, size_t limit);
};
