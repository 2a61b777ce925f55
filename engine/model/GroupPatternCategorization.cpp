/*
 * Reduces a form's inputs to a text of one item per relevant input and uses the rules'
 * value-and-pattern pairs to type the inputs and categorise the form. Init has to succeed first:
 * it reads the flags, builds the text and fetches the lists the Apply methods work on. The
 * whole-form path compares the complete text and replaces the category, while the login and other
 * paths look for a run of neighbouring items, cut out the matching inputs and add to the category.
 * Both paths end in ApplyPatternValue, which checks each input before writing to it. The text
 * stays as Init built it, but the positions of the elements behind it are walked again once a type
 * has changed.
 */
#include "engine/model/GroupPatternCategorization.h"

#include <memory>
#include <new>
#include <stdexcept>

#include "engine/model/CollectionUtils.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/rules/CompiledPatterns.h"
#include "engine/rules/ParsePreferences.h"
#include "platform/corelib/FrameworkValueType.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5B0E7C42-93A1-4D6F-B8E2-1C4F7A9D3E60");

// Masks over the form's category: one common bit is enough to count as login or other. The two
// masks share no bit, so each answer is independent of the other.
constexpr uint32_t kLoginFamily = 0x64E;
constexpr uint32_t kOtherFamily = 0x1B0;
constexpr uint32_t kMultiPageLogin = PAGE_CATEGORY_MULTI_PAGE_LOGIN;
// Without one of these characters a text is compared literally: "37:1:0" is plain, "(37|38):1:0"
// is an expression. A "." or "+" alone does not turn a text into an expression.
constexpr std::u16string_view kRegexCharacters = u"|^*[]()$";

// Inputs of these types never become a pattern item, and ApplyPatternValue passes over them
// without using up an item of the value.
bool IsIgnoredType(uint32_t dataType) { return dataType == 104 || dataType == 124; }

bool IsActionType(uint32_t dataType) {
  switch (dataType) {
    case 6: case 7: case 8: case 105: case 157: case 159: case 160: case 161: return true;
    default: return false;
  }
}

// Digits are put in front, lowest first, and the loop runs at least once so that 0 gives "0".
// There are no leading zeros, which the literal comparison of items relies on.
std::u16string Decimal(uint32_t value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// A whole decimal number that fits 32 bits.
bool ParseDecimal(std::u16string_view text, uint32_t& value) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. 4294967296 also has
  // ten digits and is turned away by the range check below. On failure the caller's value stays
  // untouched.
  if (text.empty() || text.size() > 10) return false;
  uint64_t number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (number > UINT32_MAX) return false;
  value = static_cast<uint32_t>(number);
  return true;
}


// A text item of a list; false for any other item.
bool TextItem(IObjectList* list, uint32_t index, std::u16string& text) {
  // Cleared before any check, so a failed read leaves an empty text. FindWholeFormPattern relies
  // on this when it ignores the result and tests the text instead.
  text.clear();
  if (list->GetItemType(index) != FW_TYPE_STRING) return false;
  const LONG length = list->GetItemLength(index);
  if (length < 0) return false;
  // The extra character is room for the terminator, which the resize below drops again.
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  if (!list->GetString(index, buffer.data(), static_cast<DWORD>(buffer.size()))) return false;
  buffer.resize(static_cast<size_t>(length));
  text = std::move(buffer);
  return true;
}

// A list of value-and-pattern pairs: an even count of 2 or more.
bool IsUsableList(IObjectList* list) {
  const DWORD count = list->GetCount();
  return count >= 2 && count % 2 == 0;
}


// An expression that failed to compile or gave up: the operation's caught failure.
[[noreturn]] void ThrowExpressionFailure() { throw std::runtime_error("pattern expression failed"); }

}  // namespace

CGroupPatternCategorization::~CGroupPatternCategorization() {
  wholeFormPatterns_.Reset();
  loginPatterns_.Reset();
  otherPatterns_.Reset();
  elements_.Reset();
  form_.Reset();
}

bool CGroupPatternCategorization::IsRegexPattern(std::u16string_view text) {
  return text.find_first_of(kRegexCharacters) != std::u16string_view::npos;
}

