// What the statistics listener writes for an analysed page and for a fill by the page-object
// fill engine, and the texts the entries are made of.
#include <optional>

#include "engine/detection/WAXStatistics.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "engine/model/InputElement.h"
#include "engine/model/TextElement.h"
#include "engine/rules/WideStringHash.h"
#include "framework/CatchConvention.h"
#include "framework/ProductInfo.h"
#include "framework/SettingsReader.h"
#include "framework/Trace.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"

namespace {

// Builds and stores one settings entry per page URL, for an analysed page or for a fill. Both
// record methods run the same path: they resolve the URL, test options and page flags, open the
// key, write the head values, add lists of input records, raise a counter and save. Select methods
// choose inputs, BuildInputRecord turns each into text and AppendListItem numbers it. The key must
// be open first because stored counts are read back from it, and SaveEntry must come last because
// it commits what was set.
constexpr GUID kTraceId = MakeGuid("5E1F0A93-27C4-4B6D-8F02-9AD3C6E41B75");

// Label position codes in the order their texts are written; the first two only right to left.
constexpr uint32_t kLabelCodes[] = {65, 129, 1, 3, 5, 9};
// Family inputs from this many on are not listed.
constexpr size_t kMaxFamilyInputs = 20;

// Follows the same codes and right-to-left rule as the label loop in BuildInputRecord, so an input
// selected for its text is looked up under the same codes when it is written.
bool HasNearText(IInputElement* input, bool rightToLeft) {
  for (uint32_t code : kLabelCodes) {
    if ((code == 65 || code == 129) && !rightToLeft) continue;
    if (input->HasLabel(code)) return true;
  }
  return false;
}

// The members of a collection that are inputs, in order.
std::vector<CComPtr<IInputElement>> InputsOf(IElementCollection* collection) {
  std::vector<CComPtr<IInputElement>> inputs;
  uint32_t count = 0;
  // A missing collection or failed count yields an empty list, and members that cannot be read or
  // are not inputs are skipped, so positions here can differ from those in the collection.
  if (!collection || FAILED(collection->Count(&count))) return inputs;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(collection->Item(i, item.Put())) || !item) continue;
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) inputs.push_back(std::move(input));
  }
  return inputs;
}

std::vector<CComPtr<IInputElement>> ResultInputs(IFormResults* results) {
  CComPtr<IElementCollection> inputs;
  if (FAILED(results->GetInputElements(inputs.Put()))) return {};
  return InputsOf(inputs);
}

std::optional<std::u16string> Attribute(IInputElement* input, const char16_t* name) {
  CComBSTR value;
  // No value means the read failed; an attribute read as empty still gives text, so
  // BuildInputRecord writes "n:,".
  if (FAILED(input->GetAttributeValue(name, &value))) return std::nullopt;
  return value.ToString();
}

const char16_t* Flag(bool on) { return on ? u"1" : u"0"; }

}  // namespace

bool CWAXStatistics::IsButtonType(uint32_t type) {
  return type == static_cast<uint32_t>(InputType::Submit) || type == static_cast<uint32_t>(InputType::Button);
}

// Password belongs here, so code that writes what a labelled field shows must test for it
// separately, as BuildJsonElementRecord does.
bool CWAXStatistics::IsLabelledType(uint32_t type) {
  return type == static_cast<uint32_t>(InputType::Text) || type == static_cast<uint32_t>(InputType::Password) ||
         type == static_cast<uint32_t>(InputType::Select);
}

void CWAXStatistics::IncrementDword(ISettingsKey* key, const char16_t* name) {
  DWORD value = 0;
  // A missing or unreadable count starts from 0, so the first record stores 1; 4294967295 wraps to
  // 0.
  if (key->GetDword(name, &value) < 0) value = 0;
  key->SetDword(name, value + 1);
}

void CWAXStatistics::WriteLayoutCode(ISettingsKey* key, const char16_t* name) {
  std::u16string code;
  if (SUCCEEDED(CProductInfo::Instance().GetLayoutCode(&code)) && !code.empty()) key->SetString(name, code.c_str());
}

