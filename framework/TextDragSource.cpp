/*
 * Runs a modal OLE drag of a text and, on request, copies part of a window into a framed bitmap to
 * serve as the drag image. A caller with an image first calls SetDragImageFromWindow, which
 * remembers window and rectangle, then StartTextDragWithImage; StartTextDrag goes without one.
 * Both start functions park the events in events_ and call Drag, which takes them out again and
 * hands them to the drop source. The flag dragging_ keeps a second drag from starting while one
 * runs. OLE is initialised only after a call reports that the thread lacks it.
 */
#include "framework/TextDragSource.h"

#include <algorithm>
#include <new>

#include "framework/DataObject.h"
#include "framework/DropSource.h"
#include "framework/Trace.h"
#include "platform/win32/LastError.h"
#include "platform/win32/OleDragDrop.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0A7F3D92-C84B-4E16-B5A0-9E21D6F47C38");
constexpr COLORREF kFrameColour = RGB(255, 179, 55);

}  // namespace

CTextDragSource::~CTextDragSource() {
  // OleUninitialize must balance a successful OleInitialize on the same thread, so this object has
  // to be destroyed on the thread that ran the drag.
  if (oleInitialized_) OleUninitialize();
  events_.Reset();
}

bool CTextDragSource::InitializeOle() {
  // Returning false on a second call limits the callers' retries: they repeat a failed call only
  // when this one has just changed something.
  if (oleInitialized_) return false;
  const HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    return false;
  }
  oleInitialized_ = true;
  return true;
}

HRESULT CTextDragSource::Drag(const char16_t* text, HBITMAP image) {
  if (!text) return E_INVALIDARG;
  if (dragging_) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_FAIL;
  }
  // The events are the current drag's only, also when it fails before it starts: an owner that
  // holds this object and is the events would otherwise keep itself alive.
  CComPtr<ITextDragEvents> events = std::move(events_);
  CComPtr<IDropSource> dropSource = CComPtr<IDropSource>::Adopt(new (std::nothrow) CDropSource(events));
  if (!dropSource) return E_OUTOFMEMORY;
  CComPtr<IDataObject> data;
  HRESULT hr = CreateTextDataObject(text, data.Put());
  if (FAILED(hr)) return hr;
  if (!data) return E_FAIL;

  // An image counts only once SetDragImageFromWindow has kept a window; otherwise the drag runs
  // without it.
  if (image && imageWindow_) {
    CComPtr<IDragSourceHelper> helper;
    hr = CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IDragSourceHelper::iid, helper.Out());
    // The helper needs COM as the drag needs OLE: a thread without it gets it here, once.
    if (hr == CO_E_NOTINITIALIZED && InitializeOle())
      hr = CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IDragSourceHelper::iid, helper.Out());
    if (FAILED(hr) || !helper) {
      KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
      return FAILED(hr) ? hr : E_FAIL;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(imageWindow_, &cursor);
    SHDRAGIMAGE dragImage;
    dragImage.sizeDragImage = {imageRect_.right - imageRect_.left, imageRect_.bottom - imageRect_.top};
    dragImage.ptOffset = {cursor.x - imageRect_.left, cursor.y - imageRect_.top};
    dragImage.hbmpDragImage = image;
    // The system's window background is the colour key, so pixels of that colour are treated as
    // transparent in the drag image.
    dragImage.crColorKey = GetSysColor(COLOR_WINDOW);
    hr = helper->InitializeFromBitmap(&dragImage, data);
    if (FAILED(hr)) KV_TRACE_WARNING(kTraceId, 22, static_cast<uint32_t>(hr));  // the default image then
  }

  // DoDragDrop runs a message loop until the drag ends, so the popup's own handlers can run
  // meanwhile and ask for another drag; the flag makes Drag refuse it.
  dragging_ = true;
  DWORD effect = DROPEFFECT_NONE;
  // Only copying is offered, so a target cannot ask for the source text to be moved. A cancel
  // comes back as the success code DRAGDROP_S_CANCEL and does not enter the failure branch below.
  hr = DoDragDrop(data, dropSource, DROPEFFECT_COPY, &effect);
  if (hr == CO_E_NOTINITIALIZED && InitializeOle()) {
    hr = DoDragDrop(data, dropSource, DROPEFFECT_COPY, &effect);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
  }
  if (FAILED(hr)) {
    dragging_ = false;
    KV_TRACE_ERROR(kTraceId, 24, static_cast<uint32_t>(hr));
    return hr;
  }
  // The flag is still set during this call, so a new drag started from inside OnDragComplete is
  // refused.
  if (events) events->OnDragComplete();
  dragging_ = false;
  return hr;
}

