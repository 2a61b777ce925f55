// One value spread over the inputs of a group (phone numbers, card, account, social security and
// zip numbers over digit groups, e-mail addresses over a user and a domain box, dates and names
// part by part), a value shaped for one input, and inputs that take several values joined.
//
// Numbers may be card or account numbers: every copy of a value's text stays on the wiping
// string manager, and no trace carries one.
#include <algorithm>
#include <cwctype>
#include <string>

#include "engine/filling/FillingSupport.h"
#include "engine/model/CollectionUtils.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/corelib/ObjectList.h"
#include "platform/win32/LocaleCollation.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");

constexpr uint32_t kText = static_cast<uint32_t>(InputType::Text);

// The kind selects the list of patterns that FindSplitPattern searches. The last one is shared by
// group types 12 and 23.
constexpr uint32_t kPhoneKind = 1;
constexpr uint32_t kSsnKind = 2;
constexpr uint32_t kZipKind = 3;
constexpr uint32_t kNumberKind = 4;
constexpr uint32_t kPhoneCountryCategory = 9;
constexpr uint32_t kRegionList = 1;

constexpr char16_t kCountryBlanks[] = u"   ";
constexpr char16_t kExtensionBlanks[] = u"    ";

bool InRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

// An input of the data type; the gender type and its values stand for each other.
bool TakesType(IInputElement* input, uint32_t dataType) {
  const uint32_t fieldType = FieldTypeOf(input);
  return fieldType == dataType || (IsGenderType(fieldType) && IsGenderType(dataType));
}

// The full phone number type a phone group of that type takes.
uint32_t PhoneTypeOfGroup(uint32_t groupType) {
  // The mapping is not a fixed offset: group 11 takes 64, between the types of groups 7 and 8.
  // Zero means the group takes no phone type.
  switch (groupType) {
    case 6: return 62;
    case 7: return 63;
    case 8: return 65;
    case 9: return 66;
    case 10: return 67;
    case 11: return 64;
    default: return 0;
  }
}

// The number type a split group of that type takes, and its kind of split patterns.
bool SplitOfGroup(uint32_t groupType, uint32_t* dataType, uint32_t* kind) {
  // For any other group type the two outputs are left unset, so they may be read only after a true
  // result.
  switch (groupType) {
    case 17: *dataType = 27; *kind = kSsnKind; return true;
    case 18: *dataType = 36; *kind = kZipKind; return true;
    case 12: *dataType = 75; *kind = kNumberKind; return true;
    case 23: *dataType = 56; *kind = kNumberKind; return true;
    default: return false;
  }
}

uint32_t CountOf(IStringCollection* list) {
  uint32_t count = 0;
  if (!list || FAILED(list->GetCount(&count))) return 0;
  return count;
}

// Replaces every `from` with `to` (left to right, no overlaps), in place on the caller's string.
void ReplaceAllIn(CStringW& text, std::u16string_view from, std::u16string_view to) {
  // The result is built in a second string because the view points into the text being replaced.
  // Replaced text is not scanned again: turning "--" into "-" makes "--" out of "---".
  const std::u16string_view view = text.ToView();
  if (from.empty() || view.find(from) == std::u16string_view::npos) return;
  CWipingString rebuilt;
  for (size_t at = 0; at < view.size();) {
    if (view.substr(at, from.size()) == from) {
      rebuilt.Append(to.data(), static_cast<int32_t>(to.size()));
      at += from.size();
    } else {
      rebuilt.Append(view.data() + at, 1);
      ++at;
    }
  }
  text = rebuilt;
}

void SetFromView(CStringW& text, std::u16string_view view) {
  if (view.empty()) {
    text.Empty();
    return;
  }
  // The view may lie inside `text`: SetString copies overlapping text safely.
  text.SetString(view.data(), static_cast<int32_t>(view.size()));
}

// The decimal digits of the text, onto the wiping manager (the matcher's digit extraction gives a
// plain string, which a card number must not reach).
void DigitsOf(std::u16string_view text, CStringW& digits) {
  // The output is emptied first, so it must not be the string that the view points into.
  digits.Empty();
  for (char16_t c : text)
    if (c >= u'0' && c <= u'9') digits.Append(&c, 1);
}

