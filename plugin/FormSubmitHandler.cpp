/*
 * Collects the values of a submitted login or change-password form and passes them to
 * DecideSavePrompt. OnSubmit routes the event by the form's category to a collector, which first
 * asks the site's script for the values and, if that fails, reads the fields by their roles,
 * joining split fields where needed. The page address comes from the event or from the submit
 * side, which Init must have obtained first. BSTR out parameters must be null or owned on entry,
 * since the old string is freed when it is replaced. Separate helpers derive a site name and
 * unwrap an address carried in a query.
 */
#include "plugin/FormSubmitHandler.h"

#include <new>

#include "engine/detection/FormFillerService.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/InputElement.h"
#include "engine/model/PageDocumentEvent.h"
#include "engine/model/RulesEngine.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/StringCollection.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/PluginHost.h"
#include "platform/page/PageScriptHost.h"
#include "platform/win32/LocaleCollation.h"
#include "platform/win32/TextConvert.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"

namespace {

constexpr GUID kTraceId = MakeGuid("6F1D2A84-0B3C-4E57-9A61-C2E84B7D3F19");
constexpr uint32_t kInputPassword = static_cast<uint32_t>(InputType::Password);
constexpr uint32_t kInputSelect = static_cast<uint32_t>(InputType::Select);
constexpr uint32_t kChangePasswordTypes =
    PAGE_TYPE_CHANGE_PASSWORD | PAGE_TYPE_PARTIAL_CHANGE_PASSWORD | PAGE_TYPE_LIMITED_CHANGE_PASSWORD;
constexpr size_t kMaxDecodedLength = 2048;

bool IsPasswordRole(uint32_t role) {
  return role == SUBMIT_ROLE_PASSWORD || role == SUBMIT_ROLE_NEW_PASSWORD || role == SUBMIT_ROLE_CURRENT_PASSWORD ||
         role == SUBMIT_ROLE_CONFIRMATION;
}

bool HasText(BSTR text) { return text && *text; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One URL decoding: the text as UTF-8 bytes, "%hh" turned into its byte, read back as UTF-8.
bool DecodeUrlText(const std::u16string& text, std::u16string& out) {
  // Bytes are gathered before the conversion back, because one character may span several escapes:
  // "%C3%A9" becomes two bytes and then one letter.
  const std::string bytes = Utf16ToUtf8(text);
  std::string decoded;
  decoded.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      decoded.push_back(bytes[i]);
      continue;
    }
    // The escape needs two more characters: in "%4" the index 0 + 2 reaches the size 2, so the
    // text is refused. A zero byte is refused further down as well.
    if (i + 2 >= bytes.size()) return false;
    const int high = HexDigit(bytes[i + 1]), low = HexDigit(bytes[i + 2]);
    if (high < 0 || low < 0) return false;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == 0) return false;
    decoded.push_back(byte);
    i += 2;
  }
  std::u16string result;
  // Up to 2047 UTF-16 units are accepted; out is written only after this last check, so it keeps
  // its old text on failure.
  if (!TryUtf8ToUtf16(decoded, &result) || result.size() >= kMaxDecodedLength) return false;
  out = std::move(result);
  return true;
}

void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  // The search goes on after the inserted text, so a replacement that contained the searched text
  // would not be replaced again. An empty search text would keep the loop from ending.
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

CFormSubmitHandler::~CFormSubmitHandler() { Reset(); }

// Must succeed before the current page can be read: GetCurrentDocument fails while submitSide_ is
// empty. A failed lookup leaves it empty, because the old side is dropped first.
HRESULT CFormSubmitHandler::Init(UINT instanceId, CKivoraPluginInstance* instance) {
  if (instanceId == 0 || !instance) return E_INVALIDARG;
  if (!g_pluginHost) return E_FAIL;
  submitSide_.Reset();
  CComPtr<IFormSubmitSide> side;
  if (FAILED(g_pluginHost->GetInstanceObject(instanceId, IFormSubmitSide::iid, reinterpret_cast<void**>(side.Put()))) ||
      !side) {
    KV_TRACE_ERROR(kTraceId, 1, instanceId);
    return E_FAIL;
  }
  submitSide_ = side;
  instanceId_ = instanceId;
  instance_ = instance;
  return S_OK;
}

