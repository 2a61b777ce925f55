// The one place where values reach the elements of a page: for one model input and one field
// value it decides whether the field may take the value, lets the form's rules take part before
// and after the write, writes through the replay engine or the fill page scripts, chooses select
// options and gender words, marks the filled element and keeps the fields that failed for a retry.
//
// Each fill engine embeds one and drives it for the form being filled; the rules engine embeds one
// for its pattern look-ups. No lock: used on the thread that drives its engine.
#pragma once

#include <utility>
#include <vector>

#include "engine/model/DateGroupMatching.h"
#include "engine/model/EmailDomainGroupMatching.h"
#include "engine/model/FieldValue.h"
#include "engine/model/PhoneNumberGroupMatching.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/page/PageObjects.h"
#include "platform/services/VaultCrypto.h"
#include "platform/win32/ComString.h"

struct IElementCollection;
struct IFieldSetGroup;
struct IForm;
struct IHorizontalInputGroup;
struct IInputElement;
struct INumberList;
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

  // Composite and split values: one value over the inputs of the form's groups, and inputs that
  // take several values joined. The caller sets *retry to 1; each member write starts from 1.
  HRESULT FillFieldSetGroups(IForm* form, uint32_t dataType, const CFieldValue& value, uint8_t* retry);
  HRESULT FillGroup(IFieldSetGroup* group, uint32_t dataType, const CFieldValue& value, uint8_t* retry);
  // S_FALSE when the group is not one this data type fills.
  HRESULT FillCompositeGroup(IHorizontalInputGroup* group, uint32_t dataType, const CFieldValue& value,
                             uint8_t* retry);
  HRESULT FillSplitNumber(IHorizontalInputGroup* group, const CFieldValue& value);
  HRESULT FillPhoneGroup(IHorizontalInputGroup* group, const CFieldValue& value);
  HRESULT FillEmailGroup(IHorizontalInputGroup* group, uint32_t dataType, const CFieldValue& value);
  HRESULT FillCombinedValues(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto);
  // The non-empty texts of the keys joined by ", "; at least two keys.
  HRESULT ComposeCombinedValue(IVaultCrypto* crypto, IPropertyCollection* data, INumberList* keys,
                               IStringCollection* second, CFieldValue* value);
  // "size", or a larger non-zero "maxlength"; 0 when neither says.
  static uint32_t GetFieldCharWidth(IInputElement* element);
  // A region's text as the region list's country writes it (data types 38 and 96).
  HRESULT NormaliseRegionText(const char16_t* text, uint32_t dataType, BSTR* normalised);
  // The pattern entry of the group's key, and a key whose entry has an alternative of `length`
  // characters (with "-" removed when digitsOnly). S_OK when the walk stopped early, S_FALSE at
  // the list's end, E_FAIL without a matching key.
  HRESULT FindSplitPattern(IHorizontalInputGroup* group, uint32_t kind, uint32_t length, bool digitsOnly,
                           BSTR* pattern, BSTR* alternativeKey);
  // The digits into the "n" places of the entry's closest alternative; digits beyond are dropped.
  static HRESULT ApplyDigitPattern(const CStringW& digits, const char16_t* entry, CStringW& text);
  // Blanks (three, four) stand for a code or extension the fill has not got. S_FALSE without a group.
  HRESULT GetPhoneCountryAndExtension(IHorizontalInputGroup* group, CStringW& country, CStringW& extension);

  // Data forms (identity, card, bank account): each value of the fill data into the fields of its
  // data type, a few types mapped onto related ones, then composed names and dates.
  HRESULT FillDataFields(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto);
  // Item 0 of the category's language row for the first page language that has one.
  HRESULT GetFillPattern(IForm* form, uint32_t category, BSTR* pattern);
  HRESULT ComposeFullName(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto, CFieldValue* value);
  // S_FALSE when no part had text.
  HRESULT ComposeDate(IForm* form, IPropertyCollection* data, uint8_t firstSet, IVaultCrypto* crypto,
                      CFieldValue* value);
  // A number at the start or end of the text goes into `number`, the rest stays; E_FAIL leaves it.
  static HRESULT SplitNumberPart(CFieldValue* value, CFieldValue* number);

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
  // FillField on one member, queued for a retry when it fails and the failure is not final.
  HRESULT FillMember(IInputElement* element, const CFieldValue& value);
  // Each member of the group that is an input of the data type (gender types as one).
  HRESULT FillMembersOfType(IElementCollection* group, uint32_t dataType, const CFieldValue& value, uint8_t* retry);
  // The "-"-pieces of `text`, trimmed, over the group's members in order; blank pieces skip theirs.
  void DistributePieces(IHorizontalInputGroup* group, const CStringW& text);
  // The text after the data type's shaping for the input (width cuts, region names).
  void ShapeText(IInputElement* element, uint32_t dataType, CStringW& text);
  // Writes the value as that data type into the form's groups.
  void FillAsType(IForm* form, uint32_t dataType, const CFieldValue& value, uint8_t* retry);
  // The parts of the layout's tokens, trimmed, joined by `separator`.
  HRESULT ComposeParts(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto, uint32_t category,
                       const char16_t* defaultLayout, const std::pair<const char16_t*, DWORD>* tokens,
                       size_t tokenCount, const char16_t* separator, CStringW& result);
  // The form's languages as the per-fill field has them (null when none).
  IStringCollection* Languages() const { return formLanguages_.Get(); }

  CComPtr<IReplayEngine> replayEngine_;
  CComPtr<IRulesDataStore> store_;
  CComPtr<IStringCollection> formLanguages_;
  CComPtr<IForm> form_;
  int32_t watermarkWidth_ = -1;
  CComBSTR highlightColour_;
  CComBSTR watermarkStyle_;
  CPhoneNumberGroupMatching phoneMatcher_;
  CDateGroupMatching dateMatcher_;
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
