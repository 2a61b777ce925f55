/*
 * Works out which language sheets apply to a page, and cuts a host name into its shorter suffixes.
 * Rows fill the tables from keys such as ".de" to language names; detection gathers keys from
 * hints or markup, then from the URL, adds related languages and looks the names up. Key order
 * decides name order, so each step takes care where it inserts. One lock guards the tables, the
 * page cache and the last checked page; nested calls take it again on the same thread, so it must
 * allow re-entry.
 */
#include "engine/rules/DomainsSheet.h"

#include <cstring>

#include "framework/CatchConvention.h"
#include "platform/win32/Format.h"
#include "platform/page/PageObjects.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesFile.h"
#include "engine/rules/SheetType.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "engine/rules/WideStringHash.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A7C3E915-2D48-4B0F-9E61-5F82D3B0C47A");

// Equal units, compared as bytes: every detection asks whether its address is the last one.
bool SameUnits(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

constexpr std::u16string_view kUrlPatternsRow = u"UrlLangPatterns";
constexpr std::u16string_view kContentLanguage = u"content-language";
constexpr std::u16string_view kLanguageName = u"language";
// CrackUrl flags: 3 decodes %XX of the parts.
constexpr DWORD kCrackDecoding = URL_ESCAPE | URL_NO_ENCODE;

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool IsDefaultLanguageName(std::u16string_view name) {
  return name.size() == kDefaultLanguageSheetName.size() && WideEqualsIgnoreCase(name, kDefaultLanguageSheetName);
}

std::u16string AttributeOf(IPageElement* element, const char16_t* name) {
  CComBSTR value;
  if (!element || FAILED(element->GetAttribute(name, &value)) || !value) return {};
  return value.ToString();
}

// A key that is not yet present goes at the end.
void AppendIfAbsent(std::vector<std::u16string>& keys, std::u16string key) {
  // Empty and one-character keys count as present, so they are dropped here without a test of
  // their own.
  if (!CDomainsSheet::ContainsText(keys, key)) keys.push_back(std::move(key));
}

}  // namespace

CDomainsSheet::CDomainsSheet(CSheets* container) : CSheet(container, SHEET_TYPE_DOMAINS) {}

bool CDomainsSheet::ContainsText(const std::vector<std::u16string>& list, std::u16string_view text) {
  if (text.size() <= 1) return true;
  for (const std::u16string& item : list)
    if (item.size() == text.size() && WideEqualsIgnoreCase(item, text)) return true;
  return false;
}

// A row without a name or a string list is traced and answered with S_OK, so the caller sees no
// failure for it.
HRESULT CDomainsSheet::OnRow(const std::u16string& name, IFrameworkObject* list) {
  CComPtr<IStringCollection> strings = QueryAs<IStringCollection>(list);
  if (name.empty() || !strings) {
    KV_TRACE_ERROR(kTraceId, 1, name);
    return S_OK;
  }
  CFrameworkScopedLock lock(lock_);
  RunGuardedVoid(kTraceId, 2, [&] {
    // Raised before the row is used, so the short way in GetLanguageForPage, which compares this
    // number, no longer applies even if memory runs out further down.
    ++rowsTaken_;
    std::vector<std::u16string> items = ReadStrings(strings);
    if (StartsWithIgnoringCase(name, kUrlPatternsRow)) {
      urlPatterns_ = std::move(items);  // as written: matched against the lower-cased query
      return;
    }
    // The first row of a name hash wins. A later one is left out whole: its items reach neither
    // keys_ nor suffixes_.
    if (!names_.emplace(HashSheetName(name), name).second) {
      KV_TRACE_WARNING(kTraceId, 3, name);
      return;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      std::u16string key = ToLowerWide(items[i]);
      // An existing key keeps its names, so several languages can share one key, listed in the
      // order of their rows.
      auto [at, added] = keys_.try_emplace(key);
      if (!ContainsText(at->second, name)) at->second.push_back(name);
      if (i == 0) continue;  // a row's first item is its own key, never a suffix
      if (key.starts_with(u'.')) {
        suffixes_.insert(key);
      } else if (const size_t cut = key.find(u';'); cut != std::u16string::npos) {
        // "1;.de" is cut at the semicolon and files ".de" as a suffix, so a row's own key can
        // still become one through its numbered items.
        std::u16string after = key.substr(cut + 1);
        if (after.starts_with(u'.')) suffixes_.insert(std::move(after));
      }
    }
  });
  return S_OK;
}

