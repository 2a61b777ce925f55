/*
 * Moves vault records into the page's forms. A record is converted into a property collection,
 * which goes together with the form and a crypto object to an engine created for that one fill;
 * the engine gets the watermark style and the instance's callback before it is asked to fill. The
 * login lookup pairs the page's login forms with the stored logins for a URL, and the favicon
 * lookup supplies the address that is stored after a login fill. The watermark styles are built
 * once and shared by the whole process under one lock.
 */
#include "plugin/FillSupport.h"

#include <optional>
#include <vector>

#include "engine/detection/FormFillerService.h"
#include "engine/filling/FillCallback.h"
#include "framework/CatchConvention.h"
#include "framework/QvrResourceModule.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/FrameworkValueType.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/ComString.h"
#include "platform/win32/TextConvert.h"
#include "plugin/DataClassifier.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageResultsHandler.h"
#include "plugin/PageType.h"
#include "ui/KivoraUICtrlImpl.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

namespace {

constexpr GUID kTraceId = MakeGuid("93B4E2C8-1F57-4D0A-B6E9-2C85A7D31F40");

constexpr char16_t kWatermarkResource[] = u"FILLWATERMARKSTYLE.HTML";
constexpr char16_t kWatermarkRtlResource[] = u"FILLWATERMARKSTYLE_RTL.HTML";
constexpr char16_t kResourcePathPlaceholder[] = u"{respath}";
constexpr char16_t kResourceScheme[] = u"qvrres:";
// These classes go to ProfileServerUpdateLastUsed and are not the conversion categories of
// ConvertInto: an identity is class 2 here but category 1 there, a wallet item class 4 here but
// category 3 there.
constexpr DWORD kIdentityDataClass = 2;
constexpr DWORD kWalletDataClass = 4;
constexpr DWORD kRecordIdField = 0;

// The process's watermark styles, built on the first fill.
CFrameworkCriticalSection g_fillWatermarkLock;
// Both are guarded by g_fillWatermarkLock. An empty left-to-right style means "not built yet" for
// the pair, so the two must be built and cleared together.
std::u16string g_watermarkStyle;
std::u16string g_watermarkStyleRtl;

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again and the loop ends. The searched text must not be empty, because an
// empty one is found at every position.
void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Answers an engine exactly when hr is a success: a call that succeeds without handing out an
// object becomes E_FAIL, so a caller may test either the pointer or hr.
CComPtr<IFormFillingEngine> CreateEngineFor(CKivoraPluginInstance* instance, HRESULT& hr) {
  CComPtr<IFormFillerService> service;
  hr = instance->GetFormFillerService(service.Put());
  if (FAILED(hr) || !service) {
    if (SUCCEEDED(hr)) hr = E_FAIL;
    return nullptr;
  }
  CComPtr<IFormFillingEngine> engine;
  hr = service->CreateFormFillingEngine(engine.Put());
  if (SUCCEEDED(hr) && !engine) hr = E_FAIL;
  return SUCCEEDED(hr) ? engine : nullptr;
}

// Without a toolbar controller there is no mode to switch and the call does nothing.
void SetInFillMode(CKivoraPluginInstance* instance, bool inFill) {
  if (CKivoraUICtrlImpl* toolbar = instance->ToolbarController()) toolbar->SetInFillMode(inFill, false);
}

// The call's result is not checked; the preset 0, left-to-right, stands when the form gives no
// value.
uint8_t RightToLeftOf(IForm* form) {
  uint8_t rtl = 0;
  form->IsRightToLeft(&rtl);
  return rtl;
}

// Converts one record into the fill data; a missing record converts nothing.
bool ConvertInto(DWORD category, const CVaultRecord& record, IPropertyCollection* data) {
  if (!record.GetCollection()) return false;
  const HRESULT hr = ConvertVaultData(category, record.GetCollection(), data);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 30, category, static_cast<uint32_t>(hr));
  return SUCCEEDED(hr);
}

