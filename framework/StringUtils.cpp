/*
 * Helpers for GUID texts, the user's SID, shortening and trimming, and URLs. CreateGuidString,
 * GetCurrentUserSidString and NormalizeUrl build their result in a local and move it to the
 * caller's string only at the end, so a failure leaves that string as it was. The URL checks go
 * through CrackUrl, which splits the text into parts for the caller to inspect or change.
 */
#include "framework/StringUtils.h"

#include <algorithm>
#include <random>

#include "platform/win32/AccessToken.h"
#include "platform/win32/AtlException.h"
#include "framework/CatchConvention.h"
#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B2ED9A1E-5C08-420D-B420-9666820C9EA4");

// True for the first half of a surrogate pair, which must not be separated from the unit after it.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::u16string GuidToString(const GUID& id) {
  return FormatWide(u"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", id.Data1, id.Data2, id.Data3,
                    id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                    id.Data4[7]);
}

bool CreateGuidString(std::u16string& out) {
  return RunGuarded(false, kTraceId, 10, [&] {
    std::random_device source;
    std::uniform_int_distribution<uint32_t> word;
    GUID id;
    id.Data1 = word(source);
    // One random word fills two fields: 0x1234ABCD gives Data2 0x1234 and Data3 0x4BCD, whose top
    // digit is the version.
    const uint32_t middle = word(source);
    id.Data2 = static_cast<uint16_t>(middle >> 16);
    id.Data3 = static_cast<uint16_t>((middle & 0x0FFF) | 0x4000);  // version 4: random
    const uint32_t low1 = word(source), low2 = word(source);
    for (int i = 0; i < 4; ++i) {
      // Takes the bytes from the highest down, with shifts of 24, 16, 8 and 0.
      id.Data4[i] = static_cast<uint8_t>(low1 >> (24 - 8 * i));
      id.Data4[4 + i] = static_cast<uint8_t>(low2 >> (24 - 8 * i));
    }
    // The top two bits become 10, so 0xFF turns into 0xBF.
    id.Data4[0] = static_cast<uint8_t>((id.Data4[0] & 0x3F) | 0x80);  // the standard variant
    std::u16string text = GuidToString(id);
    // 32 digits, 4 hyphens and 2 braces make 38 characters.
    if (text.size() != 38) {
      KV_TRACE_ERROR(kTraceId, 11);
      return false;
    }
    out = std::move(text);
    return true;
  });
}

bool GetCurrentUserSidString(std::u16string& out) {
  return RunGuarded(false, kTraceId, 20, [&] {
    AccessToken token;
    std::u16string sid;
    if (!OpenProcessToken(&token) || !GetTokenUserSidString(token, &sid)) {
      KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(GetLastError()));
      return false;
    }
    out = std::move(sid);
    return true;
  });
}

// Limits the count to the text and steps back by one when the cut would split a surrogate pair.
// With a pair at positions 2 and 3 of a five-unit text, a count of 3 becomes 2. A count that
// covers the whole text is not reduced.
size_t WholeCharacterUnits(std::u16string_view text, size_t count) {
  count = std::min(count, text.size());
  return count > 0 && count < text.size() && IsHighSurrogate(text[count - 1]) ? count - 1 : count;
}

bool TruncateWithEllipsis(std::u16string& text) {
  if (text.empty()) {
    KV_TRACE_WARNING(kTraceId, 30);
    return false;
  }
  // The ellipsis comes on top of the limit, so a shortened text can be up to three units longer
  // than kTruncateLength.
  if (text.size() <= kTruncateLength) return true;
  text.resize(WholeCharacterUnits(text, kTruncateLength));
  text += u"...";
  return true;
}

bool IsHttpUrl(std::u16string_view url) {
  if (url.empty() || url.size() > URL_MAX_URL_LENGTH) {
    KV_TRACE_WARNING(kTraceId, 40, static_cast<uint32_t>(url.size()));
    return false;
  }
  CUrlCracker cracked;
  if (!CrackUrl(cracked, url, 0)) return false;
  // A text that can be split but names no host is not accepted, whatever its scheme.
  if (cracked.GetHostName().empty()) return false;
  return cracked.GetScheme() == URL_SCHEME_HTTP || cracked.GetScheme() == URL_SCHEME_HTTPS;
}

HRESULT NormalizeUrl(std::u16string& url) {
  CUrlCracker cracked;
  if (!CrackUrl(cracked, url, 0)) {
    KV_TRACE_ERROR(kTraceId, 50, static_cast<uint32_t>(url.size()));  // the text may hold credentials
    return E_FAIL;
  }
  // User information never reaches a compared, stored or traced URL.
  cracked.SetUserName(u"");
  cracked.SetPassword(u"");
  cracked.SetExtraInfo(u"");
  const std::u16string path = cracked.GetUrlPath();
  // Cuts the path at the first comma, semicolon or equals sign: "/A/b;x=1" becomes "/A/b". Without
  // one of them the whole path is kept.
  const std::u16string cutPath = path.substr(0, path.find_first_of(u",;="));
  // The path is taken out before the URL is rebuilt, so the lower-casing below does not touch it
  // and it is appended with its own case.
  cracked.SetUrlPath(u"");
  std::u16string rebuilt;
  if (!cracked.CreateUrl(rebuilt, URL_MAX_URL_LENGTH)) {
    KV_TRACE_ERROR(kTraceId, 51, static_cast<uint32_t>(url.size()));
    return E_FAIL;
  }
  const std::u16string base = ToLowerWide(rebuilt);
  std::u16string normalized = base + cutPath;
  KV_TRACE_VERBOSE(kTraceId, 52, base + path, normalized);
  url = std::move(normalized);
  return S_OK;
}

std::u16string_view TrimWide(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  return text;
}

void TrimBstr(BSTR* value) {
  if (!value) {
    KV_TRACE_ERROR(kTraceId, 60);
    return;
  }
  RunGuardedVoid(kTraceId, 61, [&] {
    // A null BSTR is read as empty text, so it is replaced by an allocated empty string.
    const std::u16string_view text = TrimWide({*value ? *value : u"", SysStringLen(*value)});
    BSTR trimmed = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The new string is allocated before the old one is freed, so when memory runs out the
    // caller's value is still intact.
    if (!trimmed) AtlThrow(E_OUTOFMEMORY);
    SysFreeString(*value);
    *value = trimmed;
  });
}

bool CrackUrl(CUrlCracker& url, const char16_t* text, DWORD flags) {
  if (!text) {
    url.Clear();
    return false;
  }
  return CrackUrl(url, std::u16string_view(text), flags);
}

bool CrackUrl(CUrlCracker& url, std::u16string_view text, DWORD flags) {
  // Clearing before the guarded call keeps parts of an earlier URL from remaining when the new
  // text cannot be split.
  url.Clear();
  return RunGuarded(false, kTraceId, 70, [&] { return url.CrackUrl(text, flags); });
}