// The value's text with blanks and brackets taken out: only its length and whether it is all
// digits decide the pattern.
void CleanNumberText(const CStringW& text, CStringW& cleaned) {
  // "(555) 123-4567" becomes "555-123-4567", 12 characters and not all digits. The closing bracket
  // turns into a dash because it ends a digit group, just as a dash does.
  cleaned = text;
  ReplaceAllIn(cleaned, u" ", u"");
  ReplaceAllIn(cleaned, u")", u"-");
  ReplaceAllIn(cleaned, u"(", u"");
  std::u16string_view view = cleaned.ToView();
  while (!view.empty() && (view.front() == u'(' || view.front() == u')')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == u'(' || view.back() == u')')) view.remove_suffix(1);
  SetFromView(cleaned, view);
  // A bracket followed by a dash has produced two in a row: "(555)-123" is "555--123" at this
  // point and must count as "555-123".
  ReplaceAllIn(cleaned, u"--", u"-");
  SetFromView(cleaned, TrimWideSpace(cleaned.ToView()));
}


}  // namespace

// Used for values made here, such as one piece of a number. Each gets a retry flag of its own, and
// a failed fill is queued unless FillField has cleared that flag.
HRESULT FormFillingHelper::FillMember(IInputElement* element, const CFieldValue& value) {
  uint8_t retry = 1;
  HRESULT hr = FillField(element, value, &retry);
  if (FAILED(hr) && retry) QueueForRetry(element, value);
  return hr;
}

// S_OK says only that the members were visited, even if none had the type or a fill failed;
// S_FALSE means an empty or uncountable group. The group and the flag are not checked for null, so
// callers must do that first.
HRESULT FormFillingHelper::FillMembersOfType(IElementCollection* group, uint32_t dataType, const CFieldValue& value,
                                             uint8_t* retry) {
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0) return S_FALSE;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputElementAt(group, i);
    if (!input || !TakesType(input, dataType)) continue;
    *retry = 1;
    if (FAILED(FillField(input, value, retry)) && *retry) QueueForRetry(input, value);
  }
  return S_OK;
}

HRESULT FormFillingHelper::FillFieldSetGroups(IForm* form, uint32_t dataType, const CFieldValue& value,
                                              uint8_t* retry) {
  if (!form || !retry) return E_INVALIDARG;
  // A type that is not admitted clears the flag, which tells the caller that trying again is
  // pointless.
  if (!AdmitsDataType(dataType)) {
    *retry = 0;
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 100, [&]() -> HRESULT {
    // Blank text is refused before any group is touched, so it can neither overwrite a field nor
    // enter the retry queue.
    if (value.HoldsText()) {
      CWipingString text;
      if (FAILED(value.GetString(text)) || TrimWideSpace(text.ToView()).empty()) return E_INVALIDARG;
    }
    CComPtr<IElementCollection> groups;
    uint32_t count = 0;
    if (FAILED(form->GetGroups(groups.Put())) || !groups || FAILED(groups->Count(&count)) || count == 0) {
      KV_TRACE_ERROR(kTraceId, 101, dataType);
      return E_FAIL;
    }
    for (uint32_t i = 0; i < count; ++i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(groups->Item(i, item.Put())) || !item) continue;
      CComPtr<IFieldSetGroup> group = QueryAs<IFieldSetGroup>(item.Get());
      if (!group) continue;
      *retry = 1;
      // The result is ignored on purpose of the walk: a type usually fits few of the groups, and
      // the others must still be visited. The flag is set again for each group, as an earlier one
      // may have cleared it.
      FillGroup(group, dataType, value, retry);
    }
    return S_OK;
  });
}

