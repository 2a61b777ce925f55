// The results of one detection as the engine builds them: the form list with the page form first,
// the page-wide form beside it until page categorisation commits it, and where each placed element
// goes.
#pragma once

#include <vector>

#include "platform/win32/ComString.h"
#include "engine/detection/FormRectIndex.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/FormImpl.h"
#include "engine/model/FormResults.h"
#include "framework/FrameworkObject.h"
#include "engine/model/ModelArena.h"
#include "engine/rules/StringCollection.h"

class CInputElementImpl;

class CFormResultsImpl : public CFrameworkObject<IFormResults, IPageWideFormCommit>, public CModelArena::Placed {
 public:
  CFormResultsImpl() = default;
  ~CFormResultsImpl() override;

  // IFormResults
  HRESULT GetForms(IElementCollection** forms) override;
  HRESULT GetDocument(IPageDocument** document) override;
  HRESULT GetParsePreferences(IParsePreferences** preferences) override;
  HRESULT GetInputElements(IElementCollection** inputs) override;
  HRESULT GetTextElements(IElementCollection** texts) override;
  uint8_t IsTimedOut(uint8_t* timedOut) override;
  HRESULT GetName(BSTR* name) override;
  uint8_t IsRightToLeft(uint8_t* rightToLeft) override;
  HRESULT GetLanguages(IStringCollection** languages) override;
  HRESULT GetCurrentForm(IForm** form) override;
  uint32_t GetState(uint32_t* state) override;
  void SetState(uint32_t state) override { state_ = state; }

  // IPageWideFormCommit
  HRESULT CommitCurrentForm() override;

  // Finds the document (the Chrome page object in Chrome, else the document or the document of a
  // page element), makes the page form and, off Chrome, the page-wide form and one form per FORM
  // element. S_FALSE when a FORM was left out for an empty rectangle, or when flag 0x40000 leaves
  // out the page-wide form and the FORMs.
  HRESULT Init(uint32_t sourceId, IFrameworkObject* page, IParsePreferences* preferences, uint32_t browserType);
  // The form of one FORM element; S_FALSE (and nothing added) for an empty rectangle.
  HRESULT AddPageForm(IPageElement* formElement, uint8_t withoutFieldSets);
  // A form of the extension's reply; it takes the results' source id.
  HRESULT AddForm(IForm* form);
  // Puts the element into the page-wide form and into the form found for `rect`.
  HRESULT AddInputElement(const RECT& rect, IInputElement* element);
  // The same for a control whose own rectangle `rect` is: neither form asks it again.
  HRESULT AddControl(const RECT& rect, CInputElementImpl* control);
  // Room in the page-wide form for the `count` controls about to be placed, and in each listed
  // form for its share of them; a hint.
  void ExpectControls(size_t count);
  // The page-wide form, which files every text, is told about how many to expect; a hint.
  void ExpectTexts(size_t count) {
    if (pageWideForm_) pageWideForm_->ExpectTexts(count);
  }
  HRESULT AddTextElement(const RECT& rect, const char16_t* text, ITextElement* element);
  // The same for a text of known length, which must not be empty.
  HRESULT AddTextElement(const RECT& rect, std::u16string_view text, ITextElement* element);
  // The same for a text element under its own text.
  HRESULT AddTextElement(const RECT& rect, CTextElementImpl* element);
  // The placement rule: the last hit, the first form holding the rectangle's centre, the two-form
  // sign-in rule, else the page form.
  HRESULT FindFormForRect(const RECT& rect, CComPtr<CFormImpl>& form);
  HRESULT SetName(const char16_t* name);
  // Every listed form notes the field types of its inputs.
  void IndexFormElements();
  void SetTimedOut(bool timedOut) { timedOut_ = timedOut ? 1 : 0; }
  void SetLanguages(IStringCollection* languages) { languages_ = languages; }
  // Field mapping's decision on the page direction; the page is not asked afterwards.
  void SetRightToLeft(bool rightToLeft) {
    rightToLeft_ = rightToLeft ? 1 : 0;
    directionKnown_ = 1;
  }
  uint32_t SourceId() const { return sourceId_; }
  const std::vector<CComPtr<IForm>>& Forms() const { return forms_; }
  CFormImpl* PageForm() const { return pageForm_.Get(); }

  HRESULT Uninitialize() override;

 private:
  // Files the element under `key` in the page-wide form and the form for `rect`.
  HRESULT FileText(const RECT& rect, const CFormImpl::TextKey& key, ITextElement* element);
  // FindFormForRect's form, borrowed: the results hold it.
  CFormImpl* FormForRect(const RECT& rect);
  // Into both forms: `rect` finds the form, `ownRect` (the element's own) places it in its groups.
  // The element's kind is read once for both; the engine's own inputs are read without a call.
  template <class Input>
  HRESULT AddInput(const RECT& rect, Input* element, const RECT& ownRect);
  // Whether the page's host is the configured sign-in host; an unparsable address is `unparsable`.
  bool IsSignInPage(bool* unparsable);
  // Appends to the list and files the form's rectangle, which is set before a form is listed.
  void ListForm(IForm* form);
  // Whether the document holds a FIELDSET any form could find; true when it cannot tell.
  bool DocumentHasFieldSet() const;
  // The items of every listed form's `listOf` collection that answer `I`, as one collection.
  template <class I>
  HRESULT CollectFromForms(HRESULT (IForm::*listOf)(IElementCollection**), CComPtr<IElementCollection>& cache,
                           IElementCollection** out);

  uint8_t timedOut_ = 0;
  uint8_t rightToLeft_ = 0;
  uint8_t directionKnown_ = 0;
  CComPtr<IPageDocument> document_;
  CComPtr<IParsePreferences> preferences_;
  std::vector<CComPtr<IForm>> forms_;
  CFormRectIndex formIndex_;
  CComPtr<IElementCollection> formsCollection_;
  CComPtr<IElementCollection> inputsCollection_;
  CComPtr<IElementCollection> textsCollection_;
  CComPtr<IStringCollection> languages_;
  CComPtr<CFormImpl> lastHit_;
  CComPtr<CFormImpl> pageForm_;
  CComPtr<CFormImpl> pageWideForm_;
  CComBSTR name_;
  uint32_t state_ = 0;
  uint32_t sourceId_ = 0;
};

// A zero source id or browser type, or a null page or preferences: E_INVALIDARG. A failing Init is
// returned and nothing handed out.
HRESULT CreateFormResults(uint32_t sourceId, IFrameworkObject* page, IParsePreferences* preferences,
                          uint32_t browserType, CComPtr<CFormResultsImpl>& out);