HRESULT StartTextDrag(CTextDragSource& source, const char16_t* text, ITextDragEvents* events) {
  if (!text || !events) return E_INVALIDARG;
  if (source.dragging_) return source.Drag(text, nullptr);  // refused, the running drag's events kept
  source.events_ = events;
  return source.Drag(text, nullptr);
}

HRESULT StartTextDragWithImage(CTextDragSource& source, const char16_t* text, HBITMAP* image,
                               ITextDragEvents* events) {
  if (!text || !events || !image || !*image) return E_INVALIDARG;
  if (source.dragging_) return source.Drag(text, *image);
  source.events_ = events;
  return source.Drag(text, *image);
}

HRESULT CTextDragSource::SetDragImageFromWindow(HWND window, const RECT& rect, HBITMAP* image) {
  if (!image) return E_POINTER;
  *image = nullptr;
  LONG width = rect.right - rect.left;
  LONG height = rect.bottom - rect.top;
  if (!IsWindow(window) || width <= 0 || height <= 0) {
    KV_TRACE_ERROR(kTraceId, 30, width, height);
    return E_INVALIDARG;
  }
  imageWindow_ = window;
  imageRect_ = {rect.left, rect.top, rect.left + width, rect.top + height};
  RECT windowRect{};
  GetWindowRect(window, &windowRect);
  const LONG windowWidth = windowRect.right - windowRect.left;
  const LONG windowHeight = windowRect.bottom - windowRect.top;
  width = std::min(width, windowWidth);
  height = std::min(height, windowHeight);
  // The region must lie inside the window: its own size, both in the window's coordinates.
  if (width <= 0 || height <= 0 || rect.left + width > windowWidth || rect.top + height > windowHeight) {
    // For example, left 250 and width 100 in a window 300 wide end at 350, past the right edge,
    // and are refused.
    KV_TRACE_ERROR(kTraceId, 31, width, height);
    return E_INVALIDARG;
  }
  // A window DC has its origin at the window's top left corner, title bar and borders included,
  // which is why the rectangle is in window coordinates. Each later step depends on the one
  // before, so any failure ends with copied false.
  HDC windowDc = GetWindowDC(window);
  HDC memoryDc = windowDc ? CreateCompatibleDC(windowDc) : nullptr;
  HBITMAP bitmap = memoryDc ? CreateCompatibleBitmap(windowDc, width, height) : nullptr;
  HGDIOBJ oldBitmap = bitmap ? SelectObject(memoryDc, bitmap) : nullptr;
  bool copied = oldBitmap && BitBlt(memoryDc, 0, 0, width, height, windowDc, rect.left, rect.top, SRCCOPY);
  if (copied) {
    HPEN pen = CreatePen(PS_SOLID, 1, kFrameColour);
    HGDIOBJ oldPen = pen ? SelectObject(memoryDc, pen) : nullptr;
    // The null brush leaves the copied pixels inside the frame alone; the default brush would
    // paint them white.
    HGDIOBJ oldBrush = SelectObject(memoryDc, GetStockObject(NULL_BRUSH));
    Rectangle(memoryDc, 0, 0, width, height);
    // Rectangle leaves out its right and bottom bounds: at width 50 the first call draws columns 0
    // and 49, this one 1 and 48, which makes the frame two pixels wide.
    Rectangle(memoryDc, 1, 1, width - 1, height - 1);
    if (oldBrush) SelectObject(memoryDc, oldBrush);
    if (oldPen) SelectObject(memoryDc, oldPen);
    if (pen) DeleteObject(pen);
  }
  // Read before the clean-up calls, which could overwrite the error of the failed copy.
  const uint32_t error = GetLastError();
  // The bitmap must leave the memory DC before it is handed out or deleted, as GDI does not delete
  // a bitmap that is still selected.
  if (oldBitmap) SelectObject(memoryDc, oldBitmap);
  if (memoryDc) DeleteDC(memoryDc);
  if (windowDc) ReleaseDC(window, windowDc);
  if (!copied) {
    KV_TRACE_ERROR(kTraceId, 32, error);
    if (bitmap) DeleteObject(bitmap);
    return E_FAIL;
  }
  *image = bitmap;
  return S_OK;
}
