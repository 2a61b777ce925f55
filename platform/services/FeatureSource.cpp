/*
 * Keeps the published features in one process-wide table, from which the source, feature and
 * action objects work by id. These objects hold no feature data: a call that needs some looks the
 * entry up again under the lock, so an object obtained earlier sees later changes and answers
 * FW_E_NOT_FOUND once its feature is withdrawn. Property collections are replaced as a whole and
 * not edited in place, so one already handed out keeps its content. Subscriptions are plain
 * records of cookie and feature id. The free functions change or read the same table.
 */
#include "platform/services/FeatureSource.h"

#include <map>
#include <mutex>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"

namespace {

struct Published {
  std::u16string name;
  ULONGLONG version = 1;
  CComPtr<IPropertyCollection> properties;
  CComPtr<IPropertyCollection> extra;
  DWORD propertyReads = 0;
  // Codes in the order they were invoked, including those that Invoke answered with
  // FW_E_INVALIDARG.
  std::vector<DWORD> actions;
};

struct SourceState {
  // Guards the other fields. It is not recursive, so code that runs under it must not call back
  // into a function that takes it.
  std::mutex lock;
  std::map<GUID, Published> features;
  // Feature id by cookie. Withdrawing a feature leaves its entries here; they go with
  // CancelSubscription or a reset.
  std::map<DWORD, GUID> subscriptions;
  std::vector<DWORD> cancelled;
  DWORD nextCookie = 1;
};

SourceState& State() {
  static SourceState s;
  return s;
}

// Runs `body` on the published feature under the lock; FW_E_NOT_FOUND when it was withdrawn.
template <class F>
HRESULT WithFeature(const GUID& id, F&& body) {
  SourceState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.features.find(id);
  if (it == s.features.end()) return FW_E_NOT_FOUND;
  return body(it->second);
}

class CFeatureInfo : public CLibraryObject<IFeatureInfo> {
 public:
  explicit CFeatureInfo(std::u16string name) : name_(std::move(name)) {}
  HRESULT GetName(IFrameworkString** name) override {
    if (!name) return FW_E_INVALIDARG;
    *name = CreateFrameworkString(name_.c_str()).Detach();
    return *name ? FW_S_OK : FW_E_OUTOFMEMORY;
  }

 private:
  std::u16string name_;
};

class CFeatureAction : public CLibraryObject<IFeatureAction> {
 public:
  explicit CFeatureAction(const GUID& id) : id_(id) {}
  HRESULT GetActionId(GUID* id) override {
    if (!id) return FW_E_INVALIDARG;
    *id = id_;
    return FW_S_OK;
  }
  HRESULT Invoke(DWORD code, IFrameworkObject* /*argument*/) override {
    return WithFeature(id_, [&](Published& f) {
      // The code is recorded before it is judged: Invoke(2) leaves a 2 in the list and still
      // returns FW_E_INVALIDARG.
      f.actions.push_back(code);
      return code == 1 ? FW_S_OK : FW_E_INVALIDARG;
    });
  }

 private:
  GUID id_;
};

class CFeature : public CLibraryObject<IFeature, IFeatureData> {
 public:
  explicit CFeature(const GUID& id) : id_(id) {}

  HRESULT GetData(IFeatureData** data) override {
    if (!data) return FW_E_INVALIDARG;
    // The object is its own data interface, so the caller gets a counted reference to this same
    // object and must release it.
    AddRef();
    *data = this;
    return FW_S_OK;
  }
  HRESULT GetProperties(IPropertyCollection** properties) override {
    if (!properties) return FW_E_INVALIDARG;
    return WithFeature(id_, [&](Published& f) {
      // Counts successful lookups only. The temporary pointer below adds the reference that Detach
      // passes to the caller, while the table keeps its own.
      ++f.propertyReads;
      *properties = CComPtr<IPropertyCollection>(f.properties).Detach();
      return FW_S_OK;
    });
  }
  HRESULT GetExtra(IFrameworkObject** extra) override {
    if (!extra) return FW_E_INVALIDARG;
    return WithFeature(id_, [&](Published& f) {
      *extra = CComPtr<IPropertyCollection>(f.extra).Detach();
      return FW_S_OK;
    });
  }
  HRESULT Reserved1() override { return FW_E_NOTIMPL; }
  HRESULT Reserved2() override { return FW_E_NOTIMPL; }
  HRESULT GetAction(IFeatureAction** action) override {
    if (!action) return FW_E_INVALIDARG;
    // The entry itself is not needed; the lookup makes sure that no action is handed out for a
    // withdrawn feature.
    return WithFeature(id_, [&](Published&) {
      *action = MakeLibraryObject<CFeatureAction>(id_).Detach();
      return *action ? FW_S_OK : FW_E_OUTOFMEMORY;
    });
  }

  // The collection as the feature stands now.
  HRESULT GetDataCollection(IPropertyCollection** data) override {
    if (!data) return FW_E_INVALIDARG;
    // Name and version are copied in one locked step so that they belong together; the objects are
    // then built with the lock free.
    std::u16string name;
    ULONGLONG version = 0;
    HRESULT hr = WithFeature(id_, [&](Published& f) {
      name = f.name;
      version = f.version;
      return FW_S_OK;
    });
    if (hr < 0) return hr;
    CComPtr<IPropertyCollection> collection = CreatePropertyCollection();
    CComPtr<CFeatureInfo> info = MakeLibraryObject<CFeatureInfo>(name);
    if (!collection || !info) return FW_E_OUTOFMEMORY;
    collection->SetGuid(FEATURE_DATA_ID, id_);
    collection->SetObject(FEATURE_DATA_INFO, static_cast<IFeatureInfo*>(info.Get()));
    collection->SetQword(FEATURE_DATA_VERSION, version);
    *data = collection.Detach();
    return FW_S_OK;
  }

