// The framework's command channels (kxIPC.dll): a broker of named channels in the session. A peer
// serves a name; a client opens a channel by name and sends commands (a 16-byte id and a payload
// object) and gets a result code and, when it asks, a result object. The broker tells the client
// who serves the channel (the serving peer's user and module), as the platform's pipe server
// identity would, so that a client can refuse an impostor.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/FrameworkString.h"

// The command-channel client: object and interface id.
constexpr CLSID CLSID_IpcClient = MakeGuid("DD607EDE-E669-44B3-9A23-D0EAB41A2F57");

// A channel whose peer has stopped serving, or that was closed.
constexpr HRESULT RPC_E_DISCONNECTED = MakeHr(0x80010108);

struct IIpcChannel : IFrameworkObject {
  static constexpr IID iid = MakeGuid("4A3E6F92-1C7B-4D85-A0B3-6E2F9C1D8A47");
  // The peer's answer to the command. With `result` the peer may hand back an object (counted).
  virtual HRESULT Send(REFGUID command, IFrameworkObject* payload, IFrameworkObject** result) = 0;
  // Who serves the channel, as the broker saw it when the peer started serving.
  virtual HRESULT GetPeerUserSid(IFrameworkString** sid) = 0;
  virtual HRESULT GetPeerModulePath(IFrameworkString** path) = 0;
  // Ends the connection; later sends give RPC_E_DISCONNECTED.
  virtual HRESULT Close() = 0;
};

struct IIpcClient : IFrameworkObject {
  static constexpr IID iid = MakeGuid("DD607EDE-E669-44B3-9A23-D0EAB41A2F57");
  virtual DWORD GetVersion() = 0;
  virtual HRESULT Reserved() = 0;  // not used by the module
  // S_OK with a channel; IPC_E_NO_CHANNEL when nobody serves the name; E_INVALIDARG.
  virtual HRESULT OpenChannel(const char16_t* name, IIpcChannel** channel) = 0;
};

// The serving side, for the stand-in peers.
struct CommandChannelPeer {
  std::u16string userSid;     // the user the peer runs as
  std::u16string modulePath;  // the peer's module (Windows path)
};
// Runs on the sender's thread, outside the broker's lock; `result` is null when none was asked for.
using CommandChannelHandler =
    std::function<HRESULT(const GUID& command, IFrameworkObject* payload, IFrameworkObject** result)>;

// False when the name is empty or served already.
bool ServeCommandChannel(std::u16string_view name, CommandChannelPeer peer, CommandChannelHandler handler);
// Channels opened to it before are disconnected.
void StopServingCommandChannel(std::u16string_view name);
bool IsCommandChannelServed(std::u16string_view name);
// Opens asked for the name so far, served or not (tests count the retries).
DWORD CommandChannelOpenAttempts(std::u16string_view name);
// The next `count` opens of the name fail with `failure` whether or not it is served.
void FailNextCommandChannelOpens(std::u16string_view name, DWORD count, HRESULT failure);
// Stops every channel and forgets the counts.
void ResetCommandChannels();

// Registers "kxIPC.dll" (GetFactory for CLSID_IpcClient, GetObjectCount).
void RegisterCommandChannelComponent();
