// How a browser splits a URL up to its path: "<scheme>:", then "//" and the authority up to the
// first "/", "?" or "#"; the user information is what comes before the authority's last "@", the
// port what follows its last ":" outside an IPv6 literal. In an http or https URL a browser reads
// "\" as "/" up to the query or fragment, so "https://evil.test\@bank.example/" goes to evil.test,
// not bank.example: the split reads it the same way. The URL cracker and the vault service's
// host matching both split here, so that neither can be told another host than the browser visits.
#pragma once

#include <string>
#include <string_view>

struct UrlAuthorityParts {
  std::u16string scheme;      // as written, without the ":"
  bool hasAuthority = false;  // "//" follows the scheme
  bool hasUserInfo = false;   // the authority holds an "@"
  std::u16string userInfo;    // before the last "@"
  std::u16string host;        // as written; an IPv6 literal keeps its brackets
  bool hasPort = false;       // a port ":" follows the host
  std::u16string port;        // after that ":", possibly empty
  std::u16string rest;        // path, query and fragment (all of the text after ":" without "//")
};

// "http" and "https" in any case: the schemes whose URLs read "\" as "/".
bool IsWebUrlScheme(std::u16string_view scheme);

// False (and `out` cleared) when the text does not begin with a scheme name (a letter, then
// letters, digits, "+", "-" or ".") and ":".
bool SplitUrlAuthority(std::u16string_view url, UrlAuthorityParts* out);
