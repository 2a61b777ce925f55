// A date split over day, month and year selects or boxes (birth dates, dates, card expiry and
// start dates): selects are told apart by their options, through the language's day, month and
// year expressions (each option as a whole), else by how many options they have; the run's
// signature of "dd", "mmm" and "yyyy" tokens finds its date pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/model/GroupMatching.h"

// 48, 52, 76, 80.
bool IsFullDateType(uint32_t dataType);
// 49-51, 53-55, 77, 78, 81, 82.
bool IsDatePartType(uint32_t dataType);

class CDateGroupMatching : public CGroupMatching {
 public:
  // Labels are not compared (ignoreLabels has no effect).
  HRESULT ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t ignoreLabels,
                            uint32_t* index) override;
  // Each piece types its input for the run's group type and gives it the run's language.
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;

  // Types a select (untyped or a whole date) as the day, month or year of the group type from its
  // options; a select that fits no expression is judged by its number of options.
  HRESULT MatchDateParts(IInputElement* input, uint32_t groupType);
  // The first expression whose matches meet the test decides; at most one option may miss.
  bool IsDayOptionList(IStringCollection* expressions, IStringCollection* options);    // 28 to 31 match
  bool IsMonthOptionList(IStringCollection* expressions, IStringCollection* options);  // exactly 12
  bool IsYearOptionList(IStringCollection* expressions, IStringCollection* options);   // 2 or more
  // Options (trimmed, empty ones passed over) the expression matches as a whole, and the others;
  // counting stops at the second miss. An expression that does not compile or gives up: 100 missed.
  void CountRegexMatches(std::u16string_view expression, IStringCollection* options, uint32_t* matched,
                         uint32_t* missed);

  static bool IsDateDataType(uint32_t dataType);
  // 1, 2, 13 or 14 for a date type, else 0.
  static uint32_t DateGroupTypeForDataType(uint32_t dataType);
  // 12 to 15.
  static bool IsCardGroupType(uint32_t groupType);

 private:
  bool MeetsOptionTest(IStringCollection* expressions, IStringCollection* options, uint32_t fewest, uint32_t most);
};