// The pointer leads into keys_, and OnRow may grow that same vector: hold lock_ for as long as the
// result is used.
const std::vector<std::u16string>* CDomainsSheet::NamesOfKey(std::u16string_view key) {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

HRESULT CDomainsSheet::GetLanguagesForKeys(CStringCollection* keys, CComPtr<CStringCollection>& languages) {
  languages.Reset();
  if (!keys) return E_INVALIDARG;
  return GetLanguagesForKeys(keys->Items(), languages);
}

HRESULT CDomainsSheet::GetLanguagesForKeys(const std::vector<std::u16string>& keys,
                                           CComPtr<CStringCollection>& languages) {
  languages.Reset();
  if (keys.empty()) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    std::vector<std::u16string> names;
    // If ".at" stands for A and B and ".de" for B and C, the keys ".at", ".de" give A, B, C. A key
    // that is neither in keys_ nor a language name adds nothing and is no error.
    for (const std::u16string& key : keys) {
      if (const std::vector<std::u16string>* found = NamesOfKey(key)) {
        for (const std::u16string& name : *found) AppendIfAbsent(names, name);
        continue;
      }
      // A key may itself be a language name (the numbered variants add names).
      const uint32_t hash = HashSheetName(key);
      if (hash != 0 && names_.count(hash)) AppendIfAbsent(names, key);
    }
    return CreateStringCollection(names, languages);
  });
}

HRESULT CDomainsSheet::GetLanguageNameByHash(uint32_t hash, std::u16string* name) {
  if (!name) return E_POINTER;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    auto it = names_.find(hash);
    if (it == names_.end()) return E_INVALIDARG;
    *name = it->second;
    return S_OK;
  });
}

// The set compares exactly, and its entries are lower case with their leading dot: ".co.uk" can be
// found, "co.uk" or ".CO.UK" cannot.
bool CDomainsSheet::IsSuffix(std::u16string_view key) {
  CFrameworkScopedLock lock(lock_);
  return suffixes_.count(std::u16string(key)) != 0;
}

size_t CDomainsSheet::CachedPageCount() {
  CFrameworkScopedLock lock(lock_);
  return pageCache_.Size();
}

// One default name among the key's names is enough, even when the key stands for other languages
// too. An unknown key is not a default one.
bool CDomainsSheet::IsDefaultLanguageKey(std::u16string_view key) {
  CFrameworkScopedLock lock(lock_);
  const std::vector<std::u16string>* names = NamesOfKey(key);
  if (!names) return false;
  for (const std::u16string& name : *names)
    if (keys_.key_comp().collation.Compare(name, kDefaultLanguageSheetName) == 0) return true;
  return false;
}

// Goes through the keys in order and through each key's names in row order. Keys that are
// themselves language names have no entry of their own in keys_ unless a row lists them, and are
// passed over. E_FAIL means that no other language was found.
HRESULT CDomainsSheet::GetFirstNonDefaultLanguage(const std::vector<std::u16string>& keys, std::u16string& name) {
  if (keys.empty()) return E_INVALIDARG;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    for (const std::u16string& key : keys) {
      const std::vector<std::u16string>* names = NamesOfKey(key);
      if (!names) continue;
      for (const std::u16string& candidate : *names)
        if (!IsDefaultLanguageName(candidate)) {
          name = candidate;
          return S_OK;
        }
    }
    return E_FAIL;
  });
}

// For "de" it looks up "1;.de", "2;.de" and so on, and ends at the first number without an entry:
// with "2;.de" absent, "3;.de" is not tried. What it appends is a language name, not a key, which
// GetLanguagesForKeys resolves through names_. It does not catch a failed allocation itself; its
// callers here run it inside RunGuarded.
void CDomainsSheet::AddNumberedVariants(std::u16string_view code, std::vector<std::u16string>& keys) {
  CFrameworkScopedLock lock(lock_);
  for (uint32_t n = 1; n <= kMaxNumberedVariant; ++n) {
    const std::u16string variant = ToLowerWide(FormatWide(u"%d;.%ls", n, code));
    const std::vector<std::u16string>* names = NamesOfKey(variant);
    if (!names || names->empty()) break;
    AppendIfAbsent(keys, names->front());
  }
}

