/*
 * Keeps a table of event names with a holder count for each, reached through ProcessWide and
 * guarded by its mutex. Open joins a name that exists, Create joins or adds one, and Close gives
 * the hold back. An object holds at most one name, and a non-empty name_ is its mark of holding.
 */
#include "platform/corelib/FrameworkNamedEvent.h"

#include <map>
#include <mutex>

#include "platform/win32/ProcessWide.h"

namespace {

constexpr DWORD kErrorInvalidParameter = 87;

struct Names {
  std::mutex lock;
  std::map<std::u16string, size_t> holders;
};

Names& Registry() { return ProcessWide<Names>(); }

}  // namespace

DWORD CFrameworkNamedEvent::Open(const std::u16string& name) {
  // Runs before the guard is taken, since Close locks the same mutex.
  Close();
  if (name.empty()) return kErrorInvalidParameter;
  Names& names = Registry();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.holders.find(name);
  if (it == names.holders.end()) return ERROR_FILE_NOT_FOUND;
  ++it->second;
  name_ = name;
  return 0;
}

DWORD CFrameworkNamedEvent::Create(const std::u16string& name) {
  Close();
  if (name.empty()) return kErrorInvalidParameter;
  Names& names = Registry();
  std::lock_guard<std::mutex> guard(names.lock);
  // A missing name is inserted with count 0, so the first holder makes it 1 and a second makes it
  // 2.
  ++names.holders[name];
  name_ = name;
  return 0;
}

void CFrameworkNamedEvent::Close() {
  if (name_.empty()) return;
  Names& names = Registry();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.holders.find(name_);
  // Erased at 0 because Open and Exists test only for presence. The name may be gone already when
  // ResetAll ran during the hold.
  if (it != names.holders.end() && --it->second == 0) names.holders.erase(it);
  name_.clear();
}

bool CFrameworkNamedEvent::Exists(const std::u16string& name) {
  Names& names = Registry();
  std::lock_guard<std::mutex> guard(names.lock);
  return names.holders.count(name) != 0;
}

void CFrameworkNamedEvent::ResetAll() {
  Names& names = Registry();
  std::lock_guard<std::mutex> guard(names.lock);
  names.holders.clear();
}
