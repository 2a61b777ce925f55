/*
 * Narrows the inherited group matching to DATA_TYPE_SSN and hands that single type to
 * AssignUniformType, whichever pattern matched.
 */
#include "engine/model/SSNGroupMatching.h"

#include "engine/model/FieldDataType.h"

bool CSSNGroupMatching::AcceptsType(uint32_t dataType) { return dataType == DATA_TYPE_SSN; }

HRESULT CSSNGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start,
                                              const std::u16string& pattern) {
  return AssignUniformType(group, start, pattern, DATA_TYPE_SSN);
}
