/*
 * Finds out what kind of data a form's inputs ask for by matching their attributes, options and
 * nearby texts against word lists kept per language. Initialize has to come first, since it binds
 * the rules store, the preferences, the languages and the reading direction that the rest reads.
 * MapForms then runs the optional pass over "for" labels and walks the forms; MapInputElement
 * tries the preferences' steps in order until one gives a type. A label may then confirm or
 * replace that type, FinishInputElement refines phone, date, radio and select types, and
 * ApplyFieldType fits the result to the input's kind and stores it. The language of the latest
 * hit, the place of the latest label and the card counters pass from one input to the next, so the
 * order in which inputs are mapped affects the result.
 */
#include "engine/detection/FieldMapping.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <numeric>

#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Rect.h"
#include "platform/win32/TextConvert.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/FormImpl.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/TextElementImpl.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B6E02D94-1F3A-4C57-8D2E-59A7C41F0B83");

// Stands in wherever a hit names no language or the language list is empty, so that
// currentLanguage_ is not left empty by SetCurrentLanguage.
constexpr std::u16string_view kDefaultLanguage = u"unitedstates";
// The button cache starts with 8 buckets, made when the first button is cached.
constexpr size_t kButtonCacheBuckets = 8;

// Preference flags read here.
constexpr uint32_t kFlagPatternsOnEventObjects = 0x8;
constexpr uint32_t kFlagPatternsOnImages = 0x10;
// Asks for LabelSecondOpinion on inputs typed before the labels step was reached. This bit is
// tested in flags_, while the mapping flags below are tested in mappingFlags_, so the equal value
// 0x20 there is a different switch.
constexpr uint32_t kFlagLabelSecondOpinion = 0x20;
constexpr uint32_t kFlagAllowAnyType = 0x1000;
// Puts one lookup across the store's languages ahead of the walk through the page's own language
// list, for step texts and labels alike.
constexpr uint32_t kFlagAnyLanguageFirst = 0x400000;
// Mapping flags (the preferences' value 30).
constexpr uint16_t kMappingRightToLeft = 0x20;
constexpr uint16_t kMappingLabelFor = 0x100;
// Lets an input's own label defend the type it already has: ReconcileLabelRules then refuses a
// differing label when a text at one of the confirming codes names the present type.
constexpr uint16_t kMappingLabelConfirms = 0x200;

// Languages written right to left, compared over the word's length without case.
constexpr std::u16string_view kRightToLeftLanguages[] = {u"israel", u"urdu", u"arabic", u"persian"};

// The label searches' orders of position codes, both directions in one row; 0 ends an order.
// The right-to-left near-text orders ask code 72 twice, as the engine always has.
struct LabelOrderRow {
  LabelSearch search;
  std::array<uint32_t, 7> leftToRight;
  // Seven slots, unused ones being 0. The right-to-left near-text rows fill all seven and so have
  // no closing 0; LabelOrder then takes the end of the array as the end of the order.
  std::array<uint32_t, 7> rightToLeft;
};
// A code is the side bit joined with the height bit from ClassifyLabelPosition. Sides are 1 in
// line with the input, 2 near left, 4 far left, 64 near right and 128 far right; heights are 1
// same row, 8 above and 32 below. So 3 is near left on the row, 5 far left on the row, 9 straight
// above, 10 above to the near left, 65 near right and 72 above to the near right. No order asks
// for a text below the input.
constexpr LabelOrderRow kLabelOrders[] = {
    {LabelSearch::NearTexts, {65, 1, 3, 5, 9, 10}, {1, 65, 129, 9, 72, 72, 5}},
    {LabelSearch::NearTextsInGroup, {65, 1, 3, 9, 5, 10}, {1, 65, 9, 129, 72, 72, 5}},
    {LabelSearch::SecondOpinion, {3, 1, 5, 9}, {65, 1, 129, 9, 3, 5}},
    {LabelSearch::SecondOpinionInGroup, {3, 1, 9, 5}, {65, 1, 9, 129, 3, 5}},
    {LabelSearch::TypeConfirmation, {65, 1, 3, 5, 9, 10}, {1, 65, 129, 9, 72, 72, 5}},
    {LabelSearch::GroupRefinement, {9, 10, 3, 5, 1}, {9, 10, 3, 5, 1}},
};

// The codes at which an input's own label confirms its type (ReconcileWithLabel).
constexpr uint32_t kConfirmingCodesLeftToRight[] = {1, 3, 5, 9};
// The mirror of the left-to-right set: near right (65) and far right (129) take the places of near
// left (3) and far left (5).
constexpr uint32_t kConfirmingCodesRightToLeft[] = {65, 9, 129, 1};

// The source attribute of each mapping step.
struct StepAttribute {
  uint32_t step;
  const char16_t* attribute;
};
// Steps without an entry, such as the labels and the first option, make GetElementTexts answer
// S_FALSE; the own-text step is the exception and reads the element's text instead.
constexpr StepAttribute kStepAttributes[] = {
    {MAPPING_STEP_NAME, u"name"}, {MAPPING_STEP_VALUE, u"value"},        {MAPPING_STEP_CLASS, u"class"},
    {MAPPING_STEP_ALT, u"alt"},   {MAPPING_STEP_ID, u"id"},              {MAPPING_STEP_IMAGE_SOURCE, u"src"},
    {MAPPING_STEP_TITLE, u"title"}, {MAPPING_STEP_HREF, u"href"},
};

// The steps a button's type is looked for in, per kind.
constexpr uint32_t kEventObjectSteps[] = {9, 8, 5, 2, 7, 1, 6, 3};
// Buttons try these steps in this fixed order; the preferences only switch single steps on or off
// through HasId. Other inputs follow the order of the preferences' own list.
constexpr uint32_t kButtonSteps[] = {7, 5, 8, 9, 2, 1, 6, 3};

// Steps whose texts are also tried against the languages' patterns.
constexpr uint32_t kPatternSteps[] = {2, 4, 5, 8, 9};

// Texts taller than this go into no band of the near-text index: they are tried for every input.
constexpr int64_t kTallTextHeight = 512;

constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }

// Kinds that MapInputElement hands to MapButtonElement, which uses neither labels nor
// FinishInputElement.
bool IsButtonKind(uint32_t inputType) {
  return inputType == U(InputType::Submit) || inputType == U(InputType::Image) || inputType == U(InputType::Button) ||
         inputType == U(InputType::EventObject);
}

// A select counts as text here, so it can get a second opinion from its labels and counts as a
// member when CountTextInputsInGroup looks at a row.
bool IsTextKind(uint32_t inputType) {
  return inputType == U(InputType::Text) || inputType == U(InputType::TextArea) ||
         inputType == U(InputType::Password) || inputType == U(InputType::Select);
}

bool IsInRange(uint32_t value, uint32_t first, uint32_t last) { return value >= first && value <= last; }

template <size_t N>
bool IsOneOf(const uint32_t (&set)[N], uint32_t value) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// Null when the object is not one of this engine's own elements; callers must check before they
// use the model's extra state.
CInputElementImpl* InputModel(IInputElement* input) { return dynamic_cast<CInputElementImpl*>(input); }
CTextElementImpl* TextModel(ITextElement* text) { return dynamic_cast<CTextElementImpl*>(text); }

// The label's text; empty when it has none.
CComBSTR LabelText(ITextElement* label) {
  CComBSTR text;
  if (FAILED(label->GetText(&text))) text.Empty();
  return text;
}

// Gives null both when the lookup fails and when nothing stands at the code, so callers need only
// one test.
CComPtr<ITextElement> LabelAt(IInputElement* input, uint32_t code) {
  CComPtr<ITextElement> label;
  if (FAILED(input->GetLabel(code, label.Put()))) label.Reset();
  return label;
}

// Copies the collection into a list that holds a reference to each item. Items that fail or come
// back null are left out, so a place in the list can differ from the place in the collection; a
// null collection gives an empty list.
std::vector<CComPtr<IFrameworkObject>> Items(IElementCollection* collection) {
  std::vector<CComPtr<IFrameworkObject>> items;
  uint32_t count = 0;
  if (!collection || FAILED(collection->Count(&count))) return items;
  items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (SUCCEEDED(collection->Item(i, item.Put())) && item) items.push_back(std::move(item));
  }
  return items;
}

