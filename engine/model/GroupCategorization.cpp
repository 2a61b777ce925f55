#include "engine/model/GroupCategorization.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/model/CollectionUtils.h"
#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementClassifier.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/FormImpl.h"
#include "engine/model/GroupPatternCategorization.h"
#include "engine/model/InputElementImpl.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/StringCollection.h"
#include "engine/rules/URLDataItem.h"
#include "platform/win32/Rect.h"

namespace {

constexpr GUID kTraceId = MakeGuid("260265CE-1C97-40BD-9E8B-FBC1173D8393");

constexpr char16_t kAnyLanguage[] = u"anylanguage";

// Preference flags read here.
constexpr uint32_t kGroupModeFlag = 0x200;
constexpr uint32_t kNoMultiPageLoginFlag = 0x2000;
// The page's URL data flag that turns group patterns and multi-page logins off.
constexpr uint16_t kNoPatternsUrlFlag = 0x8;

constexpr uint32_t kNoElement = 0xFFFFFFFF;  // GetElementByRole found none
// The most records a login layout holds.
constexpr uint32_t kMaxLayoutRecords = 5;
constexpr uint8_t kNoFlag = 0xFF;  // a membership test that wrote no grouping flag
constexpr int32_t kTypedSubmitFlag = LoginLayoutState::kTypedSubmitFlag;

constexpr uint32_t kLoginMask = PAGE_CATEGORY_LOGIN;
constexpr uint32_t kMultiPageMask = PAGE_CATEGORY_MULTI_PAGE_LOGIN;
constexpr uint32_t kPartialLoginMask = PAGE_CATEGORY_PARTIAL_LOGIN;
constexpr uint32_t kChangeMask = PAGE_CATEGORY_CHANGE_PASSWORD;
constexpr uint32_t kPartialChangeMask = PAGE_CATEGORY_PARTIAL_CHANGE_PASSWORD;
constexpr uint32_t kLimitedChangeMask = PAGE_CATEGORY_LIMITED_CHANGE_PASSWORD;

// The data types a user name of a login group may have.
constexpr uint32_t kGroupableDataTypes[] = {1, 10, 13, 19, 23, 27, 56, 57, 58, 62, 65, 67, 75, 86, 97, 100};
// The phone parts that stand for a user name only when split over several inputs.
constexpr uint32_t kSplitGroupableDataTypes[] = {59, 60};
constexpr uint32_t kPasswordLikeDataTypes[] = {2, 3, 27, 56, 57};
// Fields that rule out a plain login at once, and those that do so in numbers.
constexpr uint32_t kStrongNonLoginDataTypes[] = {4, 7, 11, 12, 68, 69, 116};
constexpr DataTypeRange kWeakNonLoginDataTypes[] = {{14, 16}, {18, 18}, {20, 22}, {24, 25}, {28, 35},
                                                    {39, 55}, {70, 74}, {76, 94}, {101, 101}, {155, 156}};
// Group types whose value a row may split over several inputs.
constexpr uint32_t kMultiPartGroupTypes[] = {6, 7, 8, 10, 12, 17, 21, 22, 23};
// Buttons as group membership sees them.
constexpr uint32_t kButtonDataTypes[] = {6, 8, 105, 161};
constexpr uint32_t kLoginButtonDataTypes[] = {6, 8, 97};
constexpr uint32_t kChangeButtonDataTypes[] = {105, 160, 161};
// Inputs the group and layout scans never look at.
constexpr uint32_t kPassedOverDataTypes[] = {103, 104, 124};
constexpr uint32_t kLayoutSkippedDataTypes[] = {103, 104, 124, 157};

template <size_t N>
bool Listed(const uint32_t (&list)[N], uint32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

constexpr uint32_t Kind(InputType type) { return static_cast<uint32_t>(type); }

uint32_t KindOf(IInputElement* input) { return input->GetInputType(nullptr); }
uint32_t TypeOf(IInputElement* input) { return input->GetFieldType(nullptr); }
uint32_t RoleOf(IInputElement* input) { return input->GetRole(nullptr); }

RECT RectOf(IInputElement* input) {
  RECT rect{};
  if (FAILED(input->GetRect(&rect))) rect = RECT{};
  return rect;
}

bool IsButtonKind(uint32_t kind) {
  return kind == Kind(InputType::Submit) || kind == Kind(InputType::Image) || kind == Kind(InputType::Button) ||
         kind == Kind(InputType::EventObject);
}

// What a user types into: the inputs whose rectangle moves a group along.
bool IsEntryKind(uint32_t kind) {
  return kind == Kind(InputType::Text) || kind == Kind(InputType::Password) || kind == Kind(InputType::Select);
}

bool IsTextOrPassword(uint32_t kind) { return kind == Kind(InputType::Text) || kind == Kind(InputType::Password); }

bool CountOf(IElementCollection* elements, uint32_t& count) {
  count = 0;
  return elements && SUCCEEDED(elements->Count(&count));
}

// The item at `index` when it is an input; null otherwise.
CComPtr<IInputElement> InputAt(IElementCollection* elements, int64_t index) {
  if (index < 0 || index > UINT32_MAX) return {};
  return InputElementAt(elements, static_cast<uint32_t>(index));
}

uint32_t TypeAt(IElementCollection* elements, int32_t index) {
  CComPtr<IInputElement> input = InputAt(elements, index);
  return input ? TypeOf(input) : 0;
}

template <class I>
std::vector<CComPtr<I>> MembersOf(IElementCollection* collection) {
  std::vector<CComPtr<I>> members;
  uint32_t count = 0;
  if (!CountOf(collection, count)) return members;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(collection->Item(i, item.Put())) || !item) continue;
    if (CComPtr<I> member = QueryAs<I>(item.Get())) members.push_back(std::move(member));
  }
  return members;
}

// The row groups of every field set of the form, field set by field set; false when the form
// cannot list its field sets.
bool RowGroupsByFieldSet(IForm* form, std::vector<std::vector<CComPtr<IHorizontalInputGroup>>>& rows) {
  CComPtr<IElementCollection> fieldSets;
  if (FAILED(form->GetGroups(fieldSets.Put())) || !fieldSets) return false;
  for (const CComPtr<IFieldSetGroup>& fieldSet : MembersOf<IFieldSetGroup>(fieldSets.Get())) {
    CComPtr<IElementCollection> groups;
    if (FAILED(fieldSet->GetHorizontalGroups(groups.Put())) || !groups) groups.Reset();
    rows.push_back(MembersOf<IHorizontalInputGroup>(groups.Get()));
  }
  return true;
}

RECT GroupRect(IElementGroup* group) {
  RECT rect{};
  if (!group || FAILED(group->GetRect(&rect))) rect = RECT{};
  return rect;
}

// How far a placement test reaches beyond the margins: the strict scan's gap above or below the
// group, and the slack around the anchor that still holds an element. The scan index skips only
// what lies farther than these.
constexpr int64_t kStrictGroupGap = 64;
constexpr int64_t kAnchorHoldSlack = 8;

// Positions are small; the distance is taken in 64 bits so that -1 and far positions cannot wrap.
int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Whether q lies lo to hi places after p, both known.
bool LiesAfter(int32_t p, int32_t q, int32_t lo, int32_t hi) {
  return p >= 0 && q >= 0 && int64_t{q} - p >= lo && int64_t{q} - p <= hi;
}

bool InSpan(int32_t value, int32_t lo, int32_t hi) { return value >= lo && value <= hi; }

// A button record's position without its flag.
int32_t Position(int32_t record) { return record < 0 ? record : record & ~kTypedSubmitFlag; }

void WriteGroupingFlag(IInputElement* element, uint8_t flag) {
  if (auto* input = dynamic_cast<CInputElementImpl*>(element)) input->SetGroupingFlag(flag);
}

void KeepExternalSubmit(IForm* form, IInputElement* button) {
  if (auto* formImpl = dynamic_cast<CFormImpl*>(form)) formImpl->SetExternalSubmit(button);
}

bool HoldsEntryInput(IElementCollection* elements, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (CComPtr<IInputElement> input = InputAt(elements, i); input && IsEntryKind(KindOf(input))) return true;
  return false;
}

CComBSTR FirstLanguage(IForm* form) {
  CComBSTR language;
  CComPtr<IStringCollection> languages;
  uint32_t count = 0;
  if (SUCCEEDED(form->GetLanguages(languages.Put())) && languages && SUCCEEDED(languages->GetCount(&count)) &&
      count > 0 && FAILED(languages->GetAt(0, &language)))
    language.Empty();
  return language;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The categoriser and its decision sequence.

CGroupCategorization::~CGroupCategorization() = default;

HRESULT CGroupCategorization::Init(IFormResults* results, IParsePreferences* preferences, IRulesDataStore* store) {
  if (!results || !preferences || !store) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_INVALIDARG;
  }
  HRESULT hr = SetPreferences(preferences);
  if (FAILED(hr)) return hr;
  results_ = results;
  store_ = store;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    const std::span<const uint32_t> table = NonSignificantFieldTypes();
    std::set<uint32_t> defaults(table.begin(), table.end());
    exclusions_[std::u16string(kAnyLanguage)].swap(defaults);
    return S_OK;
  });
}

HRESULT CGroupCategorization::SetPreferences(IParsePreferences* preferences) {
  if (!preferences) {
    KV_TRACE_ERROR(kTraceId, 3);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    // Built aside: a second set of preferences replaces the first one's companions.
    std::set<uint32_t> companions;
    CComPtr<INumberCollection> list;
    uint32_t count = 0;
    if (SUCCEEDED(preferences->GetNumberList(list.Put())) && list && SUCCEEDED(list->GetCount(&count))) {
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        if (SUCCEEDED(list->GetAt(i, &value)) && value >= 1 && value <= 123) companions.insert(value);
      }
    }
    uint32_t flags = 0;
    preferences->GetFlags(&flags);
    uint32_t horizontal = horizontalMargin_, vertical = verticalMargin_;
    preferences->GetPreferences25To26(&horizontal, &vertical);  // GetGroupMargins
    preferences_ = preferences;
    flags_ = flags;
    groupMode_ = (flags & kGroupModeFlag) != 0;
    horizontalMargin_ = horizontal;
    verticalMargin_ = vertical;
    companionTypes_.swap(companions);
    return S_OK;
  });
}

HRESULT CGroupCategorization::CategorizeForm(IForm* form) {
  if (!form) {
    KV_TRACE_ERROR(kTraceId, 5);
    return E_INVALIDARG;
  }
  if (!preferences_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
    if (form->GetCategory(nullptr) != 0) return S_OK;  // never twice: CategorizePage resets first
    CComPtr<IElementCollection> elements;
    if (FAILED(form->GetElements(elements.Put())) || !elements) return E_FAIL;
    uint32_t count = 0;
    if (!CountOf(elements, count) || count == 0) return S_OK;
    if (CComPtr<IFormProperties> properties = QueryAs<IFormProperties>(form)) properties->ClearProperties();

    bool isLogin = false;
    if (ApplyGroupPatterns(form, elements, &isLogin)) return S_OK;  // the pattern wrote category and roles
    uint32_t category = 0;
    if (isLogin) {
      category = form->GetCategory(nullptr);
      CompleteWithExternalSubmit(form, category);
    } else {
      category = ClassifyCompactLogin(elements);
      if (category != PAGE_CATEGORY_LOGIN) {
        CComPtr<IElementCollection> reduced;
        if (FilterFormFields(elements, reduced.Put()) == S_OK && reduced) category = ClassifyCompactLogin(reduced);
      }
      if (category != PAGE_CATEGORY_LOGIN) {
        if (!HoldsEntryInput(elements, count)) return S_OK;
        category = CategorizeByGroups(form, elements);
      }
      RefineLoginFamily(form, count, category);
    }
    AddDataFormCategory(form, elements, category);
    NormalizeCategory(category);
    if (category & kOtherFamilyCategories) {
      CComPtr<IInputElement> submit;
      if (SUCCEEDED(FindOtherFormSubmit(form, submit.Put())) && submit)
        if (auto* formImpl = dynamic_cast<CFormImpl*>(form)) formImpl->SetOtherSubmit(submit);
    }
    form->SetCategory(category);
    return S_OK;
  });
}

bool CGroupCategorization::ApplyGroupPatterns(IForm* form, IElementCollection* elements, bool* isLogin) {
  *isLogin = false;
  // The rules' group patterns go first; a form they cannot read counts as no pattern.
  CGroupPatternCategorization patterns;
  if (FAILED(patterns.Init(store_.Get(), form, elements))) return false;
  patterns.SetPatternMatching(IsPatternMatchingEnabled());
  bool applied = false;
  HRESULT hr = patterns.ApplyWholeFormPatterns(applied);
  if (FAILED(hr)) KV_TRACE_INFO(kTraceId, 6, static_cast<uint32_t>(hr));
  if (applied) return true;
  if (FAILED(hr = patterns.ApplyLoginPatterns(*isLogin))) KV_TRACE_INFO(kTraceId, 7, static_cast<uint32_t>(hr));
  bool isOther = false;  // an other pattern's category stands only where no rule below writes one
  if (FAILED(hr = patterns.ApplyOtherPatterns(isOther))) KV_TRACE_INFO(kTraceId, 8, static_cast<uint32_t>(hr));
  return false;
}

