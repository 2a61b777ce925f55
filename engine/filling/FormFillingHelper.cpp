/*
 * Takes one field value to one page input: it settles whether the input's type and data type may
 * take the value, picks a way to write it and marks the element. FillField is the usual way in; it
 * hands over to the select, radio, gender or text path, and the text path may spread a login value
 * over a row of inputs. SetContext and SetForm must come first, because the writes go through the
 * stored replay engine and FillField refuses to run without a form. Page elements come from the
 * model or, failing that, from a search by attributes that the site's rules permit. Inputs put
 * aside for a retry stay listed until the queue is cleared.
 */
#include "engine/filling/FormFillingHelper.h"

#include <memory>
#include <new>

#include "engine/filling/FillingSupport.h"
#include "engine/filling/ReplayEngineImpl.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/RecordedStep.h"
#include "engine/model/ReplayEngine.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");

constexpr uint32_t kText = static_cast<uint32_t>(InputType::Text);
constexpr uint32_t kTextArea = static_cast<uint32_t>(InputType::TextArea);
constexpr uint32_t kPassword = static_cast<uint32_t>(InputType::Password);
constexpr uint32_t kRadio = static_cast<uint32_t>(InputType::Radio);
constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);

// Text, TextArea, Password, Radio and Select.
constexpr uint32_t kWrittenInputTypes = 0x110E;

// Bits of the parse preferences' flag word that NeedsEventFill reads. The first two settle the
// question alone, one for login fills and one for data fills; the third merely opens the look at
// the element's handlers.
constexpr uint32_t kLoginEventFillFlag = 1u << 24;
constexpr uint32_t kDataEventFillFlag = 1u << 25;
constexpr uint32_t kHandlerEventFillFlag = 1u << 8;

constexpr DWORD kPhoneCountryCodeKey = 59;
constexpr DWORD kPhoneExtensionKey = 61;

}  // namespace

// The pointer returned is borrowed: `holder` owns the reference, so it must stay in scope for as
// long as the pointer is used. Null comes back without a form, preferences or engine, and also
// when the engine is of another class.
CRulesEngineImpl* SiteRulesEngineOf(IForm* form, CComPtr<IRulesEngine>& holder) {
  holder.Reset();
  if (!form) return nullptr;
  CComPtr<IParsePreferences> preferences;
  if (FAILED(form->GetPreferences(preferences.Put())) || !preferences) return nullptr;
  if (FAILED(preferences->GetSiteRulesEngine(holder.Put())) || !holder) return nullptr;
  return dynamic_cast<CRulesEngineImpl*>(holder.Get());
}

bool PasswordCheckOf(IInputElement* element) {
  CInputElementImpl* impl = dynamic_cast<CInputElementImpl*>(element);
  return impl && impl->TypeAsCreated();
}

// Lowers the entry but not the value, so the caller must pass the value in lower case. A hit must
// fill a whole alternative: for "Male;M" and "m" the search text is "male;m;", the hit at 0 fails
// because "a" follows it, and the hit at 5 lies between two semicolons and counts.
bool ListsAlternative(std::u16string_view entry, std::u16string_view value) {
  if (value.empty()) return false;
  std::u16string haystack = ToLowerWide(entry);
  haystack += u';';
  // The value is looked for where it lies, never copied: it came from the vault.
  for (size_t at = haystack.find(value); at != std::u16string::npos; at = haystack.find(value, at + 1)) {
    const size_t end = at + value.size();
    if ((at == 0 || haystack[at - 1] == u';') && end < haystack.size() && haystack[end] == u';') return true;
  }
  return false;
}

// Maps one character to one character, so the length cannot change and the text stays in its own
// buffer. Passing that length to ReleaseBuffer keeps it from being measured again.
void LowerInPlace(CStringW& text) {
  const int32_t length = text.GetLength();
  char16_t* buffer = text.GetBuffer();
  for (int32_t i = 0; i < length; ++i) buffer[i] = ToLowerWide(buffer[i]);
  text.ReleaseBuffer(length);
}

