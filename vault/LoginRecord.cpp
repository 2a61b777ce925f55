/*
 * Reads and writes typed login fields on top of the base record's collection. Apart from the icon
 * path, the public methods only pick a field number and, for writes, a limit; the private helpers
 * check for a collection, trace its absence and do the work. Failure comes back as false, so
 * callers supply their own defaults.
 */
#include "vault/LoginRecord.h"

#include <string>

#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("6B34F4B1-6668-4BBC-A405-9199DCBE2FF3");
}

bool CLoginRecord::GetNumber(DWORD field, ULONGLONG* value) const {
  if (!GetCollection()) {
    KV_TRACE_ERROR(kTraceId, 1, field);
    return false;
  }
  return value && GetCollection()->GetQword(field, value);
}

bool CLoginRecord::GetFlag(DWORD field, bool* value) const {
  if (!GetCollection()) {
    KV_TRACE_ERROR(kTraceId, 1, field);
    return false;
  }
  // Any nonzero byte reads as true, so 2 gives true; on failure the caller's value stays as it
  // was.
  BYTE flag = 0;
  if (!value || !GetCollection()->GetBool(field, &flag)) return false;
  *value = flag != 0;
  return true;
}

bool CLoginRecord::GetField1(ULONGLONG* value) const { return GetNumber(1, value); }
bool CLoginRecord::GetField10003(ULONGLONG* value) const { return GetNumber(10003, value); }
bool CLoginRecord::GetFlag2001(bool* value) const { return GetFlag(LOGIN_FIELD_REPROMPT, value); }
bool CLoginRecord::GetFlag4001(bool* value) const { return GetFlag(LOGIN_FIELD_AUTO_FILL, value); }
bool CLoginRecord::GetFlag4002(bool* value) const { return GetFlag(LOGIN_FIELD_SUBMIT_AFTER_FILL, value); }

bool CLoginRecord::GetExpandedField9000(CStringW& out) const {
  if (!GetCollection()) {
    KV_TRACE_ERROR(kTraceId, 1, LOGIN_FIELD_ICON_PATH);
    return false;
  }
  // Works on locals so that out changes only after both the read and the expansion succeed.
  CStringW stored;
  if (!GetString(LOGIN_FIELD_ICON_PATH, stored)) return false;
  std::u16string expanded;
  if (!ExpandFrameworkPathMacros(stored.ToView(), &expanded)) {
    KV_TRACE_ERROR(kTraceId, 2);
    return false;
  }
  out.SetString(expanded.c_str(), static_cast<int32_t>(expanded.size()));
  return true;
}

bool CLoginRecord::SetLimited(DWORD field, const char16_t* text, size_t limit) {
  if (!GetCollection()) {
    KV_TRACE_ERROR(kTraceId, 1, field);
    return false;
  }
  // The limit is inclusive and counts UTF-16 units: for a user name 100 pass and 101 are refused,
  // not cut. Null is tested first because length() must not be given it.
  if (text && std::char_traits<char16_t>::length(text) > limit) {
    KV_TRACE_ERROR(kTraceId, 3, field, static_cast<uint32_t>(limit));
    return false;
  }
  return SetString(field, text);
}

bool CLoginRecord::SetUserName(const char16_t* text) {
  return SetLimited(LOGIN_FIELD_USER_NAME, text, kMaxCredentialChars);
}
bool CLoginRecord::SetPassword(const char16_t* text) {
  return SetLimited(LOGIN_FIELD_PASSWORD, text, kMaxCredentialChars);
}
bool CLoginRecord::SetSiteName(const char16_t* text) {
  return SetLimited(LOGIN_FIELD_SITE_NAME, text, kMaxSiteTextChars);
}
bool CLoginRecord::SetField2002(const char16_t* text) {
  return SetLimited(LOGIN_FIELD_ICON_URL, text, kMaxSiteTextChars);
}