HRESULT CWAXStatistics::SaveEntry(ISettingsKey* key) {
  const HRESULT saved = settings_->SaveKey(key);
  if (saved >= 0) return S_OK;
  KV_TRACE_ERROR(kTraceId, 6, static_cast<uint32_t>(saved));
  return E_FAIL;
}

void CWAXStatistics::AppendListItem(std::u16string& list, uint16_t number, const std::u16string& record) {
  if (!list.empty()) list += u',';
  // A second record "t:2" after "{1}:t:1" gives "{1}:t:1","{2}:t:2", with the quotes part of the
  // text.
  list += FormatWide(u"\"{%d}:%s\"", number, record);
}

// With "A", the list "A,2;B,5" becomes "B,5;A,3"; with "C" it becomes "A,2;B,5;C,1". A successful
// update thus leaves the named browser last.
HRESULT CWAXStatistics::UpdateBrowserCountList(const char16_t* name, std::u16string& list) {
  if (!name) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    const std::u16string_view wanted(name);
    // Only where an item begins: a name inside another item's name is not that item.
    size_t p = std::u16string::npos;
    for (size_t at = list.find(wanted); at != std::u16string::npos; at = list.find(wanted, at + 1)) {
      if (at == 0 || list[at - 1] == u';') {
        p = at;
        break;
      }
    }
    HRESULT hr = S_OK;
    if (p == std::u16string::npos) {
      if (!list.empty()) list += u';';
      list += wanted;
      list += u",1";
    } else {
      size_t end = list.find(u';', p + wanted.size());
      if (end == std::u16string::npos) end = list.size();
      const std::u16string item = list.substr(p, end - p);
      // The last comma splits off the count, so a name may itself contain commas.
      const size_t comma = item.rfind(u',');
      const int32_t n = comma == std::u16string::npos ? -1 : WideToLong(std::u16string_view(item).substr(comma + 1));
      // An item without a usable count is left in the list and reported as E_FAIL; -1 marks that
      // case, so a stored -1 is refused too.
      if (item.empty() || comma == std::u16string::npos || n == -1) {
        hr = E_FAIL;
      } else {
        list.erase(p, end - p);
        if (!list.empty()) list += u';';
        // Adding as unsigned avoids signed overflow, which is undefined: 2147483647 goes to
        // -2147483648.
        const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
        list += FormatWide(u"%s,%ld", std::u16string_view(item).substr(0, comma), next);
      }
    }
    // Removing a middle item leaves two separators: "A,1;B,2;C,3" without B reads "A,1;;C,3".
    // Searching again from the same position also reduces longer runs to one.
    for (size_t at = list.find(u";;"); at != std::u16string::npos; at = list.find(u";;", at)) list.erase(at, 1);
    const size_t first = list.find_first_not_of(u';');
    if (first == std::u16string::npos) {
      list.clear();
    } else {
      list.erase(0, first);
      list.erase(list.find_last_not_of(u';') + 1);
    }
    return hr;
  });
}

// Name "user", id "u1" and type 2 without a class begin the record as "n:user,i:u1,t:2". The type
// is written even when its read fails, so a completed record is never empty.
HRESULT CWAXStatistics::BuildInputRecord(IInputElement* input, bool rightToLeft, bool labelTexts,
                                         std::u16string& text) {
  if (!input) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    if (auto name = Attribute(input, u"name")) text += FormatWide(u"n:%s,", *name);
    if (auto id = Attribute(input, u"id")) text += FormatWide(u"i:%s,", *id);
    if (auto cls = Attribute(input, u"class")) text += FormatWide(u"c:%s,", *cls);
    uint32_t type = 0;
    input->GetInputType(&type);
    text += FormatWide(u"t:%d", type);
    if (IsButtonType(type)) {
      const std::optional<std::u16string> value = Attribute(input, u"value");
      if (value) text += FormatWide(u",v:%s", *value);
      CComBSTR own;
      // Own text is left out when it starts with the value, ignoring case: value "Log in" drops
      // "LOG IN now" but keeps "Go".
      if (SUCCEEDED(input->GetText(&own)) && !own.IsEmpty() &&
          (!value || !WideStartsWithIgnoreCase(own.View(), *value)))
        text += FormatWide(u",it:%s", own.View());
    } else if (IsLabelledType(type) && labelTexts) {
      for (uint32_t code : kLabelCodes) {
        if ((code == 65 || code == 129) && !rightToLeft) continue;
        if (!input->HasLabel(code)) continue;
        CComPtr<ITextElement> label;
        CComBSTR labelText;
        // A label that cannot be fetched drops just its own code; the others are still written,
        // each in the form ",'3':text".
        if (FAILED(input->GetLabel(code, label.Put())) || !label || FAILED(label->GetText(&labelText)) || !labelText)
          continue;
        text += FormatWide(u",'%d':%s", code, labelText.View());
      }
    }
    return text.empty() ? E_FAIL : S_OK;
  });
}

