// Which of the two gender values (155, 156) a gender radio button stands for: its texts are found
// in the gender word list of the page's languages, whose two entries hold the words of 155 and
// of 156. The field mapping also uses its option-list operation for selects of gender words.
#pragma once

#include "engine/model/GroupMatching.h"

class CGenderGroupMatching : public CGroupMatching {
 public:
  // Types one radio 155 or 156, with the first language whose list knows one of its texts.
  HRESULT MatchListGroup(IStringCollection* languages, IInputElement* radio);
  // Types every radio of a gender group (group type 16) from the group's language; the index is
  // not moved and no language is set.
  virtual HRESULT MatchRadioGroup(IElementCollection* group, uint32_t* index);
  // The radio's "name", "value" and "id" (control prefix stripped), then its label and own texts,
  // until one is a word of the list. A radio typed other than 0 or 70 is refused.
  HRESULT MatchRadioAgainstList(IStringCollection* words, IInputElement* radio, uint32_t* dataType);
  // 155 when the text is a whole word of entry 0, 156 of entry 1 (the first occurrence decides);
  // E_FAIL for a list of other than two entries or no word.
  static HRESULT FindInPairList(const char16_t* text, IStringCollection* words, uint32_t* dataType);
};
