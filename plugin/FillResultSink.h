// How the form-filling engines report a fill to the plug-in instance.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

enum FillKind : UINT {
  FILL_KIND_NONE = 0,
  FILL_KIND_LOGIN = 1,
  FILL_KIND_WALLET = 2,  // a card, an identity or a bank account
};

// One fill's outcome, as the engine hands it over.
struct IFillResult : IFrameworkObject {
  static constexpr IID iid = MakeGuid("637C9D3D-FDFD-439D-A2D5-1FF7BADD5BAB");
  virtual HRESULT GetFillKind(UINT* kind) = 0;
  virtual HRESULT GetSucceeded(BOOL* succeeded) = 0;
  // Whether the fill asks for the logging-status notice.
  virtual HRESULT GetShowStatus(BOOL* show) = 0;
};

struct IFillResultSink : IFrameworkObject {
  static constexpr IID iid = MakeGuid("8D2C4A71-5E93-4B06-A1F8-3C97E0B5D246");
  virtual HRESULT OnFillResult(IFillResult* result) = 0;
  virtual HRESULT OnFillCompleted(BOOL succeeded, UINT kind, BOOL showStatus) = 0;
};