// Multiplies by 33 and adds each character, wrapping at 32 bits: "ab" gives 97 * 33 + 98 = 3299.
// An empty identifier gives 0, which MapButtonElement reads as "do not cache".
uint32_t HashIdentifier(std::u16string_view text) {
  uint32_t hash = 0;
  for (char16_t c : text) hash = hash * 33 + c;
  return hash;
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run. For left-to-right
// near texts it has 6 codes, for right-to-left ones 7; a search with no row gives an empty span,
// and the callers' loops then do nothing.
std::span<const uint32_t> LabelOrder(LabelSearch search, bool rightToLeft) {
  for (const LabelOrderRow& row : kLabelOrders) {
    if (row.search != search) continue;
    const std::array<uint32_t, 7>& codes = rightToLeft ? row.rightToLeft : row.leftToRight;
    const auto end = std::find(codes.begin(), codes.end(), 0u);
    return std::span<const uint32_t>(codes.data(), static_cast<size_t>(end - codes.begin()));
  }
  return {};
}

// The texts of a form by their vertical extent: a text can get a position code only when its
// vertical extent meets the band of an input's rows widened by the vertical tolerance, so only
// those are classified. Turned-over and very tall texts are classified for every input.
class CFieldMapping::CNearTextIndex {
 public:
  struct Entry {
    CComPtr<ITextElement> text;
    RECT rect;
  };

  explicit CNearTextIndex(IElementCollection* texts) : texts_(texts) {
    for (CComPtr<IFrameworkObject>& item : Items(texts)) {
      CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
      if (!text) continue;
      RECT rect{};
      if (FAILED(text->GetRect(&rect))) continue;
      // The place counts stored entries, not collection items, because texts without a rectangle
      // are skipped. Order is kept all the same, which Candidates relies on.
      const size_t at = entries_.size();
      entries_.push_back({std::move(text), rect});
      const int64_t height = RectHeight(rect);
      // A negative height means top and bottom are turned over, which the range search by top edge
      // cannot handle. A very tall text is kept apart for cost: it would raise tallest_ and so
      // widen the range scanned for every input.
      if (height < 0 || height > kTallTextHeight) {
        always_.push_back(at);
        continue;
      }
      byTop_.emplace_back(rect.top, at);
      tallest_ = std::max(tallest_, height);
    }
    std::sort(byTop_.begin(), byTop_.end());
  }

  bool IsFor(IElementCollection* texts) const { return texts == texts_.Get(); }
  const Entry& At(size_t index) const { return entries_[index]; }

  // The places, in the collection's order, of the texts whose extent meets [low, high].
  void Candidates(int64_t low, int64_t high, std::vector<size_t>& out) const {
    // A text whose bottom reaches low has its top at low minus its height or lower down, so the
    // scan can start at low - tallest_. With low 82 and tallest_ 40 it starts at top 42, and a
    // text from 42 to 82 is still found. Texts in the range that end above low are dropped by the
    // test on bottom.
    out.assign(always_.begin(), always_.end());
    auto it = std::lower_bound(byTop_.begin(), byTop_.end(), std::pair<int64_t, size_t>(low - tallest_, 0));
    for (; it != byTop_.end() && it->first <= high; ++it)
      if (entries_[it->second].rect.bottom >= low) out.push_back(it->second);
    // Back to collection order, so that CollectNearTexts offers texts to the input in the same
    // sequence as a plain walk over all of them would.
    std::sort(out.begin(), out.end());
  }

 private:
  // The map of indexes is keyed by the collection's address. Holding the collection here keeps
  // that address from being reused by another collection while the index lives.
  CComPtr<IElementCollection> texts_;
  std::vector<Entry> entries_;
  std::vector<std::pair<int64_t, size_t>> byTop_;  // top edge, place; texts of ordinary height
  std::vector<size_t> always_;
  int64_t tallest_ = 0;
};

CFieldMapping::CFieldMapping() { buttonCache_.max_load_factor(1.0f); }

CFieldMapping::~CFieldMapping() {
  // The sheets are unbound from the store before store_ gives up its own reference.
  labelSheets_.Reset(nullptr);
  store_.Reset();
  languages_.Reset();
  preferences_.Reset();
  buttonCache_.clear();
  pendingTwins_.clear();
  nearTexts_.clear();
  rows_.clear();
}

// ---------------------------------------------------------------------------------------------
// Data types.

uint32_t CFieldMapping::GetFieldGroupTypeForDataType(uint32_t dataType) const {
  return ::GetFieldGroupTypeForDataType(dataType);
}

bool CFieldMapping::IsDataTypeAllowedForInput(uint32_t inputType, uint32_t dataType) const {
  return ::IsDataTypeAllowedForInput(inputType, dataType, allowAnyType_);
}

void CFieldMapping::NormalizeDataTypeForInput(uint32_t inputType, uint32_t& dataType) const {
  ::NormalizeDataTypeForInput(inputType, dataType);
}

// ---------------------------------------------------------------------------------------------
// Set-up.

void CFieldMapping::ReadPreferenceValues() {
  // The values set here are the ones that stand if the preferences do not write the outputs. They
  // must be read before the reading direction is decided, since mappingFlags_ can force right to
  // left.
  uint32_t nearDistance = 48, tolerance = 18, farDistance = 600, unused = 0;
  preferences_->GetPreferences13To16(&nearDistance, &tolerance, &farDistance, &unused);
  uint32_t v5 = 0, v6 = 0, v7 = 0, window = 92;
  preferences_->GetPreferences5To8(&v5, &v6, &v7, &window);
  nearDistance_ = nearDistance;
  verticalTolerance_ = tolerance;
  farDistance_ = farDistance;
  verticalWindow_ = window;
  preferences_->GetPreference30(&mappingFlags_);
}

// For callers that hold only the interface. The cast gives null for foreign results, and the forms
// are then reached through GetForms instead of the results' own list.
HRESULT CFieldMapping::Initialize(IFormResults* results, IRulesDataStore* store) {
  return Initialize(results, dynamic_cast<CFormResultsImpl*>(results), store);
}

// Prepares the mapper for one set of results. Languages come from the preferences' list when it
// has entries, otherwise from the store's choice for the page. Later failures drop preferences_
// again, so that the mapper does not keep preferences without usable languages or matchers.
HRESULT CFieldMapping::Initialize(IFormResults* results, CFormResultsImpl* resultsModel, IRulesDataStore* store) {
  if (!results || !store) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_INVALIDARG;
  }
  store_ = store;
  labelSheets_.Reset(store);
  CComPtr<IParsePreferences> preferences;
  if (FAILED(results->GetParsePreferences(preferences.Put())) || !preferences) {
    KV_TRACE_ERROR(kTraceId, 2);
    return E_FAIL;
  }
  preferences->GetFlags(&flags_);
  allowAnyType_ = (flags_ & kFlagAllowAnyType) != 0;
  anyLanguageFirst_ = (flags_ & kFlagAnyLanguageFirst) != 0;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    preferences_ = preferences;
    ReadPreferenceValues();
    // The indexes belong to the text collections of earlier results.
    nearTexts_.clear();
    CComPtr<IStringCollection> languages;
    uint32_t count = 0;
    // An empty list counts like a missing one. The pointer is reset first because it is filled
    // again below.
    if (FAILED(preferences->GetStringList(languages.Put())) || !languages || FAILED(languages->GetCount(&count)) ||
        count == 0) {
      languages.Reset();
      CComPtr<IPageDocument> document;
      results->GetDocument(document.Put());
      CComPtr<IStringCollection> codes;
      if (FAILED(results->GetLanguages(codes.Put()))) codes.Reset();
      auto* rulesStore = codes ? dynamic_cast<CRulesDataStore*>(store) : nullptr;  // only codes need its hint
      HRESULT hr = rulesStore
                       ? rulesStore->GetLanguageSheetForPage(document.Get(), codes.Get(), languages.Put())
                       : store->GetLanguageSheetForPage(document.Get(), languages.Put());
      if (FAILED(hr) || !languages) {
        KV_TRACE_ERROR(kTraceId, 4, static_cast<uint32_t>(hr));
        preferences_.Reset();
        return E_FAIL;
      }
    }
    if (resultsModel) resultsModel->SetLanguages(languages.Get());
    auto* const own = dynamic_cast<CStringCollection*>(languages.Get());  // read in place when ours
    const bool rightToLeft = IsRightToLeftPage(results, resultsModel, languages.Get(), own);

    // Forms get their languages, store and direction here, before MapForms asks them for rows and
    // texts.
    auto prepare = [&](CFormImpl* form) {
      form->SetLanguages(languages.Get());
      form->SetStore(store);
      if (rightToLeft) form->SetRightToLeft(true);
    };
    if (resultsModel) {
      // The results' own list holds only our forms, and no collection needs to be made for it.
      for (const CComPtr<IForm>& form : resultsModel->Forms()) prepare(static_cast<CFormImpl*>(form.Get()));
    } else {
      CComPtr<IElementCollection> forms;
      if (FAILED(results->GetForms(forms.Put())) || !forms) {
        KV_TRACE_ERROR(kTraceId, 5);
        preferences_.Reset();
        return E_FAIL;
      }
      for (const CComPtr<IFrameworkObject>& item : Items(forms.Get()))
        if (auto* form = dynamic_cast<CFormImpl*>(QueryAs<IForm>(item.Get()).Get())) prepare(form);
    }

    // The store's lists are read-only and live as long as languages_ holds them: no copy.
    if (own) {
      copiedLanguageNames_.clear();
      // Points into the collection instead of copying it. That holds only while languages_ keeps
      // the same collection alive, so both have to change together.
      languageNames_ = &own->Items();
    } else {
      copiedLanguageNames_ = ReadStrings(languages.Get());
      languageNames_ = &copiedLanguageNames_;
    }
    languages_ = languages;
    // The first language is the starting value; later hits replace it through SetCurrentLanguage.
    currentLanguage_ = LanguageNames().empty() ? std::u16string(kDefaultLanguage) : LanguageNames().front();

    uint32_t maxGap = 48;
    preferences->GetPreference24(&maxGap);
    textMatching_.Init(preferences.Get());
    const uint64_t rulesFileTime = store->GetRulesFileTime();  // one look at the rules file for all
    // Every group matcher takes its words from the same store and the same file time. One failure
    // gives up the whole set-up, since FinishInputElement uses the matchers without asking whether
    // they are ready.
    for (CGroupMatching* matcher : std::initializer_list<CGroupMatching*>{
             &dateMatcher_, &nameMatcher_, &phoneMatcher_, &genderMatcher_, &zipCodeMatcher_, &ssnMatcher_,
             &emailDomainMatcher_}) {
      if (FAILED(matcher->SetRuleData(store, maxGap, rulesFileTime))) {
        KV_TRACE_ERROR(kTraceId, 6);
        preferences_.Reset();
        return E_FAIL;
      }
    }
    return S_OK;
  });
}

// Decides the direction once and keeps it in direction_: below 0 is undecided, 0 left to right, 1
// right to left. The mapping flag is asked first, then the first language, then the results. Only
// the first language counts, so a list of "unitedstates" and "israel" does not turn the page by
// its languages.
bool CFieldMapping::IsRightToLeftPage(IFormResults* results, CFormResultsImpl* resultsModel,
                                      IStringCollection* languages, CStringCollection* ownLanguages) {
  if (direction_ >= 0) return direction_ == 1;
  bool rightToLeft = (mappingFlags_ & kMappingRightToLeft) != 0;
  if (!rightToLeft && languages) {
    auto startsRightToLeft = [](std::u16string_view first) {
      return std::any_of(std::begin(kRightToLeftLanguages), std::end(kRightToLeftLanguages),
                         [first](std::u16string_view prefix) { return WideStartsWithIgnoreCase(first, prefix); });
    };
    if (ownLanguages) {
      rightToLeft = ownLanguages->Count() != 0 && startsRightToLeft(ownLanguages->At(0));
    } else {
      CComBSTR first;
      rightToLeft = SUCCEEDED(languages->GetAt(0, &first)) && first && startsRightToLeft(first.View());
    }
  }
  uint8_t documentRightToLeft = 0;
  if (!rightToLeft && results) rightToLeft = results->IsRightToLeft(&documentRightToLeft) != 0;
  direction_ = rightToLeft ? 1 : 0;
  if (resultsModel) resultsModel->SetRightToLeft(rightToLeft);
  return rightToLeft;
}

