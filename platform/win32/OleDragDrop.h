// OLE drag and drop on the simulated desktop. DoDragDrop runs the modal drag loop on the calling
// thread over the input that tests and the simulator script (the button held at a point, Esc, the
// button released at a point); the windows registered as drop targets get the drag as OLE hands it
// to them (enter, over, leave, drop). The shell's drag-image helper, made by CoCreateInstance,
// keeps what it was given and attaches its image to the data object, as the shell does.
#pragma once

#include <vector>

#include "platform/win32/Gdi.h"
#include "platform/win32/Ole.h"

constexpr HRESULT DRAGDROP_S_DROP = MakeHr(0x00040100);
constexpr HRESULT DRAGDROP_S_CANCEL = MakeHr(0x00040101);
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = MakeHr(0x00040102);
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = MakeHr(0x80040100);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = MakeHr(0x80040101);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = MakeHr(0x80040102);

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;

constexpr DWORD MK_LBUTTON = 0x0001;
constexpr DWORD MK_RBUTTON = 0x0002;

struct POINTL {
  LONG x;
  LONG y;
};

struct IDropSource : IUnknown {
  static constexpr IID iid = MakeGuid("00000121-0000-0000-C000-000000000046");
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;
};

struct IDropTarget : IUnknown {
  static constexpr IID iid = MakeGuid("00000122-0000-0000-C000-000000000046");
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

// Runs a drag until the source ends it: S_OK from QueryContinueDrag goes on (the target under the
// cursor is told, the source gets GiveFeedback), DRAGDROP_S_DROP drops on the target under the
// cursor when it accepts one of `okEffects` (`effect` gets what it did, DROPEFFECT_NONE without a
// target) and is returned, DRAGDROP_S_CANCEL or a failure leaves the target and is returned.
// E_INVALIDARG for a null argument; CO_E_NOTINITIALIZED on a thread without OLE.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
// The window's drop target (held until revoked or the window is gone).
HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
HRESULT RevokeDragDrop(HWND window);

// The user's input during drags, taken in order by the drag loops (one step per poll). Hold and
// Release move the cursor to `point` first. When the script runs out the button is let go where
// the cursor is; a source that will not end the drag then is cancelled after 64 more polls.
struct DragInput {
  enum Kind { Hold, Escape, Release };
  Kind kind;
  POINT point{};
};
void ScriptDragInput(std::vector<DragInput> steps);  // after what is left
size_t PendingDragInput();

// What each drag did, for tests and the simulator.
struct DragRecord {
  HRESULT result = S_OK;
  DWORD effect = DROPEFFECT_NONE;
  HWND target = nullptr;  // the window that took the drop
  POINT point{};          // the cursor when the drag ended
  ULONG polls = 0;
};
std::vector<DragRecord> DragLog();

// The shell's drag-image helper.
constexpr CLSID CLSID_DragDropHelper = MakeGuid("4657278A-411B-11D2-839A-00C04FD918D0");

struct SHDRAGIMAGE {
  SIZE sizeDragImage;
  POINT ptOffset;
  HBITMAP hbmpDragImage;
  COLORREF crColorKey;
};

// The message the helper sends a window to ask for its drag image (lParam: the SHDRAGIMAGE to fill;
// nonzero: filled). The bitmap stays the window's.
constexpr UINT DI_GETDRAGIMAGE = 0xC0A2;

struct IDragSourceHelper : IUnknown {
  static constexpr IID iid = MakeGuid("DE5BF786-477A-11D2-839D-00C04FD918D0");
  virtual HRESULT InitializeFromBitmap(SHDRAGIMAGE* image, IDataObject* data) = 0;
  virtual HRESULT InitializeFromWindow(HWND window, POINT* point, IDataObject* data) = 0;
};

// The format under which the helper attaches the image to the data object (SetData, handing the
// block over).
constexpr CLIPFORMAT CF_DRAGIMAGEBITS = 0xC0A1;

// What a helper was given: the image's size, offset and colour key, and a copy of its bitmap's
// pixels (the bitmap stays the caller's).
struct DragImageRecord {
  SIZE size{};
  POINT offset{};
  COLORREF colorKey = 0;
  LONG width = 0;
  LONG height = 0;
  std::vector<COLORREF> pixels;  // rows from the top
};
std::vector<DragImageRecord> DragImages();

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
// Creates an object of a class the platform serves: the drag-image helper. CO_E_NOTINITIALIZED on
// a thread without COM, CLASS_E_NOAGGREGATION with an outer object, REGDB_E_CLASSNOTREG for another
// class or a context without in-process servers, E_NOINTERFACE for another interface.
HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** out);

// Forgets the script, the targets, the drags and the images.
void ResetDragDrop();