// A member is either a single input, filled directly if it takes the type, or a row of inputs that
// goes to FillCompositeGroup. Members that are neither are passed over.
HRESULT FormFillingHelper::FillGroup(IFieldSetGroup* group, uint32_t dataType, const CFieldValue& value,
                                     uint8_t* retry) {
  if (!group || !retry) return E_INVALIDARG;
  if (!AdmitsDataType(dataType)) {
    *retry = 0;
    return E_INVALIDARG;
  }
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0) return S_FALSE;
  for (uint32_t i = 0; i < count; ++i) {
    *retry = 1;
    CComPtr<IFrameworkObject> item;
    if (FAILED(group->Item(i, item.Put())) || !item) continue;
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) {
      if (TakesType(input, dataType) && FAILED(FillField(input, value, retry)) && *retry)
        QueueForRetry(input, value);
      continue;
    }
    CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(item.Get());
    if (!row) continue;
    // A composite fill that failed leaves the whole value to the members of the exact type.
    if (FAILED(FillCompositeGroup(row, dataType, value, retry))) FillMembersOfType(row, dataType, value, retry);
  }
  return S_OK;
}

// The group type decides how a value is spread: phone and split numbers by digit pattern, e-mail
// addresses at the "@", and everything else whole into the members of the type. S_FALSE means the
// data type does not belong to this group.
HRESULT FormFillingHelper::FillCompositeGroup(IHorizontalInputGroup* group, uint32_t dataType,
                                              const CFieldValue& value, uint8_t* retry) {
  if (!group || !retry) return E_INVALIDARG;
  if (!AdmitsDataType(dataType)) {
    *retry = 0;
    return E_INVALIDARG;
  }
  const uint32_t groupType = group->GetGroupType(nullptr);
  uint32_t splitType = 0, kind = 0;
  if (InRange(groupType, 6, 11)) {
    // Each phone group takes exactly one type, for example 62 in group type 6. Other phone types
    // are turned away, so that two numbers in the data do not overwrite each other.
    if (!IsPhoneNumberType(dataType) || PhoneTypeOfGroup(groupType) != dataType) return S_FALSE;
    return FillPhoneGroup(group, value);
  }
  if (SplitOfGroup(groupType, &splitType, &kind)) {
    if (dataType != splitType) return S_FALSE;
    return FillSplitNumber(group, value);
  }
  switch (groupType) {
    case 19:
      if (!emailMatcher_.AcceptsType(dataType)) return S_FALSE;
      return FillEmailGroup(group, dataType, value);
    case 16:
      if (!IsGenderType(dataType)) return S_FALSE;
      break;
    case 1: case 2: case 13: case 14:
      // Only the parts: a whole date is split by the engines before it gets here.
      if (dateMatcher_.DateGroupTypeForDataType(dataType) != groupType || dataType == 48 || dataType == 52 ||
          dataType == 76 || dataType == 80)
        return S_FALSE;
      break;
    default:
      break;
  }
  return FillMembersOfType(group, dataType, value, retry);
}

// Pieces go to members by position: "123-45-6789" puts "123", "45" and "6789" into the first
// three. Pieces beyond the last member are dropped, and members without a piece are left alone.
void FormFillingHelper::DistributePieces(IHorizontalInputGroup* group, const CStringW& text) {
  uint32_t count = 0;
  if (FAILED(group->Count(&count))) return;
  const std::u16string_view whole = text.ToView();
  uint32_t member = 0;
  for (size_t at = 0; at < whole.size() && member < count;) {
    size_t end = whole.find(u'-', at);
    if (end == std::u16string_view::npos) end = whole.size();
    if (end == at) {  // "--" makes no piece
      ++at;
      continue;
    }
    const std::u16string_view piece = TrimWideSpace(whole.substr(at, end - at));
    at = end + 1;
    // The member index moves on before the piece is tested. A blank piece thus skips its box
    // instead of shifting the later pieces one box to the left.
    CComPtr<IInputElement> input = InputElementAt(group, member++);
    if (piece.empty() || !input) continue;
    CFieldValue part;
    if (FAILED(part.SetString(piece))) continue;
    FillMember(input, part);
  }
}

