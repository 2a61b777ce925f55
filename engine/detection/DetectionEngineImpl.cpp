#include "engine/detection/DetectionEngineImpl.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "framework/CatchConvention.h"
#include "platform/win32/Clock.h"
#include "engine/model/ElementClassifier.h"
#include "engine/detection/ChromeResultParser.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "platform/host/BrowserHostInfo.h"
#include "engine/model/FormImpl.h"
#include "engine/model/GroupCategorization.h"
#include "engine/model/ModelArena.h"
#include "engine/model/ModelText.h"
#include "platform/win32/Rect.h"
#include "engine/model/RulesEngine.h"
#include "platform/win32/TextConvert.h"
#include "engine/model/TextElementImpl.h"
#include "framework/Trace.h"
#include "platform/win32/SecureWipe.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5D0C3B7E-8A41-4F69-9E2D-71B6C4A0F853");

// Preference flags of the page walk.
constexpr uint32_t kFlagNoAnalysis = 0x800000;
constexpr uint32_t kFlagRulesOnly = 0x10000000;
constexpr uint32_t kFlagNoTextsOrImages = 0x10000;
constexpr uint32_t kFlagNoImages = 0x40;
constexpr uint32_t kFlagSkipInvisible = 0x800;
constexpr uint32_t kFlagClickables = 0x4;
constexpr uint32_t kFlagLabelTexts = 0x20;
constexpr uint32_t kFlagNoFormMapping = 0x100000;
constexpr uint32_t kFlagMapGroups = 0x400;
constexpr uint32_t kFlagNoCategorization = 0x80000;
constexpr uint32_t kFlagNoLoginFallback = 0x40000;
// The pass's own login family: Login, MultiPageLogin, PartialLogin and the change-password pages.
constexpr uint32_t kLoginFamilyMask = 0x24E;
constexpr uint32_t kFieldTypeAction = 6;
constexpr uint32_t kFieldTypeEndsLoginCount1 = 95;
constexpr uint32_t kFieldTypeEndsLoginCount2 = 157;

constexpr uint32_t kLabelMappingStep = 4;
constexpr uint32_t kRulePartFieldFound = 3;
constexpr uint32_t kIgnoredFieldType = 124;  // the rules put such a control in no form
constexpr uint32_t kMarkupCap = 10;          // controls made per markup hash
// Its length known here, not counted again for every control.
constexpr std::u16string_view kHiddenType = u"hidden";
constexpr RECT kStartSearchRect{std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max(), 0, 0};

// Counts the elements of one pass down from 250 and looks at the clock each time it reaches 0.
class CCollectionBudget {
 public:
  explicit CCollectionBudget(IParsePreferences* preferences) : start_(GetTickCount()) {
    preferences->GetPreference29(&limitMs_);
  }
  // False once the pass has run longer than its limit.
  bool Continue() {
    if (--countdown_ != 0) return true;
    if (static_cast<DWORD>(GetTickCount() - start_) > limitMs_) return false;
    countdown_ = kInterval;
    return true;
  }

 private:
  static constexpr uint32_t kInterval = 250;
  DWORD start_;
  uint32_t limitMs_ = 500;
  uint32_t countdown_ = kInterval;
};

RECT ElementRect(IPageElement* element) {
  RECT rect{};
  if (FAILED(element->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom))) rect = RECT{};
  return rect;
}

CComBSTR Attribute(IPageElement* element, const char16_t* name) {
  CComBSTR value;
  if (FAILED(element->GetAttribute(name, &value))) value.Empty();
  return value;
}

CComBSTR InnerText(IPageElement* element) {
  CComBSTR text;
  if (!element || FAILED(element->GetInnerText(&text))) text.Empty();
  return text;
}