HRESULT CWAXStatistics::ComputePageCategories(IFormResults* results, uint32_t& bits) {
  bits = 0;
  if (!results) return E_INVALIDARG;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return E_FAIL;
  uint32_t count = 0;
  forms->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put()))) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    if (!form) continue;
    uint32_t category = 0;
    form->GetCategory(&category);
    // An OR is never smaller than its operands, so a total at or below PAGE_CATEGORY_UNKNOWN means
    // no form was recognised; RecordPageInfo relies on this for its skip option.
    if (category > PAGE_CATEGORY_UNKNOWN) bits |= category;
  }
  return S_OK;
}

bool CWAXStatistics::IsRecordableInputType(IInputElement* input) {
  if (!input) return false;
  uint32_t type = 0;
  input->GetInputType(&type);
  return IsLabelledType(type) || IsButtonType(type);
}

bool CWAXStatistics::HasRecordableInput(IFormResults* results) {
  if (!results) return false;
  for (const CComPtr<IInputElement>& input : ResultInputs(results))
    if (IsRecordableInputType(input)) return true;
  return false;
}

// Buttons are taken just when their own option is set. For the other recordable types the labelled
// option narrows the choice to inputs with near text, even when OPTION_UNMAPPED_ANY is set too.
HRESULT CWAXStatistics::SelectUnmappedInputs(IFormResults* results, InputList& inputs) {
  inputs.clear();
  if (!(optionBits_ & (OPTION_UNMAPPED_ANY | OPTION_UNMAPPED_LABELLED | OPTION_UNMAPPED_BUTTONS))) return S_OK;
  uint8_t rightToLeft = 0;
  results->IsRightToLeft(&rightToLeft);
  for (CComPtr<IInputElement>& input : ResultInputs(results)) {
    uint32_t fieldType = 0, type = 0;
    input->GetFieldType(&fieldType);
    if (fieldType != 0 || !IsRecordableInputType(input)) continue;
    input->GetInputType(&type);
    if (IsButtonType(type)) {
      if (!(optionBits_ & OPTION_UNMAPPED_BUTTONS)) continue;
    } else if ((optionBits_ & OPTION_UNMAPPED_LABELLED) && !HasNearText(input, rightToLeft != 0)) {
      continue;
    }
    inputs.push_back(std::move(input));
  }
  return S_OK;
}

HRESULT CWAXStatistics::RecordUnmappedInputs(IFormResults* results, std::u16string& list) {
  list.clear();
  if (!(optionBits_ & (OPTION_UNMAPPED_ANY | OPTION_UNMAPPED_LABELLED | OPTION_UNMAPPED_BUTTONS))) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    InputList inputs;
    SelectUnmappedInputs(results, inputs);
    uint8_t rightToLeft = 0;
    results->IsRightToLeft(&rightToLeft);
    uint16_t number = 1;
    for (IInputElement* input : inputs) {
      std::u16string record;
      if (FAILED(BuildInputRecord(input, rightToLeft != 0, true, record))) {
        // One failed record drops the whole list; RecordDomFill instead skips just that input and
        // lists the rest.
        list.clear();
        break;
      }
      AppendListItem(list, number++, record);
    }
    return list.empty() ? E_FAIL : S_OK;
  });
}

