// The page model's input element. Its creator (detection, the extension reply, a rule record, the
// form-filling side) sets the fields below directly after creation and attaches the host element
// and the attributes; field mapping, categorisation and the fill engines then read and write it.
#pragma once

#include <atomic>
#include <map>
#include <memory_resource>
#include <optional>
#include <vector>

#include "platform/win32/ComString.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/model/FieldValue.h"
#include "engine/model/InputElement.h"
#include "engine/model/ModelGetters.h"
#include "platform/page/PageObjects.h"
#include "engine/rules/StringCollection.h"
#include "engine/model/TextElement.h"

class CInputElementImpl final : public CFrameworkObject<IInputElement>, public CModelArena::Placed {
 public:
  static constexpr uint32_t kForLabelPosition = 1000;  // a label bound by its "for" attribute

  CInputElementImpl(uint32_t inputType, uint32_t elementType) : inputType_(inputType), elementType_(elementType) {}

  // Inline: placing a control reads both through this class, without a call.
  uint32_t GetInputType(uint32_t* inputType) override { return Report(inputType_, inputType); }
  uint32_t GetFieldType(uint32_t* fieldType) override { return Report(fieldType_, fieldType); }
  HRESULT SetFieldType(uint32_t fieldType) override;
  HRESULT GetRect(RECT* rect) override;
  HRESULT GetLabel(uint32_t code, ITextElement** label) override;
  HRESULT GetName(BSTR* name) override;
  HRESULT SetName(const char16_t* name) override;
  uint32_t GetLabelPosition(uint32_t* code) override;
  uint32_t GetRole(uint32_t* role) override;
  HRESULT SetRole(uint32_t role) override;
  uint32_t GetSpanCount(uint32_t* count) override;
  uint32_t GetSpanGroupType(uint32_t* groupType) override;
  bool HasLabel(uint32_t code) override;
  uint8_t GetGroupingFlag(uint8_t* flag) override;
  HRESULT SetValue(const char16_t* value) override;
  HRESULT GetValue(BSTR* value) override;
  HRESULT GetOptions(IStringCollection** options) override;
  HRESULT GetPageElement(IPageElement** element) override;
  HRESULT GetAttributeValue(const char16_t* name, BSTR* value) override;
  HRESULT GetAttributes(INameValueCollection** attributes) override;
  HRESULT GetText(BSTR* text) override;
  HRESULT GetId(BSTR* id) override;
  HRESULT GetCandidateValues(INumberList** types, IStringCollection** texts) override;
  uint32_t GetMatchStep(uint32_t* step) override;
  HRESULT GetFilledValue(CFieldValue* value) override;
  HRESULT SetFilledValue(const char16_t* text) override;
  uint32_t GetState(uint32_t* state) override;
  HRESULT GetAttachedObject(uint32_t id, IUnknown** object) override;

  // Releases the host element, the attributes and the options and forgets labels and candidates;
  // the page document and the texts stay until destruction.
  HRESULT Uninitialize() override;

  // Keeps the host element; for a Select also reads its options (lower-cased, trimmed).
  HRESULT AttachPageElement(IPageElement* element);
  HRESULT SetAttributes(INameValueCollection* attributes);
  // A field type field mapping proposes, with its text: Text inputs only, each type once.
  void AddCandidateValue(uint32_t fieldType, const char16_t* text);
  // Keeps, per label position code, the best text offered there.
  HRESULT OfferLabel(uint32_t code, ITextElement* label);

  // The pairwise reading-order rule (see ReadingOrder.h): for one comparison, never for sorting.
  static bool CompareInputPosition(CInputElementImpl* a, CInputElementImpl* b);
  // Sorts inputs in reading order, the defined form of the rule above.
  static void SortByInputPosition(std::vector<CComPtr<CInputElementImpl>>& inputs);
  static void SortByInputPosition(std::vector<IInputElement*>& inputs);

  // The id if it was read (null for none), an empty text if it was left on its element.
  const char16_t* IdAsRead();

