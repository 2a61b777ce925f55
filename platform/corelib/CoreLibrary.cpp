/*
 * Keeps the framework's process-wide settings in one CoreState behind one lock. Setters overwrite
 * a field and getters hand out copies, so no caller holds a reference into the state after the
 * lock is released. The pipe functions also remember which name was claimed, so that exactly that
 * name is released later.
 */
#include "platform/corelib/CoreLibrary.h"

#include <cstring>
#include <mutex>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/NamedPipe.h"
#include "platform/win32/ProcessWide.h"

namespace {

constexpr char16_t kDefaultFolder[] = u"C:\\Program Files\\Quorvane\\Framework";
constexpr char16_t kDefaultInstance[] = u"Kivora";

constexpr char16_t kDefaultProductKey[] = u"SOFTWARE\\Drelmo\\{7A4E2C91-5B3D-4F60-8E12-C9D0B4A6F735}";

struct CoreState {
  std::mutex lock;
  std::u16string folder = kDefaultFolder;
  std::u16string instance = kDefaultInstance;
  // Empty while no pipe is claimed. Kept apart from `instance`, which may change while the pipe is
  // held.
  std::u16string claimedPipe;
  uint32_t folderQueries = 0;
  CoreLibraryIsolation isolation;
  bool browserUserContext = false;
  bool olderPlatform = false;
  std::u16string productKey = kDefaultProductKey;
};

CoreState& State() { return ProcessWide<CoreState>(); }

std::u16string PipeNameFor(const std::u16string& instance) { return u"\\\\.\\kxSet_" + instance; }

}  // namespace

bool GetFrameworkFolder(char16_t* buffer, DWORD* sizeBytes) {
  if (!sizeBytes) return false;
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  // Counts calls that fail for want of a folder or of room too; only a null size pointer goes
  // uncounted.
  ++s.folderQueries;
  if (s.folder.empty()) {
    *sizeBytes = 0;
    return false;
  }
  // Bytes, not characters, with the terminator included: a folder of 5 characters needs (5 + 1) *
  // 2 = 12.
  const DWORD needed = static_cast<DWORD>((s.folder.size() + 1) * sizeof(char16_t));
  if (!buffer || *sizeBytes < needed) {
    *sizeBytes = needed;
    return false;
  }
  std::memcpy(buffer, s.folder.c_str(), needed);
  *sizeBytes = needed;
  return true;
}

void SetFrameworkFolder(std::u16string_view windowsFolder) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.folder = windowsFolder;
}

std::u16string FrameworkFolder() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.folder;
}

uint32_t FrameworkFolderQueryCount() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.folderQueries;
}

bool GetSettingsServiceInstanceName(std::u16string* name) {
  if (!name) return false;
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  *name = s.instance;
  // An empty name is still copied out, so on false the caller's string has been overwritten.
  return !s.instance.empty();
}

void SetSettingsServiceInstanceName(std::u16string_view name) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.instance = name;
}

bool StartSettingsServicePipe() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  // Refusing a second start keeps the remembered name from being overwritten, which would leave
  // the first pipe with nothing to release it by.
  if (s.instance.empty() || !s.claimedPipe.empty()) return false;
  std::u16string pipe = PipeNameFor(s.instance);
  if (!ClaimPipeName(pipe)) return false;
  // Recorded only after the claim succeeded, so stopping never releases a name that was not
  // claimed here.
  s.claimedPipe = std::move(pipe);
  return true;
}

void StopSettingsServicePipe() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  if (s.claimedPipe.empty()) return;
  ReleasePipeName(s.claimedPipe);
  s.claimedPipe.clear();
}

void SetIsolationSilo(const char16_t* silo) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  // The flag tells a silo set to nothing, as a null argument does, from one never set. The hive
  // works the same way.
  s.isolation.siloSet = true;
  s.isolation.silo = silo ? silo : u"";
}

void SetIsolationRegistryHive(const char16_t* hive) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.isolation.hiveSet = true;
  s.isolation.hive = hive ? hive : u"";
}

void SetIsolationRegistryView(DWORD view) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.isolation.viewSet = true;
  s.isolation.view = view;
}

CoreLibraryIsolation GetCoreLibraryIsolation() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.isolation;
}

void RegisterFrameworkLibraryModules() {
  RegisterComponentModule(u"kxLib.dll", {});
  RegisterComponentModule(u"zuShdObj.dll", {});
}

void ResetCoreLibrary() {
  // Must come before the lock is taken: it locks the same mutex, which is not recursive, so
  // calling it further down would deadlock.
  StopSettingsServicePipe();
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.folder = kDefaultFolder;
  s.instance = kDefaultInstance;
  // Clears the three "set" flags along with the values. The folder query count is not reset here,
  // so compare it before and after rather than expecting it to start at 0.
  s.isolation = {};
  s.productKey = kDefaultProductKey;
  s.browserUserContext = false;
  s.olderPlatform = false;
}

bool CFrameworkVersion::QueryPlatform(DWORD question) const {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return question == 0 && s.olderPlatform;
}

void SetOlderPlatform(bool older) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.olderPlatform = older;
}

std::u16string GetProductRegistryKeyPath() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.productKey;
}

void SetProductRegistryKeyPath(std::u16string_view path) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.productKey = path;
}

DWORD GetFrameworkRegistryView() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  // With no view handed over the answer is 0, which adds no bits to an access mask.
  return s.isolation.viewSet ? s.isolation.view : 0;
}

bool IsBrowserUserContextNeeded() {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  return s.browserUserContext;
}

void SetBrowserUserContextNeeded(bool needed) {
  CoreState& s = State();
  std::lock_guard guard(s.lock);
  s.browserUserContext = needed;
}
