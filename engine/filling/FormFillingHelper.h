// The one place where values reach the elements of a page: for one model input and one field
// value it decides whether the field may take the value, lets the form's rules take part before
// and after the write, writes through the replay engine or the fill page scripts, chooses select
// options and gender words, marks the filled element and keeps the fields that failed for a retry.
//
// Each fill engine embeds one and drives it for the form being filled; the rules engine embeds one
// for its pattern look-ups. No lock: used on the thread that drives its engine.
#pragma once

#include <vector>

#include "engine/model/EmailDomainGroupMatching.h"
#include "engine/model/FieldValue.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/page/PageObjects.h"
#include "platform/services/VaultCrypto.h"
#include "platform/win32/ComString.h"

struct IElementCollection;
struct IForm;
struct IInputElement;
struct IReplayEngine;
struct IRulesDataStore;
struct IStringCollection;

// The ten arguments of a fill page function, built fresh for each call. Its texts may be the
// value typed (a password too): they are wiped before the array goes.
class CScriptArguments {
 public:
  CScriptArguments() = default;
  ~CScriptArguments() { Reset(); }
  CScriptArguments(const CScriptArguments&) = delete;
  CScriptArguments& operator=(const CScriptArguments&) = delete;

  SAFEARRAY* Array() const { return array_; }
  // Takes over a new array, wiping and freeing the one held.
  void Attach(SAFEARRAY* array);
  void Reset();

 private:
  SAFEARRAY* array_ = nullptr;
};

// Overwrites the characters of every text of a VARIANT array in place.
void WipeScriptArgumentTexts(SAFEARRAY* array);

class FormFillingHelper {
 public:
  FormFillingHelper();  // throws std::bad_alloc when its strings cannot be had
  virtual ~FormFillingHelper();
  FormFillingHelper(const FormFillingHelper&) = delete;
  FormFillingHelper& operator=(const FormFillingHelper&) = delete;

  // Both required (E_FAIL otherwise).
  HRESULT SetContext(IReplayEngine* replayEngine, IRulesDataStore* store);
  // Keys 59 and 61 into the phone country code and extension; null collection: E_FAIL.
  HRESULT SetFillData(IPropertyCollection* fillData, IVaultCrypto* crypto);

  // Written by the engine for each fill.
  void SetForm(IForm* form);
  void SetFormLanguages(IStringCollection* languages);
  void SetLoginFill(uint8_t on) { loginFill_ = on; }
  void SetScriptFill(uint8_t on) { scriptFill_ = on; }
  void SetRightToLeft(uint8_t on) { rightToLeft_ = on; }
  void SetEventFillAllowed(uint8_t on) { eventFillAllowed_ = on; }
  void ClearRetryQueue() { retryQueue_.clear(); }

  // Writing a field. The caller sets *retry to 1; it is cleared when a failure is final.
  HRESULT FillField(IInputElement* element, const CFieldValue& value, uint8_t* retry);
  HRESULT FillTextInput(IInputElement* element, const CFieldValue& value, uint8_t* retry);
  HRESULT FillRadio(IInputElement* element, const CFieldValue& value);
  // Whether to write with user emulation (focus, "OnChange", blur).
  bool NeedsEventFill(IInputElement* element);
  HRESULT FindPageElement(IInputElement* element, IPageElement** pageElement);
  // The element's types, role, the right-to-left flag and the form's category, in Chrome only.
  HRESULT SendFieldHints(IInputElement* element);
  HRESULT QueueForRetry(IInputElement* element, CFieldValue value);
  HRESULT GetPendingElements(IElementCollection** elements);

  // Page scripts and the submit after a fill.
  HRESULT BuildScriptArguments(IInputElement* element, const char16_t* text, CScriptArguments& arguments);
  HRESULT AutoSubmitAfterFill();
  // Chrome only (E_NOTIMPL elsewhere); the index is written only when the button is found.
  HRESULT GetLoginButtonIndex(int32_t* index);

