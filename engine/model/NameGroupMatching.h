// A person's name split over title, first, middle and last name boxes and a suffix: each input of
// the run is typed with its part from the language sheet's name patterns ("p-fn-mn-ln-s").
#pragma once

#include "engine/model/GroupMatching.h"

class CNameGroupMatching : public CGroupMatching {
 public:
  // Each part at most once per run; a title after a name part starts another name; two whole
  // names far apart stay one run only while their labels keep their place. Labels are not
  // compared (ignoreLabels has no effect).
  HRESULT ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t ignoreLabels,
                            uint32_t* index) override;
  // Untyped inputs (and those of no name part) get the part of their piece and the run's language.
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;

  // The parts, not the wholes: 14-18, 20-22, 24-26.
  static bool IsNameDataType(uint32_t dataType);
};