// Runs beside the fill: a failure here is at most traced and does not change the fill's outcome.
// GetPageFaviconUrl can succeed with an empty address, and that empty address is passed on to the
// login as well.
void StoreFaviconWithLogin(IForm* form, const CLoginRecord& record) {
  CComPtr<IPageDocument> document;
  if (FAILED(form->GetPageDocument(document.Put())) || !document) {
    KV_TRACE_WARNING(kTraceId, 25);
    return;
  }
  CStringW id;
  record.GetString(kRecordIdField, id);
  std::u16string icon;
  if (FAILED(GetPageFaviconUrl(document, icon))) return;
  const HRESULT hr = UpdateLoginField2002(GetSharedVaultCrypto(), id.GetString(), icon.c_str());
  if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 26, static_cast<uint32_t>(hr));
}

}  // namespace

// The caller's lists are assigned only at the very end, so an answer of false leaves them as they
// were. The page's forms are collected first, and a page without a usable form never causes a
// vault lookup.
bool FindLoginsForUrl(const CPageResultsHandler* pageResults, const std::u16string& url, CComPtr<IObjectList>& forms,
                      CComPtr<IObjectList>& logins) {
  if (!pageResults || url.empty()) {
    KV_TRACE_ERROR(kTraceId, 1);
    return false;
  }
  CComPtr<IObjectList> found = CreateObjectList();
  if (!found) {
    KV_TRACE_ERROR(kTraceId, 2);
    return false;
  }
  std::u16string normalized = url;
  NormalizeUrl(normalized);
  CComPtr<IObjectList> results;
  if (FAILED(pageResults->GetLoginResults(results.Put())) || !results) return false;
  bool loginTaken = false;
  for (DWORD i = 0; i < results->GetCount(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (!results->GetAt(i, item.Put())) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    if (!form) continue;
    const uint32_t category = form->GetCategory(nullptr);
    // For forms in the order multi-page, login, multi-page, partial login, the result is login,
    // partial login: the first login empties the list, and loginTaken keeps the later multi-page
    // form out. A form that carries both kinds of bits is treated as multi-page, since that test
    // comes first.
    if (category & PAGE_TYPE_MULTI_PAGE_LOGIN) {
      if (!loginTaken) found->Append(form);
    } else if (category & (PAGE_TYPE_LOGIN | PAGE_TYPE_PARTIAL_LOGIN)) {
      // A real login form makes the multi-page ones taken before it moot.
      if (!loginTaken) found->RemoveAll();
      loginTaken = true;
      found->Append(form);
    }
  }
  if (found->GetCount() == 0) return false;
  CComPtr<IObjectList> stored;
  const HRESULT hr = GetLoginsForUrl(normalized.c_str(), GetSharedVaultCrypto(), stored.Put());
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(hr));
    return false;
  }
  if (!stored || stored->GetCount() == 0) {
    KV_TRACE_INFO(kTraceId, 4);
    return false;
  }
  forms = found;
  logins = stored;
  return true;
}

