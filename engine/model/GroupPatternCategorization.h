// The rules' group patterns: a form recognised by the shape of its fields. The form's group
// pattern ("type:kind:0" per relevant input, joined by ";") is looked up in the global sheet's
// whole-form list (kind 7) and searched for the login (11) and other (12) sub-patterns; a match's
// value ("category#type:kind:role;...") retypes the inputs, gives them roles and sets the form's
// category, and is noted as form property 1, 2 or 3. Categorisation makes one per form on its
// stack before any rule of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corelib/ObjectList.h"
#include "platform/win32/ComString.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "engine/rules/RulesDataStore.h"

// The global rows of the pattern lists.
enum GroupPatternList : uint32_t {
  GROUP_PATTERNS_WHOLE_FORM = 7,
  GROUP_PATTERNS_LOGIN = 11,
  GROUP_PATTERNS_OTHER = 12,
};

// The form properties the applied values are noted under.
enum GroupPatternProperty : uint32_t {
  GROUP_PATTERN_PROPERTY_WHOLE_FORM = 1,
  GROUP_PATTERN_PROPERTY_LOGIN = 2,
  GROUP_PATTERN_PROPERTY_OTHER = 3,
  GROUP_PATTERN_PROPERTY_SHAPE = 4,  // the group pattern itself, for tools; no rule reads it
};

class CGroupPatternCategorization {
 public:
  static constexpr uint32_t kGroupPatternsFlag = 0x40000000;     // preference flags
  static constexpr uint16_t kSubPatternsMappingFlag = 0x400;     // mapping flags (value 30)

  CGroupPatternCategorization() = default;
  ~CGroupPatternCategorization();
  CGroupPatternCategorization(const CGroupPatternCategorization&) = delete;
  CGroupPatternCategorization& operator=(const CGroupPatternCategorization&) = delete;

  // Reads the preferences, builds the group pattern and takes the three lists (E_FAIL when none).
  HRESULT Init(IRulesDataStore* store, IForm* form, IElementCollection* elements);
  // The categoriser's answer for the page: without pattern matching a multi-page login value
  // writes no types or roles.
  void SetPatternMatching(bool enabled) { patternMatching_ = enabled; }
  HRESULT ApplyWholeFormPatterns(bool& applied);
  HRESULT ApplyLoginPatterns(bool& isLogin);
  HRESULT ApplyOtherPatterns(bool& isOther);

  const std::u16string& GroupPattern() const { return groupPattern_; }

  // The steps, public for tests and tools.
  HRESULT BuildGroupPattern();
  static bool IsPatternElement(IInputElement* input);
  HRESULT FindWholeFormPattern(IObjectList* list, const std::u16string& groupPattern, std::u16string& value);
  HRESULT RunPatternList(CComPtr<IObjectList>& list, uint32_t propertyId);
  HRESULT ApplyPatternList(IObjectList* list, const std::u16string& groupPattern, uint32_t propertyId);
  HRESULT MatchSubPattern(const std::u16string& subPattern, const std::u16string& value,
                          const std::u16string& groupPattern);
  static HRESULT SplitPatternItems(std::u16string_view text, std::vector<std::u16string>& items);
  int32_t FindPatternItem(const std::u16string& item, const std::vector<std::u16string>& items, size_t from, bool scan,
                          bool& found);
  int32_t FindPatternElementIndex(uint32_t n);
  HRESULT ApplyPatternToSlice(const std::u16string& value, uint32_t start, uint32_t count);
  HRESULT ApplyPatternValue(IElementCollection* elements, const std::u16string& value, bool combine);

  // How often the element positions were found by walking the collection, for tests.
  uint32_t PositionWalks() const { return positionWalks_; }

 private:
  // Whether a text is matched as an expression (it holds one of | ^ * [ ] ( ) $).
  static bool IsRegexPattern(std::u16string_view text);
  // Equal texts, or an expression matching the whole subject; throws on a failed expression.
  bool Matches(std::u16string_view pattern, std::u16string_view subject);
  // The collection positions of the pattern elements, walked again after an input was retyped.
  const std::vector<uint32_t>& Positions();
  void SetProperty(uint32_t id, const std::u16string& value);

  std::u16string groupPattern_;
  bool patternMatching_ = false;
  uint32_t flags_ = 0;
  uint16_t mappingFlags_ = 0;
  CComPtr<IForm> form_;
  CComPtr<IElementCollection> elements_;
  CComPtr<IObjectList> wholeFormPatterns_, loginPatterns_, otherPatterns_;
  uint64_t rulesFileTime_ = 0;
  // The group pattern split once, beside the positions of its elements.
  std::u16string splitPattern_;
  std::vector<std::u16string> groupItems_;
  std::vector<uint32_t> positions_;
  bool positionsStale_ = true;
  uint32_t positionWalks_ = 0;
};