// Works with two forms of the value: the bare digits are what gets written, while the cleaned text
// serves only to look up the pattern. The result tells whether a pattern could be applied; failed
// inputs are handled by FillMember.
HRESULT FormFillingHelper::FillSplitNumber(IHorizontalInputGroup* group, const CFieldValue& value) {
  if (!group || !value.HoldsText()) return E_INVALIDARG;
  uint32_t splitType = 0, kind = 0;
  if (!SplitOfGroup(group->GetGroupType(nullptr), &splitType, &kind)) return E_INVALIDARG;
  CComBSTR key;
  // The key is only tested here, to stop early with a trace; FindSplitPattern reads it again for
  // the search.
  if (FAILED(group->GetSpanName(&key)) || !key) {
    KV_TRACE_ERROR(kTraceId, 102, kind);
    return E_FAIL;
  }
  // Stays a failure on each early return below, which makes FillGroup fall back to the inputs of
  // the exact type.
  HRESULT result = E_FAIL;
  RunGuardedVoid(kTraceId, 103, [&]() {
    CWipingString text, digits, cleaned;
    if (FAILED(value.GetString(text))) return;
    DigitsOf(text.ToView(), digits);
    CleanNumberText(text, cleaned);
    CComBSTR pattern, alternative;
    if (FAILED(FindSplitPattern(group, kind, static_cast<uint32_t>(cleaned.GetLength()),
                                IsAllDigits(cleaned.GetString()), &pattern, &alternative))) {
      KV_TRACE_ERROR(kTraceId, 104, kind);
      return;
    }
    CWipingString formatted;
    // Digits "123456789" under the entry "nnn-nn-nnnn" become "123-45-6789", whose dashes then
    // mark the pieces for DistributePieces.
    result = ApplyDigitPattern(digits, pattern, formatted);
    if (SUCCEEDED(result)) DistributePieces(group, formatted);
  });
  return result;
}

// Each output ends up as a known value or as blanks, so on return neither is empty. The country
// code comes from the fill data first, then from the language rules, then from the blanks.
HRESULT FormFillingHelper::GetPhoneCountryAndExtension(IHorizontalInputGroup* group, CStringW& country,
                                                       CStringW& extension) {
  if (!group) {
    country = kCountryBlanks;
    extension = kExtensionBlanks;
    return S_FALSE;
  }
  country.Empty();
  extension.Empty();
  if (phoneCountryCode_.HoldsText() && FAILED(phoneCountryCode_.GetString(country))) country.Empty();
  if (country.IsEmpty() && store_) {
    CComBSTR language;
    // The group's own language is preferred; if it has none, the first language of the form stands
    // in.
    if (FAILED(group->GetLanguage(&language)) || !language || language.Length() == 0) {
      language.Empty();
      if (Languages() && CountOf(Languages()) > 0) Languages()->GetAt(0, &language);
    }
    CComPtr<IStringCollection> codes;
    // Only the first code is used, up to its first semicolon. Without a semicolon the whole entry
    // is taken.
    CComBSTR first;
    if (language && SUCCEEDED(store_->GetLanguageSpecialRow(language, kPhoneCountryCategory, codes.Put())) && codes &&
        SUCCEEDED(codes->GetAt(0, &first)) && first)
      SetFromView(country, first.View().substr(0, first.View().find(u';')));
  }
  if (country.IsEmpty()) country = kCountryBlanks;
  // Only group types 7 and 11 look at the stored extension; for the others it stays blank.
  const uint32_t groupType = group->GetGroupType(nullptr);
  if ((groupType == 7 || groupType == 11) && phoneExtension_.HoldsText() &&
      FAILED(phoneExtension_.GetString(extension)))
    extension.Empty();
  if (extension.IsEmpty()) extension = kExtensionBlanks;
  return S_OK;
}

