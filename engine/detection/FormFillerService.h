// The engine's entry object as the rest of the module sees it, and its event interfaces.
#pragma once

#include "platform/corelib/FrameworkCodes.h"
#include "framework/PluginHostRef.h"  // g_browserType

struct IDetectionEngine;
struct IReplayEngine;
struct IRulesDataStore;
struct IParsePreferences;
struct IFormFillingEngine;
struct IFormResults;

// Hands out the module's working objects through out parameters, with HRESULTs for failures. The
// implementation also carries IFormFillerEvents on the same object, with a separate listener
// registry for each interface.
struct IFormFillerService : IFrameworkObject {
  static constexpr IID iid = MakeGuid("19F043D8-992B-4FCF-A900-C83AAAB467FD");
  virtual HRESULT CreateDetectionEngine(UINT sourceId, const char16_t* pageName, IDetectionEngine** out) = 0;
  virtual HRESULT CreateReplayEngine(IReplayEngine** out) = 0;
  virtual HRESULT GetRulesDataStore(IRulesDataStore** out) = 0;
  virtual HRESULT CreateParsePreferences(const char16_t* site, IParsePreferences** out) = 0;
  virtual HRESULT CreateFormFillingEngine(IFormFillingEngine** out) = 0;
  // The listener is taken as a plain IFrameworkObject and asked for IDetectionResultsListener only
  // when results are fired. An object without that interface therefore registers with success and
  // is passed over at each fire.
  virtual HRESULT SubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) = 0;
  virtual HRESULT UnsubscribeResultsListener(UINT sourceId, IFrameworkObject* listener) = 0;
};

// Registration here is separate from SubscribeResultsListener: an object that wants both engine
// events and results has to register twice and be removed twice.
struct IFormFillerEvents : IFrameworkObject {
  static constexpr IID iid = MakeGuid("AC55C3E9-1225-4662-A9E6-8D96DBFBA468");
  virtual HRESULT Subscribe(UINT sourceId, IFrameworkObject* listener) = 0;
  virtual HRESULT Unsubscribe(UINT sourceId, IFrameworkObject* listener) = 0;
};

struct IZuzEventListener : IFrameworkObject {
  static constexpr IID iid = MakeGuid("1634A143-A7BF-4E91-A348-2C86FBC904A3");
  // Runs on the firing thread while the service holds its lock, so a slow listener delays other
  // threads that subscribe or fire. The returned HRESULT is dropped and cannot stop the remaining
  // listeners.
  virtual HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) = 0;
};

struct IDetectionResultsListener : IFrameworkObject {
  static constexpr IID iid = MakeGuid("D83E4CA1-2FF3-46AF-B220-9BD2FB920C4E");
  // Called under the same lock as OnEngineEvent, and its result is dropped too.
  virtual HRESULT OnResults(IFormResults* results) = 0;
};

// Engine events; 19, 20, 27 and 28 are not used.
enum ZuzEventId : UINT {
  // The values are written out because listeners receive the bare number as a UINT; inserting an
  // event must not shift the others.
  ZUZ_EVENT_DETECTION_START = 1,
  ZUZ_EVENT_RESULTS_BUILT = 2,
  ZUZ_EVENT_RESULTS_CLASSIFIED = 3,
  ZUZ_EVENT_SINK_BEFORE = 4,
  ZUZ_EVENT_SINK_AFTER = 5,
  ZUZ_EVENT_LISTENERS_BEFORE = 6,
  ZUZ_EVENT_LISTENERS_AFTER = 7,
  ZUZ_EVENT_ELEMENT_MATCH_START = 8,
  ZUZ_EVENT_ELEMENT_MATCHED = 9,
  ZUZ_EVENT_RULES_PASS_START = 10,
  ZUZ_EVENT_RULES_PASS_DONE = 11,
  ZUZ_EVENT_BUILD_START = 12,
  ZUZ_EVENT_CONTROLS_COLLECTED = 13,
  ZUZ_EVENT_TEXTS_COLLECTED = 14,
  ZUZ_EVENT_COLLECTION_DONE = 15,
  ZUZ_EVENT_ELEMENTS_PLACED = 16,
  ZUZ_EVENT_REPORT_BEGIN = 17,
  ZUZ_EVENT_REPORT_PARSE = 18,
  ZUZ_EVENT_CLASSIFY_START = 21,
  ZUZ_EVENT_FIELDS_MAPPED = 22,
  ZUZ_EVENT_CATEGORY_RULES_DONE = 23,
  ZUZ_EVENT_FIELD_MAPPING_DONE = 24,
  ZUZ_EVENT_FORM_CATEGORIZATION_START = 25,
  ZUZ_EVENT_CLASSIFY_DONE = 26,
  ZUZ_EVENT_PAGE_INFO = 29,
  ZUZ_EVENT_RULES_FILE_READ_START = 30,
  ZUZ_EVENT_RULES_FILE_READ_DONE = 31,
  ZUZ_EVENT_RULES_FILE_PARSED = 32,
  ZUZ_EVENT_FILL_START = 33,
  ZUZ_EVENT_DATA_FILL_START = 34,
  ZUZ_EVENT_FILL_RESULT = 35,
};

