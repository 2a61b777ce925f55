/*
 * Recognises a run of neighbouring inputs that together hold one value, such as a date, and
 * assigns their types. MatchGroup finds the language and its pattern list, ApplyGroupPattern turns
 * the inputs from the start index on into a signature of type tokens joined by hyphens, and
 * CompleteRun has FindPattern choose a pattern, passes it to AssignPatternParts and moves the
 * index on. The rule data and the group type must be set beforehand. An input's value carries its
 * language name: it is read as such and written along with a type. MatchOptionList is a separate
 * path that types a single selection list by its options.
 */
#include "engine/model/GroupMatching.h"

#include <new>
#include <optional>
#include <vector>

#include "engine/model/CollectionUtils.h"
#include "framework/CatchConvention.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/TextElement.h"
#include "engine/rules/CompiledPatterns.h"
#include "platform/win32/LocaleCollation.h"
#include "platform/win32/TextConvert.h"

namespace {

// Goes with a number that differs for each guarded block and trace call in this file, so that a
// report can be tied to its place.
constexpr GUID kTraceId = MakeGuid("A3C95E17-4B2D-4F80-9E61-07D8C2B5F1A4");

constexpr std::u16string_view kDefaultLanguage = u"unitedstates";
// Takes the place of the token for a data type that has none, so that each input in a run still
// adds one part to the signature.
constexpr std::u16string_view kUntypedToken = u"x";

struct ListKindType {
  uint32_t kind;
  uint32_t dataType;
};
constexpr ListKindType kListKindTypes[] = {{1, 37}, {2, 38}, {WORD_LIST_GENDER, DATA_TYPE_GENDER},
                                           {WORD_LIST_NAME_PREFIXES, DATA_TYPE_NAME_PREFIX},
                                           {WORD_LIST_NAME_SUFFIXES, DATA_TYPE_NAME_SUFFIX}};

// The pattern list that recognises a run of each group type.
uint32_t PatternListKindFor(uint32_t groupType) {
  switch (groupType) {
    case GROUP_TYPE_BIRTH_DATE:
    case GROUP_TYPE_DATE:
    case GROUP_TYPE_CREDIT_CARD_EXPIRATION_DATE:
    case GROUP_TYPE_CREDIT_CARD_START_DATE:
      return PATTERN_LIST_DATES;
    case GROUP_TYPE_NAME:
    case GROUP_TYPE_NAME_PHONETIC:
    case GROUP_TYPE_NAME_ROMAN:
      return PATTERN_LIST_NAMES;
    case GROUP_TYPE_SSN: return PATTERN_LIST_SSN;
    case GROUP_TYPE_ZIP_CODE: return PATTERN_LIST_ZIP;
    case GROUP_TYPE_EMAIL_DOMAIN: return PATTERN_LIST_EMAIL_DOMAIN;
    default:
      // The phone types are taken as one numeric range, so any group type whose value falls
      // between these two constants is matched with the phone patterns.
      if (groupType >= GROUP_TYPE_PHONE_NUMBER && groupType <= GROUP_TYPE_PHONE_NUMBER_WORK_FAX)
        return PATTERN_LIST_PHONES;
      // Zero means that the group type has no patterns, and MatchGroup fails on it.
      return 0;
  }
}

// A sub-match may take in the hyphens around its tokens. "-x-x-" becomes "x-x", so that only the
// one separator between the parts is counted.
std::u16string_view StripSeparators(std::u16string_view text) {
  while (!text.empty() && text.front() == u'-') text.remove_prefix(1);
  while (!text.empty() && text.back() == u'-') text.remove_suffix(1);
  return text;
}

// The value holds a language name here, as AssignPieces and MatchOptionList write it. A failed or
// null read gives an empty string, and the callers decide what that means.
std::u16string LanguageOf(IInputElement* input) {
  CComBSTR value;
  if (FAILED(input->GetValue(&value)) || !value) return {};
  return value.ToString();
}

HRESULT CopyLanguage(const std::u16string& language, std::u16string* out) {
  if (!out) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    *out = language;
    return S_OK;
  });
}

// The text of the label an input keeps under its own label position code.
bool LabelOf(IInputElement* input, RECT* rect, CComBSTR& text) {
  uint32_t code = 0;
  input->GetLabelPosition(&code);
  CComPtr<ITextElement> label;
  if (code == 0 || FAILED(input->GetLabel(code, label.Put())) || !label) return false;
  if (FAILED(label->GetRect(rect))) return false;
  // A label whose text cannot be read still counts as a label, with empty text.
  if (FAILED(label->GetText(&text))) text.Empty();
  return true;
}

}  // namespace

