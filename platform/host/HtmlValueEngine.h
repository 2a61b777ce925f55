// The HTML library's root object and its value engine: values of kinds undefined, null, bool,
// int, float and string, the string held by the engine. The library is the component module
// "RAZOZEV.DLL" in the framework's folder; the simulated machine installs it.
#pragma once

#include <atomic>
#include <string>

#include "platform/corelib/LibraryObject.h"
#include "platform/host/HtmlLibrary.h"

class CHtmlLibraryObject : public CLibraryObject<IHtmlLibrary, IHtmlValueEngine> {
 public:
  HRESULT GetVersion(UINT* version) override;
#define KV_DECLARE_OVERRIDE(name, params, args) HRESULT name params override;
  KV_HTML_VALUE_ENGINE_OPERATIONS(KV_DECLARE_OVERRIDE)
#undef KV_DECLARE_OVERRIDE
};

// The text of a string value (empty for other kinds), and a value made a string; used by the
// library's elements, whose values are engine values.
std::u16string HtmlValueString(const HtmlEngineValue& value);
void SetHtmlValueString(HtmlEngineValue& value, std::u16string_view text);
void ReleaseHtmlValue(HtmlEngineValue& value);
// Engine values not yet destroyed (tests).
int32_t LiveHtmlValues();

constexpr char16_t kHtmlLibraryFile[] = u"RAZOZEV.DLL";
void RegisterHtmlLibraryModule();
void UnregisterHtmlLibraryModule();