void CFormSubmitHandler::Reset() {
  recent_.clear();
  submitSide_.Reset();
  instanceId_ = 0;
  instance_ = nullptr;
  lastDecisionTime_ = 0;
}

HRESULT CFormSubmitHandler::OnSubmit(IPageDocumentEvent* event) {
  if (!event) return E_INVALIDARG;
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    CComPtr<IForm> form;
    if (FAILED(event->GetForm(form.Put())) || !form) return E_FAIL;
    uint32_t flags = 1;
    form->GetCategory(&flags);
    form.Reset();
    // Tested first, so a form that carries both the multi-page and the login bit goes this way,
    // without the PruneRecent call that precedes the other collectors.
    if (flags & PAGE_TYPE_MULTI_PAGE_LOGIN) return CollectMultiPageSubmit(event);
    if (flags & (PAGE_TYPE_LOGIN | PAGE_TYPE_PARTIAL_LOGIN)) {
      PruneRecent(nullptr);
      return CollectLoginSubmit(event);
    }
    if (flags & kChangePasswordTypes) {
      PruneRecent(nullptr);
      return CollectChangePasswordSubmit(event);
    }
    KV_TRACE_INFO(kTraceId, 3, flags);
    return E_FAIL;
  });
}

// On Chrome address and title come from the document that the event carries; elsewhere the address
// comes from the submit side and title stays empty. instance_ must be set, as CollectLoginSubmit
// has checked.
HRESULT CFormSubmitHandler::GetSubmitUrlAndTitle(IPageDocumentEvent* event, CComBSTR& url, CComBSTR& title) {
  if (instance_->BrowserType() == BROWSER_TYPE_CHROME) {
    if (FAILED(GetEventPageUrl(event, &url.m_str)) || FAILED(GetEventPageTitle(event, &title.m_str))) return E_FAIL;
    return S_OK;
  }
  if (FAILED(GetPageUrl(&url.m_str)) || !url) return E_FAIL;
  return S_OK;
}

void CFormSubmitHandler::ReadRole(IPageDocumentEvent* event, uint32_t role, bool scriptRead, BSTR* value) {
  if (!scriptRead) ReadFieldValue(event, role, value);
}

// Values come either wholly from the script or wholly from the fields, as a successful script call
// rules out the field reads even when it left a value empty.
HRESULT CFormSubmitHandler::CollectLoginSubmit(IPageDocumentEvent* event) {
  if (!event) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    CComBSTR url, siteName;
    if (FAILED(GetSubmitUrlAndTitle(event, url, siteName))) return E_FAIL;
    CWipedBstr userName, password, third;
    const HRESULT script = ReadValuesByScript(event, &userName.text, &password.text, &third.text);
    if (FAILED(script)) {
      ReadFieldValue(event, SUBMIT_ROLE_USER_NAME, &userName.text);
      ReadFieldValue(event, SUBMIT_ROLE_PASSWORD, &password.text);
    }
    // Without both texts there is no prompt; the return is the script's result, so S_OK from here
    // does not mean that a prompt was considered.
    if (!HasText(userName.text) || !HasText(password.text)) return script;
    TrimBstr(&userName.text);
    if (FAILED(script)) ReadFieldValue(event, SUBMIT_ROLE_THIRD_VALUE, &third.text);
    return DecideSavePrompt(url, userName.text, password.text, event, true, third.text, siteName);
  });
}

