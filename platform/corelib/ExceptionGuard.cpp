/*
 * Composes the trace texts from what a catch block recorded. Narrow messages are converted on the
 * way in, so the formatting deals with one kind of message text.
 */
#include "platform/corelib/ExceptionGuard.h"

#include "platform/win32/AtlException.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

void CExceptionGuard::SetMessage(std::string_view message) { message_ = Utf8ToUtf16(message); }

std::u16string CExceptionGuard::Summary() const {
  return FormatWide(u"%ls: %ls (%hs:%d)", typeName_, message_, sourceFile_, line_);
}

std::u16string CExceptionGuard::FirstDescription() const {
  return FormatWide(u"%ls caught in %hs:%d", typeName_, sourceFile_, line_);
}

std::u16string CExceptionGuard::SecondDescription() const { return message_; }

std::u16string _com_error::ErrorMessage() const { return FormatWide(u"Error 0x%08X", hr_); }
