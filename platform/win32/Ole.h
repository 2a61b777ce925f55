// OLE as the module uses it: per-thread initialisation with its apartment mode, global memory
// blocks, the data-object and format-enumeration interfaces, and the OLE clipboard, which keeps
// a copy of every format of the object put on it once it is flushed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Unknown.h"

constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
constexpr HRESULT DV_E_FORMATETC = MakeHr(0x80040064);
constexpr HRESULT DV_E_DVTARGETDEVICE = MakeHr(0x80040065);
constexpr HRESULT DV_E_TYMED = MakeHr(0x80040069);
constexpr HRESULT DATA_S_SAMEFORMATETC = MakeHr(0x00040130);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHr(0x80040003);
constexpr HRESULT CLIPBRD_E_CANT_OPEN = MakeHr(0x800401D0);

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// OleInitialize: S_OK the first time on a thread, S_FALSE when the thread is in the single-threaded
// apartment already, RPC_E_CHANGED_MODE when it was initialised multithreaded.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
// The same counting for COM alone (tests put a thread in the other mode with it).
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// A value unique to the calling thread (the apartment token of the thread).
DWORD CoGetCurrentProcess();
// A new random GUID; E_POINTER for a null out.
HRESULT CoCreateGuid(GUID* guid);

// The COM task allocator; null when out of memory. Realloc of null allocates, Free of null does nothing.
void* CoTaskMemAlloc(size_t bytes);
void* CoTaskMemRealloc(void* block, size_t bytes);
void CoTaskMemFree(void* block);
// Stand-in: the next allocations of the task allocator that fail (0: none), and blocks not freed.
void FailNextTaskAllocations(int count);
size_t LiveTaskBlockCount();
// Whether the calling thread has COM (or OLE) initialised.
bool IsComInitialized();

// Global memory. GMEM_FIXED blocks are their own handle.
using HGLOBAL = void*;
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);  // null when out of memory or for 0 bytes
HGLOBAL GlobalFree(HGLOBAL block);              // null on success
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
size_t LiveGlobalBlockCount();

using CLIPFORMAT = WORD;
constexpr CLIPFORMAT CF_TEXT = 1;
constexpr CLIPFORMAT CF_UNICODETEXT = 13;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  void* ptd = nullptr;
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_HGLOBAL;
};

struct STGMEDIUM {
  DWORD tymed = 0;
  union {
    HGLOBAL hGlobal = nullptr;
    IUnknown* pstm;  // TYMED_ISTREAM
    IUnknown* pstg;  // TYMED_ISTORAGE
  };
  IUnknown* pUnkForRelease = nullptr;  // when set, releasing it frees the medium instead
};
// Frees the medium's block or releases its stream or storage, or releases the object that owns it.
void ReleaseStgMedium(STGMEDIUM* medium);

struct IEnumFORMATETC : IUnknown {
  static constexpr IID iid = MakeGuid("00000103-0000-0000-C000-000000000046");
  virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** clone) = 0;
};

struct IDataObject : IUnknown {
  static constexpr IID iid = MakeGuid("0000010E-0000-0000-C000-000000000046");
  virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** advisers) = 0;
};

// The OLE clipboard. Set holds the object (the thread must have OLE initialised); Flush copies
// every global-memory format the object enumerates and lets the object go, so the data outlives it.
HRESULT OleSetClipboard(IDataObject* object);
HRESULT OleFlushClipboard();

// What the clipboard holds, for tests and the simulator.
std::vector<CLIPFORMAT> ClipboardFormats();
std::optional<std::vector<uint8_t>> ClipboardData(CLIPFORMAT format);
bool ClipboardHoldsObject();
// Empties the clipboard (an object still held is released).
void ResetClipboard();