CComPtr<IInputElement> CGroupMatching::InputAt(IElementCollection* group, uint32_t index) {
  return InputElementAt(group, index);
}

CGroupMatching::~CGroupMatching() {
  ruleData_.Reset();
  claimedTypes_.clear();
}

HRESULT CGroupMatching::SetRuleData(IRulesDataStore* store, uint32_t maxGap) {
  if (!store) return E_INVALIDARG;
  return SetRuleData(store, maxGap, store->GetRulesFileTime());
}

HRESULT CGroupMatching::SetRuleData(IRulesDataStore* store, uint32_t maxGap, uint64_t rulesFileTime) {
  if (!store) return E_INVALIDARG;
  maxGap_ = maxGap;
  if (store != ruleData_.Get()) ruleData_ = store;
  rulesFileTime_ = rulesFileTime;
  return S_OK;
}

// The token pointer may be null when only the existence of a token is asked for.
bool CGroupMatching::TokenForDataType(uint32_t dataType, std::u16string* token) {
  const std::u16string_view found = FieldDataTypeToken(dataType);
  if (found.empty()) return false;
  if (token) token->assign(found);
  return true;
}

// A kind outside the table gives 0, the same value that marks an input as untyped.
uint32_t CGroupMatching::DataTypeForListKind(uint32_t kind) {
  for (const ListKindType& entry : kListKindTypes)
    if (entry.kind == kind) return entry.dataType;
  return 0;
}

// With this answer a run ends at the first input that already has a type, since ApplyGroupPattern
// lets typed inputs in only when they are accepted here.
bool CGroupMatching::AcceptsType(uint32_t) { return false; }

HRESULT CGroupMatching::AssignPatternParts(IElementCollection*, uint32_t, const std::u16string&) { return E_NOTIMPL; }

// Tries the language's own row first, then its fallback languages in their listed order, and
// returns the first list found. An empty pointer means that none had one. The rule data must be
// set, which MatchGroup checks before calling.
CComPtr<IStringCollection> CGroupMatching::PatternListFor(const std::u16string& language, uint32_t kind) {
  CComPtr<IStringCollection> list;
  if (SUCCEEDED(ruleData_->GetLanguageRow(language.c_str(), kind, list.Put())) && list) return list;
  CComPtr<IStringCollection> fallbacks;
  if (FAILED(ruleData_->GetLanguageSpecialRow(language.c_str(), WORD_LIST_FALLBACK_LANGUAGES, fallbacks.Put())) ||
      !fallbacks)
    return {};
  uint32_t count = 0;
  if (FAILED(fallbacks->GetCount(&count))) return {};
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR name;
    if (FAILED(fallbacks->GetAt(i, &name)) || name.IsEmpty()) continue;
    const std::u16string lower = ToLowerWide(name.View());
    // The pointer is used again as an out parameter, so anything left by the previous attempt is
    // released first.
    list.Reset();
    if (SUCCEEDED(ruleData_->GetLanguageRow(lower.c_str(), kind, list.Put())) && list) return list;
  }
  return {};
}

// On entry the index names the first input of the run. It is moved on only once ApplyGroupPattern
// has built a signature; the earlier failures here leave it as it was.
HRESULT CGroupMatching::MatchGroup(IElementCollection* group, uint8_t ignoreLabels, uint32_t* index) {
  if (!group || !index) return E_INVALIDARG;
  if (!ruleData_ || groupType_ == 0) return E_FAIL;
  std::u16string language;
  if (FAILED(GetGroupLanguage(group, *index, &language)) || language.empty()) return E_FAIL;
  const uint32_t kind = PatternListKindFor(groupType_);
  if (kind == 0) return E_FAIL;
  CComPtr<IStringCollection> patterns;
  if (!RunGuardedVoid(kTraceId, 2, [&] { patterns = PatternListFor(language, kind); }) || !patterns) return E_FAIL;
  return ApplyGroupPattern(group, patterns.Get(), ignoreLabels, index);
}

