// PCRE2 reads more than the ECMAScript the rules' patterns are written in. This finds what it
// would accept but ECMAScript refuses or reads otherwise, with ECMAScript as the platform's
// regular-expression library knows it (no lookbehind, no named groups): groups other than "(",
// "(?:", "(?=" and "(?!", verbs "(*..)", possessive quantifiers, POSIX classes and the escapes
// that PCRE2 alone gives a meaning. The matcher refuses a pattern that uses one, so the rules
// compiler and the plug-in agree on what a pattern is.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct NonEcmaScriptConstruct {
  size_t offset;     // where it begins, in UTF-16 units
  size_t length;     // the units it spans (for the error text)
  const char* what;  // "lookbehind", "inline options" ...
};

// The first such construct. Nothing when the pattern's syntax is ECMAScript's, or when it is no
// pattern at all in either (left to PCRE2 to report).
std::optional<NonEcmaScriptConstruct> FindNonEcmaScriptConstruct(std::u16string_view pattern);
