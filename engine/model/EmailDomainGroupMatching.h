// An e-mail address asked as a user box followed by a select of domains: the box becomes 10, the
// select 102.
#pragma once

#include "engine/model/GroupMatching.h"

class CEmailDomainGroupMatching : public CGroupMatching {
 public:
  // 10, 11, 12, 88 and 102 may join a run.
  bool AcceptsType(uint32_t dataType) override;
  // Only untyped inputs are typed: the first for the token "email)" (exactly so), each later one
  // for "domain"; every input uses up its token. No language is set.
  HRESULT AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) override;
};