// Returns a view into the caller's characters, which must outlive it. Text made up of spaces alone
// gives an empty view.
std::u16string_view TrimWideSpace(std::u16string_view text) {
  while (!text.empty() && IsWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The order matters: spaces go first, then dots, then colons, each in one pass. "Name:." becomes
// "Name", while "Name.:" keeps its dot and "Name :" keeps the space before the colon.
std::u16string_view TrimOptionText(std::u16string_view text) {
  text = TrimWideSpace(text);
  while (!text.empty() && text.back() == u'.') text.remove_suffix(1);
  while (!text.empty() && text.back() == u':') text.remove_suffix(1);
  return text;
}

FormFillingHelper::FormFillingHelper()
    : highlightColour_(u"#FFF7CA"), watermarkStyle_(u""), phoneCountryCode_(nullptr), phoneExtension_(nullptr) {
  // A constructor has no result to return, so a failed string allocation is reported by throwing;
  // past this point neither string is null.
  if (!highlightColour_ || !watermarkStyle_) throw std::bad_alloc();
}

FormFillingHelper::~FormFillingHelper() { retryQueue_.clear(); }

HRESULT FormFillingHelper::SetContext(IReplayEngine* replayEngine, IRulesDataStore* store) {
  // Both arguments are tested before either is stored, so a refused call leaves the earlier pair
  // in place.
  if (!replayEngine || !store) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_FAIL;
  }
  replayEngine_ = replayEngine;
  store_ = store;
  return S_OK;
}

HRESULT FormFillingHelper::SetFillData(IPropertyCollection* fillData, IVaultCrypto* crypto) {
  if (!fillData) {
    KV_TRACE_ERROR(kTraceId, 2);
    return E_FAIL;
  }
  phoneCountryCode_.SetCrypto(crypto);
  phoneExtension_.SetCrypto(crypto);
  // A missing key leaves the value empty, which the phone fill answers with blanks.
  phoneCountryCode_.Read(fillData, kPhoneCountryCodeKey);
  phoneExtension_.Read(fillData, kPhoneExtensionKey);
  return S_OK;
}

void FormFillingHelper::SetForm(IForm* form) { form_ = form; }

void FormFillingHelper::SetFormLanguages(IStringCollection* languages) { formLanguages_ = languages; }

// Runs in a fixed order: rule part 4, rule part 5, the built-in write if part 5 did not fill the
// field, the highlight, then rule part 6. Refusals for the input type or the data type are final:
// they clear `retry` and return at once, without part 6. Other failures leave `retry` to the path
// that wrote.
HRESULT FormFillingHelper::FillField(IInputElement* element, const CFieldValue& value, uint8_t* retry) {
  if (!element || value.Tag() == FW_TYPE_NONE) {
    KV_TRACE_ERROR(kTraceId, 3);
    return E_INVALIDARG;
  }
  if (!form_) {
    KV_TRACE_ERROR(kTraceId, 4);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    const uint32_t inputType = InputTypeOf(element);
    const uint32_t dataType = FieldTypeOf(element);
    KV_TRACE_INFO(kTraceId, 6, inputType, dataType);

    CComPtr<IRulesEngine> holder;
    CRulesEngineImpl* rules = SiteRulesEngineOf(form_, holder);
    if (rules) {
      // The rules get the highlight style before they run, because a field they fill themselves is
      // not highlighted further down. A radio has no style, so null strings are passed on as empty
      // ones.
      CComBSTR name, style;
      uint8_t asProperty = 0;
      BuildHighlightStyle(element, &name, &style, &asProperty);
      rules->SetFillContext(name ? name.m_str : u"", style ? style.m_str : u"", asProperty);
      CComPtr<IPageDocument> document;
      form_->GetPageDocument(document.Put());
      rules->Run(document, store_);
      rules->ApplyFillRulesPart4(form_, element);
    }

    // Stays E_FAIL when no branch below takes the value, for example a number meant for a text
    // input whose data type is not a gender type. `retry` is then left as the caller set it.
    HRESULT result = E_FAIL;
    bool filledByRules = false;
    // E_ABORT is the rules' way of saying that they have filled the field. With another result,
    // success included, the built-in write still takes place.
    if (rules && rules->ApplyFillRulesPart5(form_, element, value) == E_ABORT) {
      filledByRules = true;
      result = S_OK;
    }
    if (!filledByRules) {
      // The range test comes first because shifting a 32-bit one by 32 or more is undefined. The
      // mask has bits 1, 2, 3, 8 and 12 set, so 12 is the highest type it can admit.
      if (inputType > 12 || !((1u << inputType) & kWrittenInputTypes)) {
        KV_TRACE_ERROR(kTraceId, 7, inputType);
        if (retry) *retry = 0;
        return E_INVALIDARG;
      }
      if (!AdmitsDataType(dataType)) {
        KV_TRACE_ERROR(kTraceId, 8, dataType);
        if (retry) *retry = 0;
        return E_INVALIDARG;
      }
      if (inputType == kSelect) {
        result = FillSelect(element, value);
        DWORD number = 0;
        if (FAILED(result) && value.HoldsText() && value.ToLong(&number)) {
          // A number the options did not name may be the option's position.
          CComPtr<IPropertyCollection> holderData = CreatePropertyCollection();
          // A field value is loaded from a property collection, so the number goes through a
          // collection with one entry under the field's own data type. The text "3" that matched
          // no option is thus tried again as the number 3.
          CFieldValue asNumber;
          if (holderData && holderData->SetLong(dataType, static_cast<LONG>(number)) &&
              SUCCEEDED(asNumber.Read(holderData, dataType)))
            result = FillSelect(element, asNumber);
        }
      } else if (inputType == kRadio) {
        result = FillRadio(element, value);
      } else if (IsGenderType(dataType)) {
        result = FillGenderText(element, value);
      } else if (value.HoldsText()) {
        result = FillTextInput(element, value, retry);
      }
    }

    // A failed highlight is only traced: the value is already in the page, so the fill still
    // counts as done.
    if (SUCCEEDED(result) && !filledByRules && g_browserType != BROWSER_TYPE_CHROME) {
      HRESULT marked = HighlightElement(element);
      if (FAILED(marked)) KV_TRACE_WARNING(kTraceId, 9, static_cast<uint32_t>(marked));
    }
    // A script fill reports success as E_ABORT, which is a failure code to SUCCEEDED. It is turned
    // into S_OK only here, after the highlight test, so script-filled fields skip that highlight.
    if (result == E_ABORT) result = S_OK;
    // Part 6 also runs after a write that failed, so it must not be taken as a sign that the field
    // holds the value.
    if (rules) rules->ApplyFillRulesPart6(form_, element);
    KV_TRACE_INFO(kTraceId, 10, static_cast<uint32_t>(result));
    return result;
  });
}

