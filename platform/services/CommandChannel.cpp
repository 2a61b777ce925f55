/*
 * Implements named in-process channels behind a component module's exports. A client is made
 * through GetFactory and the class factory; OpenChannel looks the name up in the broker's map and
 * returns a channel that shares the peer's endpoint, and Send then runs the peer's handler
 * directly on the calling thread. The broker's lock covers only its maps and is released before a
 * handler runs. Stopping a peer removes its name first and then marks the endpoint, which channels
 * already open notice at their next use.
 */
#include "platform/services/CommandChannel.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/StandInComponentFactory.h"
#include "platform/win32/ProcessWide.h"

namespace {

// Shared by the broker's map and each channel opened to it, so it outlives its removal from the
// map. Peer and handler are filled in before it is published and not changed afterwards, which is
// why channels read them without a lock. `serving` only goes from true to false.
struct Endpoint {
  CommandChannelPeer peer;
  CommandChannelHandler handler;
  std::atomic<bool> serving{true};
};

// `lock` guards all three maps. A scripted failure holds the number of opens still to fail and the
// code they return.
struct BrokerState {
  std::mutex lock;
  std::map<std::u16string, std::shared_ptr<Endpoint>> served;
  std::map<std::u16string, DWORD> openAttempts;
  std::map<std::u16string, std::pair<DWORD, HRESULT>> scriptedFailures;
};

BrokerState& State() { return ProcessWide<BrokerState>(); }

std::atomic<int32_t> g_componentObjects{0};

// Held as a member by clients and channels, so the count that IpcGetObjectCount reports follows
// their lifetimes on every path, including a failed construction.
struct ComponentObjectCounter {
  ComponentObjectCounter() { g_componentObjects.fetch_add(1); }
  ~ComponentObjectCounter() { g_componentObjects.fetch_sub(1); }
};

class CIpcChannel : public CLibraryObject<IIpcChannel> {
 public:
  explicit CIpcChannel(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}

  HRESULT Send(REFGUID command, IFrameworkObject* payload, IFrameworkObject** result) override {
    if (result) *result = nullptr;
    // A reference of its own keeps the endpoint alive if the channel is closed or the peer stops
    // while the handler runs. lock_ is already free again, so the handler may even close this
    // channel.
    std::shared_ptr<Endpoint> endpoint = Current();
    if (!endpoint) return RPC_E_DISCONNECTED;
    try {
      IFrameworkObject* answer = nullptr;
      HRESULT hr = endpoint->handler(command, payload, result ? &answer : nullptr);
      // The object is passed on whatever hr says, so the caller must release it after a failure
      // too. If the handler throws, the caller keeps the null set at the start.
      if (result)
        *result = answer;
      else if (answer)
        answer->Release();
      return hr;
    } catch (...) {
      // A peer's failure never crosses the channel as an exception.
      return E_FAIL;
    }
  }
  HRESULT GetPeerUserSid(IFrameworkString** sid) override { return PeerText(sid, true); }
  HRESULT GetPeerModulePath(IFrameworkString** path) override { return PeerText(path, false); }
  HRESULT Close() override {
    std::lock_guard guard(lock_);
    endpoint_.reset();
    return S_OK;
  }

 private:
  // Once the peer has stopped, the channel drops its endpoint for good. Serving the name again
  // creates a new endpoint, so the client has to open a new channel.
  std::shared_ptr<Endpoint> Current() {
    std::lock_guard guard(lock_);
    if (endpoint_ && !endpoint_->serving.load()) endpoint_.reset();
    return endpoint_;
  }
  // The identity is available only while connected: after Close or a stopped peer this gives
  // RPC_E_DISCONNECTED. The caller owns the returned string.
  HRESULT PeerText(IFrameworkString** out, bool user) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<Endpoint> endpoint = Current();
    if (!endpoint) return RPC_E_DISCONNECTED;
    CComPtr<IFrameworkString> text =
        CreateFrameworkString(user ? endpoint->peer.userSid.c_str() : endpoint->peer.modulePath.c_str());
    if (!text) return E_OUTOFMEMORY;
    *out = text.Detach();
    return S_OK;
  }

  ComponentObjectCounter counted_;
  std::mutex lock_;
  std::shared_ptr<Endpoint> endpoint_;
};

