#include "engine/model/TextMatching.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "framework/CatchConvention.h"
#include "platform/win32/Rect.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A4D7E2C9-3B15-4F8A-B6E0-91C5D37F2A48");

constexpr char16_t kSymbols[] = {
    u'!', u'#', u'$', u'%', u'*', u'+', u'.', u':', u'>', u'?', u'_',
    u'\u00BB', u'\u203B', u'\u2122', u'\u2192', u'\u25A0', u'\u25BC', u'\uFF08', u'\uFF09', u'\uFF0A', u'\uFF1A',
};

constexpr char16_t kControlNameDelimiters[] = {u'$', u':', u'.', u'|'};

constexpr std::u16string_view kControlWords[] = {
    u"textbox", u"textfield", u"txt",     u"tbx",    u"ddl",  u"dd",       u"tx",       u"cbo",      u"fld",
    u"drop",    u"billing",   u"billto",  u"bill",   u"shipping", u"shipto", u"ship", u"customer", u"cust",
};

constexpr bool BlankUnit(char16_t c) { return CTextMatching::IsBlank(c); }

// Every character of every label asks, so the answer must not cost a search: ASCII by a table,
// the rest by a table of the high bytes the listed characters have, the list searched only then.
struct BlankOrSymbolTables {
  std::array<bool, 128> ascii{};
  std::array<bool, 256> highBytes{};
};

constexpr BlankOrSymbolTables MakeBlankOrSymbolTables() {
  BlankOrSymbolTables tables;
  const auto note = [&tables](char16_t c) {
    if (c < 128) tables.ascii[c] = true;
    else tables.highBytes[c >> 8] = true;
  };
  for (char16_t symbol : kSymbols) note(symbol);
  for (char32_t c = 0; c <= 0xFFFF; ++c)
    if (BlankUnit(static_cast<char16_t>(c))) note(static_cast<char16_t>(c));
  return tables;
}

constexpr BlankOrSymbolTables kBlankOrSymbol = MakeBlankOrSymbolTables();

// Kept out of the class so that the normaliser's loop inlines it: a member of a shared module is
// called through its symbol.
constexpr bool BlankOrSymbolUnit(char16_t c) {
  if (c < 128) return kBlankOrSymbol.ascii[c];
  if (!kBlankOrSymbol.highBytes[c >> 8]) return false;
  return BlankUnit(c) || std::find(std::begin(kSymbols), std::end(kSymbols), c) != std::end(kSymbols);
}

// Longer limits are no label; refusing them keeps a damaged preferences record from making the
// matcher hold gigabytes.
constexpr uint32_t kLongestLabelLimit = 0xFFFF;

bool IsStopOrComma(char16_t c) { return c == u',' || c == u'.'; }

// ASCII that the normaliser keeps as it stands: no blank, symbol, comma or full stop.
constexpr std::array<bool, 128> MakePlainAscii() {
  std::array<bool, 128> plain{};
  for (char16_t c = 0; c < 128; ++c) plain[c] = !kBlankOrSymbol.ascii[c] && c != u',' && c != u'.';
  return plain;
}

constexpr std::array<bool, 128> kPlainAscii = MakePlainAscii();

// Where the run of such ASCII from `i` ends. Most of a label is one: it is passed in one go, its
// digits looked at only until the first unit that is none.
// Walked by pointer, so that a unit costs a load, two tests and a step.
inline int32_t SkipPlainAscii(const char16_t* text, int32_t len, int32_t i, bool& allDigits) {
  const char16_t* at = text + i;
  const char16_t* const end = text + len;
  if (allDigits) {
    for (char16_t c; at != end && (c = *at) < 128 && kPlainAscii[c]; ++at) {
      if (c < u'0' || c > u'9') {
        allDigits = false;
        ++at;
        break;
      }
    }
  }
  for (char16_t c; at != end && (c = *at) < 128 && kPlainAscii[c];) ++at;
  return static_cast<int32_t>(at - text);
}

