// A social security number split over several inputs: every input of the run becomes 27.
#pragma once

#include "engine/model/GroupMatching.h"

class CSSNGroupMatching : public CGroupMatching {
 public:
  bool AcceptsType(uint32_t dataType) override;
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;
};
