/*
 * Stands in for the script side of a page. A call by name has its packed VARIANT arguments split
 * into separate values, is dispatched to a registered function, and is logged with its result,
 * whether it succeeded or not. Injected scripts decide which functions can be found, because a
 * function tied to a script is looked up together with that script. Calls in the other direction
 * go through the callback map, where values are packed back into one array. The class takes no
 * lock, so its callers must not use one host from several threads at once.
 */
#include "platform/page/PageScriptHost.h"

#include "platform/page/PageElementList.h"
#include "platform/win32/SecureWipe.h"

// Recurses through arrays of VARIANT, so a string nested inside an inner array is cleared too.
// Lengths are in bytes: "abc" clears 6 bytes, and embedded nulls do not cut it short. Values
// passed by reference, arrays of more than one dimension and other element types are left
// untouched.
void WipeVariantTexts(VARIANT& value) {
  if (value.vt == VT_BSTR) {
    if (value.bstrVal) SecureWipe(value.bstrVal, SysStringByteLen(value.bstrVal));
    return;
  }
  if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || !value.parray) return;
  SAFEARRAY* array = value.parray;
  const VARTYPE element = value.vt & VT_TYPEMASK;
  if ((element != VT_BSTR && element != VT_VARIANT) || SafeArrayGetDim(array) != 1) return;
  void* data = nullptr;
  // Locks the array while its elements are touched. The loop has no early exit, so the unlock
  // below is reached; an array left locked could not be destroyed.
  if (FAILED(SafeArrayAccessData(array, &data))) return;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    if (element == VT_BSTR) {
      BSTR text = static_cast<BSTR*>(data)[i];
      if (text) SecureWipe(text, SysStringByteLen(text));
    } else {
      WipeVariantTexts(static_cast<VARIANT*>(data)[i]);
    }
  }
  SafeArrayUnaccessData(array);
}

CPageScriptHost::~CPageScriptHost() { ClearCalls(); }

void CPageScriptHost::ClearCalls() {
  // The wipe has to come before clear(), because freeing a string does not zero its memory.
  for (PageScriptCall& call : calls_)
    for (CComVariant& arg : call.args) WipeVariantTexts(arg);
  calls_.clear();
}

void CPageScriptHost::RegisterFunction(std::u16string name, Function function, std::u16string script) {
  // A name holds one kind of function at a time. Registering it again, even as the other kind,
  // replaces the earlier entry, and the null member makes a call of the wrong kind end in
  // DISP_E_UNKNOWNNAME.
  functions_[std::move(name)] = Entry{std::move(function), nullptr, std::move(script)};
}

void CPageScriptHost::RegisterElementFunction(std::u16string name, ElementFunction function, std::u16string script) {
  functions_[std::move(name)] = Entry{nullptr, std::move(function), std::move(script)};
}

void CPageScriptHost::RemoveFunction(std::u16string_view name) {
  auto it = functions_.find(name);
  if (it != functions_.end()) functions_.erase(it);
}

// The name must not be null; both callers check that first. The returned pointer refers into the
// map and is good only while the entry stays registered.
const CPageScriptHost::Entry* CPageScriptHost::Find(const char16_t* name) const {
  auto it = functions_.find(std::u16string_view(name));
  if (it == functions_.end()) return nullptr;
  // Tested at each lookup, so injecting a script makes its functions appear and Unload hides them
  // without functions_ being changed.
  if (!it->second.script.empty() && !HasScript(it->second.script)) return nullptr;
  return &it->second;
}

