// The tab's statistics listener: counts, per Windows user, the distinct pages of each page type
// and the distinct filled pages, and keeps one settings-store entry per page URL with what was
// seen or filled there. It listens to engine events 29 (a page analysed) and 35 (a form filled).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <json/value.h>

#include "engine/detection/FillCompletionResult.h"
#include "engine/detection/FormFillerService.h"
#include "framework/FrameworkObject.h"
#include "framework/KivoraSettings.h"
#include "platform/services/SettingsStore.h"

struct IInputElement;
struct IRulesDataStore;

class CWAXStatistics : public CFrameworkObject<IZuzEventListener> {
 public:
  // Option bits of the tab's analysis option word ("ZUZLoggingLevel").
  enum : DWORD {
    OPTION_FILLS = 0x1,
    OPTION_UNMAPPED_ANY = 0x2,
    OPTION_UNMAPPED_LABELLED = 0x4,
    OPTION_UNMAPPED_BUTTONS = 0x8,
    OPTION_LOGIN_FIELDS = 0x10,
    OPTION_OTHER_FIELDS = 0x20,
    OPTION_LABEL_TEXTS = 0x40,
    OPTION_ONCE_PER_URL = 0x80,
    OPTION_SKIP_UNKNOWN_PAGES = 0x100,
  };

  // Counters in the order of the caps.
  enum Counter : size_t {
    COUNTER_LOGIN,
    COUNTER_PARTIAL_LOGIN,
    COUNTER_MULTI_PAGE_LOGIN,
    COUNTER_CARDS,
    COUNTER_CHANGE_PASSWORD,
    COUNTER_REGISTRATION,
    COUNTER_OTHER,
    COUNTER_FILLS,
    COUNTER_COUNT,
  };

  // The product's settings managers, or any other source (tests).
  explicit CWAXStatistics(UINT sourceId);
  CWAXStatistics(UINT sourceId, SettingsManagerSource managers);
  ~CWAXStatistics() override;

  // Set by the creator before Initialize; the listener never changes it.
  void SetLoggingLevel(DWORD level) { optionBits_ = level; }
  DWORD LoggingLevel() const { return optionBits_; }
  UINT SourceId() const { return sourceId_; }

  using CFrameworkObject::Initialize;
  // Opens the store, subscribes to the service's engine events and reads the caps. A failed
  // subscription or caps read leaves the listener unsubscribed; it then records nothing.
  HRESULT Initialize(IFormFillerService* service, const char16_t* browserName);
  // Ends the subscription and releases what Initialize took; safe to run again.
  HRESULT Uninitialize() override;

  // IZuzEventListener; the event source learns nothing of what was done.
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override;

  // The listener's steps; the records below build on them.
  HRESULT GetStatsKeyPath(std::u16string& path);
  HRESULT ReadStatCaps();
  bool IncrementStatCounter(const char16_t* name, uint16_t cap);
  bool CountPageType(uint32_t bits, bool fill);
  HRESULT OpenUrlStatsEntry(const char16_t* url, const char16_t* category, uint32_t bits, CComPtr<ISettingsKey>& key);
  HRESULT GetResultsPageUrl(IFormResults* results, std::u16string& text);
  HRESULT GetTabPageUrl(std::u16string& text);
  HRESULT GetUrlDataFlags(const char16_t* url, uint16_t& flags);
  uint16_t Cap(Counter counter) const { return caps_[counter]; }

  // Page and fill records.
  HRESULT RecordPageInfo(IFormResults* results);
  HRESULT RecordDomFill(FillCompletionResult* result);
  HRESULT RecordExtensionFill(const std::u16string& report);

  // Statistics URL of a page: scheme, "://", host and path of an http or https URL, without the
  // trailing "/"; port, user, password, query and fragment dropped.
  static HRESULT FormatStatsUrl(const char16_t* url, std::u16string& text);
  // The "name,count" list of the browsers that recorded an entry: `name`'s count goes up by one
  // and its item moves to the end.
  static HRESULT UpdateBrowserCountList(const char16_t* name, std::u16string& list);
  // Appends the field record of one input; S_OK when the text is non-empty afterwards.
  static HRESULT BuildInputRecord(IInputElement* input, bool rightToLeft, bool labelTexts, std::u16string& text);
  // The field record of one element of the extension's fill report; E_FAIL when it has none.
  static HRESULT BuildJsonElementRecord(const Json::Value& element, std::u16string& text);

  static HRESULT ComputePageCategories(IFormResults* results, uint32_t& bits);
  static bool HasRecordableInput(IFormResults* results);
  static bool IsRecordableInputType(IInputElement* input);

 private:
  using InputList = std::vector<CComPtr<IInputElement>>;
  HRESULT SelectUnmappedInputs(IFormResults* results, InputList& inputs);
  HRESULT RecordUnmappedInputs(IFormResults* results, std::u16string& list);
  HRESULT SelectFamilyInputs(IFormResults* results, bool loginFamily, InputList& inputs);
  HRESULT RecordFamilyFields(IFormResults* results, bool loginFamily, std::u16string& list);
  // Values "a" to "e" and the two family flags every fill entry begins with ("f"/"g" in a page
  // entry, "g"/"h" in a fill entry).
  static constexpr char16_t kPageEntries[] = u"PageInfo\\URLs";
  static constexpr char16_t kFillEntries[] = u"FillInfo\\URLs";
  static bool IsButtonType(uint32_t inputType);
  static bool IsLabelledType(uint32_t inputType);
  // The stored count plus one.
  static void IncrementDword(ISettingsKey* key, const char16_t* name);
  // The product's layout code, when it has one.
  static void WriteLayoutCode(ISettingsKey* key, const char16_t* name);
  // Writes the entry and commits it.
  HRESULT SaveEntry(ISettingsKey* key);
  // One quoted item "{n}:record" of an item list, after a comma unless it is the first.
  static void AppendListItem(std::u16string& list, uint16_t number, const std::u16string& record);
  void WriteEntryHead(ISettingsKey* key, const std::u16string& url, uint32_t bits, bool fill);
  bool IncrementAndMark(Counter counter, const char16_t* name);
  void ReleaseServices();

  UINT sourceId_;
  DWORD optionBits_ = 0;
  CComPtr<IFormFillerEvents> events_;
  CComPtr<IRulesDataStore> rulesStore_;
  CComPtr<ISettingsManager> settings_;
  std::u16string statsKeyPath_;
  std::u16string browserName_;
  std::array<uint16_t, COUNTER_COUNT> caps_{};
  // Page-type counters only; once set, that counter is not incremented again by this listener.
  std::array<bool, COUNTER_FILLS> full_{};
  std::unordered_set<uint64_t> recordedUrls_;
  SettingsManagerSource managers_;
};
