// The page model's text element: made by detection from a host element or the extension's text
// record; field mapping reads it to find labels and writes back what it typed with it.
#pragma once

#include <vector>

#include "platform/win32/ComString.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/model/TextElement.h"

class CTextElementImpl : public CFrameworkObject<ITextElement>, public CModelArena::Placed {
 public:
  // A new element with one reference. Null text: E_INVALIDARG; no memory: E_OUTOFMEMORY.
  static HRESULT Create(uint32_t elementType, const RECT& rect, const char16_t* text, CComPtr<CTextElementImpl>& out);
  // The same, keeping the creator's own copy of the text.
  static HRESULT Create(uint32_t elementType, const RECT& rect, CComBSTR&& text, CComPtr<CTextElementImpl>& out);
  CTextElementImpl(uint32_t elementType, const RECT& rect) : rect_(rect), elementType_(elementType) {}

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
  void TakeForText(CComBSTR text) { forText_ = std::move(text); }
  // Written by field mapping.
  void SetLabelDataType(uint32_t dataType) { labelDataType_ = dataType; }
  void SetMatchPosition(uint32_t position) { matchPosition_ = position; }
  const CComBSTR& Text() const { return text_; }

  // The pairwise reading-order rule (see ReadingOrder.h): for one comparison, never for sorting.
  static bool CompareTextPosition(ITextElement* a, ITextElement* b);
  // Sorts texts in reading order, the defined form of the rule above.
  static void SortByTextPosition(std::vector<CComPtr<ITextElement>>& texts);

 private:
  RECT rect_;
  CComBSTR text_;
  CComBSTR forText_;
  CComBSTR altText_;  // the language of the patterns that typed this label
  uint32_t elementType_;
  uint32_t labelDataType_ = 0;
  uint32_t matchPosition_ = 0;
};
