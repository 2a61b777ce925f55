// A data form (identity, card, bank account) filled from fill data keyed by field data type: each
// value into the fields of its type, a few types mapped onto related ones, a house number split off
// a street, and a full name and two dates composed from their parts in the page language's layout.
#include <string>

#include "engine/filling/FillingSupport.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/model/FillPatterns.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");

constexpr uint32_t kFullName = 13;
constexpr uint32_t kFirstDate = 48;
constexpr uint32_t kSecondDate = 52;
constexpr uint32_t kStreet = 28;
constexpr uint32_t kHouseNumber = 39;
constexpr uint32_t kHouseNumberToo = 45;
constexpr uint32_t kRegion = 38;
// These numbers are keys of the fill data and types of form fields at once. The two layout
// categories that close the list are not types: they select a row of patterns in GetFillPattern.
constexpr uint32_t kRegionToo = 96;
constexpr uint32_t kGender = 70;
constexpr uint32_t kDateLayoutCategory = 4;
constexpr uint32_t kNameLayoutCategory = 5;

// Maps a layout token to the data type whose value takes its place; the layout, not this table,
// sets the order. Tokens are lower case because a stored layout is lowered before the comparison.
constexpr std::pair<const char16_t*, DWORD> kNameTokens[] = {
    {u"p", 17}, {u"fn", 14}, {u"mn", 16}, {u"ln", 15}, {u"s", 18}};
constexpr std::pair<const char16_t*, DWORD> kFirstDateTokens[] = {{u"dd", 49}, {u"mmm", 50}, {u"yyyy", 51}};
constexpr std::pair<const char16_t*, DWORD> kSecondDateTokens[] = {{u"dd", 53}, {u"mmm", 54}, {u"yyyy", 55}};

bool InRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

bool IsNamePart(uint32_t type) { return InRange(type, 14, 18) || InRange(type, 20, 22) || InRange(type, 24, 26); }

void SetFromView(CStringW& text, std::u16string_view view) {
  if (view.empty())
    text.Empty();
  else
    text.SetString(view.data(), static_cast<int32_t>(view.size()));
}

}  // namespace

// A failed type is traced and dropped, so the remaining types are still filled. The trace holds
// the type and the result code, not the value.
void FormFillingHelper::FillAsType(IForm* form, uint32_t dataType, const CFieldValue& value, uint8_t* retry) {
  HRESULT hr = FillFieldSetGroups(form, dataType, value, retry);
  if (FAILED(hr)) KV_TRACE_INFO(kTraceId, 120, dataType, static_cast<uint32_t>(hr));
}

