// The drop source of a text drag: ends the drag on Esc (cancel) or when the left button is let go
// (drop), and tells the drag's events about each step.
#pragma once

#include "framework/ApartmentObject.h"
#include "framework/TextDragEvents.h"
#include "platform/win32/OleDragDrop.h"

class CDropSource : public CApartmentObject<IDropSource> {
 public:
  explicit CDropSource(ITextDragEvents* events) : events_(events) {}

  HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  CComPtr<ITextDragEvents> events_;
};