// Where a text's first NUL lies, its length when it has none: four units a step, as a rendered
// text is read whole to find one.
size_t NulPosition(std::u16string_view text) {
  size_t at = 0;
  for (; at + 4 <= text.size(); at += 4) {
    uint64_t units;
    std::memcpy(&units, text.data() + at, sizeof(units));
    if ((units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull) break;  // a zero unit in these four
  }
  while (at < text.size() && text[at] != u'\0') ++at;
  return at;
}

// The same for a text followed by four zero units, which end the search: no bound is checked,
// and the first zero of the four units that hold one is read from the test's lowest bit.
size_t PaddedNulPosition(const char16_t* text) {
  static_assert(std::endian::native == std::endian::little, "the first unit is the lowest of the four");
  for (size_t at = 0;; at += 4) {
    uint64_t units;
    std::memcpy(&units, text + at, sizeof(units));
    // Only a zero unit borrows from the one above it, so the lowest bit set marks the first.
    const uint64_t zeros = (units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull;
    if (zeros) return at + static_cast<size_t>(std::countr_zero(zeros)) / 16;
  }
}

// An element's rendered text for a label read that keeps none of it: a short one in a buffer of
// its own, a longer one copied whole only when its start leaves room for a label. Wiped when it
// goes or is read again, as a control's text may be its value.
class CRenderedText {
 public:
  // Nothing read yet; the buffer is written only by a read.
  CRenderedText() {}
  ~CRenderedText() { Wipe(); }
  CRenderedText(const CRenderedText&) = delete;
  CRenderedText& operator=(const CRenderedText&) = delete;

  // The element's text, in place of what an earlier read left.
  void Read(IPageElement* element, const CTextMatching& matching) {
    Wipe();
    if (whole_) whole_.Empty();
    const bool read = element && SUCCEEDED(element->CopyInnerText(buffer_, kCapacity, &length_));
    if (!read) length_ = 0;
    written_ = read ? std::min(length_, kCapacity) : kCapacity;  // a failed read may have written
    // Four zero units end what was read, so that its first NUL is found without a bound.
    std::memset(buffer_ + (read ? written_ : 0), 0, kEndUnits * sizeof(char16_t));
    if (length_ <= kCapacity) return;
    const std::u16string_view head(buffer_, written_);
    if (PaddedNulPosition(buffer_) != head.size()) {
      length_ = written_;  // the text a terminated read sees lies in the buffer
    } else if (matching.IsLongerThanAnyLabel(head)) {
      length_ = 0;  // no label, however it goes on: not worth a copy
    } else {
      whole_ = InnerText(element);
      length_ = whole_.Length();
    }
  }

  bool IsEmpty() const { return length_ == 0; }
  // The text up to its first NUL, as a reader of the terminated text sees it.
  std::u16string_view View() const {
    if (!whole_) return std::u16string_view(buffer_, PaddedNulPosition(buffer_));
    const std::u16string_view text = whole_.View();
    return text.substr(0, NulPosition(text));
  }

 private:
  void Wipe() {
    if (written_) SecureWipe(buffer_, written_ * sizeof(char16_t));
    written_ = 0;
  }

  static constexpr ULONG kCapacity = 128;
  static constexpr ULONG kEndUnits = 4;
  char16_t buffer_[kCapacity + kEndUnits];
  ULONG length_ = 0;
  ULONG written_ = 0;
  CComBSTR whole_;
};

// Wipes what the text matcher's buffer shows when a read of it ends.
struct CScratchWipe {
  CTextMatching& matching;
  ~CScratchWipe() { matching.WipeScratch(); }
};

// A label's "for" attribute, read into a buffer first; a longer one is read whole. Empty when
// it has none. The label made keeps the copy.
class CForText {
 public:
  explicit CForText(IPageElement* element) {
    if (element->CopyAttribute(u"for", buffer_, kCapacity, &length_) != S_OK) return;
    if (length_ <= kCapacity) {
      text_ = std::u16string_view(buffer_, length_);
    } else {
      whole_ = Attribute(element, u"for");
      if (whole_) text_ = whole_.View();
    }
  }
  CForText() {}  // no "for": the buffer is left as it is, not zeroed
  CForText(const CForText&) = delete;
  CForText& operator=(const CForText&) = delete;
  std::u16string_view View() const { return text_; }

 private:
  static constexpr ULONG kCapacity = 64;
  char16_t buffer_[kCapacity];
  ULONG length_ = 0;
  CComBSTR whole_;
  std::u16string_view text_;
};

// The label text of an element whose size the caller found within the text limits, empty when
// there is none. A text that normalising left as it was is shown where `read` keeps the element's
// text, a changed one in the matcher's buffer: it holds while `read` does and until the next
// normalisation, and the caller wipes the buffer when done.
std::u16string_view LabelText(IPageElement* element, CTextMatching& matching, CRenderedText& read) {
  if (!element) return {};
  read.Read(element, matching);
  if (read.IsEmpty()) return {};
  std::u16string_view normalized;
  if (FAILED(matching.NormalizeTextView(read.View(), &normalized))) return {};
  if (normalized.size() >= 2 && normalized.front() == u'(' && normalized.back() == u')') return {};
  if (!matching.IsNormalizedLengthInRange(normalized)) {
    const size_t colon = normalized.find(u':');
    if (colon == std::u16string_view::npos) return {};
    normalized = normalized.substr(0, colon);
    if (!matching.IsTextLengthInRange(normalized)) return {};
  }
  return normalized;
}

bool IsBlankText(const CComBSTR& text) {
  return std::all_of(text.View().begin(), text.View().end(), IsWideSpace);
}

LONG ClampToLong(int64_t value) {
  return static_cast<LONG>(std::clamp<int64_t>(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Drops what a pass added to the control list.
void TruncateControls(std::vector<CComPtr<CInputElementImpl>>& controls, size_t size) {
  if (controls.size() > size) controls.resize(size);
}

}  // namespace

CDetectionEngineImpl::CDetectionEngineImpl(uint32_t sourceId, uint32_t browserType)
    : browserType_(browserType), sourceId_(sourceId) {}

CDetectionEngineImpl::~CDetectionEngineImpl() = default;

HRESULT CDetectionEngineImpl::Initialize(CFormFillerServiceImpl* service) {
  if (!service) return E_INVALIDARG;
  service_ = service;
  return S_OK;
}

HRESULT CDetectionEngineImpl::SetPageName(const char16_t* name) {
  if (!name) return E_INVALIDARG;
  return StoreTextCopy(pageName_, name, kTraceId, 1);
}

HRESULT CDetectionEngineImpl::Uninitialize() {
  page_.Reset();
  sink_.Reset();
  preferences_.Reset();
  currentResults_.Reset();
  markupCounts_.clear();
  return S_OK;
}

void CDetectionEngineImpl::Fire(uint32_t eventId, IFrameworkObject* data) {
  if (service_) service_->FireEngineEvent(sourceId_, eventId, data);
}

uint32_t CDetectionEngineImpl::Flags() {
  uint32_t flags = 0;
  if (preferences_) preferences_->GetFlags(&flags);
  return flags;
}

CComPtr<IRulesEngine> CDetectionEngineImpl::SiteRulesEngine() {
  CComPtr<IRulesEngine> engine;
  if (!preferences_ || FAILED(preferences_->GetSiteRulesEngine(engine.Put()))) engine.Reset();
  return engine;
}

// ---------------------------------------------------------------------------------------------
// Detection on the host's page objects.

HRESULT CDetectionEngineImpl::Detect(IPageDocument* page, IDetectionResultSink* sink, IParsePreferences* preferences,
                                     IPageElement* element) {
  if (!page || !sink || !preferences) return E_INVALIDARG;
  if (page_ || sink_ || preferences_) return E_FAIL;  // one detection per engine
  CComBSTR url;
  if (FAILED(page->GetUrl(&url)) || !url) return E_FAIL;
  page_ = page;
  sink_ = sink;
  preferences_ = preferences;
  if (Flags() & kFlagNoAnalysis) return S_OK;
  return RunPageDetection(element);
}

HRESULT CDetectionEngineImpl::RunPageDetection(IPageElement* element) {
  if (!sink_ || !preferences_ || !service_) return E_FAIL;
  Fire(ZUZ_EVENT_DETECTION_START, page_.Get());
  textMatching_.Init(preferences_.Get());
  CComPtr<CFormResultsImpl> results;
  {
    CModelArena::Scope arena;  // the model is built in one arena, freed at once when it goes
    BuildResultsFromPage(results);  // only the results count: a failed step still hands them out
    if (!results) return E_FAIL;
    if (pageName_) results->SetName(pageName_);
    Fire(ZUZ_EVENT_RESULTS_BUILT, static_cast<IFormResults*>(results.Get()));
    ClassifyResults(results.Get());
    Fire(ZUZ_EVENT_RESULTS_CLASSIFIED, static_cast<IFormResults*>(results.Get()));
    results->IndexFormElements();
  }
  DeliverResults(results.Get(), element);
  return S_OK;
}

HRESULT CDetectionEngineImpl::StartResults(CComPtr<CFormResultsImpl>& results) {
  Fire(ZUZ_EVENT_BUILD_START, page_.Get());
  if (FAILED(CreateFormResults(sourceId_, page_.Get(), preferences_.Get(), browserType_, results)) || !results) {
    results.Reset();
    return E_FAIL;
  }
  RunRulesPass(results.Get());
  return (Flags() & kFlagRulesOnly) ? S_FALSE : S_OK;
}

HRESULT CDetectionEngineImpl::BuildResultsFromPage(CComPtr<CFormResultsImpl>& out) {
  out.Reset();
  if (!sink_ || !preferences_ || !service_ || !page_) return E_FAIL;
  CComPtr<CFormResultsImpl> results;
  if (HRESULT started = StartResults(results); started != S_OK) {
    out = results;
    return SUCCEEDED(started) ? S_OK : started;
  }
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    uint32_t minWidth = 4, maxWidth = 1024, minHeight = 8, maxHeight = 75;
    preferences_->GetPreferences9To12(&minWidth, &maxWidth, &minHeight, &maxHeight);
    minWidth_ = static_cast<int32_t>(minWidth);
    maxWidth_ = static_cast<int32_t>(maxWidth);
    minHeight_ = static_cast<int32_t>(minHeight);
    maxHeight_ = static_cast<int32_t>(maxHeight);
    uint32_t near1 = 0, near2 = 0;
    searchMarginX_ = 600;
    searchMarginY_ = 30;
    preferences_->GetPreferences13To16(&near1, &near2, &searchMarginX_, &searchMarginY_);
    RECT searchRect = kStartSearchRect;
    ControlList controls;
    CollectControls(results.Get(), searchRect, controls);
    Fire(ZUZ_EVENT_CONTROLS_COLLECTED, page_.Get());
    if (!(Flags() & kFlagNoTextsOrImages)) {
      // A page has about as many labels as controls: room for that many past a form's first.
      results->ExpectTexts(controls.size());
      CollectTextElements(results.Get(), searchRect, controls);
      Fire(ZUZ_EVENT_TEXTS_COLLECTED, page_.Get());
    }
    Fire(ZUZ_EVENT_COLLECTION_DONE, page_.Get());
    results->ExpectControls(controls.size());
    for (const CComPtr<CInputElementImpl>& control : controls) {
      uint32_t fieldType = 0;
      if (control->GetFieldType(&fieldType) == kIgnoredFieldType) continue;
      results->AddControl(control->Rect(), control.Get());
    }
    Fire(ZUZ_EVENT_ELEMENTS_PLACED, static_cast<IFormResults*>(results.Get()));
    return S_OK;
  });
  out = results;
  return hr;
}

void CDetectionEngineImpl::RunRulesPass(CFormResultsImpl* results) {
  CComPtr<IRulesEngine> engine = SiteRulesEngine();
  if (!engine) return;
  currentResults_ = results;
  CComPtr<IRulesDataStore> store;
  service_->GetRulesDataStore(store.Put());
  if (SUCCEEDED(engine->Run(page_.Get(), store.Get()))) {
    Fire(ZUZ_EVENT_RULES_PASS_START, engine.Get());
    if (IRulesEnginePasses* passes = RulesEnginePassesOf(engine.Get())) {
      passes->SetDetectionEngine(this);
      passes->OnFieldsFound(page_.Get());
      passes->SetDetectionEngine(nullptr);
    }
    Fire(ZUZ_EVENT_RULES_PASS_DONE, engine.Get());
  }
  currentResults_.Reset();
}

HRESULT CDetectionEngineImpl::ClassifyResults(CFormResultsImpl* model) {
  if (!model) return E_INVALIDARG;
  IFormResults* const results = model;
  currentResults_ = model;
  struct CurrentResults {  // held until the category rules are through, also on an early return
    CComPtr<CFormResultsImpl>& held;
    ~CurrentResults() { held.Reset(); }
  } current{currentResults_};
  if (!preferences_ || !service_) return E_FAIL;
  const uint32_t flags = Flags();
  Fire(ZUZ_EVENT_CLASSIFY_START, nullptr);
  // Without a store field mapping refuses, and the pass ends there.
  CComPtr<IRulesDataStore> store;
  if (FAILED(service_->GetRulesDataStore(store.Put()))) store.Reset();
  if (FAILED(fieldMapping_.Initialize(results, model, store.Get()))) return E_FAIL;
  if (!(flags & kFlagNoFormMapping)) fieldMapping_.MapForms(results);
  model->IndexFormElements();
  Fire(ZUZ_EVENT_FIELDS_MAPPED, results);
  ApplySiteCategoryRules(results);
  currentResults_.Reset();
  Fire(ZUZ_EVENT_CATEGORY_RULES_DONE, results);
  if (flags & kFlagMapGroups) {
    fieldMapping_.MapGroups(results);
    Fire(ZUZ_EVENT_FIELD_MAPPING_DONE, results);
  }
  if (!(flags & kFlagNoCategorization)) CategorizeForms(results, store.Get(), (flags & kFlagNoLoginFallback) == 0);
  return S_OK;
}

void CDetectionEngineImpl::CategorizeForms(IFormResults* results, IRulesDataStore* store, bool loginFallback) {
  Fire(ZUZ_EVENT_FORM_CATEGORIZATION_START, results);
  CGroupCategorization categorizer;
  CComPtr<IElementCollection> forms;
  uint32_t count = 0;
  if (SUCCEEDED(categorizer.Init(results, preferences_.Get(), store)) && SUCCEEDED(results->GetForms(forms.Put())) &&
      forms && SUCCEEDED(forms->Count(&count))) {
    bool candidate = false, loginFound = false;
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(forms->Item(i, item.Put())) || !item) continue;
      CComPtr<IForm> form = QueryAs<IForm>(item.Get());
      if (!form) continue;
      categorizer.CategorizeForm(form.Get());
      if (!loginFallback) continue;
      if (!candidate) candidate = LooksLikeLoginForm(form.Get());
      if (!loginFound) loginFound = (form->GetCategory(nullptr) & kLoginFamilyMask) != 0;
    }
    // A form looks like a login but none came out as one: the page is categorised as a whole.
    if (loginFallback && candidate && !loginFound) categorizer.CategorizePage(results);
  }
  Fire(ZUZ_EVENT_CLASSIFY_DONE, results);
}

