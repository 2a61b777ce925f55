// Choosing select options and gender words: by the option's text, its number, the language
// sheets' wordings (month names, gender words, payment methods, regions) or, for a month, its
// position.
#include <string>

#include "engine/filling/FillingSupport.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FillPatterns.h"
#include "engine/model/ReplayEngine.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/win32/TextConvert.h"

namespace {

// Turns a stored value into the index of a select option, or into a gender word for a text input.
// FillSelect is the main path: it hands gender fields to SelectGenderOption, passes long values on
// as indexes, and takes text through ever looser matches until one succeeds. The matchers build on
// each other: patterns supply entries, entries split into alternatives, and alternatives are
// compared with option texts. The language list sets the order in which wordings are tried, and
// the replay engine, whose option is set before each use, carries out the selection or typing.
constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");
constexpr uint32_t kFallbackLanguagesCategory = 10;

// Values of these types may also be matched by their last two digits.
bool IsYearType(uint32_t dataType) { return dataType == 55 || dataType == 78 || dataType == 82; }
// For these types FillSelect may fall back on the option's position when no wording matches.
bool IsMonthType(uint32_t dataType) { return dataType == 50 || dataType == 54 || dataType == 77 || dataType == 81; }
// Values of these types can serve as one-based positions in a pattern list.
bool IsDayOrMonthType(uint32_t dataType) { return dataType == 49 || dataType == 53 || IsMonthType(dataType); }

// A null list and a failed count both give 0, so callers' loops simply do not run.
uint32_t CountOf(IStringCollection* list) {
  uint32_t count = 0;
  if (!list || FAILED(list->GetCount(&count))) return 0;
  return count;
}

}  // namespace

// The leading :: is needed: without it, name lookup would stop at this member and never reach the
// free function.
bool FormFillingHelper::IsAllDigits(const char16_t* text) { return text && ::IsAllDigits(std::u16string_view(text)); }

HRESULT FormFillingHelper::GetPatternForDataType(const char16_t* language, uint32_t dataType, IStringCollection** list) {
  return ::GetPatternForDataType(store_, language, dataType, list);
}

// Reduces a value to 155 or 156, the two codes used as data types for the word lists. A boolean
// maps true to 155 and false to 156; any other value counts only if its key is one of the codes. 0
// means undecided, and both callers turn it into E_FAIL.
uint32_t FormFillingHelper::GenderFromValue(const CFieldValue& value) {
  if (value.Tag() == FW_TYPE_BOOL) {
    BYTE on = 0;
    value.GetBool(&on);
    return on ? 155 : 156;
  }
  if (value.Key() == 155 || value.Key() == 156) return static_cast<uint32_t>(value.Key());
  return 0;
}