// The mapper remembers the language of the latest hit because callers write it as the input's
// value right after a match. A lookup between the match and that SetValue would change what is
// stored.
void CFieldMapping::SetCurrentLanguage(std::u16string_view language) {
  currentLanguage_.assign(language.empty() ? kDefaultLanguage : language);
}

// A labelPosition of 0 means "leave it", so recording an attribute step does not erase a position
// that a label gave earlier.
void CFieldMapping::RecordStep(IInputElement* input, uint32_t step, uint32_t labelPosition) {
  CInputElementImpl* model = InputModel(input);
  if (!model) return;
  model->SetMatchStep(step);
  if (labelPosition != 0) model->SetLabelPosition(labelPosition);
}

// ---------------------------------------------------------------------------------------------
// The passes over the forms.

HRESULT CFieldMapping::MapForms(IFormResults* results) {
  // Maps the forms one after another and returns the result of the last form that had elements; no
  // forms at all is E_FAIL. Card counters, pending twins and the row index are per form.
  if (!results) return E_INVALIDARG;
  if (!IsInitialized()) {
    KV_TRACE_ERROR(kTraceId, 7);
    return E_FAIL;
  }
  if (mappingFlags_ & kMappingLabelFor) {
    bool labelsStep = false;
    uint32_t step = 0;
    // The list ends at a step of 0 or at the first failing index. The "for" pass runs only when
    // the labels step is listed, and it runs first, so that the inputs it types are skipped by
    // MapInputElement later.
    for (uint32_t i = 0; SUCCEEDED(preferences_->GetIdAt(i, &step)) && step != 0; ++i)
      labelsStep = labelsStep || step == MAPPING_STEP_LABELS;
    if (labelsStep) MapByLabelFor(results);
  }
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return E_FAIL;
  const std::vector<CComPtr<IFrameworkObject>> items = Items(forms.Get());
  if (items.empty()) return E_FAIL;
  HRESULT hr = S_OK;
  for (const CComPtr<IFrameworkObject>& item : items) {
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    CComPtr<IElementCollection> elements;
    if (!form || FAILED(form->GetElements(elements.Put())) || !elements) continue;
    uint32_t count = 0;
    if (FAILED(elements->Count(&count)) || count == 0) continue;
    cardTwinSeen_ = false;
    cardCount_ = 0;
    // The rows are indexed once for the whole form, since both the label search and the lone-day
    // test ask for an input's row. The index is dropped again after the form.
    IndexRows(form.Get());
    hr = MapElements(form.Get(), elements.Get());
    IndexRows(nullptr);
    // Whether a twin type belongs to the card can only be told once the whole form is read. With a
    // twin first and a card field later, cardCount_ is above 0 and the twin stays; with no card
    // field it becomes the other form's twin.
    if (cardCount_ == 0)
      for (const CComPtr<IInputElement>& twin : pendingTwins_) twin->SetFieldType(DATA_TYPE_OTHER_FORM_TWIN);
    pendingTwins_.clear();
  }
  return hr;
}

// Walks nested collections depth first, so the inputs of a group are mapped at the group's place
// in the form. The result is that of the last element and says nothing about the ones before it.
HRESULT CFieldMapping::MapElements(IForm* form, IElementCollection* collection) {
  if (!form || !collection) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (const CComPtr<IFrameworkObject>& item : Items(collection)) {
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get()))
      hr = MapInputElement(form, input.Get());
    else if (CComPtr<IElementCollection> inner = QueryAs<IElementCollection>(item.Get()))
      hr = MapElements(form, inner.Get());
  }
  return hr;
}

bool CFieldMapping::IsPasswordValueStep(IInputElement* input, uint32_t step) const {
  // In IE the "value" of a password input is read live: it is the password the user typed.
  return step == MAPPING_STEP_VALUE && g_browserType == BROWSER_TYPE_IE &&
         input->GetInputType(nullptr) == U(InputType::Password);
}

// The first of the three texts that gives a type wins. `result`, when given, holds the outcome of
// the last lookup made, and 0 is returned when no text matched.
uint32_t CFieldMapping::LookupStepTexts(uint32_t step, uint32_t inputType, const ElementTexts& texts, HRESULT* result) {
  for (const CWipingString* text : {&texts.text1, &texts.text2, &texts.text3}) {
    if (text->IsEmpty()) continue;
    uint32_t dataType = 0;
    const HRESULT hr = LookupDataTypeForText(languages_.Get(), text->GetString(), step, inputType, &dataType);
    if (result) *result = hr;
    if (dataType != 0) return dataType;
  }
  return 0;
}

// Tries the preferences' steps in their order and stops at the first that gives a type. An input
// that already has a type is left alone, which protects the types from the "for" pass; checkboxes
// are not mapped. Whatever the steps found, also nothing, goes on to FinishInputElement.
HRESULT CFieldMapping::MapInputElement(IForm* form, IInputElement* input) {
  if (!form || !input) return E_INVALIDARG;
  if (input->GetFieldType(nullptr) != 0) return S_OK;
  if (!IsInitialized()) {
    KV_TRACE_ERROR(kTraceId, 8);
    return E_FAIL;
  }
  const uint32_t inputType = input->GetInputType(nullptr);
  if (inputType == U(InputType::Checkbox)) return S_FALSE;
  if (IsButtonKind(inputType)) return MapButtonElement(input);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&]() -> HRESULT {
    bool nearTextsTried = false, typedByLabels = false;
    uint32_t matchedStep = 0;
    uint32_t step = 0;
    for (uint32_t i = 0; SUCCEEDED(preferences_->GetIdAt(i, &step)) && step != 0; ++i) {
      uint32_t dataType = 0;
      if (step == MAPPING_STEP_LABELS) {
        // Set even when no label matches, because the second opinion and the phone check would
        // otherwise run the same label search again.
        nearTextsTried = true;
        CollectNearTexts(form, input);
        if (SUCCEEDED(MatchByNearTexts(form, input, languages_.Get()))) {
          typedByLabels = true;
          matchedStep = step;
          break;
        }
        continue;
      }
      // These two are not lookups of their own in this walk: the second opinion has its own stage
      // after the loop, where its step number serves as the record.
      if (step == MAPPING_STEP_OWN_TEXT || step == MAPPING_STEP_SECOND_OPINION) continue;
      if (step == MAPPING_STEP_FIRST_OPTION) {
        if (inputType != U(InputType::Select)) continue;
        CComPtr<IStringCollection> options;
        CComBSTR first, normalized;
        // Only option 0 is read. It is normalised before the lookup, and a text that is empty
        // before or after that ends this step without a type.
        if (FAILED(input->GetOptions(options.Put())) || !options || FAILED(options->GetAt(0, &first)) ||
            first.IsEmpty() || FAILED(textMatching_.NormalizeText(first, &normalized)) || normalized.IsEmpty())
          continue;
        LookupDataTypeForText(languages_.Get(), normalized, step, inputType, &dataType);
      } else {
        if (IsPasswordValueStep(input, step)) continue;
        ElementTexts texts;
        if (GetElementTexts(input, step, texts) != S_OK) continue;
        dataType = LookupStepTexts(step, inputType, texts, nullptr);
      }
      if (dataType == 0) continue;
      // The type is stored at once because the label rules below read the present type from the
      // input, not from a parameter.
      input->SetFieldType(dataType);
      input->SetValue(currentLanguage_.c_str());
      RecordStep(input, step);
      matchedStep = step;
      break;
    }

    uint32_t dataType = input->GetFieldType(nullptr);
    // Reached when an attribute or option gave the type before the labels step came up, or when no
    // labels step is listed. An input still at type 0 is asked too, so a label alone can type it
    // here.
    if (!typedByLabels && !nearTextsTried && dataType != DATA_TYPE_NOT_A_FIELD && (flags_ & kFlagLabelSecondOpinion)) {
      uint32_t labelType = 0, code = 0;
      LabelSecondOpinion(form, input, languages_.Get(), &labelType, &code);
      bool confirmed = false;
      // Equal types change nothing but the record: the input then counts as typed by its label at
      // this code. For differing types ReconcileWithLabel decides, and its 0 means that the
      // present type stays.
      if (labelType != 0 && labelType == dataType && code != 0) {
        confirmed = true;
      } else if (labelType != 0 && labelType != dataType) {
        if (const uint32_t reconciled = ReconcileWithLabel(input, labelType, code)) {
          dataType = reconciled;
          confirmed = true;
        }
      }
      if (confirmed) {
        matchedStep = MAPPING_STEP_SECOND_OPINION;
        RecordStep(input, matchedStep, code);
        if (CComPtr<ITextElement> label = LabelAt(input, code))
          if (CTextElementImpl* model = TextModel(label.Get())) model->SetMatchPosition(code);
      }
    }
    return FinishInputElement(form, input, dataType, nearTextsTried, matchedStep);
  });
}

// Tries the languages in list order and stops at the first sheet that knows the text. Success
// alone does not mean a hit, since the last sheet may succeed without a type, so callers must test
// *dataType. S_FALSE with a type marks one that only a pattern gave. A hit also changes the
// current language.
HRESULT CFieldMapping::LookupDataTypeForText(IStringCollection* languages, const char16_t* text, uint32_t step,
                                             uint32_t inputType, uint32_t* dataType) {
  if (!dataType) return E_POINTER;
  *dataType = 0;
  if (!text || !*text) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    if (anyLanguageFirst_) {
      uint32_t found = 0;
      CComBSTR language;
      hr = store_->LookupLanguageWord(text, &found, &language);
      if (SUCCEEDED(hr) && found != 0 && !language.IsEmpty()) {
        SetCurrentLanguage(language.View());
        *dataType = found;
        return hr;
      }
    }
    // The step decides for ordinary inputs. For event objects and images the preference flags
    // replace that answer whatever the step is.
    bool patterns = IsOneOf(kPatternSteps, step);
    if (inputType == U(InputType::EventObject)) patterns = (flags_ & kFlagPatternsOnEventObjects) != 0;
    if (inputType == U(InputType::Image)) patterns = (flags_ & kFlagPatternsOnImages) != 0;
    std::vector<std::u16string> scratch;
    const std::vector<std::u16string>& names = NamesOf(languages, scratch);
    if (names.empty()) return E_FAIL;
    for (const std::u16string& language : names) {
      uint32_t found = 0;
      hr = labelSheets_.MatchText(language, text, patterns, &found);
      if (FAILED(hr) || found == 0) continue;
      SetCurrentLanguage(language);
      *dataType = found;
      return hr;
    }
    return hr;
  });
}

