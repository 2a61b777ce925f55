// Copies a text to the clipboard so that it stays there after the plug-in has gone.
#pragma once

#include "platform/win32/WinTypes.h"

// E_INVALIDARG without text; the failure of OLE's initialisation (RPC_E_CHANGED_MODE on a thread
// in the other apartment mode), of the data object, of setting or of flushing the clipboard.
HRESULT CopyTextToClipboard(const char16_t* text);
