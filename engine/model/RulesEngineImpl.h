// A site's rule brought to one page: the rule's script assembled from literal texts and data-sheet
// entries and injected as "zuzRUScript", the "zuzEntry" callback the script calls back, the script's
// entry functions, and the rule's numbered parts: field steps (1), result records (2), the
// field-found notice (3), fill commands around one field (4, 5, 6) and submit commands (7).
//
// One engine per page-parsing preferences object; every party of the page calls Run first and only
// the first call does any work. The engine takes no lock: one thread at a time.
#pragma once

#include <vector>

#include "engine/model/FieldValue.h"
#include "engine/model/RecordedStep.h"
#include "engine/model/RulesEngine.h"
#include "engine/rules/RuleData.h"
#include "framework/FrameworkObject.h"
#include "platform/page/PageObjects.h"

struct IElementCollection;
struct IForm;
struct IInputElement;
struct IReplayEngine;
struct IStringCollection;
enum class ElementType : uint32_t;
enum class InputType : uint32_t;

// What a result record targets, by its "zuz" property.
enum class ResultRecordKind : uint32_t {
  Failed = 0,           // classifying threw: the list ends
  Element = 1,          // an input of a form, by its attributes (no "zuz", or any other value)
  Form = 2,             // "f"
  FieldSet = 3,         // "fs": recognised, never resolved
  HorizontalGroup = 4,  // "h": by its name, the "text" property
  Described = 5,        // "d": found by the page from the description
};