// The pattern comes from the rules and the subject from the form, so the arguments cannot be
// swapped. It can throw, which is why its callers run inside RunGuarded.
bool CGroupPatternCategorization::Matches(std::u16string_view pattern, std::u16string_view subject) {
  if (!IsRegexPattern(pattern)) return pattern == subject;
  const std::shared_ptr<const CPatternMatcher> compiled =
      CCompiledPatterns::Get(pattern, PatternUse::FullMatch, rulesFileTime_);
  switch (compiled->FullMatch(subject)) {
    case PatternResult::Match: return true;
    case PatternResult::NoMatch: return false;
    // A failed expression is not treated as "no match". In the whole-form search the exception
    // ends the lookup, whereas FindPatternItem's guard turns it into -1, so only the current pair
    // fails.
    case PatternResult::Error: break;
  }
  KV_TRACE_ERROR(kTraceId, 1, std::u16string(pattern), static_cast<int32_t>(compiled->ErrorCode()));
  ThrowExpressionFailure();
}

// Decides by the input's present type, so retyping an input can add it to the pattern elements or
// remove it. Building the text, finding positions and applying values all ask here and so count
// the same inputs. An untyped button counts, but an untyped image or event object does not.
bool CGroupPatternCategorization::IsPatternElement(IInputElement* input) {
  if (!input) return false;
  const uint32_t dataType = input->GetFieldType(nullptr);
  switch (static_cast<InputType>(input->GetInputType(nullptr))) {
    case InputType::Text:
    case InputType::Password:
    case InputType::Select:
    case InputType::Submit:
      return !IsIgnoredType(dataType);
    case InputType::Button:
      return dataType == 0 || IsActionType(dataType);
    case InputType::Image:
    case InputType::EventObject:
      return IsActionType(dataType);
    default:
      return false;
  }
}

HRESULT CGroupPatternCategorization::Init(IRulesDataStore* store, IForm* form, IElementCollection* elements) {
  groupPattern_.clear();
  if (!store || !form || !elements) return E_INVALIDARG;
  CComPtr<IParsePreferences> preferences;
  if (FAILED(form->GetPreferences(preferences.Put())) || !preferences) return E_FAIL;
  preferences->GetFlags(&flags_);
  preferences->GetPreference30(&mappingFlags_);
  if (!(flags_ & kGroupPatternsFlag) && !(mappingFlags_ & kSubPatternsMappingFlag)) return E_FAIL;
  form_ = form;
  elements_ = elements;
  // Positions belong to one collection, so those of an earlier one must not be used with the new
  // one.
  positionsStale_ = true;
  rulesFileTime_ = store->GetRulesFileTime();
  // BuildGroupPattern insists on kGroupPatternsFlag, so the sub-pattern mapping flag alone gets
  // past the test above but still ends in E_FAIL here.
  if (FAILED(BuildGroupPattern()) || groupPattern_.empty()) return E_FAIL;
  SetProperty(GROUP_PATTERN_PROPERTY_SHAPE, groupPattern_);
  const std::pair<uint32_t, CComPtr<IObjectList>*> lists[] = {{GROUP_PATTERNS_WHOLE_FORM, &wholeFormPatterns_},
                                                             {GROUP_PATTERNS_LOGIN, &loginPatterns_},
                                                             {GROUP_PATTERNS_OTHER, &otherPatterns_}};
  for (auto [kind, list] : lists) {
    // A row that cannot be read leaves its list null, and the Apply method for that list then
    // returns E_FAIL. One list is enough for Init to succeed.
    list->Reset();
    if (FAILED(store->GetGlobalRow(kind, list->Put()))) list->Reset();
  }
  return wholeFormPatterns_ || loginPatterns_ || otherPatterns_ ? S_OK : E_FAIL;
}

