// The compiled form of every expression the rules data holds (group patterns, pattern values,
// signature expressions), shared by the categorisers and the group matchers: each text is
// compiled once while the same rules file stays loaded, however many forms and pages ask for it.
// A rules file of another time empties the cache. Safe from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/rules/PatternMatcher.h"

enum class PatternUse {
  FullMatch,  // CPatternMatcher::Compile: the whole text must match
  Search,     // CPatternMatcher::CompileForSearch: found anywhere, with sub-matches
};

class CCompiledPatterns {
 public:
  // The pattern compiled for the use; a pattern that does not compile is kept too (not compiled,
  // so every match reports Error) and not compiled again. `rulesFileTime` is the store's
  // GetRulesFileTime. Throws std::bad_alloc.
  static std::shared_ptr<const CPatternMatcher> Get(std::u16string_view pattern, PatternUse use,
                                                    uint64_t rulesFileTime);
  // How many compiles the cache has made, for tests and benchmarks.
  static uint64_t CompileCount();

  // Past this many entries the cache starts again, so damaged data cannot grow it without end.
  static constexpr size_t kMaxEntries = 4096;
};