HRESULT CDomainsSheet::CollectUrlLanguageKeys(std::u16string_view url, std::vector<std::u16string>& keys) {
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&] { return CollectUrlLanguageKeysLocked(url, keys); });
}

// The caller holds lock_. Keys are appended as they are found, so a failure for lack of memory can
// leave some of them in the list.
HRESULT CDomainsSheet::CollectUrlLanguageKeysLocked(std::u16string_view url, std::vector<std::u16string>& keys) {
  if (url.empty()) return E_INVALIDARG;
  CUrlCracker cracked;
  if (!CrackUrl(cracked, url, kCrackDecoding)) return E_FAIL;
  const std::u16string& path = cracked.GetUrlPath();
  const std::u16string query = ToLowerWide(cracked.GetExtraInfo());

  for (const std::u16string& pattern : urlPatterns_) {
    if (pattern.empty()) continue;
    // Only the first occurrence counts. With the pattern "hl=" and the query "?hl=de&x=1", at is
    // 1, start 4 and end 6, so the value is "de" and the key ".de".
    const size_t at = query.find(pattern);
    if (at == std::u16string::npos) continue;
    const size_t start = at + pattern.size();
    // The value ends at the next parameter, or where the fragment begins.
    const size_t end = query.find_first_of(u"&#", start);
    const std::u16string value = query.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    std::u16string key = u"." + value;
    // An empty value gives "." alone, which never counts as new.
    if (ContainsText(keys, key)) continue;
    keys.push_back(std::move(key));
    AddNumberedVariants(value, keys);
  }

  for (std::u16string_view part : SplitSkippingEmpty(path, u'/')) {
    const std::u16string segment = ToLowerWide(part);
    std::u16string key = u"." + segment;
    // A path segment counts only when it is a known key, since most segments are ordinary words:
    // "/de/news" gives ".de" if a row lists it. A value after a URL pattern is taken without this
    // test.
    if (NamesOfKey(key) && !ContainsText(keys, key)) {
      keys.push_back(std::move(key));
      AddNumberedVariants(segment, keys);
    }
  }

  // The host as the platform hands it out may carry capitals; the keys are lower case.
  const std::u16string host = ToLowerWide(cracked.GetHostName());
  const size_t p = host.rfind(u'.');
  if (p != std::u16string::npos) {
    // With the only dot at position 0, p - 1 would wrap round to npos and the search would find
    // the same dot again. Without an earlier dot q is 0, and substr(q) is the whole host.
    const size_t before = p == 0 ? std::u16string::npos : host.rfind(u'.', p - 1);
    const size_t q = before == std::u16string::npos ? 0 : before;
    std::vector<std::u16string> hostKeys = {host.substr(p)};
    // A label of at most three characters before the last one: ".co.uk" as well as ".uk".
    if (p - q < 5) hostKeys.push_back(host.substr(q));
    for (std::u16string& key : hostKeys) {
      if (ContainsText(keys, key)) continue;
      if (IsDefaultLanguageKey(key))
        keys.push_back(std::move(key));
      else
        keys.insert(keys.begin(), std::move(key));
    }
  }
  // Last in line as the fallback, so a URL that could be cracked leaves at least one key.
  AppendIfAbsent(keys, u".com");
  return S_OK;
}