// Repeats the data type test of FillField because it can also be called directly. The decrypted
// text lives in a wiping string, is shaped for the input, then goes to the split login row, the
// page script or the replay engine, in that order of preference.
HRESULT FormFillingHelper::FillTextInput(IInputElement* element, const CFieldValue& value, uint8_t* retry) {
  if (!element) return E_INVALIDARG;
  const uint32_t inputType = InputTypeOf(element);
  const uint32_t dataType = FieldTypeOf(element);
  if (!AdmitsDataType(dataType)) {
    if (retry) *retry = 0;
    return E_INVALIDARG;
  }
  if (!replayEngine_) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_FAIL;
  }
  // Values of data types 2 and 4 may go into password inputs only, so that they do not show in a
  // readable field. Type 3 passes here whatever the input type, though it still asks for the
  // password check below.
  if ((dataType == 2 || dataType == 4) && inputType != kPassword) {
    KV_TRACE_ERROR(kTraceId, 12, dataType, inputType);
    if (retry) *retry = 0;
    return E_INVALIDARG;
  }
  const uint8_t requirePassword = dataType >= 2 && dataType <= 4 ? 1 : 0;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 13, [&]() -> HRESULT {
    CWipingString text;
    HRESULT hr = value.GetString(text);
    if (FAILED(hr)) return hr;
    ShapeText(element, dataType, text);

    const bool emulate = NeedsEventFill(element);
    const uint32_t role = RoleOf(element);
    // The option stays set on the replay engine, so it is set anew for this field before the text
    // is written.
    replayEngine_->SetOption(emulate ? 1 : 0);
    SendFieldHints(element);

    HRESULT result = E_FAIL;
    // S_OK means that the row has dealt with the value, not that the write succeeded; the outcome
    // is in `result`. S_FALSE sends the whole text to this one input.
    if (FillSplitLogin(element, role, text, &result) == S_OK) return result;

    CComPtr<IPageElement> pageElement;
    if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) {
      KV_TRACE_ERROR(kTraceId, 14);
      return E_FAIL;
    }
    if (scriptFill_) return PlaceholderFill(element, pageElement, text);
    const uint8_t check = requirePassword && PasswordCheckOf(element) ? 1 : 0;
    result = replayEngine_->SetText(pageElement, text, check);
    if (SUCCEEDED(result)) element->SetFilledValue(text);
    return result;
  });
}

