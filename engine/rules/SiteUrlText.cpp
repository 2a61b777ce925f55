/*
 * Turns a host suffix and a cracked URL into the lookup texts of a page, and reads the pattern
 * texts that are matched against them. The full text falls back from site plus path to the whole
 * URL when the path adds nothing beyond slashes. The reader moves past a pattern's text before it
 * is compiled, so a pattern that fails still leaves the next record readable.
 */
#include "engine/rules/SiteUrlText.h"

#include "engine/rules/RulesFile.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

void TrimLeading(std::u16string& text, char16_t c) {
  size_t n = 0;
  while (n < text.size() && text[n] == c) ++n;
  text.erase(0, n);
}

void TrimTrailing(std::u16string& text, char16_t c) {
  while (!text.empty() && text.back() == c) text.pop_back();
}

SiteUrlTexts FormSiteUrlTexts(std::u16string_view site, const CUrlCracker& url, std::u16string_view urlText) {
  SiteUrlTexts texts{std::u16string(site), {}};
  texts.full = ToLowerWide(texts.site + url.GetUrlPath());
  TrimTrailing(texts.full, u'/');
  if (WideEqualsIgnoreCase(texts.full, texts.site)) {
    std::u16string whole = ToLowerWide(urlText);
    const std::u16string scheme = ToLowerWide(url.GetSchemeName());
    size_t n = 0;
    while (n < whole.size() && scheme.find(whole[n]) != std::u16string::npos) ++n;
    whole.erase(0, n);
    TrimLeading(whole, u':');
    TrimLeading(whole, u'/');
    // Only the w's of a leading "www." go, never the first letters of a host such as "wiki.com";
    // the dot stays, so "www.example.com" is keyed ".example.com" and not as the bare host.
    if (whole.starts_with(u"www.")) whole.erase(0, 3);
    TrimTrailing(whole, u'/');
    texts.full = std::move(whole);
    TrimLeading(texts.site, u'.');
  }
  TrimTrailing(texts.site, u'/');
  return texts;
}

HRESULT ReadSitePattern(CPayloadReader& reader, CPatternMatcher& pattern, const GUID& traceId) {
  uint16_t header = 0;
  if (!reader.ReadU16(header)) return E_FAIL;
  const bool eightBit = (header & rules_file::kNameEightBit) != 0;
  const uint32_t length = header & rules_file::kNameLengthMask;
  CComBSTR text;
  if (FAILED(ReadSheetString(eightBit, length, reader.Here(), reader.Remaining(), &text)) || text.IsEmpty()) {
    KV_TRACE_ERROR(traceId, 3, static_cast<uint64_t>(reader.Position()));
    return E_FAIL;
  }
  // ReadSheetString worked from the reader's current place without moving it, so the text's bytes
  // are skipped here.
  reader.Skip(SheetStringBytes(eightBit, length));
  if (FAILED(pattern.Compile(text.View())))
    KV_TRACE_ERROR(traceId, 4, static_cast<int32_t>(pattern.ErrorCode()), static_cast<uint64_t>(pattern.ErrorOffset()));
  return S_OK;
}
