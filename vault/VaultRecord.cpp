/*
 * Reads and writes the text fields of one vault record, sealing and opening the protected ones.
 * Both directions need an attached collection and fail without it. A field takes the sealed path
 * only when its number is protected and a crypto object is attached, so attach both objects before
 * using protected fields.
 */
#include "vault/VaultRecord.h"

#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/services/SharedObjects.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"

namespace {
constexpr GUID kTraceId = MakeGuid("81BCE770-1B21-45AB-8712-DE4292B3E453");

// A protected field stored as plain text passes through here too: its copy is wiped.
bool ReadPlainText(IPropertyCollection* collection, DWORD field, CStringW& out) {
  CWipedBstr text;
  if (!collection->GetString(field, &text.text)) return false;
  // The length comes from the BSTR and not from a terminator, so text with a null character inside
  // is copied whole.
  out.SetString(text.text, static_cast<int32_t>(SysStringLen(text.text)));
  return true;
}
}  // namespace

IPropertyCollection* CVaultRecord::SetCollection(IPropertyCollection* collection) {
  if (collection != collection_.Get()) collection_ = collection;
  return collection_.Get();
}

void CVaultRecord::SetCrypto(IVaultCrypto* crypto) {
  if (crypto != crypto_.Get()) crypto_ = crypto;
}

bool CVaultRecord::InitFromList(IObjectList* list, DWORD index, IVaultCrypto* crypto) {
  if (!list) {
    KV_TRACE_ERROR(kTraceId, 1);
    return false;
  }
  CComPtr<IPropertyCollection> entry;
  // Fetched before either setter runs: when this fails, the record keeps the collection and crypto
  // object it had.
  if (!GetPropertyCollectionAt(list, index, entry)) return false;
  SetCollection(entry);
  SetCrypto(crypto);
  return true;
}

bool CVaultRecord::GetString(DWORD field, CStringW& out) const {
  if (!collection_) {
    KV_TRACE_ERROR(kTraceId, 2, field);
    return false;
  }
  if (!crypto_ || !IsProtectedVaultField(field)) return ReadPlainText(collection_, field, out);
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  if (!sealed) {
    KV_TRACE_ERROR(kTraceId, 3, field);
    return false;
  }
  if (collection_->GetBinary(field, sealed)) {
    HRESULT hr = ShdDecryptText(crypto_, sealed->GetData(), sealed->GetSize(), out);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 4, field, static_cast<uint32_t>(hr));
      return false;
    }
    return true;
  }
  // No binary value could be read. A field that holds a string is a legacy plain one and is read
  // with a warning; a missing field or another type gives false.
  if (collection_->GetValueType(field) == FW_TYPE_STRING) {
    KV_TRACE_WARNING(kTraceId, 5, field);
    return ReadPlainText(collection_, field, out);
  }
  return false;
}

bool CVaultRecord::SetString(DWORD field, const char16_t* text) {
  if (!collection_) {
    KV_TRACE_ERROR(kTraceId, 6, field);
    return false;
  }
  // Null leaves the stored field as it is. An empty string is not null and goes through the write
  // below.
  if (!text) return true;
  if (!crypto_ || !IsProtectedVaultField(field)) return collection_->SetString(field, text);
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  if (!sealed) {
    KV_TRACE_ERROR(kTraceId, 7, field);
    return false;
  }
  HRESULT hr = ShdEncryptText(crypto_, text, sealed);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 8, field, static_cast<uint32_t>(hr));
    return false;
  }
  if (sealed->GetSize() == 0) {
    // A secret is never stored in the clear.
    KV_TRACE_ERROR(kTraceId, 9, field);
    return false;
  }
  return collection_->SetBinary(field, sealed->GetData(), sealed->GetSize());
}