// Spreads a value such as "12-34-56" over the inputs of a row that share the role: the first gets
// "12", the second "34", the third "56". S_FALSE, with nothing written, means that this is no
// login fill, the role is neither 1 nor 2, the text has no "-", or the input has no suitable row.
// Pieces left over when the inputs run out are dropped.
HRESULT FormFillingHelper::FillSplitLogin(IInputElement* element, uint32_t role, const CStringW& text,
                                          HRESULT* result) {
  // Each member's own role and password check decide whether its piece is checked as a password.
  if (!loginFill_ || !form_ || (role != 1 && role != 2)) return S_FALSE;
  const std::u16string_view whole = text.ToView();
  if (whole.find(u'-') == std::u16string_view::npos) return S_FALSE;
  CComPtr<IFrameworkObject> owner;
  if (FAILED(form_->GetGroup(element, owner.Put())) || !owner) return S_FALSE;
  CComPtr<IHorizontalInputGroup> row = QueryAs<IHorizontalInputGroup>(owner.Get());
  if (!row || row->GetGroupType(nullptr) == 0) return S_FALSE;

  // The pieces stay on the wiping manager: they are the user's name or password.
  std::vector<CWipingString> pieces;
  // Runs while `at` is at most the size, so a trailing "-" ends the loop normally. Empty pieces
  // are skipped: "12--34" gives two pieces and "12-" gives one.
  for (size_t at = 0; at <= whole.size();) {
    size_t end = whole.find(u'-', at);
    if (end == std::u16string_view::npos) end = whole.size();
    if (end > at) {
      CWipingString piece;
      piece.SetString(whole.data() + at, static_cast<int32_t>(end - at));
      pieces.push_back(piece);
    }
    at = end + 1;
  }
  uint32_t count = 0;
  row->Count(&count);
  size_t next = 0;
  bool wrote = false;
  HRESULT last = E_FAIL;
  for (uint32_t i = 0; i < count && next < pieces.size(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(row->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> member = QueryAs<IInputElement>(item.Get());
    // An input with another role is passed over before a piece is taken, so a password field in
    // the row does not use up part of a user name.
    if (!member || RoleOf(member) != role) continue;
    // The piece is used up even if the page element is then not found, which keeps later pieces
    // lined up with their own inputs.
    const CWipingString& piece = pieces[next++];
    CComPtr<IPageElement> pageElement;
    if (FAILED(FindPageElement(member, pageElement.Put())) || !pageElement) continue;
    wrote = true;
    if (scriptFill_) {
      last = PlaceholderFill(member, pageElement, piece);
      continue;
    }
    const uint8_t check = RoleOf(member) == 2 && PasswordCheckOf(member) ? 1 : 0;
    last = replayEngine_->SetText(pageElement, piece, check);
    if (SUCCEEDED(last)) {
      member->SetFilledValue(piece);
      last = HighlightElement(member);
    }
  }
  *result = wrote ? last : E_FAIL;
  return S_OK;
}

// Expects the caller to have checked the replay engine, as FillRadio does. The emulation option
// has to be set before the write it applies to.
HRESULT FormFillingHelper::CheckRadio(IInputElement* element, IPageElement* pageElement) {
  replayEngine_->SetOption(NeedsEventFill(element) ? 1 : 0);
  return replayEngine_->SetChecked(pageElement, 1);
}

// Decides whether this one button stands for the value, and checks it if so; E_INVALIDARG often
// just means that another button of the set is meant. Numbers and booleans are settled by the data
// type alone, while texts are compared with the language patterns.
HRESULT FormFillingHelper::FillRadio(IInputElement* element, const CFieldValue& value) {
  if (!element || value.Tag() == FW_TYPE_NONE) return E_INVALIDARG;
  if (!replayEngine_ || !store_) {
    KV_TRACE_ERROR(kTraceId, 15);
    return E_FAIL;
  }
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) {
    KV_TRACE_ERROR(kTraceId, 16);
    return E_FAIL;
  }
  SendFieldHints(element);
  const uint32_t dataType = FieldTypeOf(element);
  if (IsGenderType(dataType)) {
    if (value.Tag() == FW_TYPE_LONG) {
      const int64_t key = value.Key();
      // The number must equal the button's own data type: 155 checks a button of type 155 and is
      // refused by one of type 156. The number 70 picks no button, even one of type 70.
      if (key != 70 && key == static_cast<int64_t>(dataType)) return CheckRadio(element, pageElement);
      return E_INVALIDARG;
    }
    if (value.Tag() == FW_TYPE_BOOL) {
      BYTE on = 0;
      value.GetBool(&on);
      // True belongs to data type 155 and false to 156, so of the two buttons exactly one accepts
      // the value.
      if ((on && dataType == 155) || (!on && dataType == 156)) return CheckRadio(element, pageElement);
      return E_INVALIDARG;
    }
  }
  if (dataType != 74 && !(IsGenderType(dataType) && value.HoldsText())) {
    KV_TRACE_INFO(kTraceId, 17, dataType);
    return E_INVALIDARG;
  }
  if (!value.HoldsText()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 18, [&]() -> HRESULT {
    CComBSTR modelName, name, id, radioValue;
    element->GetName(&modelName);
    element->GetAttributeValue(u"name", &name);
    element->GetAttributeValue(u"id", &id);
    element->GetAttributeValue(u"value", &radioValue);
    // The patterns are looked up by language, so without a form language, or without a name, id or
    // value on the button, there is nothing to compare.
    IStringCollection* languages = Languages();
    uint32_t languageCount = 0;
    if (!languages || FAILED(languages->GetCount(&languageCount)) || languageCount == 0 ||
        (!modelName && !name && !id && !radioValue))
      return E_INVALIDARG;

    CWipingString wanted;
    if (FAILED(value.GetString(wanted))) return E_FAIL;
    // ListsAlternative lowers only the pattern entry, so the wanted text has to be in lower case
    // beforehand.
    LowerInPlace(wanted);
    const CComBSTR* candidates[] = {std::addressof(modelName), std::addressof(name), std::addressof(id),
                                     std::addressof(radioValue)};
    HRESULT result = E_FAIL;
    // The value and the button need not be spelled alike; they must be alternatives of the same
    // entry. With the entry "male;m;mr" and the value "m", a button whose value is "Male" is
    // checked. An entry that lists the value but does not fit the button gives way to the next
    // one.
    for (uint32_t l = 0; l < languageCount; ++l) {
      CComBSTR language;
      if (FAILED(languages->GetAt(l, &language)) || !language) continue;
      CComPtr<IStringCollection> patterns;
      if (FAILED(GetPatternForDataType(language, dataType, patterns.Put())) || !patterns) continue;
      uint32_t entryCount = 0;
      patterns->GetCount(&entryCount);
      bool tried = false;
      for (uint32_t e = 0; e < entryCount && !tried; ++e) {
        CComBSTR entry;
        if (FAILED(patterns->GetAt(e, &entry)) || !entry || !ListsAlternative(entry.View(), wanted.ToView())) continue;
        const std::u16string_view alternatives = entry.View();
        for (size_t from = 0; from <= alternatives.size() && !tried;) {
          size_t end = alternatives.find(u';', from);
          if (end == std::u16string_view::npos) end = alternatives.size();
          const std::u16string_view alternative = alternatives.substr(from, end - from);
          from = end + 1;
          // An empty alternative would equal an attribute that is present but empty, and so check
          // the wrong button.
          if (alternative.empty()) continue;
          for (const CComBSTR* candidate : candidates)
            if (*candidate && WideEqualsIgnoreCase(candidate->View(), alternative)) {
              // Set before the outcome is known: one attempt ends the search in this language, and
              // a failed one moves on to the next language.
              tried = true;
              result = CheckRadio(element, pageElement);
              break;
            }
        }
      }
      if (tried && SUCCEEDED(result)) return result;
    }
    return result;
  });
}

// Answers from the cheapest evidence to the dearest: the preference flags, then an attached
// object, then inline handlers, then the live value in the page. When something cannot be read,
// the answer leans to a plain write.
bool FormFillingHelper::NeedsEventFill(IInputElement* element) {
  if (!eventFillAllowed_ || !element || !form_) return false;
  CComPtr<IParsePreferences> preferences;
  if (FAILED(form_->GetPreferences(preferences.Put())) || !preferences) return false;
  uint32_t flags = 0;
  preferences->GetFlags(&flags);
  if ((loginFill_ && (flags & kLoginEventFillFlag)) || (!loginFill_ && (flags & kDataEventFillFlag))) return true;
  if (!(flags & kHandlerEventFillFlag)) return false;
  CComPtr<IUnknown> attached;
  // An attached object settles the matter at once: a select gets a plain write even if it also has
  // inline handlers, which are looked at only when nothing is attached.
  if (SUCCEEDED(element->GetAttachedObject(1, attached.Put())) && attached) return InputTypeOf(element) != kSelect;
  for (const char16_t* handler : {u"onclick", u"onfocus", u"onblur", u"onchange", u"onmousedown", u"onmouseup"}) {
    CComBSTR script;
    if (SUCCEEDED(element->GetAttributeValue(handler, &script)) && script && script.Length() > 0) return true;
  }
  // What remains is a text input without handlers. It is written with emulation if it already
  // holds text in the page, and plainly if it is empty.
  if (InputTypeOf(element) != kText) return false;
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) return false;
  CWipedBstr live;
  return SUCCEEDED(pageElement->GetValue(&live.text)) && !live.IsEmpty();
}

