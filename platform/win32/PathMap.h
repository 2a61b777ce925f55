// Windows paths on Linux: every Windows path the module names lands under one platform root
// directory. MapWindowsPath is the only place that turns a Windows path into a file path.
#pragma once

#include <string>
#include <string_view>

// The root directory. Default: $KIVORA_ROOT, else $XDG_DATA_HOME/kivora-platform, else
// $HOME/.local/share/kivora-platform. An empty dir returns to the default.
void SetPlatformRoot(const std::string& dir);
std::string GetPlatformRoot();

// Expands %NAME% macros, names compared without regard to ASCII case; unknown ones stay as written.
// Built in: APPDATA, LOCALAPPDATA, PROGRAMFILES, PROGRAMFILES(X86), PROGRAMDATA, TEMP, TMP,
// USERPROFILE, USERNAME, WINDIR, SYSTEMROOT, SYSTEMDRIVE, with the user's profile at
// "C:\Users\<login name>". Values are inserted as they are, not expanded again.
std::u16string ExpandEnvironmentMacros(std::u16string_view text);
// Adds or replaces a macro (name with or without the surrounding '%').
void SetEnvironmentMacro(std::u16string_view name, std::u16string_view value);
// Drops every added or replaced macro, back to the built-in set.
void ResetEnvironmentMacros();

// Macros are expanded first, then, with '\' and '/' both separating:
//   "C:\a\b" and "C:a\b"      -> <root>/c/a/b      (the drive letter, lower-cased, is a folder)
//   "\a\b" and "a\b"          -> <root>/c/a/b      (the current directory is always C:\)
//   "\\server\share\a"        -> <root>/unc/server/share/a
//   "\\?\C:\a", "\\?\UNC\s\h" -> as "C:\a" and "\\s\h"
// So everything lands in a drive folder or under unc/. "." and ".." are resolved lexically and never
// climb above the drive folder or the UNC share (symbolic links under the root are not looked at).
// Names keep their case, so two spellings differing only in case are two files here. The text is
// cut at an embedded NUL. Returns UTF-8.
std::string MapWindowsPath(std::u16string_view windowsPath);

// The inverse for a path in a drive folder or under unc/ ("<root>/c/a" -> "C:\a",
// "<root>/unc/s/h" -> "\\s\h"); empty for any other path.
std::u16string LinuxPathToWindows(const std::string& linuxPath);