  // Set by the creator.
  void SetRect(const RECT& rect) { rect_ = rect; }
  void SetIndex(int32_t index) { index_ = index; }
  HRESULT SetId(const char16_t* id);
  HRESULT SetText(const char16_t* text);
  // The same, keeping the creator's own copy.
  void TakeId(CComBSTR id) {
    id_ = std::move(id);
    idSource_.Reset();
    idFromElement_.store(0, std::memory_order_release);
  }
  // The id is the markup of `element` (its start tag), read when first asked: only a few inputs'
  // ids are ever read, and the markup is not copied for the others. The input's own element is
  // not counted again for it.
  void TakeIdFrom(IPageElement* element) {
    id_.Empty();
    const bool own = element && element == pageElement_.Get();
    idFromElement_.store(own ? 1 : 0, std::memory_order_release);
    if (own) idSource_.Reset();
    else idSource_ = element;
  }
  void TakeText(CComBSTR text) { text_ = std::move(text); }
  // SetAttributes with the creator's reference; null leaves none.
  void TakeAttributes(CComPtr<INameValueCollection> attributes) { attributes_ = std::move(attributes); }
  void SetPageDocument(IPageDocument* document) { pageDocument_ = document; }
  void SetOptions(IStringCollection* options) { options_ = options; }
  // Set by field mapping, the name matcher and categorisation.
  void SetLabelsCollected(bool collected) { labelsCollected_ = collected ? 1 : 0; }
  bool LabelsCollected() const { return labelsCollected_ != 0; }
  void SetLabelPosition(uint32_t code) { labelPosition_ = code; }
  void SetMatchStep(uint32_t step) { matchStep_ = step; }
  void SetSpan(uint32_t groupType, uint32_t count) { spanGroupType_ = groupType, spanCount_ = count; }
  void SetGroupingFlag(uint8_t flag) { groupingFlag_ = flag; }
  // Set by the page flow (and tests).
  void SetState(uint32_t state) { state_ = state; }
  // Null removes the object of that number.
  void AttachObject(uint32_t id, IUnknown* object);
  // A later change of kind (a rule's field-type argument, the fill engines); turning an input that
  // was not Password into Password clears typeAsCreated.
  void SetInputType(uint32_t inputType);
  bool TypeAsCreated() const { return typeAsCreated_ != 0; }
  uint32_t ElementType() const { return elementType_; }
  int32_t Index() const { return index_; }
  const RECT& Rect() const { return rect_; }

 private:
  // Reads a markup id left on its element; false when it could not be copied.
  bool ResolveId();
  // The element whose markup is the unread id, or null; under the id lock.
  IPageElement* IdSource() const {
    return idFromElement_.load(std::memory_order_acquire) ? pageElement_.Get() : idSource_.Get();
  }

  CComBSTR value_;  // the language name of the patterns that typed the field
  CComBSTR text_;
  CComBSTR name_;  // the text of the label that typed the field
  CComBSTR id_;
  CComPtr<IPageElement> idSource_;  // while the markup id is not read yet
  RECT rect_{};
  uint8_t labelsCollected_ = 0;
  // The unread id is the markup of pageElement_. Set by the creator with pageElement_; cleared
  // under the id lock before pageElement_ changes, so a clear flag read without it stays clear.
  // Cleared with release and read with acquire: whoever sees it clear may change pageElement_ after
  // the last reader that saw it set.
  std::atomic<uint8_t> idFromElement_{0};
  uint32_t role_ = 0;
  uint32_t matchStep_ = 0;
  CComPtr<IPageElement> pageElement_;
  CComPtr<INameValueCollection> attributes_;
  CComPtr<IStringCollection> options_;
  uint32_t labelPosition_ = 0;
  uint32_t spanGroupType_ = 0;
  uint32_t spanCount_ = 0;
  uint8_t groupingFlag_ = 0;
  uint8_t typeAsCreated_ = 1;
  int32_t index_ = -1;
  CComPtr<IPageDocument> pageDocument_;
  uint32_t fieldType_ = 0;
  uint32_t inputType_;
  uint32_t elementType_;
  // Field mapping's labels and candidate texts, kept in the detection's arena.
  std::pmr::map<uint32_t, CComPtr<ITextElement>> labels_{CModelArena::Current()};
  std::vector<uint32_t> candidateTypes_;
  std::pmr::vector<CComBSTR> candidateTexts_{CModelArena::Current()};
  // Made when a value is filled in: most inputs never get one, and none is made or torn down for them.
  std::optional<CFieldValue> filledValue_;
  uint32_t state_ = 0;
  std::map<uint32_t, CComPtr<IUnknown>> attachedObjects_;  // the page flow's, long after the detection
};

// A new input element with one reference; E_OUTOFMEMORY when it cannot be made.
HRESULT CreateInputElement(uint32_t inputType, uint32_t elementType, CComPtr<CInputElementImpl>& out);