void CGroupCategorization::CompleteWithExternalSubmit(IForm* form, uint32_t& category) {
  if (!(category & (kPartialLoginMask | kPartialChangeMask))) return;
  RECT rect{};
  if (!GetRoleRect(form, category, &rect)) return;
  const bool login = (category & kPartialLoginMask) != 0;
  CComPtr<IInputElement> button;
  if (FAILED(FindExternalSubmit(rect, login, button.Put())) || !button) return;
  button->SetRole(login ? 4 : 6);
  KeepExternalSubmit(form, button);
  category = login ? (category & ~kPartialLoginMask) | kLoginMask : (category & ~kPartialChangeMask) | kChangeMask;
  form->SetCategory(category);
}

void CGroupCategorization::RefineLoginFamily(IForm* form, uint32_t count, uint32_t& category) {
  if (!(category & kLoginFamilyCategories)) CategorizeByFieldSetRows(form, &category);
  if (category & kLoginFamilyCategories) {
    SpreadRoleOverRow(1, form, count);
    SpreadRoleOverRow(2, form, count);
    if (!(category & kMultiPageMask)) return;
  }
  CategorizeByRowLayouts(form, &category);
  if (!(category & kPartialLoginMask)) return;
  // User name, password and submit close together in element order make a whole login.
  auto indexOf = [form](uint32_t role) -> int64_t {
    CComPtr<IInputElement> input;
    const uint32_t index = form->GetElementByRole(role, 0, input.Put());
    return index == kNoElement ? -1 : int64_t{index};
  };
  const int64_t user = indexOf(1), password = indexOf(2), submit = indexOf(4);
  if (user < 0 || password < 0 || submit < 0) return;
  if (Distance(user, password) <= 4 && (Distance(user, submit) <= 6 || Distance(password, submit) <= 6))
    category |= kLoginMask;
}

void CGroupCategorization::AddDataFormCategory(IForm* form, IElementCollection* elements, uint32_t& category) {
  const CComBSTR language = FirstLanguage(form);
  uint32_t count = 0;
  CountOf(elements, count);
  uint32_t significant = 0;
  bool passwordWithRole = false, passwordWithoutRole = false, hasDataSubmit = false;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input) continue;
    bool hasRole = false;
    if (IsSignificantField(input, language.IsEmpty() ? nullptr : language.m_str, &hasRole) && !hasRole)
      ++significant;
    const uint32_t dataType = TypeOf(input);
    if (dataType == DATA_TYPE_PASSWORD || dataType == 4) (RoleOf(input) ? passwordWithRole : passwordWithoutRole) = true;
    if (dataType == 7) hasDataSubmit = true;
  }
  uint32_t low = 3, high = 150;
  preferences_->GetPreferences17To18(&low, &high);  // GetSignificantFieldRange
  const bool registration = !passwordWithRole && passwordWithoutRole && hasDataSubmit;
  if (significant >= low && significant <= high)
    category |= registration ? PAGE_CATEGORY_REGISTRATION : PAGE_CATEGORY_CARDS;
  else if (significant >= 1)
    category |= registration ? PAGE_CATEGORY_PARTIAL_REGISTRATION : PAGE_CATEGORY_PARTIAL_CARDS;
}

void CGroupCategorization::NormalizeCategory(uint32_t& category) const {
  if (category != PAGE_CATEGORY_UNKNOWN) category &= ~PAGE_CATEGORY_UNKNOWN;
  if (category & (PAGE_CATEGORY_CARDS | PAGE_CATEGORY_REGISTRATION))
    category &= ~(kMultiPageMask | PAGE_CATEGORY_PARTIAL_CARDS);
  if (category & kLoginMask) category &= ~(kMultiPageMask | kPartialLoginMask);
  if (category & kPartialLoginMask) category &= ~kMultiPageMask;
  if (category & kChangeMask) category &= ~(kPartialChangeMask | kLimitedChangeMask);
  if (category & kPartialChangeMask) category &= ~kLimitedChangeMask;
  if (flags_ & kNoMultiPageLoginFlag) category &= ~kMultiPageMask;
}

HRESULT CGroupCategorization::CategorizePage(IFormResults* results) {
  if (!results) {
    KV_TRACE_ERROR(kTraceId, 9);
    return E_INVALIDARG;
  }
  if (!preferences_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 16, [&]() -> HRESULT {
    CComPtr<IForm> current;
    if (FAILED(results->GetCurrentForm(current.Put())) || !current) return E_FAIL;
    ResetResultsCategories(results);
    CategorizeForm(current);
    uint32_t category = current->GetCategory(nullptr);
    constexpr uint32_t kPartialAnswers = PAGE_CATEGORY_PARTIAL_CARDS | kPartialChangeMask | kLimitedChangeMask;
    if (groupMode_ && (category & kPartialAnswers)) {
      // Once more as a single collection, every group test passing; on again however it ends.
      struct GroupModeBack {
        bool& mode;
        ~GroupModeBack() { mode = true; }
      } back{groupMode_};
      groupMode_ = false;
      ResetResultsCategories(results);
      ResetFormCategory(current);
      CategorizeForm(current);
      category = current->GetCategory(nullptr);
    }
    if (category & (kLoginMask | kChangeMask)) {
      if (CComPtr<IPageWideFormCommit> commit = QueryAs<IPageWideFormCommit>(results)) commit->CommitCurrentForm();
      return S_OK;
    }
    CComPtr<IElementCollection> forms;
    if (FAILED(results->GetForms(forms.Put())) || !forms) return E_FAIL;
    ResetResultsCategories(results);
    for (const CComPtr<IForm>& form : MembersOf<IForm>(forms.Get())) CategorizeForm(form);
    return S_OK;
  });
}

bool CGroupCategorization::IsGroupableField(IInputElement* element) const {
  if (!element || !IsTextOrPassword(KindOf(element))) return false;
  const uint32_t dataType = TypeOf(element);
  return Listed(kGroupableDataTypes, dataType) ||
         (Listed(kSplitGroupableDataTypes, dataType) && element->GetSpanCount(nullptr) > 1);
}

bool CGroupCategorization::IsPasswordLikeField(IInputElement* element) const {
  if (!element) return false;
  const uint32_t dataType = TypeOf(element);
  return (KindOf(element) == Kind(InputType::Password) || dataType == DATA_TYPE_PASSWORD_LIKE) &&
         Listed(kPasswordLikeDataTypes, dataType);
}

bool CGroupCategorization::IsCompanionDataType(IInputElement* element) const {
  return element && companionTypes_.count(TypeOf(element)) != 0;
}

bool CGroupCategorization::IsSignificantField(IInputElement* element, const char16_t* language, bool* hasRole) const {
  if (hasRole) *hasRole = false;
  if (!element) return false;
  const uint32_t dataType = TypeOf(element);
  if (dataType == 0 || dataType == DATA_TYPE_NOT_A_FIELD) return false;
  const uint32_t kind = KindOf(element);
  if (kind != Kind(InputType::Text) && kind != Kind(InputType::TextArea) && kind != Kind(InputType::Password) &&
      kind != Kind(InputType::Radio) && kind != Kind(InputType::Select))
    return false;
  auto excluded = [&](std::u16string_view key) {
    auto found = exclusions_.find(key);
    return found != exclusions_.end() && found->second.count(dataType) != 0;
  };
  if (excluded(kAnyLanguage) || (language && *language && excluded(language))) return false;
  // The submit role is no reason to leave a field out.
  if (hasRole) *hasRole = (RoleOf(element) & ~uint32_t{4}) != 0;
  return true;
}

bool CGroupCategorization::IsPatternMatchingEnabled() {
  if (patternMatching_ != 0xFF) return patternMatching_ != 0;
  bool enabled = (flags_ & kNoMultiPageLoginFlag) == 0;
  if (enabled && results_ && store_) {
    CComBSTR name;
    CComPtr<IURLDataItem> item;
    if (SUCCEEDED(results_->GetName(&name)) && name && SUCCEEDED(store_->LookupUrlBasedData(name, item.Put())) && item)
      enabled = (item->GetFlags(nullptr) & kNoPatternsUrlFlag) == 0;
  }
  patternMatching_ = enabled ? 1 : 0;
  return enabled;
}

HRESULT CGroupCategorization::ResetResultsCategories(IFormResults* results) {
  if (!results) return E_INVALIDARG;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return E_FAIL;
  for (const CComPtr<IForm>& form : MembersOf<IForm>(forms.Get())) ResetFormCategory(form);
  return S_OK;
}

HRESULT CGroupCategorization::ResetFormCategory(IForm* form) {
  if (!form) return E_INVALIDARG;
  form->SetCategory(0);
  CComPtr<IElementCollection> elements;
  if (FAILED(form->GetElements(elements.Put())) || !elements) return E_FAIL;
  for (const CComPtr<IInputElement>& input : MembersOf<IInputElement>(elements.Get())) input->SetRole(0);
  return S_OK;
}

HRESULT CGroupCategorization::FindOtherFormSubmit(IForm* form, IInputElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!form) return E_INVALIDARG;
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  if (FAILED(form->GetElements(elements.Put())) || !CountOf(elements, count)) return E_FAIL;
  CComPtr<IInputElement> image;  // the last in page order is the first met from the end
  for (uint32_t i = count; i-- > 0;) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input || TypeOf(input) != 7) continue;
    const uint32_t kind = KindOf(input);
    if (kind == Kind(InputType::Submit) || kind == Kind(InputType::Button)) {
      *element = input.Detach();
      return S_OK;
    }
    if (!image && (kind == Kind(InputType::Image) || kind == Kind(InputType::EventObject))) image = input;
  }
  if (!image) return E_FAIL;
  *element = image.Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Field groups.

uint32_t CGroupCategorization::ClassifyGroup(IForm* form, IElementCollection* group) {
  const uint32_t compact = ClassifyCompactLogin(group);
  return compact == PAGE_CATEGORY_UNKNOWN ? ClassifyLoginLayout(form, group) : compact;
}

namespace {

// Every item of the collection as an input, null where it is none.
std::vector<CComPtr<IInputElement>> ReadInputs(IElementCollection* elements) {
  std::vector<CComPtr<IInputElement>> inputs;
  uint32_t count = 0;
  if (!CountOf(elements, count)) return inputs;
  inputs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) inputs.push_back(InputAt(elements, i));
  return inputs;
}

}  // namespace

const std::vector<CComPtr<IInputElement>>& CGroupCategorization::ScanInputs(
    IElementCollection* elements, std::vector<CComPtr<IInputElement>>& local) const {
  if (elements && elements == scannedElements_.Get()) return scannedInputs_;
  local = ReadInputs(elements);
  return local;
}

void CGroupCategorization::ReadScannedInputs(IElementCollection* elements) {
  ForgetScannedInputs();
  if (!elements) return;
  scannedInputs_ = ReadInputs(elements);
  scannedElements_ = elements;
  groupableSeen_ = std::any_of(scannedInputs_.begin(), scannedInputs_.end(),
                               [this](const CComPtr<IInputElement>& input) { return IsGroupableField(input); });
  IndexScannedInputs();
}

void CGroupCategorization::ForgetScannedInputs() {
  scannedElements_.Reset();
  scannedInputs_.clear();
  scanIndex_.Clear();
  groupableSeen_ = true;
  ownersForm_.Reset();
  rowOwners_.clear();
  ownersRead_ = false;
}

void CGroupCategorization::IndexScannedInputs() {
  std::vector<CGroupCategorizationIndex::Entry> entries(scannedInputs_.size());
  // The edges are indexed where passwords of other edges may follow one another in a loose chain.
  const RECT* password = nullptr;
  bool columns = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    IInputElement* input = scannedInputs_[i].Get();
    if (!input) continue;
    CGroupCategorizationIndex::Entry& entry = entries[i];
    entry.present = true;
    entry.rect = RectOf(input);
    const uint32_t kind = KindOf(input), dataType = TypeOf(input);
    if (dataType == DATA_TYPE_PASSWORD || kind == Kind(InputType::Password) || dataType == DATA_TYPE_PASSWORD_LIKE) {
      if (!password) password = &entry.rect;
      else columns = columns || password->left != entry.rect.left || password->right != entry.rect.right;
    }
    // A role gives an untyped input a button's type.
    entry.rowButton = dataType == 0 || Listed(kButtonDataTypes, dataType);
    // Far from the group, an entry or a text area is refused before any flag is taken; anything
    // else takes the loose test's flag. Only a login button may wait in the strict scan, and only
    // an untyped input takes another type while the groups are read.
    if (IsEntryKind(kind) || kind == Kind(InputType::TextArea)) continue;
    entry.reach = CGroupCategorizationIndex::kLooseAnywhere;
    if (IsButtonKind(kind) && (dataType == 0 || Listed(kLoginButtonDataTypes, dataType)))
      entry.reach |= CGroupCategorizationIndex::kStrictAnywhere;
  }
  scanIndex_.Build(entries, ScanSlack(), columns);
}

