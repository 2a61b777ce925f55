// The one regular-expression matcher of the rules: a pattern of the rules file, compiled once,
// tested against a whole text (a full match, not a search), as the rules' ECMAScript patterns are
// meant; the group matchers' signature expressions are compiled for a search instead. Every sheet,
// the engine and the rules compiler use this class, so all of them read a pattern alike.
//
// PCRE2 (16-bit, with its JIT) stands in for the ECMAScript engine. What PCRE2 reads but
// ECMAScript does not (EcmaScriptSyntax.h: inline options "(?i)", lookbehind, named and atomic
// groups, possessive quantifiers, "\Q..\E", "\p{..}", "\A", POSIX classes ...) is refused before
// PCRE2 sees it. Its options bring the rest close: anchored at both ends, \uhhhh escapes, a
// backreference to an unset group matches the empty text, "[]" matches nothing and "[^]" any
// character, "$" only at the very end, and "." stops at the line terminators CR, LF, U+2028 and
// U+2029. What it still reads differently:
// - "\s" is only the ASCII white space (ECMAScript also takes U+00A0, U+FEFF, U+2028 ... ); write
//   "[\s\u00a0]" where a no-break space may occur. "\d", "\w" and "\b" are ASCII in both.
// - "." also stops at VT, FF and U+0085, and takes a surrogate pair as one character (ECMAScript
//   without the u flag takes two units). Texts with lone surrogates are matched, never refused.
// - "\0" followed by digits is octal.
// The rules compiler refuses patterns that do not compile, so the reader meets them only in
// damaged or hand-made files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/WinTypes.h"

struct pcre2_real_code_16;
struct pcre2_real_match_context_16;
struct pcre2_real_match_data_16;
// PCRE2's JIT entry as pcre2.h declares it, so that a label scan calls it without a call of ours
// around every pattern.
extern "C" int pcre2_jit_match_16(const pcre2_real_code_16*, const uint16_t*, size_t, size_t, uint32_t,
                                  pcre2_real_match_data_16*, pcre2_real_match_context_16*);

enum class PatternResult {
  Match,
  NoMatch,
  Error,  // the pattern did not compile, or the match gave up (backtracking limit)
};

class CPatternMatcher {
 public:
  CPatternMatcher();
  ~CPatternMatcher();
  CPatternMatcher(CPatternMatcher&&) noexcept;
  CPatternMatcher& operator=(CPatternMatcher&&) noexcept;
  CPatternMatcher(const CPatternMatcher&) = delete;
  CPatternMatcher& operator=(const CPatternMatcher&) = delete;

  // S_OK, or E_INVALIDARG for a pattern that does not compile or is not ECMAScript (its error kept
  // for traces). E_OUTOFMEMORY when PCRE2 cannot allocate.
  HRESULT Compile(std::u16string_view pattern);
  bool IsCompiled() const { return code_ != nullptr; }
  const std::u16string& Pattern() const { return pattern_; }
  // PCRE2's error number (kNotEcmaScript for a construct refused before PCRE2) and the offset in
  // the pattern where compiling failed.
  int ErrorCode() const { return errorCode_; }
  size_t ErrorOffset() const { return errorOffset_; }
  // What was wrong, for tools: PCRE2's message, or the construct refused and its text.
  std::string ErrorMessage() const;

  // Match data of the calling thread for FullMatch; a scan over many patterns fetches it once.
  // Null when PCRE2 cannot allocate.
  using MatchData = pcre2_real_match_data_16;
  static MatchData* ThreadFullMatchData();
  // Match data for FullMatch owned by a caller that matches on one thread at a time (a pass of
  // label matching keeps one for all its labels). Null when PCRE2 cannot allocate.
  struct MatchDataFree {
    void operator()(MatchData* data) const;
  };
  using OwnedMatchData = std::unique_ptr<MatchData, MatchDataFree>;
  static OwnedMatchData NewFullMatchData();

  // Whether the pattern matches the whole text. Safe from several threads at once.
  PatternResult FullMatch(std::u16string_view text) const;
  // The same with match data from ThreadFullMatchData or NewFullMatchData (Error for null).
  PatternResult FullMatch(std::u16string_view text, MatchData* data) const {
    if (!jit_ || !code_ || !data) return InterpretedFullMatch(text, data);
    return JitFullMatch(JitEntry{code_.get()}, text, data);
  }

  // What a scan over many patterns keeps of each to call the JIT without reading the matcher: its
  // code, which holds its match limit. Null without the JIT (or code); FullMatch answers then.
  struct JitEntry {
    const pcre2_real_code_16* code = nullptr;
  };
  JitEntry Jit() const { return jit_ && code_ ? JitEntry{code_.get()} : JitEntry{}; }
  // FullMatch through an entry with code, and non-null data.
  static PatternResult JitFullMatch(JitEntry entry, std::u16string_view text, MatchData* data) {
    const int rc = pcre2_jit_match_16(entry.code, reinterpret_cast<const uint16_t*>(text.empty() ? u"" : text.data()),
                                      text.size(), 0, 0, data, nullptr);
    return rc >= 0 ? PatternResult::Match : rc == kNoMatchCode ? PatternResult::NoMatch : PatternResult::Error;
  }

  // The same pattern compiled to be searched for anywhere in a text, as ECMAScript's search does
  // (the group matchers' signatures); results as Compile's.
  HRESULT CompileForSearch(std::u16string_view pattern);
  // The leftmost match: `subMatches` gets the whole match first, then every capture group in
  // order (nullopt for a group that took no part). Error also after Compile (anchored at both
  // ends). Throws std::bad_alloc when the list cannot grow.
  PatternResult Search(std::u16string_view text, std::vector<std::optional<std::u16string_view>>& subMatches) const;

  // The PCRE2 message of an error number, for tools.
  static std::string ErrorText(int errorCode);

  // What PCRE2's match answers when the pattern does not match (PCRE2_ERROR_NOMATCH).
  static constexpr int kNoMatchCode = -1;
  // No PCRE2 compile error has this number (theirs run from 101).
  static constexpr int kNotEcmaScript = 1000;

 private:
  struct CodeFree {
    void operator()(pcre2_real_code_16* code) const;
  };
  HRESULT CompileWithOptions(std::u16string_view pattern, uint32_t options);
  // FullMatch without the JIT (or without code or match data).
  PatternResult InterpretedFullMatch(std::u16string_view text, MatchData* data) const;
  // PCRE2's answer for the whole text, into `data`.
  int Match(std::u16string_view text, pcre2_real_match_data_16* data) const;

  // What a match reads comes first and lives in the matcher itself: a scan over a sheet's
  // patterns walks them in a row, and a separate block per pattern cost a cache miss each.
  std::unique_ptr<pcre2_real_code_16, CodeFree> code_;
  // The interpreter's limits (depth as well), shared by every pattern, never freed.
  pcre2_real_match_context_16* limits_ = nullptr;
  uint32_t groups_ = 0;  // capture groups of the pattern
  bool jit_ = false;
  bool searchable_ = false;
  std::u16string pattern_;
  int errorCode_ = 0;
  size_t errorOffset_ = 0;
  std::string construct_;  // the refused construct, when errorCode_ is kNotEcmaScript
};
