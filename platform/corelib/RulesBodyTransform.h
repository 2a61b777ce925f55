// Stand-in of the framework component that transforms rules-file bodies (body bit 30): the stored
// payload is zlib-deflated and Transform inflates it. Made through the core library's object
// factory once RegisterRulesBodyTransform has run (module start-up, the compiler, tests).
#pragma once

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkCodes.h"

constexpr CLSID CLSID_RulesBodyTransform = MakeGuid("C779530C-65CE-4BBB-8854-A2F20EB1E9CD");

// Framework result codes. Both operations read the input from its position to its end and
// replace the output's content (rewound).
struct IRulesBodyTransform : IFrameworkObject {
  static constexpr IID iid = MakeGuid("637B99C8-7E6F-410D-8F4B-38A555364048");
  // The inverse, for the tool that writes rules files: deflates the input.
  virtual HRESULT Encode(IByteBuffer* input, IByteBuffer* output) = 0;
  // The most bytes Transform gives back (kDefaultTransformOutputLimit at first): a small damaged
  // or hostile payload must not inflate into gigabytes.
  virtual HRESULT SetOutputLimit(DWORD bytes) = 0;
  // Inflates the input. FW_E_BAD_FORMAT for anything but one whole zlib stream, FW_E_OUTOFMEMORY
  // past the output limit; the output is left empty on failure.
  virtual HRESULT Transform(IByteBuffer* input, IByteBuffer* output) = 0;
};

constexpr DWORD kDefaultTransformOutputLimit = 64u << 20;

void RegisterRulesBodyTransform();
void UnregisterRulesBodyTransform();
