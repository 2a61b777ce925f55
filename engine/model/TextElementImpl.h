// The page model's text element: made by detection from a host element or the extension's text
// record; field mapping reads it to find labels and writes back what it typed with it.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/model/TextElement.h"

class CTextElementImpl : public CFrameworkObject<ITextElement>, public CModelArena::Placed {
 public:
  // A new element with one reference. Null text: E_INVALIDARG; no memory: E_OUTOFMEMORY.
  static HRESULT Create(uint32_t elementType, const RECT& rect, const char16_t* text, CComPtr<CTextElementImpl>& out);
  // The same for a text of known length, which may be empty.
  static HRESULT Create(uint32_t elementType, const RECT& rect, std::u16string_view text,
                        CComPtr<CTextElementImpl>& out);
  // The texts take their memory where the element is made (its arena, else the heap).
  CTextElementImpl(uint32_t elementType, const RECT& rect, std::u16string_view text,
                   std::pmr::memory_resource* memory = CModelArena::Current())
      : rect_(rect), text_(text, memory), forText_(memory), altText_(memory), elementType_(elementType) {}

  HRESULT GetRect(RECT* rect) override;
  uint32_t GetElementType(uint32_t* elementType) override;
  uint32_t GetMatchPosition(uint32_t* position) override;
  uint32_t GetLabelDataType(uint32_t* dataType) override;
  HRESULT GetText(BSTR* text) override;
  HRESULT GetForText(BSTR* text) override;
  HRESULT GetAltText(BSTR* text) override;

  // Null clears the text.
  HRESULT SetText(const char16_t* text);
  // Null: E_INVALIDARG, the old value kept.
  HRESULT SetForText(const char16_t* text);
  HRESULT SetAltText(const char16_t* text);
  // The same for a text of known length.
  HRESULT SetForText(std::u16string_view text);
  // Written by field mapping.
  void SetLabelDataType(uint32_t dataType) { labelDataType_ = dataType; }
  void SetMatchPosition(uint32_t position) { matchPosition_ = position; }
  const std::pmr::u16string& Text() const { return text_; }

  // The pairwise reading-order rule (see ReadingOrder.h): for one comparison, never for sorting.
  static bool CompareTextPosition(ITextElement* a, ITextElement* b);
  // Sorts texts in reading order, the defined form of the rule above.
  static void SortByTextPosition(std::vector<CComPtr<ITextElement>>& texts);

 private:
  RECT rect_;
  // The texts live with the model, in the arena the element was made in: they are handed out as
  // copies, and go with the arena rather than one by one.
  std::pmr::u16string text_;
  std::pmr::u16string forText_;
  std::pmr::u16string altText_;  // the language of the patterns that typed this label
  uint32_t elementType_;
  uint32_t labelDataType_ = 0;
  uint32_t matchPosition_ = 0;
};
