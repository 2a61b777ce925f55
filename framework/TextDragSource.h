// A popup's text drags: at most one at a time, with an optional drag image taken from one of its
// windows, reported to the caller through ITextDragEvents. OLE is initialised here only when a
// drag finds the thread without it, and stays so until this object goes.
#pragma once

#include "framework/TextDragEvents.h"
#include "platform/win32/Gdi.h"

class CTextDragSource {
 public:
  CTextDragSource() = default;
  ~CTextDragSource();
  CTextDragSource(const CTextDragSource&) = delete;
  CTextDragSource& operator=(const CTextDragSource&) = delete;

  // A copy of `rect` (in the window's coordinates) of the window, framed two pixels wide in
  // RGB(255, 179, 55); the bitmap is the caller's. The window and rectangle are kept for the drag.
  // E_INVALIDARG for no window, an empty rectangle or one outside the window; E_FAIL when the copy fails.
  HRESULT SetDragImageFromWindow(HWND window, const RECT& rect, HBITMAP* image);

  bool IsDragging() const { return dragging_; }
  bool OleInitializedHere() const { return oleInitialized_; }

 private:
  friend HRESULT StartTextDrag(CTextDragSource& source, const char16_t* text, ITextDragEvents* events);
  friend HRESULT StartTextDragWithImage(CTextDragSource& source, const char16_t* text, HBITMAP* image,
                                        ITextDragEvents* events);
  HRESULT Drag(const char16_t* text, HBITMAP image);
  // Once per object: the thread had no OLE.
  bool InitializeOle();

  bool oleInitialized_ = false;
  RECT imageRect_{};
  HWND imageWindow_ = nullptr;
  bool dragging_ = false;
  CComPtr<ITextDragEvents> events_;  // the next drag's, taken by it when it starts
};

// Runs a drag of `text` (returns when it has ended): DRAGDROP_S_DROP or DRAGDROP_S_CANCEL, after
// OnDragComplete. E_INVALIDARG for a null text or events, E_FAIL while a drag runs, else the
// failure of the data object, the drag-image helper or the drag.
HRESULT StartTextDrag(CTextDragSource& source, const char16_t* text, ITextDragEvents* events);
// As StartTextDrag, with `*image` (not null) as the drag image of the kept window and rectangle.
HRESULT StartTextDragWithImage(CTextDragSource& source, const char16_t* text, HBITMAP* image,
                               ITextDragEvents* events);
