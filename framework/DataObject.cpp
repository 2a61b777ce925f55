/*
 * Keeps a small array of entries, each a format with its medium, and serves them through
 * IDataObject. SetText and SetData both obtain their entry from FindFormat in its adding mode,
 * drop the old medium with FreeEntryMedium and store the new one; GetData looks an entry up and
 * hands its medium out through CopyMedium. Ownership is the thread through all of it:
 * releaseWithStgMedium says how an entry's medium is freed, and pUnkForRelease says whom a
 * receiver releases instead of freeing memory. CreateTextDataObject is the way in for a plain
 * text.
 */
#include "framework/DataObject.h"

#include <cstring>
#include <new>

#include "framework/EnumFormatEtc.h"
#include "framework/Trace.h"
#include "framework/WideToUtf8.h"
#include "framework/WipingString.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B2E4A871-3C5D-4F09-8E6A-17D9C0B54F32");

FORMATETC TextFormat(CLIPFORMAT format) {
  FORMATETC etc;
  etc.cfFormat = format;
  etc.ptd = nullptr;
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = -1;
  etc.tymed = TYMED_HGLOBAL;
  return etc;
}

// A fixed block holding `bytes` bytes of `data`; null when out of memory.
HGLOBAL CopyToBlock(const void* data, size_t bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), data, bytes);
  GlobalUnlock(block);
  return block;
}

}  // namespace

CDataObject::~CDataObject() {
  for (int32_t i = 0; i < entryCount_; ++i) FreeEntryMedium(entries_[i]);
  CoTaskMemFree(entries_);
}

// Leaves the medium empty, so calling it again does nothing. The format's tymed is not reset;
// callers that refill the entry set it themselves.
void CDataObject::FreeEntryMedium(Entry& entry) {
  if (entry.releaseWithStgMedium) {
    ReleaseStgMedium(&entry.medium);
  } else if (entry.medium.hGlobal) {
    // Our own blocks may hold a dragged password: wiped before they go back.
    SecureWipe(entry.medium.hGlobal, GlobalSize(entry.medium.hGlobal));
    GlobalFree(entry.medium.hGlobal);
  }
  entry.medium = STGMEDIUM{};
}

HRESULT CDataObject::FindFormat(const FORMATETC* format, bool add, Entry** entry) {
  if (!format || !entry) return E_INVALIDARG;
  *entry = nullptr;
  if (format->ptd) return DV_E_DVTARGETDEVICE;
  for (int32_t i = 0; i < entryCount_; ++i) {
    Entry& held = entries_[i];
    if (held.format.cfFormat != format->cfFormat || held.format.dwAspect != format->dwAspect ||
        held.format.lindex != format->lindex)
      continue;
    // When adding, the medium type is ignored, so there is at most one entry per format, aspect
    // and index, and new data replaces the old even if its medium type differs.
    if (add || (held.format.tymed & format->tymed)) {
      *entry = &held;
      return S_OK;
    }
    KV_TRACE_VERBOSE(kTraceId, 10, static_cast<uint32_t>(format->cfFormat), held.format.tymed, format->tymed);
  }
  if (!add) return DV_E_FORMATETC;
  // Growing may move the array, so an Entry pointer obtained earlier is invalid after an add. On
  // failure the old array is untouched and still owned.
  void* grown = CoTaskMemRealloc(entries_, sizeof(Entry) * (static_cast<size_t>(entryCount_) + 1));
  if (!grown) {
    KV_TRACE_ERROR(kTraceId, 11, entryCount_);
    return E_OUTOFMEMORY;
  }
  entries_ = static_cast<Entry*>(grown);
  Entry& added = entries_[entryCount_++];
  added.format = *format;
  added.medium = STGMEDIUM{};
  added.releaseWithStgMedium = true;
  // With no medium type the entry matches no lookup, as TYMED_NULL & anything is 0. It stays
  // hidden until a caller stores a medium and sets the type.
  added.format.tymed = TYMED_NULL;
  *entry = &added;
  return S_OK;
}