HRESULT CFormSubmitHandler::CollectChangePasswordSubmit(IPageDocumentEvent* event) {
  if (!event) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    CComBSTR url;
    if (FAILED(GetPageUrl(&url.m_str)) || !url) return E_FAIL;
    CWipedBstr userName, current, newPassword, confirmation;
    // The script's slots mean name, current and new password here, while for a login the second is
    // the password and the third an extra value. An answer of two values leaves newPassword empty
    // and ends in E_FAIL below.
    if (FAILED(ReadValuesByScript(event, &userName.text, &current.text, &newPassword.text))) {
      ReadFieldValue(event, SUBMIT_ROLE_CHANGE_USER_NAME, &userName.text);
      ReadFieldValue(event, SUBMIT_ROLE_CURRENT_PASSWORD, &current.text);
      ReadFieldValue(event, SUBMIT_ROLE_NEW_PASSWORD, &newPassword.text);
      ReadFieldValue(event, SUBMIT_ROLE_CONFIRMATION, &confirmation.text);
      // The general password role serves as the current password when no field has the specific
      // role or that field is empty.
      if (!HasText(current.text)) {
        current.Free();
        ReadFieldValue(event, SUBMIT_ROLE_PASSWORD, &current.text);
      }
    }
    // A confirmation stands in for a missing new password; if both are present they must compare
    // equal, or the submission is dropped.
    if (!HasText(newPassword.text) && HasText(confirmation.text)) {
      newPassword.Free();
      newPassword.text = SysAllocString(confirmation.text);
      if (!newPassword.text) return E_OUTOFMEMORY;
    } else if (HasText(newPassword.text) && HasText(confirmation.text) &&
               CompareWideUserLocale(newPassword.text, confirmation.text) != 0) {
      KV_TRACE_INFO(kTraceId, 6, instanceId_);
      return E_FAIL;
    }
    if (!HasText(newPassword.text)) return E_FAIL;
    // With neither a name nor a current password, nothing ties the new one to a login. That is
    // accepted only when the category is exactly the limited change type, with no other bit set.
    if (!HasText(userName.text) && !HasText(current.text)) {
      CComPtr<IForm> form;
      if (FAILED(event->GetForm(form.Put())) || !form) return E_FAIL;
      uint32_t flags = 1;
      form->GetCategory(&flags);
      if (flags != PAGE_TYPE_LIMITED_CHANGE_PASSWORD) return E_FAIL;
    }
    return DecideSavePrompt(url, userName.text, newPassword.text, event, false, current.text, nullptr);
  });
}

