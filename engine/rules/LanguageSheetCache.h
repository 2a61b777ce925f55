// The language sheets one pass of label matching uses (a detection's field mapping), each fetched
// from the store on its first label and kept for the rest of the pass: a label then costs its
// match alone, not the container's lock, the reload check and a reference on the sheet. A reload
// during the pass leaves the pass on the sheets it began with; the next pass (Reset) reads the
// new file. Answers as the store's MatchLanguageText gives them. Belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rules/LanguageSheet.h"
#include "engine/rules/RulesDataStore.h"

class CLanguageSheetCache {
 public:
  // Drops the sheets kept so far; later labels are matched on `store`'s (null: none, E_FAIL).
  void Reset(IRulesDataStore* store);
  // The store's MatchLanguageText. A store of another class is asked for every label.
  HRESULT MatchText(const std::u16string& languageName, const char16_t* text, bool allowPatterns, uint32_t* fieldType);
  // The sheets fetched since the last Reset, for tests.
  size_t SheetCount() const { return sheets_.size(); }

 private:
  // The kept sheet of a name, fetched on its first use; null when the store has none.
  const CLanguageSheet* SheetOf(const std::u16string& languageName, HRESULT* result);

  CComPtr<IRulesDataStore> store_;
  CRulesDataStore* rules_ = nullptr;  // store_ as the class that hands out its sheets
  struct Entry {
    std::u16string name;  // as the caller spelt it: a page names few languages, always alike
    CComPtr<CLanguageSheet> sheet;
  };
  std::vector<Entry> sheets_;
};
