// The multi-input groups of CFieldMapping: the spans of neighbouring inputs that carry one value,
// found per row by the group matchers and the span finders, and the split-label candidates.
#include "engine/detection/FieldMapping.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "engine/model/CollectionUtils.h"
#include "framework/CatchConvention.h"
#include "platform/win32/Rect.h"
#include "platform/win32/TextConvert.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/HorizontalInputGroupImpl.h"
#include "engine/model/InputElementImpl.h"

namespace {

// Goes to each guard with a number from 1 to 9 that no other guarded block here uses, so a new
// block needs a number of its own.
constexpr GUID kTraceId = MakeGuid("E4A7D2C9-6B13-4F58-9C0E-2D85B7F1A364");

// Compared by prefix and without case, so a language name that merely begins with this also counts
// as the default.
constexpr std::u16string_view kDefaultLanguage = u"unitedstates";
constexpr uint32_t kWordListSeparators = 11;
// Loaded before GetPreference24 is asked. That call's result is not checked, so this distance
// stands whenever it writes nothing.
constexpr uint32_t kDefaultGroupGap = 48;

constexpr std::u16string_view kUserNameSpan = u"GenericUsernameMultiSpan";
constexpr std::u16string_view kPasswordSpan = u"GenericPasswordMultiSpan";
constexpr std::u16string_view kSplitLabelSpan = u"GenericMultiSpan";

// Where a split label may stand when the input's own label is not beside or over it.
constexpr uint32_t kSplitLabelCodes[] = {3, 9, 5};
// Starts at the right edge: same row near right (64 | 1 = 65), above (8 | 1 = 9), far right (128 |
// 1 = 129), and only then the left side.
constexpr uint32_t kSplitLabelCodesRightToLeft[] = {65, 9, 129, 3, 5};

constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }

bool IsAddressLike(uint32_t dataType) { return IsDataTypeOfClass(FieldDataTypeClass::AddressLike, dataType); }


// A null or failing collection counts as empty, so the loops over it simply do not run.
uint32_t CountOf(IElementCollection* collection) {
  uint32_t count = 0;
  if (!collection || FAILED(collection->Count(&count))) return 0;
  return count;
}

std::u16string NameOf(IInputElement* input) {
  CComBSTR name;
  if (FAILED(input->GetName(&name)) || !name) return {};
  return name.ToString();
}

// The result is a view into the caller's buffer and must not outlive it.
std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The name of a same-kind span over `count` inputs.
std::u16string SameKindSpanName(uint32_t groupType, uint32_t count) {
  if (groupType == GROUP_TYPE_LOGIN_NAME) return std::u16string(kUserNameSpan);
  if (groupType == GROUP_TYPE_PASSWORD) return std::u16string(kPasswordSpan);
  // Credit card and account number groups get one "cc" per input: four boxes give "cc-cc-cc-cc".
  std::u16string name = u"cc";
  for (uint32_t i = 1; i < count; ++i) name += u"-cc";
  return name;
}

// The distance is signed: an input that overlaps the previous one or lies left of it gives a
// negative value and passes. With previous.right at 200 and a gap of 48, a left edge at 248 passes
// and 249 does not. Only horizontal edges count, because callers compare inputs of one row. The
// 64-bit arithmetic keeps extreme coordinates from overflowing.
bool BesideOrAfter(const RECT& rect, const RECT& previous, int64_t gap) {
  return rect == previous || int64_t{rect.left} - int64_t{previous.right} <= gap;
}

}  // namespace