HRESULT CDataObject::CopyMedium(STGMEDIUM* to, const STGMEDIUM* from, bool copy) {
  if (!to || !from) return E_INVALIDARG;
  // Shared media are copied bitwise, and each interface in them gains a reference, because
  // ReleaseStgMedium on the receiver's side drops one from each.
  if (from->pUnkForRelease || from->tymed == TYMED_ISTREAM || from->tymed == TYMED_ISTORAGE) {
    *to = *from;
    if (from->tymed == TYMED_ISTREAM && from->pstm) from->pstm->AddRef();
    if (from->tymed == TYMED_ISTORAGE && from->pstg) from->pstg->AddRef();
    if (from->pUnkForRelease) from->pUnkForRelease->AddRef();
    return S_OK;
  }
  if (copy) {
    if (from->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
    const size_t size = GlobalSize(from->hGlobal);
    const void* bytes = size ? GlobalLock(from->hGlobal) : nullptr;
    // A block of size 0 cannot be duplicated and ends here as well.
    if (!bytes) return E_OUTOFMEMORY;
    HGLOBAL block = CopyToBlock(bytes, size);
    GlobalUnlock(from->hGlobal);
    if (!block) return E_OUTOFMEMORY;
    *to = STGMEDIUM{};
    to->tymed = TYMED_HGLOBAL;
    to->hGlobal = block;
    return S_OK;
  }
  *to = *from;
  // The receiver's ReleaseStgMedium then calls Release on this object and leaves the block alone.
  // Each medium handed out this way keeps the object alive until it is released.
  to->pUnkForRelease = static_cast<IDataObject*>(this);
  AddRef();
  return S_OK;
}

HRESULT CDataObject::SetText(const char16_t* text) {
  if (!text || !*text) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_INVALIDARG;
  }
  CStringA utf8(&g_narrowWipingStringMgr);
  const int32_t converted = WideToUtf8(CWipingString(text), utf8);
  if (converted < 0) return E_OUTOFMEMORY;
  if (converted == 0 || utf8.IsEmpty()) {
    KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(WideLength(text)));  // the length, never the text
    return E_FAIL;
  }
  // Both sizes include the terminator: "ab" takes 2 * 2 + 2 = 6 bytes here and 2 + 1 = 3 as UTF-8.
  const size_t wideBytes = 2 * WideLength(text) + 2;
  HGLOBAL wide = CopyToBlock(text, wideBytes);
  if (!wide) return E_OUTOFMEMORY;
  HGLOBAL narrow = CopyToBlock(utf8.GetString(), static_cast<size_t>(utf8.GetLength()) + 1);
  if (!narrow) {
    GlobalFree(wide);
    return E_OUTOFMEMORY;
  }
  const CLIPFORMAT formats[] = {CF_UNICODETEXT, CF_TEXT};
  HGLOBAL blocks[] = {wide, narrow};
  for (int i = 0; i < 2; ++i) {
    const FORMATETC format = TextFormat(formats[i]);
    Entry* entry = nullptr;
    const HRESULT hr = FindFormat(&format, true, &entry);
    if (FAILED(hr)) {
      // Blocks before i already belong to their entries and are freed with them; only those from i
      // on are still ours. A failure at i = 1 frees the UTF-8 block and leaves the wide one
      // stored.
      for (int j = i; j < 2; ++j) GlobalFree(blocks[j]);
      return hr;
    }
    // Must run before the flag is overwritten below, since the old flag decides how the old medium
    // is freed.
    FreeEntryMedium(*entry);  // a text set before
    entry->format.tymed = TYMED_HGLOBAL;
    entry->medium.tymed = TYMED_HGLOBAL;
    entry->medium.hGlobal = blocks[i];
    entry->releaseWithStgMedium = false;
  }
  return S_OK;
}

HRESULT CDataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  Entry* entry = nullptr;
  const HRESULT hr = FindFormat(format, false, &entry);
  if (FAILED(hr)) return hr;
  return CopyMedium(medium, &entry->medium, false);
}

HRESULT CDataObject::GetDataHere(const FORMATETC*, STGMEDIUM*) { return DV_E_FORMATETC; }

HRESULT CDataObject::QueryGetData(const FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  Entry* entry = nullptr;
  // The same lookup as GetData's, so both give the same answer about a format.
  return FindFormat(format, false, &entry);
}

HRESULT CDataObject::GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return E_INVALIDARG;
  *out = *in;
  out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT CDataObject::SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  if (!release) return E_NOTIMPL;
  Entry* entry = nullptr;
  HRESULT hr = FindFormat(format, true, &entry);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(hr));
    return E_FAIL;
  }
  // True when the caller passes back a medium that GetData handed out with this object as its
  // release object.
  const bool releasedByUs =
      medium->pUnkForRelease && IsSameObject(medium->pUnkForRelease, static_cast<IDataObject*>(this));
  STGMEDIUM taken = *medium;
  if (releasedByUs) {
    // Memory this object owns already: a copy of its own, and the cycle through our reference broken.
    STGMEDIUM bare = *medium;
    bare.pUnkForRelease = nullptr;
    // The release object is removed first because CopyMedium would otherwise share the block
    // instead of duplicating it. Only global memory can be duplicated; other plain media give
    // DV_E_TYMED.
    hr = CopyMedium(&taken, &bare, true);
    if (FAILED(hr)) return hr;
  }
  // Only after the copy: the medium passed in may be this very entry's block. A failed copy also
  // leaves the old medium in place.
  FreeEntryMedium(*entry);
  entry->medium = taken;
  // The type of the medium received counts, not the one named in `format`.
  entry->format.tymed = taken.tymed;
  entry->releaseWithStgMedium = true;
  // Gives back the reference that CopyMedium took for the caller, who can no longer do so once the
  // medium is cleared below.
  if (releasedByUs) medium->pUnkForRelease->Release();
  *medium = STGMEDIUM{};  // ours now
  return S_OK;
}

HRESULT CDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  const FORMATETC offered[] = {TextFormat(CF_UNICODETEXT), TextFormat(CF_TEXT)};
  const HRESULT hr = CEnumFormatEtc::Create(offered, 2, 0, formats);
  return hr == E_INVALIDARG ? E_OUTOFMEMORY : hr;
}

HRESULT CreateTextDataObject(const char16_t* text, IDataObject** object) {
  if (!text || !object) return E_INVALIDARG;
  *object = nullptr;
  // The count starts at 1, so the pointer adopts that reference instead of adding one. If SetText
  // fails, leaving the function destroys the object; on success Detach passes the same reference
  // to the caller.
  CComPtr<CDataObject> data = CComPtr<CDataObject>::Adopt(new (std::nothrow) CDataObject());
  if (!data) return E_OUTOFMEMORY;
  const HRESULT hr = data->SetText(text);
  if (FAILED(hr)) return hr;
  *object = data.Detach();
  return S_OK;
}