int64_t CGroupCategorization::ScanSlack() const {
  // The farthest any placement test reaches above or below the anchor or the running rectangle.
  return std::max<int64_t>(verticalMargin_, kStrictGroupGap) + kAnchorHoldSlack;
}

namespace {

// The inputs read for the group scans are let go when the scans are done.
struct ScannedInputsBack {
  CGroupCategorization& categorizer;
  ~ScannedInputsBack() { categorizer.ForgetScannedInputs(); }
};

}  // namespace

uint32_t CGroupCategorization::CategorizeByGroups(IForm* form, IElementCollection* elements) {
  if (!form || !elements) return 0;
  if (!groupMode_) return ClassifyGroup(form, elements);
  uint32_t count = 0;
  CountOf(elements, count);
  // The collection does not change while its groups are built and read.
  ScannedInputsBack scannedBack{*this};
  ReadScannedInputs(elements);
  if (FindPasswordField(elements, 0, count, nullptr) >= 0) return CategorizeByPasswordGroups(form, elements, count);
  if (count <= 1) return 0;
  return CategorizeByUserGroups(form, elements, count);
}

// ---------------------------------------------------------------------------------------------
// Groups around passwords, and around user names in a form without a password.
//
// Every password, or every input that could be a user name, anchors a group of its own, and each
// group's scans run over the whole form: on a long form, read as it stands, that costs the square
// of its size. A group with more user names than a login layout holds is no login
// (ClassifyLoginLayout answers nothing and writes no role), so its scans stop there; a loose group
// around a password is known to be no login from its first few members where nothing in the form
// can be a user name, and no group of a form without a password or a login button can be one, so
// those are not built. The loose scans also leave grouping flags on every input they test, the
// last scan's staying: those are written at the end, last scan first, each input once, with the
// roles and types each scan saw put back while it runs again.

// One direction of a group's scan, one element at a time.
struct CGroupCategorization::GroupScan {
  GroupScan(uint32_t anchor, const RECT& anchorRect, bool strict, bool backward)
      : anchorRect(anchorRect), running(anchorRect), next(int64_t{anchor} + (backward ? -1 : 1)), strict(strict),
        backward(backward) {}
  bool AtEnd(uint32_t count) const { return next < 0 || next >= int64_t{count}; }
  // A button still waiting at the end joins.
  void Finish(std::vector<CComPtr<IInputElement>>& members) {
    if (waiting >= 0) members.push_back(waitingInput);
    waiting = -1;
    waitingInput.Reset();
  }

  RECT anchorRect;
  RECT running;  // the rectangle of the last entry that joined
  int64_t next;  // the position tested next
  bool strict;
  bool backward;
  int32_t waiting = -1;  // a button that did not belong, kept for the next element
  CComPtr<IInputElement> waitingInput;
  // What SkipInert last measured: the windows of the anchor and of `windowRect`, the running
  // rectangle then.
  bool measured = false;
  RECT windowRect{};
  CGroupCategorizationIndex::Window anchorWindow{}, runningWindow{};
};

// A role SetElementRole wrote, with the type it implied.
struct CGroupCategorization::RoleChange {
  CComPtr<IInputElement> input;
  uint32_t oldRole, oldType, newRole, newType;
};

// A loose scan whose grouping flags are still to be written: its anchor, and the roles it saw
// (the changes logged before it).
struct CGroupCategorization::DeferredFlags {
  uint32_t anchor;
  RECT anchorRect;
  size_t changesBefore;
};

// The loose scans of one grouping pass, their flags written at its end: the roles written
// meanwhile are logged, so that each scan is replayed as it saw the form.
struct CGroupCategorization::DeferredScans {
  explicit DeferredScans(CGroupCategorization& owner) : owner(owner) { owner.roleLog_ = &changes; }
  ~DeferredScans() { owner.roleLog_ = nullptr; }
  DeferredScans(const DeferredScans&) = delete;
  DeferredScans& operator=(const DeferredScans&) = delete;
  void Add(uint32_t anchor, const RECT& anchorRect) {
    scans.push_back(DeferredFlags{anchor, anchorRect, changes.size()});
  }
  void Write(IElementCollection* elements, uint32_t count) {
    owner.roleLog_ = nullptr;
    owner.WriteDeferredFlags(elements, count, scans, changes);
  }

  CGroupCategorization& owner;
  std::vector<RoleChange> changes;
  std::vector<DeferredFlags> scans;
};

// The last loose group around a password, by position, for the next one. After an entry joins, a
// scan holds that entry's rectangle and no waiting button, so two loose scans that both take in
// the same entry go on alike past it where nothing past the entry lies within reach of either
// anchor, and no role or type has changed since the last group was scanned: the anchor is read
// only for elements near it and for its columns, which tell an element apart only by a button's
// row or by an edge between the two anchors' reaches beside them. The next group is then scanned
// only up to the entries where it meets the last one, each way, and an equal group is read as the
// last one was: nothing it reads has changed.
struct CGroupCategorization::LooseChain {
  enum : uint8_t { kOut = 0, kMember = 1, kJoinedEntry = 2 };

  // What the last group holds at `position`.
  uint8_t At(int64_t position) const {
    if (position == int64_t{anchor}) return kMember;
    return position < int64_t{anchor} ? before[static_cast<size_t>(position)] : after[static_cast<size_t>(position)];
  }
  // The role log's entries that changed a role or a type, counted up to its end.
  size_t Changes(const std::vector<RoleChange>& log) {
    for (; logRead < log.size(); ++logRead)
      changes += log[logRead].oldRole != log[logRead].newRole || log[logRead].oldType != log[logRead].newType;
    return changes;
  }

  bool scanned = false;
  uint32_t anchor = 0;
  RECT anchorRect{};
  // The backward scan's positions below the anchor and the forward scan's above it.
  std::vector<uint8_t> before, after;
  size_t members = 0;    // besides the anchor
  size_t scannedAt = 0;  // the changes counted when the group was scanned
  // The last group's reading, where it was read or taken over; one that changed a role or a type
  // ends the chain, since the next group no longer follows.
  bool readingHeld = false;
  uint32_t reading = PAGE_CATEGORY_UNKNOWN;
  size_t logRead = 0, changes = 0;
};

void CGroupCategorization::SkipInert(GroupScan& scan, IElementCollection* elements) const {
  // A waiting button joins with whatever is tested next, and without group mode everything joins.
  if (scan.waiting >= 0 || !groupMode_ || !elements || elements != scannedElements_.Get() ||
      scanIndex_.Count() != scannedInputs_.size())
    return;
  if (!scan.measured || !EqualRect(scan.windowRect, scan.running)) {
    if (!scan.measured) scan.anchorWindow = scanIndex_.Around(scan.anchorRect);
    scan.measured = true;
    scan.windowRect = scan.running;
    scan.runningWindow = scanIndex_.Around(scan.running);
  }
  scan.next = scanIndex_.NextToTest(scan.next, scan.backward, scan.strict, scan.anchorWindow, scan.runningWindow);
}

uint32_t CGroupCategorization::CategorizeByPasswordGroups(IForm* form, IElementCollection* elements, uint32_t count) {
  // The loose scans' grouping flags are written at the end, as for user groups, so that a loose
  // group whose reading is known beforehand need not be built.
  DeferredScans looseScans(*this);
  LooseChain chain;
  uint32_t accumulated = 0;
  for (uint32_t from = 0;;) {
    const int32_t password = FindPasswordField(elements, from, count, nullptr);
    if (password < 0) break;
    uint32_t answer = PAGE_CATEGORY_UNKNOWN;
    CComPtr<IElementCollection> strict;
    if (SUCCEEDED(BuildLoginGroup(password, form, elements, true, strict.Put())) && strict)
      answer = ClassifyGroup(form, strict);
    CComPtr<IInputElement> anchorInput;
    RECT anchorRect{};
    if (answer != kLoginMask && answer != kChangeMask &&
        SUCCEEDED(GetGroupAnchor(password, form, elements, anchorInput, anchorRect))) {
      const uint32_t anchor = static_cast<uint32_t>(password);
      looseScans.Add(anchor, anchorRect);
      uint32_t wider = PAGE_CATEGORY_UNKNOWN;
      if (!IsLooseGroupNoLogin(anchor, anchorInput, anchorRect, elements, count) &&
          ReadLooseGroup(chain, anchor, anchorInput, anchorRect, form, elements, count, looseScans.changes, wider)) {
        if (wider & (kLoginMask | kPartialLoginMask))
          answer = wider;
        else if ((wider & (kMultiPageMask | kChangeMask | kPartialChangeMask)) && !(answer & kLoginFamilyCategories))
          answer = wider;
        else if ((answer & kPartialChangeMask) && (wider & kChangeMask))
          answer = (answer & ~kPartialChangeMask) | kChangeMask;
      }
    }
    if (answer != PAGE_CATEGORY_UNKNOWN) accumulated |= answer;
    from = static_cast<uint32_t>(password) + 1;
  }
  looseScans.Write(elements, count);
  return accumulated;
}

bool CGroupCategorization::ReadLooseGroup(LooseChain& chain, uint32_t anchor, IInputElement* anchorInput,
                                          const RECT& anchorRect, IForm* form, IElementCollection* elements,
                                          uint32_t count, const std::vector<RoleChange>& log, uint32_t& wider) {
  if (!groupMode_ || !elements || elements != scannedElements_.Get() || scannedInputs_.size() != count ||
      scanIndex_.Count() != count || anchor >= count) {
    chain.scanned = chain.readingHeld = false;
    CComPtr<IElementCollection> loose;
    if (BuildGroup(anchor, anchorInput, anchorRect, elements, count, false, false, loose.Put()) != GroupBuild::kBuilt)
      return false;
    wider = ClassifyGroup(form, loose);
    return true;
  }
  bool same = false;
  if (!ScanLooseGroup(chain, anchor, anchorRect, elements, count, chain.Changes(log), same)) {
    chain.readingHeld = false;
    return false;
  }
  const size_t members = chain.members;
  if (members == 0) {
    chain.readingHeld = false;
    return false;
  }
  if (same && chain.readingHeld) {
    wider = chain.reading;
    return true;
  }
  CComPtr<IElementCollection> group;
  const bool built = RunGuarded(false, kTraceId, 10, [&] {
    std::vector<CComPtr<IInputElement>> list;
    list.reserve(members + 1);
    for (uint32_t position = 0; position < count; ++position)
      if (position == anchor) list.emplace_back(anchorInput);
      else if (chain.At(position) != LooseChain::kOut) list.push_back(scannedInputs_[position]);
    return CCollectionImpl::Create(list, group.Put()) == S_OK && group;
  });
  if (!built) {
    chain.readingHeld = false;
    return false;
  }
  wider = ClassifyGroup(form, group);
  chain.readingHeld = true;
  chain.reading = wider;
  return true;
}

