// The page-script side of a document: the page functions the plug-in calls (registered by tests
// and the simulator, in place of the scripts a real page runs), the scripts the plug-in injects,
// the native callbacks it registers for the page to call, and a log of every call it made.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/ComString.h"
#include "platform/page/PageObjects.h"

struct PageScriptCall {
  std::u16string name;
  std::vector<CComVariant> args;  // as received, types kept
  bool forElements = false;       // CallElementFunction rather than CallFunction
  HRESULT result = S_OK;
};

class CPageScriptHost {
 public:
  using Function = std::function<HRESULT(const std::vector<CComVariant>& args, VARIANT& result)>;
  using ElementFunction =
      std::function<HRESULT(const std::vector<CComVariant>& args, std::vector<CComPtr<IPageElement>>& elements)>;

  CPageScriptHost() = default;
  ~CPageScriptHost();
  CPageScriptHost(const CPageScriptHost&) = delete;
  CPageScriptHost& operator=(const CPageScriptHost&) = delete;

  // A function that exists only once a script of that name is injected, when `script` is given.
  void RegisterFunction(std::u16string name, Function function, std::u16string script = {});
  void RegisterElementFunction(std::u16string name, ElementFunction function, std::u16string script = {});
  void RemoveFunction(std::u16string_view name);

  // The document's entry points.
  HRESULT CallFunction(const char16_t* name, VARIANT* args, ULONG count, VARIANT* result);
  HRESULT CallElementFunction(const char16_t* name, VARIANT* args, ULONG count, IPageElementList** list);
  HRESULT InjectScript(const char16_t* text, const char16_t* name, IUnknown* scriptObject);
  HRESULT FindScriptObject(const char16_t* name, IUnknown** object) const;
  HRESULT RegisterCallback(const char16_t* name, ULONG flags, IPageScriptCallback* callback);

  // The page calls a native callback: `args` go as one array of VARIANT (none: an empty VARIANT
  // and count 0). DISP_E_UNKNOWNNAME when nothing is registered under `name`.
  HRESULT InvokeCallback(std::u16string_view name, const std::vector<CComVariant>& args, void* context = nullptr);
  HRESULT InvokeCallbackRaw(std::u16string_view name, VARIANT* args, ULONG count, void* context);

  bool HasScript(std::u16string_view name) const { return scripts_.count(std::u16string(name)) != 0; }
  std::u16string ScriptText(std::u16string_view name) const;
  bool HasCallback(std::u16string_view name) const { return callbacks_.count(std::u16string(name)) != 0; }
  ULONG CallbackFlags(std::u16string_view name) const;
  // The call log copies every argument, the values the fill scripts write too: its texts are
  // wiped when it is cleared and when the host goes.
  const std::vector<PageScriptCall>& Calls() const { return calls_; }
  void ClearCalls();
  // The element id of every InjectScript, in order, repeats included.
  const std::vector<std::u16string>& Injections() const { return injections_; }
  // The page unloads: callbacks are released, injected scripts and their functions are gone.
  void Unload();

  // The arguments of a call as separate values (see IPageDocument::CallFunction).
  static HRESULT UnpackArguments(VARIANT* args, ULONG count, std::vector<CComVariant>& out);

 private:
  struct Entry {
    Function function;
    ElementFunction elementFunction;
    std::u16string script;
  };
  struct Script {
    std::u16string text;
    CComPtr<IUnknown> object;
  };
  struct Callback {
    ULONG flags;
    CComPtr<IPageScriptCallback> callback;
  };
  const Entry* Find(const char16_t* name) const;

  std::map<std::u16string, Entry, std::less<>> functions_;
  std::map<std::u16string, Script, std::less<>> scripts_;
  std::map<std::u16string, Callback, std::less<>> callbacks_;
  std::vector<PageScriptCall> calls_;
  std::vector<std::u16string> injections_;
};

// Zeroes the texts a value holds (its strings, and those of an array of strings or values) in place.
void WipeVariantTexts(VARIANT& value);
