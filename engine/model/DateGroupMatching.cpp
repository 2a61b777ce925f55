/*
 * Recognises a date spread over several inputs and gives each input the field type of its day,
 * month or year. ApplyGroupPattern walks the collection from the caller's index, has
 * MatchDateParts judge untyped selects by their options, and joins one token per input into a
 * signature. The signature itself, or the pattern found for it, goes to AssignPatternParts, which
 * settles the types. The walk relies on groupType_ and on the claimed types, which are cleared at
 * its start, and it leaves its result in matchedPattern_.
 */
#include "engine/model/DateGroupMatching.h"

#include <memory>
#include <vector>

#include "framework/CatchConvention.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/InputElementImpl.h"
#include "engine/rules/CompiledPatterns.h"
#include "engine/rules/PatternMatcher.h"
#include "platform/win32/LocaleCollation.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5D0E7A31-92C4-4F1B-8B6E-A47C13D90F25");

constexpr uint32_t kOptionListStep = 11;
constexpr uint32_t kLabelsStep = 4;
// Must stay above the one miss MeetsOptionTest tolerates, so that an expression that cannot be
// evaluated never passes; setting it also ends the counting loop.
constexpr uint32_t kManyMisses = 100;

constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }

bool InRange(uint32_t value, uint32_t first, uint32_t last) { return value >= first && value <= last; }

// The day, month and year types of each group: card dates have no day.
struct DateTypes {
  uint32_t day, month, year;
};
// Group types that are neither card nor birth date, 0 included, fall through to the plain date
// types 53 to 55.
DateTypes TypesForGroup(uint32_t groupType) {
  if (CDateGroupMatching::IsCardGroupType(groupType))
    return groupType == GROUP_TYPE_CREDIT_CARD_START_DATE ? DateTypes{53, 81, 82} : DateTypes{53, 77, 78};
  if (groupType == GROUP_TYPE_BIRTH_DATE) return {49, 50, 51};
  return {53, 54, 55};
}

// A null input, a failed read and a missing name all give an empty string, which the label
// comparison treats as no label.
std::u16string NameOf(IInputElement* input) {
  CComBSTR name;
  if (!input || FAILED(input->GetName(&name)) || !name) return {};
  return name.ToString();
}

}  // namespace

bool IsFullDateType(uint32_t dataType) {
  return dataType == 48 || dataType == 52 || dataType == 76 || dataType == 80;
}

bool IsDatePartType(uint32_t dataType) {
  return InRange(dataType, 49, 51) || InRange(dataType, 53, 55) || dataType == 77 || dataType == 78 ||
         dataType == 81 || dataType == 82;
}

bool CDateGroupMatching::IsDateDataType(uint32_t dataType) {
  return IsFullDateType(dataType) || IsDatePartType(dataType);
}

// Each range starts with the whole-date type and goes on with its parts: 76 is followed by 77 and
// 78, so all three give the card expiration group. The ranges have to agree with TypesForGroup, or
// a part just assigned would be taken for another kind of date.
uint32_t CDateGroupMatching::DateGroupTypeForDataType(uint32_t dataType) {
  if (InRange(dataType, 48, 51)) return GROUP_TYPE_BIRTH_DATE;
  if (InRange(dataType, 52, 55)) return GROUP_TYPE_DATE;
  if (InRange(dataType, 76, 78)) return GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE;
  if (InRange(dataType, 80, 82)) return GROUP_TYPE_CREDIT_CARD_START_DATE;
  return 0;
}

bool CDateGroupMatching::IsCardGroupType(uint32_t groupType) { return InRange(groupType, 12, 15); }

// Null, unreadable or empty options give 0 matched and 0 missed, so a caller must also require a
// least number of matches. Either out pointer may be null.
void CDateGroupMatching::CountRegexMatches(std::u16string_view expression, IStringCollection* options,
                                           uint32_t* matched, uint32_t* missed) {
  uint32_t hits = 0, misses = 0;
  uint32_t count = 0;
  if (options && SUCCEEDED(options->GetCount(&count)) && count != 0) {
    const bool counted = RunGuardedVoid(kTraceId, 1, [&] {
      const uint64_t fileTime = ruleData_ ? ruleData_->GetRulesFileTime() : 0;
      const std::shared_ptr<const CPatternMatcher> matcher =
          CCompiledPatterns::Get(expression, PatternUse::FullMatch, fileTime);
      // A list of 31 days with one prompt entry ends at 31 hits and 1 miss; a second miss stops
      // the loop, so the hits are then only a partial count.
      for (uint32_t i = 0; i < count && misses <= 1; ++i) {
        CComBSTR option;
        if (FAILED(options->GetAt(i, &option)) || !option) continue;
        std::u16string_view text = option.View();
        while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
        if (text.empty()) continue;
        switch (matcher->FullMatch(text)) {
          case PatternResult::Match: ++hits; break;
          case PatternResult::NoMatch: ++misses; break;
          case PatternResult::Error:
            KV_TRACE_ERROR(kTraceId, 2);
            misses = kManyMisses;
            break;
        }
      }
    });
    // An exception may come after some hits were counted; the high miss count makes those hits
    // worthless to the option test.
    if (!counted) misses = kManyMisses;
  }
  if (matched) *matched = hits;
  if (missed) *missed = misses;
}

