// The check of who serves a channel before the module sends anything over it: the broker's account
// of the peer must name the expected module (a path with framework macros, compared whole without
// regard to case, so that "C:\Temp\zuActMgr.dll" or "...\zuActMgr.dll.bak" do not pass) running as
// the current user, or, for a service of the machine, as LocalSystem.
#pragma once

#include "platform/services/CommandChannel.h"

enum class ChannelPeerUser {
  kCurrentUser,
  kCurrentUserOrLocalSystem,
};

// S_OK, or E_ACCESSDENIED (traced) when the peer is another or cannot be told.
HRESULT CheckChannelPeer(IIpcChannel* channel, const char16_t* module, ChannelPeerUser users);
