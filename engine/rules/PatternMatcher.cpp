#include "engine/rules/PatternMatcher.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/rules/EcmaScriptSyntax.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr uint32_t kCompileOptions = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF |
                                     PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                                     PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
// A pattern that backtracks without end must not hang a page analysis: after this many steps the
// match gives up and counts as an error.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
// The match limit also stands in the compiled pattern, so that a JIT match needs no context: the
// lower of the pattern's limit and the context's holds, the same number either way.
constexpr std::u16string_view kMatchLimitPrefix = u"(*LIMIT_MATCH=1000000)";
constexpr uint32_t DigitsOf(std::u16string_view text) {
  uint32_t value = 0;
  for (char16_t c : text)
    if (c >= u'0' && c <= u'9') value = value * 10 + static_cast<uint32_t>(c - u'0');
  return value;
}
static_assert(DigitsOf(kMatchLimitPrefix) == kMatchLimit, "the pattern's limit and the context's must agree");

// PCRE2 wants a real pointer even for an empty text.
PCRE2_SPTR16 Units(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR16>(text.empty() ? u"" : text.data());
}

// Every thread's match data, freed when the module goes. The threads keep plain pointers: a
// thread_local with a destructor would make the C library refuse to unload the module, and the
// module's teardown would then run after its statics were gone.
struct MatchDataRegistry {
  std::mutex lock;
  std::vector<pcre2_match_data_16*> all;
  ~MatchDataRegistry() {
    for (pcre2_match_data_16* data : all) pcre2_match_data_free_16(data);
  }
};

MatchDataRegistry& Registry() {
  static MatchDataRegistry registry;
  return registry;
}

// The thread's match data and its size in one trivially destroyed object: one thread-local
// address to find (under position-independent code each lookup is a call).
struct ThreadMatchSlot {
  pcre2_match_data_16* held = nullptr;
  uint32_t pairs = 0;
};

// Match data of at least `pairs` ovector pairs, made once per thread and kept for every match the
// thread makes; a pattern with more groups than any before grows it. Null when PCRE2 cannot
// allocate.
pcre2_match_data_16* ThreadMatchData(uint32_t pairs) {
  thread_local ThreadMatchSlot slot;
  if (slot.pairs < pairs) {
    pcre2_match_data_16* grown = pcre2_match_data_create_16(pairs, nullptr);
    if (!grown) return nullptr;
    MatchDataRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto old = std::find(registry.all.begin(), registry.all.end(), slot.held);
    if (slot.held && old != registry.all.end()) {
      *old = grown;
      pcre2_match_data_free_16(slot.held);
    } else {
      registry.all.push_back(grown);
    }
    slot.held = grown;
    slot.pairs = pairs;
  }
  return slot.held;
}

// The match limits, the same for every pattern: one context for all of them, read-only while
// matching, so any thread may use it. Never freed: a host may exit while a detection thread still
// matches; the leak checker is told so. Null when PCRE2 cannot allocate.
pcre2_match_context_16* LimitsContext() {
  static pcre2_match_context_16* context = [] {
    pcre2_match_context_16* made = pcre2_match_context_create_16(nullptr);
    if (made) {
      pcre2_set_match_limit_16(made, kMatchLimit);
      pcre2_set_depth_limit_16(made, kDepthLimit);
#if defined(__SANITIZE_ADDRESS__)
      __lsan_ignore_object(made);
#endif
    }
    return made;
  }();
  return context;
}

}  // namespace

void CPatternMatcher::CodeFree::operator()(pcre2_real_code_16* code) const { pcre2_code_free_16(code); }

CPatternMatcher::CPatternMatcher() = default;
CPatternMatcher::~CPatternMatcher() = default;
CPatternMatcher::CPatternMatcher(CPatternMatcher&&) noexcept = default;
CPatternMatcher& CPatternMatcher::operator=(CPatternMatcher&&) noexcept = default;

HRESULT CPatternMatcher::Compile(std::u16string_view pattern) {
  searchable_ = false;
  return CompileWithOptions(pattern, kCompileOptions);
}

HRESULT CPatternMatcher::CompileForSearch(std::u16string_view pattern) {
  searchable_ = true;
  return CompileWithOptions(pattern, kCompileOptions & ~(PCRE2_ANCHORED | PCRE2_ENDANCHORED));
}