// Type 37 with kind 1 followed by type 0 with kind 3 gives "37:1:0;0:3:0". Each item's collection
// index is recorded in the same step, so item k of the text sits at positions_[k].
HRESULT CGroupPatternCategorization::BuildGroupPattern() {
  groupPattern_.clear();
  if (!elements_ || !(flags_ & kGroupPatternsFlag)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    uint32_t count = 0;
    if (FAILED(elements_->Count(&count))) return E_FAIL;
    positions_.clear();
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IInputElement> input = InputElementAt(elements_.Get(), i);
      if (!input || !IsPatternElement(input.Get())) continue;
      if (!groupPattern_.empty()) groupPattern_ += u';';
      groupPattern_ += Decimal(input->GetFieldType(nullptr));
      groupPattern_ += u':';
      groupPattern_ += Decimal(input->GetInputType(nullptr));
      groupPattern_ += u":0";
      positions_.push_back(i);
    }
    positionsStale_ = false;
    return groupPattern_.empty() ? E_FAIL : S_OK;
  });
}

// Walks the collection only when a type has changed since the last walk. The reference is to the
// member itself, so a caller must not keep it across a retyping.
const std::vector<uint32_t>& CGroupPatternCategorization::Positions() {
  if (!positionsStale_) return positions_;
  ++positionWalks_;
  positions_.clear();
  uint32_t count = 0;
  if (elements_ && SUCCEEDED(elements_->Count(&count)))
    for (uint32_t i = 0; i < count; ++i)
      if (CComPtr<IInputElement> input = InputElementAt(elements_.Get(), i); input && IsPatternElement(input.Get()))
        positions_.push_back(i);
  positionsStale_ = false;
  return positions_;
}

// A form that does not offer IFormProperties simply gets no note; matching goes on unaffected.
void CGroupPatternCategorization::SetProperty(uint32_t id, const std::u16string& value) {
  if (CComPtr<IFormProperties> properties = QueryAs<IFormProperties>(form_.Get()))
    properties->SetProperty(id, value.c_str());
}

// S_OK only says that the lookup could run; whether a pattern fitted is told by applied. The
// category is replaced rather than combined, because the value speaks for the whole form.
HRESULT CGroupPatternCategorization::ApplyWholeFormPatterns(bool& applied) {
  applied = false;
  if (!form_ || !elements_ || groupPattern_.empty() || !wholeFormPatterns_) return E_FAIL;
  std::u16string value;
  if (SUCCEEDED(FindWholeFormPattern(wholeFormPatterns_.Get(), groupPattern_, value)) &&
      SUCCEEDED(ApplyPatternValue(elements_.Get(), value, false))) {
    applied = true;
    SetProperty(GROUP_PATTERN_PROPERTY_WHOLE_FORM, value);
  }
  return S_OK;
}

// List order decides: the first pair whose expression fits and whose value is not empty wins. The
// value is at the even index, its pattern right after it.
HRESULT CGroupPatternCategorization::FindWholeFormPattern(IObjectList* list, const std::u16string& groupPattern,
                                                          std::u16string& value) {
  value.clear();
  if (!list || groupPattern.empty()) return E_INVALIDARG;
  if (!(flags_ & kGroupPatternsFlag) || !IsUsableList(list)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    const DWORD count = list->GetCount();
    std::u16string pattern;
    for (DWORD k = 0; k + 1 < count; k += 2) {
      if (!TextItem(list, k + 1, pattern) || pattern.empty()) continue;
      if (!Matches(pattern, groupPattern)) continue;
      TextItem(list, k, value);
      if (!value.empty()) return S_OK;
    }
    return E_FAIL;
  });
}

// The answer is read from the form's category after the run, not from the pair that fitted, so
// login bits set earlier count too. A second call returns E_FAIL because the list is released by
// the first.
HRESULT CGroupPatternCategorization::ApplyLoginPatterns(bool& isLogin) {
  isLogin = false;
  if (!form_ || !loginPatterns_) return E_FAIL;
  const HRESULT hr = RunPatternList(loginPatterns_, GROUP_PATTERN_PROPERTY_LOGIN);
  if (FAILED(hr)) return hr;
  isLogin = (form_->GetCategory(nullptr) & kLoginFamily) != 0;
  return hr;
}

