/*
 * Splits a URL text into its parts and joins such parts into a text again. CrackUrl leaves the cut
 * between scheme, authority and rest to SplitUrlAuthority, then parts user from password and path
 * from extra, and decodes them if asked before checking them. It fills a local object and takes it
 * over only when the checks have passed, so a failure leaves this one empty. CreateUrl goes the
 * other way, escaping the delimiters inside user name, password and path, and the setters apply
 * the same length limits as the crack.
 */
#include "framework/UrlCracker.h"

#include <array>

#include "platform/win32/TextConvert.h"
#include "platform/win32/UrlAuthority.h"

namespace {

struct SchemeRow {
  std::u16string_view name;
  UrlScheme scheme;
  uint16_t defaultPort;
};

// Read by name when cracking and by number in DefaultPort, so names and numbers must both stay
// unique.
constexpr std::array<SchemeRow, 8> kSchemes{{
    {u"ftp", URL_SCHEME_FTP, 21},
    {u"gopher", URL_SCHEME_GOPHER, 70},
    {u"http", URL_SCHEME_HTTP, 80},
    {u"https", URL_SCHEME_HTTPS, 443},
    {u"file", URL_SCHEME_FILE, URL_INVALID_PORT_NUMBER},
    {u"news", URL_SCHEME_NEWS, URL_INVALID_PORT_NUMBER},
    {u"mailto", URL_SCHEME_MAILTO, URL_INVALID_PORT_NUMBER},
    {u"socks", URL_SCHEME_SOCKS, 1080},
}};


bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int HexValue(char16_t c) { return IsAsciiDigit(c) ? c - u'0' : AsciiLower(c) - u'a' + 10; }
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// A host name as written or decoded: no white space, no delimiters, brackets only around an IPv6
// literal.
bool IsValidHost(std::u16string_view host) {
  if (host.size() > URL_MAX_HOST_NAME_LENGTH) return false;
  if (!host.empty() && host.front() == u'[') {
    // At least one character must stand between the brackets. Only the characters are checked, not
    // the grouping of the address.
    if (host.size() < 3 || host.back() != u']') return false;
    for (char16_t c : host.substr(1, host.size() - 2))
      if (!IsHexDigit(c) && c != u':' && c != u'.') return false;
    return true;
  }
  for (char16_t c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::u16string_view(u"/\\?#@[]<>\"^`{|}:").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

// One UTF-8 sequence at bytes[i], or 0 when none starts there (bad lead, continuation, overlong
// form, surrogate or beyond U+10FFFF).
size_t DecodeUtf8At(const std::string& bytes, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = b(i);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
  // byte such as 0xA9 matches no pattern and gives 0.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > bytes.size()) return 0;
  cp = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 is 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // The smallest value for each length rules out overlong forms: C0 AF would give 0x2F, which is
  // below 0x80.
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// "%XX" runs become bytes read as UTF-8; a byte that starts no UTF-8 sequence becomes the
// character of the same number. Malformed escapes stay as written.
std::u16string Unescape(std::u16string_view in) {
  auto escapeAt = [&](size_t i) {
    return i + 2 < in.size() && in[i] == u'%' && IsHexDigit(in[i + 1]) && IsHexDigit(in[i + 2]);
  };
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (!escapeAt(i)) {
      out.push_back(in[i++]);
      continue;
    }
    std::string bytes;
    // The whole run is gathered before decoding, since one character may span several escapes:
    // "%C3%A9" is a single "é".
    for (; escapeAt(i); i += 3) bytes.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
    for (size_t k = 0; k < bytes.size();) {
      char32_t cp = 0;
      const size_t n = DecodeUtf8At(bytes, k, cp);
      if (n == 0) {
        // Only one byte is consumed, so decoding picks up again at the next: "%E9" alone becomes
        // U+00E9.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[k++])));
        continue;
      }
      k += n;
      if (cp >= 0x10000) {
        // Beyond U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D
        // and DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
  }
  return out;
}

void AppendEscapedByte(std::u16string& out, unsigned char b) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out.push_back(u'%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Characters of `delimiters` always go out as %XX, so that the rebuilt text splits as the parts
// were; with `escapeUnsafe` also white space, controls, non-ASCII and the unsafe punctuation.
void AppendPart(std::u16string& out, std::u16string_view part, std::u16string_view delimiters, bool escapeUnsafe) {
  // A "%" already in the part goes out as it stands unless listed in `delimiters`, so escapes kept
  // by a crack without decoding are not escaped twice.
  for (size_t i = 0; i < part.size(); ++i) {
    const char16_t c = part[i];
    if (delimiters.find(c) != std::u16string_view::npos) {
      // The cast keeps one byte, so `delimiters` must hold ASCII only.
      AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else if (escapeUnsafe && c >= 0x80) {
      // A surrogate pair is converted as one character, because its halves have no UTF-8 form of
      // their own; the index then skips the second half.
      size_t n = (c >= 0xD800 && c <= 0xDBFF && i + 1 < part.size()) ? 2 : 1;
      for (char b : Utf16ToUtf8(part.substr(i, n))) AppendEscapedByte(out, static_cast<unsigned char>(b));
      i += n - 1;
    } else if (escapeUnsafe && (c <= 0x20 || c == 0x7F ||
                                std::u16string_view(u"\"<>\\^`{|}").find(c) != std::u16string_view::npos)) {
      AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
}

bool ParsePort(std::u16string_view text, uint16_t& port) {
  // Five digits reach 99999 at most, so the sum cannot overflow; 65535 passes and 65536 fails.
  // `port` is written only on success.
  if (text.size() > 5) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + (c - u'0');
  }
  if (value > 0xFFFF) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

uint16_t CUrlCracker::DefaultPort(UrlScheme scheme) {
  for (const SchemeRow& row : kSchemes)
    if (row.scheme == scheme) return row.defaultPort;
  return URL_INVALID_PORT_NUMBER;
}

void CUrlCracker::Clear() { *this = CUrlCracker(); }

bool CUrlCracker::CrackUrl(std::u16string_view text, DWORD flags) {
  Clear();
  for (char16_t c : text)
    if (IsControl(c)) return false;
  CUrlCracker url;

  // The split a browser makes: in an http(s) URL "\" ends the authority as "/" does.
  UrlAuthorityParts parts;
  if (!SplitUrlAuthority(text, &parts) || parts.scheme.size() > URL_MAX_SCHEME_LENGTH) return false;
  url.schemeName_ = std::move(parts.scheme);
  // A name not in the table leaves URL_SCHEME_UNKNOWN, which is accepted as long as the URL has an
  // authority.
  for (const SchemeRow& row : kSchemes)
    if (EqualsIgnoreAsciiCase(url.schemeName_, row.name)) url.scheme_ = row.scheme;
  const std::u16string_view rest = parts.rest;

  if (parts.hasAuthority) {
    url.hasAuthority_ = true;
    if (parts.hasUserInfo) {
      const std::u16string_view userInfo = parts.userInfo;
      // The first colon splits, so "a:b:c" is user "a" with password "b:c".
      const size_t split = userInfo.find(u':');
      url.userName_ = std::u16string(userInfo.substr(0, split));
      if (split != std::u16string_view::npos) url.password_ = std::u16string(userInfo.substr(split + 1));
    }
    url.port_ = DefaultPort(url.scheme_);
    if (parts.hasPort && !parts.port.empty() && !ParsePort(parts.port, url.port_)) return false;
    url.hostName_ = std::move(parts.host);
  } else if (url.scheme_ != URL_SCHEME_MAILTO && url.scheme_ != URL_SCHEME_NEWS) {
    return false;
  }

  // Whichever of the two comes first starts the extra part, so a "?" after "#" stays in the
  // fragment.
  const size_t extra = rest.find_first_of(u"?#");
  url.urlPath_ = std::u16string(rest.substr(0, extra));
  if (extra != std::u16string_view::npos) url.extraInfo_ = std::u16string(rest.substr(extra));

  // Decoding has to follow the split: a "%3F" in the path becomes "?" there without starting a
  // query.
  if (flags & (URL_ESCAPE | URL_DECODE)) {
    url.userName_ = Unescape(url.userName_);
    url.password_ = Unescape(url.password_);
    url.hostName_ = Unescape(url.hostName_);
    url.urlPath_ = Unescape(url.urlPath_);
    url.extraInfo_ = Unescape(url.extraInfo_);
  }
  // Checked after decoding, so an escaped "/" in the host is refused too, and the limits count
  // decoded characters.
  if (!IsValidHost(url.hostName_) || url.userName_.size() > URL_MAX_USER_NAME_LENGTH ||
      url.password_.size() > URL_MAX_PASSWORD_LENGTH || url.urlPath_.size() > URL_MAX_PATH_LENGTH ||
      url.extraInfo_.size() > URL_MAX_EXTRA_LENGTH)
    return false;
  *this = std::move(url);
  return true;
}

// Builds the text just to measure it. The terminator is not counted, so the buffer for CreateUrl
// needs one more; without a scheme the answer is 0.
size_t CUrlCracker::GetUrlLength(DWORD flags) const {
  std::u16string text;
  CreateUrl(text, 0xFFFFFFFFu, flags);
  return text.size();
}

bool CUrlCracker::CreateUrl(std::u16string& out, DWORD maxLength, DWORD flags) const {
  if (schemeName_.empty()) return false;
  const bool escapeUnsafe = (flags & URL_ESCAPE) && !(flags & URL_NO_ENCODE);
  std::u16string text = schemeName_;
  text += u':';
  if (hasAuthority_) {
    text += u"//";
    if (!userName_.empty() || !password_.empty()) {
      AppendPart(text, userName_, u":@/?#", false);
      if (!password_.empty()) {
        text += u':';
        AppendPart(text, password_, u":@/?#", false);
      }
      text += u'@';
    }
    text += hostName_;
    // A port equal to the default is dropped: https with 443 shows none, with 8443 it shows
    // ":8443".
    if (port_ != URL_INVALID_PORT_NUMBER && port_ != DefaultPort(scheme_)) {
      text += u':';
      text += Utf8ToUtf16(std::to_string(port_));
    }
  }
  AppendPart(text, urlPath_, u"?#", escapeUnsafe);
  // No delimiters here, since the part's own leading "?" or "#" must survive.
  AppendPart(text, extraInfo_, u"", escapeUnsafe);
  if (text.size() + 1 > maxLength) return false;
  out = std::move(text);
  return true;
}

bool CUrlCracker::SetUserName(std::u16string_view value) {
  if (value.size() > URL_MAX_USER_NAME_LENGTH) return false;
  userName_ = value;
  return true;
}

bool CUrlCracker::SetPassword(std::u16string_view value) {
  if (value.size() > URL_MAX_PASSWORD_LENGTH) return false;
  password_ = value;
  return true;
}

// CreateUrl puts the path straight behind the host and port, so after a host the value must bring
// its own leading "/".
bool CUrlCracker::SetUrlPath(std::u16string_view value) {
  if (value.size() > URL_MAX_PATH_LENGTH) return false;
  urlPath_ = value;
  return true;
}

// The leading "?" or "#" belongs to the value; CreateUrl adds none.
bool CUrlCracker::SetExtraInfo(std::u16string_view value) {
  if (value.size() > URL_MAX_EXTRA_LENGTH) return false;
  extraInfo_ = value;
  return true;
}
