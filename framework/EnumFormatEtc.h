// The list of formats a data object offers, as OLE walks it.
#pragma once

#include <memory>

#include "framework/ApartmentObject.h"
#include "platform/win32/Ole.h"

class CEnumFormatEtc : public CApartmentObject<IEnumFORMATETC> {
 public:
  // A new enumerator over copies of the formats, at `position`. E_INVALIDARG without formats or out
  // pointer, E_OUTOFMEMORY.
  static HRESULT Create(const FORMATETC* formats, ULONG count, ULONG position, IEnumFORMATETC** out);

  HRESULT Next(ULONG requested, FORMATETC* formats, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** clone) override;

 private:
  CEnumFormatEtc(std::unique_ptr<FORMATETC[]> formats, ULONG count, ULONG position);

  ULONG position_;
  ULONG count_;
  std::unique_ptr<FORMATETC[]> formats_;
};
