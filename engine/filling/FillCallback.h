// How a fill engine reports a fill's outcome; the plug-in instance implements it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct FillCompletionResult;

// Which fill operation reported.
enum FillMode : uint32_t {
  FILL_MODE_NONE = 0,
  FILL_MODE_FORM = 1,   // a login record into a login form
  FILL_MODE_DATA = 2,   // a card, an identity or a bank account
  FILL_MODE_FIELD = 3,  // one text into one input
};

struct IFillCallback : IFrameworkObject {
  static constexpr IID iid = MakeGuid("8D2C4A71-5E93-4B06-A1F8-3C97E0B5D246");
  // The page-object engine, when its fill completed.
  virtual HRESULT OnFillComplete(FillCompletionResult* result) = 0;
  // The Chrome engine, at once after writing.
  virtual HRESULT OnFillDone(uint8_t filled, uint32_t mode, uint8_t submit) = 0;
};
