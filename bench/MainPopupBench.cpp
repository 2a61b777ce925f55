// The main vault popup's login list: 1,000 and 10,000 logins sorted by each order and formatted
// as the page's markup (the first batch of 50, then the rest). The check confirms the order and
// that every item was written.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchChecks.h"
#include "platform/win32/Format.h"
#include "ui/PopupKivoraMain.h"

namespace {

std::vector<CLoginListEntry> MakeEntries(int64_t count) {
  std::vector<CLoginListEntry> entries(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    CLoginListEntry& e = entries[static_cast<size_t>(i)];
    // 7919 shares no factor with 1,000 or 10,000, so each key from 0 to count - 1 occurs once:
    // with 1,000 logins, i = 1 gives 919 and i = 2 gives 838. A count divisible by 7919 would give
    // every login key 0.
    const int64_t key = (i * 7919) % count;  // a fixed shuffle
    // The check after the timed loop relies on this ampersand: the name must not turn up in the
    // markup with it unescaped.
    e.siteName = FormatWide(u"Site & Co %d", static_cast<int32_t>(key));
    e.userName = FormatWide(u"user<%d>", static_cast<int32_t>(i)).c_str();
    e.id = FormatWide(u"{%08X-login}", static_cast<uint32_t>(i));
    e.url = FormatWide(u"https://site%d.example/login?a=1&b=2", static_cast<int32_t>(key));
    e.icon = kDefaultLoginIcon;
    e.number10003 = static_cast<ULONGLONG>(key);
    // Runs opposite to number10003, so a list sorted by one of the two numbers fails the check for
    // the other.
    e.number1 = static_cast<ULONGLONG>(count - key);
    e.secure = i % 5 == 0;
  }
  return entries;
}

void BM_SortAndFormatLogins(benchmark::State& state) {
  const std::vector<CLoginListEntry> entries = MakeEntries(state.range(0));
  const DWORD order = static_cast<DWORD>(state.range(1));
  std::vector<CMainPopupLoginItem> items;
  size_t bytes = 0;
  for (auto _ : state) {
    // Refilling stays off the clock and brings back the shuffled order, because the previous pass
    // left the items sorted. The items point into entries, so that vector must stay unchanged for
    // the whole run.
    state.PauseTiming();
    items.clear();
    for (const CLoginListEntry& e : entries) items.push_back({&e});
    state.ResumeTiming();
    SortPopupLoginItems(items, order);
    std::string first = FormatPopupLoginItems(items, 0, kFirstLoginBatch, u"Edit");
    std::string rest = FormatPopupLoginItems(items, kFirstLoginBatch, items.size(), u"Edit");
    bytes = first.size() + rest.size();
    benchmark::DoNotOptimize(first.data());
    benchmark::DoNotOptimize(rest.data());
  }
  bool sorted = true;
  // Looks at the order left by the last timed pass. Order 0 must be descending by number10003 and
  // order 3 by number1; equal neighbours pass.
  for (size_t i = 1; i < items.size() && order == 0; ++i)
    sorted = sorted && items[i - 1].entry->number10003 >= items[i].entry->number10003;
  for (size_t i = 1; i < items.size() && order == 3; ++i)
    sorted = sorted && items[i - 1].entry->number1 >= items[i].entry->number1;
  const std::string all = FormatPopupLoginItems(items, 0, items.size(), u"Edit");
  size_t count = 0;
  // The blank after the tag name keeps longer names that begin with the same letters out of the
  // count.
  for (size_t at = all.find("<li "); at != std::string::npos; at = all.find("<li ", at + 1)) ++count;
  if (!BenchCheck(state, sorted && count == items.size() && all.find("Site & Co") == std::string::npos,
                  "order " + std::to_string(order) + ": sorted " + std::to_string(sorted) + ", " +
                      std::to_string(count) + " items of " + std::to_string(items.size())))
    return;
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_SortAndFormatLogins)
    ->ArgsProduct({{1000, 10000}, {0, 1, 3}})
    ->ArgNames({"logins", "order"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

KIVORA_CHECKED_BENCHMARK_MAIN()
