/*
 * Installs the framework's macros in the shared path mapping and expands texts through it.
 * Expansion is left to the mapping; the result is then scanned for a leftover macro, which turns
 * the whole call into a failure.
 */
#include "platform/corelib/FrameworkPathMacros.h"

#include "platform/win32/PathMap.h"

namespace {

bool IsMacroChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'(' || c == u')';
}

// A "%NAME%" that expansion left behind.
bool HasUnexpandedMacro(std::u16string_view text) {
  size_t open = text.find(u'%');
  while (open != std::u16string_view::npos) {
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) return false;
    // Two adjacent percent signs enclose no name and do not count as a macro.
    bool name = close > open + 1;
    for (size_t i = open + 1; name && i < close; ++i) name = IsMacroChar(text[i]);
    if (name) return true;
    // The closing sign may open the next pair: in "50% of %X%" the spaces rule out " of ", and the
    // search from the second sign then finds X.
    open = close;
  }
  return false;
}

}  // namespace

void InstallFrameworkPathMacros(const FrameworkPathMacroValues& values) {
  if (!values.appData.empty()) SetEnvironmentMacro(u"APPDATA", values.appData);
  SetEnvironmentMacro(u"INSTALLDIR", values.installDir);
  SetEnvironmentMacro(u"INSTALLDIR64", values.installDir64);
  SetEnvironmentMacro(u"SERVICEFILENAME", values.serviceFileName);
  SetEnvironmentMacro(u"INSTALLCACHEDIR", values.installCacheDir);
  SetEnvironmentMacro(u"MUIDIR", values.muiDir);
}

bool ExpandFrameworkPathMacros(std::u16string_view text, std::u16string* out) {
  if (!out) return false;
  std::u16string expanded = ExpandEnvironmentMacros(text);
  if (HasUnexpandedMacro(expanded)) return false;
  *out = std::move(expanded);
  return true;
}
