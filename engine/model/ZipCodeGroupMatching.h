// A ZIP code split over several inputs: every input of the run becomes 36. Its patterns are the
// language's ZIP pattern pairs alone, whatever the group type, with no fallback languages.
#pragma once

#include "engine/model/GroupMatching.h"

class CZipCodeGroupMatching : public CGroupMatching {
 public:
  HRESULT MatchGroup(IElementCollection* group, uint8_t ignoreLabels, uint32_t* index) override;
  bool AcceptsType(uint32_t dataType) override;
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;
};
