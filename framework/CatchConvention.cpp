/*
 * Turns the exception in flight into a kind, a type name and a message on a CExceptionGuard, then
 * adds the source position and logs the result. RecordCurrentException picks one of two recorders;
 * each throws the current exception again inside its own try block and lets the catch clauses sort
 * it. That works only while a catch block further up the stack is active. The small Record helpers
 * fill the guard the same way for both lists.
 */
#include "framework/CatchConvention.h"

#include <exception>
#include <new>
#include <typeinfo>

#include "platform/win32/AtlException.h"
#include "platform/win32/Format.h"

namespace {

constexpr GUID kTraceId = MakeGuid("6A1C0E52-3D7B-4F0E-9B21-5C8E4A7D1F03");

// The part after the last slash of either kind: "C:\src\a.cpp" gives "a.cpp", a name without a
// slash comes back whole and null gives an empty view. The view points into `path` and owns
// nothing.
std::string_view BaseName(const char* path) {
  std::string_view p(path ? path : "");
  size_t slash = p.find_last_of("/\\");
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void Record(CExceptionGuard& g, int kind, std::u16string_view type) {
  g.SetKind(kind);
  g.SetTypeName(type);
}

template <class T>
void RecordScalar(CExceptionGuard& g, int kind, std::u16string_view type, std::u16string_view format, T v) {
  Record(g, kind, type);
  g.SetMessage(FormatWide(format, v));
}

void RecordStdException(CExceptionGuard& g, int kind, std::u16string_view type, const std::exception& e) {
  Record(g, kind, type);
  g.SetMessage(std::string_view(e.what()));
}

void RecordAtl(CExceptionGuard& g, const CAtlException& e) {
  Record(g, EXCEPTION_KIND_ATL_EXCEPTION, u"CAtlException");
  // E_OUTOFMEMORY reads "0x8007000E". When formatting yields no text, the kind and type name still
  // stand and the message is left alone.
  if (auto text = TryFormatWide(u"0x%08X", static_cast<uint32_t>(e.m_hr))) g.SetMessage(*text);
}

void RecordUnknown(CExceptionGuard& g) {
  Record(g, EXCEPTION_KIND_UNKNOWN, u"...");
  g.SetMessage(std::u16string_view(u"Unknown"));
}

// Anything but the two named types ends as "..." with the text "Unknown", so a std::runtime_error
// loses its what() text under this list.
void RecordStandard(CExceptionGuard& g) {
  try {
    // A bare throw raises the caller's exception again; with none being handled it would call
    // std::terminate.
    throw;
  } catch (const std::bad_alloc& e) {
    RecordStdException(g, EXCEPTION_KIND_BAD_ALLOC, u"std::bad_alloc", e);
  } catch (const CAtlException& e) {
    RecordAtl(g, e);
  } catch (...) {
    RecordUnknown(g);
  }
}

// The first clause that fits wins, so the classes derived from std::exception must stay above it.
// The type name recorded is the clause's, not the object's own: std::runtime_error("x") is
// recorded as "std::exception" with the message "x".
void RecordAll(CExceptionGuard& g) {
  try {
    throw;
  } catch (const _com_error& e) {
    Record(g, EXCEPTION_KIND_COM_ERROR, u"_com_error");
    g.SetMessage(e.ErrorMessage());
  } catch (const CAtlException& e) {
    RecordAtl(g, e);
  } catch (const std::bad_cast& e) {
    RecordStdException(g, EXCEPTION_KIND_BAD_CAST, u"std::bad_cast", e);
  } catch (const std::bad_typeid& e) {
    RecordStdException(g, EXCEPTION_KIND_BAD_TYPEID, u"std::bad_typeid", e);
  } catch (const std::bad_alloc& e) {
    RecordStdException(g, EXCEPTION_KIND_BAD_ALLOC, u"std::bad_alloc", e);
  } catch (const std::bad_exception& e) {
    RecordStdException(g, EXCEPTION_KIND_BAD_EXCEPTION, u"std::bad_exception", e);
  } catch (const std::exception& e) {
    RecordStdException(g, EXCEPTION_KIND_STD_EXCEPTION, u"std::exception", e);
  } catch (char v) {
    // Through unsigned char first, so that a byte above 0x7F does not turn negative where char is
    // signed: 0xE9 is passed as 233, not -23.
    RecordScalar(g, EXCEPTION_KIND_CHAR, u"char", u"%c", static_cast<int>(static_cast<unsigned char>(v)));
  } catch (unsigned char v) {
    RecordScalar(g, EXCEPTION_KIND_UNSIGNED_CHAR, u"unsigned char", u"%u", static_cast<uint32_t>(v));
  } catch (short v) {
    RecordScalar(g, EXCEPTION_KIND_SHORT, u"short", u"%d", static_cast<int32_t>(v));
  } catch (unsigned short v) {
    RecordScalar(g, EXCEPTION_KIND_UNSIGNED_SHORT, u"unsigned short", u"%u", static_cast<uint32_t>(v));
  } catch (int v) {
    RecordScalar(g, EXCEPTION_KIND_INT, u"int", u"%d", static_cast<int32_t>(v));
  } catch (unsigned int v) {
    RecordScalar(g, EXCEPTION_KIND_UNSIGNED_INT, u"unsigned int", u"%u", static_cast<uint32_t>(v));
  } catch (long v) {
    // long has 32 bits on Windows, so the cast loses nothing.
    RecordScalar(g, EXCEPTION_KIND_LONG, u"long", u"%ld", static_cast<int32_t>(v));
  } catch (unsigned long v) {
    RecordScalar(g, EXCEPTION_KIND_UNSIGNED_LONG, u"unsigned long", u"%lu", static_cast<uint32_t>(v));
  } catch (const char* v) {
    Record(g, EXCEPTION_KIND_NARROW_TEXT, u"LPCSTR");
    // A null pointer can be thrown too; a string_view must not be built from one, so it becomes an
    // empty text.
    g.SetMessage(std::string_view(v ? v : ""));
  } catch (const char16_t* v) {
    Record(g, EXCEPTION_KIND_WIDE_TEXT, u"LPCWSTR");
    g.SetMessage(std::u16string_view(v ? v : u""));
  } catch (...) {
    RecordUnknown(g);
  }
}

}  // namespace

void LogCaughtException(std::u16string_view first, std::u16string_view second) {
  KV_TRACE_ERROR(kTraceId, 12, std::u16string(first), std::u16string(second));
}

void RecordCurrentException(CExceptionGuard& guard, CatchList list, const char* file, int line) {
  // Whatever recording or logging throws ends here too, since the callers run this inside their
  // own catch block and still have a result to return. Fields set before the failure stay on the
  // guard; only the kind is replaced.
  try {
    if (list == CatchList::All)
      RecordAll(guard);
    else
      RecordStandard(guard);
    guard.SetSourceFile(BaseName(file));
    guard.SetLine(line);
    LogCaughtException(guard.FirstDescription(), guard.SecondDescription());
  } catch (...) {
    // Out of memory while recording: the caller still returns its failure result.
    guard.SetKind(EXCEPTION_KIND_UNKNOWN);
  }
}

void TraceCaughtSummary(const CExceptionGuard& guard, const GUID& traceId, uint16_t traceNumber) {
  if (guard.HasCaught()) KV_TRACE_ERROR(traceId, traceNumber, guard.Summary());
}
