/*
 * Keeps a process-wide table of service groups and serves it through counted manager, group and
 * service objects. A caller gets a factory from the registered module, creates the manager, lists
 * its groups and lists or adds services in each. Group objects hold only an index and look the
 * table up again on each call, while service objects carry their own copy of the path. One mutex
 * guards the table, the scripted failure and the hook; the free functions change the same state.
 */
#include "platform/corelib/ServiceManager.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/StandInComponentFactory.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

namespace {

// If the macro cannot be expanded, the path is built from the install folder in a
// default-constructed FrameworkPathMacroValues, so the default group has a module path either way.
std::vector<FrameworkServiceGroupEntry> DefaultGroups() {
  std::u16string path;
  if (!ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\zuActMgr.dll", &path))
    path = FrameworkPathMacroValues{}.installDir64 + u"\\zuActMgr.dll";
  return {{u"UserSession", {{path, u"KPX Kivora Service"}}}};
}

struct ManagerState {
  std::mutex lock;
  std::vector<FrameworkServiceGroupEntry> groups = DefaultGroups();
  HRESULT failure = 0;
  std::function<void(const std::u16string&, const std::u16string&)> hook;
};

ManagerState& State() { return ProcessWide<ManagerState>(); }

// Counts the live manager, group and service objects, each of which holds a Counted member. Lists,
// strings and factories are not included.
std::atomic<int32_t> g_objects{0};
struct Counted {
  Counted() { g_objects.fetch_add(1); }
  ~Counted() { g_objects.fetch_sub(1); }
};

HRESULT TextOut(const std::u16string& text, IFrameworkString** out) {
  if (!out) return FW_E_INVALIDARG;
  CComPtr<IFrameworkString> made = CreateFrameworkString(text.c_str());
  if (!made) return FW_E_OUTOFMEMORY;
  *out = made.Detach();
  return FW_S_OK;
}

class CService : public CLibraryObject<IFrameworkService> {
 public:
  explicit CService(std::u16string path) : path_(std::move(path)) {}
  HRESULT GetModulePath(IFrameworkString** path) override { return TextOut(path_, path); }

 private:
  Counted counted_;
  std::u16string path_;
};

// Refers to its group by position, not by name. After SetFrameworkServiceGroups replaces the
// table, an existing object sees whatever group now has that index, or answers FW_E_NOT_FOUND if
// the table became shorter.
class CServiceGroup : public CLibraryObject<IFrameworkServiceGroup> {
 public:
  explicit CServiceGroup(size_t index) : index_(index) {}

  HRESULT GetServices(IObjectList** services) override {
    if (!services) return FW_E_INVALIDARG;
    *services = nullptr;
    // The entries are copied under the lock and the objects are made after it is released, so the
    // list is a snapshot: services added later do not appear in it.
    std::vector<FrameworkServiceEntry> entries;
    {
      ManagerState& s = State();
      std::lock_guard guard(s.lock);
      if (index_ >= s.groups.size()) return FW_E_NOT_FOUND;
      entries = s.groups[index_].services;
    }
    CComPtr<IObjectList> list = CreateObjectList();
    if (!list) return FW_E_OUTOFMEMORY;
    for (const auto& entry : entries) {
      CComPtr<CService> service = MakeLibraryObject<CService>(entry.modulePath);
      // On failure the list pointer releases what was built so far, and the caller's pointer stays
      // null; a partial list is never handed out.
      if (!service || !list->Append(static_cast<IFrameworkService*>(service.Get()))) return FW_E_OUTOFMEMORY;
    }
    *services = list.Detach();
    return FW_S_OK;
  }
  HRESULT AddService(const char16_t* modulePath, const char16_t* displayName) override {
    if (!modulePath || !*modulePath || !displayName) return FW_E_INVALIDARG;
    std::function<void(const std::u16string&, const std::u16string&)> hook;
    std::u16string group;
    {
      ManagerState& s = State();
      std::lock_guard guard(s.lock);
      if (index_ >= s.groups.size()) return FW_E_NOT_FOUND;
      // The duplicate test and the push_back share one lock, so two callers cannot both add the
      // same path. A path that differs only in ASCII case, such as "A.dll" and "a.DLL", counts as
      // present; the display name is not compared, and the hook does not run.
      for (const auto& entry : s.groups[index_].services)
        if (EqualsIgnoreAsciiCase(entry.modulePath, modulePath)) return FW_S_FALSE;
      s.groups[index_].services.push_back({modulePath, displayName});
      group = s.groups[index_].name;
      hook = s.hook;
    }
    // Runs on a copy and without the lock. The mutex is not recursive, so a hook that called
    // FrameworkServiceGroups or AddService while it was held would deadlock.
    if (hook) hook(group, modulePath);
    return FW_S_OK;
  }
  HRESULT GetName(IFrameworkString** name) override {
    std::u16string text;
    {
      ManagerState& s = State();
      std::lock_guard guard(s.lock);
      if (index_ >= s.groups.size()) return FW_E_NOT_FOUND;
      text = s.groups[index_].name;
    }
    return TextOut(text, name);
  }

 private:
  Counted counted_;
  size_t index_;
};

class CServiceManager : public CLibraryObject<IFrameworkServiceManager> {
 public:
  HRESULT GetServiceGroups(IObjectList** groups) override {
    if (!groups) return FW_E_INVALIDARG;
    *groups = nullptr;
    size_t count = 0;
    {
      ManagerState& s = State();
      std::lock_guard guard(s.lock);
      // Only negative codes count as a failure; 0 or a positive success code lets the call go on.
      if (s.failure < 0) return s.failure;
      count = s.groups.size();
    }
    CComPtr<IObjectList> list = CreateObjectList();
    if (!list) return FW_E_OUTOFMEMORY;
    for (size_t i = 0; i < count; ++i) {
      CComPtr<CServiceGroup> group = MakeLibraryObject<CServiceGroup>(i);
      if (!group || !list->Append(static_cast<IFrameworkServiceGroup*>(group.Get()))) return FW_E_OUTOFMEMORY;
    }
    *groups = list.Detach();
    return FW_S_OK;
  }

 private:
  Counted counted_;
};

HRESULT CreateManager(REFIID iid, void** out) {
  CComPtr<CServiceManager> manager = MakeLibraryObject<CServiceManager>();
  if (!manager) return FW_E_OUTOFMEMORY;
  return manager->QueryInterface(iid, out);
}

// Answers for a single object id. A null or different id gives FW_E_INVALIDARG, with the factory
// pointer already set to null.
HRESULT ServiceManagerGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  if (!objectId || *objectId != CLSID_FrameworkServiceManager) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateManager);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t ServiceManagerGetObjectCount() { return g_objects.load(); }

}  // namespace