// Puts country code, digits and extension into one string and lays the group's digit pattern over
// it, so that a single pass cuts all the boxes. The span name says which of the outer two the
// group has.
HRESULT FormFillingHelper::FillPhoneGroup(IHorizontalInputGroup* group, const CFieldValue& value) {
  if (!group || !value.HoldsText()) return E_INVALIDARG;
  CComBSTR key;
  std::u16string normalised;
  if (FAILED(group->GetSpanName(&key)) || !key ||
      FAILED(phoneMatcher_.NormalizePhonePattern(key, &normalised))) {
    KV_TRACE_ERROR(kTraceId, 105);
    return E_FAIL;
  }
  HRESULT result = E_FAIL;
  RunGuardedVoid(kTraceId, 106, [&]() {
    CWipingString text, digits, cleaned;
    if (FAILED(value.GetString(text))) return;
    DigitsOf(text.ToView(), digits);
    CleanNumberText(text, cleaned);
    // The country code is looked for at the start of the key and the extension after a dash, which
    // matches the order in which the string is joined below.
    const bool wantsCountry = WideStartsWithIgnoreCase(normalised, u"pncc");
    const bool wantsExtension = normalised.find(u"-pne") != std::u16string::npos;
    CWipingString country, extension;
    if (wantsCountry || wantsExtension) GetPhoneCountryAndExtension(group, country, extension);
    CWipingString number;
    // The order must follow the key. With no country code known, "5551234567" becomes three blanks
    // and ten digits; "nnn-nnn-nnn-nnnn" turns that into "   -555-123-4567", and the blank first
    // piece leaves the country box untouched.
    if (wantsCountry) number += country;
    number += digits;
    if (wantsExtension) number += extension;

    CComBSTR pattern, alternative;
    // The length is that of the value alone, without country code and extension, since it
    // describes how the number was written and not what the group needs.
    if (FAILED(FindSplitPattern(group, kPhoneKind, static_cast<uint32_t>(cleaned.GetLength()),
                                IsAllDigits(cleaned.GetString()), &pattern, &alternative))) {
      KV_TRACE_ERROR(kTraceId, 107);
      return;
    }
    CWipingString formatted;
    result = ApplyDigitPattern(number, pattern, formatted);
    // Reached with a number at hand only when the group's own entry has no usable alternative; a
    // mere difference in the number of digits does not make ApplyDigitPattern fail.
    if (FAILED(result) && alternative && alternative.Length() > 0 && !number.IsEmpty()) {
      // The pieces as the alternative key lays them out, fitted to the group's own key.
      std::u16string adapted(number.ToView());
      if (SUCCEEDED(phoneMatcher_.AdaptValueToPattern(normalised.c_str(), alternative, &adapted)))
        SetFromView(formatted, adapted);
      // This string is an ordinary one, not on the wiping manager, so its characters are
      // overwritten once they have been copied.
      for (char16_t& c : adapted) c = 0;
    }
    if (!formatted.IsEmpty()) DistributePieces(group, formatted);
  });
  return result;
}

// Searches a list for the entry under the group's own key and, if a length is given, for another
// key whose entry fits that length. Callers test only for failure, so a missing alternative
// (S_FALSE) is fine; both strings belong to the caller.
HRESULT FormFillingHelper::FindSplitPattern(IHorizontalInputGroup* group, uint32_t kind, uint32_t length,
                                            bool digitsOnly, BSTR* pattern, BSTR* alternativeKey) {
  if (!pattern || !alternativeKey) return E_POINTER;
  *pattern = nullptr;
  *alternativeKey = nullptr;
  if (!group || kind == 0) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  CComBSTR language, key;
  if (FAILED(group->GetLanguage(&language)) || !language || FAILED(group->GetSpanName(&key)) || !key) {
    KV_TRACE_ERROR(kTraceId, 108, kind);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 109, [&]() -> HRESULT {
    // Phone keys are compared in normalised form, the other kinds as the group spells them.
    std::u16string wanted(key.View());
    if (kind == kPhoneKind && FAILED(phoneMatcher_.NormalizePhonePattern(key, &wanted))) return E_FAIL;
    CComPtr<IStringCollection> pairs;
    if (FAILED(GetSplitPatternList(language, kind, pairs.Put())) || !pairs) return E_FAIL;
    const uint32_t count = CountOf(pairs);
    bool found = false;
    CComBSTR chosen, alternativeChosen;
    auto finish = [&](HRESULT result) {
      *pattern = chosen.Detach();
      *alternativeKey = alternativeChosen.Detach();
      return result;
    };
    // The list is flat: a key at each even index, its entry right after it. Testing i + 1 leaves
    // out a last key without an entry and also copes with an empty list.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
      if (found && (length == 0 || alternativeChosen.Length() > 0)) return finish(S_OK);
      CComBSTR pairKey, entry;
      if (FAILED(pairs->GetAt(i, &pairKey)) || FAILED(pairs->GetAt(i + 1, &entry)) || !pairKey || !entry) continue;
      if (!found && CompareWideUserLocale(pairKey.View(), wanted) == 0) {
        found = true;
        chosen = entry;
        continue;
      }
      if (length == 0 || alternativeChosen.Length() > 0) continue;
      const std::u16string_view alternatives = entry.View();
      for (size_t from = 0; from <= alternatives.size();) {
        size_t end = alternatives.find(u';', from);
        if (end == std::u16string_view::npos) end = alternatives.size();
        std::u16string alternative(alternatives.substr(from, end - from));
        from = end + 1;
        // A value of digits only is measured against the pattern without dashes: "5551234567" has
        // length 10 and fits "nnn-nnn-nnnn". Written as "555-123-4567" it has length 12 and fits
        // the same pattern with its dashes.
        if (digitsOnly) std::erase(alternative, u'-');
        if (alternative.size() == length) {
          // The key is kept here and not the entry, because FillPhoneGroup hands it to
          // AdaptValueToPattern as the layout of the value.
          alternativeChosen = pairKey;
          break;
        }
      }
    }
    return found ? finish(S_FALSE) : E_FAIL;
  });
}