// Works as ApplyLoginPatterns does, with its own list, property and category mask.
HRESULT CGroupPatternCategorization::ApplyOtherPatterns(bool& isOther) {
  isOther = false;
  if (!form_ || !otherPatterns_) return E_FAIL;
  const HRESULT hr = RunPatternList(otherPatterns_, GROUP_PATTERN_PROPERTY_OTHER);
  if (FAILED(hr)) return hr;
  isOther = (form_->GetCategory(nullptr) & kOtherFamily) != 0;
  return hr;
}

// Takes the member pointer by reference so that the release below empties the member. Both flags
// are needed to apply anything: the mapping flag is tested here, the group patterns flag in
// ApplyPatternList.
HRESULT CGroupPatternCategorization::RunPatternList(CComPtr<IObjectList>& list, uint32_t propertyId) {
  if (!list) return E_INVALIDARG;
  HRESULT hr = E_FAIL;
  if (form_ && elements_ && !groupPattern_.empty() && (mappingFlags_ & kSubPatternsMappingFlag))
    hr = ApplyPatternList(list.Get(), groupPattern_, propertyId);
  list.Reset();  // each list runs once
  return hr;
}

// Tries the pairs in order and stops at the first one that changes the form's category; only that
// value is noted as a property. If none does, the result of the last pair tried is returned.
HRESULT CGroupPatternCategorization::ApplyPatternList(IObjectList* list, const std::u16string& groupPattern,
                                                      uint32_t propertyId) {
  if (!list || groupPattern.empty()) return E_INVALIDARG;
  if (!(flags_ & kGroupPatternsFlag) || !form_ || !IsUsableList(list)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    HRESULT result = S_OK;
    const DWORD count = list->GetCount();
    std::u16string value, subPattern;
    for (DWORD k = 0; k + 1 < count; k += 2) {
      if (!TextItem(list, k, value) || !TextItem(list, k + 1, subPattern)) continue;
      result = MatchSubPattern(subPattern, value, groupPattern);
      if (SUCCEEDED(result)) {
        SetProperty(propertyId, value);
        break;
      }
    }
    return result;
  });
}

// Every ";" separates, even inside an expression, so an expression can describe one item only and
// never a run of them.
HRESULT CGroupPatternCategorization::SplitPatternItems(std::u16string_view text, std::vector<std::u16string>& items) {
  items.clear();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    for (std::u16string_view piece : SplitSkippingEmpty(text, u';')) items.emplace_back(piece);
    return items.empty() ? E_FAIL : S_OK;
  });
}

// With scan it looks for the first fitting item at or after from; without scan it tests that one
// item only. A miss returns -1 or the item count, so callers go by found. A position past the end
// is a plain miss, which covers a sub-pattern reaching beyond the form's last item.
int32_t CGroupPatternCategorization::FindPatternItem(const std::u16string& item,
                                                     const std::vector<std::u16string>& items, size_t from, bool scan,
                                                     bool& found) {
  found = false;
  const size_t count = items.size();
  if (item.empty() || from >= count) return -1;
  return RunGuarded(int32_t{-1}, kTraceId, 6, [&]() -> int32_t {
    if (scan) {
      for (size_t i = from; i < count; ++i)
        if (Matches(item, items[i])) {
          found = true;
          return static_cast<int32_t>(i);
        }
      return static_cast<int32_t>(count);
    }
    if (Matches(item, items[from])) {
      found = true;
      return static_cast<int32_t>(from);
    }
    return from + 1 == count ? static_cast<int32_t>(count) : -1;
  });
}

