// Short-lived messages between browser sessions of the user, kept in the framework settings store
// under "Dynamic\KPX\Settings\InterBrowserSessionCommunication", one key per message: an
// "AutoSubmit" request for a site, taken (and deleted) by the session that next loads that site.
#pragma once

#include <string>
#include <string_view>

#include "framework/KivoraSettings.h"

constexpr char16_t kInterSessionRoot[] = u"Dynamic\\KPX\\Settings\\InterBrowserSessionCommunication";
constexpr int64_t kInterSessionLifetimeSeconds = 3;
constexpr DWORD kChromeInterSessionGraceSeconds = 5;

// Writes a message for `url` with `details` under a new key (an existing message is never
// overwritten); true when it was written and saved.
bool PostInterSessionMessage(const char16_t* url, const char16_t* details);
bool PostInterSessionMessage(const SettingsManagerSource& managers, const char16_t* url, const char16_t* details);

// Takes the first message of the same origin as `url` that has not expired (its lifetime plus
// `graceSeconds`); it is deleted. Expired or unreadable messages met on the way are deleted too and
// the search goes on. True with `details` set when one was taken.
bool TakeInterSessionMessage(const char16_t* url, std::u16string& details, DWORD graceSeconds);
bool TakeInterSessionMessage(const SettingsManagerSource& managers, const char16_t* url, std::u16string& details,
                             DWORD graceSeconds);

// Equal up to the first "/" after the eighth character (scheme, host and port), exactly and with
// case; URLs of eight characters or fewer compare whole.
bool IsSameUrlOrigin(std::u16string_view first, std::u16string_view second);