// Picks the alternative whose count of "n" is closest to the number of characters, then puts one
// character in each "n" and copies the rest. Nine digits under "nnnnn;nnnnn-nnnn" take the second:
// "12345-6789". The output is emptied first, so it must not be the input string.
HRESULT FormFillingHelper::ApplyDigitPattern(const CStringW& digits, const char16_t* entry, CStringW& text) {
  text.Empty();
  if (digits.IsEmpty() || !entry) return E_FAIL;
  const std::u16string_view alternatives(entry);
  const int64_t wanted = digits.GetLength();
  std::u16string_view chosen;
  int64_t best = -1;
  for (size_t from = 0; from <= alternatives.size();) {
    size_t end = alternatives.find(u';', from);
    if (end == std::u16string_view::npos) end = alternatives.size();
    const std::u16string_view alternative = alternatives.substr(from, end - from);
    from = end + 1;
    if (alternative.empty()) continue;
    int64_t places = 0;
    for (char16_t c : alternative) places += c == u'n' ? 1 : 0;
    const int64_t distance = places > wanted ? places - wanted : wanted - places;
    // The strict comparison keeps the earlier alternative on a tie, so the order within an entry
    // matters.
    if (best < 0 || distance < best) {
      best = distance;
      chosen = alternative;
      if (distance == 0) break;
    }
  }
  if (best < 0) return E_FAIL;
  const std::u16string_view source = digits.ToView();
  size_t next = 0;
  for (char16_t c : chosen) {
    if (c != u'n') {
      text.Append(&c, 1);
      continue;
    }
    // Six digits under "nnn-nnn-nnnn" end as "123-456-". The trailing dash does no harm, as
    // DistributePieces makes no piece of it.
    if (next >= source.size()) break;  // the text ends where the digits do
    text.Append(source.data() + next++, 1);
  }
  return S_OK;
}

HRESULT FormFillingHelper::FillEmailGroup(IHorizontalInputGroup* group, uint32_t dataType, const CFieldValue& value) {
  if (!group || !emailMatcher_.AcceptsType(dataType)) return E_INVALIDARG;
  uint32_t count = 0;
  // With fewer than two boxes there is nothing to split; the failure makes FillGroup write the
  // whole address instead.
  if (FAILED(group->Count(&count)) || count < 2) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 110, [&]() -> HRESULT {
    CWipingString text;
    if (!value.HoldsText() || FAILED(value.GetString(text))) return E_INVALIDARG;
    const std::u16string_view whole = text.ToView();
    const size_t at = whole.find(u'@');
    if (at == std::u16string_view::npos) return E_INVALIDARG;
    CComBSTR key;
    if (FAILED(group->GetSpanName(&key)) || !key) {
      KV_TRACE_ERROR(kTraceId, 111);
      return E_FAIL;
    }
    const std::u16string_view tokens = key.View();
    uint32_t member = 0;
    // The member index is advanced in the loop header, so that a token skipped by "continue" still
    // counts as a box.
    for (size_t from = 0; from <= tokens.size(); ++member) {
      size_t end = tokens.find(u'-', from);
      if (end == std::u16string_view::npos) end = tokens.size();
      const std::u16string_view token = tokens.substr(from, end - from);
      from = end + 1;
      CComPtr<IInputElement> input = member < count ? InputElementAt(group, member) : nullptr;
      // A key with more tokens than the group has inputs ends here as a failure, although boxes
      // before this one may already be filled.
      if (!input) return E_FAIL;
      const bool isDomain = WideEqualsIgnoreCase(token, u"domain");
      if (!isDomain && !WideEqualsIgnoreCase(token, u"email")) continue;
      CFieldValue part;
      if (SUCCEEDED(part.SetString(isDomain ? whole.substr(at + 1) : whole.substr(0, at)))) FillMember(input, part);
      // The domain ends the address, so tokens after it are not looked at.
      if (isDomain) break;
    }
    return S_OK;
  });
}

