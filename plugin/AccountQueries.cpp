/*
 * Answers yes-or-no questions about the user's account from two sources: the per-user command
 * channel, asked through AskAccountService, and the profile server. Failures are mostly traced and
 * turned into a plain answer, so callers see no error codes. ShouldShowAccountToolbar combines the
 * channel's answers with an install setting and keeps the outcome in a process-wide atomic.
 */
#include "plugin/AccountQueries.h"

#include <memory>
#include <string>

#include "framework/CatchConvention.h"
#include "framework/HostServices.h"
#include "framework/KivoraSettings.h"
#include "framework/PluginHostRef.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "vault/ProfileServerWrappers.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "framework/UserCommandChannel.h"

std::atomic<int32_t> g_showAccountToolbar{-1};

namespace {

constexpr GUID kTraceId = MakeGuid("1EED33FC-B6EC-4720-A972-7E07BB637EB9");
constexpr char16_t kInstallOptionsKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr char16_t kShowAccountToolbarValue[] = u"ShowDrelmoAccountToolbar";

// The account service's reply to a request of `kind`, or null.
CComPtr<IPropertyCollection> AskAccountService(DWORD kind) {
  std::u16string channel;
  if (FAILED(GetUserCommandChannelName(channel)) || channel.empty()) {
    KV_TRACE_ERROR(kTraceId, 1);
    return {};
  }
  CComPtr<IPropertyCollection> request = CreatePropertyCollection();
  // The request carries its kind as a number under key 0.
  if (!request || !request->SetDword(0, kind)) return {};
  CComPtr<IPropertyCollection> reply;
  HRESULT hr = SendUserCommand(channel.c_str(), CMDID_USER_COMMAND, request, reply.Put());
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 2, kind, static_cast<uint32_t>(hr));
    return {};
  }
  if (!reply) KV_TRACE_ERROR(kTraceId, 3, kind);
  return reply;
}

}  // namespace

bool IsRkAccountSignedIn() {
  return RunGuarded(false, kTraceId, 4, [] {
    CComPtr<IPropertyCollection> reply = AskAccountService(ACCOUNT_REQUEST_SESSION);
    if (!reply) return false;
    BYTE signedOut = 1;
    // Either key can prove the sign-in. A readable 124 that is false settles it; when 124 is
    // missing or true, key 35 must be readable and true.
    if (reply->GetBool(ACCOUNT_REPLY_SIGNED_OUT_FLAG, &signedOut) && !signedOut) return true;
    BYTE active = 0;
    return reply->GetBool(ACCOUNT_REPLY_SESSION_ACTIVE, &active) && active;
  });
}

bool QueryAccountSignIn() {
  return RunGuarded(false, kTraceId, 5, [] {
    CComPtr<IPropertyCollection> reply = AskAccountService(ACCOUNT_REQUEST_SIGN_IN);
    BYTE signedIn = 0;
    if (!reply || !reply->GetBool(ACCOUNT_REPLY_SIGNED_IN, &signedIn)) {
      KV_TRACE_WARNING(kTraceId, 6);
      return false;
    }
    return signedIn != 0;
  });
}

bool QueryAccountFlag() {
  if (IsRkAccountSignedIn()) {
    KV_TRACE_WARNING(kTraceId, 7);
    return false;
  }
  CComBSTR email, alias, name;
  bool flag = false;
  // Just the flag is used here; the three strings are required by the call. std::addressof passes
  // the CComBSTR object itself even where the class overloads the & operator.
  HRESULT hr = ProfileServerGetAccountInfo(std::addressof(email), std::addressof(alias), std::addressof(name), &flag);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 8, static_cast<uint32_t>(hr));
    return false;
  }
  return flag;
}

bool GetRkAccountInfo() {
  return RunGuarded(false, kTraceId, 9, [] {
    CComPtr<IObjectList> profiles;
    HRESULT hr = GetProfileInfoList(true, profiles.Put());
    if (FAILED(hr) || !profiles) {
      KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
      return false;
    }
    CComBSTR email, alias, name;
    bool flag = false;
    hr = ProfileServerGetAccountInfo(std::addressof(email), std::addressof(alias), std::addressof(name), &flag);
    // Without the flag the account counts as having no vault, and the profiles are not compared.
    if (FAILED(hr) || !flag) return false;
    for (DWORD i = 0; i < profiles->GetCount(); ++i) {
      CComPtr<IPropertyCollection> profile;
      // An unreadable profile, or one without an account name, is passed over so that it cannot
      // hide a later match.
      if (!GetPropertyCollectionAt(profiles, i, profile)) continue;
      CComBSTR account;
      if (!profile->GetString(PROFILE_KEY_ACCOUNT, &account) || account.IsEmpty()) continue;
      if ((!email.IsEmpty() && WideEqualsIgnoreCase(account.View(), email.View())) ||
          (!alias.IsEmpty() && WideEqualsIgnoreCase(account.View(), alias.View())))
        return true;
    }
    return false;
  });
}

bool ShouldShowAccountToolbar() {
  CKivoraSettings settings;
  bool standalone = false;
  settings.IsStandaloneKivora(&standalone);
  if (standalone) {
    KV_TRACE_INFO(kTraceId, 11);
    return true;
  }
  const int32_t cached = g_showAccountToolbar.load();
  // Threads that both find -1 each compute an answer, and the last store stays.
  if (cached != -1) return cached != 0;
  if (IsRkAccountSignedIn()) {
    g_showAccountToolbar.exchange(0);
    return false;
  }
  CComPtr<IBrowserHostInfo> info;
  if (FAILED(GetBrowserHostInfo(info, g_pluginHost)) || !info) {
    KV_TRACE_ERROR(kTraceId, 12);
    // Returns without storing, so the next call tries the host again.
    return true;
  }
  // The default holds unless the setting is read; a stored 5 becomes 1.
  int32_t show = 1;
  CComPtr<IHostSettingsKey> key;
  if (SUCCEEDED(info->OpenSettingsKey(kInstallOptionsKey, key.Put())) && key) {
    DWORD value = 0;
    if (SUCCEEDED(key->GetDword(kShowAccountToolbarValue, &value))) {
      show = value != 0 ? 1 : 0;
    } else {
      KV_TRACE_WARNING(kTraceId, 13);
    }
  } else {
    KV_TRACE_WARNING(kTraceId, 14);
  }
  // The query can turn the toolbar off but not on: setting 1 with a negative answer gives 0, and
  // setting 0 stays 0. A failed query counts as negative, and that result is cached as well.
  if (!QueryAccountSignIn()) show = 0;
  g_showAccountToolbar.exchange(show);
  return show != 0;
}
