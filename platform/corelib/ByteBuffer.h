// The core library's byte buffer: a growable run of bytes with a read and write position, used for
// protected vault fields and for the rules file's sheet bodies. Its bytes are wiped when replaced
// or destroyed.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IByteBuffer : IFrameworkObject {
  static constexpr IID iid = MakeGuid("80BE54EB-9796-49E6-A943-10FA630E2719");
  // Replaces the content and rewinds; null data is allowed only with size 0.
  virtual bool Assign(const BYTE* data, DWORD size) = 0;
  // Writes at the position (overwriting, then growing) and moves the position past the bytes.
  virtual bool Write(const BYTE* data, DWORD size) = 0;
  virtual void Rewind() = 0;
  // Copies up to `size` bytes from the position and moves past them; answers how many were copied.
  virtual DWORD Read(BYTE* out, DWORD size) = 0;
  virtual DWORD GetSize() = 0;
  virtual DWORD GetPosition() = 0;
  // The content (null when empty); valid until the next change.
  virtual const BYTE* GetData() = 0;
  virtual void Clear() = 0;
};

// The largest buffer the library makes (1 GiB); larger requests are refused.
constexpr DWORD kMaxByteBufferSize = 0x40000000;

CComPtr<IByteBuffer> CreateByteBuffer();