class CIpcClient : public CLibraryObject<IIpcClient> {
 public:
  DWORD GetVersion() override { return 1; }
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT OpenChannel(const char16_t* name, IIpcChannel** channel) override {
    if (!channel) return E_POINTER;
    *channel = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    std::shared_ptr<Endpoint> endpoint;
    {
      BrokerState& s = State();
      std::lock_guard guard(s.lock);
      // Counted before the outcome is known, so scripted failures and unserved names are included;
      // a null or empty name is not.
      ++s.openAttempts[name];
      auto failing = s.scriptedFailures.find(name);
      // With a count of 2, the first two opens return the failure as the count goes 2, 1, 0, and
      // the third goes on to the lookup. The spent entry stays in the map at 0.
      if (failing != s.scriptedFailures.end() && failing->second.first > 0) {
        --failing->second.first;
        return failing->second.second;
      }
      auto it = s.served.find(name);
      if (it == s.served.end()) return IPC_E_NO_CHANNEL;
      endpoint = it->second;
    }
    // Built outside the broker's lock. If the peer stops in between, the open still succeeds and
    // the first use reports the disconnect.
    CComPtr<CIpcChannel> made = MakeLibraryObject<CIpcChannel>(std::move(endpoint));
    if (!made) return E_OUTOFMEMORY;
    *channel = made.Detach();
    return S_OK;
  }

 private:
  ComponentObjectCounter counted_;
};

HRESULT CreateClient(REFIID iid, void** out) {
  CComPtr<CIpcClient> client = MakeLibraryObject<CIpcClient>();
  if (!client) return FW_E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference and the local one is dropped on return, so an
  // unsupported interface id leaves no client behind.
  return client->QueryInterface(iid, out);
}

HRESULT IpcGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  if (!objectId || *objectId != CLSID_IpcClient) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateClient);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t IpcGetObjectCount() { return g_componentObjects.load(); }

}  // namespace

bool ServeCommandChannel(std::u16string_view name, CommandChannelPeer peer, CommandChannelHandler handler) {
  if (name.empty() || !handler) return false;
  auto endpoint = std::make_shared<Endpoint>();
  endpoint->peer = std::move(peer);
  endpoint->handler = std::move(handler);
  BrokerState& s = State();
  std::lock_guard guard(s.lock);
  // emplace does not overwrite: a name already served keeps its first peer and the result is
  // false.
  return s.served.emplace(std::u16string(name), std::move(endpoint)).second;
}

void StopServingCommandChannel(std::u16string_view name) {
  // Declared outside the locked block so that the endpoint, and whatever its handler captured, is
  // never destroyed under the broker's lock.
  std::shared_ptr<Endpoint> endpoint;
  {
    BrokerState& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.served.find(std::u16string(name));
    if (it == s.served.end()) return;
    endpoint = std::move(it->second);
    s.served.erase(it);
  }
  // Set after the name is gone, so no later open can reach this endpoint. A handler already
  // running is not interrupted.
  endpoint->serving = false;
}

bool IsCommandChannelServed(std::u16string_view name) {
  BrokerState& s = State();
  std::lock_guard guard(s.lock);
  return s.served.count(std::u16string(name)) != 0;
}

DWORD CommandChannelOpenAttempts(std::u16string_view name) {
  BrokerState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.openAttempts.find(std::u16string(name));
  return it == s.openAttempts.end() ? 0 : it->second;
}

void FailNextCommandChannelOpens(std::u16string_view name, DWORD count, HRESULT failure) {
  BrokerState& s = State();
  std::lock_guard guard(s.lock);
  // Replaces what was left of an earlier request instead of adding to it; a count of 0 cancels it.
  s.scriptedFailures[std::u16string(name)] = {count, failure};
}

void ResetCommandChannels() {
  // Swapped out for the same reason as when a single channel stops: endpoints are released after
  // the lock.
  std::map<std::u16string, std::shared_ptr<Endpoint>> served;
  {
    BrokerState& s = State();
    std::lock_guard guard(s.lock);
    served.swap(s.served);
    s.openAttempts.clear();
    s.scriptedFailures.clear();
  }
  for (auto& [name, endpoint] : served) endpoint->serving = false;
}

void RegisterCommandChannelComponent() {
  // The casts to void* below would hide a wrong signature, so the types are compared at compile
  // time.
  static_assert(std::is_same_v<decltype(&IpcGetFactory), GetFactoryFn>);
  static_assert(std::is_same_v<decltype(&IpcGetObjectCount), GetObjectCountFn>);
  RegisterComponentModule(u"kxIPC.dll", {{"GetFactory", reinterpret_cast<void*>(&IpcGetFactory)},
                                         {"GetObjectCount", reinterpret_cast<void*>(&IpcGetObjectCount)}});
}
