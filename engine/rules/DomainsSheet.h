// The domains sheet: the index from what a page shows (top-level-domain suffixes, numbered
// variants of them, language codes, URL tokens) to the language sheets that apply, the URL
// parameters that name a language ("UrlLangPatterns"), and the page-language detection with its
// per-URL cache. It also names the language of a name hash and the suffixes of a host.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corelib/CriticalSection.h"
#include "platform/win32/LocaleCollation.h"
#include "engine/rules/LruCache.h"
#include "engine/rules/Sheet.h"
#include "engine/rules/StringCollection.h"

struct IPageDocument;
struct IRulesDataStore;

class CDomainsSheet : public CSheet, public ISheetRowSink {
 public:
  // Pages whose language list is kept; the least recently asked for goes first.
  static constexpr size_t kPageCacheSize = 1024;
  // Numbered variants "1;.de" ... "24;.de" of a key.
  static constexpr uint32_t kMaxNumberedVariant = 24;

  explicit CDomainsSheet(CSheets* container);

  HRESULT OnRow(const std::u16string& name, IFrameworkObject* list) override;

  // The ordered language-sheet names of a page: from the hints (or, without, the page's markup
  // in browsers other than Chrome), the URL, and the related languages of the first language
  // that is not the default one. Kept per host and path.
  HRESULT GetLanguageForPage(IPageDocument* page, IRulesDataStore* store, IStringCollection* hints,
                             uint32_t browserType, CComPtr<CStringCollection>& languages);
  // The language names behind the keys, in order, each once. E_INVALIDARG for no keys.
  HRESULT GetLanguagesForKeys(CStringCollection* keys, CComPtr<CStringCollection>& languages) override;
  HRESULT GetLanguagesForKeys(const std::vector<std::u16string>& keys, CComPtr<CStringCollection>& languages);
  // The language name of a row's name hash; E_INVALIDARG when no row has it.
  HRESULT GetLanguageNameByHash(uint32_t hash, std::u16string* name);
  // The normalised host and its shorter suffixes, longest first, down to (not including) a known
  // suffix; E_FAIL when that leaves none.
  HRESULT GetHostSuffixes(std::u16string_view host, std::vector<std::u16string>& suffixes);

  // The steps of the detection; each appends to `keys`.
  HRESULT CollectUrlLanguageKeys(std::u16string_view url, std::vector<std::u16string>& keys);
  HRESULT CollectPageLanguageKeys(uint32_t browserType, IPageDocument* page, std::vector<std::u16string>& keys);
  void AddNumberedVariants(std::u16string_view code, std::vector<std::u16string>& keys);
  HRESULT AddRelatedLanguages(IRulesDataStore* store, std::vector<std::u16string>& keys);
  HRESULT GetFirstNonDefaultLanguage(const std::vector<std::u16string>& keys, std::u16string& name);
  bool IsDefaultLanguageKey(std::u16string_view key);

  // The presence rule: a text counts as present when it is empty or one character long, or an
  // element has its length and its characters ignoring case.
  static bool ContainsText(const std::vector<std::u16string>& list, std::u16string_view text);

  bool IsSuffix(std::u16string_view key);
  size_t CachedPageCount();

 protected:
  ISheetRowSink* RowSink() override { return this; }

 private:
  HRESULT CollectUrlLanguageKeysLocked(std::u16string_view url, std::vector<std::u16string>& keys);
  const std::vector<std::u16string>* NamesOfKey(std::u16string_view key);

  // Taken inside the container's lock while parsing, so never held across a call into the
  // store or the container.
  CFrameworkCriticalSection lock_;
  std::map<std::u16string, std::vector<std::u16string>, CLocaleLess> keys_;
  std::map<uint32_t, std::u16string> names_;
  CLruCache<uint64_t, CComPtr<CStringCollection>> pageCache_{kPageCacheSize};
  // The last address whose kept list was found current, for the pages a tab analyses again and
  // again: the same address over the same keys gives the same answer.
  struct CheckedPage {
    std::u16string url;
    uint64_t urlKey = 0;
    uint64_t rowsTaken = 0;
    CComPtr<CStringCollection> languages;
  } lastChecked_;
  uint64_t rowsTaken_ = 0;  // rows the sheet has taken: a new one may change any answer
  std::set<std::u16string> suffixes_;
  std::vector<std::u16string> urlPatterns_;
};
