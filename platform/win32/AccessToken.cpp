/*
 * Answers token queries from state held in the process: a token is just a user's identifier text.
 * A thread's open succeeds only while that thread has an impersonated user set, whereas a process
 * open falls back to an identifier derived from the machine and the Unix user. The setters accept
 * any text, which is checked only when it is read back out of a token. Impersonation and the
 * injected failure belong to one thread; the process user is shared under a mutex.
 */
#include "platform/win32/AccessToken.h"

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"

namespace {

thread_local std::u16string t_impersonated;
thread_local DWORD t_failNextOpen = 0;

struct ProcessToken {
  std::mutex lock;
  std::u16string user;  // empty: the machine's user
};

ProcessToken& TheProcessToken() { return ProcessWide<ProcessToken>(); }

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : bytes) {
    // The cast keeps bytes above 0x7F from being sign-extended into the upper bits of h.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

// The machine's domain part comes from the machine id (else the host name) and the relative id
// from the Unix user, as the framework's user lookup forms it.
std::u16string MachineUserSid() {
  std::string id;
  std::ifstream file("/etc/machine-id");
  if (file) std::getline(file, id);
  if (id.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) id = host;
  }
  // OpenProcessToken still succeeds with this empty text; GetTokenUserSidString then rejects the
  // token.
  if (id.empty()) return {};
  const uint64_t first = Fnv1a64(id);
  // The extra byte yields a second hash, so the third number does not repeat bits of the first
  // two.
  const uint64_t second = Fnv1a64(id + "\x01");
  return FormatWide(u"S-1-5-21-%u-%u-%u-%u", static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                    static_cast<uint32_t>(second), static_cast<uint32_t>(getuid()));
}

bool IsSidText(const std::u16string& sid) {
  if (sid.size() < 3 || sid[0] != u'S' || sid[1] != u'-') return false;
  for (size_t i = 2; i < sid.size(); ++i)
    if (!(sid[i] == u'-' || (sid[i] >= u'0' && sid[i] <= u'9'))) return false;
  return true;
}

}  // namespace

BOOL OpenThreadToken(AccessToken* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (t_failNextOpen != 0) {
    SetLastError(t_failNextOpen);
    // The failure is used up by one open, and it wins even while the thread impersonates.
    t_failNextOpen = 0;
    return FALSE;
  }
  if (t_impersonated.empty()) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  token->userSid = t_impersonated;
  return TRUE;
}

BOOL OpenProcessToken(AccessToken* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  ProcessToken& process = TheProcessToken();
  std::lock_guard<std::mutex> guard(process.lock);
  token->userSid = process.user.empty() ? MachineUserSid() : process.user;
  return TRUE;
}

BOOL GetTokenUserSidString(const AccessToken& token, std::u16string* sid) {
  if (!sid || !IsSidText(token.userSid)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  *sid = token.userSid;
  return TRUE;
}

void SetThreadImpersonation(const std::u16string& sid) { t_impersonated = sid; }
void FailNextThreadTokenOpen(DWORD error) { t_failNextOpen = error; }

void SetProcessTokenUser(const std::u16string& sid) {
  ProcessToken& process = TheProcessToken();
  std::lock_guard<std::mutex> guard(process.lock);
  process.user = sid;
}
