/*
 * Turns a vault login record into a display entry; a field that cannot be read falls back to a
 * default rather than failing the whole entry.
 */
#include "vault/LoginListEntry.h"

#include "platform/services/ProfileServerProtocol.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("28E6149D-27DB-40FA-8822-B93A48ACDF2D");

std::u16string Field(const CLoginRecord& record, DWORD field) {
  CStringW text;
  if (!record.GetString(field, text)) return {};
  return std::u16string(text.ToView());
}
}  // namespace

bool CLoginListEntry::FromRecord(const CLoginRecord& record, CLoginListEntry& entry) {
  if (!record.GetCollection()) {
    KV_TRACE_ERROR(kTraceId, 1);
    return false;
  }
  entry = CLoginListEntry();
  entry.siteName = Field(record, LOGIN_FIELD_SITE_NAME);
  // Read straight into the wiping string: Field would leave the decrypted name in an ordinary
  // string.
  if (!record.GetString(LOGIN_FIELD_USER_NAME, entry.userName)) entry.userName.Empty();
  entry.id = Field(record, VAULT_FIELD_ID);
  entry.url = Field(record, LOGIN_FIELD_URL);
  CStringW icon;
  // A failed expansion and an empty path both end in the default icon.
  if (record.GetExpandedField9000(icon) && !icon.IsEmpty())
    entry.icon.assign(icon.ToView());
  else
    entry.icon = kDefaultLoginIcon;
  record.GetField1(&entry.number1);
  record.GetField10003(&entry.number10003);
  record.GetFlag2001(&entry.secure);
  return true;
}