// Looks for the language's own row first, then tries the fallback languages in their listed order
// and returns the first row found. On success the caller owns the reference in *list; on failure
// *list is null.
HRESULT FormFillingHelper::GetSplitPatternList(const char16_t* language, uint32_t kind, IStringCollection** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (!language || kind == 0) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  if (SUCCEEDED(store_->GetLanguageExtraRow(language, kind, list)) && *list) return S_OK;
  // A failed call may still have left a list behind; it is released here so that the fallback
  // search cannot leak or return it.
  if (*list) {
    (*list)->Release();
    *list = nullptr;
  }
  CComPtr<IStringCollection> fallbacks;
  if (FAILED(store_->GetLanguageSpecialRow(language, kFallbackLanguagesCategory, fallbacks.Put())) || !fallbacks)
    return E_FAIL;
  const uint32_t count = CountOf(fallbacks);
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR other;
    if (FAILED(fallbacks->GetAt(i, &other)) || !other) continue;
    CComPtr<IStringCollection> found;
    if (SUCCEEDED(store_->GetLanguageExtraRow(other, kind, found.Put())) && found) {
      *list = found.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

// Corrects an index taken from the element's own option strings so that it fits the page element's
// option list. If the two lists place "March" at 2 and 3, an incoming 2 becomes 3. When no option
// has the text, the index stays as it was and the result is still S_OK.
HRESULT FormFillingHelper::AlignOptionIndex(IInputElement* element, const char16_t* optionText, uint32_t* index) {
  if (!element || !optionText || !*optionText || !index) return E_INVALIDARG;
  CComPtr<IPageElement> pageElement;
  CComPtr<IPageElementList> options;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement ||
      FAILED(pageElement->GetOptions(options.Put())) || !options)
    return E_FAIL;
  const std::u16string_view wanted(optionText);
  ULONG count = 0;
  options->Count(&count);
  auto textAt = [&](ULONG i, CComBSTR& text) {
    CComPtr<IPageElement> option;
    return SUCCEEDED(options->Item(i, option.Put())) && option && SUCCEEDED(option->GetInnerText(&text)) && text;
  };
  CComBSTR current;
  // Checking the present position first keeps the right one of several options with equal text;
  // the scan below would take the first.
  if (*index < count && textAt(*index, current) && WideEqualsIgnoreCase(current.View(), wanted)) return S_OK;
  for (ULONG i = 0; i < count; ++i) {
    CComBSTR text;
    if (textAt(i, text) && WideEqualsIgnoreCase(TrimOptionText(text.View()), wanted)) {
      *index = i;
      break;
    }
  }
  return S_OK;
}

// Finds the first option equal to the text, ignoring case. With prefixAllowed, an option also
// matches if it starts with the text or has it in brackets. The prefix comparison is exact in
// case, so lowerText has to be lowered already.
HRESULT FormFillingHelper::MatchOptionByText(IInputElement* element, const char16_t* lowerText, bool prefixAllowed,
                                             uint32_t* index) {
  if (!element || !lowerText || !*lowerText || !index) return E_FAIL;
  CComPtr<IStringCollection> options;
  if (FAILED(element->GetOptions(options.Put())) || !options) return E_FAIL;
  const std::u16string_view wanted(lowerText);
  const uint32_t count = CountOf(options);
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR item;
    if (FAILED(options->GetAt(i, &item)) || !item) continue;
    const std::u16string_view option = TrimOptionText(item.View());
    bool matches = WideEqualsIgnoreCase(option, wanted);
    if (!matches && prefixAllowed) {
      matches = option.substr(0, wanted.size()) == wanted;
      const size_t open = option.find(u'(');
      const size_t close = open == std::u16string_view::npos ? open : option.find(u')', open + 1);
      // For "CA (California)", open is 3 and close is 14, so the ten characters from 4 are
      // compared. Empty brackets are passed over.
      if (!matches && close != std::u16string_view::npos && close > open + 1)
        matches = WideEqualsIgnoreCase(option.substr(open + 1, close - open - 1), wanted);
    }
    if (!matches) continue;
    *index = i;
    // The view carries no terminator of its own, so a copy is made for the call. Alignment is a
    // refinement: if it fails, the index found here stands.
    const std::u16string trimmed(option);
    AlignOptionIndex(element, trimmed.c_str(), index);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT FormFillingHelper::MatchOptionByAlternatives(IInputElement* element, const char16_t* entry, uint32_t* index) {
  if (!element || !entry || !index) return E_FAIL;
  const std::u16string lower = ToLowerWide(entry);
  std::vector<std::u16string> alternatives;
  // Splits at semicolons and drops empty parts: "jan;;january" gives "jan" and "january". Stepping
  // past the end sets at to size + 1, which ends the loop.
  for (size_t at = 0; at <= lower.size();) {
    size_t end = lower.find(u';', at);
    if (end == std::u16string::npos) end = lower.size();
    if (end > at) alternatives.push_back(lower.substr(at, end - at));
    at = end + 1;
  }
  // All wordings are tried for equality before any is tried as a prefix, so an exact match on a
  // later wording beats a loose one on an earlier wording.
  for (const std::u16string& alternative : alternatives)
    if (SUCCEEDED(MatchOptionByText(element, alternative.c_str(), false, index))) return S_OK;
  // A long wording may open an option ("Mastercard" for "MasterCard Debit") or be its bracketed
  // long form; a short one would match too much.
  for (const std::u16string& alternative : alternatives)
    if (alternative.size() > 5 && SUCCEEDED(MatchOptionByText(element, alternative.c_str(), true, index))) return S_OK;
  return E_FAIL;
}

// Compares numeric values rather than text, so "3" finds an option "03". The index is left
// untouched when nothing matches.
HRESULT FormFillingHelper::MatchOptionByNumber(IInputElement* element, const char16_t* digits, uint32_t* index) {
  if (!element || !digits || !index) return E_INVALIDARG;
  const int32_t wanted = WideToLong(digits);
  CComPtr<IStringCollection> options;
  if (FAILED(element->GetOptions(options.Put())) || !options) return E_FAIL;
  bool found = false;
  const uint32_t count = CountOf(options);
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR item;
    if (FAILED(options->GetAt(i, &item)) || !item || !IsAllDigits(item.m_str)) continue;
    if (WideToLong(item.View()) == wanted) {
      *index = i;  // the scan goes on: the last equal option wins
      found = true;
    }
  }
  return found ? S_OK : E_FAIL;
}

// Uses the language's pattern list as a bridge: it finds the entry that lists the value, then
// looks for an option bearing any wording of that entry. With the entry "jan;january", the value
// "January" can select an option "Jan". *index stays -1 unless a match succeeds.
HRESULT FormFillingHelper::MatchOptionByPattern(IInputElement* element, const CFieldValue& value,
                                                const char16_t* language, uint32_t dataType, int32_t* index) {
  if (!index) return E_POINTER;
  *index = -1;
  if (!element || !language || !value.HoldsText()) return E_FAIL;
  CComPtr<IStringCollection> patterns;
  if (FAILED(GetPatternForDataType(language, dataType, patterns.Put())) || !patterns) return E_FAIL;
  const uint32_t count = CountOf(patterns);
  if (count == 0) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 80, [&]() -> HRESULT {
    CWipingString text;
    if (FAILED(value.GetString(text))) return E_FAIL;
    LowerInPlace(text);
    HRESULT result = E_FAIL;
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
      CComBSTR entry;
      if (FAILED(patterns->GetAt(i, &entry)) || !entry) continue;
      // For type 96 an entry is tried even if it does not list the value, so the first entry with
      // a matching option decides.
      if (ListsAlternative(entry.View(), text.ToView()) || dataType == 96) {
        result = MatchOptionByAlternatives(element, entry, &found);
        if (SUCCEEDED(result)) {
          *index = static_cast<int32_t>(found);
          return result;
        }
      }
    }
    DWORD number = 0;
    // Reached only when no entry led to an option. The number counts from one: 3 reads entry 2,
    // and the bounds keep number - 1 inside the list.
    if (IsDayOrMonthType(dataType) && value.ToLong(&number) && number >= 1 && number <= count) {
      CComBSTR entry;
      if (SUCCEEDED(patterns->GetAt(number - 1, &entry)) && entry) {
        result = MatchOptionByAlternatives(element, entry, &found);
        if (SUCCEEDED(result)) *index = static_cast<int32_t>(found);
      }
    }
    return result;
  });
}