bool CDetectionEngineImpl::LooksLikeLoginForm(IForm* form) {
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  if (!form || FAILED(form->GetElements(elements.Put())) || !elements || FAILED(elements->Count(&count))) return false;
  uint32_t textInputs = 0, actions = 0, users = 0, passwords = 0;
  bool complete = true;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input) continue;
    const uint32_t fieldType = input->GetFieldType(nullptr);
    if (fieldType == kFieldTypeEndsLoginCount1 || fieldType == kFieldTypeEndsLoginCount2) {
      complete = false;
      break;
    }
    const uint32_t inputType = input->GetInputType(nullptr);
    if (inputType == static_cast<uint32_t>(InputType::Text) || inputType == static_cast<uint32_t>(InputType::Password))
      ++textInputs;
    if (fieldType == kFieldTypeAction) ++actions;
    const uint32_t role = input->GetRole(nullptr);
    if (role == 1) ++users;
    if (role == 2) ++passwords;
  }
  if (complete && (textInputs == 1 || (textInputs == 0 && actions > 0))) return true;
  return users == 1 && passwords == 1 && actions == 0 && textInputs == 2;
}

void CDetectionEngineImpl::ApplySiteCategoryRules(IFormResults* results) {
  CComPtr<IRulesEngine> engine = SiteRulesEngine();
  if (!engine) return;
  Fire(ZUZ_EVENT_RULES_PASS_START, engine.Get());
  if (IRulesEnginePasses* passes = RulesEnginePassesOf(engine.Get())) {
    passes->SetDetectionEngine(this);
    passes->ApplyCategorizationRules(results);
    passes->SetDetectionEngine(nullptr);
  }
  Fire(ZUZ_EVENT_RULES_PASS_DONE, engine.Get());
}

