// The URL structure of the platform's URL cracker: a URL text split into scheme (with its number),
// user name, password, host, port, path and extra information (query and fragment), and rebuilt
// from those parts as "<scheme>://<user>:<password>@<host>:<port><path><extra>". The text is split
// as a browser splits it (platform/win32/UrlAuthority.h): in an http or https URL "\" reads as "/"
// up to the query, so it ends the authority and the path holds "/" in its place.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

// Scheme numbers as the platform numbers them.
enum UrlScheme : int32_t {
  URL_SCHEME_UNKNOWN = -1,
  URL_SCHEME_FTP = 0,
  URL_SCHEME_GOPHER = 1,
  URL_SCHEME_HTTP = 2,
  URL_SCHEME_HTTPS = 3,
  URL_SCHEME_FILE = 4,
  URL_SCHEME_NEWS = 5,
  URL_SCHEME_MAILTO = 6,
  URL_SCHEME_SOCKS = 7,
};

// Crack: URL_ESCAPE or URL_DECODE turn %XX sequences of the parts into characters after splitting.
// Create: URL_ESCAPE writes unsafe characters of path and extra as %XX, unless URL_NO_ENCODE.
constexpr DWORD URL_ESCAPE = 0x1;
constexpr DWORD URL_NO_ENCODE = 0x2;
constexpr DWORD URL_DECODE = 0x4;

// Longest part the structure holds; a longer one fails the crack.
constexpr size_t URL_MAX_SCHEME_LENGTH = 32;
constexpr size_t URL_MAX_HOST_NAME_LENGTH = 256;
constexpr size_t URL_MAX_USER_NAME_LENGTH = 128;
constexpr size_t URL_MAX_PASSWORD_LENGTH = 128;
constexpr size_t URL_MAX_PATH_LENGTH = 2048;
constexpr size_t URL_MAX_EXTRA_LENGTH = 2048;
// Buffer size, terminator included, that every URL of the platform fits.
constexpr DWORD URL_MAX_URL_LENGTH = 2084;

constexpr uint16_t URL_INVALID_PORT_NUMBER = 0;

class CUrlCracker {
 public:
  void Clear();

  // Splits `text`; false (and the structure cleared) when it is not a URL: no scheme, a scheme other
  // than mailto and news without "//", control characters, a bad port or host, a part too long.
  bool CrackUrl(std::u16string_view text, DWORD flags = 0);
  // The URL text into `out` when it fits a buffer of `maxLength` characters with its terminator;
  // otherwise false and `out` unchanged.
  bool CreateUrl(std::u16string& out, DWORD maxLength, DWORD flags = 0) const;
  size_t GetUrlLength(DWORD flags = 0) const;

  UrlScheme GetScheme() const { return scheme_; }
  const std::u16string& GetSchemeName() const { return schemeName_; }
  const std::u16string& GetUserName() const { return userName_; }
  const std::u16string& GetPassword() const { return password_; }
  const std::u16string& GetHostName() const { return hostName_; }
  // The written port, else the scheme's default (URL_INVALID_PORT_NUMBER when it has none).
  uint16_t GetPortNumber() const { return port_; }
  // Begins with "/" when the URL has a path after its host.
  const std::u16string& GetUrlPath() const { return urlPath_; }
  // From the "?" or "#" on.
  const std::u16string& GetExtraInfo() const { return extraInfo_; }

  // False (nothing changed) for a text longer than the part may be.
  bool SetUserName(std::u16string_view value);
  bool SetPassword(std::u16string_view value);
  bool SetUrlPath(std::u16string_view value);
  bool SetExtraInfo(std::u16string_view value);

  // The port a scheme uses when none is written.
  static uint16_t DefaultPort(UrlScheme scheme);

 private:
  UrlScheme scheme_ = URL_SCHEME_UNKNOWN;
  bool hasAuthority_ = false;  // "//" after the scheme
  std::u16string schemeName_;
  std::u16string userName_;
  std::u16string password_;
  std::u16string hostName_;
  uint16_t port_ = URL_INVALID_PORT_NUMBER;
  std::u16string urlPath_;
  std::u16string extraInfo_;
};