// Produces up to three spellings of one attribute: text1 the value, text2 the value without its
// control prefix, text3 the normalised form of text2. A spelling equal to an earlier one is left
// empty, so that the same text is not looked up twice. S_OK means at least one is filled; S_FALSE
// means the step has nothing for this input.
HRESULT CFieldMapping::GetElementTexts(IInputElement* input, uint32_t step, ElementTexts& texts) {
  texts.text1.Empty();
  texts.text2.Empty();
  texts.text3.Empty();
  if (!input) return E_INVALIDARG;
  const char16_t* attribute = nullptr;
  for (const StepAttribute& entry : kStepAttributes)
    if (entry.step == step) attribute = entry.attribute;
  if (!attribute && step != MAPPING_STEP_OWN_TEXT) return S_FALSE;
  // Only image inputs have their source read; for others the step is passed over.
  if (step == MAPPING_STEP_IMAGE_SOURCE && input->GetInputType(nullptr) != U(InputType::Image)) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    // A password input's value passes through here: every copy is wiped.
    CWipedBstr value;
    const HRESULT read = attribute ? input->GetAttributeValue(attribute, &value.text) : input->GetText(&value.text);
    if (FAILED(read) || value.IsEmpty()) return S_FALSE;
    if (step == MAPPING_STEP_IMAGE_SOURCE) {
      CWipedBstr name;
      if (FAILED(CTextMatching::ExtractImageName(value.text, &name.text)) || name.IsEmpty()) return S_FALSE;
      // Swapping puts the full source into the wiped holder of this block and the bare image name
      // into `value`, so no further copy is made.
      std::swap(value.text, name.text);
    }
    // Names and ids are compared as written, without normalising. Text3 therefore stays empty for
    // them, and ApplyLabelFor can compare them with a "for" text, which is an identifier too.
    const bool unchanged = step == MAPPING_STEP_NAME || step == MAPPING_STEP_ID;
    if (unchanged) {
      texts.text1 = value.text;
    } else {
      CWipedBstr normalized;
      if (SUCCEEDED(textMatching_.NormalizeText(value.text, &normalized.text)) && normalized.text)
        texts.text1 = normalized.text;
    }
    CWipedBstr stripped;
    if (FAILED(CTextMatching::StripControlPrefix(value.text, &stripped.text))) stripped.Free();
    if (stripped.text && !(texts.text1 == stripped.text)) texts.text2 = stripped.text;
    if (!unchanged && !stripped.IsEmpty()) {
      CWipedBstr normalized;
      if (SUCCEEDED(textMatching_.NormalizeText(stripped.text, &normalized.text)) && normalized.text &&
          !(texts.text1 == normalized.text) && !(texts.text2 == normalized.text))
        texts.text3 = normalized.text;
    }
    return texts.text1.IsEmpty() && texts.text2.IsEmpty() && texts.text3.IsEmpty() ? S_FALSE : S_OK;
  });
}

// Types a button from its own attributes and remembers the answer under the hash of its id, so
// that a later button with that id needs no lookups. The type is stored in the input; the result
// is only that of the last lookup, and E_FAIL when none was made.
HRESULT CFieldMapping::MapButtonElement(IInputElement* input) {
  if (!input) return E_INVALIDARG;
  if (!IsInitialized()) {
    KV_TRACE_ERROR(kTraceId, 12);
    return E_FAIL;
  }
  CComBSTR identifier;
  if (FAILED(input->GetId(&identifier))) identifier.Empty();
  const uint32_t hash = HashIdentifier(identifier.View());
  if (hash != 0) {
    auto cached = buttonCache_.find(hash);
    // A remembered answer sets the type only: name, value and step are not written again. A
    // remembered 0 counts as well, so a button that matched nothing is not searched a second time.
    if (cached != buttonCache_.end()) {
      input->SetFieldType(cached->second);
      return S_OK;
    }
  }
  const uint32_t inputType = input->GetInputType(nullptr);
  const bool eventObject = inputType == U(InputType::EventObject);
  const bool image = inputType == U(InputType::Image);
  HRESULT result = E_FAIL;
  uint32_t dataType = 0;
  const HRESULT walked = RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    const std::span<const uint32_t> steps = eventObject ? std::span<const uint32_t>(kEventObjectSteps)
                                                        : std::span<const uint32_t>(kButtonSteps);
    for (uint32_t step : steps) {
      if (step == MAPPING_STEP_IMAGE_SOURCE && !image) continue;
      if (!preferences_->HasId(step)) continue;
      ElementTexts texts;
      if (GetElementTexts(input, step, texts) != S_OK) continue;
      // The text without its control prefix comes first here, unlike LookupStepTexts, which begins
      // with text1.
      for (const CWipingString* text : {&texts.text2, &texts.text3, &texts.text1}) {
        if (text->IsEmpty()) continue;
        uint32_t found = 0;
        result = LookupDataTypeForText(languages_.Get(), text->GetString(), step, inputType, &found);
        if (found == 0) continue;
        // A type only a pattern gave counts on such inputs only when the preferences say so.
        if (result == S_FALSE && ((eventObject && !(flags_ & kFlagPatternsOnEventObjects)) ||
                                  (image && !(flags_ & kFlagPatternsOnImages))))
          continue;
        dataType = found;
        input->SetName(texts.text2.GetString());
        input->SetValue(currentLanguage_.c_str());
        RecordStep(input, step);
        return S_OK;
      }
    }
    return S_OK;
  });
  if (FAILED(walked)) return walked;
  NormalizeDataTypeForInput(inputType, dataType);
  // The walk has already written name, value and step for the type it found. When the type does
  // not fit the button they are taken back, so that no trace of the refused match stays.
  if (!IsDataTypeAllowedForInput(inputType, dataType)) {
    input->SetName(nullptr);
    input->SetValue(u"");
    RecordStep(input, 0);
    dataType = 0;
  }
  input->SetFieldType(dataType);
  if (hash != 0) {
    const bool cached = RunGuardedVoid(kTraceId, 14, [&] {
      if (buttonCache_.bucket_count() < kButtonCacheBuckets) buttonCache_.rehash(kButtonCacheBuckets);
      buttonCache_[hash] = dataType;
    });
    if (!cached) return E_OUTOFMEMORY;
  }
  return result;
}

