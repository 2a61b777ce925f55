// The list of formats a data object offers, as OLE walks it.
#pragma once

#include <vector>

#include "platform/host/HostObject.h"
#include "platform/win32/Ole.h"

class CEnumFormatEtc : public CHostObject<IEnumFORMATETC> {
 public:
  explicit CEnumFormatEtc(std::vector<FORMATETC> formats, size_t position = 0);
  ~CEnumFormatEtc() override;

  HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumFORMATETC** clone) override;

 private:
  std::vector<FORMATETC> formats_;
  size_t position_;
};
