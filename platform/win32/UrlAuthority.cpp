/*
 * Splits a URL by searching for its delimiters; only the scheme name is validated, and nothing is
 * decoded. The steps build on each other: backslashes are folded first, then the authority is
 * bounded, then user information and port are cut from its two ends, and what is left is the host.
 */
#include "platform/win32/UrlAuthority.h"

#include "platform/win32/TextConvert.h"

namespace {

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsSchemeName(std::u16string_view name) {
  if (name.empty() || !IsAsciiAlpha(name[0])) return false;
  for (char16_t c : name)
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  return true;
}

}  // namespace

bool IsWebUrlScheme(std::u16string_view scheme) {
  return EqualsIgnoreAsciiCase(scheme, u"http") || EqualsIgnoreAsciiCase(scheme, u"https");
}

bool SplitUrlAuthority(std::u16string_view url, UrlAuthorityParts* out) {
  *out = UrlAuthorityParts();
  const size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || !IsSchemeName(url.substr(0, colon))) return false;
  UrlAuthorityParts parts;
  parts.scheme = std::u16string(url.substr(0, colon));
  std::u16string rest(url.substr(colon + 1));
  // Must precede the "//" test, so that "http:\\a\b" becomes "//a/b" and has the authority "a".
  if (IsWebUrlScheme(parts.scheme)) {
    const size_t extra = rest.find_first_of(u"?#");
    for (size_t i = 0; i < rest.size() && i < extra; ++i)
      if (rest[i] == u'\\') rest[i] = u'/';
  }
  if (rest.starts_with(u"//")) {
    parts.hasAuthority = true;
    const size_t end = rest.find_first_of(u"/?#", 2);
    // `end` counts from the start of `rest`: in "//a:80/x" it is 6, so the length is 4.
    std::u16string_view authority = std::u16string_view(rest).substr(2, end == std::u16string::npos ? end : end - 2);
    // Cut before the port is sought, since user information may hold a ":" of its own.
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
      parts.hasUserInfo = true;
      parts.userInfo = std::u16string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    size_t portColon = authority.rfind(u':');
    const size_t bracket = authority.rfind(u']');
    // In "[::1]" the last ":" (2) is before the "]" (4), so there is no port; in "[::1]:80" it is
    // at 5.
    if (portColon != std::u16string_view::npos && bracket != std::u16string_view::npos && portColon < bracket)
      portColon = std::u16string_view::npos;
    if (portColon != std::u16string_view::npos) {
      parts.hasPort = true;
      parts.port = std::u16string(authority.substr(portColon + 1));
      authority = authority.substr(0, portColon);
    }
    parts.host = std::u16string(authority);
    // `authority` points into `rest`, so the host has to be copied before this erase.
    rest.erase(0, end == std::u16string::npos ? rest.size() : end);
  }
  parts.rest = std::move(rest);
  *out = std::move(parts);
  return true;
}
