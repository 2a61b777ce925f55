#include "framework/EnumFormatEtc.h"

#include "framework/FrameworkObject.h"

CEnumFormatEtc::CEnumFormatEtc(std::vector<FORMATETC> formats, size_t position)
    : formats_(std::move(formats)), position_(position) {
  g_liveObjectCount.fetch_add(1);
}

CEnumFormatEtc::~CEnumFormatEtc() { g_liveObjectCount.fetch_sub(1); }

HRESULT CEnumFormatEtc::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
  if (!formats || (count > 1 && !fetched)) return E_POINTER;
  ULONG copied = 0;
  while (copied < count && position_ < formats_.size()) formats[copied++] = formats_[position_++];
  if (fetched) *fetched = copied;
  return copied == count ? S_OK : S_FALSE;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
  const size_t left = formats_.size() - position_;
  position_ += count < left ? count : left;
  return count <= left ? S_OK : S_FALSE;
}

HRESULT CEnumFormatEtc::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CEnumFormatEtc::Clone(IEnumFORMATETC** clone) {
  if (!clone) return E_POINTER;
  *clone = new (std::nothrow) CEnumFormatEtc(formats_, position_);
  return *clone ? S_OK : E_OUTOFMEMORY;
}
