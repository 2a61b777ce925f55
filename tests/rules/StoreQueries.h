// Every query of a rules-data store, answers ignored: for readers of damaged files, where only
// that each one returns counts (run them under ASan and UBSan).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLDataItem.h"
#include "platform/corelib/ObjectList.h"
#include "platform/host/HostScheduler.h"
#include "platform/page/PageDocument.h"

// Runs fixed names, keys, ids and URLs through the store's lookups, from rows and rules to
// languages, URL data and preferences, and ends with the sheets by type. Results are checked only
// where a returned object is used next, so a failed lookup never stops the later ones. The fuzz
// target calls it only once Load has succeeded.
inline void AskEveryQuery(CRulesDataStore& store) {
  CComBSTR text;
  for (const char16_t* name : {u"snippet", u"waxutils.js", u"other", u"a", u"k"}) store.GetDataByName(name, &text);
  for (uint32_t key = 0; key <= 17; ++key) {
    CComPtr<IObjectList> row;
    if (SUCCEEDED(store.GetGlobalRow(key, row.Put())))
      for (DWORD i = 0; i < row->GetCount(); ++i) {
        // Each cell is read both as text and as a number, whatever it holds, so both conversions
        // meet damaged data.
        char16_t buffer[64];
        DWORD value = 0;
        row->GetString(i, buffer, 64);
        row->GetDword(i, &value);
      }
  }
  for (const char16_t* name : {u"timeout", u"bavaria", u"a", u"region"}) store.GetGlobalValue(name, &text);
  for (uint32_t id : {1u, 2u, 7u, 9u, 0xFFFFFFFFu}) {
    CComPtr<CRuleData> rule;
    // A failed lookup may leave no rule to dereference, so the remaining queries for this id are
    // skipped.
    if (FAILED(store.GetRuleById(id, rule))) continue;
    CComPtr<IObjectList> list;
    rule->GetScriptItems(list.Put());
    for (uint32_t part = 0; part <= 10; ++part) rule->GetPart(part, list.Put());
  }
  uint32_t value = 0;
  // Starts null so that the free below is harmless if the lookup sets nothing; SysFreeString
  // accepts null.
  BSTR language = nullptr;
  store.LookupLanguageWord(u"password", &value, &language);
  SysFreeString(language);
  for (const char16_t* name : {u"unitedstates", u"germany"}) {
    for (uint32_t kind = 1; kind <= 12; ++kind) {
      CComPtr<IStringCollection> strings;
      store.GetLanguageRow(name, kind, strings.Put());
      // Releases the first answer so the second query starts from an empty pointer.
      strings.Reset();
      store.GetLanguageSpecialRow(name, kind, strings.Put());
    }
    store.MatchLanguageText(name, u"user name", 1, &value);
    store.MatchLanguageText(name, u"email address", 1, &value);
  }
  store.GetRulesFileTime();
  for (const char16_t* url :
       {u"https://login.shop.example.de/p;x?hl=de", u"https://login.shop.example.co.uk/path;x?hl=de&lang=fr",
        u"http://pat.shop.com/a", u"http://a/", u"x"}) {
    CComPtr<IURLDataItem> item;
    store.LookupUrlBasedData(url, item.Put());
    CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
    prefs->SetDefaults();
    store.ApplyPreferences(url, prefs);
    PageDescription description{.url = url};
    // The root says "de" and its meta child "fr", so the page's own language hints disagree
    // whatever the URL says.
    description.root =
        PageNode{.tag = u"html",
                 .attributes = {{u"lang", u"de"}},
                 .children = {PageNode{.tag = u"meta", .attributes = {{u"name", u"language"}, {u"content", u"fr"}}}}};
    CComPtr<CPageDocument> page = CPageDocument::Create(std::make_shared<CHostScheduler>(), description);
    CComPtr<IStringCollection> languages;
    store.GetLanguageSheetForPage(page, languages.Put());
  }
  CComPtr<CSheet> sheet;
  for (uint32_t type = 0; type <= 8; ++type) store.Sheets().GetSheetByType(type, sheet);
}