// Returns S_OK when the script answered with an array of at least two variants, even if its items
// are empty; otherwise it fails, and the collectors then read the fields.
HRESULT CFormSubmitHandler::ReadValuesByScript(IPageDocumentEvent* event, BSTR* userName, BSTR* password, BSTR* third) {
  if (!event || !instance_ || !userName || !password || !third) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 7, [&]() -> HRESULT {
    CComPtr<IForm> form;
    CComPtr<IParsePreferences> preferences;
    CComPtr<IRulesEngine> rules;
    CComPtr<IFormFillerService> service;
    CComPtr<IRulesDataStore> store;
    if (FAILED(event->GetForm(form.Put())) || !form) return E_FAIL;
    if (FAILED(form->GetPreferences(preferences.Put())) || !preferences) return E_FAIL;
    if (FAILED(preferences->GetSiteRulesEngine(rules.Put())) || !rules) return E_FAIL;  // no site script: quiet
    CComPtr<IPageDocument> page;
    if (FAILED(form->GetPageDocument(page.Put())) || !page) event->GetDocument(page.Put());
    if (!page) return E_FAIL;
    if (FAILED(instance_->GetFormFillerService(service.Put())) || !service) return E_FAIL;
    if (FAILED(service->GetRulesDataStore(store.Put())) || !store) return E_FAIL;
    // The site's script answers the submitted values (its fetch function).
    rules->Run(page, store);
    CComVariant answer;
    rules->CallScript(2, &answer);
    if (!(answer.vt & VT_ARRAY) || !answer.parray) return E_FAIL;
    SAFEARRAY* copy = nullptr;
    if (FAILED(SafeArrayCopy(answer.parray, &copy)) || !copy) return E_FAIL;
    HRESULT hr = E_FAIL;
    VARTYPE type = VT_EMPTY;
    SafeArrayGetVartype(copy, &type);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(copy, 1, &lower);
    SafeArrayGetUBound(copy, 1, &upper);
    const LONG count = upper - lower + 1;
    if (type == VT_VARIANT && count >= 2) {
      BSTR* outs[3] = {userName, password, third};
      // Three items fill all three slots; an answer of 2, 4 or more fills just the first two.
      for (LONG i = 0; i < (count == 3 ? 3 : 2); ++i) {
        LONG index = lower + i;
        CComVariant item;
        if (FAILED(SafeArrayGetElement(copy, &index, &item))) continue;
        if (item.vt == VT_BSTR && HasText(item.bstrVal)) {
          SysFreeString(*outs[i]);
          *outs[i] = SysAllocString(item.bstrVal);
        }
        // SafeArrayGetElement made a further copy of the text, so this one is wiped too before
        // item frees it.
        if (item.vt == VT_BSTR && item.bstrVal) SecureWipe(item.bstrVal, SysStringByteLen(item.bstrVal));
      }
      hr = S_OK;
    } else if (type != VT_VARIANT) {
      KV_TRACE_ERROR(kTraceId, 8, static_cast<uint32_t>(type));
    }
    // Both arrays hold the submitted login: wiped before they go back to the heap.
    VARIANT copied;
    // A plain VARIANT does not free the array when it goes out of scope, which leaves that to the
    // one SafeArrayDestroy below. It takes the answer's type so that WipeVariantTexts can treat
    // both alike.
    VariantInit(&copied);
    copied.vt = answer.vt;
    copied.parray = copy;
    WipeVariantTexts(copied);
    WipeVariantTexts(answer);
    SafeArrayDestroy(copy);
    return hr;
  });
}

// Returns S_FALSE, with value untouched, if the event has no element for the role. An element in a
// horizontal group is read as part of the joined group value, and by itself if that fails.
HRESULT CFormSubmitHandler::ReadFieldValue(IPageDocumentEvent* event, uint32_t role, BSTR* value) {
  if (!event || !value) return E_INVALIDARG;
  CComPtr<IForm> form;
  if (FAILED(event->GetForm(form.Put())) || !form) return E_FAIL;
  CComPtr<IInputElement> element;
  if (FAILED(event->GetElementByRole(role, element.Put())) || !element) {
    KV_TRACE_INFO(kTraceId, 9, role);
    return S_FALSE;
  }
  CComPtr<IFrameworkObject> group;
  if (SUCCEEDED(form->GetGroup(element, group.Put())) && group) {
    if (CComPtr<IHorizontalInputGroup> horizontal = QueryAs<IHorizontalInputGroup>(group.Get())) {
      uint32_t type = 0;
      if (horizontal->GetGroupType(&type) != 0 && SUCCEEDED(ReadGroupValue(horizontal, role, value))) return S_OK;
    }
  }
  return ReadElementValue(element, role, value);
}

