// The connection to the profile server of the vault service (zuActMgr) in the user's session: the
// channel "ZU_PS_{55DBA8A2-...}_<session>", opened once more after making sure the service is
// loaded; the service check through the framework's service manager (kxSvc.dll); the install
// toolbox's force-load; and the record-list accessors every reader uses.
//
// The channel carries vault passwords, so a channel is used only when the broker reports that its
// peer is the vault service module running as the current user.
#pragma once

#include <string>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"

constexpr char16_t kVaultServiceModule[] = u"%INSTALLDIR64%\\zuActMgr.dll";
constexpr char16_t kVaultServiceFileName[] = u"zuactmgr.dll";
constexpr char16_t kVaultServiceDisplayName[] = u"KPX Kivora Service";
constexpr char16_t kUserSessionGroupName[] = u"usersession";

constexpr HRESULT HR_SERVICE_NOT_READY = MakeHr(0x80070015);  // the plug-in runs in the service's host
constexpr HRESULT HR_IN_PRODUCT_SILO = MakeHr(0x8007139F);    // force-load inside a product silo
constexpr HRESULT HR_NO_FORCE_LOADER = MakeHr(0x80080001);    // the force-load object is missing

// 0 with an open, checked channel; PS_E_UNAVAILABLE when it cannot be opened after the retry;
// E_ACCESSDENIED when the peer serving it is not the current user's vault service; E_FAIL or
// E_OUTOFMEMORY on local failures.
HRESULT ConnectProfileServer(IIpcChannel** channel);

// 0 when the vault service is in every "usersession" group (or was just added to one); 1 (S_FALSE)
// in check-only mode when a group lacks it, and in either mode when there is no such group.
HRESULT EnsureProfileService(bool checkOnly);
// True only when the check-only ensure answers exactly 0.
bool IsProfileServiceLoaded();
bool IsServiceForceLoadNeeded();
HRESULT ForceLoadService();
bool IsProductSilo();
// The file name (without folder) of the process's executable.
bool GetHostProcessFileName(std::u16string& fileName);

// Entry `index` of a record list as a collection, or list value `key` of a collection as a list.
// The out value is released first; false when there is no such entry or it is of another kind.
bool GetPropertyCollectionAt(IObjectList* list, DWORD index, CComPtr<IPropertyCollection>& out);
bool GetObjectListAt(IObjectList* list, DWORD index, CComPtr<IObjectList>& out);
bool GetPropertyCollectionAt(IPropertyCollection* collection, DWORD key, CComPtr<IPropertyCollection>& out);
bool GetObjectListAt(IPropertyCollection* collection, DWORD key, CComPtr<IObjectList>& out);
