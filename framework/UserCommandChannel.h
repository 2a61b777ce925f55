// Single commands to the product's peers on named command channels: the per-user channel (named
// by the user's security identifier) and the reminder popups' channel "g_zuVistaProxyChannel".
#pragma once

#include <string>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/PropertyCollection.h"

constexpr char16_t kUserCommandChannelPrefix[] = u"g_zuUserCommandChannel";
constexpr char16_t kVistaProxyChannelName[] = u"g_zuVistaProxyChannel";
constexpr GUID CMDID_USER_COMMAND = MakeGuid("46081B8F-6375-47D4-8BA3-2CA71806F87F");
constexpr GUID CMDID_VISTA_PROXY = MakeGuid("EB088B21-D600-491D-A2C5-CADDAA9DD4C4");

// Opens the channel with a command-channel client of its own, sends one command and closes it.
// E_INVALIDARG without a channel name; E_FAIL when the component or its client cannot be had;
// the open's failure (IPC_E_NO_CHANNEL when nobody serves the name), not retried; E_ACCESSDENIED
// when a per-user channel is served by another user than the one it is named for; else the send's
// result. `result` receives the peer's result collection when asked for.
HRESULT SendUserCommand(const char16_t* channel, REFGUID command, IPropertyCollection* payload,
                        IPropertyCollection** result);

// "g_zuUserCommandChannel_<SID>" of the user the calling thread acts for: the thread's token, or
// the process's when the thread has none of its own. E_FAIL when no identifier can be read.
HRESULT GetUserCommandChannelName(std::u16string& name);

// The object's property-collection interface, or null.
CComPtr<IPropertyCollection> QueryPropertyCollection(IFrameworkObject* object);