// Refines the type the steps or labels gave, using what the input's kind and surroundings tell,
// and ends in ApplyFieldType. The matchers and label searches called here write into the input
// itself, which is why dataType is read back from it after they run.
HRESULT CFieldMapping::FinishInputElement(IForm* form, IInputElement* input, uint32_t dataType, bool nearTextsTried,
                                          uint32_t step) {
  if (!form || !input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    const uint32_t inputType = input->GetInputType(nullptr);
    // A phone number whose labels or title show that the input holds only a part of it.
    if (IsDataTypeOfClass(FieldDataTypeClass::PhoneNumber, dataType)) {
      uint32_t candidate = 0, candidateStep = 0;
      bool found = false;
      if (!nearTextsTried) {
        CollectNearTexts(form, input);
        if (SUCCEEDED(MatchByNearTexts(form, input, languages_.Get()))) {
          candidateStep = MAPPING_STEP_LABELS;
          // MatchByNearTexts has already replaced the input's type by this candidate. Whether it
          // is accepted is decided below, and the SetFieldType at the end of the block puts the
          // right type back in either case.
          candidate = input->GetFieldType(nullptr);
          found = candidate != 0 && candidate != dataType;
        }
      }
      // The title is asked only when the labels gave no other type. A later spelling replaces an
      // earlier candidate until one names a part of a phone number.
      if (!found) {
        ElementTexts texts;
        if (GetElementTexts(input, MAPPING_STEP_TITLE, texts) == S_OK) {
          for (const CWipingString* text : {&texts.text1, &texts.text2, &texts.text3}) {
            if (text->IsEmpty()) continue;
            if (candidate != 0 && IsDataTypeOfClass(FieldDataTypeClass::PhonePart, candidate)) break;
            uint32_t titleType = 0;
            if (SUCCEEDED(LookupDataTypeForText(languages_.Get(), text->GetString(), MAPPING_STEP_TITLE, inputType,
                                                &titleType)) &&
                titleType != 0) {
              candidate = titleType;
              candidateStep = MAPPING_STEP_TITLE;
            }
          }
        }
      }
      // Only a part of a phone number may replace the whole number. A label that names something
      // quite different leaves the number as it was.
      if (IsDataTypeOfClass(FieldDataTypeClass::PhonePart, candidate) && candidate != dataType) {
        dataType = candidate;
        input->SetValue(currentLanguage_.c_str());
        RecordStep(input, candidateStep);
      }
      input->SetFieldType(dataType);
    }

    // A generic date part whose labels name the date it belongs to.
    const uint32_t groupType = GetFieldGroupTypeForDataType(dataType);
    // Both the type passed in and the type stored in the input must be dates, because it is the
    // stored one that is specialised. If ReconcileLabelRules stored a part while returning the
    // label's whole date, this step goes on from the part, and the input keeps it.
    const uint32_t presentGroup = GetFieldGroupTypeForDataType(input->GetFieldType(nullptr));
    if (dataType != 0 && (groupType == GROUP_TYPE_BIRTH_DATE || groupType == GROUP_TYPE_DATE) &&
        (presentGroup == GROUP_TYPE_BIRTH_DATE || presentGroup == GROUP_TYPE_DATE)) {
      uint32_t labelledGroup = 0;
      RefineGroupTypeFromLabels(form, input, &labelledGroup);
      input->SetFieldType(SpecializeDatePart(labelledGroup, input->GetFieldType(nullptr)));
      dataType = input->GetFieldType(nullptr);
    }

    // A password input that nothing matched is still a password. The type fits the input's kind,
    // so ApplyFieldType is passed over; the near texts are collected so that the input has its
    // labels all the same.
    if (dataType == 0 && inputType == U(InputType::Password)) {
      input->SetFieldType(DATA_TYPE_PASSWORD);
      input->SetValue(currentLanguage_.c_str());
      CollectNearTexts(form, input);
      return S_OK;
    }

    if (inputType == U(InputType::Radio) &&
        (dataType == DATA_TYPE_GENDER || dataType == DATA_TYPE_CARD_PAYMENT_METHOD)) {
      // Gives the radio a readable name from the text over it or near its right side, unless a
      // label was already recorded. The first text found ends the search even when it is empty.
      // The match step is written back unchanged, so only the position is new.
      if (input->GetLabelPosition(nullptr) == 0) {
        CollectNearTexts(form, input);
        for (uint32_t code : {uint32_t{LABEL_OVER}, uint32_t{LABEL_RIGHT_NEAR}}) {
          CComPtr<ITextElement> label = LabelAt(input, code);
          if (!label) continue;
          const CComBSTR text = LabelText(label.Get());
          if (!text.IsEmpty()) {
            input->SetName(text);
            RecordStep(input, input->GetMatchStep(nullptr), code);
          }
          break;
        }
      }
      genderMatcher_.MatchListGroup(languages_.Get(), input);
      dataType = input->GetFieldType(nullptr);
    } else if (inputType == U(InputType::Select) && dataType == 0) {
      genderMatcher_.SetLanguage(currentLanguage_);
      genderMatcher_.MatchOptionList(input, WORD_LIST_GENDER);
      // The lists are tried in turn: gender, then name prefixes, then suffixes. Each is asked only
      // when the one before did not settle the select.
      if (input->GetFieldType(nullptr) == 0) {
        nameMatcher_.SetLanguage(currentLanguage_);
        if (nameMatcher_.MatchOptionList(input, WORD_LIST_NAME_PREFIXES) != S_OK)
          nameMatcher_.MatchOptionList(input, WORD_LIST_NAME_SUFFIXES);
      }
      dataType = input->GetFieldType(nullptr);
      if (IsFullDateType(dataType)) {
        dateMatcher_.MatchDateParts(input, GetFieldGroupTypeForDataType(dataType));
        dataType = input->GetFieldType(nullptr);
      }
      // A date part a label gave is checked against the select's options.
      if ((step == MAPPING_STEP_LABELS || step == MAPPING_STEP_SECOND_OPINION) && IsDatePartType(dataType)) {
        const uint32_t labelled = dataType;
        input->SetFieldType(0);
        dateMatcher_.MatchDateParts(input, GetFieldGroupTypeForDataType(labelled));
        dataType = input->GetFieldType(nullptr);
        if (dataType == 0)
          input->SetFieldType(dataType = labelled);
        else if (dataType == labelled)
          RecordStep(input, step);
      }
    } else if (inputType == U(InputType::Text) &&
               (dataType == DATA_TYPE_BIRTH_DAY || dataType == DATA_TYPE_DATE_DAY)) {
      CComPtr<IHorizontalInputGroup> row = RowOf(form, input);
      uint32_t members = 0;
      // No row, a failing count and a row of one all mean that the input stands alone. In a row of
      // day, month and year the count is 3 and the day stays a day.
      if (!row || FAILED(row->Count(&members)) || members < 2)
        dataType = dataType == DATA_TYPE_DATE_DAY ? DATA_TYPE_DATE : DATA_TYPE_BIRTH_DATE;  // a lone day is a date
    }
    return ApplyFieldType(input, inputType, dataType);
  });
}

// The last gate for inputs that are not buttons: the type is normalised for the input's kind and
// becomes 0 when that kind may not hold it. It also keeps the card counters that decide between
// the two twin types.
HRESULT CFieldMapping::ApplyFieldType(IInputElement* input, uint32_t inputType, uint32_t dataType) {
  if (!input) return E_INVALIDARG;
  NormalizeDataTypeForInput(inputType, dataType);
  if (!IsDataTypeAllowedForInput(inputType, dataType)) dataType = 0;
  input->SetFieldType(dataType);
  if (dataType == DATA_TYPE_ADDRESS_LINE_1) lineTypeSeen_ = true;
  // The twin is tested before the range, so it is never counted as a card field itself. Otherwise
  // one twin would prove its own form to be a card form.
  if (dataType == DATA_TYPE_CARD_FORM_TWIN)
    cardTwinSeen_ = true;
  else if (IsInRange(dataType, DATA_TYPE_CARD, DATA_TYPE_CARD_START_OTHER))
    ++cardCount_;
  // No card field has come yet, so the twin waits in pendingTwins_ until MapForms knows the whole
  // form.
  if (cardCount_ == 0 && dataType == DATA_TYPE_CARD_FORM_TWIN) {
    if (!RunGuardedVoid(kTraceId, 16, [&] { pendingTwins_.emplace_back(input); })) return E_OUTOFMEMORY;
  }
  // The opposite case: card fields came first and no card twin was seen, so this one is taken as
  // the card's. Only the first such input is changed, since cardTwinSeen_ is then set.
  if (dataType == DATA_TYPE_OTHER_FORM_TWIN && !cardTwinSeen_ && cardCount_ > 0) {
    input->SetFieldType(DATA_TYPE_CARD_FORM_TWIN);
    cardTwinSeen_ = true;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Labels bound by their "for" attribute.

HRESULT CFieldMapping::MapByLabelFor(IFormResults* results) {
  // Gathers the forms with their untyped text, select and radio inputs, collects the labels that
  // have both a "for" text and a known type, and joins the two in ApplyLabelFor. Nested groups are
  // not entered; only direct elements of a form are listed.
  if (!results) return E_INVALIDARG;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 17, [&]() -> HRESULT {
    const std::vector<CComPtr<IFrameworkObject>> formItems = Items(forms.Get());
    if (formItems.empty()) return E_FAIL;
    std::vector<CComPtr<IFrameworkObject>> list;
    bool anyInput = false;
    for (const CComPtr<IFrameworkObject>& formItem : formItems) {
      CComPtr<IForm> form = QueryAs<IForm>(formItem.Get());
      if (!form) continue;
      // The list is flat: a form comes before its inputs, and ApplyLabelFor takes the latest form
      // as the owner of what follows. Changing this order would bind inputs to the wrong form.
      list.push_back(formItem);
      CComPtr<IElementCollection> elements;
      if (FAILED(form->GetElements(elements.Put())) || !elements) continue;
      for (CComPtr<IFrameworkObject>& item : Items(elements.Get())) {
        CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
        if (!input || input->GetFieldType(nullptr) != 0) continue;
        const uint32_t inputType = input->GetInputType(nullptr);
        if (!IsTextKind(inputType) && inputType != U(InputType::Radio)) continue;
        CComBSTR id, name;
        // An input with neither id nor name cannot be reached by a "for" text. The name is read
        // only when the id is missing.
        if ((FAILED(input->GetAttributeValue(u"id", &id)) || id.IsEmpty()) &&
            (FAILED(input->GetAttributeValue(u"name", &name)) || name.IsEmpty()))
          continue;
        list.push_back(std::move(item));
        anyInput = true;
      }
    }
    if (!anyInput) return S_OK;
    CComPtr<IElementCollection> texts;
    if (FAILED(results->GetTextElements(texts.Put())) || !texts) return E_FAIL;
    std::vector<CComPtr<ITextElement>> labels;
    HRESULT hr = CollectLabelForTexts(texts.Get(), labels);
    if (FAILED(hr)) return hr;
    return ApplyLabelFor(list, labels);
  });
}

// Keeps the texts that have a "for" target, a visible text and a type, and stores the type and its
// language on the text itself for ApplyLabelFor and FindLabelCodeForType. E_FAIL means there is no
// such label.
HRESULT CFieldMapping::CollectLabelForTexts(IElementCollection* textElements,
                                            std::vector<CComPtr<ITextElement>>& labels) {
  labels.clear();
  if (!textElements) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 18, [&]() -> HRESULT {
    std::vector<std::u16string> scratch;
    const std::vector<std::u16string>& languages = NamesOf(languages_.Get(), scratch);
    for (CComPtr<IFrameworkObject>& item : Items(textElements)) {
      CComPtr<ITextElement> text = QueryAs<ITextElement>(item.Get());
      CTextElementImpl* model = TextModel(text.Get());
      if (!model) continue;
      CComBSTR forText, shown;
      if (FAILED(text->GetForText(&forText)) || forText.IsEmpty() || FAILED(text->GetText(&shown)) || shown.IsEmpty())
        continue;
      uint32_t dataType = 0;
      std::u16string language;
      if (anyLanguageFirst_) {
        CComBSTR found;
        if (SUCCEEDED(store_->LookupLanguageWord(shown, &dataType, &found)) && dataType != DATA_TYPE_NO_MATCH)
          language = found.IsEmpty() ? std::u16string(kDefaultLanguage) : found.ToString();
        else
          dataType = 0;
      }
      for (size_t i = 0; dataType == 0 && i < languages.size(); ++i) {
        if (FAILED(labelSheets_.MatchText(languages[i], shown, true, &dataType)) ||
            dataType == DATA_TYPE_NO_MATCH)
          dataType = 0;
        else if (dataType != 0)
          language = languages[i];
      }
      if (dataType == 0) continue;
      model->SetLabelDataType(dataType);
      model->SetAltText(language.c_str());
      labels.push_back(std::move(text));
    }
    if (labels.empty()) return E_FAIL;
    // ApplyLabelFor lets the first label win, so this order decides which label types an input
    // that several point to.
    CTextElementImpl::SortByTextPosition(labels);
    return S_OK;
  });
}

