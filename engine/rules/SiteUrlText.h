// The texts by which the preferences and URL-based data sheets key a page: the site (a host or a
// suffix of it) and the site with the page's path.
#pragma once

#include <string>
#include <string_view>

#include "engine/rules/PatternMatcher.h"
#include "engine/rules/PayloadReader.h"
#include "framework/UrlCracker.h"

struct SiteUrlTexts {
  std::u16string site;  // without leading dots and trailing "/"
  std::u16string full;  // lower case, without trailing "/"
};

// full := site followed by the URL's path. When that is the site alone (the URL has no path),
// full is the whole URL text without its scheme, the "://" and the "www" of a leading "www."
// instead (".example.com"), so that its query still counts.
SiteUrlTexts FormSiteUrlTexts(std::u16string_view site, const CUrlCracker& url, std::u16string_view urlText);

void TrimLeading(std::u16string& text, char16_t c);
void TrimTrailing(std::u16string& text, char16_t c);

// The pattern text of a site record (a sheet string), compiled into `pattern`. E_FAIL when the text
// is missing or empty; a pattern that does not compile is traced and keeps its place (a lookup that
// reaches it gives up there).
HRESULT ReadSitePattern(CPayloadReader& reader, CPatternMatcher& pattern, const GUID& traceId);