// Requires a non-null replayEngine_, which FillSelect has checked. The engine is shared between
// fields, so its option is set again for this element before selecting.
HRESULT FormFillingHelper::SelectIndex(IInputElement* element, IPageElement* pageElement, uint32_t index) {
  replayEngine_->SetOption(NeedsEventFill(element) ? 1 : 0);
  CComVariant which(index);
  return replayEngine_->SelectOption(pageElement, which);
}

HRESULT FormFillingHelper::FillSelect(IInputElement* element, const CFieldValue& value) {
  if (!element || value.Tag() == FW_TYPE_NONE) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  const uint32_t dataType = FieldTypeOf(element);
  // Gender fields leave early because their values are codes or booleans, not option texts.
  if (IsGenderType(dataType)) {
    const uint32_t gender = GenderFromValue(value);
    return gender ? SelectGenderOption(element, gender) : E_FAIL;
  }
  if (!replayEngine_) return E_FAIL;
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) {
    KV_TRACE_ERROR(kTraceId, 81);
    return E_FAIL;
  }
  SendFieldHints(element);
  // A long value is passed on as the selection itself; no option text is compared.
  if (value.Tag() == FW_TYPE_LONG) {
    replayEngine_->SetOption(NeedsEventFill(element) ? 1 : 0);
    CComVariant which(static_cast<int32_t>(value.Number()));
    return replayEngine_->SelectOption(pageElement, which);
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 82, [&]() -> HRESULT {
    const bool digits = value.IsDigits();
    CWipingString text;
    HRESULT result = value.GetString(text);
    if (FAILED(result)) return result;
    LowerInPlace(text);
    const int32_t number = WideToLong(text.ToView());
    uint32_t index = 0;
    result = MatchOptionByText(element, text, false, &index);
    if (FAILED(result) && digits) result = MatchOptionByNumber(element, text, &index);
    // A year such as "2027" is retried as "27", first as text and then as a number. The length
    // test keeps the pointer arithmetic inside the string.
    if (FAILED(result) && digits && IsYearType(dataType) && text.GetLength() > 2) {
      CWipingString lastTwo;
      lastTwo.SetString(text.GetString() + text.GetLength() - 2, 2);
      result = MatchOptionByText(element, lastTwo, false, &index);
      if (FAILED(result)) result = MatchOptionByNumber(element, lastTwo, &index);
    }
    if (FAILED(result) && !digits && (dataType == 38 || dataType == 96)) {
      // GetGlobalValue is called on the concrete store class, so this step is skipped when store_
      // is some other implementation.
      CRulesDataStore* rulesStore = dynamic_cast<CRulesDataStore*>(store_.Get());
      CComBSTR region;
      if (rulesStore && SUCCEEDED(rulesStore->GetGlobalValue(text, &region)) && region) {
        std::u16string regionLanguage;
        // The looked-up value without its spaces serves as the language key for the pattern list.
        // If that finds nothing, the value itself is tried as a list of alternatives.
        for (char16_t c : region.View())
          if (c != u' ') regionLanguage += c;
        int32_t found = -1;
        result = MatchOptionByPattern(element, value, regionLanguage.c_str(), dataType, &found);
        if (SUCCEEDED(result))
          index = static_cast<uint32_t>(found);
        else
          result = MatchOptionByAlternatives(element, region, &index);
      }
    }
    // Languages are tried in list order, and the loop ends at the first one whose patterns lead to
    // an option.
    if (FAILED(result) && Languages()) {
      const uint32_t count = CountOf(Languages());
      for (uint32_t i = 0; i < count && FAILED(result); ++i) {
        CComBSTR language;
        if (FAILED(Languages()->GetAt(i, &language)) || !language) continue;
        int32_t found = -1;
        result = MatchOptionByPattern(element, value, language, dataType, &found);
        if (SUCCEEDED(result)) index = static_cast<uint32_t>(found);
      }
    }
    if (FAILED(result) && digits && number > 0 && IsMonthType(dataType)) {
      // A leading placeholder option shifts the months by one; the count is the page's to check.
      CComPtr<IStringCollection> options;
      element->GetOptions(options.Put());
      // For month 3, a list of 13 options gives index 3 and any other count gives 2. The number >
      // 0 test above keeps the index from going below zero.
      index = CountOf(options) == 13 ? static_cast<uint32_t>(number) : static_cast<uint32_t>(number - 1);
      result = S_OK;
    }
    if (FAILED(result)) return result;
    return SelectIndex(element, pageElement, index);
  });
}

