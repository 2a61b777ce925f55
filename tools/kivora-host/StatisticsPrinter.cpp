/*
 * Puts install options into the settings store and prints the usage statistics found there.
 * Options are parsed from text into a list and then written in one go. The printing side builds
 * the current user's key path from the SID of the process token, prints the counters under it, and
 * then walks the sub-keys of the page and fill branches. Both sides get their settings manager
 * from HostSettingsManager, and a missing key ends the printing without a message.
 */
#include "tools/kivora-host/StatisticsPrinter.h"

#include <cstdlib>

#include "platform/services/SettingsStore.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/UsageRecords.h"

namespace {

constexpr char16_t kInstallOptionsKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr const char16_t* kCounters[] = {u"LoginCount",         u"PartialLoginCount",       u"MultiPageLoginCount",
                                         u"CardsPageCount",     u"ChangePasswordPageCount", u"RegistrationPageCount",
                                         u"OtherCount",         u"FormFillingCount"};
constexpr const char16_t* kEntryKinds[] = {u"PageInfo\\URLs", u"FillInfo\\URLs"};

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// A value as it is stored: a quoted string or a number; empty when there is none.
std::string ValueText(ISettingsKey* key, const char16_t* name) {
  // The first call passes no buffer and learns the size, which counts the terminator: for "abc" it
  // is 4, and the text is cut back to 3. Quotes keep a stored empty string apart from a missing
  // value.
  DWORD size = 0;
  if (key->GetString(name, nullptr, &size) == FW_E_MORE_DATA && size > 0) {
    std::u16string text(size, u'\0');
    if (key->GetString(name, text.data(), &size) == FW_S_OK) {
      text.resize(size - 1);
      return "\"" + Text(text) + "\"";
    }
  }
  DWORD value = 0;
  if (key->GetDword(name, &value) == FW_S_OK) return std::to_string(value);
  return {};
}

void PrintEntries(FILE* out, ISettingsManager* manager, const std::u16string& stat, const char16_t* kind) {
  const std::u16string root = stat + u"\\" + kind;
  CComPtr<ISettingsKey> entries;
  DWORD count = 0;
  if (manager->OpenKey(root.c_str(), entries.Put()) != FW_S_OK || entries->GetSubKeyCount(&count) != FW_S_OK) return;
  for (DWORD i = 0; i < count; ++i) {
    char16_t name[64] = {};
    // The size tells the call how large the buffer is, so it is set afresh for each sub-key.
    DWORD size = 64;
    if (entries->GetSubKeyName(i, name, &size) != FW_S_OK) continue;
    CComPtr<ISettingsKey> entry;
    if (manager->OpenKey((root + u"\\" + name).c_str(), entry.Put()) != FW_S_OK) continue;
    std::string line;
    // Values are named by single letters; going from a to m fixes the order on the line, and
    // absent ones leave no trace.
    for (char16_t letter = u'a'; letter <= u'm'; ++letter) {
      const char16_t value[] = {letter, u'\0'};
      const std::string text = ValueText(entry, value);
      if (!text.empty()) line += " " + Text(std::u16string_view(value, 1)) + "=" + text;
    }
    std::fprintf(out, "kivora-host: statistics %s entry %s:%s\n", Text(kind).c_str(), Text(name).c_str(),
                 line.c_str());
  }
}

}  // namespace

bool ParseInstallOption(const std::string& text, InstallOptions& options) {
  const size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos || equals + 1 == text.size()) return false;
  const std::string value = text.substr(equals + 1);
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value.c_str(), &end, 0);
  // Anything left after the number is refused, so "A=B=1" fails. The minus test is needed because
  // strtoull accepts a sign and wraps the result; the range test runs on 64 bits, before the cast
  // could drop the upper half.
  if (*end != '\0' || value[0] == '-' || number > 0xFFFFFFFFull) return false;
  options.emplace_back(text.substr(0, equals), static_cast<DWORD>(number));
  return true;
}

bool WriteInstallOptions(const InstallOptions& options) {
  if (options.empty()) return true;
  CComPtr<ISettingsManager> manager = HostSettingsManager();
  CComPtr<ISettingsKey> key;
  if (!manager || manager->CreateKey(kInstallOptionsKey, key.Put()) != FW_S_OK || !key) return false;
  // The first refused value returns before SaveKey is reached.
  for (const auto& [name, value] : options)
    if (key->SetDword(Utf8ToUtf16(name).c_str(), value) != FW_S_OK) return false;
  return manager->SaveKey(key) == FW_S_OK;
}

void PrintStatistics(FILE* out) {
  AccessToken token;
  std::u16string sid;
  if (!OpenProcessToken(&token) || !GetTokenUserSidString(token, &sid)) return;
  const std::u16string stat = u"Dynamic\\KPX\\Settings\\Statistics\\" + sid + u"\\ZUZ";
  CComPtr<ISettingsManager> manager = HostSettingsManager();
  CComPtr<ISettingsKey> key;
  if (!manager || manager->OpenKey(stat.c_str(), key.Put()) != FW_S_OK || !key) return;
  std::fprintf(out, "kivora-host: statistics key %s\n", Text(stat).c_str());
  std::string counters;
  for (const char16_t* name : kCounters) {
    DWORD value = 0;
    // A dash marks a counter that was not stored, as opposed to a stored 0.
    const bool stored = key->GetDword(name, &value) == FW_S_OK;
    counters += (counters.empty() ? "" : ", ") + Text(name) + " " + (stored ? std::to_string(value) : "-");
  }
  std::fprintf(out, "kivora-host: statistics counters: %s\n", counters.c_str());
  for (const char16_t* kind : kEntryKinds) PrintEntries(out, manager, stat, kind);
}