// Fill mode is switched on before the data is converted and is switched off here only when a step
// failed; after a successful FillForm it is still on when this returns. The favicon is stored in
// both cases.
void FillLoginIntoForm(IForm* form, const CLoginRecord& record, CKivoraPluginInstance* instance, bool submit) {
  if (!form || !instance) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  SetInFillMode(instance, true);
  // The preset covers a property collection that could not be created; a record without a
  // collection is told apart as E_INVALIDARG.
  HRESULT hr = E_OUTOFMEMORY;
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  if (data && record.GetCollection()) hr = ConvertVaultData(0, record.GetCollection(), data);
  else if (data) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) {
    CComPtr<IFormFillingEngine> engine = CreateEngineFor(instance, hr);
    if (engine) {
      // The form is submitted only when the caller asks for it and the record's own flag agrees.
      // The flag starts as false, so a record that does not supply it is filled without a submit.
      bool submitAfterFill = false;
      record.GetFlag4002(&submitAfterFill);
      const bool submitNow = submit && submitAfterFill;
      SetFillWatermarkStyle(instance->TabObject(), engine, RightToLeftOf(form) != 0);
      engine->SetFillCallback(instance->FillCallback());
      // Both marks are in place before the engine starts, so code that runs during the fill
      // already finds them. They are taken back when the call itself fails.
      instance->SetLastFillFailed(true);
      instance->SetPageActedOn(submitNow);
      hr = engine->FillForm(form, data, submitNow ? 1 : 0, record.GetCrypto());
      if (FAILED(hr)) {
        instance->SetLastFillFailed(false);
        instance->SetPageActedOn(false);
      }
      // Has its own result so that a failed last-used update is only traced; stored in hr, it
      // would count as a failed fill and end fill mode.
      const HRESULT used = UpdateLoginLastUsed(record.GetCollection());
      if (FAILED(used)) KV_TRACE_WARNING(kTraceId, 11, static_cast<uint32_t>(used));
    }
  }
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
    SetInFillMode(instance, false);
  }
  StoreFaviconWithLogin(form, record);
}

// Gathers up to six records in one collection: the identity (category 1), its linked entry (2),
// the wallet item (3), the account (4), the separate linked entry (5) and that entry's own link
// (6). A missing record is skipped, and the form goes to the engine with whatever was converted.
// Unlike the login fill, this does not switch the toolbar's fill mode.
void FillWalletIntoForm(IForm* form, const CVaultRecordRef& identity, const CVaultRecordRef& walletItem,
                        const CLoginRecord& accountRecord, const CVaultRecordRef& linkedEntry,
                        CKivoraPluginInstance* instance) {
  if (!form || !instance) {
    KV_TRACE_ERROR(kTraceId, 20);
    return;
  }
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  if (!data) {
    KV_TRACE_ERROR(kTraceId, 21);
    return;
  }
  const bool identityConverted = ConvertInto(1, identity, data);
  ConvertInto(4, accountRecord, data);
  const bool walletConverted = ConvertInto(3, walletItem, data);
  CVaultRecordRef identityLink;
  if (GetLinkedEntry(identity, identityLink)) ConvertInto(2, identityLink, data);
  if (ConvertInto(5, linkedEntry, data)) {
    CVaultRecordRef linkedLink;
    if (GetLinkedEntry(linkedEntry, linkedLink)) ConvertInto(6, linkedLink, data);
  }
  HRESULT hr = S_OK;
  CComPtr<IFormFillingEngine> engine = CreateEngineFor(instance, hr);
  if (!engine) {
    KV_TRACE_ERROR(kTraceId, 22, static_cast<uint32_t>(hr));
    return;
  }
  // The engine takes one crypto object for the merged data, so the first one found is used, in the
  // order identity, wallet item, account.
  IVaultCrypto* crypto = identity.GetCrypto();
  if (!crypto) crypto = walletItem.GetCrypto();
  if (!crypto) crypto = accountRecord.GetCrypto();
  SetFillWatermarkStyle(instance->TabObject(), engine, RightToLeftOf(form) != 0);
  engine->SetFillCallback(instance->FillCallback());
  instance->SetLastFillFailed(true);
  hr = engine->FillFormData(form, data, crypto);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
    instance->SetLastFillFailed(false);
  }
  // Only a record that really went into the data is marked as used. This does not depend on the
  // result of FillFormData.
  if (identityConverted) {
    const HRESULT used = ProfileServerUpdateLastUsed(kIdentityDataClass, identity.GetCollection());
    if (FAILED(used)) KV_TRACE_WARNING(kTraceId, 24, static_cast<uint32_t>(used));
  }
  if (walletConverted) {
    const HRESULT used = ProfileServerUpdateLastUsed(kWalletDataClass, walletItem.GetCollection());
    if (FAILED(used)) KV_TRACE_WARNING(kTraceId, 24, static_cast<uint32_t>(used));
  }
}