HRESULT CGroupMatching::ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns,
                                          uint8_t ignoreLabels, uint32_t* index) {
  if (!group || !patterns || !index) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0 || count <= *index) return E_FAIL;
  CComBSTR first;
  if (FAILED(patterns->GetAt(0, &first)) || !first) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    // The first pattern in the list limits the length of the run: "a-b-c" allows three inputs. A
    // later pattern with more parts cannot match a run built here, so the longest has to stand
    // first.
    uint32_t parts = CountSeparators(first.View()) + 1;
    std::u16string signature;
    CComPtr<IInputElement> firstInput, previous;
    int64_t previousRight = 0;
    for (uint32_t i = *index; i < count; ++i) {
      CComPtr<IInputElement> input = InputAt(group, i);
      if (!input) continue;
      if (!IsGroupableInput(input.Get())) break;
      const uint32_t dataType = input->GetFieldType(nullptr);
      // Untyped inputs may always join, while typed ones need the consent of AcceptsType.
      if (dataType != 0 && !AcceptsType(dataType)) break;
      if (i == *index)
        firstInput = input;
      else if (!ignoreLabels && HasSameLabelText(previous.Get(), input.Get()))
        break;
      RECT rect{};
      input->GetRect(&rect);
      // The gap limit applies only to untyped inputs, as a known type is evidence enough. With a
      // previous right edge of 200 and a limit of 30, a left edge of 230 stays in the run and 231
      // ends it. The 64-bit arithmetic keeps the difference from overflowing.
      if (i > *index && dataType == 0 && int64_t{rect.left} - previousRight > int64_t{maxGap_}) break;
      std::u16string token;
      if (!TokenForDataType(dataType, &token)) token = kUntypedToken;
      if (!signature.empty()) signature += u'-';
      signature += token;
      // Checked after the token is added, so the input that fills the last part still belongs to
      // the run.
      if (--parts == 0) break;
      previous = input;
      previousRight = rect.right;
    }
    // Reached on each way out of the loop, so a run that was cut short is still tried against the
    // patterns with the tokens it has.
    return CompleteRun(group, patterns, signature, firstInput.Get(), index);
  });
}

HRESULT CGroupMatching::CompleteRun(IElementCollection* group, IStringCollection* patterns,
                                    const std::u16string& signature, IInputElement* firstInput, uint32_t* index) {
  const uint32_t separators = CountSeparators(signature);
  // Cleared first, so that a failed search does not leave the pattern of an earlier run behind.
  matchedPattern_.clear();
  HRESULT hr = FindPattern(patterns, signature, &matchedPattern_);
  if (SUCCEEDED(hr) && !matchedPattern_.empty()) {
    // Needs the index while it still names the start of the run, so this comes before the index
    // moves.
    hr = AssignPatternParts(group, *index, matchedPattern_);
    // The span is recorded on the first input alone, and only after the parts were assigned. It
    // counts the parts of the signature: "x-x-x" has two separators and spans three.
    if (SUCCEEDED(hr) && firstInput)
      if (auto* model = dynamic_cast<CInputElementImpl*>(firstInput)) model->SetSpan(groupType_, separators + 1);
  }
  *index += separators;
  // The index has moved whether or not a pattern was found. It advances by the separators, one
  // less than the parts, so a run of three from index 4 leaves it at 6, and a single input leaves
  // it unchanged.
  return hr;
}

// The list holds pairs, a pattern at each even place and the expression that detects it right
// after, so an odd count is refused. The expression is searched for in the signature, but it is
// the pattern that is returned. The first pair that fits wins, which makes the list order a
// priority. A signature without a hyphen is a single input and is refused.
HRESULT CGroupMatching::FindPattern(IStringCollection* patterns, std::u16string_view signature,
                                    std::u16string* pattern) {
  if (!patterns || !pattern || signature.empty() || signature.find(u'-') == std::u16string_view::npos)
    return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(patterns->GetCount(&count)) || count % 2 != 0) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    std::vector<std::optional<std::u16string_view>> subMatches;
    for (uint32_t k = 0; k + 1 < count; k += 2) {
      CComBSTR candidate, expression;
      if (FAILED(patterns->GetAt(k, &candidate)) || candidate.IsEmpty()) continue;
      if (FAILED(patterns->GetAt(k + 1, &expression)) || expression.IsEmpty()) continue;
      const uint32_t separators = CountSeparators(candidate.View());
      if (separators == 0) continue;
      const std::shared_ptr<const CPatternMatcher> compiled =
          CCompiledPatterns::Get(expression.View(), PatternUse::Search, rulesFileTime_);
      const PatternResult result = compiled->Search(signature, subMatches);
      if (result == PatternResult::Error) {
        KV_TRACE_ERROR(kTraceId, 6, expression.m_str, static_cast<int32_t>(compiled->ErrorCode()));
        return E_OUTOFMEMORY;  // a failed expression ends the search
      }
      if (result != PatternResult::Match) continue;
      for (const std::optional<std::u16string_view>& subMatch : subMatches) {
        // A group of the expression that took no part in the match has no text to count.
        if (!subMatch) continue;
        const uint32_t inside = CountSeparators(StripSeparators(*subMatch));
        // The expression alone does not decide: some sub-match must have as many parts as the
        // pattern, or the pieces would not line up with the inputs. For "a-b-c" a sub-match
        // "x-x-x" fits and "x-x" does not.
        if (inside == 0 || inside != separators) continue;
        *pattern = candidate.ToString();
        return S_OK;
      }
    }
    return E_FAIL;
  });
}

