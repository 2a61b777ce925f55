// Finds the framework's HTML library and creates its root object through the trust-verifying loader.
#pragma once

#include <cstddef>

#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/host/HtmlLibrary.h"

constexpr size_t kHtmlLibraryPathSize = 260;

// "%INSTALLDIR64%\RAZOZEV.DLL" into the caller's buffer of `size` wide characters; false when the
// macro does not expand or the path does not fit.
bool BuildHtmlLibraryPath(char16_t* buffer, size_t size);
// The loader's framework result; FW_E_PATH_NOT_FOUND without a path, FW_E_OUTOFMEMORY when an
// exception was caught.
HRESULT LoadHtmlEngine(ITrustedObjectLoader* loader, CComPtr<IHtmlLibrary>& library);