HRESULT CFieldMapping::ApplyLabelFor(const std::vector<CComPtr<IFrameworkObject>>& formsAndInputs,
                                     const std::vector<CComPtr<ITextElement>>& labels) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 19, [&]() -> HRESULT {
    // Each input of the list under the texts of its "id" and "name" (lower case), with its form:
    // a label then finds its inputs in list order without walking the whole list.
    struct Listed {
      CComPtr<IForm> form;
      CComPtr<IInputElement> input;
    };
    std::vector<Listed> listed;
    std::unordered_map<std::u16string, std::vector<size_t>> byText;
    CComPtr<IForm> current;
    for (const CComPtr<IFrameworkObject>& item : formsAndInputs) {
      if (CComPtr<IForm> form = QueryAs<IForm>(item.Get())) {
        current = form;
        continue;
      }
      CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
      if (!input || !current) continue;
      const size_t at = listed.size();
      listed.push_back({current, input});
      for (uint32_t step : {MAPPING_STEP_ID, MAPPING_STEP_NAME}) {
        ElementTexts texts;
        if (GetElementTexts(input.Get(), step, texts) != S_OK) continue;
        for (const CWipingString* text : {&texts.text1, &texts.text2, &texts.text3}) {
          if (text->IsEmpty()) continue;
          std::vector<size_t>& places = byText[ToLowerWide(text->ToView())];
          // One input can give the same text through its id and its name. All its texts are added
          // before the next input comes, so looking at the last place is enough to keep it listed
          // once.
          if (places.empty() || places.back() != at) places.push_back(at);
        }
      }
    }
    for (const CComPtr<ITextElement>& label : labels) {
      CComBSTR forText;
      if (!label || FAILED(label->GetForText(&forText)) || forText.IsEmpty()) continue;
      auto found = byText.find(ToLowerWide(forText.View()));
      if (found == byText.end()) continue;
      const uint32_t dataType = label->GetLabelDataType(nullptr);
      const CComBSTR text = LabelText(label.Get());
      // One label can type several inputs, for example radios that share a name. An input that an
      // earlier label has typed is skipped.
      for (size_t at : found->second) {
        const Listed& entry = listed[at];
        if (entry.input->GetFieldType(nullptr) != 0) continue;
        entry.input->SetFieldType(dataType);
        RecordStep(entry.input.Get(), MAPPING_STEP_LABEL_FOR, LABEL_FOR_ATTRIBUTE);
        if (CTextElementImpl* model = TextModel(label.Get())) model->SetMatchPosition(LABEL_FOR_ATTRIBUTE);
        entry.input->SetName(text);
        // True for nearTextsTried keeps the phone check from running the label search, whose match
        // would overwrite the name just set; the title is still asked.
        FinishInputElement(entry.form.Get(), entry.input.Get(), dataType, true, MAPPING_STEP_LABEL_FOR);
      }
    }
    return S_OK;
  });
}

// ---------------------------------------------------------------------------------------------
// Label geometry.

bool CFieldMapping::ClassifyVerticalPosition(const RECT& input, const RECT& text, uint32_t* vertical) const {
  // Gives 1 for the same row, 8 for above, 32 for below and 0 for too far away. Take an input from
  // 100 to 120 with a tolerance of 18 and a window of 92: a text from 102 to 118 is on the row,
  // one from 80 to 96 ends in the second test with its centre higher and gives 8, and one from 124
  // to 140 is caught by its top edge and gives 32.
  if (vertical) *vertical = 0;
  const int64_t tol = verticalTolerance_;
  const int64_t inputTop = input.top, inputBottom = input.bottom, textTop = text.top, textBottom = text.bottom;
  const int64_t inputCentre = RectCentreY(input), textCentre = RectCentreY(text);
  const int64_t dc = std::llabs(inputCentre - textCentre);
  // The text starts well above the input yet hardly passes its bottom, as with several lines.
  // Close centres then do not make it the same row: for an input from 100 to 120 and a text from
  // 82 to 134 the centres are only 2 apart, but the text's centre is higher and the answer is 8.
  const bool encloses = textBottom - inputBottom <= tol && inputTop - textTop >= tol;
  uint32_t v = 0;
  if (textTop >= inputTop - 4 && textBottom <= inputBottom + 4) {
    v = 1;
  } else if (textTop >= inputTop - verticalWindow_ / 2 && textBottom <= inputBottom + tol &&
             textBottom >= inputTop - tol) {
    v = dc < 9 && !encloses ? 1 : textCentre < inputCentre ? 8 : 32;
  }
  if (v == 0) {
    if (inputBottom - tol <= textTop && textTop < inputBottom + tol)
      v = dc < 9 ? 1 : 32;
    else if (textTop >= inputTop - tol && textBottom <= inputBottom + tol)
      v = 1;
    else if (textBottom < inputTop && inputTop - textBottom <= tol)
      v = 8;
    else if (textTop > inputBottom && textTop - inputBottom <= tol)
      v = 32;
    else if (inputTop - tol <= textTop && textTop <= inputBottom)
      v = std::llabs(textTop - inputTop) <= 4 || dc < 9 ? 1 : 32;
  }
  // Catches texts much taller than the input that are centred on it. From 40 to 190 against 100 to
  // 120 no edge test applies, but the centres, 115 and 110, are 5 apart, so the text is on the
  // row.
  if (v == 0 && dc <= tol) v = 1;
  if (vertical) *vertical = v;
  return v != 0;
}

// Touching or overlapping the input's edge counts as near whatever the gap is. Otherwise the gap
// decides: below nearDistance_ near, below farDistance_ far, and from there on no position at all.
uint32_t CFieldMapping::SideBit(int64_t gap, bool touching, uint32_t nearBit, uint32_t farBit) const {
  if (gap < nearDistance_ || touching) return nearBit;
  return gap >= farDistance_ ? 0 : farBit;
}

// Joins the side bit with the height bit; false means the text is no label for this input. For an
// input from 200 to 300 with distances 48 and 600, a text from 120 to 190 on the same row has a
// gap of 10 and gives 2 | 1 = 3. One from 20 to 100 has a gap of 100 and gives 5, and one from 310
// to 360 gives 65.
bool CFieldMapping::ClassifyLabelPosition(const RECT& input, const RECT& text, uint32_t* code) const {
  if (code) *code = 0;
  const int64_t inputLeft = input.left, inputRight = input.right, textLeft = text.left, textRight = text.right;
  const int64_t middle = RectCentreX(input);
  const bool straddles = textLeft < middle && middle < textRight;
  uint32_t h = 0;
  if (textLeft >= inputLeft - 4 && textRight <= inputRight + 4) {
    h = 1;
  } else if (textLeft >= inputLeft - nearDistance_ && textRight <= inputRight + nearDistance_ && straddles) {
    h = 1;
  } else if (straddles && std::llabs(textLeft - inputLeft) < 12) {
    h = 1;
  } else if (textRight > inputRight && inputLeft - textLeft <= textRight - inputRight) {
    // The text reaches further to the right than to the left.
    if (textRight < middle) return false;
    // Centred texts are in line even when they are wide on both sides. For the rest, a text that
    // starts inside the input touches it: from 240 to 420 the gap to the right edge 300 is 60, yet
    // it counts as near right.
    if (std::llabs(int64_t{RectCentreX(text)} - middle) < 12)
      h = 1;
    else
      h = SideBit(std::llabs(inputRight - textLeft), textLeft <= inputRight, 64, 128);
  } else {
    h = SideBit(std::llabs(inputLeft - textRight), inputLeft <= textRight, 2, 4);
  }
  if (h == 0) return false;
  uint32_t v = 0;
  if (!ClassifyVerticalPosition(input, text, &v) || v == 0) return false;
  if (code) *code = v | h;
  return true;
}

// Classifies the texts around the input and offers them to it under their codes, once per input.
// The first call gives E_FAIL when no text was close enough; later calls give S_OK at once without
// saying whether any label exists, so callers must still look for the label itself.
HRESULT CFieldMapping::CollectNearTexts(IForm* form, IInputElement* input) {
  if (!form || !input) return E_INVALIDARG;
  CInputElementImpl* model = InputModel(input);
  if (!model) return E_INVALIDARG;
  if (model->LabelsCollected()) return S_OK;
  CComPtr<IElementCollection> texts;
  if (FAILED(form->GetTextElements(texts.Put())) || !texts) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    // One index per text collection, shared by the inputs that get the same collection from their
    // form.
    std::unique_ptr<CNearTextIndex>& index = nearTexts_[texts.Get()];
    if (!index) index = std::make_unique<CNearTextIndex>(texts.Get());
    RECT rect{};
    input->GetRect(&rect);
    // No text outside this band gets a vertical position.
    const int64_t slack = std::max<int64_t>(verticalTolerance_, 4);
    const int64_t low = std::min<int64_t>(rect.top, rect.bottom) - slack;
    const int64_t high = std::max<int64_t>(rect.top, rect.bottom) + slack;
    std::vector<size_t> candidates;
    index->Candidates(low, high, candidates);
    bool offered = false;
    for (size_t at : candidates) {
      const CNearTextIndex::Entry& entry = index->At(at);
      uint32_t code = 0;
      if (!ClassifyLabelPosition(rect, entry.rect, &code) || code == 0) continue;
      model->OfferLabel(code, entry.text.Get());
      offered = true;
    }
    model->SetLabelsCollected(true);
    return offered ? S_OK : E_FAIL;
  });
}

// ---------------------------------------------------------------------------------------------
// Label matching.