// A language set on the object comes before the input's own and is returned without looking at the
// group or index. Otherwise the input at the index must name one; an empty name is a failure here,
// unlike in GetElementLanguage, which falls back to the default.
HRESULT CGroupMatching::GetGroupLanguage(IElementCollection* group, uint32_t index, std::u16string* language) {
  if (!language_.empty()) return CopyLanguage(language_, language);
  if (!language) return E_POINTER;
  if (!group) return E_INVALIDARG;
  CComPtr<IInputElement> input = InputAt(group, index);
  if (!input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
    *language = LanguageOf(input.Get());
    return language->empty() ? E_FAIL : S_OK;
  });
}

HRESULT CGroupMatching::GetElementLanguage(IInputElement* input, std::u16string* language) {
  if (!language_.empty()) return CopyLanguage(language_, language);
  if (!language) return E_POINTER;
  if (!input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 8, [&]() -> HRESULT {
    *language = LanguageOf(input);
    if (language->empty()) language->assign(kDefaultLanguage);
    return S_OK;
  });
}

// Takes only a selection list that has no type yet, and gives it the type for the kind once one
// list entry matches one of its options. No match returns S_FALSE, which SUCCEEDED also accepts,
// so callers must compare with S_OK.
HRESULT CGroupMatching::MatchOptionList(IInputElement* input, uint32_t kind) {
  if (!input) return E_INVALIDARG;
  if (input->GetInputType(nullptr) != static_cast<uint32_t>(InputType::Select) || input->GetFieldType(nullptr) != 0)
    return E_INVALIDARG;
  std::u16string language;
  if (FAILED(GetElementLanguage(input, &language))) return E_FAIL;
  CComPtr<IStringCollection> options;
  uint32_t optionCount = 0;
  // Empty lists and those above kMaxOptions are turned down before any text is compared.
  if (FAILED(input->GetOptions(options.Put())) || !options || FAILED(options->GetCount(&optionCount)) ||
      optionCount == 0 || optionCount > kMaxOptions)
    return E_FAIL;
  CComPtr<IStringCollection> list;
  if (!ruleData_ || FAILED(ruleData_->GetLanguageSpecialRow(language.c_str(), kind, list.Put())) || !list)
    return E_FAIL;
  uint32_t entries = 0;
  if (FAILED(list->GetCount(&entries))) return E_FAIL;
  for (uint32_t i = 0; i < entries; ++i) {
    CComBSTR entry;
    if (FAILED(list->GetAt(i, &entry)) || !entry) continue;
    if (!OptionsMatchEntry(options.Get(), entry.View())) continue;
    // The language is stored before the type, so a failure here leaves the input untyped.
    HRESULT hr = input->SetValue(language.c_str());
    if (FAILED(hr)) return hr;
    if (auto* model = dynamic_cast<CInputElementImpl*>(input)) model->SetMatchStep(11);
    input->SetFieldType(DataTypeForListKind(kind));
    return S_OK;
  }
  return S_FALSE;
}

// One matching option is enough. The entry is a list of spellings separated by semicolons,
// compared in lower case.
bool CGroupMatching::OptionsMatchEntry(IStringCollection* options, std::u16string_view entry) {
  uint32_t count = 0;
  if (!options || FAILED(options->GetCount(&count)) || count == 0) return false;
  return RunGuarded(false, kTraceId, 9, [&] {
    // The closing semicolon gives the last spelling the same end mark as the others, so a match
    // has to reach the end of a spelling.
    const std::u16string words = ToLowerWide(entry) + u';';
    for (uint32_t i = 0; i < count; ++i) {
      CComBSTR option;
      if (FAILED(options->GetAt(i, &option)) || !option) continue;
      // Spaces are trimmed before the full stops, because in "Mr. " the stop is not yet the last
      // character.
      std::u16string_view text = option.View();
      while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
      while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
      while (!text.empty() && text.back() == u'.') text.remove_suffix(1);  // "Mr." is "mr"
      const std::u16string word = ToLowerWide(text) + u';';
      const size_t at = words.find(word);
      // The match must also begin at a spelling. In "mr;mrs;" the option "Mr." is found at 0 and
      // accepted, while "s" is found at 5 after an "r" and is passed over.
      if (at != std::u16string::npos && (at == 0 || words[at - 1] == u';')) return true;
    }
    return false;
  });
}

