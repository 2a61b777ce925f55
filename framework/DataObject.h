// The module's OLE data object: formats held in global memory and handed out shared, for the
// clipboard and for dragging text into pages.
#pragma once

#include <string_view>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/win32/Ole.h"

class CDataObject : public CHostObject<IDataObject> {
 public:
  CDataObject();
  ~CDataObject() override;

  // A shared handle: the medium's owner is this object, so releasing the medium releases it.
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(const FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) override;
  // Takes the medium over; only with `release` set (a copy is never made).
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;
  };
  // Index of the held format that fits, or -1.
  int FindFormat(const FORMATETC& format) const;

  std::vector<Entry> entries_;
};

// S_OK with a data object offering `text` as CF_UNICODETEXT (UTF-16) and CF_TEXT (UTF-8), each with
// its terminator, in fixed global memory. E_INVALIDARG without text or out pointer; E_OUTOFMEMORY.
HRESULT CreateTextDataObject(const char16_t* text, IDataObject** object);