bool CGroupCategorization::ScanLooseGroup(LooseChain& chain, uint32_t anchor, const RECT& anchorRect,
                                          IElementCollection* elements, uint32_t count, size_t changes, bool& same) {
  const bool follows = chain.scanned && chain.scannedAt == changes && anchor > chain.anchor;
  const bool sameColumns = chain.anchorRect.left == anchorRect.left && chain.anchorRect.right == anchorRect.right;
  // Far from both anchors, their edges tell an element apart only through the loose test's reach
  // beside them, and through the group's row widened by them for a button.
  const int64_t horizontal = horizontalMargin_;
  const int64_t lastLeftReach = std::max<int64_t>(int64_t{chain.anchorRect.left} - horizontal, 0),
                leftReach = std::max<int64_t>(int64_t{anchorRect.left} - horizontal, 0),
                lastRightReach = int64_t{chain.anchorRect.right} + horizontal,
                rightReach = int64_t{anchorRect.right} + horizontal;
  const CGroupCategorizationIndex::Columns columns{
      std::min(lastLeftReach, leftReach), std::max(lastLeftReach, leftReach), std::min(lastRightReach, rightReach),
      std::max(lastRightReach, rightReach)};
  chain.scanned = false;
  same = follows;  // the group holds what the last one held
  size_t members = follows ? chain.members : 0;
  const bool scanned = RunGuarded(false, kTraceId, 10, [&] {
    if (!follows) {
      chain.before.assign(count, LooseChain::kOut);
      chain.after.assign(count, LooseChain::kOut);
    }
    const CGroupCategorizationIndex::Window lastReach = scanIndex_.Around(chain.anchorRect),
                                            reach = scanIndex_.Around(anchorRect);
    std::vector<CComPtr<IInputElement>> pushed;
    std::vector<std::pair<int64_t, uint8_t>> joined;
    for (const bool backward : {true, false}) {
      GroupScan scan(anchor, anchorRect, false, backward);
      joined.clear();
      int64_t met = -1;  // the entry where the last group's scan takes over
      for (SkipInert(scan, elements);; SkipInert(scan, elements)) {
        if (scan.AtEnd(count)) {
          if (scan.waiting >= 0) joined.emplace_back(scan.waiting, LooseChain::kMember);
          break;
        }
        const int64_t at = scan.next;
        const int32_t waiting = scan.waiting;
        pushed.clear();
        uint8_t flag = kNoFlag;  // written later, by WriteDeferredFlags
        const bool joins = ScanGroupElement(scan, elements, scannedInputs_, &pushed, &flag);
        if (waiting >= 0 && pushed.size() > (joins ? 1u : 0u)) joined.emplace_back(waiting, LooseChain::kMember);
        if (!joins) continue;
        const bool entry = IsEntryKind(KindOf(scannedInputs_[static_cast<size_t>(at)]));
        joined.emplace_back(at, entry ? LooseChain::kJoinedEntry : LooseChain::kMember);
        // Looking back, the last anchor lies past any entry that follows it, and within its own reach.
        if (follows && entry && chain.At(at) == LooseChain::kJoinedEntry) {
          const int64_t restLow = backward ? 0 : at + 1, restHigh = backward ? at - 1 : int64_t{count} - 1;
          if (!scanIndex_.AnyMeets(restLow, restHigh, lastReach) && !scanIndex_.AnyMeets(restLow, restHigh, reach) &&
              (sameColumns || !scanIndex_.AnyInColumns(restLow, restHigh, columns))) {
            met = at;
            break;
          }
        }
      }
      // The part scanned anew, compared with the last group there and written over it.
      const int64_t low = backward ? (met >= 0 ? met : 0) : int64_t{anchor} + 1;
      const int64_t high = backward ? int64_t{anchor} - 1 : (met >= 0 ? met : int64_t{count} - 1);
      if (low > high) continue;
      std::vector<uint8_t> codes(static_cast<size_t>(high - low + 1), LooseChain::kOut);
      for (const auto& [position, code] : joined) codes[static_cast<size_t>(position - low)] = code;
      std::vector<uint8_t>& kept = backward ? chain.before : chain.after;
      for (int64_t position = low; position <= high; ++position) {
        const uint8_t code = codes[static_cast<size_t>(position - low)];
        if (follows) {
          const bool was = chain.At(position) != LooseChain::kOut;
          same = same && was == (code != LooseChain::kOut);
          if (was && position != int64_t{chain.anchor}) --members;
        }
        members += code != LooseChain::kOut;
        kept[static_cast<size_t>(position)] = code;
      }
    }
    if (follows && chain.after[anchor] != LooseChain::kOut) {
      --members;  // the new anchor, counted as the last group's member
    } else if (follows) {
      same = false;
    }
    return true;
  });
  if (!scanned) return false;
  chain.scanned = true;
  chain.anchor = anchor;
  chain.anchorRect = anchorRect;
  chain.members = members;
  chain.scannedAt = changes;
  return true;
}

std::vector<std::vector<uint32_t>> CGroupCategorization::ScanLooseGroups(IForm* form, IElementCollection* elements) {
  std::vector<std::vector<uint32_t>> groups;
  uint32_t count = 0;
  if (!form || !elements || !CountOf(elements, count)) return groups;
  ScannedInputsBack scannedBack{*this};
  ReadScannedInputs(elements);
  // The chain holds only over the indexed inputs in group mode, as ReadLooseGroup takes it.
  if (!groupMode_ || scannedInputs_.size() != count || scanIndex_.Count() != count) return groups;
  LooseChain chain;
  for (uint32_t from = 0;;) {
    const int32_t password = FindPasswordField(elements, from, count, nullptr);
    if (password < 0) break;
    from = static_cast<uint32_t>(password) + 1;
    const uint32_t anchor = static_cast<uint32_t>(password);
    CComPtr<IInputElement> anchorInput;
    RECT anchorRect{};
    std::vector<uint32_t>& members = groups.emplace_back();
    bool same = false;
    if (FAILED(GetGroupAnchor(anchor, form, elements, anchorInput, anchorRect)) ||
        !ScanLooseGroup(chain, anchor, anchorRect, elements, count, 0, same) || chain.members == 0)
      continue;
    for (uint32_t position = 0; position < count; ++position)
      if (chain.At(position) != LooseChain::kOut) members.push_back(position);
  }
  return groups;
}

bool CGroupCategorization::IsSureNonLoginField(IInputElement* element) const {
  // A data submit counts only after two others, a companion last name only after no name, and the
  // skipped types not at all.
  const uint32_t dataType = TypeOf(element);
  if (dataType == 7 || dataType == DATA_TYPE_LAST_NAME || Listed(kLayoutSkippedDataTypes, dataType)) return false;
  return IsNonLoginField(element, 0, nullptr);
}

bool CGroupCategorization::IsLooseGroupNoLogin(uint32_t anchor, IInputElement* anchorInput, const RECT& anchorRect,
                                               IElementCollection* elements, uint32_t count) {
  // Two such fields keep the layout scan's count of non-login fields above one (only a data submit
  // is ever taken back), so the group is read by the change-password rules alone, and with no user
  // name each of them answers nothing; the compact layout fails on them as well. How many steps
  // the scans may take to find them.
  constexpr uint32_t kLookAhead = 16;
  if (groupableSeen_ || !groupMode_ || !(flags_ & kGroupModeFlag) || !elements || elements != scannedElements_.Get() ||
      scannedInputs_.size() != count)
    return false;
  uint32_t found = IsSureNonLoginField(anchorInput) ? 1 : 0;
  std::vector<CComPtr<IInputElement>> members;
  for (const bool backward : {true, false}) {
    GroupScan scan(anchor, anchorRect, false, backward);
    uint8_t flag = kNoFlag;  // the scan runs again when the flags are written
    for (uint32_t step = 0; found < 2 && step < kLookAhead; ++step) {
      SkipInert(scan, elements);
      members.clear();
      if (scan.AtEnd(count)) {
        scan.Finish(members);
        step = kLookAhead;
      } else {
        ScanGroupElement(scan, elements, scannedInputs_, &members, &flag);
      }
      for (const CComPtr<IInputElement>& member : members) found += IsSureNonLoginField(member) ? 1 : 0;
    }
  }
  return found >= 2;
}

bool CGroupCategorization::CanUserGroupsLogIn(IElementCollection* elements) const {
  // Without a password or a login button the layout scan finds at most a user name, which in
  // group mode is no login without a button close to it; no role is written, so nothing changes
  // from one group to the next.
  if (!groupMode_ || !(flags_ & kGroupModeFlag) || !elements || elements != scannedElements_.Get()) return true;
  for (const CComPtr<IInputElement>& input : scannedInputs_) {
    if (!input) continue;
    if (IsRoleCandidate(input, 2, true) || (IsButtonKind(KindOf(input)) && IsRoleCandidate(input, 4, false)))
      return true;
  }
  return false;
}

uint32_t CGroupCategorization::CategorizeByUserGroups(IForm* form, IElementCollection* elements, uint32_t count) {
  DeferredScans looseScans(*this);
  // Where no group can log in, each answers nothing and only its loose scan's flags are left.
  const bool canLogIn = CanUserGroupsLogIn(elements);
  uint32_t accumulated = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!IsGroupableField(input)) continue;
    uint32_t answer = PAGE_CATEGORY_UNKNOWN;
    CComPtr<IInputElement> anchorInput;
    RECT anchorRect{};
    if (FAILED(GetGroupAnchor(i, form, elements, anchorInput, anchorRect))) continue;  // no group, no flags
    if (!canLogIn) {
      looseScans.Add(i, anchorRect);
      continue;
    }
    CComPtr<IElementCollection> strict;
    if (BuildGroup(i, anchorInput, anchorRect, elements, count, true, true, strict.Put()) == GroupBuild::kBuilt)
      answer = ClassifyLoginLayout(form, strict);
    if (answer == PAGE_CATEGORY_UNKNOWN || answer == kMultiPageMask) {
      looseScans.Add(i, anchorRect);
      CComPtr<IElementCollection> loose;
      const GroupBuild built = BuildGroup(i, anchorInput, anchorRect, elements, count, false, true, loose.Put());
      if (built != GroupBuild::kNone) {
        const uint32_t wider = built == GroupBuild::kBuilt ? ClassifyLoginLayout(form, loose) : PAGE_CATEGORY_UNKNOWN;
        answer = (wider == PAGE_CATEGORY_UNKNOWN && answer == kMultiPageMask) ? kMultiPageMask : wider;
      }
    }
    if (answer != PAGE_CATEGORY_UNKNOWN) accumulated |= answer;
  }
  looseScans.Write(elements, count);
  return accumulated;
}

bool CGroupCategorization::CountsAsUserRecord(IInputElement* element) const {
  // No groupable type is the last name whose reading depends on the type before it.
  return IsGroupableField(element) && !Listed(kLayoutSkippedDataTypes, TypeOf(element)) &&
         !IsNonLoginField(element, 0, nullptr);
}

CGroupCategorization::GroupBuild CGroupCategorization::BuildGroup(uint32_t anchor, IInputElement* anchorInput,
                                                                  const RECT& anchorRect, IElementCollection* elements,
                                                                  uint32_t count, bool strict, bool cutAtRecords,
                                                                  IElementCollection** group) {
  *group = nullptr;
  GroupBuild built = GroupBuild::kNone;
  RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    built = CollectGroup(anchor, anchorInput, anchorRect, elements, count, strict, cutAtRecords, group);
    return S_OK;
  });
  return built;
}

CGroupCategorization::GroupBuild CGroupCategorization::CollectGroup(uint32_t anchor, IInputElement* anchorInput,
                                                                    const RECT& anchorRect,
                                                                    IElementCollection* elements, uint32_t count,
                                                                    bool strict, bool cutAtRecords,
                                                                    IElementCollection** group) {
  std::vector<CComPtr<IInputElement>> before, after, local;
  const std::vector<CComPtr<IInputElement>>& inputs = ScanInputs(elements, local);
  if (inputs.size() != count) return GroupBuild::kNone;
  uint32_t records = cutAtRecords && CountsAsUserRecord(anchorInput) ? 1 : 0;
  auto run = [&](GroupScan& scan, std::vector<CComPtr<IInputElement>>& members) {
    uint8_t flag = kNoFlag;  // written later, by WriteDeferredFlags
    for (SkipInert(scan, elements); !scan.AtEnd(count); SkipInert(scan, elements)) {
      const size_t had = members.size();
      ScanGroupElement(scan, elements, inputs, &members, &flag);
      if (!cutAtRecords) continue;
      for (size_t m = had; m < members.size(); ++m) records += CountsAsUserRecord(members[m]) ? 1 : 0;
      if (records > kMaxLayoutRecords) return false;
    }
    scan.Finish(members);  // a waiting button is no user name
    return true;
  };
  GroupScan backward(anchor, anchorRect, strict, true), forward(anchor, anchorRect, strict, false);
  if (!run(backward, before) || !run(forward, after)) return GroupBuild::kTooLarge;
  if (before.size() + after.size() == 0) return GroupBuild::kNone;
  std::vector<CComPtr<IInputElement>> members(before.rbegin(), before.rend());
  members.push_back(anchorInput);
  members.insert(members.end(), after.begin(), after.end());
  return CCollectionImpl::Create(members, group) == S_OK && *group ? GroupBuild::kBuilt : GroupBuild::kNone;
}

