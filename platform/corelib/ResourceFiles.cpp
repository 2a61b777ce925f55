/*
 * Serves resources from ordinary folders that stand in for loaded modules, and finds
 * language-specific files. Loading a module records its folder in a process-wide table under a
 * numeric handle; strings and icons are then read through the general resource lookup with that
 * handle. Icons live in a second table with its own lock and own their bytes, so they stay valid
 * after their module is freed. The locks guard only the tables, and resource files are read after
 * unlocking.
 */
#include "platform/corelib/ResourceFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/PathMap.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

namespace {

struct OpenModule {
  std::u16string path;
  std::filesystem::path folder;
};

struct State {
  std::mutex lock;
  std::map<uintptr_t, OpenModule> modules;
  // Counts up and is never wound back, so a freed handle is not given to a later module and simply
  // fails the lookup. Starting above 0 keeps handles distinct from null.
  uintptr_t next = 0x10000;  // handles are numbers, never addresses
  std::vector<std::u16string> languages{u"en-US"};
};

State& GetState() { return ProcessWide<State>(); }

// Folds only A to Z, so the result does not depend on the locale; accented letters still compare
// by exact case.
std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

// Only listed tags have a value: "de-DE" gives 0x407, while "de-AT" gives 0. The tag is lowered
// first because the table's keys are in lower case.
DWORD LanguageValue(std::u16string_view tag) {
  static const std::map<std::u16string, DWORD> kKnown = {
      {u"en-us", 0x409}, {u"en", 0x09},    {u"de-de", 0x407}, {u"de", 0x07},    {u"fr-fr", 0x40C},
      {u"fr", 0x0C},     {u"es-es", 0xC0A}, {u"es", 0x0A},    {u"it-it", 0x410}, {u"it", 0x10},
      {u"ja-jp", 0x411}, {u"ja", 0x11},    {u"nl-nl", 0x413}, {u"nl", 0x13},
  };
  auto it = kKnown.find(Lower(tag));
  return it == kKnown.end() ? 0 : it->second;
}

std::u16string Join(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  // An empty folder gets no separator, so the result is then just the name.
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path + std::u16string(name);
}

// A folder counts as existing too, which is needed because a resource module is itself a folder.
bool FileExists(std::u16string_view windowsPath) {
  std::error_code ec;
  return std::filesystem::is_regular_file(MapWindowsPath(windowsPath), ec) ||
         std::filesystem::is_directory(MapWindowsPath(windowsPath), ec);
}

}  // namespace

bool InstallResourceModuleFiles(const std::string& sourceDir, std::u16string_view windowsPath) {
  std::error_code ec;
  const std::filesystem::path target = MapWindowsPath(windowsPath);
  // The target is created before the source is checked, so a false result can leave an empty or
  // partly filled module behind.
  std::filesystem::create_directories(target, ec);
  if (ec || !std::filesystem::is_directory(sourceDir, ec)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(sourceDir, ec)) {
    // Subfolders are skipped. Files already in the target are overwritten when the names match and
    // otherwise stay.
    if (!entry.is_regular_file()) continue;
    std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // If the source folder could not be opened, the loop body never ran and ec still holds that
  // error.
  return !ec;
}

HMODULE LoadDataFileModule(std::u16string_view windowsPath) {
  std::error_code ec;
  std::filesystem::path folder = MapWindowsPath(windowsPath);
  if (!std::filesystem::is_directory(folder, ec)) return nullptr;
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  // Each load gets its own handle, even for a path already open, and each has to be freed
  // separately.
  const uintptr_t handle = s.next++;
  s.modules[handle] = OpenModule{std::u16string(windowsPath), folder};
  return reinterpret_cast<HMODULE>(handle);
}

bool IsDataFileModule(HMODULE module) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.modules.count(reinterpret_cast<uintptr_t>(module)) != 0;
}

bool FreeDataFileModule(HMODULE module) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.modules.erase(reinterpret_cast<uintptr_t>(module)) != 0;
}

std::u16string DataFileModulePath(HMODULE module) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.modules.find(reinterpret_cast<uintptr_t>(module));
  return it == s.modules.end() ? std::u16string() : it->second.path;
}

