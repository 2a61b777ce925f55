#include "engine/rules/EcmaScriptSyntax.h"

namespace {

constexpr size_t npos = std::u16string_view::npos;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t At(std::u16string_view p, size_t i) { return i < p.size() ? p[i] : u'\0'; }

NonEcmaScriptConstruct Found(size_t offset, size_t length, const char* what) { return {offset, length, what}; }

// The length from `start` up to and including the next ")" (or to the end).
size_t UpToClose(std::u16string_view p, size_t start) {
  const size_t close = p.find(u')', start);
  return close == npos ? p.size() - start : close + 1 - start;
}

// Escapes to which PCRE2 gives a meaning that ECMAScript has not (it reads most of them as the
// plain letter): what the author meant cannot be told, so none is taken.
const char* EscapeMeaning(char16_t letter) {
  switch (letter) {
    case u'A': case u'Z': case u'z': case u'G': return "an anchor ECMAScript does not have";
    case u'Q': case u'E': return "\\Q..\\E quoting";
    case u'p': case u'P': return "a Unicode property";
    case u'K': return "a match-start reset";
    case u'R': return "a newline sequence";
    case u'X': return "a grapheme cluster";
    case u'N': return "a PCRE2 escape";
    case u'h': case u'H': return "horizontal white space";
    // ECMAScript's "\v" is the vertical tab alone.
    case u'v': case u'V': return "vertical white space";
    case u'a': case u'e': case u'o': return "a PCRE2 character escape";
    case u'g': case u'k': return "a PCRE2 back reference";
    default: return nullptr;
  }
}

// A group opened by "(?" at `open`: ECMAScript knows only "(?:", "(?=" and "(?!".
std::optional<NonEcmaScriptConstruct> GroupConstruct(std::u16string_view p, size_t open) {
  const char16_t c = At(p, open + 2);
  switch (c) {
    case u':': case u'=': case u'!': case u'\0': return std::nullopt;
    case u'<':
      if (At(p, open + 3) == u'=' || At(p, open + 3) == u'!') return Found(open, 4, "lookbehind");
      return Found(open, 3, "a named group");
    case u'\'': return Found(open, 3, "a named group");
    case u'P': return Found(open, 3, "a Perl-form named group");
    case u'#': return Found(open, 3, "a comment group");
    case u'>': return Found(open, 3, "an atomic group");
    case u'(': return Found(open, 3, "a conditional group");
    case u'|': return Found(open, 3, "a branch-reset group");
    case u'*': return Found(open, 3, "a non-atomic lookaround");
    case u'C': return Found(open, UpToClose(p, open), "a callout");
    case u'R': case u'&': return Found(open, UpToClose(p, open), "recursion");
    default: break;
  }
  if (IsDigit(c) || ((c == u'+' || c == u'-') && IsDigit(At(p, open + 3))))
    return Found(open, UpToClose(p, open), "recursion");
  // Letters, "-" and "^" up to ")" or ":".
  size_t end = open + 2;
  while (end < p.size() && p[end] != u')' && p[end] != u':') ++end;
  return Found(open, (end < p.size() ? end + 1 : end) - open, "inline options");
}

// Past the end of "{n}", "{n,}" or "{n,m}" at `open`, or npos when the brace is a plain one.
size_t QuantifierEnd(std::u16string_view p, size_t open) {
  size_t i = open + 1;
  const size_t digits = i;
  while (IsDigit(At(p, i))) ++i;
  if (i == digits) return npos;
  if (At(p, i) == u',') {
    ++i;
    while (IsDigit(At(p, i))) ++i;
  }
  return At(p, i) == u'}' ? i + 1 : npos;
}

// Past the end of a POSIX class "[:name:]" (or "[.x.]", "[=x=]") at `open` inside a class, read
// the way PCRE2 reads one; npos when PCRE2 takes the bracket as a plain character.
size_t PosixClassEnd(std::u16string_view p, size_t open) {
  const char16_t terminator = p[open + 1];
  for (size_t i = open + 2; i < p.size(); ++i) {
    if (p[i] == u'\\' && (At(p, i + 1) == u']' || At(p, i + 1) == u'\\')) {
      ++i;
    } else if ((p[i] == u'[' && At(p, i + 1) == terminator) || p[i] == u']') {
      return npos;
    } else if (p[i] == terminator && At(p, i + 1) == u']') {
      return i + 2;
    }
  }
  return npos;
}

}  // namespace

std::optional<NonEcmaScriptConstruct> FindNonEcmaScriptConstruct(std::u16string_view p) {
  bool inClass = false;
  bool quantified = false;  // the last item was a greedy quantifier, which a "+" makes possessive
  size_t quantifierStart = 0;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'\\') {
      if (i + 1 == p.size()) return std::nullopt;  // a lone backslash does not compile anyway
      if (const char* what = EscapeMeaning(p[i + 1])) return Found(i, 2, what);
      quantified = false;
      i += 2;
      continue;
    }
    if (inClass) {
      if (c == u'[' && (At(p, i + 1) == u':' || At(p, i + 1) == u'.' || At(p, i + 1) == u'=')) {
        if (const size_t end = PosixClassEnd(p, i); end != npos) return Found(i, end - i, "a POSIX class");
      }
      // "[]" and "[^]" close at once, in ECMAScript and in the matcher alike.
      if (c == u']') inClass = false;
      ++i;
      continue;
    }
    switch (c) {
      case u'[':
        inClass = true;
        quantified = false;
        ++i;
        break;
      case u'(':
        quantified = false;
        if (At(p, i + 1) == u'?') {
          if (auto found = GroupConstruct(p, i)) return found;
          i += 2;
        } else if (At(p, i + 1) == u'*') {
          return Found(i, UpToClose(p, i), "a PCRE2 verb");
        } else {
          ++i;
        }
        break;
      case u'*':
      case u'+':
      case u'?':
        if (quantified) {
          if (c == u'+') return Found(quantifierStart, i + 1 - quantifierStart, "a possessive quantifier");
          quantified = false;  // "?" makes it lazy, which ECMAScript has
        } else {
          quantified = true;
          quantifierStart = i;
        }
        ++i;
        break;
      case u'{':
        if (const size_t end = QuantifierEnd(p, i); end != npos) {
          quantified = true;
          quantifierStart = i;
          i = end;
        } else {
          quantified = false;
          ++i;
        }
        break;
      default:
        quantified = false;
        ++i;
    }
  }
  return std::nullopt;
}