HRESULT CFormSubmitHandler::ReadElementValue(IInputElement* element, uint32_t role, BSTR* value) {
  if (!element || role == 0 || !value) return E_INVALIDARG;
  uint32_t inputType = 0;
  element->GetInputType(&inputType);
  // A password role is honoured only on a password input, so a text field given such a role yields
  // no value.
  if (IsPasswordRole(role) && inputType != kInputPassword) return E_FAIL;
  if (!instance_) return E_FAIL;
  const bool chrome = instance_->BrowserType() == BROWSER_TYPE_CHROME;
  CWipedBstr read;
  HRESULT hr = S_OK;
  if (inputType != kInputSelect) {
    if (chrome) {
      hr = element->GetAttributeValue(u"value", &read.text);
    } else {
      CComPtr<IPageElement> page;
      if (FAILED(element->GetPageElement(page.Put())) || !page) return E_FAIL;
      hr = page->GetValue(&read.text);
    }
    // Ownership passes to the caller: clearing read.text keeps it from releasing the string just
    // handed over. This also happens when the read failed, so the old value does not survive.
    SysFreeString(*value);
    *value = read.text;
    read.text = nullptr;
    return hr;
  }
  LONG index = 0;
  hr = E_FAIL;
  if (!chrome) {
    CComPtr<IPageElement> page;
    if (FAILED(element->GetPageElement(page.Put())) || !page) return E_FAIL;
    hr = page->GetSelectedIndex(&index);
  }
  CComPtr<IStringCollection> options;
  CComBSTR text;
  if (index >= 0 && SUCCEEDED(element->GetOptions(options.Put())) && options &&
      SUCCEEDED(options->GetAt(static_cast<uint32_t>(index), &text.m_str)) && HasText(text)) {
    SysFreeString(*value);
    *value = text.Detach();
    return S_OK;
  }
  return hr;
}

// Joins the first unbroken run of inputs with the given role: "123", "45" and "6789" become
// "123-45-6789". Inputs before the run are skipped, and the first one with another role after it
// ends the loop.
HRESULT CFormSubmitHandler::ReadGroupValue(IHorizontalInputGroup* group, uint32_t role, BSTR* value) {
  if (!group || role == 0 || !value) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0) return E_FAIL;
  CWipingString joined;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(group->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input) continue;
    uint32_t itemRole = 0;
    input->GetRole(&itemRole);
    if (itemRole != role) {
      if (joined.IsEmpty()) continue;
      break;
    }
    CWipedBstr part;
    // Read before the hyphen is added, so a failing part ends the value without a trailing hyphen.
    // An empty part does add one: "12" and "" give "12-".
    if (FAILED(ReadElementValue(input, role, &part.text))) break;
    if (!joined.IsEmpty()) joined += u"-";
    if (part.text) joined += part.text;
  }
  if (joined.IsEmpty()) return E_FAIL;
  BSTR made = SysAllocStringLen(joined.GetString(), static_cast<UINT>(joined.GetLength()));
  if (!made) return E_OUTOFMEMORY;
  SysFreeString(*value);
  *value = made;
  return S_OK;
}

namespace {

HRESULT ReadEventDocument(IPageDocumentEvent* event, BSTR* out, bool title) {
  if (!event || !out) return E_INVALIDARG;
  CComPtr<IPageDocument> document;
  // An event without a document counts as success and leaves out alone; a document without the
  // text is an error.
  if (FAILED(event->GetDocument(document.Put())) || !document) return S_OK;
  CComBSTR text;
  const HRESULT hr = title ? document->GetTitle(&text.m_str) : document->GetUrl(&text.m_str);
  if (FAILED(hr) || !text) return E_FAIL;
  SysFreeString(*out);
  *out = text.Detach();
  return S_OK;
}

}  // namespace

HRESULT CFormSubmitHandler::GetEventPageUrl(IPageDocumentEvent* event, BSTR* url) {
  return ReadEventDocument(event, url, false);
}

HRESULT CFormSubmitHandler::GetEventPageTitle(IPageDocumentEvent* event, BSTR* title) {
  return ReadEventDocument(event, title, true);
}

HRESULT CFormSubmitHandler::GetCurrentDocument(IPageDocument** document) {
  *document = nullptr;
  if (!submitSide_) return E_FAIL;
  if (FAILED(submitSide_->GetCurrentDocument(document)) || !*document) return E_FAIL;
  return S_OK;
}

HRESULT CFormSubmitHandler::GetPageUrl(BSTR* url) {
  if (!url) return E_INVALIDARG;
  CComPtr<IPageDocument> document;
  if (FAILED(GetCurrentDocument(document.Put()))) return E_FAIL;
  SysFreeString(*url);
  *url = nullptr;
  return document->GetUrl(url);
}

