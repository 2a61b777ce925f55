// The module's OLE data object: one text as CF_UNICODETEXT and CF_TEXT (UTF-8) in fixed global
// memory, handed out shared, for the clipboard and for dragging text out of the popups. It also
// takes the media others hand it (the shell's drag image).
#pragma once

#include "framework/ApartmentObject.h"
#include "platform/win32/Ole.h"

class CDataObject : public CApartmentObject<IDataObject> {
 public:
  CDataObject() = default;

  // E_INVALIDARG for a null or empty text; E_OUTOFMEMORY; E_FAIL when the text has no UTF-8 form.
  HRESULT SetText(const char16_t* text);

  // The stored handle, shared: the receiver's release object is this object (or the one the
  // medium came with), so releasing it never frees the stored memory.
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(const FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) override;
  // Only with `release` set: the object takes the medium over (the caller gives up its block or
  // its reference); a medium this object itself releases is copied, so nothing is owned twice.
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  // The two text formats, whatever is stored.
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown**) override { return OLE_E_ADVISENOTSUPPORTED; }

 protected:
  ~CDataObject() override;

 private:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;
    bool releaseWithStgMedium;  // false: the object's own block, freed with GlobalFree
  };
  // The entry of the format (same format, aspect and index; without `add` also a shared medium
  // type). With `add` a missing one is appended, empty.
  HRESULT FindFormat(const FORMATETC* format, bool add, Entry** entry);
  // Gives `from` to `to`: shared when it has a release object or is a stream or storage, else
  // duplicated (`copy`) or handed out with this object as its release object.
  HRESULT CopyMedium(STGMEDIUM* to, const STGMEDIUM* from, bool copy);
  static void FreeEntryMedium(Entry& entry);

  Entry* entries_ = nullptr;  // the task allocator's, grown by one entry at a time
  int32_t entryCount_ = 0;
};

// S_OK with a data object offering `text` as CF_UNICODETEXT (UTF-16) and CF_TEXT (UTF-8), each with
// its terminator. E_INVALIDARG without text or out pointer; E_OUTOFMEMORY; else SetText's failure.
HRESULT CreateTextDataObject(const char16_t* text, IDataObject** object);
