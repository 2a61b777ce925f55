// The statistics data store's channel "g_zuQvrDSCommandChannel" and what its records carry: the
// active vault's id, today's date and the user the browser runs as.
#pragma once

#include <string>

#include "platform/services/CommandChannel.h"
#include "platform/services/DataStoreProtocol.h"
#include "platform/corelib/ObjectList.h"

// S_OK with a channel; PS_E_UNAVAILABLE when it cannot be opened after one retry; E_ACCESSDENIED
// when its peer is not the data store module running as LocalSystem or this user (the channel is
// closed again, nothing is sent); E_FAIL without a holder, a client or the process's session.
HRESULT OpenDataStoreChannel(IIpcChannel** channel);
// One CMDID_STATSSERVER_WRITEREQUEST, without a result object.
HRESULT SendStatsWriteRequest(const char16_t* vaultId, const char16_t* name, DWORD date, DWORD mode, DWORD value);
// String "ID" of "KPX\Kivora2\<user>\Active": E_UNEXPECTED when the path cannot be formatted,
// E_FAIL when the value cannot be read.
HRESULT ReadActiveVaultId(const std::u16string& userSid, std::u16string& vaultId);
// Today's local date as YYYYMMDD.
HRESULT TodayStamp(DWORD* stamp);
// The security identifier of the user the browser runs as: the current process's user. E_FAIL when
// the browser's executable name cannot be read or no identifier is found.
HRESULT GetBrowserUserSid(std::u16string& sid);
// The object's record-list interface, or null.
CComPtr<IObjectList> QueryObjectList(IFrameworkObject* object);
