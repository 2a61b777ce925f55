// Times kept in the settings store (seconds since 1970, 64 bits) are compared with a span added.
// Formed in 64 bits, that sum wraps for a damaged time near the limit and turns the far future
// into the far past; widened, it compares as the time it says.
#pragma once

#include <cstdint>

using WideSeconds = __int128;

// `time` + `seconds` without wrapping around.
constexpr WideSeconds AddSeconds(int64_t time, int64_t seconds) { return WideSeconds{time} + seconds; }
