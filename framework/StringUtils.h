// Small string and URL helpers shared by the module: GUID texts, the user's security identifier,
// display truncation, URL tests and normalisation, BSTR trimming and guarded URL cracking.
// None of them throws; failures come back as false or an error code, with the text unchanged.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/ComString.h"
#include "framework/UrlCracker.h"

// "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", lower-case.
std::u16string GuidToString(const GUID& id);

// A new random GUID in that form (38 characters, braces included).
bool CreateGuidString(std::u16string& out);

// The text form ("S-1-5-21-...") of the security identifier of the user running the process.
bool GetCurrentUserSidString(std::u16string& out);

// How many of the first `count` units of `text` to keep so that no character beyond the BMP is cut
// in half: `count`, or one fewer where the last kept unit would be the first half of a pair.
size_t WholeCharacterUnits(std::u16string_view text, size_t count);

// Texts longer than this are cut to it and get "..." appended.
constexpr size_t kTruncateLength = 30;
// False for an empty text; otherwise true, with a longer text cut and marked.
bool TruncateWithEllipsis(std::u16string& text);

// 1 to 2084 characters, cracks, has a host, and the scheme is http or https.
bool IsHttpUrl(std::u16string_view url);

// The form in which page URLs are compared: scheme, host and port lower-case, no user information,
// query or fragment, and the path (in its own case) cut before its first ",", ";" or "=".
// S_OK with the text replaced; E_FAIL (text unchanged) when it cannot be cracked or rebuilt.
HRESULT NormalizeUrl(std::u16string& url);

// The text without leading and trailing white space.
std::u16string_view TrimWide(std::u16string_view text);

// Replaces *value by a new BSTR without leading and trailing white space; out of memory keeps it.
void TrimBstr(BSTR* value);
inline void TrimBstr(CComBSTR& value) { TrimBstr(&value.m_str); }

// Resets `url` and cracks `text` with `flags`; false for a null text, a text that is not a URL,
// or an exception while cracking.
bool CrackUrl(CUrlCracker& url, const char16_t* text, DWORD flags);
bool CrackUrl(CUrlCracker& url, std::u16string_view text, DWORD flags);
