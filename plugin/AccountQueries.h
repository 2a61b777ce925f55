// Queries about the user's online account with the maker's service: whether the user is signed in
// (the product's per-user command channel), the account flag and the account's vault among the
// user's vaults (the profile server), and whether the account-related toolbar parts show. Any
// failure of a channel or a reply answers "not signed in".
#pragma once

#include <atomic>

#include "platform/win32/WinTypes.h"

// Request kinds of the per-user channel's account command and the keys of their replies.
constexpr DWORD ACCOUNT_REQUEST_SIGN_IN = 1;   // reply: bool 3, signed in
constexpr DWORD ACCOUNT_REQUEST_SESSION = 10;  // reply: bool 124 false or bool 35 true, signed in
constexpr DWORD ACCOUNT_REPLY_SIGNED_IN = 3;
constexpr DWORD ACCOUNT_REPLY_SIGNED_OUT_FLAG = 124;
constexpr DWORD ACCOUNT_REPLY_SESSION_ACTIVE = 35;

bool IsRkAccountSignedIn();
// The profile server's account flag (key 11); false while the account is signed in.
bool QueryAccountFlag();
// The account's vault is among the user's vault profiles (key 100003 equals the account's key 12 or
// key 7, ignoring case).
bool GetRkAccountInfo();
// The page-change responder's account query (request kind 1).
bool QueryAccountSignIn();

// -1 until first computed, then 0 or 1 for the rest of the process.
extern std::atomic<int32_t> g_showAccountToolbar;
// True under the install option "StandaloneKivora" (read on every call); otherwise computed once:
// false while the account is signed in, else "ShowDrelmoAccountToolbar" of the framework's settings
// (1 when it cannot be read) and the account sign-in query. True without the host's browser
// information, without caching.
bool ShouldShowAccountToolbar();