// Joins the values of the keys in their order with a comma and a blank. At least two keys are
// required, but unreadable or empty ones are left out: "A", nothing and "B" give "A, B", and a
// single readable value is enough.
HRESULT FormFillingHelper::ComposeCombinedValue(IVaultCrypto* crypto, IPropertyCollection* data, INumberList* keys,
                                                IStringCollection* second, CFieldValue* value) {
  uint32_t count = 0;
  if (!crypto || !data || !keys || !second || !value || FAILED(keys->GetCount(&count)) || count < 2)
    return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 112, [&]() -> HRESULT {
    CWipingString joined;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t key = 0;
      if (FAILED(keys->GetAt(i, &key)) || key == 0) continue;
      CFieldValue part(crypto);
      CWipingString text;
      if (FAILED(part.Read(data, key)) || !part.HoldsText() || FAILED(part.GetString(text)) || text.IsEmpty())
        continue;
      if (!joined.IsEmpty()) joined += u", ";
      joined += text;
    }
    if (joined.IsEmpty()) return E_FAIL;
    return value->SetString(joined.ToView());
  });
}

// Looks at the form's text inputs one by one, apart from groups, and asks each for the keys it may
// combine. Without the crypto object nothing is filled, since the parts are read through it.
HRESULT FormFillingHelper::FillCombinedValues(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto) {
  if (!form || !data || !crypto) return E_INVALIDARG;
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  if (FAILED(form->GetElements(elements.Put())) || !elements || FAILED(elements->Count(&count))) return E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IInputElement> input = InputElementAt(elements, i);
    if (!input || InputTypeOf(input) != kText) continue;
    const uint32_t fieldType = FieldTypeOf(input);
    if (fieldType == 0 || fieldType == 124) continue;
    CComPtr<INumberList> keys;
    CComPtr<IStringCollection> second;
    if (FAILED(input->GetCandidateValues(keys.Put(), second.Put())) || !keys || !second) continue;
    CFieldValue joined;
    // An input with fewer than two keys, or with none that can be read, fails here and keeps what
    // it has.
    if (SUCCEEDED(ComposeCombinedValue(crypto, data, keys, second, &joined))) FillMember(input, joined);
  }
  return S_OK;
}

// Gives the larger of the two attributes, so a size of 4 with a maxlength of 2 counts as 4. Zero
// means that neither says anything, and callers must not take it for a real width.
uint32_t FormFillingHelper::GetFieldCharWidth(IInputElement* element) {
  if (!element) return 0;
  auto number = [&](const char16_t* name) -> int32_t {
    CComBSTR text;
    if (FAILED(element->GetAttributeValue(name, &text)) || !text) return 0;
    return std::max(WideToLong(text.View()), 0);  // a negative width says nothing
  };
  const int32_t size = number(u"size");
  const int32_t maxLength = number(u"maxlength");
  if (maxLength != 0 && (size == 0 || maxLength > size)) return static_cast<uint32_t>(maxLength);
  return static_cast<uint32_t>(size);
}

