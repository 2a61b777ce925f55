// The shared compiled expressions: one compile per text and use while a rules file stays loaded,
// a failed compile kept as a failure, a new file or a full cache starting again, and many
// threads asking at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/rules/CompiledPatterns.h"

namespace {

// Every test uses rules-file times of its own, so the others' entries never count here.
TEST(CompiledPatternsTest, EachTextAndUseIsCompiledOnceWhileTheFileStays) {
  constexpr uint64_t kFile = 0x7E570001;
  const uint64_t before = CCompiledPatterns::CompileCount();
  auto full = CCompiledPatterns::Get(u"1:1:0(;.*)?", PatternUse::FullMatch, kFile);
  EXPECT_EQ(CCompiledPatterns::Get(u"1:1:0(;.*)?", PatternUse::FullMatch, kFile), full);
  EXPECT_EQ(full->FullMatch(u"1:1:0;2:3:0"), PatternResult::Match);
  EXPECT_EQ(full->FullMatch(u"x1:1:0"), PatternResult::NoMatch) << "the whole text";
  auto search = CCompiledPatterns::Get(u"1:1:0(;.*)?", PatternUse::Search, kFile);
  EXPECT_NE(search, full) << "a search is compiled apart";
  std::vector<std::optional<std::u16string_view>> subMatches;
  EXPECT_EQ(search->Search(u"x1:1:0", subMatches), PatternResult::Match);
  EXPECT_EQ(CCompiledPatterns::CompileCount(), before + 2);

  auto broken = CCompiledPatterns::Get(u"(", PatternUse::FullMatch, kFile);
  EXPECT_FALSE(broken->IsCompiled());
  EXPECT_EQ(broken->FullMatch(u"("), PatternResult::Error);
  EXPECT_EQ(CCompiledPatterns::Get(u"(", PatternUse::FullMatch, kFile), broken) << "not compiled again";
  EXPECT_EQ(CCompiledPatterns::CompileCount(), before + 3);

  // Another rules file: compiled anew; what was handed out stays usable.
  auto again = CCompiledPatterns::Get(u"1:1:0(;.*)?", PatternUse::FullMatch, kFile + 1);
  EXPECT_NE(again, full);
  EXPECT_EQ(full->FullMatch(u"1:1:0"), PatternResult::Match);
  EXPECT_EQ(CCompiledPatterns::CompileCount(), before + 4);
}

TEST(CompiledPatternsTest, AFullCacheStartsAgain) {
  constexpr uint64_t kFile = 0x7E570002;
  auto first = CCompiledPatterns::Get(u"a0", PatternUse::FullMatch, kFile);
  for (size_t i = 1; i <= CCompiledPatterns::kMaxEntries; ++i)
    CCompiledPatterns::Get(u"a" + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(i / 10, u'x'),
                           PatternUse::FullMatch, kFile);
  const uint64_t before = CCompiledPatterns::CompileCount();
  auto second = CCompiledPatterns::Get(u"a0", PatternUse::FullMatch, kFile);
  EXPECT_EQ(CCompiledPatterns::CompileCount(), before + 1) << "the first entry went with the others";
  EXPECT_NE(second, first);
  EXPECT_EQ(second->FullMatch(u"a0"), PatternResult::Match);
}

TEST(CompiledPatternsStress, ThreadsAskingForTheSameAndOtherTextsAcrossAReloadAllGetWorkingPatterns) {
  constexpr int kThreads = 8, kRounds = 400, kTexts = 16;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < kRounds; ++round) {
        const int n = (round + t) % kTexts;
        const std::u16string digits(static_cast<size_t>(n + 1), u'7');
        // Two rules files in turn, as when a reload lands while pages are categorised.
        const uint64_t file = 0x7E570100 + static_cast<uint64_t>((round / 50) % 2);
        const PatternUse use = round % 3 == 0 ? PatternUse::Search : PatternUse::FullMatch;
        auto compiled = CCompiledPatterns::Get(u"7{" + std::u16string(1, char16_t(u'0' + (n + 1) % 10)) + u"}|" +
                                                   digits + u"(;x)?",
                                               use, file);
        std::vector<std::optional<std::u16string_view>> subMatches;
        const PatternResult result =
            use == PatternUse::Search ? compiled->Search(digits + u";x", subMatches) : compiled->FullMatch(digits + u";x");
        if (result != PatternResult::Match) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