bool CDateGroupMatching::MeetsOptionTest(IStringCollection* expressions, IStringCollection* options, uint32_t fewest,
                                         uint32_t most) {
  uint32_t count = 0, optionCount = 0;
  if (!expressions || !options || FAILED(expressions->GetCount(&count)) || count == 0 ||
      FAILED(options->GetCount(&optionCount)) || optionCount == 0)
    return false;
  // An expression that cannot be read is passed over and the next one tried, while an exception
  // ends the whole test as not met.
  return RunGuarded(false, kTraceId, 3, [&] {
    for (uint32_t i = 0; i < count; ++i) {
      CComBSTR expression;
      if (FAILED(expressions->GetAt(i, &expression)) || !expression) continue;
      uint32_t matched = 0, missed = 0;
      CountRegexMatches(expression.View(), options, &matched, &missed);
      if (matched >= fewest && matched <= most && missed < 2) return true;
    }
    return false;
  });
}

bool CDateGroupMatching::IsDayOptionList(IStringCollection* expressions, IStringCollection* options) {
  return MeetsOptionTest(expressions, options, 28, 31);
}

bool CDateGroupMatching::IsMonthOptionList(IStringCollection* expressions, IStringCollection* options) {
  return MeetsOptionTest(expressions, options, 12, 12);
}

bool CDateGroupMatching::IsYearOptionList(IStringCollection* expressions, IStringCollection* options) {
  return MeetsOptionTest(expressions, options, 2, UINT32_MAX);
}

// Takes only selects that are untyped or hold a whole-date type; one already typed as a part is
// refused. S_OK does not mean a part was found: when neither the expressions nor the option count
// decide, the old type is written back.
HRESULT CDateGroupMatching::MatchDateParts(IInputElement* input, uint32_t groupType) {
  if (!input) return E_INVALIDARG;
  if (!ruleData_) return E_FAIL;
  if (input->GetInputType(nullptr) != U(InputType::Select)) return E_INVALIDARG;
  uint32_t dataType = input->GetFieldType(nullptr);
  if (dataType != 0 && !IsFullDateType(dataType)) return E_INVALIDARG;
  CComPtr<IStringCollection> options;
  uint32_t optionCount = 0;
  if (FAILED(input->GetOptions(options.Put())) || !options || FAILED(options->GetCount(&optionCount)) ||
      optionCount == 0)
    return E_FAIL;
  std::u16string language;
  if (FAILED(GetElementLanguage(input, &language))) return E_FAIL;
  // A failed lookup gives a null list, which makes the chain below move on to the next kind.
  auto list = [&](uint32_t kind) {
    CComPtr<IStringCollection> found;
    if (FAILED(ruleData_->GetLanguageRow(language.c_str(), kind, found.Put()))) found.Reset();
    return found;
  };
  const DateTypes types = TypesForGroup(groupType);
  // The year test has no upper limit on matches, so it comes last, after the narrower day and
  // month tests. Each list is fetched only when the tests before it have failed.
  if (CComPtr<IStringCollection> days = list(PATTERN_LIST_DAYS); days && IsDayOptionList(days.Get(), options.Get())) {
    dataType = groupType == GROUP_TYPE_DATE ? 53 : 49;
  } else if (CComPtr<IStringCollection> months = list(PATTERN_LIST_MONTHS);
             months && IsMonthOptionList(months.Get(), options.Get())) {
    dataType = types.month;
  } else if (CComPtr<IStringCollection> years = list(PATTERN_LIST_YEARS);
             years && IsYearOptionList(years.Get(), options.Get())) {
    dataType = types.year;
  } else {
    // This is the raw number of options, blank and prompt entries included, hence one more than 31
    // days or 12 months is accepted.
    if (InRange(optionCount, 28, 32)) {
      dataType = 53;
    } else if (optionCount == 12 || optionCount == 13) {
      dataType = groupType == GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE ? 77
                 : groupType == GROUP_TYPE_CREDIT_CARD_START_DATE    ? 81
                 : groupType == GROUP_TYPE_BIRTH_DATE                ? 50
                                                                     : 54;
    }
  }
  input->SetFieldType(dataType);
  if (auto* model = dynamic_cast<CInputElementImpl*>(input)) model->SetMatchStep(kOptionListStep);
  return S_OK;
}