// Works on the field types the inputs already carry, so typing has to come first. A form that
// cannot be read is skipped. The answer is that of the last form whose groups were walked, or
// E_FAIL when there was none.
HRESULT CFieldMapping::MapGroups(IFormResults* results) {
  if (!results) return E_INVALIDARG;
  if (!IsInitialized()) return E_FAIL;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return E_FAIL;
  HRESULT hr = E_FAIL;
  const uint32_t formCount = CountOf(forms.Get());
  for (uint32_t f = 0; f < formCount; ++f) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(f, item.Put())) || !item) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    CComPtr<IElementCollection> groups;
    if (!form || FAILED(form->GetGroups(groups.Put())) || !groups) continue;
    // The walk only hands finished spans to their field sets. ApplySpanGroups follows in the loop
    // below, once the walk of this form is over.
    hr = MapMultiSpanGroups(form.Get(), groups.Get());
    const uint32_t groupCount = CountOf(groups.Get());
    for (uint32_t g = 0; g < groupCount; ++g) {
      CComPtr<IFrameworkObject> group;
      if (SUCCEEDED(groups->Item(g, group.Put())) && group)
        if (auto* fieldSet = dynamic_cast<CFieldSetGroupImpl*>(QueryAs<IFieldSetGroup>(group.Get()).Get()))
          fieldSet->ApplySpanGroups();
    }
    CComPtr<IElementCollection> inputs;
    if (FAILED(form->GetElements(inputs.Put())) || !inputs) continue;
    const uint32_t inputCount = CountOf(inputs.Get());
    // Results are ignored on purpose of the walk: an input that does not qualify, or fails, does
    // not keep the others from being tried.
    for (uint32_t i = 0; i < inputCount; ++i)
      if (CComPtr<IInputElement> input = InputElementAt(inputs.Get(), i)) AddSplitCandidates(form.Get(), input.Get());
  }
  return hr;
}

// Descends through nested field sets down to the rows. The fieldSet argument is null for the
// form's own list and the enclosing set below it, which lets BuildSpanGroup place a span without
// asking the form for the owner. A failing row ends the walk, while a nested set's answer is kept
// as the result and its siblings still get their turn.
HRESULT CFieldMapping::MapMultiSpanGroups(IForm* form, IElementCollection* groups, IFieldSetGroup* fieldSet) {
  const uint32_t count = CountOf(groups);
  if (count == 0) return E_FAIL;
  HRESULT result = E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(groups->Item(i, item.Put())) || !item) continue;
    if (CComPtr<IFieldSetGroup> nested = QueryAs<IFieldSetGroup>(item.Get())) {
      CComPtr<IElementCollection> members = QueryAs<IElementCollection>(item.Get());
      if (members) result = MapMultiSpanGroups(form, members.Get(), nested.Get());
    } else if (CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(item.Get())) {
      const HRESULT hr = MapRowSpans(form, row.Get(), fieldSet, result);
      if (FAILED(hr)) return hr;
    } else if (!QueryAs<IInputElement>(item.Get())) {
      return E_INVALIDARG;  // an input alone on its row has no span to find
    }
  }
  return result;
}

