/*
 * Looks up one value in an INI file and copies it into the caller's buffer. ReadIniString reads
 * and decodes the whole file on each lookup, FindValue walks the text line by line, and CopyOut
 * cuts the result to fit. A failure on the way leaves the value unset, which selects the default;
 * nothing is cached between calls.
 */
#include "framework/IniReader.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/FileApi.h"
#include "platform/win32/TextConvert.h"

namespace {

std::u16string_view Trim(std::u16string_view s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}


std::optional<std::u16string> DecodeIniText(const std::string& bytes) {
  // For the bytes FF FE 41 00 the loop starts at 2 and joins 41 and 00 to 0x0041, "A". The casts
  // to unsigned char keep bytes from 0x80 up from being sign-extended into the high half.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return std::nullopt;  // a cut UTF-16 file
    std::u16string text;
    text.reserve(bytes.size() / 2 - 1);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
  }
  std::string_view utf8(bytes);
  if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  std::u16string text;
  if (!TryUtf8ToUtf16(utf8, &text)) return std::nullopt;
  return text;
}

// The value of key in section, or nullopt when the file, the section or the key is missing.
std::optional<std::u16string> FindValue(std::u16string_view text, std::u16string_view section,
                                        std::u16string_view key) {
  bool inSection = false;
  size_t pos = 0;
  // The last line needs no line end: end becomes text.size(), and pos, one past it, stops the
  // loop.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (end < text.size() && text[end] == u'\r' && pos < text.size() && text[pos] == u'\n') ++pos;

    if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[' && line.back() == u']' && line.size() >= 2) {
      // Each header sets the flag anew, so a section that appears twice is searched in both
      // places.
      inSection = EqualsIgnoreAsciiCase(Trim(line.substr(1, line.size() - 2)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) {
      if (EqualsIgnoreAsciiCase(line, key)) return std::nullopt;
      continue;
    }
    // Splits at the first "=": "a=b=c" gives "b=c" for "a". "a=" gives an empty value, not the
    // default.
    if (EqualsIgnoreAsciiCase(Trim(line.substr(0, eq)), key)) return std::u16string(Trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

DWORD CopyOut(std::u16string_view value, char16_t* buffer, DWORD size) {
  // size must be at least 1, else size - 1 wraps; ReadIniString checks it. With size 4, "abcdef"
  // becomes "abc" and the answer is 3.
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  value.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

}  // namespace

DWORD ReadIniString(const char16_t* section, const char16_t* key, const char16_t* defaultValue, char16_t* buffer,
                    DWORD size, const char16_t* filePath) {
  if (!filePath || !buffer || size == 0) return 0;
  std::optional<std::u16string> value;
  if (section && key) {
    std::optional<std::string> bytes = ReadWindowsFile(filePath);
    if (bytes && !bytes->empty()) {
      std::optional<std::u16string> text = DecodeIniText(*bytes);
      if (text) value = FindValue(*text, Trim(section), Trim(key));
    }
  }
  if (value) return CopyOut(*value, buffer, size);
  return CopyOut(defaultValue ? std::u16string_view(defaultValue) : std::u16string_view(), buffer, size);
}