CFieldMapping::LabelTyping CFieldMapping::TypeLabelText(const char16_t* text, uint32_t inputType,
                                                        const std::vector<std::u16string>& languages,
                                                        bool perLanguage, TypingPass pass, size_t walkIndex) {
  // Finds a type for one label text: first across languages when the preferences ask for it, then
  // in spanLanguage_, then, only with perLanguage, in the list's languages. Types the input's kind
  // may not hold are treated as no match, so the search goes on to the next source.
  LabelTyping typing;
  auto usable = [&](uint32_t dataType) -> uint32_t {
    if (dataType == DATA_TYPE_NO_MATCH) return 0;
    // In the second opinion this type is not an answer but a mark. LabelSecondOpinion uses it to
    // decide that a label without a type of its own means "no field".
    if (pass == TypingPass::SecondOpinion && dataType == DATA_TYPE_NOT_A_FIELD) {
      typing.stopMark = true;
      return 0;
    }
    return IsDataTypeAllowedForInput(inputType, dataType) ? dataType : 0;
  };
  if (anyLanguageFirst_) {
    uint32_t found = 0;
    CComBSTR language;
    if (SUCCEEDED(store_->LookupLanguageWord(text, &found, &language)) && (found = usable(found)) != 0) {
      SetCurrentLanguage(language.View());
      typing.dataType = found;
      return typing;
    }
  }
  if (!spanLanguage_.empty()) {
    uint32_t found = 0;
    if (SUCCEEDED(labelSheets_.MatchText(spanLanguage_, text, true, &found)) && (found = usable(found)) != 0) {
      typing.dataType = found;
      return typing;
    }
  }
  if (!perLanguage) return typing;
  for (const std::u16string& language : languages) {
    // This language was already asked above, so it is not asked again.
    if (!spanLanguage_.empty() && WideEqualsIgnoreCase(language, spanLanguage_)) continue;
    uint32_t found = 0;
    if (FAILED(labelSheets_.MatchText(language, text, true, &found)) || (found = usable(found)) == 0) continue;
    SetCurrentLanguage(language);
    // Remembered only for the near-text search and only when a sheet of the list matched.
    // MatchByNearTexts uses it to guess where the next input's label stands.
    if (pass == TypingPass::NearTexts) lastLabelIndex_ = static_cast<int16_t>(walkIndex);
    typing.dataType = found;
    return typing;
  }
  return typing;
}

// Asks the collected labels code by code and lets the first one with a usable type decide.
// CollectNearTexts has to run before it. Name, value, type and step are written only on a match,
// so on E_FAIL the input is as it was.
HRESULT CFieldMapping::MatchByNearTexts(IForm* form, IInputElement* input, IStringCollection* languages) {
  if (!form || !input) return E_INVALIDARG;
  if (!store_ || !languages) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 21, [&]() -> HRESULT {
    std::vector<std::u16string> scratch;
    const std::vector<std::u16string>& names = NamesOf(languages, scratch);
    if (names.empty()) return E_FAIL;
    const uint32_t inputType = input->GetInputType(nullptr);
    const bool rightToLeft = direction_ == 1;
    const bool select = inputType == U(InputType::Select);
    // When the input shares its row with another text input, the order asks the text straight
    // above (9) before the far left one (5), where a neighbour's label may stand.
    const std::span<const uint32_t> codes = LabelOrder(
        CountTextInputsInGroup(form, input) > 1 ? LabelSearch::NearTextsInGroup : LabelSearch::NearTexts, rightToLeft);
    // Places in the order, so that a moved entry keeps its own place as the last label index.
    std::vector<size_t> order(codes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Where the walk begins: radios and right-to-left pages ask the whole order from 0, other
    // left-to-right inputs leave out near right (65), and selects begin at the third code. A
    // left-to-right text input outside a shared row therefore asks 1, 3, 5, 9 and 10, and a select
    // 3, 5, 9 and 10.
    size_t start = 1;
    if (inputType == U(InputType::Radio) || rightToLeft) start = 0;
    if (select) start = 2;
    const size_t end = std::min<size_t>(select ? 7 : 6, order.size());
    const size_t last = lastLabelIndex_ < 0 ? 0 : static_cast<size_t>(lastLabelIndex_);
    if (start != 0 && last >= 2 && last <= 4 && last < order.size() && !input->HasLabel(LABEL_LEFT_NEAR) &&
        !input->HasLabel(LABEL_LEFT_FAR)) {
      // Labels stand where the previous input's did: that place is asked first.
      std::rotate(order.begin() + 1, order.begin() + static_cast<ptrdiff_t>(last),
                  order.begin() + static_cast<ptrdiff_t>(last) + 1);
      if (select) start = 1;
    }
    for (size_t i = start; i < end; ++i) {
      const uint32_t code = codes[order[i]];
      CComPtr<ITextElement> label = LabelAt(input, code);
      if (!label) continue;
      const CComBSTR text = LabelText(label.Get());
      if (text.IsEmpty()) continue;
      uint32_t dataType = TypeLabelText(text, inputType, names, true, TypingPass::NearTexts, order[i]).dataType;
      if (dataType == 0) continue;
      if (lineTypeSeen_ && label->GetMatchPosition(nullptr) == LABEL_LEFT_NEAR && code == LABEL_LEFT_NEAR_ABOVE) {
        // The next line under the label of the first.
        if (dataType == DATA_TYPE_ADDRESS_LINE_1)
          dataType = DATA_TYPE_ADDRESS_LINE_2;
        else if (dataType == DATA_TYPE_ADDRESS_LINE_2)
          dataType = DATA_TYPE_ADDRESS_LINE_3;
      }
      input->SetName(text);
      input->SetValue(currentLanguage_.c_str());
      input->SetFieldType(dataType);
      RecordStep(input, MAPPING_STEP_LABELS, code);
      if (CTextElementImpl* model = TextModel(label.Get())) model->SetMatchPosition(code);
      return S_OK;
    }
    return E_FAIL;
  });
}

// Asks the labels about an input that may already have a type, without changing that type; type
// and code go to the caller. Texts of the label and emphasis kinds decide at once, while another
// kind only gives a provisional answer that a later label may replace. S_FALSE means no opinion.
HRESULT CFieldMapping::LabelSecondOpinion(IForm* form, IInputElement* input, IStringCollection* languages,
                                          uint32_t* dataType, uint32_t* code) {
  if (dataType) *dataType = 0;
  if (code) *code = 0;
  if (!form || !input || !dataType || !code) return E_INVALIDARG;
  const uint32_t inputType = input->GetInputType(nullptr);
  if (!IsTextKind(inputType)) return S_FALSE;
  if (!store_ || !languages) return E_FAIL;
  HRESULT hr = CollectNearTexts(form, input);
  if (FAILED(hr)) return hr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 22, [&]() -> HRESULT {
    std::vector<std::u16string> scratch;
    const std::vector<std::u16string>& names = NamesOf(languages, scratch);
    if (names.empty()) return E_FAIL;
    const std::span<const uint32_t> codes =
        LabelOrder(CountTextInputsInGroup(form, input) > 1 ? LabelSearch::SecondOpinionInGroup
                                                           : LabelSearch::SecondOpinion,
                   direction_ == 1);
    constexpr uint32_t kLabelKind = static_cast<uint32_t>(ElementType::Label);
    constexpr uint32_t kEmphasisKind = static_cast<uint32_t>(ElementType::Emphasis);
    CComPtr<ITextElement> answer;
    uint32_t provisionalCode = 0;
    bool stopMark = false;
    for (size_t i = 0; i < codes.size() && i < 6; ++i) {
      const uint32_t at = codes[i];
      CComPtr<ITextElement> label = LabelAt(input, at);
      if (!label) continue;
      const uint32_t labelled = label->GetMatchPosition(nullptr);
      // A text with a match position already served as a label. It is passed over unless it served
      // from the near left or is now looked at from the far left.
      if (labelled != 0 && labelled != LABEL_LEFT_NEAR && at != LABEL_LEFT_FAR) continue;  // another input's
      const uint32_t kind = label->GetElementType(nullptr);
      const bool labelKind = kind == kLabelKind || kind == kEmphasisKind;
      if (!labelKind && answer) continue;
      const CComBSTR text = LabelText(label.Get());
      if (text.IsEmpty()) continue;
      // Plain texts are not run through the language list, so they can answer only through the
      // lookup across languages or spanLanguage_.
      const LabelTyping typing = TypeLabelText(text, inputType, names, labelKind, TypingPass::SecondOpinion, i);
      stopMark = stopMark || typing.stopMark;
      uint32_t found = typing.dataType;
      if (labelKind) {
        // The mark stays set for the rest of the walk. Once a text carried it, the next label
        // without a usable type answers "not a field" instead of being skipped.
        if (found == 0 && !stopMark) continue;
        if (found == 0) found = DATA_TYPE_NOT_A_FIELD;
        // A provisional answer from the near left outranks a label further out on the same side.
        if (answer && provisionalCode == LABEL_LEFT_NEAR && at == LABEL_LEFT_FAR) continue;
        *dataType = found;
        *code = at;
        answer = label;
        input->SetName(text);
        input->SetValue(currentLanguage_.c_str());
        break;
      }
      if (found == 0) continue;
      *dataType = found;
      *code = at;
      provisionalCode = at;
      answer = label;
      input->SetName(text);
      input->SetValue(currentLanguage_.c_str());
    }
    if (!answer) return S_FALSE;
    if (CTextElementImpl* model = TextModel(answer.Get())) model->SetMatchPosition(*code);
    return S_OK;
  });
}

// Decides whether a label's differing type may replace the present one; 0 means keep what is
// there. The rules come first. For a select that concerns a date, the options are then asked which
// part they show, and the part found replaces the label's answer, even where the rules had refused
// the label.
uint32_t CFieldMapping::ReconcileWithLabel(IInputElement* input, uint32_t labelDataType, uint32_t code) {
  if (!input || labelDataType == 0) return 0;
  const uint32_t present = input->GetFieldType(nullptr);
  uint32_t label = ReconcileLabelRules(input, labelDataType, code);
  // Only a date's label asks the options: a select of 12 options under "Country" is no month.
  const uint32_t groupType = GetFieldGroupTypeForDataType(label != 0 ? label : present);
  if (input->GetInputType(nullptr) == U(InputType::Select) && CDateGroupMatching::DateGroupTypeForDataType(
                                                                  label != 0 ? label : present) != 0) {
    if (SUCCEEDED(dateMatcher_.MatchDateParts(input, groupType)) && label != present)
      if (const uint32_t typed = input->GetFieldType(nullptr)) label = typed;
  }
  return label;
}

