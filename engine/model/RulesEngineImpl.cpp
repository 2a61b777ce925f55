/*
 * Brings one rule's script into a page and carries calls both ways between them. Run keeps the
 * page and the data store, joins the rule's script items into one text through BuildScriptText,
 * injects it and registers this object for the script's callback. From then on CallScript reaches
 * into the page through CallPage, and OnScriptCallback passes the script's status on to the
 * listeners. Run has to come first, because calls into the page fail with E_FAIL while page_ is
 * empty.
 */
#include "engine/model/RulesEngineImpl.h"

#include "engine/model/ReplayEngine.h"
#include "engine/model/ReplayEngineFactory.h"
#include "engine/rules/RulesDataStore.h"
#include "engine/rules/RulesEngineFactory.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/page/PageScriptHost.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A3E5C871-0B2D-4F96-8C14-D7E29B6053AF");

constexpr const char16_t* kScriptName = u"zuzRUScript";
constexpr const char16_t* kEntryName = u"zuzEntry";
constexpr ULONG kCallbackFlags = 2;

// Whether the page holds the rule script already.
bool HasRuleScript(IPageDocument* page) {
  CComPtr<IUnknown> found;
  return SUCCEEDED(page->FindScriptObject(kScriptName, found.Put())) && found;
}

HRESULT CreateEngineForPreferences(CRuleData* rule, IFrameworkObject** engine) {
  CComPtr<IRulesEngine> created;
  HRESULT hr = CreateRulesEngine(rule, created.Put());
  if (FAILED(hr)) return hr;
  *engine = created.Detach();
  return S_OK;
}

}  // namespace

CRulesEngineImpl::CRulesEngineImpl(CRuleData* rule) : rule_(rule) {}

CRulesEngineImpl::~CRulesEngineImpl() = default;

HRESULT CRulesEngineImpl::QueryInterface(REFIID iid, void** out) {
  if (!out) return FW_E_INVALIDARG;
  *out = nullptr;
  if (iid.IsNull() || iid == IRulesEngine::iid) *out = static_cast<IRulesEngine*>(this);
  else if (iid == IRulesEngineReport::iid) *out = static_cast<IRulesEngineReport*>(this);
  else return FW_E_NOINTERFACE;
  AddRef();
  return FW_S_OK;
}

HRESULT CRulesEngineImpl::Uninitialize() {
  // Only the rule and the listeners go; ran_ and page_ stay. A later Run with valid arguments
  // gives S_FALSE if one had already started, otherwise E_FAIL for the missing rule.
  rule_.Reset();
  listeners_.clear();
  return S_OK;
}

HRESULT CRulesEngineImpl::Run(IPageDocument* page, IRulesDataStore* store) {
  if (ran_) return S_FALSE;
  if (!page || !store) return E_INVALIDARG;
  if (!rule_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    if (page_.Get() != page) page_ = page;
    if (store_.Get() != store) store_ = store;
    ran_ = 1;  // before the page is asked: a failed Run is not repeated
    // This return comes before RegisterCallback: with the script already in the page, this engine
    // does not sign up for its callback.
    if (HasRuleScript(page)) return S_FALSE;
    std::u16string text;
    HRESULT hr = BuildScriptText(text);
    // Compared with S_OK instead of tested with FAILED, because a rule without script items gives
    // S_FALSE and must stop here too.
    if (hr != S_OK) return hr;
    if (text.empty()) return S_OK;
    KV_TRACE_INFO(kTraceId, 2, rule_->Id(), static_cast<uint32_t>(text.size()));
    hr = page->InjectScript(text.c_str(), kScriptName);
    if (FAILED(hr)) return hr;
    return page->RegisterCallback(kEntryName, kCallbackFlags, static_cast<IPageScriptCallback*>(this));
  });
}

HRESULT CRulesEngineImpl::BuildScriptText(std::u16string& text) {
  CComPtr<IObjectList> items;
  if (FAILED(rule_->GetScriptItems(items.Put())) || !items) return S_FALSE;
  // Lookup by hash goes through the concrete store class. With another implementation of the
  // interface the cast gives null and hash items are skipped, while literal texts still go in.
  auto* store = dynamic_cast<CRulesDataStore*>(store_.Get());
  const DWORD count = items->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    // Items are joined in list order with nothing between them: "f(", a hash whose entry is "7"
    // and ")" give "f(7)". An item of another type adds nothing.
    const DWORD type = items->GetItemType(i);
    if (type == FW_TYPE_STRING) {
      CStringW item;
      if (SUCCEEDED(GetPartString(items.Get(), i, item))) text.append(item.ToView());
    } else if (type == FW_TYPE_DWORD) {
      DWORD hash = 0;
      if (!items->GetDword(i, &hash) || hash == 0 || !store) continue;
      CComBSTR data;
      // A data sheet or an entry that is missing adds nothing.
      if (SUCCEEDED(store->GetDataByHash(hash, &data))) text.append(data.View());
    }
  }
  return S_OK;
}

HRESULT CRulesEngineImpl::AddListener(IRulesEngineListener* listener) {
  if (!listener) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    listeners_.emplace_back(listener);
    return S_OK;
  });
}