std::optional<std::vector<uint8_t>> LoadModuleResource(HMODULE module, std::u16string_view name) {
  std::filesystem::path folder;
  {
    State& s = GetState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.modules.find(reinterpret_cast<uintptr_t>(module));
    if (it == s.modules.end()) return std::nullopt;
    // The folder is copied so that the file access below needs no lock and is not affected if the
    // module is freed meanwhile.
    folder = it->second.folder;
  }
  // A resource name is one plain file name: no separators, so it cannot reach outside the module.
  if (name.empty() || name.find_first_of(u"/\\") != std::u16string_view::npos || name == u"." || name == u"..")
    return std::nullopt;
  const std::u16string wanted = Lower(name);
  std::error_code ec;
  // The folder is searched instead of opening the name directly, because the underlying file
  // system may distinguish case. An empty file gives an empty vector, not nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || Lower(Utf8ToUtf16(entry.path().filename().string())) != wanted) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return std::nullopt;
}

size_t OpenDataFileModuleCount() {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.modules.size();
}

std::optional<std::u16string> LoadModuleString(HMODULE module, UINT id) {
  std::optional<std::vector<uint8_t>> table = LoadModuleResource(module, u"STRINGTABLE");
  if (!table) return std::nullopt;
  // The "=" is part of the match, so id 1 looks for "1=" and does not stop at "12=Open". For id 12
  // that line gives "Open".
  const std::string wanted = std::to_string(id) + "=";
  std::string_view text(reinterpret_cast<const char*>(table->data()), table->size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Tables with Windows line ends leave a carriage return here that must not become part of the
    // string.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, wanted.size()) == wanted) return Utf8ToUtf16(line.substr(wanted.size()));
    // The last line may lack a newline. Without this exit, end + 1 would wrap to 0, nothing would
    // be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

namespace {
struct Icons {
  std::mutex lock;
  std::map<uintptr_t, std::vector<uint8_t>> live;
  uintptr_t next = 0x20000;
};
Icons& GetIcons() { return ProcessWide<Icons>(); }
HICON NewIcon(std::vector<uint8_t> bytes) {
  Icons& icons = GetIcons();
  std::lock_guard<std::mutex> guard(icons.lock);
  const uintptr_t handle = icons.next++;
  icons.live[handle] = std::move(bytes);
  return reinterpret_cast<HICON>(handle);
}
}  // namespace

HICON LoadModuleIcon(HMODULE module, UINT id) {
  // Id 3 becomes the resource name "ICON3.ico".
  std::u16string name = u"ICON" + Utf8ToUtf16(std::to_string(id)) + u".ico";
  std::optional<std::vector<uint8_t>> bytes = LoadModuleResource(module, name);
  return bytes ? NewIcon(std::move(*bytes)) : nullptr;
}

HICON CopyIcon(HICON icon) {
  std::vector<uint8_t> bytes;
  {
    Icons& icons = GetIcons();
    std::lock_guard<std::mutex> guard(icons.lock);
    auto it = icons.live.find(reinterpret_cast<uintptr_t>(icon));
    if (it == icons.live.end()) return nullptr;
    // The bytes are copied out and the lock released before NewIcon, which takes the same
    // non-recursive mutex. The copy is independent and needs its own DestroyIcon.
    bytes = it->second;
  }
  return NewIcon(std::move(bytes));
}

bool DestroyIcon(HICON icon) {
  Icons& icons = GetIcons();
  std::lock_guard<std::mutex> guard(icons.lock);
  // A null or already destroyed handle is not in the table and gives false.
  return icons.live.erase(reinterpret_cast<uintptr_t>(icon)) != 0;
}

size_t LiveIconCount() {
  Icons& icons = GetIcons();
  std::lock_guard<std::mutex> guard(icons.lock);
  return icons.live.size();
}

void SetUiLanguages(std::vector<std::u16string> languages) {
  State& s = GetState();
  std::lock_guard<std::mutex> guard(s.lock);
  // Replaces the whole list. With an empty list FindLanguageFile finds nothing.
  s.languages = std::move(languages);
}

bool FindLanguageFile(std::u16string_view folder, std::u16string_view fileName, std::u16string* foundPath,
                      DWORD* language) {
  std::vector<std::u16string> tags;
  {
    State& s = GetState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const std::u16string& tag : s.languages) {
      tags.push_back(tag);
      size_t dash = tag.find(u'-');
      // The part before the first dash follows its tag directly, ahead of the next language:
      // "de-AT", "en-US" are tried as de-AT, de, en-US, en.
      if (dash != std::u16string::npos) tags.push_back(tag.substr(0, dash));
    }
  }
  for (const std::u16string& tag : tags) {
    std::u16string candidate = Join(Join(folder, tag), fileName);
    if (!FileExists(candidate)) continue;
    if (foundPath) *foundPath = candidate;
    // The value belongs to the tag that matched, so a file found under "de" for the language
    // "de-AT" reports 0x07.
    if (language) *language = LanguageValue(tag);
    return true;
  }
  return false;
}
