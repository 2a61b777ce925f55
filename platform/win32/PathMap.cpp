/*
 * Translates Windows paths to files under one root directory and back, by text alone without
 * looking at the disk. A path going in has its macros expanded, its prefix sorted into a drive or
 * a UNC share, its dots resolved, and the root put in front; the way back strips the root and
 * rebuilds the prefix. The root and the macro table are shared state behind one mutex, which each
 * accessor takes for itself, so they must not be called with it held.
 */
#include "platform/win32/PathMap.h"

#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

#include <pwd.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Changes ASCII letters only, so macro names that differ in the case of an accented letter stay
// different.
std::u16string Upper(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

// Tries USER, then the password database, then a fixed name, so the profile path never has an
// empty user part. The result is copied into the string before the local buffer goes away.
std::string LoginName() {
  if (const char* u = std::getenv("USER"); u && *u) return u;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name[0]) return found->pw_name;
  return "user";
}

// Keys must be written in upper case, because lookups upper-case the name first.
std::map<std::u16string, std::u16string> BuiltInMacros() {
  std::u16string user = Utf8ToUtf16(LoginName());
  std::u16string profile = u"C:\\Users\\" + user;
  return {
      {u"APPDATA", profile + u"\\AppData\\Roaming"},
      {u"LOCALAPPDATA", profile + u"\\AppData\\Local"},
      {u"PROGRAMFILES", u"C:\\Program Files"},
      {u"PROGRAMFILES(X86)", u"C:\\Program Files (x86)"},
      {u"PROGRAMDATA", u"C:\\ProgramData"},
      {u"TEMP", profile + u"\\AppData\\Local\\Temp"},
      {u"TMP", profile + u"\\AppData\\Local\\Temp"},
      {u"USERPROFILE", profile},
      {u"USERNAME", user},
      {u"WINDIR", u"C:\\Windows"},
      {u"SYSTEMROOT", u"C:\\Windows"},
      {u"SYSTEMDRIVE", u"C:"},
  };
}

struct State {
  std::mutex mutex;
  std::string root;  // empty: the default
  std::map<std::u16string, std::u16string> macros = BuiltInMacros();  // by upper-cased name
};

State& S() { return ProcessWide<State>(); }

// A variable that is set but empty counts as unset. Without HOME the path starts at the current
// directory, so the result is never empty.
std::string DefaultRoot() {
  if (const char* r = std::getenv("KIVORA_ROOT"); r && *r) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/kivora-platform";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/kivora-platform";
}

// "/data//" becomes "/data", while "/" stays as it is. An empty string stays empty, which
// SetPlatformRoot relies on to return to the default.
std::string TrimSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && Upper(s.substr(0, prefix.size())) == Upper(prefix);
}

}  // namespace

void SetPlatformRoot(const std::string& dir) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.root = TrimSlashes(dir);
}

std::string GetPlatformRoot() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  // The default is worked out on each call, so a later change of the environment variables takes
  // effect while no root is set.
  return s.root.empty() ? TrimSlashes(DefaultRoot()) : s.root;
}

std::u16string ExpandEnvironmentMacros(std::u16string_view text) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u'%') {
      size_t close = text.find(u'%', i + 1);
      // "%%" encloses no name, so its first '%' is copied as plain text.
      if (close != std::u16string_view::npos && close > i + 1) {
        auto it = s.macros.find(Upper(text.substr(i + 1, close - i - 1)));
        if (it != s.macros.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
      // Not a macro: the closing '%' may still open the next one ("100% of %TEMP%").
    }
    // Only one character is passed over. In "100% of %TEMP%" the first '%' pairs with the second
    // around " of ", which is unknown; the second is then tried again and finds TEMP.
    out.push_back(text[i++]);
  }
  return out;
}

void SetEnvironmentMacro(std::u16string_view name, std::u16string_view value) {
  // "%%" shrinks to an empty name here and is ignored below.
  if (name.size() >= 2 && name.front() == u'%' && name.back() == u'%') name = name.substr(1, name.size() - 2);
  if (name.empty()) return;
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.macros[Upper(name)] = std::u16string(value);
}

void ResetEnvironmentMacros() {
  // Built before the lock is taken, so the user lookup does not run under the mutex.
  auto builtIn = BuiltInMacros();
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.macros = std::move(builtIn);
}

std::string MapWindowsPath(std::u16string_view windowsPath) {
  std::u16string text = ExpandEnvironmentMacros(windowsPath.substr(0, windowsPath.find(u'\0')));
  // This view and the parts cut from it point into the expanded text, which must stay alive and
  // unchanged until the result is built.
  std::u16string_view p(text);

  // Long-path prefix: "\\?\C:\x" is "C:\x", "\\?\UNC\s\h" is "\\s\h".
  bool unc = false;
  // Must be tested before the plain double separator, or "\\?\C:\x" would be read as a server
  // named "?".
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && p[2] == u'?' && IsSep(p[3])) {
    p.remove_prefix(4);
    // The separator check keeps a name such as "UNCLE" from passing as the UNC marker.
    if (StartsWithNoCase(p, u"UNC") && (p.size() == 3 || IsSep(p[3]))) {
      p.remove_prefix(3);
      unc = true;
    }
  } else if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
    unc = true;
  }

  std::string top = "c";
  if (unc) {
    top = "unc";
  } else if (p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == u':') {
    // Setting bit 0x20 lower-cases an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
    top = static_cast<char>(p[0] | 0x20);
    p.remove_prefix(2);
  }

  // Lexical resolution; a UNC path's server and share are fixed once named, so ".." stops there.
  size_t fixedWanted = unc ? 2 : 0, fixed = 0;
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start < p.size()) {
    size_t end = start;
    while (end < p.size() && !IsSep(p[end])) ++end;
    std::u16string_view part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // Parts up to the fixed count are never removed: "\\s\h\a\..\.." drops "a" and stops at
      // "\\s\h". On a drive the count is 0, so "C:\..\x" is simply "C:\x".
      if (parts.size() > fixed) parts.pop_back();
      continue;
    }
    parts.push_back(part);
    if (fixed < fixedWanted) ++fixed;
  }

  std::string out = GetPlatformRoot();
  // A root of "/" already ends in a slash; any other has had its trailing ones trimmed.
  if (out.back() != '/') out.push_back('/');
  out += top;
  for (auto part : parts) {
    out.push_back('/');
    out += Utf16ToUtf8(part);
  }
  return out;
}

std::u16string LinuxPathToWindows(const std::string& linuxPath) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(GetPlatformRoot()).lexically_normal();
  // A path outside the root comes out starting with "..", and the root itself as "."; neither
  // names a drive or "unc", so both give an empty result.
  fs::path rel = fs::path(linuxPath).lexically_normal().lexically_relative(root);
  auto it = rel.begin();
  if (rel.empty() || it == rel.end()) return {};
  std::string top = it->string();
  std::u16string out;
  // Only lower-case folders count as drives, matching what MapWindowsPath writes.
  if (top.size() == 1 && top[0] >= 'a' && top[0] <= 'z') {
    out = {static_cast<char16_t>(top[0] - 32), u':', u'\\'};
  } else if (top == "unc") {
    out = u"\\\\";
  } else {
    return {};
  }
  // The prefix already ends in a backslash, so the first name goes on without one: "c/a/b" under
  // the root gives "C:\a\b".
  bool first = true;
  for (++it; it != rel.end(); ++it) {
    if (it->empty()) continue;  // a trailing '/'
    if (!first) out.push_back(u'\\');
    first = false;
    out += Utf8ToUtf16(it->string());
  }
  return out;
}
