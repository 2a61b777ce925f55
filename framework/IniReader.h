// The module's own reader of "isolate.ini": a private profile-string reader with the results of
// the platform's one.
#pragma once

#include "platform/win32/WinTypes.h"

// Copies the value of `key` in `section` of the file into `buffer` (`size` characters with the
// terminator) and answers its length; a longer value is cut to size - 1 characters. Without the
// file, the section or the key the default (empty when null) is copied the same way. No file path,
// no buffer or size 0: 0, nothing written.
//
// The file is UTF-16 little-endian after the bytes FF FE, else UTF-8 (a leading byte-order mark is
// skipped); text that does not decode counts as an unreadable file. Lines end at CR LF, LF or CR
// and are trimmed of blanks and tabs; empty lines and those starting with ";" or "#" are skipped.
// Section and key names are matched whole, without regard to ASCII case and trimmed. A section runs
// to the next header; the first "key = value" line in it gives the value (trimmed); a line that is
// just the key, with no "=", ends the search with the default.
DWORD ReadIniString(const char16_t* section, const char16_t* key, const char16_t* defaultValue, char16_t* buffer,
                    DWORD size, const char16_t* filePath);