 private:
  GUID id_;
};

class CFeatureSource : public CLibraryObject<IFeatureSource> {
 public:
  HRESULT CreateFeature(REFGUID id, IFeature** feature) override {
    if (!feature) return FW_E_INVALIDARG;
    *feature = nullptr;
    // An empty body turns the lookup into a check for existence. The feature may still be
    // withdrawn before the object is made, and the object's own lookups then report that.
    HRESULT hr = WithFeature(id, [](Published&) { return FW_S_OK; });
    if (hr < 0) return hr;
    *feature = MakeLibraryObject<CFeature>(id).Detach();
    return *feature ? FW_S_OK : FW_E_OUTOFMEMORY;
  }
  HRESULT Subscribe(REFGUID id, DWORD* cookie) override {
    if (!cookie) return FW_E_INVALIDARG;
    SourceState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.features.count(id)) return FW_E_NOT_FOUND;
    *cookie = s.nextCookie++;
    // Cookies count up from 1, so the first two subscriptions get 1 and 2, even for the same
    // feature.
    s.subscriptions[*cookie] = id;
    return FW_S_OK;
  }
  HRESULT CancelSubscription(DWORD cookie) override {
    SourceState& s = State();
    std::lock_guard guard(s.lock);
    // erase returns how many entries it removed, so cancelling a cookie twice gives FW_E_NOT_FOUND
    // the second time and lists it as cancelled only once.
    if (!s.subscriptions.erase(cookie)) return FW_E_NOT_FOUND;
    s.cancelled.push_back(cookie);
    return FW_S_OK;
  }
};

CComPtr<IPropertyCollection> CopyOf(IPropertyCollection* source) {
  CComPtr<IPropertyCollection> copy = CreatePropertyCollection();
  if (copy && source)
    if (CComPtr<IPropertyCollectionCopy> c = QueryAs<IPropertyCollectionCopy>(copy.Get())) c->CopyFrom(source);
  return copy;
}

}  // namespace

void PublishAccountFeature(REFGUID id, const std::u16string& name) {
  SourceState& s = State();
  std::lock_guard guard(s.lock);
  Published& f = s.features[id];
  // Starting from a fresh entry puts the version back to 1 and forgets the reads and actions of an
  // earlier publication under this id.
  f = Published{};
  f.name = name;
  f.properties = CreatePropertyCollection();
  f.extra = CreatePropertyCollection();
}

// Edits a copy and then swaps it in, which is what keeps collections already handed out unchanged.
// At version 1, an edit with newVersion gives version 2; without it the collection is new but the
// version stays 1. An id that is not published is ignored. The edit runs under the lock, so it
// must not call this source's functions.
void ChangeAccountFeature(REFGUID id, const std::function<void(IPropertyCollection*)>& edit, bool newVersion) {
  SourceState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.features.find(id);
  if (it == s.features.end()) return;
  CComPtr<IPropertyCollection> changed = CopyOf(it->second.properties);
  if (!changed) return;
  if (edit) edit(changed);
  it->second.properties = std::move(changed);
  if (newVersion) ++it->second.version;
}

void WithdrawAccountFeature(REFGUID id) {
  std::lock_guard guard(State().lock);
  State().features.erase(id);
}

DWORD AccountFeaturePropertyReads(REFGUID id) {
  // Stays 0 when the feature is not published, as the lookup's result is not passed on.
  DWORD reads = 0;
  WithFeature(id, [&](Published& f) {
    reads = f.propertyReads;
    return FW_S_OK;
  });
  return reads;
}

std::vector<DWORD> AccountFeatureActions(REFGUID id) {
  std::vector<DWORD> actions;
  WithFeature(id, [&](Published& f) {
    actions = f.actions;
    return FW_S_OK;
  });
  return actions;
}

std::vector<DWORD> OpenFeatureSubscriptions() {
  std::lock_guard guard(State().lock);
  std::vector<DWORD> open;
  for (const auto& [cookie, id] : State().subscriptions) open.push_back(cookie);
  return open;
}

std::vector<DWORD> CancelledFeatureSubscriptions() {
  std::lock_guard guard(State().lock);
  return State().cancelled;
}

void RegisterFeatureSourceComponent() {
  // Each request makes a new source object, but all of them work on the same table.
  RegisterFrameworkClass(CLSID_FeatureSource, [](REFIID iid, void** out) -> HRESULT {
    CComPtr<CFeatureSource> source = MakeLibraryObject<CFeatureSource>();
    if (!source) return FW_E_OUTOFMEMORY;
    return source->QueryInterface(iid, out);
  });
}

void UnregisterFeatureSourceComponent() { UnregisterFrameworkClass(CLSID_FeatureSource); }

void ResetFeatureSource() {
  // Declared outside the locked block so that the features' collections are released after the
  // lock is given back.
  std::map<GUID, Published> features;
  {
    SourceState& s = State();
    std::lock_guard guard(s.lock);
    features.swap(s.features);
    s.subscriptions.clear();
    s.cancelled.clear();
    // Numbering starts again, so a cookie from before the reset may equal a new one.
    s.nextCookie = 1;
  }
}
