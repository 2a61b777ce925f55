/*
 * Resolves the branding module step by step: the installation folder gives "stdres.dat", its entry
 * gives a path, a language-specific file may replace that path, and the result is loaded as data.
 * A step that cannot be completed ends the search with an empty result, except the language
 * lookup, which falls back to the path already found. The two public path routines deliver their
 * text through CopyOut and so treat sizes alike.
 */
#include "framework/ResourceModuleLocation.h"

#include <cstring>

#include "framework/CatchConvention.h"
#include "framework/FrameworkObject.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/IniReader.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/corelib/ResourceFiles.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("1D7E5B36-C842-4F9A-A0B3-6E21D84F7C59");
constexpr size_t kPathChars = 260;

// For "abc", (3 + 1) * 2 = 8 bytes are needed; given 6, nothing is copied and 8 is written back. A
// null buffer works as a query for the size. An empty text counts as a failure with size 0.
bool CopyOut(const std::u16string& text, char16_t* buffer, DWORD* sizeBytes) {
  if (!sizeBytes) return false;
  const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (text.empty() || !buffer || *sizeBytes < needed) {
    *sizeBytes = text.empty() ? 0 : needed;
    return false;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *sizeBytes = needed;
  return true;
}

bool EndsWithLoc(std::u16string_view name) {
  if (name.size() < 4) return false;
  std::u16string_view ext = name.substr(name.size() - 4);
  // Setting bit 0x20 turns an upper-case ASCII letter into lower case, so ".LOC" and ".loc" both
  // match.
  return ext[0] == u'.' && (ext[1] | 0x20) == u'l' && (ext[2] | 0x20) == u'o' && (ext[3] | 0x20) == u'c';
}

}  // namespace

bool IsFrameworkInstallation64Bit() { return true; }
bool CoreLibraryPlatformCheck(DWORD) { return true; }

bool ExpandPathMacro(const char16_t* macro, char16_t* buffer, DWORD* sizeBytes) {
  std::u16string expanded;
  if (!macro || !ExpandFrameworkPathMacros(macro, &expanded)) {
    if (sizeBytes) *sizeBytes = 0;
    return false;
  }
  return CopyOut(expanded, buffer, sizeBytes);
}

bool GetModuleFolder(char16_t* buffer, DWORD* sizeBytes) {
  char16_t path[1024];
  const DWORD length = GetModuleFileNameW(GetModuleInstance(), path, static_cast<DWORD>(std::size(path)));
  // A return value equal to the buffer length means that the path was cut, so it is refused rather
  // than used incomplete.
  if (length == 0 || length >= std::size(path)) {
    if (sizeBytes) *sizeBytes = 0;
    return false;
  }
  std::u16string folder(path, length);
  const size_t slash = folder.find_last_of(u"\\/");
  // Without a separator the folder is empty, which CopyOut reports as a failure.
  folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
  return CopyOut(folder, buffer, sizeBytes);
}

ResourceModuleResult LoadResourceModule() {
  return RunGuarded(ResourceModuleResult{}, kTraceId, 10, []() -> ResourceModuleResult {
    const char16_t* macro = IsFrameworkInstallation64Bit() ? u"%INSTALLDIR64%" : u"%INSTALLDIR%";
    char16_t folder[kPathChars];
    DWORD size = sizeof(folder);
    if (!ExpandPathMacro(macro, folder, &size)) {
      KV_TRACE_ERROR(kTraceId, 11, macro);
      return {};
    }
    const std::u16string stdres = std::u16string(folder) + u"\\stdres.dat";
    char16_t value[kPathChars];
    // The capacity here is in characters, whereas the folder size above is in bytes. A result of
    // 0, for a missing or an empty entry, ends the search.
    if (ReadIniString(u"MODULES", u"branding.loc", nullptr, value, kPathChars, stdres.c_str()) == 0) {
      KV_TRACE_ERROR(kTraceId, 12, stdres, u"branding.loc");
      return {};
    }
    std::u16string path;
    if (!ExpandFrameworkPathMacros(value, &path)) path = value;
    // The path is split so that the language lookup gets a folder and a file name:
    // "C:\x\brand.loc" gives "C:\x" and "brand.loc", and a bare name is looked up in the
    // installation folder. When no language file is found, the path stays as it was.
    if (EndsWithLoc(path)) {
      const size_t slash = path.find_last_of(u'\\');
      const std::u16string dir = slash == std::u16string::npos ? std::u16string(folder) : path.substr(0, slash);
      const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
      std::u16string localized;
      if (FindLanguageFile(dir, name, &localized, nullptr)) path = localized;
    }
    // A bare file name lives in the installation folder.
    if (path.find(u'\\') == std::u16string::npos) path = std::u16string(folder) + u"\\" + path;
    HMODULE module = LoadDataFileModule(path);
    if (!module) {
      KV_TRACE_ERROR(kTraceId, 13, path);
      return {};
    }
    // The path returned is the one really loaded, so it may be the localised file rather than the
    // one named in the entry.
    return {path, module};
  });
}
