// How the vault service keeps a record: a property collection as a self-delimiting run of bytes.
// Protected fields are kept as the sealed bytes they came as; nothing is decrypted here.
//
//   "KVR1" | count u32 | count x (key u32 | type u8 | length u32 | value)
// Values: bool 1 byte; long and dword 4; qword 8; guid 16; texts UTF-16LE; binary as is; an object
// is a list (tag 1 | count u32 | count x (type u8 | length u32 | value), items dword or text) or a
// string (tag 2 | UTF-16LE). All numbers little-endian.
#pragma once

#include <vector>

#include "platform/corelib/PropertyCollection.h"

// False for a value the format cannot hold (another kind of object).
bool EncodeVaultRecord(IPropertyCollection* record, std::vector<BYTE>* out);
// Null for damaged bytes (bad magic, a length past the end, a fixed value of the wrong size, an
// odd text length, trailing bytes).
CComPtr<IPropertyCollection> DecodeVaultRecord(const BYTE* data, size_t size);