// The text between its first and last non-blank character.
inline std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && BlankUnit(text[first])) ++first;
  while (last > first && BlankUnit(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Every occurrence removed in one forward pass, as a replacement by nothing does it.
void RemoveOccurrences(std::u16string& text, std::u16string_view word) {
  std::u16string out;
  size_t from = 0;
  for (size_t at = text.find(word); at != std::u16string::npos; at = text.find(word, from)) {
    out.append(text, from, at - from);
    from = at + word.size();
  }
  if (from == 0) return;
  out.append(text, from, std::u16string::npos);
  text.swap(out);
  SecureWipe(out);  // the text it was may have been a password input's value
}

}  // namespace

std::span<const char16_t> CTextMatching::Symbols() { return kSymbols; }
std::span<const char16_t> CTextMatching::ControlNameDelimiters() { return kControlNameDelimiters; }
std::span<const std::u16string_view> CTextMatching::ControlWords() { return kControlWords; }

bool CTextMatching::IsBlankOrSymbol(char16_t c) { return BlankOrSymbolUnit(c); }

HRESULT CTextMatching::Init(IParsePreferences* preferences) {
  if (!preferences) return E_INVALIDARG;
  preferences_ = preferences;
  uint32_t flags = 0;
  preferences->GetFlags(&flags);
  flags_ = flags;
  if (flags == 0) return E_FAIL;
  uint32_t minimum = 0, maximum = 0;
  preferences->GetTextLengthLimits(&minimum, &maximum);  // GetLabelLengthRange
  if (minimum > kLongestLabelLimit || maximum > kLongestLabelLimit) return E_INVALIDARG;
  WipeScratch();  // before the buffer goes: its size may change
  buffer_.reset();
  minLength_ = static_cast<int32_t>(minimum);
  maxLength_ = static_cast<int32_t>(maximum);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    buffer_ = std::make_unique<char16_t[]>(static_cast<size_t>(maximum) + 1);
    return S_OK;
  });
}

HRESULT CTextMatching::IsTextLengthInRange(const char16_t* text, bool* inRange) const {
  if (!inRange) return E_POINTER;
  *inRange = false;
  if (!text || !*text) return E_INVALIDARG;
  if (!preferences_) return E_FAIL;
  const size_t length = WideLength(text);
  if (length > INT32_MAX) return E_INVALIDARG;
  *inRange = IsTextLengthInRange(std::u16string_view(text, length));
  return S_OK;
}

bool CTextMatching::IsTextLengthInRange(std::u16string_view text) const {
  if (text.empty() || !preferences_ || text.size() > INT32_MAX) return false;
  const int64_t trimmed = static_cast<int64_t>(TrimBlanks(text).size());
  return trimmed >= minLength_ && trimmed <= maxLength_;
}

HRESULT CTextMatching::IsRectSizeInRange(const RECT& rect, bool* inRange) const {
  if (!inRange) return E_POINTER;
  *inRange = false;
  if (!preferences_) return E_FAIL;
  *inRange = ReadRectSizeLimits().Holds(rect);
  return S_OK;
}

CTextMatching::RectSizeLimits CTextMatching::ReadRectSizeLimits() const {
  RectSizeLimits limits;
  if (!preferences_) return limits;
  preferences_->GetPreferences5To8(&limits.minWidth, &limits.maxWidth, &limits.minHeight,
                                   &limits.maxHeight);  // GetTextLimits
  limits.known = true;
  return limits;
}

HRESULT CTextMatching::NormalizeText(const char16_t* text, BSTR* normalized) {
  if (!normalized) return E_POINTER;
  *normalized = nullptr;
  if (!text || !*text) return E_INVALIDARG;
  std::u16string_view result;
  // The copy made here is the only one an unchanged text needs.
  const HRESULT hr = NormalizeTextView(std::u16string_view(text, WideLength(text)), &result);
  if (FAILED(hr)) return hr;
  BSTR copy = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
  WipeScratch();
  if (!copy) return E_OUTOFMEMORY;
  *normalized = copy;
  return S_OK;
}

bool CTextMatching::IsLongerThanAnyLabel(std::u16string_view head) const {
  return static_cast<int64_t>(TrimBlanks(head).size()) > maxLength_;
}

void CTextMatching::WipeUsedScratch() {
  SecureWipe(buffer_.get(), scratchUsed_ * sizeof(char16_t));
  scratchUsed_ = 0;
}

HRESULT CTextMatching::NormalizeText(std::u16string_view text, std::u16string_view* normalized) {
  const HRESULT hr = NormalizeTextView(text, normalized);
  if (FAILED(hr) || normalized->data() == buffer_.get()) return hr;
  // Unchanged, and still handed out in the buffer: the caller may not keep `text`.
  const size_t len = normalized->size();
  char16_t* buf = buffer_.get();
  std::copy(normalized->begin(), normalized->end(), buf);
  buf[len] = 0;
  scratchUsed_ = len + 1;
  *normalized = std::u16string_view(buf, len);
  return S_OK;
}