// Walks the keys once, noting which wholes and which parts the data has, then composes the wholes
// that are absent. S_OK means the walk was completed, not that a field was written.
HRESULT FormFillingHelper::FillDataFields(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto) {
  if (!form || !data || !QueryAs<IForm>(form)) {
    KV_TRACE_ERROR(kTraceId, 121);
    return E_INVALIDARG;
  }
  CComPtr<IStringCollection> languages;
  if (FAILED(form->GetLanguages(languages.Put()))) languages.Reset();
  SetFormLanguages(languages);
  // The engine prepared the helper for this form; a direct caller gets the same.
  if (form_.Get() != form) SetForm(form);
  SetFillData(data, crypto);
  ClearRetryQueue();
  // A street is split only if the form has a field for the number; otherwise the number would be
  // cut off and lost.
  const bool splitTargets = form->HasFieldType(kHouseNumber) || form->HasFieldType(kHouseNumberToo);
  uint8_t retry = 1;
  bool fullName = false, namePart = false, firstDate = false, firstDatePart = false, secondDate = false,
       secondDatePart = false;

  const DWORD count = data->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    DWORD key = 0;
    if (!data->GetKeyAt(i, &key)) continue;
    if (key == kHouseNumber || key == kHouseNumberToo) continue;  // only ever split off a street
    // The flags record what the data contains, before the form and the value are looked at. A full
    // name that is present but unreadable therefore still keeps one from being composed.
    fullName |= key == kFullName;
    namePart |= IsNamePart(key);
    firstDate |= key == kFirstDate;
    firstDatePart |= InRange(key, 49, 51);
    secondDate |= key == kSecondDate;
    secondDatePart |= InRange(key, 53, 55);

    CFieldValue value(crypto);
    const bool formHasType = form->HasFieldType(key);
    // A type absent from the form is skipped unless it has another way in: a region can go to type
    // 96, a gender to the type of its value, and 155 and 156 are tried regardless.
    if (!formHasType && key != kRegion && key != kGender && key != 155 && key != 156) {
      KV_TRACE_INFO(kTraceId, 122, key);
      continue;
    }
    // An unreadable value is written nowhere, so no empty value joins the retry queue.
    if (FAILED(value.Read(data, key))) {
      KV_TRACE_INFO(kTraceId, 123, key);
      continue;
    }
    if (formHasType) {
      CFieldValue number;
      // The split must come before the street is written, because it also shortens the value. "12
      // Main Street" leaves "12" for both number types and "Main Street" for the street; where no
      // number is found, the street goes out whole.
      if (key == kStreet && splitTargets && SUCCEEDED(SplitNumberPart(&value, &number))) {
        FillAsType(form, kHouseNumber, number, &retry);
        FillAsType(form, kHouseNumberToo, number, &retry);
      }
      FillAsType(form, key, value, &retry);
      if (key == kRegion && form->HasFieldType(kRegionToo)) FillAsType(form, kRegionToo, value, &retry);
      continue;
    }
    if (key == kRegion) {
      if (form->HasFieldType(kRegionToo)) FillAsType(form, kRegionToo, value, &retry);
    } else if (key == kGender) {
      const uint32_t gender = GenderFromValue(value);
      if (gender && form->HasFieldType(gender)) FillAsType(form, gender, value, &retry);
    } else {
      FillAsType(form, key, value, &retry);  // 155, 156
    }
  }

  // Parts are joined only when the data has no whole, so a stored full name or date wins over its
  // parts.
  if (namePart && !fullName) {
    CFieldValue composed(crypto);
    if (ComposeFullName(form, data, crypto, &composed) == S_OK) FillAsType(form, kFullName, composed, &retry);
  }
  if (secondDatePart && !secondDate) {
    CFieldValue composed(crypto);
    // Comparing with S_OK matters here: ComposeDate reports a date without any parts as S_FALSE,
    // which SUCCEEDED would let through.
    if (ComposeDate(form, data, 0, crypto, &composed) == S_OK) FillAsType(form, kSecondDate, composed, &retry);
  }
  if (firstDatePart && !firstDate) {
    CFieldValue composed(crypto);
    if (ComposeDate(form, data, 1, crypto, &composed) == S_OK) FillAsType(form, kFirstDate, composed, &retry);
  }
  FillCombinedValues(form, data, crypto);
  return S_OK;
}

