/*
 * Decides which gender value a radio button stands for by looking its texts up in a two-entry word
 * list from the rule data. Both group operations fetch that list by language and hand the radio to
 * MatchRadioAgainstList, which tries text after text through FindInPairList. MatchListGroup goes
 * through several languages for one radio and leaves the matching one as its value, while
 * MatchRadioGroup takes one language for the whole group. ruleData_ must be set before either
 * runs.
 */
#include "engine/model/GenderGroupMatching.h"

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldDataType.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/TextMatching.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("D4A17B63-2C90-4E58-8B3F-97E1A6C04D25");

bool IsRadio(IInputElement* input) {
  return input->GetInputType(nullptr) == static_cast<uint32_t>(InputType::Radio);
}

bool IsGenderValue(uint32_t dataType) {
  return dataType == DATA_TYPE_GENDER_FIRST || dataType == DATA_TYPE_GENDER_SECOND;
}

}  // namespace

HRESULT CGenderGroupMatching::FindInPairList(const char16_t* text, IStringCollection* words, uint32_t* dataType) {
  // Cleared before the other checks, because the callers go by this value rather than by the
  // result.
  if (!dataType) return E_POINTER;
  *dataType = 0;
  if (!text || !*text || !words) return E_INVALIDARG;
  uint32_t count = 0;
  // Exactly two entries, since the position of the entry alone tells 155 from 156.
  if (FAILED(words->GetCount(&count)) || count != 2) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    // The closing semicolon lets the last word match and keeps a mere beginning from matching. The
    // character before the hit guards the other end: "male;" is found at 3 in "mr;male;" after a
    // semicolon and counts, but at 5 in "ms;female;" after an "e" and does not.
    const std::u16string needle = ToLowerWide(text) + u';';
    for (uint32_t i = 0; i < 2; ++i) {
      CComBSTR entry;
      if (FAILED(words->GetAt(i, &entry)) || !entry) continue;
      const std::u16string list = ToLowerWide(entry.View()) + u';';
      const size_t at = list.find(needle);
      if (at != std::u16string::npos && (at == 0 || list[at - 1] == u';')) {
        *dataType = i == 0 ? DATA_TYPE_GENDER_FIRST : DATA_TYPE_GENDER_SECOND;
        return S_OK;
      }
    }
    return E_FAIL;
  });
}

HRESULT CGenderGroupMatching::MatchRadioAgainstList(IStringCollection* words, IInputElement* radio,
                                                    uint32_t* dataType) {
  if (!dataType) return E_POINTER;
  *dataType = 0;
  if (!words || !radio || !IsRadio(radio)) return E_INVALIDARG;
  const uint32_t present = radio->GetFieldType(nullptr);
  // A radio already typed 155 or 156 is refused too, so an earlier match stands.
  if (present != 0 && present != DATA_TYPE_GENDER) return E_INVALIDARG;
  HRESULT hr = E_FAIL;
  for (const char16_t* attribute : {u"name", u"value", u"id"}) {
    CComBSTR value, stripped;
    if (SUCCEEDED(radio->GetAttributeValue(attribute, &value)) && value &&
        FAILED(CTextMatching::StripControlPrefix(value, &stripped)))
      stripped.Empty();
    // A missing attribute leaves the text null, which is refused with 0, and the next one is
    // tried.
    hr = FindInPairList(stripped, words, dataType);
    if (*dataType != 0) return hr;
  }
  CComBSTR label, own;
  radio->GetName(&label);
  hr = FindInPairList(label, words, dataType);
  if (*dataType != 0) return hr;
  radio->GetText(&own);
  return FindInPairList(own, words, dataType);
}

HRESULT CGenderGroupMatching::MatchListGroup(IStringCollection* languages, IInputElement* radio) {
  if (!languages || !radio) return E_INVALIDARG;
  if (!ruleData_) return E_FAIL;
  if (!IsRadio(radio)) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(languages->GetCount(&count)) || count == 0) return E_FAIL;
  HRESULT hr = E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR language;
    if (FAILED(languages->GetAt(i, &language)) || language.IsEmpty()) continue;
    CComPtr<IStringCollection> words;
    hr = ruleData_->GetLanguageSpecialRow(language, WORD_LIST_GENDER, words.Put());
    if (FAILED(hr) || !words) {
      KV_TRACE_INFO(kTraceId, 2, language.m_str, static_cast<uint32_t>(hr));
      // Success without a list must not leave the loop as the method's answer.
      if (SUCCEEDED(hr)) hr = E_FAIL;
      continue;
    }
    uint32_t dataType = 0;
    hr = MatchRadioAgainstList(words.Get(), radio, &dataType);
    if (IsGenderValue(dataType)) {
      radio->SetFieldType(dataType);
      radio->SetValue(language);
      return S_OK;
    }
  }
  return hr;
}

HRESULT CGenderGroupMatching::MatchRadioGroup(IElementCollection* group, uint32_t* index) {
  if (!group || !index) return E_INVALIDARG;
  if (!ruleData_) return E_FAIL;
  if (groupType_ != GROUP_TYPE_GENDER) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count < 2) return E_FAIL;
  std::u16string language;
  if (FAILED(GetGroupLanguage(group, *index, &language)) || language.empty()) return E_FAIL;
  CComPtr<IStringCollection> words;
  HRESULT hr = ruleData_->GetLanguageSpecialRow(language.c_str(), WORD_LIST_GENDER, words.Put());
  if (FAILED(hr)) return hr;
  if (!words) return E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputAt(group, i);
    if (!input) continue;
    uint32_t dataType = 0;
    // An input that is no radio, or matches nothing, comes back with 0 and keeps its type.
    hr = MatchRadioAgainstList(words.Get(), input.Get(), &dataType);
    if (IsGenderValue(dataType)) input->SetFieldType(dataType);
  }
  return hr;
}