HRESULT CWAXStatistics::SelectFamilyInputs(IFormResults* results, bool loginFamily, InputList& inputs) {
  inputs.clear();
  for (CComPtr<IInputElement>& input : ResultInputs(results)) {
    uint32_t role = 0, fieldType = 0;
    input->GetRole(&role);
    input->GetFieldType(&fieldType);
    // A non-zero role alone puts an input in the login family, whatever its type; the other family
    // needs role 0, a field type and a recordable input type, so no input is in both.
    const bool wanted = loginFamily ? role != 0 : role == 0 && fieldType != 0 && IsRecordableInputType(input);
    if (wanted) inputs.push_back(std::move(input));
  }
  return S_OK;
}

HRESULT CWAXStatistics::RecordFamilyFields(IFormResults* results, bool loginFamily, std::u16string& list) {
  list.clear();
  if (!(optionBits_ & (loginFamily ? OPTION_LOGIN_FIELDS : OPTION_OTHER_FIELDS))) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    InputList inputs;
    SelectFamilyInputs(results, loginFamily, inputs);
    // The list is dropped whole and not cut short: 19 inputs are all listed, 20 give none.
    if (inputs.empty() || inputs.size() >= kMaxFamilyInputs) return E_FAIL;
    uint8_t rightToLeft = 0;
    results->IsRightToLeft(&rightToLeft);
    const bool labelTexts = (optionBits_ & OPTION_LABEL_TEXTS) != 0;
    uint16_t number = 1;
    for (IInputElement* input : inputs) {
      std::u16string record;
      if (FAILED(BuildInputRecord(input, rightToLeft != 0, labelTexts, record))) {
        list.clear();
        break;
      }
      AppendListItem(list, number++, record);
    }
    return list.empty() ? E_FAIL : S_OK;
  });
}

void CWAXStatistics::WriteEntryHead(ISettingsKey* key, const std::u16string& url, uint32_t bits, bool fill) {
  key->SetString(u"a", url.c_str());
  // Read whole, however long the stored list has grown.
  std::u16string browsers;
  if (ReadSettingsString(key, u"b", browsers) < 0) browsers.clear();
  // The result is ignored: an item whose count cannot be read stays in the list, and the entry is
  // still written.
  UpdateBrowserCountList(browserName_.c_str(), browsers);
  key->SetString(u"b", browsers.c_str());
  std::u16string category;
  PageCategoryToString(bits, category);
  key->SetString(u"c", category.c_str());
  key->SetString(u"d", Flag(bits & kLoginFamilyCategories));
  key->SetString(u"e", Flag(bits & kOtherFamilyCategories));
  // The letters shift between the two kinds: "h" is a flag in a fill entry but the unmapped list
  // in a page entry, so fill must match the category the key was opened under.
  key->SetString(fill ? u"g" : u"f", Flag(bits & PAGE_CATEGORY_PARTIAL_LOGIN));
  key->SetString(fill ? u"h" : u"g", Flag(bits & PAGE_CATEGORY_MULTI_PAGE_LOGIN));
}