CComPtr<IPageElementList> CDetectionEngineImpl::ElementsOfTag(const char16_t* upper, const char16_t* lower) {
  CComPtr<IPageElementList> list;
  ULONG count = 0;
  if (FAILED(page_->GetElementsByTagName(upper, list.Put())) || !list || FAILED(list->Count(&count)) || count == 0) {
    list.Reset();
    if (FAILED(page_->GetElementsByTagName(lower, list.Put()))) list.Reset();
  }
  return list;
}

void CDetectionEngineImpl::CollectControls(CFormResultsImpl* results, RECT& searchRect, ControlList& controls) {
  if (!results || !page_ || !preferences_) return;
  CComPtr<IPageElement> body;
  if (FAILED(page_->GetBody(body.Put())) || !body) return;
  const uint32_t flags = Flags();
  struct ControlTag {
    const char16_t* upper;
    const char16_t* lower;
    ElementType type;  // the tag's, known here rather than looked up on every detection
  };
  static constexpr ControlTag kControlTags[] = {{u"INPUT", u"input", ElementType::Input},
                                                {u"BUTTON", u"button", ElementType::Button},
                                                {u"SELECT", u"select", ElementType::Select}};
  bool timedOut = false;
  for (const ControlTag& tag : kControlTags) {
    CComPtr<IPageElementList> list = ElementsOfTag(tag.upper, tag.lower);
    if (CollectFromElementList(list.Get(), tag.type, searchRect, controls) == E_ABORT) {
      timedOut = true;
      break;
    }
  }
  if (controls.empty() && (flags & kFlagNoTextsOrImages)) return;
  const RECT bodyRect = ElementRect(body.Get());
  searchRect.left = std::min(searchRect.left, bodyRect.left);
  searchRect.right = std::min(searchRect.right, bodyRect.right);
  if (timedOut) {
    results->SetTimedOut(true);
    return;
  }
  if (flags & (kFlagNoImages | kFlagNoTextsOrImages)) return;
  RECT imageSearchRect = searchRect;  // images do not widen the label search
  CComPtr<IPageElementList> images = ElementsOfTag(u"IMG", u"img");
  if (CollectFromElementList(images.Get(), ElementType::Image, imageSearchRect, controls) == E_ABORT)
    results->SetTimedOut(true);
}

