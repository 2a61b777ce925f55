// Field mapping: gives every input of a detection's forms a field data type when the rules left
// it without one, from its attributes, its first option, its own text and the texts laid out
// around it (labels), turned into types by the language sheets of the page's languages; records
// where each type came from. The label geometry lives here too: where a text lies relative to an
// input (a position code), and the orders in which an input's labels are asked.
//
// One object belongs to each detection engine and serves its detections on the engine's thread.
// Group categorisation and group patterns make one only for the data-type operations.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/ComString.h"
#include "framework/WipingString.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "engine/model/DateGroupMatching.h"
#include "engine/model/EmailDomainGroupMatching.h"
#include "engine/model/GenderGroupMatching.h"
#include "engine/model/GroupCategorization.h"
#include "engine/model/GroupMatching.h"
#include "engine/model/NameGroupMatching.h"
#include "engine/model/PhoneNumberGroupMatching.h"
#include "engine/model/SSNGroupMatching.h"
#include "engine/model/ZipCodeGroupMatching.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElement.h"
#include "engine/model/TextElement.h"
#include "engine/model/TextMatching.h"
#include "engine/rules/LanguageSheetCache.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"

class CFormResultsImpl;

// Where a text lies relative to an input: one horizontal bit (1 over it, 2 left near, 4 left far,
// 64 right near, 128 right far) OR'd with one vertical bit (1 same row, 8 above, 32 below).
enum LabelPositionCode : uint32_t {
  LABEL_OVER = 1,
  LABEL_LEFT_NEAR = 3,
  LABEL_LEFT_FAR = 5,
  LABEL_OVER_ABOVE = 9,
  LABEL_LEFT_NEAR_ABOVE = 10,
  LABEL_RIGHT_NEAR = 65,
  LABEL_RIGHT_NEAR_ABOVE = 72,
  LABEL_RIGHT_FAR = 129,
  LABEL_FOR_ATTRIBUTE = 1000,  // bound by its "for" attribute
};

// The source that typed an input, as the input keeps it.
enum MappingStep : uint32_t {
  MAPPING_STEP_NAME = 1,
  MAPPING_STEP_VALUE = 2,
  MAPPING_STEP_CLASS = 3,
  MAPPING_STEP_LABELS = 4,
  MAPPING_STEP_ALT = 5,
  MAPPING_STEP_ID = 6,
  MAPPING_STEP_IMAGE_SOURCE = 7,
  MAPPING_STEP_TITLE = 8,
  MAPPING_STEP_OWN_TEXT = 9,
  MAPPING_STEP_HREF = 10,
  MAPPING_STEP_OPTION_LIST = 11,
  MAPPING_STEP_FIRST_OPTION = 12,
  MAPPING_STEP_SECOND_OPINION = 100,
  MAPPING_STEP_LABEL_FOR = 101,
};

// The label searches, each with its order of position codes for both page directions.
enum class LabelSearch {
  NearTexts,
  NearTextsInGroup,  // the input shares its row group with other text inputs
  SecondOpinion,
  SecondOpinionInGroup,
  TypeConfirmation,
  GroupRefinement,
};
std::span<const uint32_t> LabelOrder(LabelSearch search, bool rightToLeft);

class CFieldMapping {
 public:
  CFieldMapping();
  ~CFieldMapping();
  CFieldMapping(const CFieldMapping&) = delete;
  CFieldMapping& operator=(const CFieldMapping&) = delete;

  // Prepares the object for one page: store, preferences, page languages (the site's, else the
  // store's for the page; none: E_FAIL), direction, the forms' languages and store, the matchers.
  HRESULT Initialize(IFormResults* results, IRulesDataStore* store);
  // The same, with the results as our own class already known (resultsModel; null when they are not).
  HRESULT Initialize(IFormResults* results, CFormResultsImpl* resultsModel, IRulesDataStore* store);
  // Types the inputs of every form (the label-for pass first when the preferences ask for it).
  HRESULT MapForms(IFormResults* results);

  uint32_t GetFieldGroupTypeForDataType(uint32_t dataType) const;
  bool IsDataTypeAllowedForInput(uint32_t inputType, uint32_t dataType) const;
  void NormalizeDataTypeForInput(uint32_t inputType, uint32_t& dataType) const;