// Finds the sub-pattern as a run of adjacent items. For "A;B" in "A;A;B" the first A is followed
// by another A, so the search restarts at item 1, where A and B fit items 1 and 2. Success means
// that the form's category changed, not merely that a run was found.
HRESULT CGroupPatternCategorization::MatchSubPattern(const std::u16string& subPattern, const std::u16string& value,
                                                     const std::u16string& groupPattern) {
  if (!form_) return E_FAIL;
  if (subPattern.empty() || value.empty() || groupPattern.empty()) return E_INVALIDARG;
  std::vector<std::u16string> sub;
  if (FAILED(SplitPatternItems(subPattern, sub)) || sub.empty()) return E_FAIL;
  // The form's own pattern is split once for every list and pair.
  if (groupPattern != splitPattern_ || groupItems_.empty()) {
    if (FAILED(SplitPatternItems(groupPattern, groupItems_)) || groupItems_.empty()) return E_FAIL;
    splitPattern_ = groupPattern;
  }
  const std::vector<std::u16string>& group = groupItems_;
  // A run cannot be longer than the text it lies in.
  if (sub.size() > group.size()) return E_FAIL;
  size_t position = 0;
  for (;;) {
    bool found = false;
    const int32_t start = FindPatternItem(sub[0], group, position, true, found);
    if (start < 0 || !found) return E_FAIL;
    const size_t s = static_cast<size_t>(start);
    bool complete = true;
    for (size_t j = 1; j < sub.size() && complete; ++j) {
      bool next = false;
      FindPatternItem(sub[j], group, s + j, false, next);
      complete = next;
    }
    if (!complete) {
      if (s + 1 >= group.size()) return E_FAIL;
      // Restarts one item after the failed start, not after the items already compared, so that
      // overlapping runs are not missed.
      position = s + 1;
      continue;
    }
    // Items and collection indexes differ when other elements lie between the inputs. With pattern
    // elements at indexes 0, 2 and 5, item 1 is the second element and starts at index 2.
    int32_t first = FindPatternElementIndex(static_cast<uint32_t>(s + 1));
    if (first < 0) first = static_cast<int32_t>(s);
    const uint32_t before = form_->GetCategory(nullptr);
    // The result is not looked at: a refused value and one whose category bits the form already
    // has both leave the category as it was, and the search goes on.
    ApplyPatternToSlice(value, static_cast<uint32_t>(first), static_cast<uint32_t>(sub.size()));
    if (form_->GetCategory(nullptr) != before) return S_OK;
    position = s + sub.size();  // the run added nothing: search on after it
  }
}

// Here n counts from 1; the answer is an index into the collection, or -1 when there are fewer
// pattern elements than n.
int32_t CGroupPatternCategorization::FindPatternElementIndex(uint32_t n) {
  if (n == 0) return 0;
  if (!form_ || !elements_) return -1;
  uint32_t count = 0;
  if (FAILED(elements_->Count(&count)) || count < n) return -1;
  const std::vector<uint32_t>& positions = Positions();
  return n <= positions.size() ? static_cast<int32_t>(positions[n - 1]) : -1;
}

HRESULT CGroupPatternCategorization::ApplyPatternToSlice(const std::u16string& value, uint32_t start,
                                                         uint32_t count) {
  if (value.empty()) return E_INVALIDARG;
  if (!form_ || !elements_ || !(flags_ & kGroupPatternsFlag)) return E_FAIL;
  uint32_t total = 0;
  // The sum is taken in 64 bits so that a large start plus count cannot wrap around and pass the
  // check.
  if (FAILED(elements_->Count(&total)) || total == 0 || uint64_t{start} + count > total) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
    std::vector<CComPtr<IInputElement>> slice;
    for (uint32_t i = start; i < total && slice.size() < count; ++i) {
      CComPtr<IInputElement> input = InputElementAt(elements_.Get(), i);
      // Elements that are no pattern elements are skipped, but an item that is no input ends the
      // collecting, and a slice that is then too short is refused.
      if (!input) break;
      if (IsPatternElement(input.Get())) slice.push_back(input);
    }
    if (slice.size() < count) return E_FAIL;
    CComPtr<IElementCollection> collection;
    if (FAILED(CCollectionImpl::Create(slice, collection.Put())) || !collection) throw std::bad_alloc();
    return ApplyPatternValue(collection.Get(), value, true);
  });
}

