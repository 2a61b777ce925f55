// Type codes of the values in property collections and object lists, as the core library numbers
// them (readers branch on them).
#pragma once

#include "platform/win32/WinTypes.h"

enum FrameworkValueType : DWORD {
  FW_TYPE_NONE = 0,     // no value under the key or index
  FW_TYPE_BOOL = 1,     // one byte, 0 or 1
  FW_TYPE_LONG = 6,     // signed 32-bit
  FW_TYPE_DWORD = 7,    // unsigned 32-bit
  FW_TYPE_QWORD = 8,    // unsigned 64-bit
  FW_TYPE_OBJECT = 9,   // counted framework object
  FW_TYPE_BSTR = 13,    // counted text (may hold zero characters inside)
  FW_TYPE_STRING = 14,  // text up to its terminator
  FW_TYPE_BINARY = 15,  // bytes
  FW_TYPE_GUID = 16,    // 16-byte identifier
};