HRESULT CWAXStatistics::RecordPageInfo(IFormResults* results) {
  if (!results) return E_INVALIDARG;
  if (!settings_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    uint32_t state = 0;
    results->GetState(&state);
    if (state != 2 && state != 3) return S_FALSE;
    uint32_t bits = 0;
    ComputePageCategories(results, bits);
    if (bits <= PAGE_CATEGORY_UNKNOWN && (optionBits_ & OPTION_SKIP_UNKNOWN_PAGES)) return S_FALSE;
    std::u16string url;
    if (FAILED(GetResultsPageUrl(results, url))) return S_FALSE;
    uint64_t hash = 0;
    if (optionBits_ & OPTION_ONCE_PER_URL) {
      hash = HashWideString64(url);
      // Hash 0 is treated as no hash, and a URL already saved by this listener ends here before
      // the store is opened.
      if (hash == 0 || recordedUrls_.count(hash)) return S_FALSE;
    }
    if (!HasRecordableInput(results)) return S_FALSE;
    uint16_t flags = 0;
    GetUrlDataFlags(url.c_str(), flags);
    if (flags & 0x10) return S_FALSE;
    CComPtr<ISettingsKey> key;
    if (FAILED(OpenUrlStatsEntry(url.c_str(), kPageEntries, bits, key))) return S_FALSE;
    WriteEntryHead(key, url, bits, false);
    bool listed = false;
    std::u16string list;
    // Each list method clears the string first, so one string can serve all three values. An
    // option that is off or an empty selection leaves its value unwritten.
    if (SUCCEEDED(RecordUnmappedInputs(results, list))) {
      key->SetString(u"h", list.c_str());
      listed = true;
    }
    if ((bits & kLoginFamilyCategories) && SUCCEEDED(RecordFamilyFields(results, true, list))) {
      key->SetString(u"i", list.c_str());
      listed = true;
    }
    if ((bits & kOtherFamilyCategories) && SUCCEEDED(RecordFamilyFields(results, false, list))) {
      key->SetString(u"j", list.c_str());
      listed = true;
    }
    // Without a field list the entry's values stay unsaved.
    if (!listed) return S_FALSE;
    WriteLayoutCode(key, u"k");
    IncrementDword(key, u"l");
    if (FAILED(SaveEntry(key))) return E_FAIL;
    // Remembered after the save, so a page that failed to save or had no field list is tried again
    // at its next analysis.
    if (optionBits_ & OPTION_ONCE_PER_URL) recordedUrls_.insert(hash);
    return S_OK;
  });
}

HRESULT CWAXStatistics::RecordDomFill(FillCompletionResult* result) {
  if (!result) return E_INVALIDARG;
  if (!settings_) return E_FAIL;
  if (!(optionBits_ & OPTION_FILLS)) return S_FALSE;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 7, [&]() -> HRESULT {
    CComPtr<IForm> form;
    if (FAILED(result->GetForm(form.Put())) || !form) return S_FALSE;
    std::u16string url;
    if (FAILED(GetTabPageUrl(url))) return S_FALSE;
    uint16_t flags = 0;
    GetUrlDataFlags(url.c_str(), flags);
    if (flags & 0x20) return S_FALSE;
    uint32_t bits = PAGE_CATEGORY_UNKNOWN;
    // The entry takes the category of the filled form alone, where RecordPageInfo combines all
    // forms of the page.
    form->GetCategory(&bits);
    CComPtr<ISettingsKey> key;
    if (FAILED(OpenUrlStatsEntry(url.c_str(), kFillEntries, bits, key))) return S_FALSE;
    WriteEntryHead(key, url, bits, true);
    uint8_t complete = 0;
    result->GetFilled(&complete);
    if (!complete) {
      std::u16string list;
      CComPtr<IElementCollection> pending;
      if (SUCCEEDED(result->GetUnfilledElements(pending.Put())) && pending) {
        uint8_t rightToLeft = 0;
        form->IsRightToLeft(&rightToLeft);
        uint16_t number = 1;
        for (IInputElement* input : InputsOf(pending)) {
          std::u16string record;
          if (FAILED(BuildInputRecord(input, rightToLeft != 0, true, record)) || record.empty()) continue;
          AppendListItem(list, number++, record);
        }
      }
      // On an incomplete fill this is written even when no input could be listed, so an older list
      // is replaced.
      key->SetString(u"i", list.c_str());
    }
    WriteLayoutCode(key, u"j");
    uint8_t refilled = 0;
    result->GetRefilled(&refilled);
    key->SetString(u"k", Flag(refilled != 0));
    // "l" counts complete fills and "m" incomplete ones, the same pair of counters
    // RecordExtensionFill uses.
    IncrementDword(key, complete ? u"l" : u"m");
    return SaveEntry(key);
  });
}
