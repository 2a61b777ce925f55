// Benchmarks that check what they measured: a failed check stops the benchmark with its reason,
// and the program's exit status says that one failed, so a run that measured the wrong thing
// cannot pass for a figure.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <time.h>

inline std::atomic<int>& BenchFailures() {
  static std::atomic<int> failures{0};
  return failures;
}

// False, and the benchmark stopped with `what`, unless `ok`.
inline bool BenchCheck(benchmark::State& state, bool ok, const std::string& what) {
  if (ok) return true;
  ++BenchFailures();
  std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
  state.SkipWithError(what.c_str());
  return false;
}

// CPU seconds of the calling thread: what a loaded machine's other work does not add to.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The exponent k of time = c * n^k between two sizes.
inline double GrowthExponent(double smallSeconds, double smallN, double largeSeconds, double largeN) {
  if (smallSeconds <= 0 || largeSeconds <= 0 || smallN <= 0 || largeN <= smallN) return 0;
  return std::log(largeSeconds / smallSeconds) / std::log(largeN / smallN);
}

#define KIVORA_CHECKED_BENCHMARK_MAIN()                                              \
  int main(int argc, char** argv) {                                                  \
    benchmark::Initialize(&argc, argv);                                              \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                \
    benchmark::RunSpecifiedBenchmarks();                                             \
    benchmark::Shutdown();                                                           \
    if (BenchFailures() == 0) return 0;                                              \
    std::fprintf(stderr, "%d benchmark check(s) failed\n", BenchFailures().load());  \
    return 1;                                                                        \
  }