// The form's languages are tried in order, and the first one whose row has a first entry decides.
// The caller owns the returned string; on failure it is null and ComposeParts uses its default
// layout.
HRESULT FormFillingHelper::GetFillPattern(IForm* form, uint32_t category, BSTR* pattern) {
  if (!pattern) return E_POINTER;
  *pattern = nullptr;
  if (!form) return E_INVALIDARG;
  if (!store_) return E_FAIL;
  CComPtr<IStringCollection> languages;
  uint32_t count = 0;
  if (FAILED(form->GetLanguages(languages.Put())) || !languages || FAILED(languages->GetCount(&count))) return E_FAIL;
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR language;
    if (FAILED(languages->GetAt(i, &language)) || !language) continue;
    CComPtr<IStringCollection> row;
    CComBSTR first;
    if (SUCCEEDED(store_->GetLanguageRow(language, category, row.Put())) && row && SUCCEEDED(row->GetAt(0, &first)) &&
        first) {
      *pattern = first.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

// Replaces the layout's tokens one by one and leaves out those without a usable value, together
// with their separator. With "dd-mmm-yyyy", the parts 05, 03 and 1990 give "05/03/1990"; without
// the middle one the result is "05/1990". The result is appended to, so it must come in empty.
HRESULT FormFillingHelper::ComposeParts(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto,
                                        uint32_t category, const char16_t* defaultLayout,
                                        const std::pair<const char16_t*, DWORD>* tokens, size_t tokenCount,
                                        const char16_t* separator, CStringW& result) {
  CComBSTR layoutText;
  std::u16string layout =
      SUCCEEDED(GetFillPattern(form, category, &layoutText)) ? ToLowerWide(layoutText.View()) : defaultLayout;
  const std::u16string_view view = layout;
  for (size_t from = 0; from <= view.size();) {
    size_t end = view.find(u'-', from);
    if (end == std::u16string_view::npos) end = view.size();
    const std::u16string_view token = view.substr(from, end - from);
    from = end + 1;
    if (token.empty()) continue;
    for (size_t t = 0; t < tokenCount; ++t) {
      if (token != tokens[t].first || !data->HasKey(tokens[t].second)) continue;
      CFieldValue part(crypto);
      CWipingString text;
      // An unreadable or blank part drops out alone; the tokens after it are still processed.
      if (FAILED(part.Read(data, tokens[t].second)) || FAILED(part.GetString(text))) break;
      const std::u16string_view trimmed = TrimWideSpace(text.ToView());
      if (trimmed.empty()) break;
      if (!result.IsEmpty()) result += separator;
      result.Append(trimmed.data(), static_cast<int32_t>(trimmed.size()));
      break;
    }
  }
  return S_OK;
}

HRESULT FormFillingHelper::ComposeFullName(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto,
                                           CFieldValue* value) {
  if (!value) return E_POINTER;
  value->Reset();
  if (!form || !data) {
    KV_TRACE_ERROR(kTraceId, 124);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 125, [&]() -> HRESULT {
    CWipingString name;
    ComposeParts(form, data, crypto, kNameLayoutCategory, u"p-fn-mn-ln-s", kNameTokens, std::size(kNameTokens), u" ",
                 name);
    return value->SetString(name.ToView());
  });
}

HRESULT FormFillingHelper::ComposeDate(IForm* form, IPropertyCollection* data, uint8_t firstSet,
                                       IVaultCrypto* crypto, CFieldValue* value) {
  if (!value) return E_POINTER;
  value->Reset();
  if (!form || !data) {
    KV_TRACE_ERROR(kTraceId, 126);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 127, [&]() -> HRESULT {
    CWipingString date;
    const auto* tokens = firstSet ? kFirstDateTokens : kSecondDateTokens;
    // Both date tables must have the same number of entries, as the size of the first is used for
    // either.
    ComposeParts(form, data, crypto, kDateLayoutCategory, u"dd-mmm-yyyy", tokens, std::size(kFirstDateTokens), u"/",
                 date);
    // ComposeParts puts separators only between parts, so a slash at either end can only come from
    // the text of a part.
    std::u16string_view view = date.ToView();
    while (!view.empty() && view.front() == u'/') view.remove_prefix(1);
    while (!view.empty() && view.back() == u'/') view.remove_suffix(1);
    if (view.empty()) return S_FALSE;
    HRESULT hr = value->SetString(view);
    return FAILED(hr) ? hr : S_OK;
  });
}

// Takes the number from the first word or, failing that, from the last: "12 Main Street" and "Main
// Street 12" both give "12" and "Main Street". With "12a Main Street" neither word is all digits,
// so the call fails and the value stays as it was.
HRESULT FormFillingHelper::SplitNumberPart(CFieldValue* value, CFieldValue* number) {
  if (!value || !number) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 128, [&]() -> HRESULT {
    CWipingString text;
    if (FAILED(value->GetString(text)) || text.IsEmpty()) return E_FAIL;
    const std::u16string_view whole = text.ToView();
    const size_t first = whole.find(u' ');
    if (first == std::u16string_view::npos) return E_FAIL;
    CWipingString found, rest;
    const std::u16string_view head = TrimWideSpace(whole.substr(0, first));
    if (::IsAllDigits(head)) {
      SetFromView(found, head);
      SetFromView(rest, TrimWideSpace(whole.substr(first + 1)));
    } else {
      const size_t last = whole.rfind(u' ');
      const std::u16string_view tail = TrimWideSpace(whole.substr(last + 1));
      if (!::IsAllDigits(tail)) return E_FAIL;
      SetFromView(found, tail);
      SetFromView(rest, TrimWideSpace(whole.substr(0, last)));
    }
    // The number is stored first, so that a failure here leaves the street with its number still
    // in it.
    HRESULT hr = number->SetString(found.ToView());
    if (SUCCEEDED(hr)) hr = value->SetString(rest.ToView());
    return FAILED(hr) ? hr : S_OK;
  });
}