// The argument is the record's collection, which selects the library's function of the same name
// and not this one.
bool EntryNeedsVaultPassword(const CVaultRecord& entry) { return ::EntryNeedsVaultPassword(entry.GetCollection()); }

bool GetLinkedEntry(const CVaultRecord& entry, CVaultRecordRef& linked) {
  CComPtr<IPropertyCollection> target;
  // Only S_OK counts as a link; another success code such as S_FALSE means there is none. The
  // linked entry is given its parent's crypto object, and the output is written only when the
  // answer is true.
  if (GetLinkedAddress(entry.GetCollection(), entry.GetCrypto(), target.Put()) != S_OK || !target) return false;
  linked = CVaultRecordRef(target, entry.GetCrypto());
  return true;
}

bool LoadHtmlResource(const char16_t* name, std::u16string& text) {
  text.clear();
  if (!name) return false;
  std::optional<std::vector<uint8_t>> bytes = CQvrResourceModule::Instance().FindResource(name);
  if (!bytes || bytes->empty()) {
    KV_TRACE_WARNING(kTraceId, 40);
    return false;
  }
  // The resources are ANSI text; the styles hold ASCII only.
  text.reserve(bytes->size());
  // Each byte becomes one code unit, and a zero byte ends the text, so a resource that starts with
  // a zero byte gives an empty text and false.
  for (uint8_t byte : *bytes) {
    if (byte == 0) break;
    text.push_back(static_cast<char16_t>(byte));
  }
  return !text.empty();
}

// The 3 is the length of the end mark: when the last one starts at index 40, the first 43 code
// units go. A text without the mark loses only its leading white space, and one with nothing
// behind the mark becomes empty.
void StripToLastCommentEnd(std::u16string& text) {
  const size_t end = text.rfind(u"-->");
  if (end != std::u16string::npos) text.erase(0, end + 3);
  size_t first = 0;
  while (first < text.size() && IsWideSpace(text[first])) ++first;
  text.erase(0, first);
}

// The next SetFillWatermarkStyle then loads and resolves both resources again.
void ResetFillWatermarkStyles() {
  CFrameworkScopedLock lock(g_fillWatermarkLock);
  g_watermarkStyle.clear();
  g_watermarkStyleRtl.clear();
}

// The lock is held until the engine call has returned, because the engine is given a pointer into
// the shared string, which a reset on another thread would otherwise clear under it.
HRESULT SetFillWatermarkStyle(IPageTab* tab, IFormFillingEngine* engine, bool rightToLeft) {
  if (!engine) return E_INVALIDARG;
  CFrameworkScopedLock lock(g_fillWatermarkLock);
  if (g_watermarkStyle.empty()) {
    LoadHtmlResource(kWatermarkResource, g_watermarkStyle);
    LoadHtmlResource(kWatermarkRtlResource, g_watermarkStyleRtl);
    StripToLastCommentEnd(g_watermarkStyle);
    StripToLastCommentEnd(g_watermarkStyleRtl);
    // Goes in holding the bare scheme and is read back as the text that takes the placeholder's
    // place.
    CComBSTR location(kResourceScheme);
    if (!tab) {
      KV_TRACE_WARNING(kTraceId, 41);
    } else if (SUCCEEDED(tab->ResolveResourceUrl(&location.m_str)) && location) {
      const std::u16string resolved(location.m_str, location.Length());
      ReplaceAll(g_watermarkStyle, kResourcePathPlaceholder, resolved);
      ReplaceAll(g_watermarkStyleRtl, kResourcePathPlaceholder, resolved);
    } else {
      KV_TRACE_WARNING(kTraceId, 42);
    }
    // The plain colour stands in for a style that could not be loaded. It also leaves the string
    // non-empty, so the resources are not searched again on every fill.
    if (g_watermarkStyle.empty()) g_watermarkStyle = kFillWatermarkColour;
    if (g_watermarkStyleRtl.empty()) g_watermarkStyleRtl = kFillWatermarkColour;
  }
  return engine->SetWatermarkStyle(kFillWatermarkColour,
                                   (rightToLeft ? g_watermarkStyleRtl : g_watermarkStyle).c_str(),
                                   kFillWatermarkWidthThreshold);
}

