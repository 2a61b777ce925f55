// The one object through which the engine reads the rules file: it finds FormData.dat, owns the
// sheet container and forwards every question to the sheet that answers it.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/win32/ComString.h"
#include "platform/corelib/CriticalSection.h"
#include "framework/FrameworkObject.h"
#include "engine/rules/RuleData.h"
#include "engine/rules/Sheets.h"

struct IObjectList;
struct IPageDocument;
struct IParsePreferences;
struct IStringCollection;
struct IURLDataItem;
class CLanguageSheet;

// Platform result codes. Every operation fails with E_FAIL while no rules file was found.
struct IRulesDataStore : IFrameworkObject {
  static constexpr IID iid = MakeGuid("CD07E013-91B5-49B3-B222-E3125F4A8FEC");
  // The value a language registered for the word; S_OK with 0 when none did. The language name
  // may be asked for (null: not wanted).
  virtual HRESULT LookupLanguageWord(const char16_t* word, uint32_t* value, BSTR* languageName) = 0;
  virtual HRESULT MatchLanguageText(const char16_t* languageName, const char16_t* text, int8_t allowPatterns,
                                    uint32_t* fieldType) = 0;
  virtual HRESULT GetLanguageRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) = 0;
  virtual HRESULT GetLanguageSpecialRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) = 0;
  virtual HRESULT GetLanguageExtraRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) = 0;
  virtual HRESULT GetLanguageSheetForPage(IPageDocument* page, IStringCollection** languages) = 0;
  // A copy of the data sheet's text that the caller frees.
  virtual HRESULT GetDataByName(const char16_t* name, BSTR* text) = 0;
  virtual HRESULT GetGlobalRow(uint32_t key, IObjectList** list) = 0;
  // The rules file's last-write time at its last header load (0 while none is loaded), after the
  // reload check; a value, not a result.
  virtual uint64_t GetRulesFileTime() = 0;
  virtual HRESULT LookupUrlBasedData(const char16_t* text, IURLDataItem** item) = 0;
  virtual HRESULT GetLastPageLanguages(IStringCollection** languages) = 0;
};

class CRulesDataStore : public CFrameworkObject<IRulesDataStore> {
 public:
  CRulesDataStore();
  ~CRulesDataStore() override;

  // When no file was loaded yet: Load for browser kind 0 without a sink; FW_S_OK, or 1 when that fails.
  HRESULT Initialize() override;
  // Finds "%APPDATA%\KPX\FormData.dat" and arms the container with it. 0x80070002 when it is not
  // there, whatever the platform said.
  HRESULT Load(uint32_t browserKind, IFrameworkObject* eventSink);

  HRESULT LookupLanguageWord(const char16_t* word, uint32_t* value, BSTR* languageName) override;
  HRESULT MatchLanguageText(const char16_t* languageName, const char16_t* text, int8_t allowPatterns,
                            uint32_t* fieldType) override;
  HRESULT GetLanguageRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) override;
  HRESULT GetLanguageSpecialRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) override;
  HRESULT GetLanguageExtraRow(const char16_t* languageName, uint32_t kind, IStringCollection** list) override;
  HRESULT GetLanguageSheetForPage(IPageDocument* page, IStringCollection** languages) override;
  // The same with the hint list of the field mapping (null: none).
  HRESULT GetLanguageSheetForPage(IPageDocument* page, IStringCollection* hints, IStringCollection** languages);
  HRESULT GetDataByName(const char16_t* name, BSTR* text) override;
  HRESULT GetGlobalRow(uint32_t key, IObjectList** list) override;
  uint64_t GetRulesFileTime() override;
  HRESULT LookupUrlBasedData(const char16_t* text, IURLDataItem** item) override;
  HRESULT GetLastPageLanguages(IStringCollection** languages) override;

  // Called directly by the engine service and the fill code, not through the interface.
  // S_OK once the preferences sheet was reached, whatever it applied.
  HRESULT ApplyPreferences(const char16_t* site, IParsePreferences* preferences);
  HRESULT GetGlobalValue(const char16_t* name, BSTR* text);
  // The data sheet's text under a name hash, as a copy the caller frees: what GetDataByName gives
  // for the name. E_INVALIDARG for hash 0 and for a hash the sheet lacks; E_FAIL while no file is
  // loaded or without a data sheet.
  HRESULT GetDataByHash(uint32_t hash, BSTR* text);

  // The language sheet MatchLanguageText matches a label on (null: the empty name), after the
  // reload check. E_FAIL while no file is loaded or without such a sheet. A caller that matches
  // many labels fetches it once and keeps it for its pass (CLanguageSheetCache).
  HRESULT GetLanguageSheet(const char16_t* languageName, CComPtr<CLanguageSheet>& sheet);

  // The rule a site's preferences name (for the preferences sheet).
  HRESULT GetRuleById(uint32_t id, CComPtr<CRuleData>& rule);

  bool IsLoaded();
  uint32_t GetBrowserKind();
  CSheets& Sheets() { return sheets_; }

 private:
  HRESULT LoadFile(IFrameworkObject* eventSink);
  // The language sheet of a name for the three row queries; E_INVALIDARG for a null or empty name
  // or kind 0.
  HRESULT GetLanguageRowOfKind(int which, const char16_t* languageName, uint32_t kind, IStringCollection** list);

  CFrameworkCriticalSection lock_;
  CSheets sheets_;
  CComPtr<IStringCollection> lastPageLanguages_;
  std::atomic<bool> loaded_{false};  // set once, under the lock; read without it for label matching
  uint32_t browserKind_ = 0;
};

// Creates the store for the process's browser type, with the engine service as its event sink,
// and loads it. Failure releases it and returns the failure (0x80070002 without a rules file).
HRESULT CreateRulesDataStore(uint32_t browserType, IFrameworkObject* eventSink, IRulesDataStore** store);