  // Options, gender and language patterns.
  HRESULT FillSelect(IInputElement* element, const CFieldValue& value);
  HRESULT MatchOptionByText(IInputElement* element, const char16_t* lowerText, bool prefixAllowed, uint32_t* index);
  HRESULT MatchOptionByAlternatives(IInputElement* element, const char16_t* entry, uint32_t* index);
  HRESULT MatchOptionByNumber(IInputElement* element, const char16_t* digits, uint32_t* index);
  HRESULT MatchOptionByPattern(IInputElement* element, const CFieldValue& value, const char16_t* language,
                               uint32_t dataType, int32_t* index);
  HRESULT AlignOptionIndex(IInputElement* element, const char16_t* optionText, uint32_t* index);
  // Selects on the page element directly, so the page sees no events.
  HRESULT SelectGenderOption(IInputElement* element, uint32_t gender);
  HRESULT FillGenderText(IInputElement* element, const CFieldValue& value);
  // 155 or 156, or 0.
  static uint32_t GenderFromValue(const CFieldValue& value);
  HRESULT GetPatternForDataType(const char16_t* language, uint32_t dataType, IStringCollection** list);
  // The language's split patterns of the kind, else those of its fallback languages.
  HRESULT GetSplitPatternList(const char16_t* language, uint32_t kind, IStringCollection** list);
  static bool IsAllDigits(const char16_t* text);

  // Marking filled fields.
  void SetHighlightColour(const char16_t* colour);
  void SetWatermarkStyle(const char16_t* colour, const char16_t* style, int32_t width);
  // Nothing built (null name and value) for a radio.
  HRESULT BuildHighlightStyle(IInputElement* element, BSTR* name, BSTR* value, uint8_t* styleAsProperty);
  HRESULT HighlightElement(IInputElement* element);

  const CFieldValue& PhoneCountryCode() const { return phoneCountryCode_; }
  const CFieldValue& PhoneExtension() const { return phoneExtension_; }

 private:
  struct RetryEntry {
    CComPtr<IInputElement> element;
    CFieldValue value;
  };

  // "zuzPlaceHolderFillEx" on `pageElement` with the arguments of `described`; success is E_ABORT.
  HRESULT PlaceholderFill(IInputElement* described, IPageElement* pageElement, const char16_t* text);
  HRESULT CallPageFunction(IPageElement* pageElement, const char16_t* function, const CScriptArguments& arguments);
  // The "-" pieces of a login value over the inputs of the element's row; S_FALSE when the value is
  // not written that way.
  HRESULT FillSplitLogin(IInputElement* element, uint32_t role, const CStringW& text, HRESULT* result);
  HRESULT CheckRadio(IInputElement* element, IPageElement* pageElement);
  HRESULT SelectIndex(IInputElement* element, IPageElement* pageElement, uint32_t index);
  // The form's languages as the per-fill field has them (null when none).
  IStringCollection* Languages() const { return formLanguages_.Get(); }

  CComPtr<IReplayEngine> replayEngine_;
  CComPtr<IRulesDataStore> store_;
  CComPtr<IStringCollection> formLanguages_;
  CComPtr<IForm> form_;
  int32_t watermarkWidth_ = -1;
  CComBSTR highlightColour_;
  CComBSTR watermarkStyle_;
  // The phone matcher (CPhoneNumberGroupMatching phoneMatcher_) joins with the phone groups.
  // The date matcher (CDateGroupMatching dateMatcher_) joins with the phone groups.
  CEmailDomainGroupMatching emailMatcher_;
  CFieldValue phoneCountryCode_;
  CFieldValue phoneExtension_;
  uint8_t loginFill_ = 0;
  uint8_t scriptFill_ = 0;
  uint8_t rightToLeft_ = 0;
  uint8_t eventFillAllowed_ = 1;
  CComBSTR formDescription_;
  std::vector<RetryEntry> retryQueue_;
};