// Each finder receives the loop index and moves it to the last input of its span, so the loop's
// own increment continues behind the span. Finding nothing is no failure: the return value is S_OK
// unless memory runs out, and the finder's answer travels in result.
HRESULT CFieldMapping::MapRowSpans(IForm* form, IHorizontalInputGroup* group, IFieldSetGroup* fieldSet,
                                   HRESULT& result) {
  const uint32_t count = CountOf(group);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputElementAt(group, i);
    if (!input) continue;
    const uint32_t inputType = input->GetInputType(nullptr);
    if (inputType != U(InputType::Text) && inputType != U(InputType::Password) && inputType != U(InputType::Radio) &&
        inputType != U(InputType::Select))
      continue;
    uint32_t dataType = input->GetFieldType(nullptr);
    uint32_t groupType = group->GetGroupType(nullptr);
    // A select that is untyped or typed as a whole date may really be one part of a date.
    // MatchDateParts can retype it, hence the second read of the type; a select still at 0 is left
    // out of the spans.
    if (inputType == U(InputType::Select) && (dataType == 0 || IsFullDateType(dataType))) {
      dateMatcher_.MatchDateParts(input.Get(), groupType != 0 ? groupType : GetFieldGroupTypeForDataType(dataType));
      dataType = input->GetFieldType(nullptr);
      if (dataType == 0) continue;
    }
    std::u16string language;
    if (FAILED(GetSpanLanguage(input.Get(), &language))) language.clear();
    if (language.empty() && !RunGuardedVoid(kTraceId, 1, [&] { language = currentLanguage_; })) return E_OUTOFMEMORY;
    // These three groups are too general to choose a pattern by: nothing known, a date of no
    // stated kind, a phone of no stated kind.
    auto undecided = [](uint32_t g) {
      return g == GROUP_TYPE_UNKNOWN || g == GROUP_TYPE_DATE || g == GROUP_TYPE_PHONE_NUMBER;
    };
    // A row with a decided group keeps it. Otherwise the input's own type decides, and the labels
    // are asked only if that is still undecided.
    if (undecided(groupType)) {
      groupType = GetFieldGroupTypeForDataType(dataType);
      // The labels may name the date or the phone; without a word there the type's group stays.
      uint32_t labelled = 0;
      if (undecided(groupType) && SUCCEEDED(RefineGroupTypeFromLabels(form, input.Get(), &labelled)) && labelled != 0)
        groupType = labelled;
    }
    // An address input whose label names several values, such as "city, state" where ", " is a
    // listed separator, is sent to MatchGenericSpan by clearing its group, whatever the type
    // suggested.
    if (IsAddressLike(dataType)) {
      std::vector<LabelPart> parts;
      const std::u16string label = NameOf(input.Get());
      if (!label.empty() && SUCCEEDED(SplitLabelText(label.c_str(), false, &parts)) && parts.size() >= 2)
        groupType = GROUP_TYPE_UNKNOWN;
    }
    const uint32_t start = i;
    std::u16string name;
    CGroupMatching* matcher = nullptr;
    uint8_t flag = 1;
    switch (groupType) {
      case GROUP_TYPE_BIRTH_DATE:
      case GROUP_TYPE_DATE:
      case GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE:
      case GROUP_TYPE_CREDIT_CARD_START_DATE: matcher = &dateMatcher_; break;
      case GROUP_TYPE_NAME: matcher = &nameMatcher_; break;
      case GROUP_TYPE_SSN: matcher = &ssnMatcher_; break;
      case GROUP_TYPE_ZIP_CODE: matcher = &zipCodeMatcher_, flag = 0; break;
      case GROUP_TYPE_EMAIL_DOMAIN: matcher = &emailDomainMatcher_, flag = 0; break;
      default:
        // A range test, so the phone kinds must stay contiguous between these two constants; a new
        // one placed outside the range would get no matcher.
        if (groupType >= GROUP_TYPE_PHONE_NUMBER && groupType <= GROUP_TYPE_PHONE_NUMBER_WORK_FAX)
          matcher = &phoneMatcher_;
        break;
    }
    if (matcher) {
      // The matchers are members shared by all rows, so group type and language are set afresh
      // before every MatchGroup call.
      matcher->SetGroupType(groupType);
      matcher->SetLanguage(language);
      result = matcher->MatchGroup(group, flag, &i);
      if (SUCCEEDED(result) && !RunGuardedVoid(kTraceId, 2, [&] { name = matcher->MatchedPattern(); }))
        return E_OUTOFMEMORY;
    } else if (groupType == GROUP_TYPE_CREDIT_CARD || groupType == GROUP_TYPE_LOGIN_NAME ||
               groupType == GROUP_TYPE_PASSWORD || groupType == GROUP_TYPE_ACCOUNT_NUMBER) {
      result = MatchSameKindSpan(form, group, &i);
      // With start at 1 and i moved to 4, the name is built for 4 inputs. A run of one also
      // succeeds here, but the count test further down drops it.
      if (result == S_OK && !RunGuardedVoid(kTraceId, 3, [&] { name = SameKindSpanName(groupType, i - start + 1); }))
        return E_OUTOFMEMORY;
    }
    if (groupType == GROUP_TYPE_UNKNOWN || (groupType == GROUP_TYPE_ZIP_CODE && name.empty())) {
      i = start;  // a ZIP run that found no pattern typed nothing: its label is tried from its first box
      result = MatchGenericSpan(form, group, &i);
      if (result == S_OK) {
        if (!RunGuardedVoid(kTraceId, 4, [&] { name = kSplitLabelSpan; })) return E_OUTOFMEMORY;
        // Replaces the unknown group, which is 0 for a row nobody decided and which BuildSpanGroup
        // would reject.
        groupType = GROUP_TYPE_SPLIT_LABEL;
      }
    }
    // The index now stands on the last input of the span: start 1 and i 3 give 3 inputs. A span
    // needs at least two inputs and the name a finder left; otherwise the row stays as it is here.
    const uint32_t spanCount = i - start + 1;
    if (spanCount >= 2 && !name.empty()) {
      CComPtr<IInputElement> first = InputElementAt(group, start);
      result = BuildSpanGroup(form, group, first.Get(), name.c_str(), language.c_str(), i, spanCount, groupType,
                              fieldSet);
    }
  }
  return S_OK;
}

