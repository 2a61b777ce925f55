// The statistics data store's command protocol: its channel, the write command and its keys.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

constexpr char16_t kDataStoreChannelName[] = u"g_zuQvrDSCommandChannel";
// The data store's module; a service of the machine, it runs as LocalSystem.
constexpr char16_t kDataStoreModule[] = u"%INSTALLDIR64%\\zuQvrDS.dll";

constexpr GUID CMDID_STATSSERVER_WRITEREQUEST = MakeGuid("03DE1BB2-25B0-431E-B60E-BB8EE7FA6071");

constexpr DWORD STATSKEY_VAULTID = 1;  // string object
constexpr DWORD STATSKEY_NAME = 2;     // string object
constexpr DWORD STATSKEY_DATE = 3;     // u32 YYYYMMDD
constexpr DWORD STATSKEY_MODE = 4;     // u32
constexpr DWORD STATSKEY_VALUE = 5;    // u32

constexpr DWORD STATS_MODE_SET = 0;  // the counter's current value
constexpr DWORD STATS_MODE_ADD = 1;  // added to the event counter
