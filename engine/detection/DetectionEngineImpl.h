// One detection: the engine walks a page's objects (or reads the extension's reply), builds form
// results, classifies them and delivers them to the caller's sink and the results listeners, with
// engine events under its source id at every step. An engine serves exactly one detection.
#pragma once

#include <unordered_map>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/detection/ChromeResultParser.h"
#include "engine/detection/DetectionEngine.h"
#include "engine/detection/FieldMapping.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/detection/FormResultsImpl.h"
#include "framework/FrameworkObject.h"
#include "engine/model/InputElementImpl.h"
#include "platform/page/PageObjects.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/model/RulesEngine.h"
#include "engine/model/TextMatching.h"

class CFormFillerServiceImpl;
struct IRulesEngine;

class CDetectionEngineImpl : public CFrameworkObject<IDetectionEngine, IExtensionDetection>,
                             public IRulesModelAccess,
                             public IReplyParserOwner {
 public:
  CDetectionEngineImpl(uint32_t sourceId, uint32_t browserType);
  ~CDetectionEngineImpl() override;

  // IDetectionEngine
  HRESULT Detect(IPageDocument* page, IDetectionResultSink* sink, IParsePreferences* preferences,
                 IPageElement* element) override;
  // IExtensionDetection: the Chrome paths read the extension's reply or a submission report.
  HRESULT DetectFromExtensionReply(IFrameworkObject* page, const char16_t* reply, IDetectionResultSink* sink,
                                   IParsePreferences* preferences, IPageElement* element) override;
  HRESULT DetectSubmittedForm(IFrameworkObject* page, IPageElement* formElement, const char16_t* report,
                              IParsePreferences* preferences, IDetectionResultSink* sink) override;

  using CFrameworkObject::Initialize;
  HRESULT Initialize(CFormFillerServiceImpl* service);
  HRESULT SetPageName(const char16_t* name);
  // Lets go of page, sink, preferences and results and forgets the markup counts; the service
  // stays until destruction.
  HRESULT Uninitialize() override;

  // For the rules engine during a pass: makes (or takes) the model element of `element` and
  // places it into the results under construction.
  HRESULT PlaceElementInForm(IFrameworkObject* element, IInputElement** modelElement) override;
  // For a rule's added inputs: into the results' page-wide form and the form holding `rect`.
  HRESULT AddInputElement(IFormResults* results, const RECT& rect, IInputElement* element) override;
  // The preferences of the detection, for the reply parser.
  IParsePreferences* ReplyParsePreferences() override;
  // One text or password input, or only action fields, or exactly a user name and a password.
  static bool LooksLikeLoginForm(IForm* form);
  // The first form of the results that has the element's rectangle, id or name.
  HRESULT MatchElementToForm(IPageElement* element, IFormResults* results, IForm** form);

 private:
  using ControlList = std::vector<CComPtr<CInputElementImpl>>;

  HRESULT RunPageDetection(IPageElement* element);
  // Event 12, new results and the rules pass; S_FALSE when the preferences want the rules alone.
  HRESULT StartResults(CComPtr<CFormResultsImpl>& results);
  HRESULT BuildResultsFromPage(CComPtr<CFormResultsImpl>& results);
  // The results of a submission report; handed out whatever the parse gave.
  HRESULT BuildResultsFromReport(const char16_t* report, CComPtr<CFormResultsImpl>& results);
  // The site's rules engine runs its script and its found-fields pass on the page.
  void RunRulesPass(CFormResultsImpl* results);
  // Field mapping, the site's category rules and form categorisation.
  HRESULT ClassifyResults(CFormResultsImpl* model);
  // The site's category rules, with this engine lent and the results current.
  void ApplySiteCategoryRules(IFormResults* results);
  // One categoriser for the results: every listed form gets its category and its inputs' roles;
  // with `loginFallback` a page whose login-like form got no login category is categorised whole.
  void CategorizeForms(IFormResults* results, IRulesDataStore* store, bool loginFallback);
  // The common end of a detection: sink, listeners, the given element's form, the last event.
  void DeliverResults(CFormResultsImpl* results, IPageElement* element);

  void CollectControls(CFormResultsImpl* results, RECT& searchRect, ControlList& controls);
  // Every element of `list` has the tag of `listType`: the host's list of that tag.
  HRESULT CollectFromElementList(IPageElementList* list, ElementType listType, RECT& searchRect,
                                 ControlList& controls);
  // S_OK when a control was appended; S_FALSE when the element makes none (no kind, no markup, or
  // its markup seen too often), so that only collected controls widen the label search.
  // `rect` is the element's own, as the caller read it.
  HRESULT CreateControlElement(IPageElement* element, ElementType elementType, InputType inputType, const RECT& rect,
                               ControlList& controls);
  void ExpandSearchRect(const RECT& elementRect, RECT& searchRect);
  void CollectTextElements(CFormResultsImpl* results, RECT& searchRect, ControlList& controls);
  HRESULT GetAllPageElements(CComPtr<IPageElementList>& list);
  // The elements of a tag, asked again in lower case when none come back.
  CComPtr<IPageElementList> ElementsOfTag(const char16_t* upper, const char16_t* lower);
  // Whether a control's size is outside the preferences' limits.
  bool OutsideSizeLimits(const RECT& rect) const;

  void Fire(uint32_t eventId, IFrameworkObject* data);
  uint32_t Flags();
  CComPtr<IRulesEngine> SiteRulesEngine();

  CComBSTR pageName_;
  CTextMatching textMatching_;
  CFieldMapping fieldMapping_;
  CComPtr<IPageDocument> page_;
  CComPtr<IDetectionResultSink> sink_;
  CComPtr<CFormFillerServiceImpl> service_;
  CComPtr<IParsePreferences> preferences_;
  CComPtr<CFormResultsImpl> currentResults_;  // only while a rules pass runs
  int32_t minWidth_ = 0;
  int32_t maxWidth_ = 0;
  int32_t minHeight_ = 0;
  int32_t maxHeight_ = 0;
  // How far the label search reaches beside and above or below a control; read with the limits.
  uint32_t searchMarginX_ = 600;
  uint32_t searchMarginY_ = 30;
  std::unordered_map<uint32_t, uint32_t> markupCounts_;
  uint32_t browserType_;
  uint32_t sourceId_;
};