// Builds the name from the host, or from the page title when the host is empty or consists of
// dots.
HRESULT CFormSubmitHandler::GetSiteName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 10, [&]() -> HRESULT {
    CComPtr<IPageDocument> document;
    if (FAILED(GetCurrentDocument(document.Put()))) return E_FAIL;
    CComBSTR url;
    document->GetUrl(&url.m_str);
    CUrlCracker cracked;
    std::u16string host;
    if (url && CrackUrl(cracked, url.m_str, 0)) host = cracked.GetHostName();
    std::u16string site;
    const size_t dot = host.find(u'.');
    if (host.rfind(u"www", 0) == 0 && dot != std::u16string::npos) {
      site = host.substr(dot + 1);
    } else {
      site = host;
      if (host.find_first_not_of(u'.') == std::u16string::npos) {
        CComBSTR title;
        if (SUCCEEDED(document->GetTitle(&title.m_str)) && HasText(title)) {
          site = title.m_str;
        } else {
          CComPtr<IPageElementList> titles;
          CComPtr<IPageElement> first;
          CComBSTR text;
          if (SUCCEEDED(document->GetElementsByTagName(u"title", titles.Put())) && titles &&
              SUCCEEDED(titles->Item(0, first.Put())) && first && SUCCEEDED(first->GetInnerText(&text.m_str)) &&
              HasText(text))
            site = text.m_str;
        }
      }
    }
    site = std::u16string(TrimWide(site));
    TruncateWithEllipsis(site);
    BSTR made = SysAllocStringLen(site.data(), static_cast<UINT>(site.size()));
    if (!made) throw std::bad_alloc();
    SysFreeString(*name);
    *name = made;
    return S_OK;
  });
}

// Replaces url by the address held in its kvdalt query value. S_OK with url unchanged means that
// none was found; a query that cannot be decoded gives E_FAIL, also without a change.
HRESULT CFormSubmitHandler::UnwrapAltUrl(std::u16string& url) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 11, [&]() -> HRESULT {
    CUrlCracker cracked;
    if (!CrackUrl(cracked, url, 0)) return E_FAIL;
    std::u16string query = cracked.GetExtraInfo();
    const size_t mark = query.find(u'?');
    query = mark == std::u16string::npos ? std::u16string() : query.substr(mark);
    if (query.empty() || query.find(u"kvdalt") == std::u16string::npos) return S_OK;
    // Lowered so that escapes such as %3D match the markers; the address taken from the query is
    // therefore lower-case too.
    for (char16_t& c : query)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const std::u16string markers[] = {u"kvdalt%3d", u"kvdalt=http%3a", u"kvdalt=https%3a"};
    auto holdsMarker = [&](const std::u16string& text) {
      for (const std::u16string& m : markers)
        if (text.find(m) != std::u16string::npos) return true;
      return false;
    };
    int decodings = 0;
    // Decodes at least once and at most three times, while a marker shows another layer:
    // "?kvdalt%3dhttp%253a" becomes "?kvdalt=http%3a", which holds a marker, and then
    // "?kvdalt=http:", which does not.
    do {
      std::u16string decoded;
      if (!DecodeUrlText(query, decoded) || decoded.empty()) {
        KV_TRACE_INFO(kTraceId, 12, decodings);
        return E_FAIL;
      }
      query = std::move(decoded);
    } while (++decodings < 3 && holdsMarker(query));
    const size_t at = query.find(u"kvdalt=");
    if (at == std::u16string::npos) {
      KV_TRACE_INFO(kTraceId, 13, decodings);
      return S_OK;
    }
    const size_t start = at + 7;
    const size_t end = query.find(u'&', start);
    std::u16string inner = query.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    // An "&" ends the value above, so "==" stands for one inside the wrapped address: "a=1==b=2"
    // becomes "a=1&b=2".
    ReplaceAll(inner, u"==", u"&");
    url = std::move(inner);
    return S_OK;
  });
}