// Runs through the cases in which the present type is more trustworthy than the label and returns
// 0 for them; otherwise the label's type comes back. Order matters only for the last rule, which
// writes into the input and so must run after every refusal.
uint32_t CFieldMapping::ReconcileLabelRules(IInputElement* input, uint32_t labelDataType, uint32_t code) {
  if (!input || labelDataType == 0) return 0;
  const uint32_t inputType = input->GetInputType(nullptr);
  const uint32_t present = input->GetFieldType(nullptr);
  uint32_t label = labelDataType;
  const bool textLike = inputType == U(InputType::Text) || inputType == U(InputType::TextArea) ||
                        inputType == U(InputType::Password);
  if (textLike && IsDataTypeOfClass(FieldDataTypeClass::Action, label)) return 0;
  if (present != 0 && !IsInRange(present, DATA_TYPE_DATE, DATA_TYPE_DATE_YEAR) &&
      (mappingFlags_ & kMappingLabelConfirms)) {
    uint32_t own = 0;
    // The code found must also be a confirming one. For left to right, the present type named at 3
    // refuses the new label, while one named only at 10 does not.
    if (SUCCEEDED(FindLabelCodeForType(input, present, &own)) && own != 0 &&
        (direction_ == 1 ? IsOneOf(kConfirmingCodesRightToLeft, own) : IsOneOf(kConfirmingCodesLeftToRight, own)))
      return 0;  // the input's own label says what it already is
  }
  if (inputType == U(InputType::Text)) {
    if (present == DATA_TYPE_USER_NAME && (label == DATA_TYPE_PASSWORD || label == DATA_TYPE_PASSWORD_LIKE)) return 0;
    if (IsDataTypeOfClass(FieldDataTypeClass::Phone, present) && (label == 103 || label == DATA_TYPE_ADDRESS_LINE_1 ||
                                                                  label == DATA_TYPE_ACCOUNT_NUMBER))
      return 0;
  }
  if (inputType == U(InputType::Password)) {
    if (label == DATA_TYPE_USER_NAME && present != DATA_TYPE_USER_NAME) return 0;
    if (present == 4 && label == DATA_TYPE_PASSWORD && code != LABEL_LEFT_NEAR && code != LABEL_OVER_ABOVE) return 0;
  }
  if (cardCount_ == 0 && label == DATA_TYPE_CARD_FORM_TWIN && present == DATA_TYPE_OTHER_FORM_TWIN) return 0;
  if (cardCount_ > 0 && label == DATA_TYPE_OTHER_FORM_TWIN && present == DATA_TYPE_CARD_FORM_TWIN) return 0;
  if (present == DATA_TYPE_ADDRESS_LINE_2 && label == DATA_TYPE_ADDRESS_LINE_1 &&
      (lineTypeSeen_ || code != LABEL_OVER_ABOVE))
    return 0;
  if (present == DATA_TYPE_CARD_FORM_TWIN && IsInRange(label, DATA_TYPE_CARD_EXPIRY, DATA_TYPE_CARD_EXPIRY_YEAR))
    return 0;
  // A birth date part says more than a general date, so the general label does not widen it.
  if (IsInRange(present, DATA_TYPE_BIRTH_DATE, DATA_TYPE_BIRTH_YEAR) &&
      IsInRange(label, DATA_TYPE_DATE, DATA_TYPE_DATE_YEAR))
    return 0;
  // The label names a whole date while the input already holds one part of it. The part is tied to
  // the label's date here, and FinishInputElement picks it up from the input.
  if (IsDataTypeOfClass(FieldDataTypeClass::WholeDate, label) &&
      IsInRange(present, DATA_TYPE_DATE_DAY, DATA_TYPE_DATE_YEAR))
    input->SetFieldType(SpecializeDatePart(GetFieldGroupTypeForDataType(label), present));
  return label;
}

// Looks for the first position whose text names the given type. A type that the "for" pass stored
// on the text is used before the store is asked. S_OK is also returned when none is found, so the
// caller has to test *code against 0.
HRESULT CFieldMapping::FindLabelCodeForType(IInputElement* input, uint32_t dataType, uint32_t* code) {
  if (code) *code = 0;
  if (!input || dataType == 0 || !code) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  for (uint32_t at : LabelOrder(LabelSearch::TypeConfirmation, direction_ == 1)) {
    CComPtr<ITextElement> label = LabelAt(input, at);
    if (!label) continue;
    uint32_t named = label->GetLabelDataType(nullptr);
    if (named == 0) {
      const CComBSTR text = LabelText(label.Get());
      if (text.IsEmpty() || FAILED(store_->LookupLanguageWord(text, &named, nullptr))) named = 0;
    }
    if (named == dataType) {
      *code = at;
      break;
    }
  }
  return S_OK;
}

// Finds which date a general part belongs to by reading the labels other than the one that typed
// it. For a day typed by a text on its left, a heading straight above that names a birth date
// gives the birth date group, and FinishInputElement then makes the day a part of that date.
HRESULT CFieldMapping::RefineGroupTypeFromLabels(IForm* form, IInputElement* input, uint32_t* groupType) {
  if (groupType) *groupType = 0;
  if (!form || !input || !groupType) return E_INVALIDARG;
  const uint32_t present = input->GetFieldType(nullptr);
  const bool phonePart = present == DATA_TYPE_PHONE_COUNTRY_CODE || present == DATA_TYPE_PHONE_AREA_CODE;
  if (!phonePart && !IsInRange(present, DATA_TYPE_DATE, DATA_TYPE_DATE_YEAR)) return S_FALSE;
  CollectNearTexts(form, input);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 23, [&]() -> HRESULT {
    const uint32_t inputType = input->GetInputType(nullptr);
    const uint32_t own = input->GetLabelPosition(nullptr);
    for (uint32_t at : LabelOrder(LabelSearch::GroupRefinement, direction_ == 1)) {
      // The label that gave the type is passed over because it only repeats it. Far left is also
      // passed over when near left gave the type.
      if (at == own || (own == LABEL_LEFT_NEAR && at == LABEL_LEFT_FAR)) continue;
      CComPtr<ITextElement> label = LabelAt(input, at);
      if (!label) continue;
      const CComBSTR text = LabelText(label.Get());
      uint32_t found = 0;
      if (text.IsEmpty() ||
          FAILED(LookupDataTypeForText(languages_.Get(), text, MAPPING_STEP_LABELS, inputType, &found)))
        continue;
      const bool decides = phonePart ? IsDataTypeOfClass(FieldDataTypeClass::PhoneNumber, found)
                                     : IsDataTypeOfClass(FieldDataTypeClass::WholeDate, found) ||
                                           found == DATA_TYPE_BIRTH_DAY;
      if (!decides) continue;
      *groupType = GetFieldGroupTypeForDataType(found);
      break;
    }
    // The labels gave nothing or only a general date, so the input's name, often the label text
    // stored by an earlier match, is asked too. It overrides the group only when it leads to one.
    if (*groupType == GROUP_TYPE_UNKNOWN || *groupType == GROUP_TYPE_DATE) {
      CComBSTR name;
      uint32_t found = 0;
      if (SUCCEEDED(input->GetName(&name)) && !name.IsEmpty() &&
          SUCCEEDED(LookupDataTypeForText(languages_.Get(), name, MAPPING_STEP_LABELS, inputType, &found)) &&
          found != 0)
        if (const uint32_t named = GetFieldGroupTypeForDataType(found)) *groupType = named;
    }
    return S_OK;
  });
}

// Avoids a copy when the list is the mapper's own. Otherwise the names land in `scratch`, and the
// returned reference is good only while the caller keeps that vector alive and unchanged.
const std::vector<std::u16string>& CFieldMapping::NamesOf(IStringCollection* languages,
                                                          std::vector<std::u16string>& scratch) {
  if (languages && languages == languages_.Get()) return LanguageNames();
  scratch = ReadStrings(languages);
  return scratch;
}

// Builds the map from input to its horizontal row for one form; null only clears it. When an input
// is listed in two rows, emplace keeps the first. A form without groups still counts as indexed,
// and RowOf then answers "no row" without asking the form.
void CFieldMapping::IndexRows(IForm* form) {
  rows_.clear();
  rowsForm_ = nullptr;
  if (!form) return;
  const bool indexed = RunGuardedVoid(kTraceId, 24, [&] {
    CComPtr<IElementCollection> fieldSets;
    if (FAILED(form->GetGroups(fieldSets.Put())) || !fieldSets) return;
    for (const CComPtr<IFrameworkObject>& item : Items(fieldSets.Get())) {
      CComPtr<IFieldSetGroup> fieldSet = QueryAs<IFieldSetGroup>(item.Get());
      CComPtr<IElementCollection> groups;
      if (!fieldSet || FAILED(fieldSet->GetHorizontalGroups(groups.Put())) || !groups) continue;
      for (const CComPtr<IFrameworkObject>& groupItem : Items(groups.Get())) {
        CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(groupItem.Get());
        if (!row) continue;
        for (const CComPtr<IFrameworkObject>& member : Items(row.Get()))
          if (CComPtr<IInputElement> input = QueryAs<IInputElement>(member.Get())) rows_.emplace(input.Get(), row);
      }
    }
  });
  // Without the index the form is asked for every input, as before.
  if (indexed) rowsForm_ = form;
  else rows_.clear();
}

// Answers from the index while the form is the indexed one. Elsewhere, as in the "for" pass that
// runs before any form is indexed, the form is asked directly.
CComPtr<IHorizontalInputGroup> CFieldMapping::RowOf(IForm* form, IInputElement* input) {
  if (form && form == rowsForm_) {
    auto found = rows_.find(input);
    return found != rows_.end() ? found->second : CComPtr<IHorizontalInputGroup>();
  }
  CComPtr<IFrameworkObject> owner;
  if (!form || !input || FAILED(form->GetGroup(input, owner.Put())) || !owner) return {};
  return QueryAs<IHorizontalInputGroup>(owner.Get());
}

// The input counts itself, so a result above 1 means that it shares the row with another text-like
// input. Without a row the answer is 0.
uint32_t CFieldMapping::CountTextInputsInGroup(IForm* form, IInputElement* input) {
  CComPtr<IHorizontalInputGroup> row = RowOf(form, input);
  if (!row) return 0;
  uint32_t count = 0;
  for (const CComPtr<IFrameworkObject>& item : Items(row.Get()))
    if (CComPtr<IInputElement> member = QueryAs<IInputElement>(item.Get()))
      count += IsTextKind(member->GetInputType(nullptr)) ? 1 : 0;
  return count;
}
