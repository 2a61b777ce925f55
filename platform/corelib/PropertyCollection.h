// The core library's keyed property collection: typed values under 32-bit keys. It is the payload
// and result of every vault command and the body of every vault record.
//
// Reads are typed: a getter answers true only for a value of its own type (see FrameworkValueType),
// and leaves the out value untouched otherwise. Setting a key replaces its value (and type) and
// keeps the key's place; new keys go to the end, so keys come back in the order first set.
// Texts and bytes are wiped when replaced, removed or destroyed. Thread-safe.
#pragma once

#include "platform/corelib/ByteBuffer.h"
#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/FrameworkValueType.h"

struct IPropertyCollection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("9958D891-C319-4C6C-BEB9-F9BFB37EA493");
  virtual DWORD GetCount() = 0;
  // Key of the property at `index` (0 up to the count); false out of range.
  virtual bool GetKeyAt(DWORD index, DWORD* key) = 0;
  virtual bool HasKey(DWORD key) = 0;
  // FW_TYPE_NONE when there is no value under the key.
  virtual DWORD GetValueType(DWORD key) = 0;
  // False when the key was not there.
  virtual bool Remove(DWORD key) = 0;
  virtual void RemoveAll() = 0;

  virtual bool SetBool(DWORD key, bool value) = 0;
  // Null text is refused.
  virtual bool SetString(DWORD key, const char16_t* text) = 0;
  // The counted form: the whole BSTR, zero characters included; a null BSTR is the empty text.
  virtual bool SetBstr(DWORD key, BSTR text) = 0;
  virtual bool SetGuid(DWORD key, REFGUID id) = 0;
  virtual bool SetDword(DWORD key, DWORD value) = 0;
  virtual bool SetLong(DWORD key, LONG value) = 0;
  virtual bool SetQword(DWORD key, ULONGLONG value) = 0;
  // Null data only with size 0; at most kMaxByteBufferSize bytes.
  virtual bool SetBinary(DWORD key, const BYTE* data, DWORD size) = 0;
  // Holds a counted reference; a null object is refused.
  virtual bool SetObject(DWORD key, IFrameworkObject* object) = 0;

  // 1 or 0.
  virtual bool GetBool(DWORD key, BYTE* value) = 0;
  // A new BSTR the caller frees (a CComBSTR's & slot will do).
  virtual bool GetString(DWORD key, BSTR* text) = 0;
  virtual bool GetBstr(DWORD key, BSTR* text) = 0;
  virtual bool GetGuid(DWORD key, GUID* id) = 0;
  virtual bool GetDword(DWORD key, DWORD* value) = 0;
  virtual bool GetLong(DWORD key, LONG* value) = 0;
  virtual bool GetQword(DWORD key, ULONGLONG* value) = 0;
  // Replaces the buffer's content with the bytes and rewinds it.
  virtual bool GetBinary(DWORD key, IByteBuffer* buffer) = 0;
  // The stored object as interface `iid` (the zero id: its root), counted.
  virtual bool GetObject(DWORD key, REFIID iid, void** out) = 0;
};

// The collection's copy interface: takes over every property of another collection.
struct IPropertyCollectionCopy : IFrameworkObject {
  static constexpr IID iid = MakeGuid("BA592838-A334-47FD-A894-B0F4691BB38C");
  // Replaces this collection's properties with those of `source` (objects are shared, everything
  // else copied). False, with nothing changed, when `source` is not a property collection.
  virtual bool CopyFrom(IFrameworkObject* source) = 0;
};

// A new empty collection; null when memory runs out.
CComPtr<IPropertyCollection> CreatePropertyCollection();
