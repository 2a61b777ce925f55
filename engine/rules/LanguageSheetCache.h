// The language sheets one pass of label matching uses (a detection's field mapping), each fetched
// from the store on its first label and kept for the rest of the pass: a label then costs its
// match alone, not the container's lock, the reload check and a reference on the sheet. A reload
// during the pass leaves the pass on the sheets it began with; the next pass (Reset) reads the
// new file. Answers as the store's MatchLanguageText gives them. Belongs to one thread at a time:
// its patterns match into match data of its own, made with the first sheet it keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/rules/LanguageSheet.h"
#include "engine/rules/RulesDataStore.h"

class CLanguageSheetCache {
 public:
  // Drops the sheets kept so far; later labels are matched on `store`'s (null: none, E_FAIL).
  void Reset(IRulesDataStore* store);
  // The store's MatchLanguageText. A store of another class is asked for every label.
  HRESULT MatchText(const std::u16string& languageName, const char16_t* text, bool allowPatterns, uint32_t* fieldType) {
    // Most labels of a page are matched in its first language: that sheet answers without a call
    // of the cache's own (it refuses a null pointer or an empty text as the store does).
    if (!sheets_.empty() && SameName(sheets_.front().name, languageName))
      return sheets_.front().sheet->MatchText(text, allowPatterns, fieldType, matchData_.get());
    return MatchTextFetching(languageName, text, allowPatterns, fieldType);
  }
  // The sheets fetched since the last Reset, for tests.
  size_t SheetCount() const { return sheets_.size(); }

 private:
  HRESULT MatchTextFetching(const std::u16string& languageName, const char16_t* text, bool allowPatterns,
                            uint32_t* fieldType);
  // The kept sheet of a name, fetched on its first use; null when the store has none.
  const CLanguageSheet* SheetOf(const std::u16string& languageName, HRESULT* result);
  // Equal units compared eight bytes at a time: language names are short, and the call of a
  // general compare was most of a hit.
  static bool SameName(const std::u16string& a, const std::u16string& b) {
    const size_t units = a.size();
    if (units != b.size()) return false;
    size_t i = 0;
    for (; i + 4 <= units; i += 4) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, sizeof x);
      std::memcpy(&y, b.data() + i, sizeof y);
      if (x != y) return false;
    }
    for (; i < units; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  CComPtr<IRulesDataStore> store_;
  CRulesDataStore* rules_ = nullptr;  // store_ as the class that hands out its sheets
  struct Entry {
    std::u16string name;  // as the caller spelt it: a page names few languages, always alike
    CComPtr<CLanguageSheet> sheet;
  };
  std::vector<Entry> sheets_;
  CPatternMatcher::OwnedMatchData matchData_;  // null until a sheet is kept, or when PCRE2 had none
};
