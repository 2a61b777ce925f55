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

class CTextElementImpl final : public CFrameworkObject<ITextElement>, public CModelArena::Placed {
 public:
  // A new element with one reference. Null text: E_INVALIDARG; no memory: E_OUTOFMEMORY.
  static HRESULT Create(uint32_t elementType, const RECT& rect, const char16_t* text, CComPtr<CTextElementImpl>& out);
  // The same for a text of known length, which may be empty.
  static HRESULT Create(uint32_t elementType, const RECT& rect, std::u16string_view text,
                        CComPtr<CTextElementImpl>& out);
  // The same with the "for" text of a label, kept with the text.
  static HRESULT Create(uint32_t elementType, const RECT& rect, std::u16string_view text, std::u16string_view forText,
                        CComPtr<CTextElementImpl>& out);
  ~CTextElementImpl() override;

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
  std::u16string_view Text() const { return text_; }
  // Whether Text() is still the text the element was made with: that one stays in the element's
  // own block, unchanged, for as long as the element lives, so a holder of the element may view
  // it instead of keeping a copy.
  bool TextIsLasting() const { return text_.data() == reinterpret_cast<const char16_t*>(this + 1); }

  // The pairwise reading-order rule (see ReadingOrder.h): for one comparison, never for sorting.
  static bool CompareTextPosition(ITextElement* a, ITextElement* b);
  // Sorts texts in reading order, the defined form of the rule above.
  static void SortByTextPosition(std::vector<CComPtr<ITextElement>>& texts);

  // An element is made with room for its texts behind it, in the same block.
  struct TextRoom {
    size_t chars;
  };
  static void* operator new(std::size_t size, TextRoom room);
  static void operator delete(void* object, TextRoom room) noexcept;
  using CModelArena::Placed::operator delete;

 private:
  // Copies `text` and `forText` into the room behind the element; texts set later take their
  // memory from `memory`.
  CTextElementImpl(uint32_t elementType, const RECT& rect, std::u16string_view text, std::u16string_view forText,
                   std::pmr::memory_resource* memory);

  // Texts set after the element was made. Made at the first such set, in the arena the element
  // was made in (else the heap): most elements never have one, and free nothing for them.
  struct LaterTexts {
    explicit LaterTexts(std::pmr::memory_resource* memory) : text(memory), forText(memory), altText(memory) {}
    std::pmr::u16string text;
    std::pmr::u16string forText;
    std::pmr::u16string altText;  // the language of the patterns that typed this label
  };
  // A copy of `text` into the later texts' `store`, shown by `view` when given; nothing changes
  // when the copy cannot be made.
  HRESULT StoreLater(std::pmr::u16string LaterTexts::*store, std::u16string_view* view, std::u16string_view text,
                     uint16_t traceNumber);
  RECT rect_;
  // The texts the element was made with stay where it was made; a text set later is kept in the
  // later texts. They are handed out as copies, and go with the arena rather than one by one.
  std::u16string_view text_;
  std::u16string_view forText_;
  std::pmr::memory_resource* memory_;
  LaterTexts* later_ = nullptr;
  uint32_t elementType_;
  uint32_t labelDataType_ = 0;
  uint32_t matchPosition_ = 0;
};
