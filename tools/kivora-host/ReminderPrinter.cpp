/*
 * Reads the stored reminder values and condenses them into one line of output. Each typed reader
 * returns an empty optional when its value is absent or cannot be read, so one bad value never
 * hides the others. Nothing is written back to the key.
 */
#include "tools/kivora-host/ReminderPrinter.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/UsageRecords.h"

namespace {

constexpr char16_t kScheduleKey[] = u"Dynamic\\KPX\\Settings\\InstOps";

std::optional<DWORD> Dword(ISettingsKey* key, const char16_t* name) {
  DWORD value = 0;
  if (key->GetDword(name, &value) != FW_S_OK) return std::nullopt;
  return value;
}

// The stored value must be exactly eight bytes; another size counts as absent. The bytes are
// copied as they lie, in the machine's own byte order.
std::optional<int64_t> Time(ISettingsKey* key, const char16_t* name) {
  BYTE bytes[8] = {};
  DWORD size = sizeof(bytes);
  if (key->GetBinary(name, bytes, &size) != FW_S_OK || size != sizeof(bytes)) return std::nullopt;
  int64_t time = 0;
  std::memcpy(&time, bytes, sizeof(time));
  return time;
}

// The first call only asks for the length, which counts the terminator, and the second fills the
// buffer. For "abc" the size is 4 and the resize keeps 3 characters.
std::optional<std::u16string> Text(ISettingsKey* key, const char16_t* name) {
  DWORD size = 0;
  if (key->GetString(name, nullptr, &size) != FW_E_MORE_DATA || size == 0) return std::nullopt;
  std::u16string text(size, u'\0');
  if (key->GetString(name, text.data(), &size) != FW_S_OK) return std::nullopt;
  text.resize(size - 1);
  return text;
}

std::string Number(const std::optional<DWORD>& value) { return value ? std::to_string(*value) : "-"; }

// A stored time as a date in UTC.
std::string DateOf(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  char text[32] = {};
  // A time too far out for a calendar year is printed as its raw number.
  if (!gmtime_r(&t, &utc) || !std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc))
    return std::to_string(time);
  return text;
}

}  // namespace

void PrintReminderSchedule(FILE* out) {
  CComPtr<ISettingsManager> manager = HostSettingsManager();
  CComPtr<ISettingsKey> key;
  if (!manager || manager->OpenKey(kScheduleKey, key.Put()) != FW_S_OK || !key) return;
  const std::optional<DWORD> delay = Dword(key, u"DelayFirstLaunch");
  const std::optional<DWORD> pending = Dword(key, u"PendingRecurrences");
  const std::optional<int64_t> next = Time(key, u"NextRecurrence");
  const std::optional<std::u16string> answer = Text(key, u"LastAction");
  // One stored value is enough to print the line; the absent ones get placeholders.
  if (!delay && !pending && !next && !answer) return;
  std::fprintf(out,
               "kivora-host: set-up reminder: first-launch delay %s, pending %s, next showing %s, last answer %s\n",
               Number(delay).c_str(), Number(pending).c_str(), next ? DateOf(*next).c_str() : "any time",
               answer ? ("\"" + Utf16ToUtf8(*answer) + "\"").c_str() : "none");
}
