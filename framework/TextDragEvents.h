// How a text drag reports its course to whoever started it. Called on the thread that runs the drag.
#pragma once

#include "platform/win32/Unknown.h"

struct ITextDragEvents : IUnknown {
  static constexpr IID iid = MakeGuid("6E1B0C4D-92A7-4B35-8F0E-3D5A71C2E964");
  // The left button is still down.
  virtual void OnDragContinue(BOOL escapePressed, BOOL buttonDown) = 0;
  // The button was released: the drag ends with a drop.
  virtual void OnDrop(BOOL escapePressed, BOOL buttonDown) = 0;
  // Esc was pressed: the drag is cancelled.
  virtual void OnDragCancel(BOOL escapePressed, DWORD keyState) = 0;
  // The drag ended without a failure, after a drop or a cancel.
  virtual void OnDragComplete() = 0;
};