// Tries each language's gender words until an option is both found and selected, then highlights
// the element. It sets the index directly on the page element instead of going through the replay
// engine. A highlighting failure is returned even though the selection has already been made.
HRESULT FormFillingHelper::SelectGenderOption(IInputElement* element, uint32_t gender) {
  if (!element || (gender != 155 && gender != 156)) return E_INVALIDARG;
  if (!replayEngine_ || !store_ || !Languages()) return E_FAIL;
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) return E_FAIL;
  HRESULT result = E_FAIL;
  const uint32_t count = CountOf(Languages());
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR language;
    if (FAILED(Languages()->GetAt(i, &language)) || !language) continue;
    CComPtr<IStringCollection> words;
    // The list must hold exactly two entries, the first for 155 and the second for 156. A null
    // list counts as 0 and is skipped too.
    if (FAILED(GetPatternForDataType(language, gender, words.Put())) || CountOf(words) != 2) continue;
    CComBSTR entry;
    if (FAILED(words->GetAt(gender == 155 ? 0 : 1, &entry)) || !entry) continue;
    uint32_t index = 0;
    result = MatchOptionByAlternatives(element, entry, &index);
    if (FAILED(result)) continue;
    SendFieldHints(element);
    result = pageElement->SetSelectedIndex(static_cast<LONG>(index));
    if (SUCCEEDED(result)) break;
  }
  if (FAILED(result)) return result;
  return HighlightElement(element);
}