HRESULT CTextMatching::NormalizeTextView(std::u16string_view text, std::u16string_view* normalized) {
  if (!normalized) return E_POINTER;
  *normalized = {};
  if (text.empty()) return E_INVALIDARG;
  if (!buffer_) return E_FAIL;
  const size_t n = text.size();
  if (n > INT32_MAX) return E_INVALIDARG;
  if (n == 1 && BlankOrSymbolUnit(text[0])) return E_FAIL;
  // Outside the plain range a text must at least have a blank at one end to be worth trimming.
  const int64_t count = static_cast<int64_t>(n);
  if (!(minLength_ < count && count <= 2 * static_cast<int64_t>(maxLength_)) && !BlankUnit(text[0]) &&
      !BlankUnit(text[n - 1]))
    return E_INVALIDARG;

  const std::u16string_view trimmed = TrimBlanks(text);
  int32_t len = static_cast<int32_t>(trimmed.size());
  if (len < minLength_ || len > maxLength_) return E_INVALIDARG;
  if (len == 1 && BlankOrSymbolUnit(trimmed[0])) return E_FAIL;
  WipeScratch();

  // Most labels need no change: they are read where they stand, up to the first unit that the
  // loop below would remove or replace. The ends are no blanks, so a blank has a unit after it.
  int32_t i = 0;
  int32_t stops = 0;
  bool allDigits = true;
  for (const char16_t* const src = trimmed.data(); (i = SkipPlainAscii(src, len, i, allDigits)) < len; ++i) {
    const char16_t c = src[i];
    if (c == u',') {
      ++stops;
      allDigits = false;
    } else if (c == u' ') {
      if (src[i + 1] == 0 || BlankOrSymbolUnit(src[i + 1])) break;  // one blank of a run, or before a symbol
      allDigits = false;
    } else if (BlankOrSymbolUnit(c)) {
      break;
    } else if (allDigits) {
      allDigits = IsWideDigit(c);
    }
  }
  if (i == len) {
    if (stops <= 2 && allDigits) return E_FAIL;  // a price or a number, not a label
    *normalized = trimmed;
    return S_OK;
  }

  // The text may be a password input's value: the scratch copy is wiped when it is done with.
  char16_t* buf = buffer_.get();
  std::copy(trimmed.begin(), trimmed.end(), buf);
  buf[len] = 0;
  scratchUsed_ = static_cast<size_t>(len) + 1;

  while (i < len) {
    if (len < minLength_) break;
    i = SkipPlainAscii(buf, len, i, allDigits);
    if (i == len) break;
    const char16_t c = buf[i];
    if (IsStopOrComma(c)) ++stops;
    bool remove = false;
    if (BlankUnit(c)) {
      if (i == 0) {
        remove = true;
      } else {
        const char16_t d = buf[i + 1];  // the terminator after the last character
        if (d == 0 || d == u' ' || d == u'\u00A0' || d == u'\u3000') {
          remove = true;
        } else if (BlankOrSymbolUnit(d)) {
          buf[i + 1] = u' ';
          remove = true;
        } else {
          buf[i] = u' ';
        }
      }
    } else if (BlankOrSymbolUnit(c)) {
      remove = true;
    }
    if (!remove) {
      if (allDigits) allDigits = IsWideDigit(c);
      ++i;
      continue;
    }
    const bool wasLast = i == len - 1;
    std::memmove(buf + i, buf + i + 1, static_cast<size_t>(len - i) * sizeof(char16_t));  // with the terminator
    --len;
    const int32_t before = i > 0 ? i - 1 : 0;
    if (BlankOrSymbolUnit(buf[before])) {
      if (wasLast && len > 0) buf[--len] = 0;
      if (i > 0) --i;
    }
  }

  if (len < minLength_ || (stops <= 2 && allDigits)) {  // too short, or a price or a number, not a label
    WipeScratch();
    return E_FAIL;
  }
  *normalized = std::u16string_view(buf, static_cast<size_t>(len));
  return S_OK;
}

HRESULT CTextMatching::StripControlPrefix(const char16_t* name, BSTR* stripped) {
  if (!stripped) return E_POINTER;
  *stripped = nullptr;
  if (!name || !*name) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    std::u16string text(name);
    struct TextWipe {
      std::u16string& text;
      ~TextWipe() { SecureWipe(text); }
    } textWipe{text};  // a password input's value passes here too
    for (;;) {
      if (text.empty()) return E_FAIL;
      const size_t before = text.size();
      for (char16_t delimiter : kControlNameDelimiters) {
        const size_t at = text.rfind(delimiter);
        if (at != std::u16string::npos) text.erase(0, at + 1);
      }
      std::erase(text, u'_');
      for (std::u16string_view word : kControlWords) RemoveOccurrences(text, word);
      if (text.size() == before) break;
    }
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    *stripped = copy;
    return S_OK;
  });
}

HRESULT CTextMatching::ExtractImageName(const char16_t* address, BSTR* imageName) {
  if (!imageName) return E_POINTER;
  *imageName = nullptr;
  if (!address || !*address) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    std::u16string_view text(address);
    const size_t slash = text.rfind(u'/');
    if (slash != std::u16string_view::npos) {
      text.remove_prefix(slash + 1);
      text = text.substr(0, text.find(u'.'));
    }
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_FAIL;
    *imageName = copy;
    return S_OK;
  });
}
