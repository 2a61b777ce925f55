/*
 * Locates installation folders in two stages: an ini file found by walking up from the module's
 * folder supplies silo, hive and registry view, and these then select the registry key that holds
 * a folder. The silo and hive readers each search for the file themselves, and the hive reader
 * passes its path on to the view reader. The ini readers report Win32 error codes, while the two
 * folder readers share ReadIsolatedString and report only true or false. No result is kept between
 * calls.
 */
#include "framework/FrameworkLocator.h"

#include "platform/win32/Format.h"
#include "framework/FrameworkObject.h"
#include "framework/IniReader.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Registry.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("F8F30D5F-76C2-4DB6-A4C3-F1DCFDEBA2E7");

constexpr char16_t kSection[] = u"isolation";
constexpr DWORD kSiloChars = 40;
constexpr DWORD kHiveChars = 100;
constexpr DWORD kViewChars = 16;  // room for more than the one character that selects the view
constexpr DWORD kFolderBytes = 520;

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

bool IsSiloId(std::u16string_view s) {
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // The opening brace takes index 0 and 8 digits follow, so the first dash is at 9; groups of 4
    // put the others at 14, 19 and 24. The last 12 digits fill 25 to 36.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != u'-' : !IsHex(s[i])) return false;
  }
  return true;
}

DWORD IniPath(std::u16string* ini) {
  DWORD error = FindIsolateIni(ini);
  // Success with an empty path counts as an error, so the readers can rely on a usable path
  // whenever this returns 0.
  if (error == 0 && ini->empty()) error = ERROR_INVALID_PARAMETER;
  return error;
}

bool ReadIsolatedString(const IsolationSettings& settings, std::u16string_view keyFormat, const char16_t* name,
                        std::u16string* out) {
  if (!out) return false;
  // The view is combined with the access mask below, so any other bit would change the rights
  // being requested.
  if (settings.view != 0 && settings.view != KEY_WOW64_64KEY && settings.view != KEY_WOW64_32KEY) return false;
  std::optional<std::u16string> key = TryFormatWide(keyFormat, settings.hive, settings.silo);
  if (!key || key->size() >= MAX_PATH) return false;
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key->c_str(), 0, KEY_READ | settings.view, &hkey) != ERROR_SUCCESS)
    return false;
  char16_t value[kFolderBytes / 2];
  DWORD type = 0, size = kFolderBytes;
  const LSTATUS status = RegQueryValueExW(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(hkey);
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // The size comes back in bytes, so half of it is the number of characters. REG_SZ data need not
  // be terminated, hence the search within that length; the longest folder accepted is 259
  // characters and a null.
  const std::u16string_view text(value, size / 2);
  const size_t zero = text.find(u'\0');
  if (zero == std::u16string_view::npos) return false;  // fills the buffer without a terminator
  *out = std::u16string(text.substr(0, zero));
  return true;
}

}  // namespace

DWORD FindIsolateIni(std::u16string* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  char16_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(GetModuleInstance(), module, MAX_PATH);
  if (length == 0) {
    const DWORD error = GetLastError();
    KV_TRACE_ERROR(kTraceId, 1, error);
    return error ? error : ERROR_MOD_NOT_FOUND;
  }
  // A name that does not fit is cut to the buffer and reported with the full buffer size, so this
  // length means an incomplete path.
  if (length >= MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;

  std::u16string folder(module, length);
  for (;;) {
    const size_t slash = folder.find_last_of(u'\\');
    if (slash == std::u16string::npos) return ERROR_FILE_NOT_FOUND;
    // Each pass drops the last component: "C:\a\b.dll" gives "C:\a", then "C:", and then no
    // backslash is left and the search ends.
    folder.resize(slash);
    // Nothing left, or only "\\server": there is no folder to look in.
    if (folder.empty() || (folder.size() >= 2 && folder[0] == u'\\' && folder[1] == u'\\' &&
                           folder.find(u'\\', 2) == std::u16string::npos))
      return ERROR_FILE_NOT_FOUND;
    std::u16string candidate = folder + u"\\isolate.ini";
    // The file name adds 12 characters, so a folder of 249 or more ends the search here. One of
    // 248 makes 260, which is an error only if the file exists; otherwise the walk goes on
    // upwards.
    if (candidate.size() > MAX_PATH) return ERROR_INTERNAL_ERROR;
    if (WindowsFileExists(candidate)) {
      if (candidate.size() >= MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;
      *path = std::move(candidate);
      return 0;
    }
  }
}

DWORD ReadIsolationSilo(std::u16string* silo) {
  if (!silo) return ERROR_INVALID_PARAMETER;
  std::u16string ini;
  if (DWORD error = IniPath(&ini)) return error;
  char16_t value[kSiloChars];
  const DWORD n = ReadIniString(kSection, u"silo", u"", value, kSiloChars, ini.c_str());
  // A result that reaches the buffer size less one is taken as cut off. A valid id has 38
  // characters and stays just below that limit of 39.
  if (n >= kSiloChars - 1) {
    silo->clear();
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (!IsSiloId(std::u16string_view(value, n))) {
    silo->clear();
    return ERROR_INVALID_DATA;
  }
  silo->assign(value, n);
  return 0;
}

DWORD ReadIsolationRegistryHive(std::u16string* hive) {
  if (!hive) return ERROR_INVALID_PARAMETER;
  std::u16string ini;
  if (DWORD error = IniPath(&ini)) return error;
  char16_t value[kHiveChars];
  const DWORD n = ReadIniString(kSection, u"reghive", kDefaultIsolationHive, value, kHiveChars, ini.c_str());
  if (n >= kHiveChars - 1) {
    hive->clear();
    return ERROR_INSUFFICIENT_BUFFER;
  }
  hive->assign(value, n);
  DWORD view = KEY_VIEW_32;
  // The result can be ignored: with both pointers given, this call has no error to return.
  ReadIsolationRegistryView(&view, ini.c_str());

  HKEY key = nullptr;
  // Opened only as a test, with the view the settings select, and closed at once. A missing or
  // forbidden key still leaves the hive usable as a setting.
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, hive->c_str(), 0, KEY_READ | view, &key);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
  } else if (status != static_cast<LSTATUS>(ERROR_ACCESS_DENIED) &&
             status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
    KV_TRACE_WARNING(kTraceId, 2, static_cast<uint32_t>(status));
    hive->clear();
  }
  // This also catches a hive that was already empty in the ini file, even though opening the root
  // key itself succeeds.
  return hive->empty() ? ERROR_INVALID_DATA : 0;
}

DWORD ReadIsolationRegistryView(DWORD* view, const char16_t* iniPath) {
  if (!view) return ERROR_INVALID_PARAMETER;
  std::u16string found;
  if (!iniPath) {
    if (DWORD error = IniPath(&found)) return error;
    iniPath = found.c_str();
  }
  char16_t value[kViewChars];
  // The whole value is compared, so "10" or "01" selects the 32-bit view.
  const DWORD n = ReadIniString(kSection, u"Native64", u"0", value, kViewChars, iniPath);
  *view = std::u16string_view(value, n) == u"1" ? KEY_VIEW_NATIVE : KEY_VIEW_32;
  return 0;
}

bool ReadFrameworkRootFolder(const IsolationSettings& settings, std::u16string* folder) {
  return ReadIsolatedString(settings, u"%s\\%s\\Tavrix", u"KXRootX64", folder);
}

bool ReadSharedObjectsFolder(const IsolationSettings& settings, std::u16string* folder) {
  return ReadIsolatedString(settings, u"%s\\%s\\Tavrix\\PathExpansionMap", u"INSTALLDIR64", folder);
}