// Inline, as both are asked for every element of a control list, and the first for every
// candidate of the text walk.
inline bool CDetectionEngineImpl::OutsideSizeLimits(const RECT& rect) const {
  const int64_t width = RectWidth(rect), height = RectHeight(rect);
  return width < minWidth_ || width > maxWidth_ || height < minHeight_ || height > maxHeight_;
}

inline void CDetectionEngineImpl::ExpandSearchRect(const RECT& elementRect, RECT& searchRect) {
  if (!preferences_) return;
  const uint32_t horizontal = searchMarginX_, vertical = searchMarginY_;
  if (elementRect.left < searchRect.left)
    searchRect.left = ClampToLong(std::max<int64_t>(int64_t{elementRect.left} - horizontal, 0));
  if (elementRect.top < searchRect.top)
    searchRect.top = ClampToLong(std::max<int64_t>(int64_t{elementRect.top} - vertical, 0));
  if (elementRect.right > searchRect.right) searchRect.right = ClampToLong(int64_t{elementRect.right} + horizontal);
  if (elementRect.bottom > searchRect.bottom) searchRect.bottom = ClampToLong(int64_t{elementRect.bottom} + vertical);
}

HRESULT CDetectionEngineImpl::CollectFromElementList(IPageElementList* list, ElementType listType, RECT& searchRect,
                                                     ControlList& controls) {
  ULONG count = 0;
  if (!list || !preferences_ || !page_ || !service_ || FAILED(list->Count(&count)) || count == 0) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    CComPtr<IRulesEngine> engine = SiteRulesEngine();
    IRulesEnginePasses* fieldFound = nullptr;
    if (IRulesEnginePasses* passes = RulesEnginePassesOf(engine.Get());
        passes && passes->HasRulePart(kRulePartFieldFound)) {
      CComPtr<IRulesDataStore> store;
      service_->GetRulesDataStore(store.Put());
      engine->Run(page_.Get(), store.Get());
      fieldFound = passes;
    }
    const size_t kept = controls.size();
    controls.reserve(kept + count);  // most elements of a control list become controls
    CCollectionBudget budget(preferences_.Get());
    const bool skipInvisible = (Flags() & kFlagSkipInvisible) != 0;
    for (ULONG index = 0; index < count; ++index) {
      if (!budget.Continue()) {
        TruncateControls(controls, kept);
        return E_ABORT;
      }
      CComPtr<IPageElement> element;
      if (FAILED(list->Item(index, element.Put())) || !element) continue;
      const RECT rect = ElementRect(element.Get());
      const bool laidOut = RectWidth(rect) != 0 || RectHeight(rect) != 0;
      if (laidOut ? OutsideSizeLimits(rect) : skipInvisible) continue;
      // Read once, for the visibility test and the kind: both look at its head only.
      const PageTextHead type = ReadAttributeHead(element.Get(), u"type");
      if (skipInvisible && laidOut && WideStartsWithIgnoreCase(type.View(), kHiddenType)) continue;
      // The list's tag is the element's: its tag is not read again.
      const ElementType elementType = listType;
      const InputType inputType = KindForType(listType, type);
      if (inputType == InputType::Checkbox) continue;
      if (fieldFound && (elementType == ElementType::Input || elementType == ElementType::Button ||
                         elementType == ElementType::Select) &&
          fieldFound->NotifyFieldFound(index, static_cast<int32_t>(elementType), static_cast<int32_t>(inputType)) ==
              E_ABORT)
        continue;  // the page script rejected the field
      if (CreateControlElement(element.Get(), elementType, inputType, rect, controls) == S_OK)
        ExpandSearchRect(rect, searchRect);
    }
    return S_OK;
  });
}