// Extends a run from *index while the inputs are of one kind and close together, then leaves
// *index on the last one. Rows that already have a group type are refused. On failure *index is
// unchanged.
HRESULT CFieldMapping::MatchSameKindSpan(IForm* form, IHorizontalInputGroup* group, uint32_t* index) {
  if (!form || !group || !index) return E_INVALIDARG;
  if (!preferences_) return E_FAIL;
  if (group->GetGroupType(nullptr) != 0) return E_FAIL;
  const uint32_t count = CountOf(group);
  if (count < 2 || *index >= count) return E_FAIL;
  CComPtr<IInputElement> first = InputElementAt(group, *index);
  if (!first) return E_FAIL;
  // The first input picks the test for the whole run: if it is password-like, all followers must
  // be too; otherwise all must be groupable.
  const bool passwordLike = categorizer_.IsPasswordLikeField(first.Get());
  if (!passwordLike && !categorizer_.IsGroupableField(first.Get())) return E_FAIL;
  const bool firstIsPassword = first->GetInputType(nullptr) == U(InputType::Password);
  uint32_t gap = kDefaultGroupGap;
  preferences_->GetPreference24(&gap);
  uint32_t accepted = 0;
  RECT previous{};
  for (uint32_t at = *index; at < count; ++at) {
    CComPtr<IInputElement> input = InputElementAt(group, at);
    if (!input) break;
    const uint32_t inputType = input->GetInputType(nullptr);
    if (inputType != U(InputType::Text) && inputType != U(InputType::Password)) break;
    if (passwordLike ? !categorizer_.IsPasswordLikeField(input.Get()) : !categorizer_.IsGroupableField(input.Get()))
      break;
    // For these types a masked box and a plain box never share a run: the input must agree with
    // the first one on being a password input. Other types may mix.
    const uint32_t dataType = input->GetFieldType(nullptr);
    if ((dataType == 56 || dataType == 57 || dataType == DATA_TYPE_SSN) &&
        (inputType == U(InputType::Password)) != firstIsPassword)
      break;
    RECT rect{};
    input->GetRect(&rect);
    // The gap is measured from the direct neighbour, not from the start of the run. The first
    // input is exempt because previous is still all zeros.
    if (accepted > 0 && !BesideOrAfter(rect, previous, gap)) break;
    previous = rect;
    ++accepted;
  }
  // Reached with 0 when the first input is neither a text nor a password input. Otherwise starting
  // at 2 and accepting 4 inputs leaves *index at 5.
  if (accepted == 0) return E_FAIL;
  *index += accepted - 1;
  return S_OK;
}

