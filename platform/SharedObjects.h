// The shared-objects library's (zuShdObj.dll) text operations over a vault crypto object: texts are
// sealed from and opened into the string class, so that an opened secret lands only in a string of
// the caller's manager (a wiping one for secrets) and in no temporary copy.
#pragma once

#include "ByteBuffer.h"
#include "SecureBuffer.h"
#include "StringT.h"
#include "VaultCrypto.h"

// Seals the text (UTF-16 code units, no terminator) into `out`. E_INVALIDARG for a null argument.
HRESULT ShdEncryptText(IVaultCrypto* crypto, const char16_t* text, IByteBuffer* out);
HRESULT ShdEncryptTextToSecureBuffer(IVaultCrypto* crypto, const char16_t* text, ISecureBuffer* out);
// Opens a sealed text into `out`; on failure `out` is emptied. NTE_BAD_DATA also for a blob that
// holds no whole number of UTF-16 code units.
HRESULT ShdDecryptText(IVaultCrypto* crypto, const BYTE* sealed, DWORD size, CStringW& out);