// Looks the region up in the global list to learn its country, then takes the first pattern of
// that country for the data type and returns the text before its semicolon.
HRESULT FormFillingHelper::NormaliseRegionText(const char16_t* text, uint32_t dataType, BSTR* normalised) {
  if (!normalised) return E_POINTER;
  *normalised = nullptr;
  if (!text || !*text || (dataType != 38 && dataType != 96)) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 113, [&]() -> HRESULT {
    std::u16string wanted = ToLowerWide(text);
    // With the semicolon the name must match in full: "york;" does not match an entry that starts
    // with "yorkshire;". Only the text is lowered, so entries have to be in lower case to match.
    wanted += u';';
    CComPtr<IObjectList> regions;
    if (FAILED(store_->GetGlobalRow(kRegionList, regions.Put())) || !regions) return E_FAIL;
    std::u16string country;
    bool found = false;
    const DWORD count = regions->GetCount();
    for (DWORD i = 0; i < count && !found; ++i) {
      const LONG length = regions->GetItemLength(i);
      if (length < 0) continue;
      // One unit more than the reported length leaves room for the terminator, which the resize
      // below cuts off again.
      std::u16string entry(static_cast<size_t>(length) + 1, u'\0');
      if (!regions->GetString(i, entry.data(), static_cast<DWORD>(entry.size()))) continue;
      entry.resize(static_cast<size_t>(length));
      if (entry.compare(0, wanted.size(), wanted) != 0) continue;
      found = true;
      for (char16_t c : std::u16string_view(entry).substr(wanted.size()))
        if (c != u' ') country += c;
    }
    if (!found || country.empty()) return E_FAIL;
    CComPtr<IStringCollection> patterns;
    CComBSTR first;
    if (FAILED(GetPatternForDataType(country.c_str(), dataType, patterns.Put())) || !patterns ||
        FAILED(patterns->GetAt(0, &first)) || !first)
      return E_FAIL;
    const size_t cut = first.View().find(u';');
    // The semicolon must exist and have text before it: "ab;cd" gives "ab", while ";cd" and "ab"
    // are refused.
    if (cut == 0 || cut == std::u16string_view::npos) return E_FAIL;
    *normalised = SysAllocStringLen(first.View().data(), static_cast<UINT>(cut));
    return *normalised ? S_OK : E_OUTOFMEMORY;
  });
}

// Shortens or rewrites the text in place for this one input. Where the type has no rule, the width
// is unknown or the region is not found, the text stays as it is.
void FormFillingHelper::ShapeText(IInputElement* element, uint32_t dataType, CStringW& text) {
  const int32_t length = text.GetLength();
  if (dataType == 16) {
    const uint32_t width = GetFieldCharWidth(element);
    // The first letter, whole where it lies beyond the BMP.
    if ((width == 1 || width == 2) && length > 1) {
      const std::u16string_view view(text.GetString(), static_cast<size_t>(length));
      // Cutting a surrogate pair after one unit would leave half a character, so both units are
      // kept in that case.
      const size_t first = WholeCharacterUnits(view, 1) == 0 ? 2 : 1;  // both halves of a pair
      if (view.size() > first) text.Truncate(static_cast<int32_t>(first));
    }
  } else if (dataType == 59 || dataType == 60) {
    const uint32_t width = GetFieldCharWidth(element);
    // Keeps the end of the text: "00123" in a box of width 3 becomes "123".
    if (width > 0 && static_cast<uint32_t>(length) > width)
      SetFromView(text, text.ToView().substr(static_cast<size_t>(length) - width));
  } else if (dataType == 55 || dataType == 78 || dataType == 82) {
    // A box exactly two characters wide gets the last two digits of a longer year, so "1990"
    // becomes "90".
    if (GetFieldCharWidth(element) == 2 && length > 2) SetFromView(text, text.ToView().substr(length - 2));
  } else if (dataType == 38 || dataType == 96) {
    CComBSTR region;
    if (SUCCEEDED(NormaliseRegionText(text, dataType, &region)) && region) {
      text = region.m_str;
      if (!text.IsEmpty()) {
        char16_t* buffer = text.GetBuffer();
        // A surrogate half is not a character of its own and cannot be raised to upper case by
        // itself, so it is left alone.
        if (buffer[0] < 0xD800 || buffer[0] > 0xDFFF)
          buffer[0] = static_cast<char16_t>(std::towupper(static_cast<wint_t>(buffer[0])));
        text.ReleaseBuffer(text.GetLength());
      }
    }
  }
}
