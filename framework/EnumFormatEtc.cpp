/*
 * Walks a private array of FORMATETC entries with one cursor, position_, which Next and Skip
 * advance and Reset sets back to the start. Clone goes through Create, so a clone owns its own
 * array and moves independently from the same position.
 */
#include "framework/EnumFormatEtc.h"

#include <algorithm>
#include <new>

CEnumFormatEtc::CEnumFormatEtc(std::unique_ptr<FORMATETC[]> formats, ULONG count, ULONG position)
    : position_(position), count_(count), formats_(std::move(formats)) {}

HRESULT CEnumFormatEtc::Create(const FORMATETC* formats, ULONG count, ULONG position, IEnumFORMATETC** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!formats || count == 0) return E_INVALIDARG;
  std::unique_ptr<FORMATETC[]> copy(new (std::nothrow) FORMATETC[count]);
  if (!copy) return E_OUTOFMEMORY;
  std::copy(formats, formats + count, copy.get());
  CEnumFormatEtc* created = new (std::nothrow) CEnumFormatEtc(std::move(copy), count, position);
  if (!created) return E_OUTOFMEMORY;
  *out = created;
  return S_OK;
}

HRESULT CEnumFormatEtc::Next(ULONG requested, FORMATETC* formats, ULONG* fetched) {
  if (requested == 0 || !formats) return E_INVALIDARG;
  ULONG copied = 0;
  while (copied < requested && position_ < count_) formats[copied++] = formats_[position_++];
  if (fetched) *fetched = copied;
  // A short batch still delivers what was left: asking for 5 with 2 remaining copies 2 and returns
  // S_FALSE.
  return copied == requested ? S_OK : S_FALSE;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
  // Kept at the end, so skipping far never wraps the position back into the list.
  const ULONG left = position_ < count_ ? count_ - position_ : 0;
  // With 3 formats at position 1, Skip(2) lands on 3 and gives S_OK, while Skip(3) lands on 4 and
  // gives S_FALSE. Next copies nothing from either position.
  position_ = count <= left ? position_ + count : count_ + 1;
  return position_ > count_ ? S_FALSE : S_OK;
}

HRESULT CEnumFormatEtc::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CEnumFormatEtc::Clone(IEnumFORMATETC** clone) {
  if (!clone) return E_INVALIDARG;
  return Create(formats_.get(), count_, position_, clone);
}
