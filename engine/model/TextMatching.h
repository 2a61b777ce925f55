// Prepares page texts for comparison with the rules data: label lengths and element sizes against
// the site's parse preferences, label texts in the normalised form the rules data stores, and the
// word a control name or an image address most likely carries.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/win32/ComString.h"
#include "platform/win32/Rect.h"
#include "engine/rules/ParsePreferences.h"

class CTextMatching {
 public:
  CTextMatching() = default;
  CTextMatching(const CTextMatching&) = delete;
  CTextMatching& operator=(const CTextMatching&) = delete;

  // Keeps the preferences (replacing earlier ones), reads the flag word (0: E_FAIL) and the label
  // length range, and makes the scratch buffer. Null: E_INVALIDARG; a range that does not fit a
  // signed 32-bit length: E_INVALIDARG; out of memory: E_OUTOFMEMORY (then no buffer).
  HRESULT Init(IParsePreferences* preferences);

  // Whether the text, without blanks at its ends, has an accepted label length.
  HRESULT IsTextLengthInRange(const char16_t* text, bool* inRange) const;
  // The same for a text of known length: false for an empty one or without preferences.
  bool IsTextLengthInRange(std::u16string_view text) const;
  // The same for a text the last NormalizeText gave: its length is in range already, so only
  // blanks at its ends, which the test trims, could take it out, and most texts have none.
  bool IsNormalizedLengthInRange(std::u16string_view normalized) const {
    if (!normalized.empty() && !IsBlank(normalized.front()) && !IsBlank(normalized.back())) return true;
    return IsTextLengthInRange(normalized);
  }
  // Whether the element's width and height lie within the preferences' text limits.
  HRESULT IsRectSizeInRange(const RECT& rect, bool* inRange) const;
  // Those limits as they stand, read once for a walk over many elements; without preferences
  // they hold no rectangle.
  struct RectSizeLimits {
    bool known = false;
    uint32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    // Inline: the text walk asks it of every element.
    bool Holds(const RECT& rect) const {
      const int64_t width = RectWidth(rect);
      const int64_t height = RectHeight(rect);
      return known && width >= minWidth && width <= maxWidth && height >= minHeight && height <= maxHeight;
    }
  };
  RectSizeLimits ReadRectSizeLimits() const;
  // The normalised label text (blanks collapsed, symbols gone), a new BSTR the caller frees.
  // E_INVALIDARG for a text of no acceptable length; E_FAIL for a lone symbol or a bare number.
  // Not re-entrant on one object: it works in the object's buffer.
  HRESULT NormalizeText(const char16_t* text, BSTR* normalized);
  // The same for a text of known length, left in the object's buffer: `normalized` shows it until
  // the next normalisation or WipeScratch, so that a caller copies only what it keeps.
  HRESULT NormalizeText(std::u16string_view text, std::u16string_view* normalized);
  // The same without a copy of a text that needs no change: `normalized` then shows `text` itself
  // (its blanks at the ends left out), so it holds only while `text` does; a changed text is shown
  // in the object's buffer as above.
  HRESULT NormalizeTextView(std::u16string_view text, std::u16string_view* normalized);
  // Wipes what the last normalisation left in the buffer. Inline: most labels leave nothing there.
  void WipeScratch() {
    if (scratchUsed_) WipeUsedScratch();
  }
  // Whether no text that begins with `head` can normalise: without its blanks at both ends,
  // `head` alone is longer than a label may be.
  bool IsLongerThanAnyLabel(std::u16string_view head) const;

  static constexpr bool IsBlank(char16_t c) {
    return (c >= 9 && c <= 13) || c == u' ' || c == u'\u00A0' || c == u'\u3000';
  }
  static bool IsBlankOrSymbol(char16_t c);

  // The word in a control name: "ctl00$main$txtUser" gives "User". E_FAIL for an empty name or
  // when nothing is left.
  static HRESULT StripControlPrefix(const char16_t* name, BSTR* stripped);
  // The file name of an image address without its extensions: ".../btn_login.gif" gives
  // "btn_login". E_INVALIDARG for an empty address.
  static HRESULT ExtractImageName(const char16_t* address, BSTR* imageName);

  // The characters and words of the rules, in their order.
  static std::span<const char16_t> Symbols();
  static std::span<const char16_t> ControlNameDelimiters();
  static std::span<const std::u16string_view> ControlWords();

 private:
  void WipeUsedScratch();

  uint32_t flags_ = 0;
  int32_t minLength_ = 0;
  int32_t maxLength_ = 0;
  CComPtr<IParsePreferences> preferences_;
  std::unique_ptr<char16_t[]> buffer_;  // maxLength_ + 1 characters
  size_t scratchUsed_ = 0;              // characters of buffer_ the last normalisation wrote
};
