/*
 * Turns a class id into an object by looking up a registered creator in one process-wide map and
 * calling it. Registration and lookup share that map under its lock. Factory objects add no state
 * of their own, so a class registered later is also found through a factory handed out earlier.
 */
#include "platform/corelib/ObjectFactory.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/corelib/LibraryObject.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct FactoryState {
  std::mutex lock;
  std::map<CLSID, FrameworkClassCreator> classes;
  std::atomic<bool> available{true};
};

FactoryState& State() { return ProcessWide<FactoryState>(); }

class CObjectFactory : public CLibraryObject<IObjectFactory> {
 public:
  HRESULT CreateObject(REFCLSID classId, REFIID iid, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    *out = nullptr;
    FrameworkClassCreator creator;
    {
      FactoryState& s = State();
      std::lock_guard guard(s.lock);
      auto it = s.classes.find(classId);
      if (it == s.classes.end()) return FW_E_NOINTERFACE;
      creator = it->second;
    }
    // Called without the lock: a creator may itself create objects through the factory.
    return creator(iid, out);
  }
};

}  // namespace

void RegisterFrameworkClass(REFCLSID classId, FrameworkClassCreator creator) {
  FactoryState& s = State();
  std::lock_guard guard(s.lock);
  // An empty function unregisters the class, so a creator found in the map can be called.
  if (creator)
    s.classes[classId] = std::move(creator);
  else
    s.classes.erase(classId);
}

void UnregisterFrameworkClass(REFCLSID classId) {
  FactoryState& s = State();
  std::lock_guard guard(s.lock);
  s.classes.erase(classId);
}

CComPtr<IObjectFactory> GetObjectFactory() {
  // The flag is checked only here: a factory already handed out keeps working.
  if (!State().available.load()) return {};
  CComPtr<CObjectFactory> factory = MakeLibraryObject<CObjectFactory>();
  return CComPtr<IObjectFactory>(factory.Get());
}

void SetObjectFactoryAvailable(bool available) { State().available = available; }