HRESULT CDetectionEngineImpl::CreateControlElement(IPageElement* element, ElementType elementType, InputType inputType,
                                                   const RECT& rect, ControlList& controls) {
  if (!element || inputType == InputType::None) return S_FALSE;
  // The markup is the control's id; read now only where it caps the controls of one markup.
  CComBSTR source;
  const bool imageLike = elementType == ElementType::Image || inputType == InputType::Image;
  if (inputType == InputType::EventObject || imageLike) {
    if (FAILED(element->GetSourceText(&source))) source.Empty();
    if (source.IsEmpty()) return S_FALSE;
    uint32_t hash = 0;
    for (char16_t c : source.View()) hash = hash * 33 + c;
    uint32_t& seen = markupCounts_[hash];
    if (seen++ >= kMarkupCap) return S_FALSE;
  }
  CComBSTR value;
  if (elementType == ElementType::Button) {
    value = InnerText(element);
  } else if (inputType == InputType::Submit || inputType == InputType::Button) {
    value = Attribute(element, u"value");
  } else if (inputType == InputType::EventObject) {
    CComPtr<IPageElement> parent;
    if (FAILED(element->GetParent(parent.Put()))) parent.Reset();
    value = InnerText(parent.Get());
    if (IsBlankText(value)) value = InnerText(element);
  } else if (inputType == InputType::Radio) {
    CComPtr<IPageElement> related;
    if (FAILED(element->GetRelatedElement(related.Put()))) related.Reset();
    value = InnerText(related.Get());
  }
  CComBSTR caption;
  if (value && FAILED(textMatching_.NormalizeText(value, &caption))) caption.Empty();
  CComPtr<INameValueCollection> attributes;
  if (FAILED(element->GetAttributes(attributes.Put()))) attributes.Reset();

  CComPtr<CInputElementImpl> control;
  HRESULT hr = CreateInputElement(static_cast<uint32_t>(inputType), static_cast<uint32_t>(elementType), control);
  if (FAILED(hr)) return hr;
  control->SetPageDocument(page_.Get());
  control->SetRect(rect);
  control->AttachPageElement(element);
  control->TakeAttributes(std::move(attributes));
  control->TakeText(std::move(caption));
  if (source)
    control->TakeId(std::move(source));
  else
    control->TakeIdFrom(element);
  controls.push_back(std::move(control));
  return S_OK;
}

HRESULT CDetectionEngineImpl::GetAllPageElements(CComPtr<IPageElementList>& list) {
  ULONG count = 0;
  if (SUCCEEDED(page_->GetElementsByTagName(u"*", list.Put())) && list && SUCCEEDED(list->Count(&count)) && count)
    return S_OK;
  list.Reset();
  if (FAILED(page_->GetAllElements(list.Put())) || !list) {
    list.Reset();
    return E_FAIL;
  }
  return S_OK;
}

