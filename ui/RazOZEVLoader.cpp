/*
 * Builds the path of the HTML library under the install folder and has the given loader create the
 * library's root object from it.
 */
#include "ui/RazOZEVLoader.h"

#include <cstring>
#include <string>

#include "framework/CatchConvention.h"
#include "platform/corelib/FrameworkPathMacros.h"

namespace {
constexpr GUID kTraceId = MakeGuid("5B0C7E24-93AD-4F1B-8E62-D7A4C19F03B8");
}  // namespace

bool BuildHtmlLibraryPath(char16_t* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  return RunGuarded(false, kTraceId, 10, [&] {
    std::u16string folder;
    // A remaining '%' means a macro was not expanded, so the text is no usable folder.
    if (!ExpandFrameworkPathMacros(u"%INSTALLDIR64%", &folder) || folder.empty() || folder.find(u'%') != std::u16string::npos)
      return false;
    if (folder.back() != u'\\') folder += u'\\';
    folder += u"RAZOZEV.DLL";
    // The terminator needs a place too: a buffer of 260 takes a path of at most 259 characters.
    if (folder.size() + 1 > size) return false;
    std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    return true;
  });
}

HRESULT LoadHtmlEngine(ITrustedObjectLoader* loader, CComPtr<IHtmlLibrary>& library) {
  library.Reset();
  return RunGuarded(FW_E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    char16_t path[kHtmlLibraryPathSize];
    // Checked before the loader, so a missing path is reported even when `loader` is null.
    if (!BuildHtmlLibraryPath(path, kHtmlLibraryPathSize)) return FW_E_PATH_NOT_FOUND;
    if (!loader) return FW_E_INVALIDARG;
    // Held locally until the loader succeeds, so `library` stays empty on failure.
    CComPtr<IHtmlLibrary> made;
    const HRESULT hr = loader->CreateObject(path, CLSID_HtmlLibrary, IHtmlLibrary::iid,
                                            TRUSTED_LOAD_VERIFY | TRUSTED_LOAD_KEEP_LOADED, made.Out());
    if (hr >= 0) library = std::move(made);
    return hr;
  });
}
