#include "engine/rules/CompiledPatterns.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Cache {
  std::mutex lock;
  uint64_t rulesFileTime = 0;
  std::unordered_map<std::u16string, std::shared_ptr<const CPatternMatcher>> byUse[2];
  std::atomic<uint64_t> compiles{0};
};

// Never destroyed: a host may exit while a detection thread still asks. It stays behind when the
// module is unloaded too, where nothing points at it any more: the leak checker is told so.
Cache& TheCache() {
  static Cache* cache = [] {
    Cache* made = new Cache;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(made);
#endif
    return made;
  }();
  return *cache;
}

}  // namespace

std::shared_ptr<const CPatternMatcher> CCompiledPatterns::Get(std::u16string_view pattern, PatternUse use,
                                                              uint64_t rulesFileTime) {
  Cache& cache = TheCache();
  auto& entries = cache.byUse[use == PatternUse::Search ? 1 : 0];
  const std::u16string key(pattern);
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.rulesFileTime != rulesFileTime) {
      for (auto& map : cache.byUse) map.clear();
      cache.rulesFileTime = rulesFileTime;
    }
    auto found = entries.find(key);
    if (found != entries.end()) return found->second;
  }
  // Compiled outside the lock; a second thread compiling the same text meanwhile costs only time.
  auto matcher = std::make_shared<CPatternMatcher>();
  if (use == PatternUse::Search)
    matcher->CompileForSearch(pattern);
  else
    matcher->Compile(pattern);
  cache.compiles.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.rulesFileTime != rulesFileTime) return matcher;  // the file changed meanwhile: not kept
  if (cache.byUse[0].size() + cache.byUse[1].size() >= kMaxEntries)
    for (auto& map : cache.byUse) map.clear();
  return entries.emplace(key, std::move(matcher)).first->second;
}

uint64_t CCompiledPatterns::CompileCount() { return TheCache().compiles.load(std::memory_order_relaxed); }