// With pattern matching on, "2#37:1:0;38:1:5" expects two inputs of kind 1, types them 37 and 38,
// gives the second role 5 and sets category 2. Inputs beyond the last item are left alone, and so
// are items beyond the last input.
HRESULT CGroupPatternCategorization::ApplyPatternValue(IElementCollection* elements, const std::u16string& value,
                                                       bool combine) {
  if (!elements || value.empty()) return E_INVALIDARG;
  if (!form_ || !(flags_ & kGroupPatternsFlag)) return E_FAIL;
  uint32_t count = 0;
  if (FAILED(elements->Count(&count)) || count == 0) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    // One input that already has a role refuses the whole value before anything is written, so
    // roles given earlier are not overwritten.
    for (uint32_t i = 0; i < count; ++i)
      if (CComPtr<IInputElement> input = InputElementAt(elements, i); input && input->GetRole(nullptr) != 0) return E_FAIL;
    const size_t hash = value.find(u'#');
    if (hash == std::u16string::npos) return E_INVALIDARG;
    uint32_t category = 0;
    if (!ParseDecimal(std::u16string_view(value).substr(0, hash), category) || category == 0) return E_FAIL;
    HRESULT result = E_FAIL;
    const std::vector<std::u16string_view> items = SplitSkippingEmpty(std::u16string_view(value).substr(hash + 1), u';');
    size_t k = 0;
    for (uint32_t j = 0; k < items.size() && j < count; ++j) {
      CComPtr<IInputElement> input = InputElementAt(elements, j);
      if (!input) return E_FAIL;
      const uint32_t present = input->GetFieldType(nullptr);
      if (IsIgnoredType(present) || !IsPatternElement(input.Get())) continue;  // same item, next element
      const std::vector<std::u16string_view> fields = SplitSkippingEmpty(items[k++], u':');
      // Fields missing at the end count as 0, so "37:1" means the same as "37:1:0".
      const auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::u16string_view(u"0"); };
      const uint32_t kind = input->GetInputType(nullptr);
      uint32_t number = 0;
      // The kind is only ever checked, never written: the value is refused when an input is not of
      // the kind its item names.
      if (IsRegexPattern(field(1))) {
        if (!Matches(field(1), Decimal(kind))) return E_FAIL;
      } else if (!ParseDecimal(field(1), number) || number != kind) {
        return E_FAIL;
      }
      // The kinds are still verified here, and the category is still set after the loop; only
      // types and roles are left alone.
      if (!patternMatching_ && (category & kMultiPageLogin)) {
        result = S_OK;
        continue;
      }
      uint32_t target = 0;
      // An expression in the type field is a condition, not a new type: "(37|38):1:5" gives role 5
      // to an input typed 37 or 38 and keeps its type.
      if (IsRegexPattern(field(0))) {
        if (!Matches(field(0), Decimal(present))) return E_FAIL;
        target = present;
      } else if (!ParseDecimal(field(0), target)) {
        return E_FAIL;
      }
      uint32_t role = 0;
      if (!ParseDecimal(field(2), role)) return E_FAIL;
      if (target != present && !IsDataTypeAllowedForInput(kind, target)) return E_FAIL;
      // Type 0 in an item leaves the input's type as it is, just as role 0 below leaves its role.
      if (target != 0) {
        input->SetFieldType(target);
        if (target != present) positionsStale_ = true;  // the present types decide the positions
      }
      if (role != 0) input->SetRole(role);
      // Compares the type before the write with the one after it. When a date part becomes a birth
      // date part, its row must follow, or the group would still call itself a plain date. The
      // first part changes the row; later parts find it no longer a plain date group and leave it.
      const bool datePart = present == DATA_TYPE_DATE_DAY || present == DATA_TYPE_DATE_MONTH || present == DATA_TYPE_DATE_YEAR;
      const bool birthPart = target == DATA_TYPE_BIRTH_DAY || target == DATA_TYPE_BIRTH_MONTH || target == DATA_TYPE_BIRTH_YEAR;
      if (datePart && birthPart) {
        CComPtr<IFrameworkObject> owner;
        if (SUCCEEDED(form_->GetGroup(input.Get(), owner.Put())) && owner)
          if (CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(owner.Get()))
            if (row->GetGroupType(nullptr) == GROUP_TYPE_DATE) row->SetGroupType(GROUP_TYPE_BIRTH_DATE);
      }
      result = S_OK;
    }
    // Reached only when no item was refused, and the category is written only if at least one item
    // was used. For a form of category 0x10 and a value of category 2, combining gives 0x12;
    // otherwise the result is 2.
    if (result == S_OK) form_->SetCategory(combine ? category | form_->GetCategory(nullptr) : category);
    return result;
  });
}