// On success the caller owns the reference in `*pageElement`. If the model has no element, the
// page is searched by the input's recorded attributes, but only where the site's rules have part 1
// or part 2.
HRESULT FormFillingHelper::FindPageElement(IInputElement* element, IPageElement** pageElement) {
  if (!pageElement) return E_POINTER;
  *pageElement = nullptr;
  if (!element) return E_INVALIDARG;
  if (SUCCEEDED(element->GetPageElement(pageElement)) && *pageElement) return S_OK;
  // Reached with a pointer only when the call failed yet still set one; it is released so that the
  // search below starts from null and nothing leaks.
  if (*pageElement) {
    (*pageElement)->Release();
    *pageElement = nullptr;
  }
  CComPtr<IRulesEngine> holder;
  CRulesEngineImpl* rules = SiteRulesEngineOf(form_, holder);
  // Without a form there is no rules engine either, so this test also guards the use of `form_`
  // below.
  if (!rules || !(rules->HasRulePart(1) || rules->HasRulePart(2))) {
    KV_TRACE_ERROR(kTraceId, 19);
    return E_FAIL;
  }
  CComPtr<IPageDocument> document;
  if (FAILED(form_->GetPageDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_FAIL;
  }
  CComPtr<INameValueCollection> pairs;
  if (FAILED(element->GetAttributes(pairs.Put())) || !pairs) {
    KV_TRACE_ERROR(kTraceId, 21);
    return E_FAIL;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 22, [&]() -> HRESULT {
    ElementPropertyMap properties;
    ULONG index = 0;
    ULONG count = 0;
    pairs->GetCount(&count);
    for (ULONG i = 0; i < count; ++i) {
      CComBSTR name, text;
      if (FAILED(pairs->GetAt(i, &name, &text)) || !name) continue;
      // An attribute whose name starts with "index" is not something to match on: its number is
      // passed to the search separately, and stays 0 when there is none.
      if (WideStartsWithIgnoreCase(name.View(), u"index")) {
        index = static_cast<ULONG>(WideToLong(text ? text.View() : std::u16string_view()));
        continue;
      }
      properties.emplace(ToLowerWide(name.View()), text ? std::u16string(text.View()) : std::u16string());
    }
    HRESULT hr = FindElementByDescription(properties, index, document, pageElement);
    // A search that succeeds without giving an element counts as a failure, so S_OK from here
    // means a usable pointer.
    if (FAILED(hr) || !*pageElement) {
      KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    return S_OK;
  });
}

// Must come before the write, as in the text and radio paths, which ignore its result: a page
// element without the hints interface does not stop the fill. An unknown role or category, 0, is
// sent as 1.
HRESULT FormFillingHelper::SendFieldHints(IInputElement* element) {
  if (g_browserType != BROWSER_TYPE_CHROME) return S_OK;
  CComPtr<IPageElement> pageElement;
  if (!element || FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) return E_FAIL;
  CComPtr<IChromeFieldHints> hints = QueryAs<IChromeFieldHints>(pageElement.Get());
  if (!hints) return E_FAIL;
  ULONG inputType = InputTypeOf(element);
  ULONG fieldType = FieldTypeOf(element);
  ULONG role = RoleOf(element);
  if (role == 0) role = 1;
  ULONG category = form_ ? form_->GetCategory(nullptr) : 0;
  if (category == 0) category = 1;
  return hints->SetFieldHints(&inputType, &fieldType, &role, &category, rightToLeft_ ? TRUE : FALSE);
}

// Radios are answered with S_OK but not queued, so success does not prove that an entry exists.
// The same input queued twice is listed twice.
HRESULT FormFillingHelper::QueueForRetry(IInputElement* element, CFieldValue value) {
  if (!element) return E_INVALIDARG;
  if (InputTypeOf(element) == kRadio) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 24, [&]() -> HRESULT {
    retryQueue_.push_back(RetryEntry{CComPtr<IInputElement>(element), value});
    return S_OK;
  });
}

// Lists the inputs in the order they were queued and leaves the queue as it is. An empty queue is
// E_FAIL, not an empty collection.
HRESULT FormFillingHelper::GetPendingElements(IElementCollection** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  if (retryQueue_.empty()) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 25, [&]() -> HRESULT {
    std::vector<CComPtr<IInputElement>> pending;
    pending.reserve(retryQueue_.size());
    for (const RetryEntry& entry : retryQueue_) pending.push_back(entry.element);
    return CCollectionImpl::Create(pending, elements);
  });
}