// Writes one gender word into a text input. Unlike SelectGenderOption, it settles on the first
// language that yields a list, since there are no options to test the word against.
HRESULT FormFillingHelper::FillGenderText(IInputElement* element, const CFieldValue& value) {
  if (!element || !IsGenderType(FieldTypeOf(element))) return E_INVALIDARG;
  if (!Languages() || !replayEngine_) return E_FAIL;
  const uint32_t gender = GenderFromValue(value);
  if (gender == 0) return E_FAIL;
  SendFieldHints(element);
  CComPtr<IStringCollection> words;
  const uint32_t count = CountOf(Languages());
  for (uint32_t i = 0; i < count && !words; ++i) {
    CComBSTR language;
    if (FAILED(Languages()->GetAt(i, &language)) || !language) continue;
    // The loop condition tests words, so a list left by a failed call has to be dropped or the
    // search would stop on it.
    if (FAILED(GetPatternForDataType(language, gender, words.Put()))) words.Reset();
  }
  CComBSTR entry;
  if (!words || FAILED(words->GetAt(gender == 155 ? 0 : 1, &entry)) || !entry) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 83, [&]() -> HRESULT {
    // Takes the first wording and capitalises it: "male;m" gives "Male". Without a semicolon find
    // returns npos and the whole entry is used. Only a to z are changed; other first letters stay
    // as they are.
    std::u16string word(entry.View().substr(0, entry.View().find(u';')));
    if (!word.empty() && word[0] >= u'a' && word[0] <= u'z') word[0] = static_cast<char16_t>(word[0] - 32);
    CComPtr<IPageElement> pageElement;
    if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) return E_FAIL;
    // Script filling replaces the replay path entirely, so its result is returned as it is.
    if (scriptFill_) return PlaceholderFill(element, pageElement, word.c_str());
    replayEngine_->SetOption(NeedsEventFill(element) ? 1 : 0);
    HRESULT hr = replayEngine_->SetText(pageElement, word.c_str(), 0);
    // The filled value is recorded only after the text was set, so a failed attempt leaves no
    // record from here.
    if (SUCCEEDED(hr)) element->SetFilledValue(word.c_str());
    return hr;
  });
}
