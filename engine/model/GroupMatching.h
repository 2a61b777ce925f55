// The base of the group matchers: one value a page splits over neighbouring inputs (a name over
// title, first and last name boxes, a date over three selects, a phone number over four boxes)
// is recognised by describing the run of inputs as a signature, one token per input joined by
// "-", and finding the first (pattern, expression) pair of the language sheet whose expression
// fits it; the pattern's tokens then type the inputs. Also the option-list matcher of a lone
// select (gender, name prefix, suffix) and the helpers the derived matchers share.
//
// A matcher is owned by value by its user and used on one thread at a time; the owner writes the
// group type (and, where it wants, the language) before each MatchGroup and reads the matched
// pattern and the advanced index after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/InputElement.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"

// The pattern lists of GetLanguageRow.
enum PatternListKind : uint32_t {
  PATTERN_LIST_DAYS = 1,
  PATTERN_LIST_MONTHS = 2,
  PATTERN_LIST_YEARS = 3,
  PATTERN_LIST_DATES = 4,
  PATTERN_LIST_NAMES = 5,
  PATTERN_LIST_PHONES = 6,
  PATTERN_LIST_SSN = 7,
  PATTERN_LIST_ZIP = 8,
  PATTERN_LIST_EMAIL_DOMAIN = 9,
};

// The word lists of GetLanguageSpecialRow read here.
enum WordListKind : uint32_t {
  WORD_LIST_GENDER = 5,
  WORD_LIST_NAME_PREFIXES = 7,
  WORD_LIST_NAME_SUFFIXES = 8,
  WORD_LIST_FALLBACK_LANGUAGES = 10,
};

class CGroupMatching {
 public:
  static constexpr uint32_t kDefaultMaxGap = 32;
  static constexpr uint32_t kMaxOptions = 25;  // a longer select is no word list

  CGroupMatching() = default;
  virtual ~CGroupMatching();
  CGroupMatching(const CGroupMatching&) = delete;
  CGroupMatching& operator=(const CGroupMatching&) = delete;

  // The run that starts at *index: its language's pattern list of the group type's kind (or that
  // of the first fallback language that has one) goes to ApplyGroupPattern.
  virtual HRESULT MatchGroup(IElementCollection* group, uint8_t ignoreLabels, uint32_t* index);
  // Assembles the run from *index, finds its pattern, types the inputs and advances *index by the
  // run's separators (also when no pattern fits).
  virtual HRESULT ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t ignoreLabels,
                                    uint32_t* index);
  // The signature token of a data type ("fn", "pnac", "yyyy" ...); false for a type without one.
  virtual bool TokenForDataType(uint32_t dataType, std::u16string* token);
  // The data type a word list stands for: 1 -> 37, 2 -> 38, 5 -> 70, 7 -> 17, 8 -> 18, else 0.
  virtual uint32_t DataTypeForListKind(uint32_t kind);
  // Whether an input already typed so may join a run; the base takes none.
  virtual bool AcceptsType(uint32_t dataType);
  // Types the run's inputs from the pattern; the base has no parts to give (E_NOTIMPL).
  virtual HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern);

  // Null store: E_INVALIDARG, nothing changed.
  HRESULT SetRuleData(IRulesDataStore* store, uint32_t maxGap);
  // The same with the store's rules file time already read, for several matchers set at once.
  HRESULT SetRuleData(IRulesDataStore* store, uint32_t maxGap, uint64_t rulesFileTime);
  // Types an untyped select whose options show a word of the list (step 11): S_OK typed, S_FALSE
  // when no entry fits.
  HRESULT MatchOptionList(IInputElement* input, uint32_t kind);
  // The matcher's language when set, else the language of the input at the index.
  HRESULT GetGroupLanguage(IElementCollection* group, uint32_t index, std::u16string* language);
  // The same for one input; "unitedstates" for an input without one.
  HRESULT GetElementLanguage(IInputElement* input, std::u16string* language);
  // Every untyped input the pattern's pieces reach from `start` gets the data type and the language.
  HRESULT AssignUniformType(IElementCollection* group, uint32_t start, const std::u16string& pattern,
                            uint32_t dataType);
  // What one piece of a pattern makes of its input: the data type to write, or none to leave the
  // input as it is.
  using PieceStep = std::function<std::optional<uint32_t>(std::u16string_view piece, IInputElement* input)>;
  // The walk every matcher's AssignPatternParts makes: the pattern's pieces, one input each from
  // `start`, and each input the step types also gets the run's language.
  HRESULT AssignPieces(IElementCollection* group, uint32_t start, const std::u16string& pattern,
                       const PieceStep& step);
  // The first pattern of the (pattern, expression) pairs whose expression, searched for in the
  // signature, gives a sub-match with the pattern's number of separators. E_INVALIDARG for a
  // signature of one input; E_FAIL for an odd list or no fit; E_OUTOFMEMORY when an expression
  // fails (does not compile, or gives up).
  HRESULT FindPattern(IStringCollection* patterns, std::u16string_view signature, std::u16string* pattern);

  static uint32_t CountSeparators(std::u16string_view text);
  // True (and recorded) for a part type the run has not taken yet.
  bool ClaimDataType(uint32_t dataType);
  // Text, Password and Select inputs.
  static bool IsGroupableInput(IInputElement* input);
  // Two separately labelled fields of one kind: same non-zero type, labels at different places
  // with the same text (the user's locale comparison).
  static bool HasSameLabelText(IInputElement* previous, IInputElement* next);
  // Whether an option, trimmed, without trailing periods and lower-cased, is a whole word of the
  // ';'-separated entry (its first occurrence decides).
  static bool OptionsMatchEntry(IStringCollection* options, std::u16string_view entry);

  // Written by the owner before a run.
  void SetGroupType(uint32_t groupType) { groupType_ = groupType; }
  uint32_t GroupType() const { return groupType_; }
  void SetLanguage(std::u16string_view language) { language_.assign(language); }
  const std::u16string& Language() const { return language_; }
  // The pattern the last run assembly chose; empty when none fitted.
  const std::u16string& MatchedPattern() const { return matchedPattern_; }
  uint32_t MaxGap() const { return maxGap_; }
  IRulesDataStore* RuleData() const { return ruleData_.Get(); }
  void ClearClaimedTypes() { claimedTypes_.clear(); }

 protected:
  // The end of every run assembly: the signature's pattern types the run from *index, its first
  // input records the run's size and group type, and *index advances by the separators.
  HRESULT CompleteRun(IElementCollection* group, IStringCollection* patterns, const std::u16string& signature,
                      IInputElement* firstInput, uint32_t* index);
  // The non-empty pieces of a pattern between "-". Throws std::bad_alloc.
  static std::vector<std::u16string_view> PatternPieces(std::u16string_view pattern);
  // The input at a position of a collection; null for any other item.
  static CComPtr<IInputElement> InputAt(IElementCollection* group, uint32_t index);

  uint32_t maxGap_ = kDefaultMaxGap;
  uint32_t groupType_ = 0;
  std::u16string language_;
  std::u16string matchedPattern_;
  CComPtr<IRulesDataStore> ruleData_;
  std::set<uint32_t> claimedTypes_;

 private:
  // The pattern list of a kind in a language, or in the first fallback language with one.
  CComPtr<IStringCollection> PatternListFor(const std::u16string& language, uint32_t kind);
  uint64_t rulesFileTime_ = 0;  // the store's, for the shared compiled expressions
};