HRESULT GetPageFaviconUrl(IPageDocument* document, std::u16string& url) {
  url.clear();
  if (!document) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 50, [&]() -> HRESULT {
    CComBSTR pageText;
    CUrlCracker page;
    if (FAILED(document->GetUrl(&pageText.m_str)) || !pageText ||
        !page.CrackUrl(std::u16string_view(pageText.m_str, pageText.Length()))) {
      KV_TRACE_ERROR(kTraceId, 51);
      return E_OUTOFMEMORY;
    }
    const std::u16string pageUrl(pageText.m_str, pageText.Length());
    const std::u16string& scheme = page.GetSchemeName();
    // Set before the links are read, so that a failed element list, a page without an icon link
    // and an icon link without an address all answer S_OK with this fallback.
    url = scheme + u"://" + page.GetHostName() + u"/favicon.ico";

    CComPtr<IPageElementList> links;
    if (FAILED(document->GetElementsByTagName(u"link", links.Put())) || !links) {
      KV_TRACE_WARNING(kTraceId, 52);
      return S_OK;
    }
    ULONG count = 0;
    links->Count(&count);
    for (ULONG i = 0; i < count; ++i) {
      CComPtr<IPageElement> link;
      if (FAILED(links->Item(i, link.Put())) || !link) continue;
      CComBSTR rel;
      link->GetAttribute(u"rel", &rel.m_str);
      // The attribute is compared as a whole, ignoring case: "Shortcut Icon" matches, while a
      // longer list of words that merely contains "icon" does not. A missing attribute is read as
      // empty text.
      const std::u16string_view relText(rel.m_str ? rel.m_str : u"", rel.Length());
      if (!WideEqualsIgnoreCase(relText, u"icon") && !WideEqualsIgnoreCase(relText, u"shortcut icon")) continue;
      CComBSTR href;
      if (FAILED(link->GetAttribute(u"href", &href.m_str)) || !href) return S_OK;
      std::u16string icon(href.m_str, href.Length());
      if (!WideStartsWithIgnoreCase(icon, u"http://") && !WideStartsWithIgnoreCase(icon, u"https://")) {
        // The page's origin: its URL without path and extra information.
        CUrlCracker origin = page;
        origin.SetUrlPath(u"");
        origin.SetExtraInfo(u"");
        std::u16string base;
        if (!origin.CreateUrl(base, 1024)) base = pageUrl;
        // Must be tested before the single slash, which such an address starts with too. It names
        // its own host and lacks only the scheme, so it takes the page's.
        if (icon.starts_with(u"//")) {
          icon = scheme + u":" + icon;
        } else if (icon.starts_with(u"/")) {
          icon = base + icon;
        } else {
          // Relative to the page's folder: the path's last "/", never one in the query.
          const std::u16string& path = page.GetUrlPath();
          // For the page path "/a/b.html" the slash is at index 2, so "img/x.ico" becomes the
          // origin plus "/a/img/x.ico". For "/b.html" it is at index 0 and nothing is added, which
          // avoids a double slash.
          const size_t slash = path.rfind(u'/');
          if (slash != std::u16string::npos && slash > 0) base += path.substr(0, slash);
          icon = base + u"/" + icon;
        }
      } else if (WideStartsWithIgnoreCase(icon, u"http://") && WideStartsWithIgnoreCase(pageUrl, u"https://")) {
        KV_TRACE_INFO(kTraceId, 53);
        icon.clear();
      }
      url = std::move(icon);
      return S_OK;
    }
    return S_OK;
  });
}