  // The texts of an input's source and their types.
  struct ElementTexts {
    CWipingString text1, text2, text3;  // a password input's value may be among them
  };
  HRESULT LookupDataTypeForText(IStringCollection* languages, const char16_t* text, uint32_t step, uint32_t inputType,
                                uint32_t* dataType);
  HRESULT GetElementTexts(IInputElement* input, uint32_t step, ElementTexts& texts);
  HRESULT MapElements(IForm* form, IElementCollection* collection);
  HRESULT MapInputElement(IForm* form, IInputElement* input);
  HRESULT MapButtonElement(IInputElement* input);
  HRESULT FinishInputElement(IForm* form, IInputElement* input, uint32_t dataType, bool nearTextsTried, uint32_t step);
  HRESULT ApplyFieldType(IInputElement* input, uint32_t inputType, uint32_t dataType);
  HRESULT MapByLabelFor(IFormResults* results);
  HRESULT CollectLabelForTexts(IElementCollection* textElements, std::vector<CComPtr<ITextElement>>& labels);
  HRESULT ApplyLabelFor(const std::vector<CComPtr<IFrameworkObject>>& formsAndInputs,
                        const std::vector<CComPtr<ITextElement>>& labels);
  // resultsModel and ownLanguages: results and languages as our own classes, or null.
  bool IsRightToLeftPage(IFormResults* results, CFormResultsImpl* resultsModel, IStringCollection* languages,
                         CStringCollection* ownLanguages);

  // Label geometry and label matching.
  HRESULT CollectNearTexts(IForm* form, IInputElement* input);
  bool ClassifyLabelPosition(const RECT& input, const RECT& text, uint32_t* code) const;
  bool ClassifyVerticalPosition(const RECT& input, const RECT& text, uint32_t* vertical) const;
  // S_OK when a label typed the input, else E_FAIL.
  HRESULT MatchByNearTexts(IForm* form, IInputElement* input, IStringCollection* languages);
  // S_OK with the type and code of the label that answered; S_FALSE when none did.
  HRESULT LabelSecondOpinion(IForm* form, IInputElement* input, IStringCollection* languages, uint32_t* dataType,
                             uint32_t* code);
  uint32_t ReconcileWithLabel(IInputElement* input, uint32_t labelDataType, uint32_t code);
  HRESULT FindLabelCodeForType(IInputElement* input, uint32_t dataType, uint32_t* code);
  HRESULT RefineGroupTypeFromLabels(IForm* form, IInputElement* input, uint32_t* groupType);
  uint32_t CountTextInputsInGroup(IForm* form, IInputElement* input);

  // Multi-input groups: values a page splits over neighbouring inputs of a row become span groups
  // of their own (swapped into their field sets); a lone address input whose label names several
  // values gets candidate (type, separator) pairs.
  struct LabelPart {
    std::u16string text;
    std::u16string separator;
  };
  HRESULT MapGroups(IFormResults* results);
  HRESULT MapMultiSpanGroups(IForm* form, IElementCollection* groups, IFieldSetGroup* fieldSet = nullptr);
  HRESULT MatchSameKindSpan(IForm* form, IHorizontalInputGroup* group, uint32_t* index);
  HRESULT MatchGenericSpan(IForm* form, IHorizontalInputGroup* group, uint32_t* index);
  HRESULT BuildSpanGroup(IForm* form, IHorizontalInputGroup* group, IInputElement* first, const char16_t* name,
                         const char16_t* language, uint32_t last, uint32_t count, uint32_t groupType,
                         IFieldSetGroup* fieldSet = nullptr);
  HRESULT SplitLabelText(const char16_t* text, bool trimTwoCharacterSeparators, std::vector<LabelPart>* parts);
  HRESULT GetSeparatorList(std::u16string* separators);
  HRESULT GetSpanLanguage(IInputElement* input, std::u16string* language);
  HRESULT AddSplitCandidates(IForm* form, IInputElement* input);

  // What the object has learnt, for its owner and tests.
  bool IsInitialized() const { return store_ && preferences_; }
  int32_t Direction() const { return direction_; }
  int16_t LastLabelIndex() const { return lastLabelIndex_; }
  const std::u16string& CurrentLanguage() const { return currentLanguage_; }
  bool LineTypeSeen() const { return lineTypeSeen_; }
  size_t ButtonCacheSize() const { return buttonCache_.size(); }