// Accepts no arguments, one plain value, or a one-dimensional array of VARIANT with exactly
// `count` elements. On failure `out` is left empty.
HRESULT CPageScriptHost::UnpackArguments(VARIANT* args, ULONG count, std::vector<CComVariant>& out) {
  out.clear();
  if (count == 0) {
    // No arguments: nothing, or an empty value; an array with elements would be lost silently.
    if (args && args->vt != VT_EMPTY) return E_INVALIDARG;
    return S_OK;
  }
  if (!args) return E_POINTER;
  if (args->vt != (VT_ARRAY | VT_VARIANT)) {
    // Anything but an array of VARIANT counts as one argument, so an array of strings arrives
    // whole. With count 1, an array of VARIANT is still unpacked and must hold one element.
    if (count != 1) return E_INVALIDARG;
    out.emplace_back(*args);
    return S_OK;
  }
  SAFEARRAY* array = args->parray;
  if (!array || SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return E_INVALIDARG;
  // Bounds need not start at 0: 1 to 3 gives 3 - 1 + 1 = 3 elements. The sum is done in 64 bits
  // because extreme bounds would overflow a LONG.
  if (static_cast<int64_t>(upper) - lower + 1 != count) return E_INVALIDARG;
  out.reserve(count);
  for (LONG i = lower; i <= upper; ++i) {
    CComVariant value;
    VARIANT element;
    VariantInit(&element);
    HRESULT hr = SafeArrayGetElement(array, &i, &element);
    if (FAILED(hr)) {
      out.clear();
      return hr;
    }
    // SafeArrayGetElement made a copy, and Attach takes that copy over, so it is freed once, by
    // `value`.
    value.Attach(&element);
    out.push_back(std::move(value));
  }
  return S_OK;
}

// A null name returns before anything is logged; bad arguments and unknown names do reach the log.
// The entry is added after the function returns, so a call made from inside it is logged ahead of
// the outer one.
HRESULT CPageScriptHost::CallFunction(const char16_t* name, VARIANT* args, ULONG count, VARIANT* result) {
  if (!name) return E_INVALIDARG;
  PageScriptCall call{name, {}, false, S_OK};
  call.result = UnpackArguments(args, count, call.args);
  if (SUCCEEDED(call.result)) {
    const Entry* entry = Find(name);
    if (!entry || !entry->function) {
      call.result = DISP_E_UNKNOWNNAME;
    } else {
      CComVariant answer;
      call.result = entry->function(call.args, answer);
      // On failure `result` is not written; on success the caller owns the value and must clear
      // it.
      if (SUCCEEDED(call.result) && result) answer.Detach(result);
    }
  }
  HRESULT hr = call.result;
  calls_.push_back(std::move(call));
  return hr;
}

HRESULT CPageScriptHost::CallElementFunction(const char16_t* name, VARIANT* args, ULONG count,
                                             IPageElementList** list) {
  if (!name) return E_INVALIDARG;
  if (!list) return E_POINTER;
  *list = nullptr;
  PageScriptCall call{name, {}, true, S_OK};
  call.result = UnpackArguments(args, count, call.args);
  if (SUCCEEDED(call.result)) {
    const Entry* entry = Find(name);
    if (!entry || !entry->elementFunction) {
      call.result = DISP_E_UNKNOWNNAME;
    } else {
      std::vector<CComPtr<IPageElement>> elements;
      call.result = entry->elementFunction(call.args, elements);
      // A failure to build the list becomes the result of the call, in the log as well.
      if (SUCCEEDED(call.result)) call.result = HandOutElementList(std::move(elements), list);
    }
  }
  HRESULT hr = call.result;
  calls_.push_back(std::move(call));
  return hr;
}

HRESULT CPageScriptHost::InjectScript(const char16_t* text, const char16_t* name, IUnknown* scriptObject) {
  if (!text || !name || !*name) return E_INVALIDARG;
  // Injecting one name twice leaves two entries here but a single script, with the later text and
  // object.
  injections_.emplace_back(name);
  scripts_[std::u16string(name)] = Script{text, scriptObject};
  return S_OK;
}

HRESULT CPageScriptHost::FindScriptObject(const char16_t* name, IUnknown** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!name) return E_INVALIDARG;
  // An unknown name and a script injected without an object both give S_FALSE, which passes
  // SUCCEEDED, so test the pointer. A returned object carries its own reference for the caller to
  // release.
  auto it = scripts_.find(std::u16string_view(name));
  if (it == scripts_.end()) return S_FALSE;
  *object = CComPtr<IUnknown>(it->second.object).Detach();
  return *object ? S_OK : S_FALSE;
}

std::u16string CPageScriptHost::ScriptText(std::u16string_view name) const {
  auto it = scripts_.find(name);
  return it == scripts_.end() ? std::u16string() : it->second.text;
}

HRESULT CPageScriptHost::RegisterCallback(const char16_t* name, ULONG flags, IPageScriptCallback* callback) {
  if (!name || !*name || !callback) return E_INVALIDARG;
  callbacks_[std::u16string(name)] = Callback{flags, callback};
  return S_OK;
}

ULONG CPageScriptHost::CallbackFlags(std::u16string_view name) const {
  auto it = callbacks_.find(name);
  // 0 can also be the flags of a registered callback; HasCallback tells the two apart.
  return it == callbacks_.end() ? 0 : it->second.flags;
}

HRESULT CPageScriptHost::InvokeCallbackRaw(std::u16string_view name, VARIANT* args, ULONG count, void* context) {
  auto it = callbacks_.find(name);
  if (it == callbacks_.end()) return DISP_E_UNKNOWNNAME;
  CComPtr<IPageScriptCallback> callback = it->second.callback;  // it may unregister itself
  // A string_view need not end in a null, and Invoke takes a null-terminated name.
  std::u16string text(name);
  return callback->Invoke(text.c_str(), args, count, context);
}

HRESULT CPageScriptHost::InvokeCallback(std::u16string_view name, const std::vector<CComVariant>& args,
                                        void* context) {
  CComVariant packed;
  if (!args.empty()) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(args.size()));
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(args.size()); ++i) {
      // The element is copied into the array and the caller's value stays as it was; the
      // const_cast is there only because the API takes a non-const pointer.
      HRESULT hr = SafeArrayPutElement(array, &i, const_cast<CComVariant*>(&args[static_cast<size_t>(i)]));
      if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
      }
    }
    // Ownership passes to `packed` once every element is in, so the array is freed after the
    // callback returns. Until then the error path above has to destroy it.
    packed.vt = VT_ARRAY | VT_VARIANT;
    packed.parray = array;
  }
  return InvokeCallbackRaw(name, &packed, static_cast<ULONG>(args.size()), context);
}

void CPageScriptHost::Unload() {
  // Moved out first: releasing a callback may call back into the page.
  auto callbacks = std::move(callbacks_);
  auto scripts = std::move(scripts_);
  // A moved-from map has no guaranteed content, so both are emptied explicitly before the locals
  // release their objects at the end of the function. Registered functions, the call log and the
  // injection list survive an unload.
  callbacks_.clear();
  scripts_.clear();
}
