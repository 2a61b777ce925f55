// Result codes of the framework and its libraries. Framework success is FW_S_OK (0x10000), not zero.
#pragma once

#include "platform/win32/Unknown.h"

constexpr HRESULT FW_S_OK = 0x00010000;
constexpr HRESULT FW_S_FALSE = 0x00010001;
constexpr HRESULT FW_E_FAIL = MakeHr(0x8001FFFF);
constexpr HRESULT FW_E_INVALIDARG = MakeHr(0x80010203);
constexpr HRESULT FW_E_NOINTERFACE = MakeHr(0x80010200);
constexpr HRESULT FW_E_OUTOFMEMORY = MakeHr(0x80010201);
constexpr HRESULT FW_E_NOTIMPL = MakeHr(0x80010202);
constexpr HRESULT FW_E_ACCESSDENIED = MakeHr(0x80010204);
constexpr HRESULT FW_E_PATH_NOT_FOUND = MakeHr(0x80010300);
constexpr HRESULT FW_E_PROC_NOT_FOUND = MakeHr(0x80010302);
constexpr HRESULT FW_E_BAD_FORMAT = MakeHr(0x80010303);
constexpr HRESULT FW_E_NOT_FOUND = MakeHr(0x80000100);
constexpr HRESULT FW_E_MORE_DATA = MakeHr(0x80000200);

// Codes of the module's own channels; they pass through unconverted.
constexpr HRESULT PS_E_UNAVAILABLE = MakeHr(0x80047E00);
constexpr HRESULT IPC_E_NO_CHANNEL = MakeHr(0x80040300);

using HMODULE = void*;
using HINSTANCE = void*;

// The host's or the module's owner: keeps the module loaded while an object it owns lives.
struct IObjectOwner : IFrameworkObject {
  static constexpr IID iid = MakeGuid("5753BAD4-FC4C-4E56-9052-C6BD06D23FF1");
  virtual HRESULT UnlockModule(HMODULE module) = 0;
  virtual HRESULT LockModule(HMODULE module) = 0;
};
