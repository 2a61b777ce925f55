/*
 * Compares the user SID and module path that a channel reports for its peer with the current
 * user's SID and the expanded expected path. A value that cannot be had and a value that does not
 * match both give E_ACCESSDENIED; only the trace tells them apart, message 1 for the former and 2
 * for the latter.
 */
#include "framework/ChannelPeerCheck.h"

#include <string>

#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("19DA0951-05E1-4CDF-8343-5A4013F57200");

// A getter may succeed without a string; that reads as an empty text.
std::u16string TextOf(IFrameworkString* text) { return text ? std::u16string(text->GetText()) : std::u16string(); }

}  // namespace

HRESULT CheckChannelPeer(IIpcChannel* channel, const char16_t* module, ChannelPeerUser users) {
  CComPtr<IFrameworkString> sid, path;
  std::u16string ownSid, expected;
  // The null tests must stay first, as the later operands use both pointers.
  if (!channel || !module || FAILED(channel->GetPeerUserSid(sid.Put())) ||
      FAILED(channel->GetPeerModulePath(path.Put())) || !GetCurrentUserSidString(ownSid) ||
      !ExpandFrameworkPathMacros(module, &expected)) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_ACCESSDENIED;
  }
  const std::u16string peerSid = TextOf(sid);
  // A LocalSystem peer passes under kCurrentUser only when the current user is LocalSystem itself.
  const bool userFits = EqualsIgnoreAsciiCase(peerSid, ownSid) ||
                        (users == ChannelPeerUser::kCurrentUserOrLocalSystem &&
                         EqualsIgnoreAsciiCase(peerSid, kLocalSystemSid));
  if (!userFits || !EqualsIgnoreAsciiCase(TextOf(path), expected)) {
    KV_TRACE_ERROR(kTraceId, 2, peerSid, TextOf(path));
    return E_ACCESSDENIED;
  }
  return S_OK;
}