void CGroupCategorization::WriteDeferredFlags(IElementCollection* elements, uint32_t count,
                                              const std::vector<DeferredFlags>& scans,
                                              std::vector<RoleChange>& changes) {
  if (scans.empty()) return;
  std::vector<CComPtr<IInputElement>> local;
  const std::vector<CComPtr<IInputElement>>& inputs = ScanInputs(elements, local);
  if (inputs.size() != count) return;
  // Inputs no scan writes are taken as written, so that a scan can stop where nothing is left.
  std::set<IInputElement*> changed;
  for (const RoleChange& change : changes) changed.insert(change.input.Get());
  std::vector<uint8_t> written(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    IInputElement* input = inputs[i].Get();
    if (!input) {
      written[i] = 1;
      continue;
    }
    const uint32_t dataType = TypeOf(input), kind = KindOf(input);
    if (Listed(kPassedOverDataTypes, dataType) || dataType == 95 || dataType == 157 ||
        (dataType == 0 && (kind == Kind(InputType::Image) || kind == Kind(InputType::EventObject)) &&
         !changed.count(input)))
      written[i] = 1;
  }
  int64_t low = 0, high = int64_t{count} - 1;  // the first and last input still to write
  auto settle = [&] {
    while (low <= high && written[low]) ++low;
    while (high >= low && written[high]) --high;
  };
  settle();
  // A scan passes over an input already written that cannot change its course (no entry, text
  // area or possible login button): it goes on from the next input that can, or the next one
  // still to be written that it tests wherever it lies. On a long form most scans then end near
  // their anchor instead of walking every button of the form again.
  const bool indexed = groupMode_ && elements == scannedElements_.Get() && scanIndex_.Count() == inputs.size();
  std::vector<uint8_t> steers(count, 0);
  CGroupCategorizationIndex steering;
  // The next (previous) position from each on, past the end (before the start) included, that
  // holds an input tested anywhere and still to be written; followed and shortened as they fill.
  std::vector<int64_t> nextOpen, previousOpen;
  if (indexed) {
    std::vector<CGroupCategorizationIndex::Entry> entries(count);
    std::vector<uint8_t> open(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      IInputElement* input = inputs[i].Get();
      if (!input) continue;
      const uint32_t kind = KindOf(input), dataType = TypeOf(input);
      if (IsEntryKind(kind) || kind == Kind(InputType::TextArea)) {
        entries[i] = {true, RectOf(input), CGroupCategorizationIndex::kNear};
        steers[i] = 1;
        continue;
      }
      open[i] = written[i] ? 0 : 1;
      // Only an untyped input takes a type from its role.
      if (IsButtonKind(kind) && (dataType == 0 || Listed(kLoginButtonDataTypes, dataType) || changed.count(input))) {
        entries[i] = {true, RectOf(input), CGroupCategorizationIndex::kLooseAnywhere};
        steers[i] = 1;
      }
    }
    steering.Build(entries, ScanSlack());
    nextOpen.resize(size_t{count} + 1);
    previousOpen.resize(size_t{count} + 1);  // shifted by one: position -1 first
    previousOpen[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
      nextOpen[i] = open[i] ? int64_t{i} : int64_t{i} + 1;
      previousOpen[size_t{i} + 1] = open[i] ? int64_t{i} + 1 : int64_t{i};
    }
    nextOpen[count] = count;
  }
  auto follow = [](std::vector<int64_t>& links, int64_t at) {
    int64_t root = at;
    while (links[static_cast<size_t>(root)] != root) root = links[static_cast<size_t>(root)];
    while (links[static_cast<size_t>(at)] != root) at = std::exchange(links[static_cast<size_t>(at)], root);
    return root;
  };
  auto advance = [&](GroupScan& run) {
    for (SkipInert(run, elements); indexed && run.waiting < 0 && !run.AtEnd(count); SkipInert(run, elements)) {
      const size_t at = static_cast<size_t>(run.next);
      if (!written[at] || steers[at]) return;
      const int64_t from = run.next + (run.backward ? -1 : 1);
      const int64_t steer = steering.NextToTest(from, run.backward, false, run.anchorWindow, run.runningWindow);
      run.next = run.backward ? std::max(steer, follow(previousOpen, from + 1) - 1)
                              : std::min(steer, follow(nextOpen, from));
    }
  };
  size_t applied = changes.size();
  auto undoTo = [&](size_t mark) {
    for (; applied > mark; --applied) {
      RoleChange& change = changes[applied - 1];
      change.input->SetRole(change.oldRole);
      change.input->SetFieldType(change.oldType);
    }
  };
  for (auto scan = scans.rbegin(); scan != scans.rend() && low <= high; ++scan) {
    undoTo(scan->changesBefore);
    for (const bool backward : {true, false}) {
      GroupScan run(scan->anchor, scan->anchorRect, false, backward);
      for (advance(run); !run.AtEnd(count) && low <= high && (backward ? run.next >= low : run.next <= high);
           advance(run)) {
        const int64_t at = run.next;
        uint8_t flag = kNoFlag;
        ScanGroupElement(run, elements, inputs, nullptr, &flag);
        if (flag == kNoFlag || written[at]) continue;
        if (IInputElement* input = inputs[static_cast<size_t>(at)].Get()) WriteGroupingFlag(input, flag);
        written[at] = 1;
        if (indexed) {
          nextOpen[static_cast<size_t>(at)] = at + 1;
          previousOpen[static_cast<size_t>(at) + 1] = at;
        }
        settle();
      }
    }
  }
  for (; applied < changes.size(); ++applied) {
    RoleChange& change = changes[applied];
    change.input->SetRole(change.newRole);
    change.input->SetFieldType(change.newType);
  }
}

int32_t CGroupCategorization::FindPasswordField(IElementCollection* elements, uint32_t from, uint32_t to,
                                                IInputElement** element) {
  if (element) *element = nullptr;
  uint32_t count = 0;
  if (!elements || from == to || !CountOf(elements, count) || count == 0 || from >= count || to > count) return -1;
  auto passwordAt = [&](uint32_t i) -> CComPtr<IInputElement> {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (input && (TypeOf(input) == DATA_TYPE_PASSWORD || KindOf(input) == Kind(InputType::Password) ||
                  TypeOf(input) == DATA_TYPE_PASSWORD_LIKE))
      return input;
    return {};
  };
  auto handOut = [&](uint32_t i, CComPtr<IInputElement>& input) {
    if (element) *element = input.Detach();
    return static_cast<int32_t>(i);
  };
  if (from < to) {
    for (uint32_t i = from; i < to; ++i)
      if (CComPtr<IInputElement> input = passwordAt(i)) return handOut(i, input);
  } else {
    for (uint32_t i = from + 1; i-- > 0;)
      if (CComPtr<IInputElement> input = passwordAt(i)) return handOut(i, input);
  }
  return -1;
}

HRESULT CGroupCategorization::GetGroupAnchor(uint32_t anchor, IForm* form, IElementCollection* elements,
                                             CComPtr<IInputElement>& input, RECT& rect) {
  input.Reset();
  rect = RECT{};
  if (!form || !elements) return E_INVALIDARG;
  if (!preferences_) return E_FAIL;
  uint32_t count = 0;
  if (!CountOf(elements, count) || count == 0 || anchor >= count) return E_FAIL;
  CComPtr<IInputElement> anchorInput = InputAt(elements, anchor);
  if (!anchorInput) return E_FAIL;
  if (Listed(kMultiPartGroupTypes, GetFieldGroupTypeForDataType(TypeOf(anchorInput)))) {
    // A value split over a row is anchored by the whole row.
    if (CComPtr<IHorizontalInputGroup> row = RowOf(form, anchorInput)) rect = GroupRect(row);
  }
  if (IsRectEmpty(rect)) rect = RectOf(anchorInput);
  if (IsRectEmpty(rect)) return E_FAIL;
  input = std::move(anchorInput);
  return S_OK;
}

CComPtr<IHorizontalInputGroup> CGroupCategorization::RowOf(IForm* form, IInputElement* input) {
  if (scannedElements_ && (ownersForm_.Get() == form || ReadRowOwners(form))) {
    CComPtr<IUnknown> identity;
    if (input->QueryInterface(GUID_NULL, identity.Out()) < 0 || !identity) return {};
    const auto found = rowOwners_.find(identity.Get());
    return found == rowOwners_.end() ? CComPtr<IHorizontalInputGroup>{} : found->second;
  }
  CComPtr<IFrameworkObject> owner;
  if (FAILED(form->GetGroup(input, owner.Put())) || !owner) return {};
  return QueryAs<IHorizontalInputGroup>(owner.Get());
}

bool CGroupCategorization::ReadRowOwners(IForm* form) {
  // Once per form while the inputs are scanned; a form of other groups is asked input by input.
  if (ownersRead_) return false;
  ownersRead_ = true;
  auto* formImpl = dynamic_cast<CFormImpl*>(form);
  CComPtr<IElementCollection> fieldSets;
  if (!formImpl || FAILED(form->GetGroups(fieldSets.Put())) || !fieldSets) return false;
  std::unordered_map<IUnknown*, CComPtr<IHorizontalInputGroup>> owners;
  const bool read = RunGuarded(false, kTraceId, 17, [&] {
    uint32_t count = 0;
    if (!CountOf(fieldSets, count)) return false;
    // The first field set that holds an input owns it, through the first of its members that does.
    auto own = [&owners](IUnknown* object, IHorizontalInputGroup* row) {
      CComPtr<IUnknown> identity;
      if (object && object->QueryInterface(GUID_NULL, identity.Out()) >= 0 && identity)
        owners.emplace(identity.Get(), CComPtr<IHorizontalInputGroup>(row));
    };
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(fieldSets->Item(i, item.Put())) || !item) return false;
      const auto* fieldSet = dynamic_cast<const CFieldSetGroupImpl*>(QueryAs<IFieldSetGroup>(item.Get()).Get());
      if (!fieldSet) return false;
      fieldSet->VisitMembers([&](IFrameworkObject* member, IInputElement* input, CHorizontalInputGroupImpl* row) {
        if (!row) {
          if (input) own(member, nullptr);
          return;
        }
        for (const CComPtr<IInputElement>& held : row->Members()) own(held.Get(), row);
      });
    }
    return true;
  });
  if (!read) return false;
  rowOwners_.swap(owners);
  ownersForm_ = form;
  return true;
}

HRESULT CGroupCategorization::BuildLoginGroup(uint32_t anchor, IForm* form, IElementCollection* elements, bool strict,
                                              IElementCollection** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  CComPtr<IInputElement> anchorInput;
  RECT anchorRect{};
  if (HRESULT hr = GetGroupAnchor(anchor, form, elements, anchorInput, anchorRect); FAILED(hr)) return hr;
  uint32_t count = 0;
  CountOf(elements, count);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    // Each scan collects in its own direction; the backward one is turned round at the end.
    std::vector<CComPtr<IInputElement>> before, after, local;
    const std::vector<CComPtr<IInputElement>>& inputs = ScanInputs(elements, local);
    if (inputs.size() != count) return E_FAIL;
    GroupScan backward(anchor, anchorRect, strict, true), forward(anchor, anchorRect, strict, false);
    for (SkipInert(backward, elements); !backward.AtEnd(count); SkipInert(backward, elements))
      ScanGroupElement(backward, elements, inputs, &before, nullptr);
    backward.Finish(before);
    for (SkipInert(forward, elements); !forward.AtEnd(count); SkipInert(forward, elements))
      ScanGroupElement(forward, elements, inputs, &after, nullptr);
    forward.Finish(after);
    if (before.size() + after.size() == 0) return E_FAIL;
    std::vector<CComPtr<IInputElement>> members(before.rbegin(), before.rend());
    members.push_back(anchorInput);
    members.insert(members.end(), after.begin(), after.end());
    return CCollectionImpl::Create(members, group);
  });
}

bool CGroupCategorization::ScanGroupElement(GroupScan& scan, IElementCollection* elements,
                                            const std::vector<CComPtr<IInputElement>>& inputs,
                                            std::vector<CComPtr<IInputElement>>* members, uint8_t* flag) {
  const int64_t i = scan.next;
  scan.next += scan.backward ? -1 : 1;
  if (flag) *flag = kNoFlag;
  IInputElement* input = i >= 0 && i < static_cast<int64_t>(inputs.size()) ? inputs[static_cast<size_t>(i)].Get() : nullptr;
  if (!input || Listed(kPassedOverDataTypes, TypeOf(input))) return false;
  const uint32_t kind = KindOf(input);
  const bool entry = IsEntryKind(kind);
  const RECT rect = RectOf(input);
  uint8_t tested = kNoFlag;
  const bool belongs = TestGroupMembership(input, scan.anchorRect, rect, scan.running, scan.strict, &tested);
  if (flag) *flag = tested;
  else if (tested != kNoFlag) WriteGroupingFlag(input, tested);
  if (!belongs && IsButtonKind(kind) && IsRoleCandidate(input, 4, false)) {
    if (scan.waiting < 0) {
      // Looking back, a button some group already took stays with that group.
      if (!scan.backward || RoleOf(input) == 0) scan.waiting = static_cast<int32_t>(i), scan.waitingInput = input;
    } else if (const int32_t kept = PickContainingElement(elements, static_cast<int32_t>(i), scan.waiting);
               kept >= 0 && kept != scan.waiting) {
      scan.waiting = kept;
      scan.waitingInput = input;
    }
    return false;
  }
  if (scan.waiting >= 0) {
    if (members) members->push_back(scan.waitingInput);
    scan.waiting = -1;
    scan.waitingInput.Reset();
    if (entry && (scan.backward || belongs)) scan.running = rect;
  }
  if (belongs) {
    if (members) members->push_back(input);
    if (entry) scan.running = rect;
  }
  return belongs;
}

bool CGroupCategorization::BelongsToGroup(IInputElement* element, const RECT& anchor, const RECT& r, RECT group,
                                          bool strict) {
  uint8_t flag = kNoFlag;
  const bool belongs = TestGroupMembership(element, anchor, r, group, strict, &flag);
  if (flag != kNoFlag) WriteGroupingFlag(element, flag);
  return belongs;
}

