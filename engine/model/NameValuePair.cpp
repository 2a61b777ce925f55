/*
 * Builds a pair by copying each text into a string of its own, keeping a null BSTR null and
 * turning a failed allocation into an exception.
 */
#include "engine/model/NameValuePair.h"

#include <new>

namespace {

CComBSTR CopyText(BSTR text) {
  CComBSTR copy;
  if (text) {
    // The explicit length preserves embedded null characters.
    copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
    if (!copy) throw std::bad_alloc();
  }
  return copy;
}

CComBSTR CopyText(std::u16string_view text) {
  CComBSTR copy(text);
  if (!copy) throw std::bad_alloc();
  return copy;
}

}  // namespace

NameValuePair::NameValuePair(BSTR name, BSTR value) : name(CopyText(name)), value(CopyText(value)) {}

NameValuePair::NameValuePair(std::u16string_view name, std::u16string_view value)
    : name(CopyText(name)), value(CopyText(value)) {}