 private:
  class CNearTextIndex;
  enum class TypingPass { NearTexts, SecondOpinion };
  struct LabelTyping {
    uint32_t dataType = 0;
    bool stopMark = false;  // the not-a-field type was seen
  };

  // MatchByNearTexts' steps 4.1 to 4.3 for one label text.
  LabelTyping TypeLabelText(const char16_t* text, uint32_t inputType, const std::vector<std::u16string>& languages,
                            bool perLanguage, TypingPass pass, size_t walkIndex);
  // The first type the step's texts give (text1, text2, text3 in that order); 0 for none.
  uint32_t LookupStepTexts(uint32_t step, uint32_t inputType, const ElementTexts& texts, HRESULT* result);
  // Throws std::bad_alloc when the copy cannot be made.
  void SetCurrentLanguage(std::u16string_view language);
  void RecordStep(IInputElement* input, uint32_t step, uint32_t labelPosition = 0);
  bool IsPasswordValueStep(IInputElement* input, uint32_t step) const;
  void ReadPreferenceValues();
  // The horizontal bit of a text `gap` away at one side: near (or touching), far, or 0 for none.
  uint32_t SideBit(int64_t gap, bool touching, uint32_t nearBit, uint32_t farBit) const;
  // The names of a language list; the page's own list is read once per page.
  const std::vector<std::u16string>& NamesOf(IStringCollection* languages, std::vector<std::u16string>& scratch);
  // The horizontal input group that holds the input, or null.
  CComPtr<IHorizontalInputGroup> RowOf(IForm* form, IInputElement* input);
  // While a form is mapped its rows are looked up here instead of asking the form each time.
  void IndexRows(IForm* form);

  CTextMatching textMatching_;
  // The rules of ReconcileWithLabel before a select's date options have their say.
  uint32_t ReconcileLabelRules(IInputElement* input, uint32_t labelDataType, uint32_t code);
  // One horizontal group's walk of MapMultiSpanGroups; `result` keeps the last finder's answer.
  HRESULT MapRowSpans(IForm* form, IHorizontalInputGroup* group, IFieldSetGroup* fieldSet, HRESULT& result);

  // The seven matchers.
  CDateGroupMatching dateMatcher_;
  CNameGroupMatching nameMatcher_;
  CPhoneNumberGroupMatching phoneMatcher_;
  CGenderGroupMatching genderMatcher_;
  CZipCodeGroupMatching zipCodeMatcher_;
  CSSNGroupMatching ssnMatcher_;
  CEmailDomainGroupMatching emailDomainMatcher_;
  CComPtr<IRulesDataStore> store_;
  // The language sheets of this page's labels, fetched once per detection.
  CLanguageSheetCache labelSheets_;
  CComPtr<IStringCollection> languages_;
  int32_t direction_ = -1;
  std::u16string spanLanguage_;
  std::u16string currentLanguage_;
  int16_t lastLabelIndex_ = -1;
  bool allowAnyType_ = false;
  bool anyLanguageFirst_ = false;
  bool lineTypeSeen_ = false;
  bool cardTwinSeen_ = false;
  uint16_t cardCount_ = 0;
  uint32_t flags_ = 0;
  CComPtr<IParsePreferences> preferences_;
  std::unordered_map<uint32_t, uint32_t> buttonCache_;
  std::vector<CComPtr<IInputElement>> pendingTwins_;
  std::u16string separatorList_;
  CGroupCategorization categorizer_;  // its password-like and groupable tests only
  // Label geometry from the preferences.
  int64_t nearDistance_ = 48;
  int64_t verticalTolerance_ = 18;
  int64_t farDistance_ = 600;
  int64_t verticalWindow_ = 92;
  uint16_t mappingFlags_ = 0;
  // The page languages' names: the items of the store's own list in place, or a copy of another.
  const std::vector<std::u16string>& LanguageNames() const { return *languageNames_; }
  std::vector<std::u16string> copiedLanguageNames_;
  const std::vector<std::u16string>* languageNames_ = &copiedLanguageNames_;  // kept with languages_
  // Per form, by its text collection; kept for the page.
  std::unordered_map<IElementCollection*, std::unique_ptr<CNearTextIndex>> nearTexts_;
  IForm* rowsForm_ = nullptr;
  std::unordered_map<IInputElement*, CComPtr<IHorizontalInputGroup>> rows_;
};