class CRulesEngineImpl : public CFrameworkObject<IRulesEngine, IPageScriptCallback, IRulesEngineReport>,
                         public IRulesEnginePasses {
 public:
  static constexpr uint32_t kNoPart = 10;
  static constexpr uint32_t kScriptItemsPart = 8;

  explicit CRulesEngineImpl(CRuleData* rule);
  ~CRulesEngineImpl() override;

  // The all-zero id and the engine's id give IRulesEngine (from either table); the report id the
  // report; nothing else.
  HRESULT QueryInterface(REFIID iid, void** out) override;

  // IRulesEngine
  HRESULT Run(IPageDocument* page, IRulesDataStore* store) override;
  HRESULT AddListener(IRulesEngineListener* listener) override;
  HRESULT CallScript(uint32_t kind, VARIANT* result) override;
  HRESULT GetRulePart(uint32_t part, IObjectList** list) override;

  // IPageScriptCallback: the page calls "zuzEntry".
  HRESULT Invoke(const char16_t* name, VARIANT* args, ULONG count, void* context) override {
    return OnScriptCallback(name, args, count, context);
  }
  HRESULT OnScriptCallback(const char16_t* name, VARIANT* args, ULONG count, void* context);

  // IRulesEngineReport
  uint32_t GetRuleId() override { return rule_ ? rule_->Id() : 0; }

  // IRulesEnginePasses
  bool HasRulePart(uint32_t part) override;
  // Lent for one pass; not counted, cleared right after by the lender.
  void SetDetectionEngine(IRulesModelAccess* engine) override { detectionEngine_ = engine; }
  HRESULT OnFieldsFound(IPageDocument* page) override;
  HRESULT NotifyFieldFound(uint32_t index, int32_t elementType, int32_t inputType) override;
  HRESULT ApplyCategorizationRules(IFormResults* results) override;

  // Lets go of the rule and the listeners.
  HRESULT Uninitialize() override;

  // Result records (part 2).
  HRESULT ApplyRuleResults(IFormResults* results, IObjectList* list);
  // Takes "zuz" and "index" out of the map; the index is 0 without one.
  static ResultRecordKind ClassifyResultRecord(ElementPropertyMap& properties, uint32_t* index);
  // Every property is an attribute of that name (exact) with that value (any case).
  static bool MatchesRecordProperties(INameValueCollection* attributes, const ElementPropertyMap& properties);
  static HRESULT FindRecordTarget(IElementCollection* collection, ResultRecordKind kind,
                                  const ElementPropertyMap& properties, uint32_t index, IFrameworkObject** target);
  static HRESULT FindTargetInForms(IElementCollection* forms, ResultRecordKind kind,
                                   const ElementPropertyMap& properties, uint32_t index, IFrameworkObject** target);
  // A new input from "inputtype", "elementtype", "rect" ("l;t;r;b") and at least one attribute.
  HRESULT BuildElementFromProperties(const ElementPropertyMap& properties, IInputElement** element);
  // Prefix tables of the record names, any case; no match gives 0.
  static HRESULT MapElementTypes(const char16_t* inputTypeText, const char16_t* elementTypeText,
                                 InputType* inputType, ElementType* elementType);

  // Fill and submit commands (parts 1, 3 to 7).
  HRESULT ApplyFillRulesPart4(IForm* form, IInputElement* element);
  // E_ABORT when the page script took the fill over.
  HRESULT ApplyFillRulesPart5(IForm* form, IInputElement* element, const CFieldValue& value);
  // A null form runs the commands without page languages.
  HRESULT ApplyFillRulesPart6(IForm* form, IInputElement* element);
  HRESULT SetFillContext(const char16_t* name, const char16_t* value, uint8_t flag);
  // E_ABORT once "zuzFormSubmit" submitted the form, whatever the later commands gave.
  HRESULT SubmitForm();
  HRESULT RunFillCommands(IInputElement* element, IObjectList* list, const CFieldValue& value,
                          IStringCollection* languages);
  // One command on a target (a page element or an input element).
  HRESULT BuildFillCommands(IUnknown* target, const char16_t* command, const char16_t* argument,
                            const CFieldValue& value, IStringCollection* languages);
  // "dataType,role,inputType".
  HRESULT ApplyFieldTypeArgument(IInputElement* element, const char16_t* argument);
  HRESULT PickOptionPattern(IStringCollection* languages, uint32_t dataType, uint32_t inputType,
                            const char16_t* value, BSTR* pattern);
  static HRESULT GetTargetPageElement(IUnknown* target, IPageElement** element);
  // The string item at `index`, cut at its first null character.
  static HRESULT GetPartString(IObjectList* list, uint32_t index, CStringW& text);

  uint32_t CurrentPart() const { return currentPart_; }

 private:
  // Calls a page function with the arguments as one array of values (none: an empty value).
  HRESULT CallPage(const char16_t* function, std::vector<CComVariant>& arguments, VARIANT* result);
  // The script text of the rule's items; empty when they yield nothing.
  HRESULT BuildScriptText(std::u16string& text);
  HRESULT RunFillPart(uint32_t part, IForm* form, IInputElement* element, const CFieldValue& value);
  HRESULT ApplyRecordCommand(ResultRecordKind kind, IFrameworkObject* target, const CStringW& command,
                             const CStringW& argument, const CFieldValue& value, IStringCollection* languages);
  HRESULT FocusClickOrBlur(const CStringW& command, IUnknown* target, const char16_t* argument);
  HRESULT FireEvent(IUnknown* target, std::u16string_view argument);
  HRESULT CallFill(IUnknown* target, bool extended, std::u16string_view argument, const CFieldValue& value,
                   IStringCollection* languages);
  // The engine's own replay engine, made on first use.
  IReplayEngine* ReplayEngine();

  CComBSTR fillContextName_{u""};
  CComBSTR fillContextValue_{u""};
  uint8_t fillContextFlag_ = 0;
  CComPtr<CRuleData> rule_;
  IRulesModelAccess* detectionEngine_ = nullptr;
  CComPtr<IReplayEngine> replayEngine_;
  CComPtr<IPageDocument> page_;
  CComPtr<IRulesDataStore> store_;
  uint32_t currentPart_ = kNoPart;
  std::vector<CComPtr<IRulesEngineListener>> listeners_;
  uint8_t ran_ = 0;
};

// E_INVALIDARG for a null rule; the engine's IRulesEngine with one reference.
HRESULT CreateRulesEngine(CRuleData* rule, IRulesEngine** engine);

// Registers CreateRulesEngine with the preferences; the module does it at start.
void RegisterRulesEngineCreator();