HRESULT CDomainsSheet::CollectPageLanguageKeys(uint32_t browserType, IPageDocument* page,
                                               std::vector<std::u16string>& keys) {
  // Chrome pages are read by the extension, not through the page objects.
  if (browserType == 0 || browserType == 3 || !page) return S_OK;
  CFrameworkScopedLock lock(lock_);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    struct Value {
      std::u16string text;
      // Marks values that are dropped when already among the keys; those of the root element are
      // added without that test.
      bool fromMeta;
    };
    std::vector<Value> values;
    CComPtr<IPageElementList> metas;
    ULONG count = 0;
    if (SUCCEEDED(page->GetElementsByTagName(u"META", metas.Put())) && metas && SUCCEEDED(metas->Count(&count))) {
      for (ULONG i = 0; i < count; ++i) {
        CComPtr<IPageElement> meta;
        if (FAILED(metas->Item(i, meta.Put())) || !meta) continue;
        std::u16string value;
        // The first matching attribute decides. A content-language element with no content gives
        // nothing, and its lang attribute is not tried.
        if (StartsWithIgnoringCase(AttributeOf(meta, u"http-equiv"), kContentLanguage))
          value = AttributeOf(meta, u"content");
        else if (StartsWithIgnoringCase(AttributeOf(meta, u"name"), kLanguageName))
          value = AttributeOf(meta, u"content");
        else
          value = AttributeOf(meta, u"lang");
        if (!value.empty()) values.push_back({std::move(value), true});
      }
    }
    CComPtr<IPageElement> root;
    if (SUCCEEDED(page->GetDocumentElement(root.Put())) && root) {
      for (const char16_t* attribute : {u"lang", u"xml:lang"}) {
        std::u16string value = AttributeOf(root, attribute);
        // English is what the default language covers anyway.
        if (value.empty() || StartsWithIgnoringCase(value, u"en")) continue;
        values.push_back({std::move(value), false});
      }
    }
    for (Value& v : values) {
      std::u16string value = ToLowerWide(v.text);
      if (v.fromMeta && ContainsText(keys, value)) continue;
      const bool dotted = value.starts_with(u'.');
      // "DE" and ".de" both give the key ".de". The variants get the bare "de", because
      // AddNumberedVariants writes the dot itself. A repeated key does not repeat a name, as
      // GetLanguagesForKeys lists each once.
      keys.push_back(dotted ? value : u"." + value);
      AddNumberedVariants(dotted ? std::u16string_view(value).substr(1) : std::u16string_view(value), keys);
    }
    return S_OK;
  });
}

HRESULT CDomainsSheet::AddRelatedLanguages(IRulesDataStore* store, std::vector<std::u16string>& keys) {
  // S_FALSE says that nothing was added; the keys stay as they were.
  if (!store || keys.empty()) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&]() -> HRESULT {
    std::u16string language;
    if (FAILED(GetFirstNonDefaultLanguage(keys, language))) return S_FALSE;
    // The store goes on into the container, which loads sheets under its own lock and takes ours
    // while it parses this one: ours is not held across the call.
    CComPtr<IStringCollection> related;
    if (FAILED(store->GetLanguageSpecialRow(language.c_str(), 10, related.Put())) || !related) return S_FALSE;
    std::vector<std::u16string> names = ReadStrings(related);
    CFrameworkScopedLock lock(lock_);
    // Related names go in before the first default key and keep their order: with ".com" a default
    // key, ".fr", ".com" and the names A, B become ".fr", A, B, ".com". Without a default key they
    // go to the end.
    for (std::u16string& name : names) {
      if (ContainsText(keys, name)) continue;
      auto at = keys.begin();
      while (at != keys.end() && !IsDefaultLanguageKey(*at)) ++at;
      keys.insert(at, std::move(name));
    }
    return S_OK;
  });
}