bool CGroupCategorization::TestGroupMembership(IInputElement* element, const RECT& anchor, const RECT& r, RECT group,
                                               bool strict, uint8_t* flag) {
  if (!element) return false;
  if (!groupMode_) return true;
  group.left = std::min(group.left, anchor.left);
  group.right = std::max(group.right, anchor.right);
  const uint32_t dataType = TypeOf(element), kind = KindOf(element);
  if (dataType == 0 && (kind == Kind(InputType::Image) || kind == Kind(InputType::EventObject))) return false;
  if (dataType == 95 || dataType == 157) return false;
  const int64_t horizontal = horizontalMargin_, vertical = verticalMargin_;
  // Edges and distances in 64 bits: page rectangles may lie anywhere in the 32-bit range.
  const int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
  const int64_t groupLeft = group.left, groupTop = group.top, groupRight = group.right, groupBottom = group.bottom;

  if (Listed(kButtonDataTypes, dataType)) {
    if (Distance(top, groupTop) < 5 && Distance(bottom, groupBottom) < 5) {
      // On the group's row: close to its right or left edge.
      if (groupRight <= left && left <= groupRight + 32) return true;
      if (std::max<int64_t>(groupLeft - 32, 0) <= right && right <= groupLeft) return true;
    } else if (Distance(top, anchor.top) < vertical && Distance(top, groupTop) < vertical) {
      if (groupRight <= left) {
        if (left - groupRight <= horizontal) return true;
      } else if (groupLeft - right < horizontal) {
        return true;
      }
    }
  }
  if (strict) {
    if (groupLeft - 24 <= left && right <= groupRight + 24) {
      const int64_t gap = top >= groupBottom ? top - groupBottom : groupTop - bottom;
      if (gap >= 0 && gap <= kStrictGroupGap) return true;
    }
  } else {
    if ((IsEntryKind(kind) || kind == Kind(InputType::TextArea)) &&
        Distance(RectCentreY(r), RectCentreY(group)) > vertical)
      return false;
    int64_t margin = horizontal;
    if (Distance(anchor.top, top) < 4 && Distance(anchor.bottom, bottom) < 4) margin *= 2;
    const bool outside = right < std::max<int64_t>(int64_t{anchor.left} - margin, 0) || left > anchor.right + margin;
    *flag = outside ? 1 : 0;
    if (!outside) return true;
  }
  return top >= int64_t{anchor.top} - kAnchorHoldSlack && top <= int64_t{anchor.bottom} + kAnchorHoldSlack &&
         left >= int64_t{anchor.left} - kAnchorHoldSlack && right <= int64_t{anchor.right} + kAnchorHoldSlack;
}

int32_t CGroupCategorization::PickContainingElement(IElementCollection* elements, int32_t a, int32_t b) {
  if (a < 0 || b < 0 || a == b) return -1;
  CComPtr<IInputElement> first = InputAt(elements, a), second = InputAt(elements, b);
  if (!first || !second) return -1;
  const RECT ra = RectOf(first), rb = RectOf(second);
  if (EqualRect(ra, rb)) {
    if (KindOf(first) == KindOf(second)) return std::min(a, b);
    return KindOf(first) == Kind(InputType::EventObject) ? a : b;
  }
  if (rb.top >= ra.top && ra.left <= rb.left && ra.bottom >= rb.bottom && ra.right >= rb.right) return a;
  if (rb.top <= ra.top && rb.left <= ra.left && rb.bottom >= ra.bottom && rb.right >= ra.right) return b;
  return -1;
}

HRESULT CGroupCategorization::FilterFormFields(IElementCollection* elements, IElementCollection** reduced) {
  if (!reduced) return E_POINTER;
  *reduced = nullptr;
  if (!elements) return E_INVALIDARG;
  uint32_t count = 0;
  if (!CountOf(elements, count)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    std::vector<CComPtr<IInputElement>> kept;
    bool extras = false, dropped = false;
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IInputElement> input = InputAt(elements, i);
      if (!input) {
        dropped = true;
        continue;
      }
      const uint32_t kind = KindOf(input), dataType = TypeOf(input);
      if (kind == Kind(InputType::Text) || kind == Kind(InputType::Password) || kind == Kind(InputType::Radio) ||
          kind == Kind(InputType::Select)) {
        kept.push_back(input);
      } else if (kind == Kind(InputType::Submit) || kind == Kind(InputType::Button) ||
                 (dataType != 0 && dataType != DATA_TYPE_NO_MATCH && dataType != DATA_TYPE_NOT_A_FIELD)) {
        kept.push_back(input);
        extras = true;
      } else {
        dropped = true;
      }
    }
    if (!extras || kept.size() <= 2 || !dropped) return E_FAIL;
    return CCollectionImpl::Create(kept, reduced);
  });
}

HRESULT CGroupCategorization::ClassifyRowGroup(IHorizontalInputGroup* rowGroup, bool* isUser) {
  if (!isUser) return E_POINTER;
  if (!rowGroup) return E_INVALIDARG;
  const uint32_t groupType = rowGroup->GetGroupType(nullptr);
  if (!Listed(kMultiPartGroupTypes, groupType)) return E_FAIL;
  CComPtr<IInputElement> first = InputAt(rowGroup, 0);
  if (!first || !(IsGroupableField(first) || IsPasswordLikeField(first))) return E_FAIL;
  const uint32_t kind = KindOf(first);
  const bool userLike = !(kind == Kind(InputType::Password) ||
                          (kind == Kind(InputType::Text) && TypeOf(first) == DATA_TYPE_PASSWORD_LIKE));
  if (groupType == (userLike ? GROUP_TYPE_PASSWORD : GROUP_TYPE_LOGIN_NAME)) return E_FAIL;
  *isUser = userLike;
  return S_OK;
}

HRESULT CGroupCategorization::CategorizeByFieldSetRows(IForm* form, uint32_t* category) {
  if (!category) return E_POINTER;
  if (!form || (*category & kLoginFamilyCategories)) return E_INVALIDARG;
  std::vector<std::vector<CComPtr<IHorizontalInputGroup>>> fieldSets;
  if (!RunGuarded(false, kTraceId, 12, [&] { return RowGroupsByFieldSet(form, fieldSets); })) return E_FAIL;
  for (const auto& rows : fieldSets) {
    CComPtr<IHorizontalInputGroup> userRow, passwordRow;
    for (const CComPtr<IHorizontalInputGroup>& row : rows) {
      bool isUser = false;
      if (FAILED(ClassifyRowGroup(row, &isUser))) continue;
      CComPtr<IHorizontalInputGroup>& slot = isUser ? userRow : passwordRow;
      if (!slot) slot = row;
    }
    CComPtr<IInputElement> button;
    if (userRow) FindExternalSubmit(GroupRect(userRow), true, button.Put());
    if (!button && passwordRow) FindExternalSubmit(GroupRect(passwordRow), true, button.Put());
    if (userRow && passwordRow)
      *category |= button ? kLoginMask : kPartialLoginMask;
    else if ((userRow || passwordRow) && button)
      *category |= kMultiPageMask;
  }
  return S_OK;
}

HRESULT CGroupCategorization::CategorizeByRowLayouts(IForm* form, uint32_t* category) {
  if (!category) return E_POINTER;
  if (!form || ((*category & kLoginFamilyCategories) && !(*category & kMultiPageMask))) return E_INVALIDARG;
  std::vector<std::vector<CComPtr<IHorizontalInputGroup>>> fieldSets;
  if (!RunGuarded(false, kTraceId, 13, [&] { return RowGroupsByFieldSet(form, fieldSets); })) return E_FAIL;
  for (const auto& rows : fieldSets) {
    for (const CComPtr<IHorizontalInputGroup>& row : rows) {
      if (row->GetGroupType(nullptr) != GROUP_TYPE_UNKNOWN) continue;
      const uint32_t answer = ClassifyLoginLayout(form, row);
      if ((answer & kLoginFamilyCategories) && !(answer & kMultiPageMask)) {
        *category |= answer;
        break;
      }
    }
  }
  return S_OK;
}

HRESULT CGroupCategorization::SpreadRoleOverRow(uint32_t role, IForm* form, uint32_t count) {
  if ((role != 1 && role != 2) || !form) return E_INVALIDARG;
  for (uint32_t start = 0;;) {
    CComPtr<IInputElement> input;
    const uint32_t index = form->GetElementByRole(role, start, input.Put());
    if (index == kNoElement || index >= count) break;
    start = index + 1;
    CComPtr<IFrameworkObject> owner;
    if (FAILED(form->GetGroup(input.Get(), owner.Put())) || !owner) continue;
    CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(owner.Get());
    bool isUser = false;
    if (!row || FAILED(ClassifyRowGroup(row, &isUser)) || isUser != (role == 1)) continue;
    uint32_t members = 0;
    CountOf(row, members);
    for (uint32_t j = 0; j < members; ++j) {
      CComPtr<IInputElement> member = InputAt(row, j);
      if (!(role == 1 ? IsGroupableField(member) : IsPasswordLikeField(member))) break;
      member->SetRole(role);
    }
  }
  return S_OK;
}

bool CGroupCategorization::UnionElementRects(IElementCollection* elements, int32_t a, int32_t b, int32_t c,
                                             RECT* rect) {
  if (!rect) return false;
  SetRectEmpty(*rect);
  uint32_t count = 0;
  if (!CountOf(elements, count)) return false;
  if (a < 0 || b < 0 || static_cast<uint32_t>(a) >= count || static_cast<uint32_t>(b) >= count) return false;
  if (c != -1 && (c < 0 || static_cast<uint32_t>(c) > count)) return false;
  bool allInputs = true;
  for (const int32_t index : {a, b, c}) {
    if (index == -1) continue;
    CComPtr<IInputElement> input = InputAt(elements, index);
    if (!input) {
      allInputs = false;
      continue;
    }
    UnionRect(*rect, *rect, RectOf(input));
  }
  return allInputs;
}

bool CGroupCategorization::GetRoleRect(IForm* form, uint32_t category, RECT* rect) {
  if (!rect) return false;
  SetRectEmpty(*rect);
  if (!form || !(category & kLoginFamilyCategories)) return false;
  const bool login = (category & kLoginCategories) != 0;
  const uint32_t low = login ? 1 : 5, high = login ? 4 : 9;
  CComPtr<IElementCollection> elements;
  if (FAILED(form->GetElements(elements.Put())) || !elements) return false;
  for (const CComPtr<IInputElement>& input : MembersOf<IInputElement>(elements.Get())) {
    const uint32_t role = RoleOf(input);
    if (role >= low && role <= high) UnionRect(*rect, *rect, RectOf(input));
  }
  return !IsRectEmpty(*rect);
}