// Splits the label of the first input into parts and deals them out to the inputs from *index on,
// giving each input the type of its part. On success *index stands on the last input typed. Types
// are written as the walk goes and stay written even if only one input gets one.
HRESULT CFieldMapping::MatchGenericSpan(IForm* form, IHorizontalInputGroup* group, uint32_t* index) {
  if (!form || !group || !index) return E_INVALIDARG;
  if (!store_ || !preferences_) return E_FAIL;
  if (group->GetGroupType(nullptr) != 0) return E_FAIL;
  const uint32_t count = CountOf(group);
  if (count < 2 || *index >= count) return E_FAIL;
  CComPtr<IInputElement> first = InputElementAt(group, *index);
  if (!first) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    // Kept apart because the loop overwrites the first input's type, while later inputs are still
    // compared with the original one.
    const uint32_t firstType = first->GetFieldType(nullptr);
    CollectNearTexts(form, first.Get());
    std::u16string text;
    const uint32_t own = first->GetLabelPosition(nullptr);
    // A label at one of these positions is taken through the input's name below. For any other
    // position the codes are tried in order and the first non-empty text wins, with the name as
    // the fallback.
    if (own != 3 && own != 5 && own != 9) {
      const std::span<const uint32_t> codes = direction_ == 1 ? std::span<const uint32_t>(kSplitLabelCodesRightToLeft)
                                                              : std::span<const uint32_t>(kSplitLabelCodes);
      for (uint32_t code : codes) {
        CComPtr<ITextElement> label;
        CComBSTR labelText;
        if (FAILED(first->GetLabel(code, label.Put())) || !label || FAILED(label->GetText(&labelText)) ||
            labelText.IsEmpty())
          continue;
        text = labelText.ToString();
        break;
      }
    }
    if (text.empty()) text = NameOf(first.Get());
    if (text.empty()) return E_FAIL;
    std::vector<LabelPart> parts;
    // Trimming lets a listed ", " match a bare comma, so "city,state" splits as well as "city,
    // state".
    if (FAILED(SplitLabelText(text.c_str(), true, &parts))) return E_FAIL;
    uint32_t gap = kDefaultGroupGap;
    preferences_->GetPreference24(&gap);
    uint32_t at = *index, typed = 0;
    RECT previous{};
    CComPtr<IInputElement> input;
    // Parts and inputs advance separately. If the parts are "city", "foo" and "state" and "foo"
    // has no type, the second input waits through "foo" and takes "state".
    for (size_t p = 0; p < parts.size() && at < count; ++p) {
      // Input is null only at the start and after one was typed. An input still waiting for a part
      // has passed the checks inside and is not checked again.
      if (!input) {
        input = InputElementAt(group, at);
        if (!input) break;
        const uint32_t inputType = input->GetInputType(nullptr);
        if (inputType != U(InputType::Text) && inputType != U(InputType::TextArea) &&
            inputType != U(InputType::Password) && inputType != U(InputType::Image) &&
            inputType != U(InputType::Select) && inputType != U(InputType::EventObject))
          break;
        if (at > *index) {
          RECT rect{};
          input->GetRect(&rect);
          // Here previous is the rectangle of the last typed input, since the position only
          // advances after typing.
          if (!BesideOrAfter(rect, previous, gap)) break;
          CollectNearTexts(form, input.Get());
          const uint32_t code = input->GetLabelPosition(nullptr);
          // An input that still has the first one's original type goes on even with a label at 3
          // or 9.
          if (input->GetFieldType(nullptr) != firstType && (code == 3 || code == 9)) break;  // labelled on its own
        }
      }
      const uint32_t inputType = input->GetInputType(nullptr);
      uint32_t dataType = 0;
      if (FAILED(LookupDataTypeForText(languages_.Get(), parts[p].text.c_str(), MAPPING_STEP_LABELS, inputType,
                                       &dataType)) ||
          dataType == 0)
        continue;  // the next part, the same input
      NormalizeDataTypeForInput(inputType, dataType);
      const uint32_t present = input->GetFieldType(nullptr);
      // The input's present type must be the new one or the first input's original one; any other
      // means it was typed as something else. An untyped input therefore passes only when the
      // first was untyped too.
      if (!IsDataTypeAllowedForInput(inputType, dataType) || !IsAddressLike(dataType) ||
          (present != dataType && present != firstType))
        break;
      input->SetFieldType(dataType);
      input->GetRect(&previous);
      input.Reset();
      ++typed;
      ++at;
    }
    // Starting at 0 with 3 inputs typed leaves *index at 2.
    if (typed == 0) return E_FAIL;
    *index += typed - 1;
    return S_OK;
  });
}