HRESULT CPatternMatcher::CompileWithOptions(std::u16string_view pattern, uint32_t options) {
  code_.reset();
  jit_ = false;
  errorCode_ = 0;
  errorOffset_ = 0;
  construct_.clear();
  pattern_.assign(pattern);
  if (const std::optional<NonEcmaScriptConstruct> found = FindNonEcmaScriptConstruct(pattern)) {
    errorCode_ = kNotEcmaScript;
    errorOffset_ = found->offset;
    construct_ = std::string(found->what) + " \"" + Utf16ToUtf8(pattern.substr(found->offset, found->length)) + "\"";
    return E_INVALIDARG;
  }
  pcre2_compile_context_16* compileContext = pcre2_compile_context_create_16(nullptr);
  if (!compileContext) return E_OUTOFMEMORY;
  // ECMAScript's line terminators are CR, LF, U+2028 and U+2029; "any" is the nearest set.
  pcre2_set_newline_16(compileContext, PCRE2_NEWLINE_ANY);
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::u16string limited;
  limited.reserve(kMatchLimitPrefix.size() + pattern.size());
  limited.append(kMatchLimitPrefix).append(pattern);
  pcre2_code_16* code =
      pcre2_compile_16(Units(limited), limited.size(), options, &error, &offset, compileContext);
  pcre2_compile_context_free_16(compileContext);
  if (!code) {
    errorCode_ = error;
    // Offsets in the pattern as written.
    errorOffset_ = offset >= kMatchLimitPrefix.size() ? offset - kMatchLimitPrefix.size() : 0;
    return error == PCRE2_ERROR_HEAPLIMIT || error == PCRE2_ERROR_NOMEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
  }
  std::unique_ptr<pcre2_code_16, CodeFree> compiled(code);
  limits_ = LimitsContext();
  if (!limits_) return E_OUTOFMEMORY;
  // Without the JIT (unsupported here) the interpreter gives the same answers, only slower.
  jit_ = pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) == 0;
  groups_ = 0;
  pcre2_pattern_info_16(code, PCRE2_INFO_CAPTURECOUNT, &groups_);
  code_ = std::move(compiled);
  return S_OK;
}

CPatternMatcher::MatchData* CPatternMatcher::ThreadFullMatchData() {
  // One ovector pair is all a yes-or-no match needs.
  return ThreadMatchData(1);
}

void CPatternMatcher::MatchDataFree::operator()(MatchData* data) const { pcre2_match_data_free_16(data); }

CPatternMatcher::OwnedMatchData CPatternMatcher::NewFullMatchData() {
  return OwnedMatchData(pcre2_match_data_create_16(1, nullptr));
}

PatternResult CPatternMatcher::FullMatch(std::u16string_view text) const {
  if (!code_) return PatternResult::Error;
  return FullMatch(text, ThreadFullMatchData());
}

PatternResult CPatternMatcher::InterpretedFullMatch(std::u16string_view text, MatchData* data) const {
  static_assert(kNoMatchCode == PCRE2_ERROR_NOMATCH);
  if (!code_ || !data) return PatternResult::Error;
  const int rc = Match(text, data);
  if (rc >= 0) return PatternResult::Match;
  return rc == PCRE2_ERROR_NOMATCH ? PatternResult::NoMatch : PatternResult::Error;
}

int CPatternMatcher::Match(std::u16string_view text, pcre2_match_data_16* data) const {
  // The JIT's own entry skips the interpreter's checks; the limit in the pattern still holds.
  if (jit_) return pcre2_jit_match_16(code_.get(), Units(text), text.size(), 0, 0, data, nullptr);
  return pcre2_match_16(code_.get(), Units(text), text.size(), 0, 0, data, limits_);
}

std::string CPatternMatcher::ErrorMessage() const {
  return errorCode_ == kNotEcmaScript ? construct_ : ErrorText(errorCode_);
}

PatternResult CPatternMatcher::Search(std::u16string_view text,
                                      std::vector<std::optional<std::u16string_view>>& subMatches) const {
  subMatches.clear();
  if (!code_ || !searchable_) return PatternResult::Error;
  const uint32_t groups = groups_;
  pcre2_match_data_16* data = ThreadMatchData(groups + 1);
  if (!data) return PatternResult::Error;
  const int rc = Match(text, data);
  if (rc < 0) return rc == PCRE2_ERROR_NOMATCH ? PatternResult::NoMatch : PatternResult::Error;
  // Every group of the pattern, also those after the last one that took part (PCRE2 unsets the
  // pairs of those, up to the pattern's own group count, in a larger ovector too).
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer_16(data);
  const uint32_t pairs = groups + 1;
  subMatches.reserve(static_cast<size_t>(groups) + 1);
  for (uint32_t i = 0; i <= groups; ++i) {
    if (i >= pairs || offsets[2 * i] == PCRE2_UNSET)
      subMatches.emplace_back(std::nullopt);
    else
      subMatches.emplace_back(text.substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]));
  }
  return PatternResult::Match;
}

std::string CPatternMatcher::ErrorText(int errorCode) {
  if (errorCode == kNotEcmaScript) return "PCRE2 reads it, ECMAScript does not";
  PCRE2_UCHAR16 buffer[256];
  const int n = pcre2_get_error_message_16(errorCode, buffer, sizeof buffer / sizeof buffer[0]);
  std::string text;
  for (int i = 0; i < n; ++i) text.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
  return text;
}
