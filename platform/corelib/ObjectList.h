// The core library's ordered list of typed items: counted objects (record collections, strings,
// groups), 32-bit numbers and texts. Record lists of every vault command are such lists.
// Indexes run from 0 to the count; an index out of range is refused, never followed. Thread-safe.
#pragma once

#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/FrameworkValueType.h"

struct IObjectList : IFrameworkObject {
  static constexpr IID iid = MakeGuid("740AB61D-8B4A-46CC-9D82-86F72E055477");
  virtual DWORD GetCount() = 0;
  // Length in characters of a text item; -1 for any other item or index.
  virtual LONG GetItemLength(DWORD index) = 0;
  // FW_TYPE_OBJECT, FW_TYPE_DWORD or FW_TYPE_STRING; FW_TYPE_NONE out of range.
  virtual DWORD GetItemType(DWORD index) = 0;
  // Copies a text item with its terminator into a buffer of `length` characters (at least the item
  // length + 1); false otherwise, with the buffer untouched.
  virtual bool GetString(DWORD index, char16_t* buffer, DWORD length) = 0;
  virtual bool GetDword(DWORD index, DWORD* value) = 0;
  // The object item at `index`, counted; false for a missing or non-object item.
  virtual bool GetAt(DWORD index, IFrameworkObject** object) = 0;
  // Object items hold a counted reference; null objects are refused.
  virtual bool Append(IFrameworkObject* object) = 0;
  // Inserts before `index`; an index equal to the count appends.
  virtual bool InsertAt(DWORD index, IFrameworkObject* object) = 0;
  virtual bool RemoveAt(DWORD index) = 0;
  virtual bool AppendDword(DWORD value) = 0;
  // Null text is refused.
  virtual bool AppendString(const char16_t* text) = 0;
  virtual void RemoveAll() = 0;
};

// A new empty list; null when memory runs out.
CComPtr<IObjectList> CreateObjectList();
