// The optional performance log: switched on by "EnablePerfLogs" = DWORD 1 under the browser
// framework's key; each line carries a local time stamp and the thread id.
#pragma once

#include <cstdio>
#include <string_view>

extern FILE* g_perfLogFile;

// Opens the log when the switch is on; leaves logging off on any other value, type or size.
void OpenPerfLogIfEnabled();
void ClosePerfLog();
// "[MM-DD-YYYY HH:MM:SS.mmm] -0x<thread id> <text>" and CR LF; nothing when the log is off.
void WritePerfLogLine(FILE* file, std::u16string_view text);
