// A rules-data store whose every question fails with E_NOTIMPL; each fake of the page-model tests
// answers only the questions its code under test asks.
#pragma once

#include "engine/rules/RulesDataStore.h"

class CRulesStoreStub : public CFrameworkObject<IRulesDataStore> {
 public:
  HRESULT LookupLanguageWord(const char16_t*, uint32_t*, BSTR*) override { return E_NOTIMPL; }
  HRESULT MatchLanguageText(const char16_t*, const char16_t*, int8_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetLanguageRow(const char16_t*, uint32_t, IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetLanguageSpecialRow(const char16_t*, uint32_t, IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetLanguageExtraRow(const char16_t*, uint32_t, IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetLanguageSheetForPage(IPageDocument*, IStringCollection**) override { return E_NOTIMPL; }
  HRESULT GetDataByName(const char16_t*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetGlobalRow(uint32_t, IObjectList**) override { return E_NOTIMPL; }
  uint64_t GetRulesFileTime() override { return 0; }
  HRESULT LookupUrlBasedData(const char16_t*, IURLDataItem**) override { return E_NOTIMPL; }
  HRESULT GetLastPageLanguages(IStringCollection**) override { return E_NOTIMPL; }
};
