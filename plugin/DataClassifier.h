// Turns vault records into the fill data of the form-filling engine: the record's fields, keyed by
// vault field numbers, copied into a collection keyed by the engine's field types through one of
// seven fixed tables (0 login, 1 identity, 2 the identity's linked entry, 3 wallet item,
// 4 account record, 5 linked entry, 6 the linked entry's own linked entry).
#pragma once

#include "platform/corelib/PropertyCollection.h"

constexpr DWORD kVaultDataCategoryCount = 7;

// E_INVALIDARG without source or target or for a category above 6; E_OUTOFMEMORY when the list of
// written targets cannot grow; S_OK otherwise, also when single copies fail.
HRESULT ConvertVaultData(DWORD category, IPropertyCollection* source, IPropertyCollection* target);

// One value by its kind (boolean, the two text kinds, bytes); other kinds are skipped with S_OK.
// E_UNEXPECTED when the value cannot be read, E_FAIL when it cannot be written.
HRESULT CopyVaultField(ULONGLONG sourceKey, ULONGLONG targetKey, IPropertyCollection* source,
                       IPropertyCollection* target);
