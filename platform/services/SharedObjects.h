// The shared-objects library's (zuShdObj.dll) text operations over a vault crypto object: texts are
// sealed from and opened into the string class, so that an opened secret lands only in a string of
// the caller's manager (a wiping one for secrets) and in no temporary copy.
#pragma once

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/SecureBuffer.h"
#include "platform/win32/StringT.h"
#include "platform/services/VaultCrypto.h"

// Seals the text (UTF-16 code units, no terminator) into `out`. E_INVALIDARG for a null argument.
HRESULT ShdEncryptText(IVaultCrypto* crypto, const char16_t* text, IByteBuffer* out);
HRESULT ShdEncryptTextToSecureBuffer(IVaultCrypto* crypto, const char16_t* text, ISecureBuffer* out);
// Opens a sealed text into `out`; on failure `out` is emptied. NTE_BAD_DATA also for a blob that
// holds no whole number of UTF-16 code units.
HRESULT ShdDecryptText(IVaultCrypto* crypto, const BYTE* sealed, DWORD size, CStringW& out);

// The name of the vault service's vault-change event; its payload holds a key for each data class
// that was saved or deleted into.
constexpr GUID kVaultChangeEventName = MakeGuid("21CE9965-1538-428F-893D-A5A5CEC8DAC0");
// The id under which the global-event library knows a named event of the product (the library
// registers the product's events under their names). E_INVALIDARG for a null name or out.
HRESULT ShdGetGlobalEventId(REFGUID name, GUID* eventId);

// The two texts of a tag item (data class 15): its title (field 2003) and its key (field 2000); a
// missing text reads as empty. E_INVALIDARG without an item.
constexpr DWORD TAG_FIELD_TITLE = 2003;
constexpr DWORD TAG_FIELD_KEY = 2000;
HRESULT ShdGetTagItemTexts(IPropertyCollection* tag, CStringW& title, CStringW& key);

// The id (text) of the entry the library links to an entry: an identity's address (data class 3).
constexpr DWORD SHD_FIELD_LINKED_ENTRY = 10001;

// How the library names and describes vault entries. A text stored sealed is opened with the
// crypto object (E_FAIL without one); a text the entry lacks reads as empty; `out` keeps its
// manager, so the caller passes a wiping string for secrets. E_INVALIDARG without an entry.
constexpr DWORD SHD_FIELD_ENTRY_TITLE = 2003;
constexpr DWORD SHD_FIELD_REGION = 4002;
constexpr DWORD SHD_CARD_FIELD_TYPE = 100;
constexpr DWORD SHD_CARD_FIELD_NUMBER = 101;
constexpr DWORD SHD_IDENTITY_FIELD_PREFIX = 118;
constexpr DWORD SHD_IDENTITY_FIELD_GENDER = 2002;
// An identity's display name: its title.
HRESULT ShdGetIdentityDisplayName(IVaultCrypto* crypto, IPropertyCollection* identity, CStringW& name);
// A card's three list texts: its type, its title and its number (a secret: give a wiping string).
HRESULT ShdGetCardTexts(IVaultCrypto* crypto, IPropertyCollection* card, CStringW& type, CStringW& title,
                        CStringW& number);
// The id of the identity a card is linked to (field SHD_FIELD_LINKED_ENTRY of the card); S_FALSE
// and empty when it names none.
HRESULT ShdGetLinkedIdentity(IPropertyCollection* card, CStringW& identityId);
// E_INVALIDARG without an identity or out; E_FAIL when the identity holds no gender flag.
HRESULT ShdGetIdentityGender(IPropertyCollection* identity, bool* flagSet);
// The prefix's option text ("option3") and the identity's region code.
HRESULT ShdGetIdentityPrefix(IVaultCrypto* crypto, IPropertyCollection* identity, CStringW& optionText,
                             CStringW& region);