// The span covers the count inputs that end at last: last 4 and count 3 take inputs 2, 3 and 4.
// The check that last + 1 is not below count keeps the unsigned start of that loop from wrapping.
HRESULT CFieldMapping::BuildSpanGroup(IForm* form, IHorizontalInputGroup* group, IInputElement* first,
                                      const char16_t* name, const char16_t* language, uint32_t last, uint32_t count,
                                      uint32_t groupType, IFieldSetGroup* fieldSet) {
  if (!form || !group || !first || !name || !language || count == 0 || last + 1 < count || groupType == 0)
    return E_INVALIDARG;
  CComPtr<CHorizontalInputGroupImpl> span;
  if (FAILED(CHorizontalInputGroupImpl::Create(span)) || !span) return E_OUTOFMEMORY;
  // The first input carries the group type and length of its span.
  if (auto* model = dynamic_cast<CInputElementImpl*>(first)) model->SetSpan(groupType, count);
  span->SetSpanName(name);
  span->SetGroupType(groupType);
  span->SetLanguage(language);
  const std::u16string label = NameOf(first);
  span->SetName(label.empty() ? nullptr : label.c_str());
  span->SetLabelPosition(first->GetLabelPosition(nullptr));
  for (uint32_t at = last + 1 - count; at <= last; ++at)
    if (CComPtr<IInputElement> input = InputElementAt(group, at)) {
      const HRESULT hr = span->AddElement(input.Get());
      if (FAILED(hr)) return hr;
    }
  // Without a set from the caller, the form is asked which group owns the row.
  CComPtr<IFieldSetGroup> holder(fieldSet);
  if (!holder) {
    CComPtr<IFrameworkObject> owner;
    if (SUCCEEDED(form->GetGroup(group, owner.Put())) && owner) holder = QueryAs<IFieldSetGroup>(owner.Get());
  }
  // If the owner is not our own field set class, the span is not attached anywhere and the answer
  // is still S_OK.
  if (auto* model = dynamic_cast<CFieldSetGroupImpl*>(holder.Get())) model->AddSpanGroup(span.Get());
  return S_OK;
}

// Cuts the lower-cased text at every listed separator and returns normalized parts, each with the
// separator that follows it. "City, State" with ", " listed gives ("city", ", ") and ("state", ",
// "). The parts vector must come in empty. A text without any separator gives E_FAIL, not a single
// part.
HRESULT CFieldMapping::SplitLabelText(const char16_t* text, bool trimTwoCharacterSeparators,
                                      std::vector<LabelPart>* parts) {
  if (!text || !parts || !parts->empty()) return E_INVALIDARG;
  std::u16string separators;
  if (FAILED(GetSeparatorList(&separators))) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    const std::u16string lower = ToLowerWide(text);
    // Ordered by position, so hits of different separators come out in text order. At the same
    // position the later list entry replaces the earlier one.
    std::map<size_t, std::u16string> found;  // position -> separator
    std::u16string_view list = separators;
    while (!list.empty()) {
      const size_t cut = list.find(u';');
      const std::u16string_view piece = list.substr(0, cut);
      list = cut == std::u16string_view::npos ? std::u16string_view() : list.substr(cut + 1);
      if (piece.size() < 2) continue;  // a single character is too common to split on
      // Only pieces of exactly two characters are trimmed; longer ones keep their blanks, so a
      // word separator with blanks around it does not match inside another word.
      const std::u16string_view separator =
          trimTwoCharacterSeparators && piece.size() == 2 ? TrimBlanks(piece) : piece;
      // A piece of two blanks is empty once trimmed, and an empty search string would match at
      // every position.
      if (separator.empty()) continue;
      for (size_t at = lower.find(separator); at != std::u16string::npos; at = lower.find(separator, at + piece.size()))
        found[at] = std::u16string(separator);
    }
    auto addPart = [&](size_t from, size_t to, const std::u16string& separator) {
      const std::u16string piece(TrimBlanks(std::u16string_view(lower).substr(from, to - from)));
      if (piece.empty()) return;
      CComBSTR normalized;
      if (FAILED(textMatching_.NormalizeText(piece.c_str(), &normalized)) || normalized.IsEmpty()) return;
      parts->push_back({normalized.ToString(), separator});
    };
    size_t from = 0;
    for (const auto& [at, separator] : found) {
      // A separator that starts inside the previous one makes no part. In "city / state", " / " at
      // 4 moves from to 7, so "/ " at 5 is passed over.
      if (at >= from) addPart(from, at, separator);
      from = std::max(from, at + separator.size());
    }
    // The tail has no separator behind it and takes the last one found.
    if (!found.empty()) addPart(from, lower.size(), found.rbegin()->second);
    return parts->empty() ? E_FAIL : S_OK;
  });
}