HRESULT CGroupCategorization::FindExternalSubmit(const RECT& rect, bool loginMode, IInputElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (IsRectEmpty(rect)) return E_INVALIDARG;
  if (!results_ || !preferences_) return E_FAIL;
  uint32_t dx = 64, dy = 150;
  preferences_->GetPreferences25To26(&dx, &dy);  // GetGroupMargins
  RECT area = rect;
  InflateRect(area, dx, dy);
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  const int64_t below = int64_t{dy} * 666 / 1000;  // trunc(0.666 dy)
  const int64_t half = horizontalMargin_ / 2;
  const int64_t areaLeft = area.left, areaTop = area.top, areaRight = area.right, areaBottom = area.bottom;
  const uint32_t skipped = loginMode ? kLoginMask | kMultiPageMask : kChangeMask | kLimitedChangeMask;
  const uint32_t strongType = loginMode ? uint32_t{DATA_TYPE_LOGIN_ACTION} : 105;
  const uint32_t weakType = loginMode ? 8 : 161;

  CComPtr<IElementCollection> forms;
  if (FAILED(results_->GetForms(forms.Put())) || !forms) return E_FAIL;
  std::vector<CComPtr<IInputElement>> candidates;
  CComPtr<IInputElement> fallback;
  const HRESULT hr = RunGuarded(E_OUTOFMEMORY, kTraceId, 14, [&]() -> HRESULT {
    bool promoted = false;  // a strong button met a rival: weak buttons no longer count
    for (const CComPtr<IForm>& form : MembersOf<IForm>(forms.Get())) {
      if (form->GetCategory(nullptr) & skipped) continue;
      CComPtr<IElementCollection> elements;
      uint32_t count = 0;
      if (FAILED(form->GetElements(elements.Put())) || !CountOf(elements, count)) continue;
      bool firstHit = true;
      int32_t last = -1;
      CComPtr<IInputElement> lastInput;
      for (uint32_t i = 0; i < count; ++i) {
        CComPtr<IInputElement> input = InputAt(elements, i);
        if (!input || RoleOf(input) != 0) continue;
        const uint32_t dataType = TypeOf(input);
        if (dataType != strongType && (dataType != weakType || promoted)) continue;
        const RECT r = RectOf(input);
        const int64_t x = RectCentreX(r), y = RectCentreY(r);
        const bool overlaps = r.top <= areaBottom && r.bottom >= areaTop;
        const bool inside = PtInRect(area, static_cast<LONG>(x), static_cast<LONG>(y));
        const bool beside = overlaps && ((x >= areaRight && x < areaRight + half) ||
                                         (x < areaLeft && x > std::llabs(areaLeft - half)));
        const bool underneath = r.left >= areaLeft && r.right <= areaRight && r.top >= areaBottom && x >= areaLeft &&
                                x < areaRight && y >= areaTop && y < areaBottom + below;
        if (!inside && !beside && !underneath) {
          if (overlaps && !fallback && x >= areaLeft && y > areaTop) fallback = input;
          continue;
        }
        if (firstHit) {
          firstHit = false;
          last = static_cast<int32_t>(i);
          lastInput = input;
          continue;
        }
        const int32_t kept = PickContainingElement(elements, static_cast<int32_t>(i), last);
        if (kept >= 0 && kept == last) continue;  // the new hit lies inside the kept one
        if (kept >= 0) {
          last = kept;
          lastInput = input;
          continue;
        }
        if (!promoted && dataType == strongType) {
          candidates.clear();
          promoted = true;
          if (lastInput && TypeOf(lastInput) == strongType) candidates.push_back(lastInput);
        } else if (lastInput) {
          candidates.push_back(lastInput);
        }
        candidates.push_back(input);
        last = -1;
        lastInput.Reset();
      }
      if (lastInput) candidates.push_back(lastInput);
    }
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  if (candidates.empty()) {
    if (!fallback) return E_FAIL;
    *element = fallback.Detach();
    return S_OK;
  }
  if (candidates.size() == 1) {
    *element = candidates.front().Detach();
    return S_OK;
  }
  return FindNearestCandidate(candidates, rect, element);
}

HRESULT CGroupCategorization::FindNearestCandidate(std::vector<CComPtr<IInputElement>>& candidates, const RECT& rect,
                                                   IInputElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (candidates.empty() || IsRectEmpty(rect)) {
    candidates.clear();
    return E_INVALIDARG;
  }
  RECT area = rect;
  InflateRect(area, 0, 16);
  const int64_t x = RectCentreX(area), y = RectCentreY(area);
  // Squares of 33-bit differences need more than 64 bits; compared exactly.
  using Wide = unsigned __int128;
  auto squared = [](int64_t d) { return static_cast<Wide>(d < 0 ? -d : d) * static_cast<Wide>(d < 0 ? -d : d); };
  IInputElement* nearest = nullptr;
  Wide nearestDistance = 0;
  for (const CComPtr<IInputElement>& candidate : candidates) {
    const RECT r = RectOf(candidate);
    if (r.bottom < area.top) continue;
    const Wide distance = squared(RectCentreX(r) - x) + squared(RectCentreY(r) - y);
    if (!nearest || distance < nearestDistance) nearest = candidate.Get(), nearestDistance = distance;
  }
  if (!nearest) nearest = candidates.front().Get();
  nearest->AddRef();
  *element = nearest;
  candidates.clear();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Login layouts.

bool CGroupCategorization::IsNonLoginField(IInputElement* element, uint32_t previousDataType, bool* strong) const {
  if (strong) *strong = false;
  if (!element) return false;
  const uint32_t dataType = TypeOf(element);
  if (dataType == 0 || dataType == 103) return false;
  // A companion last name stands beside the password unless a name came just before it.
  if (dataType == DATA_TYPE_LAST_NAME && IsCompanionDataType(element) &&
      !(previousDataType == DATA_TYPE_NAME || IsNameDataType(previousDataType)))
    return false;
  if (Listed(kStrongNonLoginDataTypes, dataType)) {
    if (strong) *strong = true;
    return true;
  }
  return InRanges(kWeakNonLoginDataTypes, dataType);
}

bool CGroupCategorization::IsRoleCandidate(IInputElement* element, uint32_t role, bool strict) const {
  if (!element) return false;
  const uint32_t dataType = TypeOf(element), kind = KindOf(element);
  if (dataType == 4 || dataType == DATA_TYPE_CONFIRM_PASSWORD || dataType == 11) return false;
  if ((role == 1 || role == 2) && !IsTextOrPassword(kind)) return false;
  if (!IsTextOrPassword(kind) && !IsButtonKind(kind) && kind != Kind(InputType::Select)) return false;
  switch (role) {
    case 1:
      return IsGroupableField(element);
    case 2:
      if (strict && !IsCompanionDataType(element) && kind == Kind(InputType::Password)) return true;
      return IsPasswordLikeField(element);
    case 3:
      return IsCompanionDataType(element);
    case 4:
      return IsButtonKind(kind) && Listed(kLoginButtonDataTypes, dataType);
    default:
      return false;
  }
}

HRESULT CGroupCategorization::SetElementRole(IElementCollection* elements, int32_t index, uint32_t role) {
  if (!elements) return E_INVALIDARG;
  uint32_t count = 0;
  if (!CountOf(elements, count) || count == 0 || index < 0 || static_cast<uint32_t>(index) >= count) return E_FAIL;
  CComPtr<IInputElement> input = InputAt(elements, index);
  if (!input) return E_INVALIDARG;
  const uint32_t oldRole = RoleOf(input), oldType = TypeOf(input);
  input->SetRole(role);
  if (TypeOf(input) == 0) {
    // An untyped input takes the type its role implies.
    switch (role) {
      case 1: input->SetFieldType(DATA_TYPE_USER_NAME); break;
      case 3: input->SetFieldType(DATA_TYPE_TEXT_OR_SELECT); break;
      case 4: input->SetFieldType(DATA_TYPE_LOGIN_ACTION); break;
      case 6: input->SetFieldType(105); break;
      default: break;
    }
  }
  const uint32_t newType = TypeOf(input);
  if (newType != oldType && !groupableSeen_ && IsGroupableField(input)) groupableSeen_ = true;
  if (roleLog_) roleLog_->push_back(RoleChange{input, oldRole, oldType, RoleOf(input), newType});
  return S_OK;
}

bool CGroupCategorization::AreVerticallyClose(IElementCollection* elements, int32_t a, int32_t b) {
  if (!(flags_ & kGroupModeFlag)) return true;
  uint32_t count = 0;
  if (a < 0 || b < 0 || !CountOf(elements, count) || static_cast<uint32_t>(a) >= count ||
      static_cast<uint32_t>(b) >= count)
    return false;
  CComPtr<IInputElement> first = InputAt(elements, a), second = InputAt(elements, b);
  if (!first || !second) return false;
  return Distance(RectOf(second).top, RectOf(first).bottom) < int64_t{verticalMargin_};
}

HRESULT CGroupCategorization::GetInputElementAt(IElementCollection* elements, int32_t index, IInputElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  uint32_t count = 0;
  if (!CountOf(elements, count) || count == 0 || index < 0 || static_cast<uint32_t>(index) >= count) return E_INVALIDARG;
  CComPtr<IInputElement> input = InputAt(elements, index);
  if (!input) return E_FAIL;
  *element = input.Detach();
  return S_OK;
}

int32_t CGroupCategorization::FindTextInputBefore(IElementCollection* elements, int32_t index) {
  uint32_t count = 0;
  if (!CountOf(elements, count) || count == 0 || index < 0 || static_cast<uint32_t>(index) >= count) return -1;
  bool otherSeen = false;  // one other input may stand between
  for (int32_t i = index; i >= 0; --i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input || TypeOf(input) == DATA_TYPE_NOT_A_FIELD) continue;
    if (KindOf(input) == Kind(InputType::Text)) return TypeOf(input) == 0 ? i : -1;
    if (otherSeen) return -1;
    otherSeen = true;
  }
  return -1;
}

uint32_t CGroupCategorization::ClassifyCompactLogin(IElementCollection* elements) {
  uint32_t count = 0;
  if (!CountOf(elements, count) || count < 2) return PAGE_CATEGORY_UNKNOWN;
  LoginLayoutState state;
  uint32_t previous = 0, counted = 0, weak = 0, untypedImages = 0;
  int32_t select = -1;
  bool failed = false;
  for (uint32_t i = 0; i < count && !failed; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input) continue;
    const uint32_t dataType = TypeOf(input), kind = KindOf(input);
    const int32_t position = static_cast<int32_t>(i);
    bool strong = false;
    const bool nonLogin = IsNonLoginField(input, previous, &strong);
    previous = dataType;
    if (strong || (nonLogin && ++weak == 2) || dataType == 157 || counted == 4) {
      failed = true;
      break;
    }
    if (dataType == DATA_TYPE_NOT_A_FIELD) continue;
    if (!(dataType == 0 && (kind == Kind(InputType::EventObject) || kind == Kind(InputType::Radio)))) ++counted;
    if (kind == Kind(InputType::Password) || (kind == Kind(InputType::Text) && dataType == DATA_TYPE_PASSWORD_LIKE)) {
      if (state.passwordIndex >= 0) failed = true;
      state.passwordIndex = position;
    } else if (kind == Kind(InputType::Select) && (dataType == 0 || IsCompanionDataType(input))) {
      if (select >= 0) failed = true;
      select = position;
    } else if (IsButtonKind(kind)) {
      if (dataType == DATA_TYPE_LOGIN_ACTION || dataType == 8) {
        const int32_t record = position | (dataType == DATA_TYPE_LOGIN_ACTION ? kTypedSubmitFlag : 0);
        if (state.submitRecord < 0 ||
            !(dataType == 8 && state.passwordIndex >= 0 && Position(state.submitRecord) != 0))
          state.submitRecord = record;
      } else if (kind == Kind(InputType::Submit) || kind == Kind(InputType::Button)) {
        state.lastButtonIndex = position;
      } else if (dataType == 0 && state.passwordIndex >= 0 && ++untypedImages == 3) {
        failed = true;
      }
    }
  }
  ResolveSubmitButton(elements, state);  // the typed submit, else the last button
  if (failed || (counted != 3 && counted != 4) || select < 0) return PAGE_CATEGORY_UNKNOWN;
  CComPtr<IInputElement> first;
  if (FAILED(GetInputElementAt(elements, 0, first.Put())) || KindOf(first) != Kind(InputType::Text))
    return PAGE_CATEGORY_UNKNOWN;
  // The select before the password names the user.
  const int32_t user = select, password = state.passwordIndex, button = state.submitRecord;
  if (password < 0 || button < 0 || user >= password || !(button > user || button == user - 1))
    return PAGE_CATEGORY_UNKNOWN;
  SetElementRole(elements, user, 1);
  SetElementRole(elements, password, 2);
  SetElementRole(elements, button, 4);
  return PAGE_CATEGORY_LOGIN;
}

uint32_t CGroupCategorization::ClassifyLoginLayout(IForm* form, IElementCollection* elements) {
  uint32_t count = 0;
  if (!CountOf(elements, count) || count == 0) return PAGE_CATEGORY_UNKNOWN;
  LoginLayoutState s;
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input) continue;
    const uint32_t dataType = TypeOf(input), kind = KindOf(input);
    const int32_t position = static_cast<int32_t>(i);
    if (Listed(kLayoutSkippedDataTypes, dataType)) continue;
    bool strong = false;
    const bool nonLoginField = IsNonLoginField(input, previous, &strong);
    previous = dataType;
    if (nonLoginField) {
      ++s.nonLoginCount;
      if (dataType == 7) {
        if (s.newPasswordIndex >= 0) s.typeSevenIndex = position;
        // A data form's submit alone does not rule out a login.
        if (s.nonLoginCount <= 2) --s.nonLoginCount;
        else s.nonLogin = true;
      } else if (dataType == 4 || dataType == DATA_TYPE_CONFIRM_PASSWORD) {
        s.newPasswordIndex = position;
        if (s.nonLoginCount > 2) s.nonLogin = true;
      } else if (strong || s.nonLoginCount > 2) {
        s.nonLogin = true;
      }
      continue;
    }
    const bool bothKnown = s.userIndex >= 0 && s.passwordIndex >= 0;
    const bool newWithoutUser = !bothKnown && s.passwordIndex >= 0 && s.newPasswordIndex >= 0;
    if (IsButtonKind(kind)) {
      if (IsRoleCandidate(input, 4, false)) {
        int32_t& record = kind == Kind(InputType::Image)         ? s.imageRecord
                          : kind == Kind(InputType::EventObject) ? s.eventRecord
                                                                 : s.submitRecord;
        const int32_t value = position | (dataType == DATA_TYPE_LOGIN_ACTION ? kTypedSubmitFlag : 0);
        if (record < 0) {
          record = value;
          ++s.recordCount;
        } else if (Position(record) == 0 ||
                   (!bothKnown && (dataType != 8 || (s.userIndex < 0 && s.passwordIndex < 0)))) {
          record = value;
        }
      } else if (dataType == 0 && (kind == Kind(InputType::Submit) || kind == Kind(InputType::Button))) {
        if (newWithoutUser || (bothKnown && s.untypedSubmitIndex < 0)) s.untypedSubmitIndex = position;
      } else if (Listed(kChangeButtonDataTypes, dataType)) {
        s.changeSubmitIndex = position;
      }
      continue;
    }
    if (!IsEntryKind(kind)) continue;
    bool assigned = false;
    if (!bothKnown) {
      if (IsRoleCandidate(input, 1, false)) {
        if (s.userIndex < 0) s.userIndex = position;
        else if (IsRoleCandidate(input, 2, false)) s.passwordIndex = position;
        else s.userIndex = position;
        ++s.recordCount;
        assigned = true;
      } else if (s.passwordIndex < 0 && IsRoleCandidate(input, 2, true)) {
        s.passwordIndex = position;
        ++s.recordCount;
        assigned = true;
      }
    }
    if (!assigned) {
      if (s.companionIndex < 0 && IsRoleCandidate(input, 3, false)) {
        s.companionIndex = position;
        ++s.recordCount;
      } else if (kind == Kind(InputType::Text) && s.passwordIndex < 0) {
        s.lastTextBeforePassword = position;
      }
    }
    if (!IsTextOrPassword(kind)) continue;
    if (s.userIndex >= 0 && s.passwordIndex < 0) ++s.textsUntilPassword;
    if (s.passwordIndex >= 0 && s.submitRecord < 0 && s.imageRecord < 0) ++s.textsFromPassword;
  }
  if (s.passwordIndex < 0) s.textsUntilPassword = -1;
  if (s.passwordIndex < 0 || s.untypedSubmitIndex < 0) s.textsFromPassword = -1;
  if (s.nonLoginCount <= 1) return DecideLoginLayout(form, elements, s);
  if (s.passwordIndex < 0 || s.newPasswordIndex < 0) return PAGE_CATEGORY_UNKNOWN;
  // The change-password rules read the submit as a position, never as a flagged record.
  ResolveSubmitButton(elements, s);
  return ClassifyChangePassword(form, elements, s);
}

