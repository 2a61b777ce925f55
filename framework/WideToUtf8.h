// The module's wide-to-UTF-8 conversion (code page 65001).
#pragma once

#include <cstdint>

#include "platform/win32/StringT.h"

// Converts `text` into `out` (kept on its own manager, so a secret stays on a wiping one). Answers
// the bytes the conversion reported, terminator included: 0 for an empty text (the out text is
// emptied) or a failed length query, -1 after a caught exception.
int32_t WideToUtf8(CStringW text, CStringA& out);