void CDetectionEngineImpl::CollectTextElements(CFormResultsImpl* results, RECT& searchRect, ControlList& controls) {
  if (!results || !preferences_ || !page_) return;
  RunGuardedVoid(kTraceId, 4, [&] {
    const uint32_t flags = Flags();
    uint32_t clickFlags = 0;
    if (flags & kFlagClickables) {
      clickFlags = kDefaultClickableAttributeFlags;
      preferences_->GetPreference1(&clickFlags);
    }
    const bool textMode = preferences_->HasId(kLabelMappingStep) || (flags & kFlagLabelTexts);
    if (!textMode && !(flags & kFlagClickables)) return;
    CCollectionBudget budget(preferences_.Get());
    CComPtr<IPageElementList> all;
    ULONG count = 0;
    if (FAILED(GetAllPageElements(all)) || FAILED(all->Count(&count)) || count == 0) return;
    const bool skipInvisible = (flags & kFlagSkipInvisible) != 0;
    const CTextMatching::RectSizeLimits labelSize = textMatching_.ReadRectSizeLimits();
    std::optional<CClickableTests> madeTests;
    const CClickableTests& clickable = CClickableTests::For(clickFlags, madeTests);
    const size_t kept = controls.size();
    for (ULONG index = 0; index < count; ++index) {
      if (!budget.Continue()) {
        results->SetTimedOut(true);
        TruncateControls(controls, kept);
        return;
      }
      CComPtr<IPageElement> element;
      if (FAILED(all->Item(index, element.Put())) || !element) continue;
      ElementType elementType = ElementType::Unset;
      InputType inputType = InputType::None;
      if (FAILED(ClassifyElementTagOnly(element.Get(), &elementType, &inputType)) && elementType != ElementType::Unset)
        continue;
      // Inputs and buttons of every type are the control pass's: none is a text or a clickable
      // here, so their type is not read again.
      if (elementType == ElementType::Input || elementType == ElementType::Button) continue;
      if (inputType == InputType::Checkbox || inputType == InputType::Reset || inputType == InputType::File ||
          inputType == InputType::Submit || elementType == ElementType::Select || elementType == ElementType::Image ||
          elementType == ElementType::Option || elementType == ElementType::Form)
        continue;
      const RECT rect = ElementRect(element.Get());
      const int64_t width = RectWidth(rect), height = RectHeight(rect);
      const bool unsized = OutsideSizeLimits(rect) && (skipInvisible || (width != 0 && height != 0));
      if (inputType == InputType::None) {
        // A label has a label's size; its parent's text is read for the same rectangle.
        const bool mayBeLabel = textMode && PtInRect(searchRect, RectCentreX(rect), RectCentreY(rect)) &&
                                labelSize.Holds(rect);
        // Neither a label nor a clickable that could become a control: its attributes are not read.
        if (!mayBeLabel && unsized) continue;
        if ((flags & kFlagClickables) && clickFlags && clickable.Passes(element.Get())) {
          inputType = InputType::EventObject;
        } else {
          if (!mayBeLabel) continue;
          IPageElement* used = element.Get();
          ElementType usedType = elementType;
          // The text is read into `read` and normalised there or in the matcher's buffer; only the
          // label made keeps a copy.
          const CScratchWipe scratchWipe{textMatching_};
          CRenderedText read;
          std::u16string_view text = LabelText(element.Get(), textMatching_, read);
          CComPtr<IPageElement> parent;  // holds `used` when the label is the parent's
          if (text.empty()) {
            if (FAILED(element->GetParent(parent.Put())) || !parent) continue;
            text = LabelText(parent.Get(), textMatching_, read);
            if (text.empty()) continue;
            ElementType parentType = ElementType::Unset;
            InputType parentInput = InputType::None;
            const HRESULT parentHr = ClassifyElementTag(parent.Get(), &parentType, &parentInput);
            if ((FAILED(parentHr) && parentType != ElementType::Unset) || parentInput != InputType::None ||
                parentType == ElementType::Option)
              continue;
            used = parent.Get();
            usedType = parentType;
          }
          const CForText forText = usedType == ElementType::Label ? CForText(used) : CForText();
          CComPtr<CTextElementImpl> label;
          if (FAILED(CTextElementImpl::Create(static_cast<uint32_t>(usedType), rect, text, forText.View(), label)))
            continue;
          results->AddTextElement(rect, label.Get());
          continue;
        }
      }
      if (unsized) continue;
      if (inputType != InputType::TextArea && inputType != InputType::EventObject) continue;
      if (CreateControlElement(element.Get(), elementType, inputType, rect, controls) == S_OK)
        ExpandSearchRect(rect, searchRect);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The common end of every detection.

void CDetectionEngineImpl::DeliverResults(CFormResultsImpl* results, IPageElement* element) {
  IFormResults* const data = results;
  Fire(ZUZ_EVENT_SINK_BEFORE, sink_.Get());
  sink_->OnDetectionResults(data);
  Fire(ZUZ_EVENT_SINK_AFTER, sink_.Get());
  Fire(ZUZ_EVENT_LISTENERS_BEFORE, sink_.Get());
  service_->FireDetectionResults(sourceId_, data);
  Fire(ZUZ_EVENT_LISTENERS_AFTER, sink_.Get());
  if (element) {
    Fire(ZUZ_EVENT_ELEMENT_MATCH_START, data);
    CComPtr<IForm> form;
    if (FAILED(MatchElementToForm(element, data, form.Put()))) form.Reset();
    results->SetState(4);
    if (auto* formImpl = dynamic_cast<CFormImpl*>(form.Get())) formImpl->NotifyFormEvent(1, form.Get());
    Fire(ZUZ_EVENT_ELEMENT_MATCHED, form.Get());
  }
  Fire(ZUZ_EVENT_PAGE_INFO, data);
}

HRESULT CDetectionEngineImpl::MatchElementToForm(IPageElement* element, IFormResults* results, IForm** out) {
  if (out) *out = nullptr;
  if (!element || !results || !out) return E_INVALIDARG;
  CComPtr<IElementCollection> forms;
  uint32_t count = 0;
  if (FAILED(results->GetForms(forms.Put())) || !forms || FAILED(forms->Count(&count)) || count == 0) return E_FAIL;
  CComBSTR tag;
  if (FAILED(element->GetTagName(&tag))) tag.Empty();
  RECT rect = kNoRect;
  CComBSTR id, name;
  if (!WideStartsWithIgnoreCase(tag.View(), u"body")) {
    rect = ElementRect(element);
    id = Attribute(element, u"id");
    name = Attribute(element, u"name");
  }
  // Whole values only, and an empty value names nothing: "log" is not "login".
  auto sameAttribute = [](IForm* form, const char16_t* attribute, const CComBSTR& value) {
    if (value.IsEmpty()) return false;
    CComBSTR formValue;
    if (FAILED(form->GetAttributeValue(attribute, &formValue)) || formValue.IsEmpty()) return false;
    return WideEqualsIgnoreCase(formValue.View(), value.View());
  };
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put())) || !item) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    if (!form) continue;
    RECT formRect{};
    if (SUCCEEDED(form->GetRect(&formRect)) && EqualRect(formRect, rect)) {
      *out = form.Detach();
      return S_OK;
    }
    if (sameAttribute(form.Get(), u"id", id) || sameAttribute(form.Get(), u"name", name)) {
      *out = form.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CDetectionEngineImpl::PlaceElementInForm(IFrameworkObject* element, IInputElement** modelElement) {
  if (modelElement) *modelElement = nullptr;
  if (!element || !modelElement) return E_INVALIDARG;
  if (!currentResults_) return E_FAIL;
  CComPtr<IInputElement> model;
  if (CComPtr<IPageElement> pageElement = QueryAs<IPageElement>(element)) {
    ElementType elementType = ElementType::Unset;
    InputType inputType = InputType::None;
    ClassifyElementTag(pageElement.Get(), &elementType, &inputType);
    if (inputType == InputType::None) inputType = InputType::EventObject;
    ControlList made;
    CreateControlElement(pageElement.Get(), elementType, inputType, ElementRect(pageElement.Get()), made);
    if (made.empty()) return E_FAIL;
    model = made.front().Get();
  } else {
    model = QueryAs<IInputElement>(element);
    if (!model) return E_FAIL;
  }
  RECT rect{};
  model->GetRect(&rect);
  const HRESULT hr = currentResults_->AddInputElement(rect, model.Get());
  *modelElement = model.Detach();
  return hr;
}

HRESULT CDetectionEngineImpl::AddInputElement(IFormResults* results, const RECT& rect, IInputElement* element) {
  auto* impl = dynamic_cast<CFormResultsImpl*>(results);
  if (!impl || !element) return E_INVALIDARG;
  return impl->AddInputElement(rect, element);
}

// ---------------------------------------------------------------------------------------------

// Detection from the companion extension's texts.

IParsePreferences* CDetectionEngineImpl::ReplyParsePreferences() { return preferences_.Get(); }

HRESULT CDetectionEngineImpl::DetectFromExtensionReply(IFrameworkObject* page, const char16_t* reply,
                                                       IDetectionResultSink* sink, IParsePreferences* preferences,
                                                       IPageElement* element) {
  if (browserType_ != BROWSER_TYPE_CHROME) return E_UNEXPECTED;
  if (!page || !reply || !sink || !preferences) return E_INVALIDARG;
  if (!service_) return E_FAIL;
  CComPtr<IRulesDataStore> store;
  if (FAILED(service_->GetRulesDataStore(store.Put())) || !store) return E_FAIL;
  textMatching_.Init(preferences);
  page_ = QueryAs<IPageDocument>(page);
  sink_ = sink;
  preferences_ = preferences;
  CComPtr<CFormResultsImpl> results;
  HRESULT hr = S_OK;
  {
    CModelArena::Scope arena;
    if (FAILED(CreateFormResults(sourceId_, page, preferences, browserType_, results)) || !results) return E_FAIL;
    CChromeResultParser parser;
    hr = parser.Initialize(this, store.Get());
    if (SUCCEEDED(hr)) hr = parser.Parse(results.Get(), reply, 0);
    if (FAILED(hr)) return hr;
    if (pageName_) results->SetName(pageName_);
    Fire(ZUZ_EVENT_RESULTS_BUILT, static_cast<IFormResults*>(results.Get()));
    ClassifyResults(results.Get());
    Fire(ZUZ_EVENT_RESULTS_CLASSIFIED, static_cast<IFormResults*>(results.Get()));
  }
  DeliverResults(results.Get(), element);
  return hr;
}

HRESULT CDetectionEngineImpl::DetectSubmittedForm(IFrameworkObject* page, IPageElement* formElement,
                                                  const char16_t* report, IParsePreferences* preferences,
                                                  IDetectionResultSink* sink) {
  if (!report || !page || !formElement || !preferences || !sink) return E_INVALIDARG;
  if (!service_) return E_FAIL;
  page_ = QueryAs<IPageDocument>(page);
  preferences_ = preferences;
  sink_ = sink;
  Fire(ZUZ_EVENT_DETECTION_START, nullptr);
  CComPtr<CFormResultsImpl> results;
  HRESULT hr = S_OK;
  {
    CModelArena::Scope arena;
    hr = BuildResultsFromReport(report, results);
    if (FAILED(hr) || !results) return hr;  // results of a failed parse go with `results`
    if (FAILED(ClassifyResults(results.Get()))) return hr;
  }
  DeliverResults(results.Get(), formElement);
  return hr;
}

HRESULT CDetectionEngineImpl::BuildResultsFromReport(const char16_t* report, CComPtr<CFormResultsImpl>& out) {
  out.Reset();
  if (!report) return E_INVALIDARG;
  if (!sink_ || !preferences_ || !service_ || !page_) return E_FAIL;
  CComPtr<IRulesDataStore> store;
  if (FAILED(service_->GetRulesDataStore(store.Put())) || !store) return E_FAIL;
  CComPtr<CFormResultsImpl> results;
  if (HRESULT started = StartResults(results); started != S_OK) {
    out = results;
    return SUCCEEDED(started) ? S_OK : started;
  }
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    Fire(ZUZ_EVENT_REPORT_BEGIN, page_.Get());
    Fire(ZUZ_EVENT_REPORT_PARSE, page_.Get());
    if (!*report) return S_OK;  // the results keep their initial forms
    CChromeResultParser parser;
    HRESULT parsed = parser.Initialize(this, store.Get());
    if (SUCCEEDED(parsed)) {
      parsed = parser.Parse(results.Get(), report, 1);
      Fire(ZUZ_EVENT_ELEMENTS_PLACED, static_cast<IFormResults*>(results.Get()));
    }
    return parsed;
  });
  out = results;
  return hr;
}
