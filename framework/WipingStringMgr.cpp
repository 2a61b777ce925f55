#include "framework/WipingStringMgr.h"

#include <cstring>

#include "platform/services/SecureBuffer.h"
#include "platform/win32/SecureWipe.h"

CWipingStringMgr g_wideWipingStringMgr(true);
CWipingStringMgr g_narrowWipingStringMgr(false);

CWipingStringMgr::CWipingStringMgr(bool wide, IStringManager* inner) : wide_(wide ? 1 : 0), inner_(inner) {
  nil_.header.pStringMgr = this;
  nil_.header.nDataLength = 0;
  nil_.header.nAllocLength = 0;
  nil_.header.nRefs.store(2);
}

size_t CWipingStringMgr::BlockTextBytes(const CStringData* data) const {
  const size_t charSize = wide_ ? sizeof(char16_t) : sizeof(char);
  return (static_cast<size_t>(data->nAllocLength) + 1) * charSize;
}

CStringData* CWipingStringMgr::Allocate(int32_t nChars, int32_t nCharSize) {
  CStringData* data = inner_->Allocate(nChars, nCharSize);
  if (!data) return nullptr;
  // Frees and reallocations of the block come back here.
  data->pStringMgr = this;
  return data;
}

void CWipingStringMgr::Free(CStringData* data) {
  if (!data || data == &nil_.header) return;
  // The whole allocation: a string shortened in place keeps old text past its length.
  SecureWipe(data->data(), BlockTextBytes(data));
  data->pStringMgr = inner_;
  inner_->Free(data);
}

CStringData* CWipingStringMgr::Reallocate(CStringData* data, int32_t nChars, int32_t nCharSize) {
  if (!data || data == &nil_.header) return nullptr;
  CComPtr<ISecureBuffer> moving = CreateSecureBuffer();
  if (!moving) return nullptr;
  const size_t charSize = wide_ ? sizeof(char16_t) : sizeof(char);
  const size_t textBytes = static_cast<size_t>(data->nDataLength) * charSize;
  if (!moving->Assign(static_cast<const BYTE*>(data->data()), static_cast<DWORD>(textBytes))) return nullptr;
  SecureWipe(data->data(), BlockTextBytes(data));

  data->pStringMgr = inner_;
  CStringData* moved = inner_->Reallocate(data, nChars, nCharSize);
  CStringData* result = moved ? moved : data;
  // The secure buffer holds the text; it goes back into the new block, or into the old one when
  // the heap refused to grow it (that string still uses it).
  if (moving->GetSize()) std::memcpy(result->data(), moving->GetData(), moving->GetSize());
  result->pStringMgr = this;
  moving.Reset();  // wipes its copy
  return moved;
}

CStringData* CWipingStringMgr::GetNilString() {
  nil_.header.AddRef();
  return &nil_.header;
}
