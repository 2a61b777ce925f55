// A rules-data store of a test's own, answering as the real one does: the words of each language
// (also found by any-language lookups), the texts only a pattern of a language takes, the pattern
// and word lists by kind, and the languages a page resolves to. Every text it is asked about is
// noted, in order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/FrameworkObject.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"

// Serves lookups from public maps that a test fills beforehand. The two text lookups note the
// text, lower-case it and search, so the texts in those maps must already be lower case, while
// language names are compared exactly. The list getters build a new collection from the stored
// vectors on each call and hand its reference to the caller. These lookups clear their outputs
// before checking the other arguments, so a failed one leaves zero or null behind.
class CFakeRulesDataStore : public CFrameworkObject<IRulesDataStore> {
 public:
  using TextTypes = std::map<std::u16string, uint32_t>;  // lower-case text -> field type

  // Searches the languages in the map's sorted order and stops at the first hit, so a word listed
  // under both english and german is reported as english. Patterns are not consulted.
  HRESULT LookupLanguageWord(const char16_t* word, uint32_t* value, BSTR* languageName) override {
    if (!value) return E_POINTER;
    *value = 0;
    if (languageName) *languageName = nullptr;
    if (!word || !*word) return E_INVALIDARG;
    // Noted before the search, so a word that is not found still counts as asked; null and empty
    // ones do not.
    asked.emplace_back(word);
    const std::u16string lower = ToLowerWide(word);
    for (const auto& [language, list] : words) {
      auto found = list.find(lower);
      if (found == list.end()) continue;
      *value = found->second;
      // The caller owns this string and frees it with SysFreeString.
      if (languageName) *languageName = SysAllocString(language.c_str());
      return S_OK;
    }
    return E_FAIL;
  }

  HRESULT MatchLanguageText(const char16_t* languageName, const char16_t* text, int8_t allowPatterns,
                            uint32_t* fieldType) override {
    if (!fieldType) return E_POINTER;
    *fieldType = 0;
    if (!text || !*text) return E_INVALIDARG;
    asked.emplace_back(text);
    // A std::u16string cannot be built from a null pointer, so a null name is replaced first.
    const std::u16string language = languageName ? languageName : u"";
    const std::u16string lower = ToLowerWide(text);
    // Words win over patterns: a text present in both maps gives the word's type and S_OK.
    if (auto list = words.find(language); list != words.end())
      if (auto found = list->second.find(lower); found != list->second.end()) {
        *fieldType = found->second;
        return S_OK;
      }
    if (allowPatterns)
      if (auto list = patterns.find(language); list != patterns.end())
        if (auto found = list->second.find(lower); found != list->second.end()) {
          *fieldType = found->second;
          // S_FALSE passes SUCCEEDED, so a caller that must tell a pattern from a word has to
          // compare with S_OK.
          return S_FALSE;
        }
    return E_FAIL;
  }

  HRESULT GetLanguageRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) override {
    return Row(rows, languageName, kind, list);
  }
  HRESULT GetLanguageSpecialRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) override {
    return Row(specialRows, languageName, kind, list);
  }
  HRESULT GetLanguageSheetForPage(IPageDocument*, IStringCollection** languages) override {
    if (!languages) return E_POINTER;
    *languages = nullptr;
    // Unset and empty differ: without a value the lookup fails, with an empty vector it goes on to
    // build a list. The page itself is not looked at.
    if (!pageLanguages) return E_FAIL;
    return Hand(*pageLanguages, languages);
  }

  HRESULT GetLanguageExtraRow(const char16_t*, uint32_t, IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetDataByName(const char16_t*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetGlobalRow(uint32_t, IObjectList**) override { return E_NOTIMPL; }
  uint64_t GetRulesFileTime() override { return 0; }
  HRESULT LookupUrlBasedData(const char16_t*, IURLDataItem**) override { return E_NOTIMPL; }
  HRESULT GetLastPageLanguages(IStringCollection**) override { return E_NOTIMPL; }

  bool WasAsked(std::u16string_view text) const {
    for (const std::u16string& seen : asked)
      if (ToLowerWide(seen) == ToLowerWide(text)) return true;
    return false;
  }

  std::map<std::u16string, TextTypes> words;     // by language
  std::map<std::u16string, TextTypes> patterns;  // by language: texts only a pattern takes
  // An entry of kind 0 can never be fetched, because Row rejects that kind before searching.
  std::map<std::pair<std::u16string, uint32_t>, std::vector<std::u16string>> rows;         // pattern lists
  std::map<std::pair<std::u16string, uint32_t>, std::vector<std::u16string>> specialRows;  // word lists
  std::optional<std::vector<std::u16string>> pageLanguages;
  std::vector<std::u16string> asked;

 private:
  using Rows = std::map<std::pair<std::u16string, uint32_t>, std::vector<std::u16string>>;
  // Writes the output only on success. Detach gives up the smart pointer's reference, which then
  // belongs to the caller.
  static HRESULT Hand(const std::vector<std::u16string>& items, IStringCollection** out) {
    CComPtr<CStringCollection> list;
    HRESULT hr = CreateStringCollection(items, list);
    if (FAILED(hr)) return hr;
    *out = list.Detach();
    return S_OK;
  }
  static HRESULT Row(const Rows& source, const char16_t* languageName, uint32_t kind, IStringCollection** list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (!languageName || !*languageName || kind == 0) return E_INVALIDARG;
    auto found = source.find({languageName, kind});
    // A missing row returns the same code as bad arguments, so the result alone does not tell them
    // apart.
    if (found == source.end()) return E_INVALIDARG;
    return Hand(found->second, list);
  }
};

// A string list of the given items.
inline CComPtr<IStringCollection> StringList(const std::vector<std::u16string>& items) {
  CComPtr<CStringCollection> list;
  CreateStringCollection(items, list);
  return CComPtr<IStringCollection>(list.Get());
}
