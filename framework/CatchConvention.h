// The module's catch convention: no exception leaves a function that has a try block. What was
// caught is recorded in a CExceptionGuard, logged, traced under the function's own message, and
// the function returns its failure result.
#pragma once

#include <source_location>
#include <string_view>
#include <type_traits>

#include "platform/corelib/ExceptionGuard.h"
#include "framework/Trace.h"

// Which catch blocks a function has: most catch std::bad_alloc then CAtlException (anything else is
// still caught last, as "...", so that nothing crosses an interface); a few catch the whole list.
enum class CatchList { Standard, All };

// Traces the two description texts (message 12 of its own identifier) when error tracing is on.
void LogCaughtException(std::u16string_view first, std::u16string_view second);

// Called inside a catch (...) block: records the exception in flight, in the order of the list,
// with the catching function's source file and line, then logs it.
void RecordCurrentException(CExceptionGuard& guard, CatchList list, const char* file, int line);

// The common tail: traces the guard's summary under the caller's message when something was caught.
void TraceCaughtSummary(const CExceptionGuard& guard, const GUID& traceId, uint16_t traceNumber);

// Runs body(); when it throws, returns `failure` after the convention above.
template <class R, class F>
R RunGuarded(R failure, const GUID& traceId, uint16_t traceNumber, F&& body,
             CatchList list = CatchList::Standard,
             std::source_location where = std::source_location::current()) {
  try {
    return body();
  } catch (...) {
    // Made only here: the guard's texts are not built on every call that throws nothing.
    CExceptionGuard guard;
    RecordCurrentException(guard, list, where.file_name(), static_cast<int>(where.line()));
    TraceCaughtSummary(guard, traceId, traceNumber);
  }
  return failure;
}

// The same for a body without a result; answers whether it completed without an exception.
template <class F>
bool RunGuardedVoid(const GUID& traceId, uint16_t traceNumber, F&& body, CatchList list = CatchList::Standard,
                    std::source_location where = std::source_location::current()) {
  try {
    body();
    return true;
  } catch (...) {
    CExceptionGuard guard;
    RecordCurrentException(guard, list, where.file_name(), static_cast<int>(where.line()));
    TraceCaughtSummary(guard, traceId, traceNumber);
  }
  return false;
}