HRESULT CGroupMatching::AssignUniformType(IElementCollection* group, uint32_t start, const std::u16string& pattern,
                                          uint32_t dataType) {
  // The pieces' text is not used: each takes one input.
  return AssignPieces(group, start, pattern, [dataType](std::u16string_view, IInputElement* input) {
    // An input that already has a type keeps it, yet still uses up its piece.
    return input->GetFieldType(nullptr) == 0 ? std::optional<uint32_t>(dataType) : std::nullopt;
  });
}

// Pairs the pieces with consecutive inputs from the start index and lets the step choose each
// type; an empty result leaves the input untouched. Surplus pieces are dropped without an error
// once the group ends.
HRESULT CGroupMatching::AssignPieces(IElementCollection* group, uint32_t start, const std::u16string& pattern,
                                     const PieceStep& step) {
  if (!group) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0 || count <= start) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    // Read once before the loop, which overwrites the values that hold the language. If none is
    // found, the inputs are given an empty value.
    std::u16string language;
    if (FAILED(GetGroupLanguage(group, start, &language))) language.clear();
    uint32_t next = start;
    for (std::u16string_view piece : PatternPieces(pattern)) {
      if (next >= count) break;
      // The position advances before the null check, so a missing input uses up its piece and the
      // later ones stay aligned.
      CComPtr<IInputElement> input = InputAt(group, next++);
      if (!input) continue;
      const std::optional<uint32_t> dataType = step(piece, input);
      if (!dataType) continue;
      input->SetFieldType(*dataType);
      input->SetValue(language.c_str());
    }
    return S_OK;
  });
}

// Empty pieces are skipped, so "a--b-" gives "a" and "b". The pieces are views into the pattern,
// which must outlive them.
std::vector<std::u16string_view> CGroupMatching::PatternPieces(std::u16string_view pattern) {
  std::vector<std::u16string_view> pieces;
  while (!pattern.empty()) {
    const size_t cut = pattern.find(u'-');
    if (cut != 0) pieces.push_back(pattern.substr(0, cut));
    pattern = cut == std::u16string_view::npos ? std::u16string_view() : pattern.substr(cut + 1);
  }
  return pieces;
}

uint32_t CGroupMatching::CountSeparators(std::u16string_view text) {
  uint32_t count = 0;
  for (char16_t c : text) count += c == u'-' ? 1 : 0;
  return count;
}

// True only for the first claim of a type; a repeated claim finds it in the set and gets false.
bool CGroupMatching::ClaimDataType(uint32_t dataType) {
  return RunGuarded(false, kTraceId, 11, [&] { return claimedTypes_.insert(dataType).second; });
}

// Any other kind of input ends a run in ApplyGroupPattern, even when it stands between two that
// would fit.
bool CGroupMatching::IsGroupableInput(IInputElement* input) {
  if (!input) return false;
  switch (static_cast<InputType>(input->GetInputType(nullptr))) {
    case InputType::Text:
    case InputType::Password:
    case InputType::Select:
      return true;
    default:
      return false;
  }
}

// Tells a repeated field from the next part of the same value: two inputs of one known type, under
// separate labels with equal text, do not belong to one run. Untyped inputs and those without a
// readable label never count as repeats.
bool CGroupMatching::HasSameLabelText(IInputElement* previous, IInputElement* next) {
  if (!previous || !next) return false;
  const uint32_t dataType = previous->GetFieldType(nullptr);
  if (dataType == 0 || dataType != next->GetFieldType(nullptr)) return false;
  RECT previousRect{}, nextRect{};
  CComBSTR previousText, nextText;
  if (!LabelOf(previous, &previousRect, previousText) || !LabelOf(next, &nextRect, nextText)) return false;
  if (previousRect == nextRect) return false;  // one label over both: parts of one value
  // The comparison follows the user's locale, so its outcome can depend on the system's settings.
  return CompareWideUserLocale(previousText.View(), nextText.View()) == 0;
}
