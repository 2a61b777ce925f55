/*
 * Writes time-stamped lines to a log file that is opened only when a registry switch allows it.
 * OpenPerfLogIfEnabled sets the shared file pointer, which stays null while logging is off, and
 * WritePerfLogLine ignores a null file, so callers can pass the pointer without testing it.
 */
#include "plugin/PerfLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/Registry.h"

FILE* g_perfLogFile = nullptr;

void OpenPerfLogIfEnabled() {
  // A repeated call keeps the open file rather than leaking its handle.
  if (g_perfLogFile) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  DWORD type = 0, value = 0, size = sizeof(value);
  LSTATUS status = RegQueryValueExW(key, u"EnablePerfLogs", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(DWORD) || value != 1) return;
  const std::filesystem::path path = MapWindowsPath(u"C:\\zuKivoraPlugi.log");
  std::error_code ec;
  // The error code overload does not throw; if the folder is missing, fopen returns null and
  // logging stays off.
  std::filesystem::create_directories(path.parent_path(), ec);  // the simulated machine's drive
  g_perfLogFile = std::fopen(path.c_str(), "a");
}

void ClosePerfLog() {
  if (g_perfLogFile) std::fclose(g_perfLogFile);
  // Nulling the pointer makes a second close harmless and lets the log be opened again.
  g_perfLogFile = nullptr;
}

void WritePerfLogLine(FILE* file, std::u16string_view text) {
  if (!file) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Each line is formatted in its own buffer, so concurrent lines never mix.
  const std::string stamp = FormatNarrow("%.2d-%.2d-%d %.2d:%.2d:%.2d.%.3hu", now.wMonth, now.wDay, now.wYear,
                                         now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const auto threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  const std::string line = FormatNarrow("[%s] -0x%x %ls\r\n", stamp, threadId, text);
  std::fputs(line.c_str(), file);  // one call: stdio keeps a line whole
}