void SetFrameworkServiceGroups(std::vector<FrameworkServiceGroupEntry> groups) {
  ManagerState& s = State();
  std::lock_guard guard(s.lock);
  s.groups = std::move(groups);
}

std::vector<FrameworkServiceGroupEntry> FrameworkServiceGroups() {
  ManagerState& s = State();
  std::lock_guard guard(s.lock);
  return s.groups;
}

void SetServiceGroupsFailure(HRESULT failure) {
  ManagerState& s = State();
  std::lock_guard guard(s.lock);
  s.failure = failure;
}

void SetServiceAddedHook(std::function<void(const std::u16string& group, const std::u16string& path)> hook) {
  ManagerState& s = State();
  std::lock_guard guard(s.lock);
  s.hook = std::move(hook);
}

// Restores the table, the failure and the hook in one locked step. Objects handed out earlier stay
// alive and work on the default groups from then on.
void ResetServiceManager() {
  ManagerState& s = State();
  std::lock_guard guard(s.lock);
  s.groups = DefaultGroups();
  s.failure = 0;
  s.hook = nullptr;
}

void RegisterServiceManagerComponent() {
  // The casts to void* below discard the function types, so these checks are what makes a
  // signature change fail at compile time instead of at the call.
  static_assert(std::is_same_v<decltype(&ServiceManagerGetFactory), GetFactoryFn>);
  static_assert(std::is_same_v<decltype(&ServiceManagerGetObjectCount), GetObjectCountFn>);
  RegisterComponentModule(u"kxSvc.dll", {{"GetFactory", reinterpret_cast<void*>(&ServiceManagerGetFactory)},
                                         {"GetObjectCount", reinterpret_cast<void*>(&ServiceManagerGetObjectCount)}});
}