// Joins the separator entries of all page languages into one list divided by semicolons and keeps
// it for later calls. An empty list still returns S_OK but is not remembered, because empty also
// means not read yet.
HRESULT CFieldMapping::GetSeparatorList(std::u16string* separators) {
  if (!separators) return E_POINTER;
  if (!separatorList_.empty())
    return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
      *separators = separatorList_;
      return S_OK;
    });
  if (!languages_ || !store_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    std::u16string list;
    for (const std::u16string& language : LanguageNames()) {
      CComPtr<IStringCollection> words;
      CComBSTR entry;
      if (FAILED(store_->GetLanguageSpecialRow(language.c_str(), kWordListSeparators, words.Put())) || !words ||
          FAILED(words->GetAt(0, &entry)) || !entry)
        continue;
      // Trailing blanks are cut and exactly one is put back with the semicolon, so the last
      // separator of each entry ends in a single blank. The entry " / ;, " becomes " / ;, ;", and
      // the final semicolon is dropped after the loop.
      list += entry.View();
      while (!list.empty() && IsWideSpace(list.back())) list.pop_back();
      if (!list.empty()) list += u" ;";
    }
    while (!list.empty() && list.back() == u';') list.pop_back();
    separatorList_ = list;
    *separators = std::move(list);
    return S_OK;
  });
}

// The answer is remembered in spanLanguage_ and reused for later inputs that bring no string of
// their own, so the order in which inputs are asked matters.
HRESULT CFieldMapping::GetSpanLanguage(IInputElement* input, std::u16string* language) {
  if (!input || !language) return E_INVALIDARG;
  CComBSTR own;
  if (FAILED(input->GetValue(&own))) own.Empty();
  if (spanLanguage_.empty() && (LanguageNames().empty() || !store_)) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&]() -> HRESULT {
    const std::u16string_view mine = own.IsEmpty() ? std::u16string_view() : own.View();
    if (spanLanguage_.empty()) {
      if (!mine.empty() && !WideStartsWithIgnoreCase(mine, kDefaultLanguage)) {
        spanLanguage_.assign(mine);
      } else {
        // The first page language other than the default wins: "unitedstates" followed by
        // "germany" gives "germany". The default is used only if nothing else is listed.
        for (const std::u16string& page : LanguageNames())
          if (!WideStartsWithIgnoreCase(page, kDefaultLanguage)) {
            spanLanguage_ = page;
            break;
          }
        if (spanLanguage_.empty()) spanLanguage_.assign(kDefaultLanguage);
      }
    } else if (!mine.empty() && !WideEqualsIgnoreCase(mine, spanLanguage_)) {
      // Once a language is remembered, any different non-empty string replaces it, the default
      // included.
      spanLanguage_.assign(mine);
    }
    *language = spanLanguage_;
    return S_OK;
  });
}

// Leaves the input's type alone and only adds alternatives to it. S_FALSE means the input does not
// qualify or its label does not split; S_OK does not promise that a candidate was added.
HRESULT CFieldMapping::AddSplitCandidates(IForm* form, IInputElement* input) {
  if (!form || !input) return E_INVALIDARG;
  const uint32_t inputType = input->GetInputType(nullptr);
  if (inputType != U(InputType::Text) || !IsAddressLike(input->GetFieldType(nullptr)) || LanguageNames().empty())
    return S_FALSE;
  const std::u16string label = NameOf(input);
  if (label.empty()) return S_FALSE;
  CComPtr<IFrameworkObject> owner;
  if (SUCCEEDED(form->GetGroup(input, owner.Put())) && owner && QueryAs<IHorizontalInputGroup>(owner.Get()))
    return S_FALSE;  // a part of a row: the row's spans speak for it
  CInputElementImpl* model = dynamic_cast<CInputElementImpl*>(input);
  if (!model) return E_FAIL;
  std::vector<LabelPart> parts;
  // No trimming here, so ", " must appear with its blank and is stored whole with the candidate.
  if (FAILED(SplitLabelText(label.c_str(), false, &parts))) return S_FALSE;
  for (const LabelPart& part : parts) {
    uint32_t dataType = 0;
    // A part without a type is passed over and the remaining parts still count.
    if (FAILED(LookupDataTypeForText(languages_.Get(), part.text.c_str(), MAPPING_STEP_LABELS, inputType, &dataType)) ||
        dataType == 0)
      continue;
    NormalizeDataTypeForInput(inputType, dataType);
    if (IsDataTypeAllowedForInput(inputType, dataType) && IsAddressLike(dataType))
      model->AddCandidateValue(dataType, part.separator.c_str());
  }
  return S_OK;
}
