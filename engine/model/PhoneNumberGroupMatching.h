// A phone number split over country code, area code, number blocks and extension boxes: the
// run's signature finds its phone pattern, whose tokens type the boxes; untyped boxes in a run of
// a kind (work, home, fax ...) become that kind's blocks. The value operations fit a stored number
// to the pattern a page's run recorded; they need no matcher state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/model/GroupMatching.h"

// 62-67: a number of some kind.
bool IsPhoneNumberType(uint32_t dataType);
// 59-61: country code, area code, extension.
bool IsPhonePartType(uint32_t dataType);

class CPhoneNumberGroupMatching : public CGroupMatching {
 public:
  CPhoneNumberGroupMatching();
  ~CPhoneNumberGroupMatching() override;

  // Labels are not compared (ignoreLabels has no effect).
  HRESULT ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t ignoreLabels,
                            uint32_t* index) override;
  // Each piece gives its input the type of the token (exact letters); other pieces leave it.
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;
  // Rewrites the matched pattern's generic blocks at the signature's "x" positions into the blocks
  // of the run's kind ("pn2" in a Work run becomes "pnw2").
  HRESULT SpecialiseUntypedTokens(const std::u16string& signature);

  // Every kind's block becomes its generic form ("pnwf3" -> "pn3"); codes and the extension stay.
  static HRESULT NormalizePhonePattern(const char16_t* pattern, std::u16string* result);
  // The decimal digits of the text.
  static HRESULT ExtractDigits(const char16_t* text, std::u16string* digits);
  // `value` is laid out in "-"-separated components as `source` describes; what `target` lacks
  // is removed from it in place (a block it lacks joins the previous one).
  static HRESULT AdaptValueToPattern(const char16_t* target, const char16_t* source, std::u16string* value);

  static bool IsPhoneDataType(uint32_t dataType);  // 59-67
  // The data type of a pattern token; 0 for none.
  uint32_t DataTypeForToken(const std::u16string& token) const;

 private:
  static std::u16string SpecialiseNumberToken(std::u16string_view piece, uint32_t groupType);
};
