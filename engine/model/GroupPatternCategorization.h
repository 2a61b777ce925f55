// The rules' group patterns: a form recognised by the shape of its fields (the data type and kind
// of each relevant input) in the global sheet's whole-form, login and other pattern lists.
// Categorisation makes one per form before any rule of its own. The patterns themselves come with
// the group-pattern matchers; until then Init refuses every form, so no pattern ever applies.
#pragma once

#include "platform/win32/ComString.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/rules/RulesDataStore.h"

class CGroupPatternCategorization {
 public:
  HRESULT Init(IRulesDataStore* store, IForm* form, IElementCollection* elements);
  // The categoriser's answer for the page: without pattern matching a multi-page login value
  // writes no types or roles.
  void SetPatternMatching(bool enabled) { patternMatching_ = enabled; }
  HRESULT ApplyWholeFormPatterns(bool& applied);
  HRESULT ApplyLoginPatterns(bool& isLogin);
  HRESULT ApplyOtherPatterns(bool& isOther);

 private:
  bool patternMatching_ = false;
};
