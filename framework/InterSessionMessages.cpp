/*
 * Passes short-lived messages through subkeys of one settings key. Posting picks an unused name
 * from the tick count, fills the key and saves it; taking lists the names, drops damaged and
 * expired messages and hands out the first that fits the URL's origin. WriteMessage and
 * ReadMessage must agree on the value names and types. The calls share no state but the store, and
 * each asks its source for a settings manager.
 */
#include "framework/InterSessionMessages.h"

#include <optional>
#include <vector>

#include "framework/CatchConvention.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "framework/SettingsReader.h"
#include "framework/StoredTime.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5B8E20D7-C614-4A39-8F1B-96D3E4A07C52");
constexpr char16_t kAutoSubmit[] = u"AutoSubmit";
constexpr DWORD kMaxKeyNameChars = 100;
constexpr int kPostAttempts = 4;

CComPtr<ISettingsManager> MakeManager(const SettingsManagerSource& managers) {
  CComPtr<ISettingsManager> manager;
  // An empty source counts as FW_E_FAIL, since calling an empty std::function would throw.
  const HRESULT fw = managers ? managers(manager) : FW_E_FAIL;
  if (fw < 0 || !manager) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(fw));
    return nullptr;
  }
  return manager;
}

std::optional<std::u16string> MessagePath(std::u16string_view name) {
  return TryFormatWide(u"%s\\%s", kInterSessionRoot, name);
}

bool WriteMessage(ISettingsKey* key, const char16_t* url, const char16_t* details) {
  // The end of life is stored, not the start: posted at 1000, the message carries 1003. The chain
  // stops at the first value that fails, and the caller then deletes the half-written key.
  const ULONGLONG expires = static_cast<ULONGLONG>(Time64() + kInterSessionLifetimeSeconds);
  return key->SetQword(u"expired", expires) >= 0 && key->SetString(u"url", url) >= 0 &&
         key->SetString(u"type", kAutoSubmit) >= 0 && key->SetString(u"details", details) >= 0;
}

struct Message {
  ULONGLONG expired = 0;
  std::u16string type, details, url;
};

bool ReadMessage(ISettingsKey* key, Message& m) {
  return key->GetQword(u"expired", &m.expired) >= 0 && ReadSettingsString(key, u"type", m.type) >= 0 &&
         ReadSettingsString(key, u"details", m.details) >= 0 && ReadSettingsString(key, u"url", m.url) >= 0;
}

// The names of the messages as the store lists them now; a name that cannot be read is skipped.
std::vector<std::u16string> MessageNames(ISettingsKey* parent) {
  std::vector<std::u16string> names;
  DWORD count = 0;
  if (parent->GetSubKeyCount(&count) < 0) return names;
  for (DWORD i = 0; i < count; ++i) {
    char16_t buffer[kMaxKeyNameChars + 1] = {};
    // The room is given with the terminator, 101 here, and the answer is read the same way: a size
    // of 5 gives a name of 4 characters.
    DWORD size = kMaxKeyNameChars + 1;
    if (parent->GetSubKeyName(i, buffer, &size) < 0 || size == 0) {
      KV_TRACE_WARNING(kTraceId, 30, i);
      continue;
    }
    names.emplace_back(buffer, size - 1);
  }
  return names;
}

}  // namespace

bool PostInterSessionMessage(const char16_t* url, const char16_t* details) {
  return PostInterSessionMessage(SettingsManagerSource(ProductSettingsManager), url, details);
}

bool PostInterSessionMessage(const SettingsManagerSource& managers, const char16_t* url, const char16_t* details) {
  if (!url || !details) return false;
  return RunGuarded(false, kTraceId, 20, [&] {
    CComPtr<ISettingsManager> manager = MakeManager(managers);
    if (!manager) return false;
    const DWORD tick = GetTickCount();
    // Up to four names in a row are tried. The sum is unsigned and may wrap: a tick of 0xFFFFFFFF
    // gives the names -1, 0, 1 and 2.
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
      std::optional<std::u16string> path =
          TryFormatWide(u"%s\\%d", kInterSessionRoot, static_cast<int32_t>(tick + static_cast<DWORD>(attempt)));
      if (!path) return false;
      // Another session's message under this name stays as it is: only a new key is written.
      CComPtr<ISettingsKey> existing;
      if (manager->OpenKey(path->c_str(), existing.Put()) >= 0 && existing) continue;
      CComPtr<ISettingsKey> key;
      if (manager->CreateKey(path->c_str(), key.Put()) < 0 || !key) continue;
      if (!WriteMessage(key, url, details)) {
        manager->DeleteKey(path->c_str());
        continue;
      }
      // A failed save ends the attempts, unlike a name in use or a failed write; the unsaved key
      // is removed first.
      const HRESULT fw = manager->SaveKey(key);
      if (fw < 0) {
        KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(fw));
        manager->DeleteKey(path->c_str());
        return false;
      }
      return true;
    }
    KV_TRACE_ERROR(kTraceId, 22);
    return false;
  });
}

bool TakeInterSessionMessage(const char16_t* url, std::u16string& details, DWORD graceSeconds) {
  return TakeInterSessionMessage(SettingsManagerSource(ProductSettingsManager), url, details, graceSeconds);
}

bool TakeInterSessionMessage(const SettingsManagerSource& managers, const char16_t* url, std::u16string& details,
                             DWORD graceSeconds) {
  if (!url) return false;
  return RunGuarded(false, kTraceId, 40, [&] {
    CComPtr<ISettingsManager> manager = MakeManager(managers);
    if (!manager) return false;
    CComPtr<ISettingsKey> parent;
    HRESULT fw = manager->OpenKey(kInterSessionRoot, parent.Put());
    if (fw < 0 || !parent) {
      // A missing parent key just means that no message is there, so it is not traced.
      if (fw != FW_E_NOT_FOUND) KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(fw));
      return false;
    }
    const int64_t now = Time64();
    // The names are collected before the loop deletes anything, since a deletion during the
    // enumeration could shift the indexes.
    for (const std::u16string& name : MessageNames(parent)) {
      std::optional<std::u16string> path = MessagePath(name);
      if (!path) continue;
      CComPtr<ISettingsKey> key;
      if (manager->OpenKey(path->c_str(), key.Put()) < 0 || !key) continue;
      Message m;
      if (!ReadMessage(key, m)) {
        KV_TRACE_WARNING(kTraceId, 42);
        manager->DeleteKey(path->c_str());  // a damaged message would block every take
        continue;
      }
      // Tested before type and origin, so stale messages for other sites go too. With 1003 stored
      // and 5 seconds of grace, 1008 still counts as live and 1009 does not.
      if (now > AddSeconds(static_cast<int64_t>(m.expired), graceSeconds)) {
        manager->DeleteKey(path->c_str());
        continue;
      }
      if (m.type != kAutoSubmit || !IsSameUrlOrigin(m.url, url)) continue;
      details = std::move(m.details);
      manager->DeleteKey(path->c_str());
      return true;
    }
    return false;
  });
}

bool IsSameUrlOrigin(std::u16string_view first, std::u16string_view second) {
  constexpr size_t kSchemePart = 8;  // "https://" and "http://x"
  auto origin = [](std::u16string_view url) {
    if (url.size() <= kSchemePart) return url;
    const size_t slash = url.find(u'/', kSchemePart);
    return slash == std::u16string_view::npos ? url : url.substr(0, slash);
  };
  return origin(first) == origin(second);
}