HRESULT CDomainsSheet::GetLanguageForPage(IPageDocument* page, IRulesDataStore* store, IStringCollection* hints,
                                          uint32_t browserType, CComPtr<CStringCollection>& languages) {
  languages.Reset();
  if (!page || !store) return E_INVALIDARG;
  CComBSTR url;
  if (FAILED(page->GetUrl(&url)) || url.IsEmpty()) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    {
      CFrameworkScopedLock lock(lock_);
      // The short way needs the same address, no new row since, and the very list that was checked
      // still in the cache. A list dropped or replaced under that key is a different object or
      // none, and goes through the full check.
      if (lastChecked_.languages && lastChecked_.rowsTaken == rowsTaken_ &&
          SameUnits(lastChecked_.url, url.View()))
        if (CComPtr<CStringCollection>* entry = pageCache_.Find(lastChecked_.urlKey);
            entry && entry->Get() == lastChecked_.languages.Get()) {
          languages = *entry;
          return S_OK;
        }
    }
    const std::u16string urlText = url.ToString();
    // Zero means no cache key: such a page is worked out anew each time. The key covers host and
    // path but not the query, so "/page?hl=de" and "/page?hl=fr" share one entry, which is why a
    // hit is checked against the URL below.
    uint64_t urlKey = 0;
    CUrlCracker cracked;
    if (CrackUrl(cracked, urlText, kCrackDecoding))
      urlKey = HashWideString64(ToLowerWide(cracked.GetHostName() + cracked.GetUrlPath()));

    if (urlKey != 0) {
      CFrameworkScopedLock lock(lock_);
      if (CComPtr<CStringCollection>* entry = pageCache_.Find(urlKey)) {
        // Holds a reference of its own, so the list does not depend on the cache entry while it is
        // compared.
        CComPtr<CStringCollection> cached = *entry;
        std::vector<std::u16string> urlKeys;
        CollectUrlLanguageKeysLocked(urlText, urlKeys);
        bool stale = false;
        CComPtr<CStringCollection> now;
        // Without names on both sides there is nothing to compare, and the kept list stands. Names
        // it has beyond those of the URL do not make it stale, since they may come from markup,
        // hints or related languages.
        if (!urlKeys.empty() && SUCCEEDED(GetLanguagesForKeys(urlKeys, now)) && now && now->Count() != 0 &&
            cached->Count() != 0) {
          // A language the URL names that the kept list lacks: the page has changed its language.
          for (const std::u16string& name : now->Items()) {
            bool kept = false;
            for (const std::u16string& old : cached->Items())
              kept = kept || keys_.key_comp().collation.Compare(name, old) == 0;
            stale = stale || !kept;
          }
        }
        if (!stale) {
          // Set only after a hit has passed the check: the first request for a page works the list
          // out, the second checks it, and the third can take the short way.
          lastChecked_ = CheckedPage{urlText, urlKey, rowsTaken_, cached};
          languages = cached;
          return S_OK;
        }
        // Falls through to the full detection, which files a new list under the same key.
        pageCache_.Erase(urlKey);
      }
    }

    std::vector<std::u16string> keys;
    // Hints replace the markup even when their list is empty; the URL is read in both cases.
    if (hints) {
      for (std::u16string& hint : ReadStrings(hints)) keys.push_back(hint.starts_with(u'.') ? hint : u"." + hint);
    } else {
      CollectPageLanguageKeys(browserType, page, keys);
    }
    CollectUrlLanguageKeys(urlText, keys);
    // No lock is held here, as the store must be called without it. The results of these steps are
    // not looked at: one that fails leaves the keys gathered so far to decide.
    AddRelatedLanguages(store, keys);
    CComPtr<CStringCollection> result;
    if (keys.empty() || FAILED(GetLanguagesForKeys(keys, result)) || !result) return E_FAIL;
    if (urlKey != 0) {
      CFrameworkScopedLock lock(lock_);
      pageCache_.Insert(urlKey, result);
    }
    languages = result;
    return S_OK;
  });
}

HRESULT CDomainsSheet::GetHostSuffixes(std::u16string_view host, std::vector<std::u16string>& suffixes) {
  suffixes.clear();
  if (host.empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    std::u16string text(host);
    // This sheet is the domains sheet the normaliser would ask.
    NormalizeHostNameWith(this, text);
    if (text.empty()) return E_FAIL;
    text = ToLowerWide(text);
    CFrameworkScopedLock lock(lock_);
    // "shop.example.co.uk" with the suffix ".co.uk" gives "shop.example.co.uk" and
    // "example.co.uk", then ends at ".co.uk". From the second round on the candidate begins with
    // its dot, the form suffixes_ holds; the dot is taken off before the text is added.
    for (size_t start = 0; start < text.size();) {
      const std::u16string_view candidate = std::u16string_view(text).substr(start);
      // The last label alone is never a candidate.
      if (candidate.find(u'.', 1) == std::u16string_view::npos) break;
      if (suffixes_.count(std::u16string(candidate))) break;
      size_t dots = 0;
      while (dots < candidate.size() && candidate[dots] == u'.') ++dots;
      suffixes.emplace_back(candidate.substr(dots));
      start = text.find(u'.', start + 1);
      if (start == std::u16string::npos) break;
    }
    // A host of one label, such as "localhost", ends the loop in its first round and gives E_FAIL.
    return suffixes.empty() ? E_FAIL : S_OK;
  });
}
