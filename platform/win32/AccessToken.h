// Access tokens: whose user the process runs as and, while a thread impersonates someone, whose
// user that thread acts for. Only the token's user is modelled.
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

constexpr uint32_t ERROR_NO_TOKEN = 1008;

// The text form of the well-known identifier of the LocalSystem account.
constexpr char16_t kLocalSystemSid[] = u"S-1-5-18";

struct AccessToken {
  std::u16string userSid;  // the text form "S-1-5-21-..."
};

// OpenThreadToken (as the process itself): FALSE with last error ERROR_NO_TOKEN when the thread
// does not impersonate, or the error a test injected.
BOOL OpenThreadToken(AccessToken* token);
// OpenProcessToken: the user running the process (the same text GetCurrentUserSidString gives).
BOOL OpenProcessToken(AccessToken* token);
// GetTokenInformation(TokenUser) and ConvertSidToStringSidW in one step: FALSE for a token without
// a valid identifier.
BOOL GetTokenUserSidString(const AccessToken& token, std::u16string* sid);

// Tests: the calling thread impersonates `sid` (empty: stops); the next thread-token open fails
// with `error` (0: no failure).
void SetThreadImpersonation(const std::u16string& sid);
void FailNextThreadTokenOpen(DWORD error);
// Tests: the process token's user (empty: back to the machine's user).
void SetProcessTokenUser(const std::u16string& sid);