HRESULT CRulesEngineImpl::CallScript(uint32_t kind, VARIANT* result) {
  if (!page_) return E_FAIL;
  // The page is asked again instead of relying on ran_, which is set even when Run injected
  // nothing.
  if (!HasRuleScript(page_.Get())) return S_FALSE;
  CComVariant ignored;
  VARIANT* out = result ? result : &ignored;
  // Whatever *result held is overwritten without being freed, so the caller passes an empty value.
  // An unknown kind is refused only after this and leaves it empty.
  VariantInit(out);
  const char16_t* function = kind == 1 ? u"zuzMain" : kind == 2 ? u"zuzFetchData" : nullptr;
  if (!function) return E_FAIL;
  std::vector<CComVariant> none;
  return CallPage(function, none, out);
}

HRESULT CRulesEngineImpl::CallPage(const char16_t* function, std::vector<CComVariant>& arguments, VARIANT* result) {
  if (!page_) return E_FAIL;
  CComVariant packed;
  if (!arguments.empty()) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(arguments.size()));
    if (!array) return E_OUTOFMEMORY;
    packed.vt = VT_ARRAY | VT_VARIANT;
    packed.parray = array;
    for (LONG i = 0; i < static_cast<LONG>(arguments.size()); ++i) {
      // Stores a copy of the argument, which is why both the array and the caller's vector are
      // wiped after the call.
      HRESULT hr = SafeArrayPutElement(array, &i, &arguments[static_cast<size_t>(i)]);
      if (FAILED(hr)) {
        WipeVariantTexts(packed);
        return hr;
      }
    }
  }
  const HRESULT hr = page_->CallFunction(function, &packed, static_cast<ULONG>(arguments.size()), result);
  // The fill value travels in the arguments: their copies are wiped before they are freed.
  WipeVariantTexts(packed);
  for (CComVariant& argument : arguments) WipeVariantTexts(argument);
  return hr;
}

HRESULT CRulesEngineImpl::GetRulePart(uint32_t part, IObjectList** list) {
  if (list) *list = nullptr;
  // Cleared before any check, so a failed lookup does not leave the previous part current. The
  // script items of part 8 do not become current either.
  currentPart_ = kNoPart;
  if (part == kNoPart) return E_INVALIDARG;
  if (!rule_) return E_FAIL;
  if (!list) return E_POINTER;
  if (part == kScriptItemsPart) return SUCCEEDED(rule_->GetScriptItems(list)) && *list ? S_OK : E_FAIL;
  CComPtr<IObjectList> found;
  if (FAILED(rule_->GetPart(part, found.Put())) || !found) return S_FALSE;
  currentPart_ = part;
  *list = found.Detach();
  return S_OK;
}

bool CRulesEngineImpl::HasRulePart(uint32_t part) {
  CComPtr<IObjectList> list;
  return GetRulePart(part, list.Put()) == S_OK && list && list->GetCount() != 0;
}

HRESULT CRulesEngineImpl::OnScriptCallback(const char16_t* name, VARIANT* args, ULONG count, void* context) {
  if (!name || count > 1) return E_INVALIDARG;
  if (count == 1 && (!args || args->vt != (VT_ARRAY | VT_VARIANT) || !args->parray)) return E_INVALIDARG;
  const std::u16string_view text(name);
  // Only the first 8 characters count, in any case: "ZUZENTRY2" passes, "zuzEnt" is too short.
  if (text.size() < 8 || !WideEqualsIgnoreCase(text.substr(0, 8), kEntryName)) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    uint32_t status = 1;
    if (count == 1) {
      SAFEARRAY* array = args->parray;
      LONG lower = 0, upper = -1;
      // The array must have one dimension and one element, at whatever lower bound: bounds 3 and 3
      // give 3 - 3 + 1 = 1. The 64-bit arithmetic keeps extreme bounds from overflowing.
      if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
          FAILED(SafeArrayGetUBound(array, 1, &upper)) || int64_t{upper} - lower + 1 != 1)
        return E_INVALIDARG;
      CComVariant element;
      HRESULT hr = SafeArrayGetElement(array, &lower, &element);
      if (FAILED(hr)) return hr;
      hr = element.ChangeType(VT_I4);
      if (FAILED(hr)) return hr;
      // Other numbers are accepted but not reported. A call without arguments keeps status 1.
      if (element.lVal != 1 && element.lVal != 2) return S_OK;
      status = static_cast<uint32_t>(element.lVal);
    }
    KV_TRACE_INFO(kTraceId, 5, status, static_cast<uint32_t>(listeners_.size()));
    // A listener may add another: the list is walked by index.
    for (size_t i = 0; i < listeners_.size(); ++i) {
      // This reference keeps the listener alive if the call changes listeners_.
      CComPtr<IRulesEngineListener> listener = listeners_[i];
      listener->OnScriptStatus(status, context);
    }
    return S_OK;
  });
}

IReplayEngine* CRulesEngineImpl::ReplayEngine() {
  // A failed creation leaves the pointer null, so the next call tries again. The caller gets a
  // borrowed pointer.
  if (!replayEngine_ && FAILED(CreateReplayEngine(nullptr, replayEngine_.Put()))) replayEngine_.Reset();
  return replayEngine_.Get();
}

HRESULT CreateRulesEngine(CRuleData* rule, IRulesEngine** engine) {
  if (!engine) return E_POINTER;
  *engine = nullptr;
  if (!rule) return E_INVALIDARG;
  CComPtr<CRulesEngineImpl> created = CreateFrameworkObject<CRulesEngineImpl>(rule);
  if (!created) return E_OUTOFMEMORY;
  *engine = static_cast<IRulesEngine*>(created.Detach());
  return S_OK;
}

void RegisterRulesEngineCreator() { SetRulesEngineCreator(&CreateEngineForPreferences); }