HRESULT CGroupCategorization::ResolveSubmitButton(IElementCollection* elements, LoginLayoutState& state) {
  if (!elements) return E_INVALIDARG;
  if (state.submitRecord >= 0) {
    state.submitRecord = Position(state.submitRecord);
    return S_OK;
  }
  const int32_t image = Position(state.imageRecord), event = Position(state.eventRecord);
  // An image and an event object side by side are often one button: the containing one stands.
  auto imageOrNeighbour = [&] {
    if (event >= 0 && Distance(image, event) == 1)
      if (const int32_t kept = PickContainingElement(elements, image, event); kept >= 0) return kept;
    return image;
  };
  if (image >= 0 && (state.imageRecord & kTypedSubmitFlag)) state.submitRecord = imageOrNeighbour();
  else if (event >= 0 && (state.eventRecord & kTypedSubmitFlag)) state.submitRecord = event;
  else if (image > 0) state.submitRecord = imageOrNeighbour();
  else if (event >= 0) state.submitRecord = event;
  else if (state.lastButtonIndex >= 0) state.submitRecord = state.lastButtonIndex;
  else if (image == 0) state.submitRecord = 0;
  else state.submitRecord = state.untypedSubmitIndex;
  return S_OK;
}

uint32_t CGroupCategorization::DecideLoginLayout(IForm* form, IElementCollection* elements, LoginLayoutState& s) {
  if (!elements) return PAGE_CATEGORY_UNKNOWN;
  ResolveSubmitButton(elements, s);
  // User, password and new password in a row are a change of password, never a login.
  if (!s.nonLogin && s.userIndex >= 0 && s.passwordIndex == s.userIndex + 1 &&
      s.newPasswordIndex == s.passwordIndex + 1)
    s.nonLogin = true;
  const uint32_t change = ClassifyChangePassword(form, elements, s);
  if (change != PAGE_CATEGORY_UNKNOWN) return change;
  const int32_t submit = s.submitRecord;
  if (s.userIndex < 0 && s.passwordIndex > 0 && submit >= 0) {
    int32_t user = FindTextInputBefore(elements, s.passwordIndex - 1);
    if (user < 0 && s.lastTextBeforePassword >= 0 &&
        AreVerticallyClose(elements, s.lastTextBeforePassword, s.passwordIndex))
      user = s.lastTextBeforePassword;
    if (user >= 0) {
      s.userIndex = user;
      ++s.recordCount;
      // The scan counted no texts while it knew no user name; counted now, the user name found
      // here can make a login like one the scan found.
      s.textsUntilPassword = CountTextsBetween(elements, user, s.passwordIndex);
    }
  }
  const int32_t user = s.userIndex, password = s.passwordIndex;
  if (s.recordCount >= 3 && user >= 0 && password >= 0 && s.companionIndex < 0 && submit < 0)
    return PAGE_CATEGORY_UNKNOWN;
  if (s.recordCount >= 2 && s.recordCount <= kMaxLayoutRecords && !s.nonLogin && InSpan(s.textsUntilPassword, -1, 2)) {
    if (user >= 0 && password >= 0) {
      if (s.textsUntilPassword == 1 || (s.textsUntilPassword == 2 && AreVerticallyClose(elements, user, password)))
        return DecideFullLogin(form, elements, s);
    } else if (const uint32_t half = DecideLoginHalf(elements, s); half != PAGE_CATEGORY_UNKNOWN) {
      return half;
    }
  }
  return DecideChangeFallback(elements, s);
}

int32_t CGroupCategorization::CountTextsBetween(IElementCollection* elements, int32_t from, int32_t to) const {
  int32_t texts = 0;
  uint32_t previous = 0;
  for (int32_t i = from; i < to; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (!input || Listed(kLayoutSkippedDataTypes, TypeOf(input))) continue;
    const bool nonLogin = IsNonLoginField(input, previous, nullptr);
    previous = TypeOf(input);
    if (!nonLogin && IsTextOrPassword(KindOf(input))) ++texts;
  }
  return texts;
}

uint32_t CGroupCategorization::DecideFullLogin(IForm* form, IElementCollection* elements, const LoginLayoutState& s) {
  const int32_t user = s.userIndex, password = s.passwordIndex, companion = s.companionIndex, submit = s.submitRecord;
  SetElementRole(elements, user, 1);
  SetElementRole(elements, password, 2);
  if (companion >= 0) SetElementRole(elements, companion, 3);
  if (submit >= 0 &&
      (InSpan(s.textsFromPassword, 0, 2) || Distance(companion, submit) <= 2 || Distance(password, submit) <= 2)) {
    SetElementRole(elements, submit, 4);
    return kLoginMask;
  }
  if (!form) return kPartialLoginMask;
  // No button among the fields: one of another form near them, else near the form.
  RECT fields{};
  UnionElementRects(elements, user, password, companion, &fields);
  CComPtr<IInputElement> button;
  if (FAILED(FindExternalSubmit(fields, true, button.Put())) || !button) {
    RECT formRect{};
    form->GetRect(&formRect);
    FindExternalSubmit(formRect, true, button.Put());
  }
  if (!button) return kPartialLoginMask;
  const uint32_t oldRole = RoleOf(button), type = TypeOf(button);
  button->SetRole(4);
  if (roleLog_) roleLog_->push_back(RoleChange{button, oldRole, type, RoleOf(button), type});
  KeepExternalSubmit(form, button);
  return kLoginMask;
}

uint32_t CGroupCategorization::DecideLoginHalf(IElementCollection* elements, const LoginLayoutState& s) {
  const int32_t user = s.userIndex, password = s.passwordIndex, companion = s.companionIndex, submit = s.submitRecord;
  // The field and the button, whose roles a page without patterns takes back.
  int32_t field = -1;
  uint32_t answer = kMultiPageMask;
  if (user >= 0) {
    if ((submit < 0 || !LiesAfter(user, submit, 0, 2)) && !AreVerticallyClose(elements, user, submit))
      return PAGE_CATEGORY_UNKNOWN;
    SetElementRole(elements, submit, 4);
    SetElementRole(elements, user, 1);
    if (submit >= 0 && TypeAt(elements, submit) == 97) {
      SetElementRole(elements, user, 1);
      answer = kLoginMask;
    } else if (TypeAt(elements, user) == 97) {
      answer = kLoginMask;
    }
    field = user;
  } else {
    const bool closeByOrder = password >= 0 && (InSpan(s.textsFromPassword, 0, 2) || Distance(companion, submit) <= 2);
    if (!closeByOrder && !(submit >= 0 && AreVerticallyClose(elements, password, submit))) return PAGE_CATEGORY_UNKNOWN;
    if (submit < 0) return PAGE_CATEGORY_UNKNOWN;
    if (password >= 0) SetElementRole(elements, password, 2);
    SetElementRole(elements, submit, 4);
    if (TypeAt(elements, submit) == 97) {
      if (password >= 0) SetElementRole(elements, password, 2);
      answer = kLoginMask;
    } else if (password >= 0 && TypeAt(elements, password) == 97) {
      answer = kLoginMask;
    }
    field = password;
  }
  if (answer == kMultiPageMask && !IsPatternMatchingEnabled()) {
    // The site is known not to log in over several pages.
    SetElementRole(elements, field, 0);
    SetElementRole(elements, submit, 0);
    return PAGE_CATEGORY_UNKNOWN;
  }
  if (companion >= 0) SetElementRole(elements, companion, 3);
  return answer;
}

uint32_t CGroupCategorization::DecideChangeFallback(IElementCollection* elements, const LoginLayoutState& s) {
  if (s.nonLogin) return PAGE_CATEGORY_UNKNOWN;
  const int32_t user = s.userIndex, password = s.passwordIndex, next = s.newPasswordIndex, submit = s.submitRecord;
  const int32_t button = s.changeSubmitIndex >= 0 ? s.changeSubmitIndex : submit;
  if (password < 0 || next < 0 || button < 0 || !LiesAfter(password, next, 1, 2) ||
      !(LiesAfter(next, s.changeSubmitIndex, 0, 3) || LiesAfter(next, submit, 0, 3)))
    return PAGE_CATEGORY_UNKNOWN;
  if (user >= 0 && user == password - 1) SetElementRole(elements, user, 1);
  SetElementRole(elements, password, 7);
  SetElementRole(elements, next, 5);
  SetElementRole(elements, button, 6);
  return kChangeMask;
}

// ---------------------------------------------------------------------------------------------
// Change-password layouts.

uint32_t CGroupCategorization::ClassifyChangePassword(IForm* form, IElementCollection* elements, LoginLayoutState& s) {
  if (!form || !elements) return PAGE_CATEGORY_UNKNOWN;
  const int32_t user = s.userIndex, password = s.passwordIndex, submit = s.submitRecord, next = s.newPasswordIndex,
                change = s.changeSubmitIndex;
  const int32_t button = change >= 0 ? change : s.lastButtonIndex;
  const bool newIs116 = next >= 0 && TypeAt(elements, next) == DATA_TYPE_CONFIRM_PASSWORD;
  // Current and new password side by side with no confirmation anywhere in the form.
  const bool pairLayout =
      !form->HasFieldType(DATA_TYPE_CONFIRM_PASSWORD) && !newIs116 && password >= 0 && next == password + 1;
  const uint32_t newRole = newIs116 ? 9 : 5;
  auto role = [&](int32_t index, uint32_t value) { SetElementRole(elements, index, value); };

  uint32_t result = PAGE_CATEGORY_UNKNOWN;
  bool spacedRule = true;
  if (s.nonLoginCount == 1 && !s.nonLogin) {
    if (user >= 0 && password >= 0 && submit >= 0) {
      spacedRule = false;
    } else if (password >= 0 && next >= 0 && button >= 0 && LiesAfter(password, next, 1, 3) &&
               (LiesAfter(next, change, 0, 3) || LiesAfter(next, button, 0, 3))) {
      if (user >= 0 && user == password - 1) role(user, 8);
      role(password, 7);
      role(next, newRole);
      role(button, 6);
      result = kChangeMask;
      spacedRule = false;
    } else if (user < 0 && button < 0 && LiesAfter(password, next, 1, 3)) {
      role(password, 7);
      role(next, newRole);
      result = kPartialChangeMask;
      spacedRule = false;
    }
  }
  if (spacedRule && submit < 0 && user >= 0 && password >= 0 && next >= 0 && Distance(user, password) <= 2 &&
      Distance(password, next) <= 2 && Distance(next, change) <= 7) {
    role(user, 8);
    role(password, pairLayout ? 9 : 7);
    role(next, newRole);
    if (button >= 0) {
      role(button, 6);
      result = kChangeMask;
    } else {
      result = kPartialChangeMask;
    }
  }
  if (const int32_t middle = FindPasswordBetween(elements, password, next); middle >= 0) {
    if (result != PAGE_CATEGORY_UNKNOWN) role(middle, 9);
    const int64_t reach = submit < 0 ? 2 : 1;
    if (user >= 0 && Distance(user, password) <= 2 && Distance(password, middle) <= reach &&
        Distance(middle, next) <= reach) {
      role(user, 8);
      role(password, 7);
      role(middle, 9);
      role(next, 5);
      result = kPartialChangeMask;
      if (button >= 0 && button > password) {
        role(button, 6);
        return kChangeMask;
      }
    }
    if (result != kPartialChangeMask) return result;
  }
  if (result == kPartialChangeMask && button < 0 && password >= 0) {
    // The fields alone: a login-like submit or a data submit just after them completes the form.
    if (submit >= 0 && Distance(next, submit) <= 2) {
      role(submit, 6);
      result = kChangeMask;
    } else if (submit < 0 && s.typeSevenIndex >= 0 && Distance(next, s.typeSevenIndex) <= 2) {
      role(s.typeSevenIndex, 6);
      result = kChangeMask;
    }
  }
  return result;
}

int32_t CGroupCategorization::FindPasswordBetween(IElementCollection* elements, int32_t from, int32_t to) {
  uint32_t count = 0;
  if (!elements || from < 0 || to <= 0 || !CountOf(elements, count) || count < static_cast<uint32_t>(to)) return -1;
  for (int32_t i = from + 1; i < to; ++i) {
    CComPtr<IInputElement> input = InputAt(elements, i);
    if (input && TypeOf(input) == DATA_TYPE_PASSWORD && KindOf(input) == Kind(InputType::Password)) return i;
  }
  return -1;
}
