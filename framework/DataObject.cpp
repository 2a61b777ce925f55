#include "framework/DataObject.h"

#include <cstring>

#include "framework/EnumFormatEtc.h"
#include "framework/FrameworkObject.h"
#include "platform/win32/TextConvert.h"

CDataObject::CDataObject() { g_liveObjectCount.fetch_add(1); }

CDataObject::~CDataObject() {
  for (Entry& e : entries_) ReleaseStgMedium(&e.medium);
  g_liveObjectCount.fetch_sub(1);
}

int CDataObject::FindFormat(const FORMATETC& format) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const FORMATETC& held = entries_[i].format;
    if (held.cfFormat == format.cfFormat && held.dwAspect == format.dwAspect && (held.tymed & format.tymed))
      return static_cast<int>(i);
  }
  return -1;
}

HRESULT CDataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
  if (!format || !medium) return E_INVALIDARG;
  const int at = FindFormat(*format);
  if (at < 0) return DV_E_FORMATETC;
  medium->tymed = entries_[at].medium.tymed;
  medium->hGlobal = entries_[at].medium.hGlobal;
  medium->pUnkForRelease = static_cast<IDataObject*>(this);
  AddRef();
  return S_OK;
}

HRESULT CDataObject::GetDataHere(const FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT CDataObject::QueryGetData(const FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  return FindFormat(*format) >= 0 ? S_OK : DV_E_FORMATETC;
}

HRESULT CDataObject::GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT CDataObject::SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_INVALIDARG;
  if (!release) return E_NOTIMPL;
  if (format->tymed != TYMED_HGLOBAL || medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return DV_E_TYMED;
  const int at = FindFormat(*format);
  if (at >= 0) {
    ReleaseStgMedium(&entries_[at].medium);
    entries_[at].medium = *medium;
  } else {
    entries_.push_back({*format, *medium});
  }
  *medium = STGMEDIUM{};  // ours now
  return S_OK;
}

HRESULT CDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> list;
  for (const Entry& e : entries_) list.push_back(e.format);
  *formats = new (std::nothrow) CEnumFormatEtc(std::move(list));
  return *formats ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The block is filled in place, so a secret text lands nowhere but in the block.
template <class Fill>
HRESULT AddBlock(CDataObject& object, CLIPFORMAT format, size_t size, Fill fill) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
  if (!block) return E_OUTOFMEMORY;
  fill(static_cast<char*>(GlobalLock(block)));
  GlobalUnlock(block);
  FORMATETC etc;
  etc.cfFormat = format;
  STGMEDIUM medium;
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  const HRESULT hr = object.SetData(&etc, &medium, TRUE);
  if (FAILED(hr)) GlobalFree(block);
  return hr;
}

}  // namespace

HRESULT CreateTextDataObject(const char16_t* text, IDataObject** object) {
  if (!text || !object) return E_INVALIDARG;
  *object = nullptr;
  CComPtr<CDataObject> data = CComPtr<CDataObject>::Adopt(new (std::nothrow) CDataObject());
  if (!data) return E_OUTOFMEMORY;
  const size_t wideBytes = (WideLength(text) + 1) * sizeof(char16_t);
  HRESULT hr = AddBlock(*data, CF_UNICODETEXT, wideBytes, [&](char* out) { std::memcpy(out, text, wideBytes); });
  const int32_t narrowBytes = WideToUtf8Bytes(text, -1, nullptr, 0);
  if (SUCCEEDED(hr) && narrowBytes <= 0) hr = E_FAIL;
  if (SUCCEEDED(hr))
    hr = AddBlock(*data, CF_TEXT, static_cast<size_t>(narrowBytes),
                  [&](char* out) { WideToUtf8Bytes(text, -1, out, narrowBytes); });
  if (FAILED(hr)) return hr;
  *object = data.Detach();
  return S_OK;
}