// On entry the index names the first input of the run; on a completed walk it is moved to the last
// one, even if no pattern was assigned. A run of three starting at 4 leaves 6. An exception leaves
// the index as it was.
HRESULT CDateGroupMatching::ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t,
                                              uint32_t* index) {
  if (!group || !patterns || !index) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0 || count <= *index) return E_FAIL;
  CComBSTR first;
  if (FAILED(patterns->GetAt(0, &first)) || !first) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    // The first pattern sets how many inputs the run may take: "dd-mmm-yyyy" has two separators,
    // so three parts.
    uint32_t parts = CountSeparators(first.View()) + 1;
    if (groupType_ == GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE || groupType_ == GROUP_TYPE_CREDIT_CARD_START_DATE)
      parts = 2;  // month and year
    ClearClaimedTypes();
    std::u16string signature, previousLabel;
    bool untokened = false, previousLabelSet = false;
    uint32_t previousType = 0;
    int64_t previousRight = 0;
    CComPtr<IInputElement> firstInput;
    for (uint32_t i = *index; i < count; ++i) {
      CComPtr<IInputElement> input = InputAt(group, i);
      if (!input) continue;
      if (!IsGroupableInput(input.Get())) break;
      if (i == *index) firstInput = input;
      uint32_t dataType = input->GetFieldType(nullptr);
      if (dataType != 0 && !IsDateDataType(dataType)) break;
      if (dataType == 0 && input->GetInputType(nullptr) == U(InputType::Select)) {
        // The result can be ignored because the type is read again: a select that could not be
        // judged still has type 0.
        MatchDateParts(input.Get(), groupType_);
        dataType = input->GetFieldType(nullptr);
      }
      // With more than three inputs the collection may hold several dates, so a type of another
      // date kind ends the run. Smaller collections tolerate the mismatch.
      if (count > 3 && dataType != 0 && DateGroupTypeForDataType(dataType) != groupType_) break;
      // When the label repeats, only the local type is zeroed; the input keeps its stored type
      // until a pattern is assigned.
      const std::u16string label = NameOf(input.Get());
      // One label over several boxes says nothing about each box.
      if (i > *index && input->GetInputType(nullptr) == U(InputType::Text) &&
          input->GetMatchStep(nullptr) == kLabelsStep && !label.empty() && previousLabelSet &&
          !previousLabel.empty() && CompareWideUserLocale(label, previousLabel) == 0)
        dataType = 0;
      RECT rect{};
      input->GetRect(&rect);
      bool repeat = false;
      if (IsDatePartType(dataType)) {
        // A neighbour of the same type counts as a repeat when the gap is below maxGap_: a right
        // edge of 100 and a left edge of 110 pass with a limit of 20. A box starting further left
        // gives a negative gap and passes too. Otherwise a type already claimed in this run ends
        // it. The subtraction is done in 64 bits so that extreme coordinates cannot overflow.
        if (i > *index && dataType == previousType &&
            int64_t{rect.left} - previousRight < int64_t{maxGap_})
          repeat = true;
        else if (!ClaimDataType(dataType))
          break;
      } else if (i > *index && dataType != 0 && IsDatePartType(previousType) && dataType != 48 && dataType != 52) {
        // Only 76 and 80 get here; 48 and 52 stay in the run.
        break;  // a whole date after a part starts another date
      }
      std::u16string token;
      // One input without a token turns the signature into something to look up, such as
      // "dd-x-yyyy", instead of a finished pattern.
      if (!TokenForDataType(repeat ? 0 : dataType, &token)) {
        token.assign(1, u'x');
        untokened = true;
      }
      if (!signature.empty()) signature += u'-';
      signature += token;
      if (--parts == 0) break;
      previousRight = rect.right;
      previousType = dataType;
      previousLabel = label;
      previousLabelSet = true;
    }
    const uint32_t separators = CountSeparators(signature);
    matchedPattern_.clear();
    HRESULT hr = S_OK;
    // With a token for every input the signature already is the pattern, so the list is not
    // searched.
    if (!untokened) {
      matchedPattern_ = signature;
      hr = AssignPatternParts(group, *index, matchedPattern_);
    } else {
      // The search can succeed with an empty pattern; nothing is assigned then and the result is
      // still a success.
      hr = FindPattern(patterns, signature, &matchedPattern_);
      if (SUCCEEDED(hr) && !matchedPattern_.empty()) hr = AssignPatternParts(group, *index, matchedPattern_);
    }
    if (SUCCEEDED(hr) && firstInput)
      if (auto* model = dynamic_cast<CInputElementImpl*>(firstInput.Get())) model->SetSpan(groupType_, separators + 1);
    *index += separators;
    return hr;
  });
}

HRESULT CDateGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) {
  // The copy is shared by all pieces: when groupType_ is 0, the first input with a date type fixes
  // the group for those after it. If that input has type 77, a following "yyyy" piece becomes 78.
  uint32_t groupType = groupType_;
  return AssignPieces(group, start, pattern, [&](std::u16string_view piece, IInputElement* input) {
    // A piece other than the three tokens hands back the type the input already has.
    uint32_t dataType = input->GetFieldType(nullptr);
    if (groupType == 0) groupType = DateGroupTypeForDataType(dataType);
    const DateTypes types = TypesForGroup(groupType);
    if (WideEqualsIgnoreCase(piece, u"dd"))
      dataType = groupType == GROUP_TYPE_BIRTH_DATE ? 49 : 53;
    else if (WideEqualsIgnoreCase(piece, u"mmm"))
      dataType = types.month;
    else if (WideEqualsIgnoreCase(piece, u"yyyy"))
      dataType = types.year;
    return std::optional<uint32_t>(dataType);
  });
}
