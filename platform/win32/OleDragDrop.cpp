/*
 * Runs a modal drag loop over scripted input and stands in for the shell's drag-image helper. Each
 * poll of the loop takes one input step, moves the cursor, asks the drop source whether to go on,
 * and passes the position to a tracker that tells the registered window under the cursor about
 * enter, over, leave or drop. Registrations, script, drag log and image records share one state
 * behind one mutex, so registering, scripting and reading results work from separate calls. A
 * window must be registered before a drag can reach it, and the thread needs COM initialised
 * before a drag or a helper is started.
 */
#include "platform/win32/OleDragDrop.h"

#include <deque>
#include <atomic>
#include <map>
#include <new>
#include <mutex>

#include "platform/win32/ProcessWide.h"

namespace {

// Unscripted polls tolerated in one drag; the 65th cancels it, so a source that keeps answering
// S_OK cannot hang the loop.
constexpr ULONG kIdlePollLimit = 64;

// The one lock guards all four containers. std::mutex is not recursive, so code that holds it must
// not call another function here that takes it.
struct DragDropState {
  std::mutex lock;
  std::map<HWND, CComPtr<IDropTarget>> targets;
  std::deque<DragInput> script;
  std::vector<DragRecord> log;
  std::vector<DragImageRecord> images;
};
DragDropState& State() { return ProcessWide<DragDropState>(); }

using Lock = std::lock_guard<std::mutex>;

// The registered target of the window under the point or of the nearest window above it.
std::pair<HWND, CComPtr<IDropTarget>> TargetAt(POINT point) {
  // The lock is taken anew for each window and dropped before GetParent. The returned smart
  // pointer holds its own reference, so the target stays alive through the calls made on it even
  // if it is revoked meanwhile.
  for (HWND window = WindowFromPoint(point); window; window = GetParent(window)) {
    DragDropState& s = State();
    Lock lock(s.lock);
    auto it = s.targets.find(window);
    if (it != s.targets.end()) return {window, it->second};
  }
  return {nullptr, nullptr};
}

// The next step of the script; once it has run out, the button is let go where the cursor is.
DragInput NextInput(bool* scripted) {
  DragDropState& s = State();
  Lock lock(s.lock);
  *scripted = !s.script.empty();
  if (s.script.empty()) {
    POINT cursor{};
    GetCursorPos(&cursor);
    return {DragInput::Release, cursor};
  }
  DragInput step = s.script.front();
  s.script.pop_front();
  return step;
}

// The target under the cursor as the drag moves: leave the old one, enter the new one, or move over it.
class DragTracker {
 public:
  // The data object is kept as a plain pointer: DoDragDrop holds the reference and must outlive
  // the tracker.
  DragTracker(IDataObject* data, DWORD okEffects) : data_(data), okEffects_(okEffects) {}

  // Returns the effect agreed with the target, which is also kept for Drop. A change of window
  // sends DragLeave to the old target before DragEnter to the new one; the same window gets
  // DragOver.
  DWORD MoveTo(POINT cursor, DWORD keyState) {
    auto [window, target] = TargetAt(cursor);
    const POINTL at{cursor.x, cursor.y};
    if (window != window_) {
      Leave();
      window_ = window;
      target_ = target;
      // The effect is in and out: the target reads what the source allows and writes what it
      // picks, so it is reset before each call.
      effect_ = okEffects_;
      if (target_ && FAILED(target_->DragEnter(data_, keyState, at, &effect_))) effect_ = DROPEFFECT_NONE;
    } else if (target_) {
      effect_ = okEffects_;
      if (FAILED(target_->DragOver(keyState, at, &effect_))) effect_ = DROPEFFECT_NONE;
    }
    if (!target_) effect_ = DROPEFFECT_NONE;
    // A target may answer with more than was offered. With copy and move allowed (3), an answer of
    // copy and link (5) leaves 5 & 3 = 1, copy.
    effect_ &= okEffects_;
    return effect_;
  }

  void Leave() {
    if (target_) target_->DragLeave();
    target_.Reset();
    window_ = nullptr;
    effect_ = DROPEFFECT_NONE;
  }

  // The drop on the target under the cursor when it accepts one of the effects; else it is left.
  HWND Drop(POINT cursor, DWORD keyState, DWORD* effect) {
    *effect = DROPEFFECT_NONE;
    if (!target_ || effect_ == DROPEFFECT_NONE) {
      Leave();
      return nullptr;
    }
    // The target starts from the effect agreed at the last move and may change it in Drop; the
    // result is masked again with the allowed effects.
    DWORD done = effect_;
    HWND window = window_;
    // Emptying the tracker first means that no DragLeave can follow the Drop, since a target gets
    // one or the other.
    CComPtr<IDropTarget> target = std::move(target_);
    window_ = nullptr;
    if (FAILED(target->Drop(data_, keyState, POINTL{cursor.x, cursor.y}, &done))) return nullptr;
    *effect = done & okEffects_;
    return window;
  }

 private:
  IDataObject* data_;
  DWORD okEffects_;
  HWND window_ = nullptr;
  CComPtr<IDropTarget> target_;
  DWORD effect_ = DROPEFFECT_NONE;
};

void Log(const DragRecord& record) {
  DragDropState& s = State();
  Lock lock(s.lock);
  s.log.push_back(record);
}

// Reads a bitmap's pixels through a memory context of its own; none while it is selected elsewhere.
std::vector<COLORREF> PixelsOf(HBITMAP bitmap, LONG width, LONG height) {
  std::vector<COLORREF> pixels;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return pixels;
  // SelectObject gives null when the bitmap cannot be selected, and the result is then empty. The
  // old object goes back before the context is deleted.
  if (HGDIOBJ old = SelectObject(dc, bitmap)) {
    pixels.reserve(static_cast<size_t>(width) * height);
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x) pixels.push_back(GetPixel(dc, x, y));
    SelectObject(dc, old);
  }
  DeleteDC(dc);
  return pixels;
}

// The count starts at zero, so the creator must take a reference before anything else. The
// destructor is private, which leaves Release as the way to destroy a helper.
class CDragDropHelper : public IDragSourceHelper {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null IID is accepted like IUnknown and gives the helper interface.
    if (!iid.IsNull() && iid != IID_IUnknown && iid != IDragSourceHelper::iid) return E_NOINTERFACE;
    *out = static_cast<IDragSourceHelper*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  // Checks the bitmap, copies its pixels, then attaches the SHDRAGIMAGE to the data object. The
  // image is recorded only after SetData succeeds, so a refused one leaves no trace in DragImages.
  HRESULT InitializeFromBitmap(SHDRAGIMAGE* image, IDataObject* data) override {
    if (!image || !data) return E_INVALIDARG;
    BITMAP info{};
    if (!image->hbmpDragImage || GetObjectW(image->hbmpDragImage, sizeof(info), &info) != sizeof(info))
      return E_INVALIDARG;
    DragImageRecord record;
    record.size = image->sizeDragImage;
    record.offset = image->ptOffset;
    record.colorKey = image->crColorKey;
    record.width = info.bmWidth;
    record.height = info.bmHeight;
    record.pixels = PixelsOf(image->hbmpDragImage, info.bmWidth, info.bmHeight);
    // The image travels with the data object: a block of its own, handed over to the object.
    FORMATETC format;
    format.cfFormat = CF_DRAGIMAGEBITS;
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GMEM_FIXED, sizeof(SHDRAGIMAGE));
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    *static_cast<SHDRAGIMAGE*>(GlobalLock(medium.hGlobal)) = *image;
    GlobalUnlock(medium.hGlobal);
    // TRUE hands the block to the data object, but only on success; after a failure it still
    // belongs here and is freed below.
    const HRESULT hr = data->SetData(&format, &medium, TRUE);
    if (FAILED(hr)) {
      GlobalFree(medium.hGlobal);
      return hr;
    }
    DragDropState& s = State();
    Lock lock(s.lock);
    s.images.push_back(std::move(record));
    return S_OK;
  }
  // The window draws its own image; the offset is where the cursor is in it, when given.
  HRESULT InitializeFromWindow(HWND window, POINT* point, IDataObject* data) override {
    if (!data || !IsWindow(window)) return E_INVALIDARG;
    SHDRAGIMAGE image{};
    if (!SendMessageW(window, DI_GETDRAGIMAGE, 0, reinterpret_cast<LPARAM>(&image)) || !image.hbmpDragImage)
      return E_FAIL;
    if (point) image.ptOffset = *point;
    return InitializeFromBitmap(&image, data);
  }

 private:
  virtual ~CDragDropHelper() = default;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

// The result is the source's final answer, or DRAGDROP_S_CANCEL when the idle limit ends the loop.
// The effect is set to none up front, so it stays none unless a drop succeeds.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  *effect = DROPEFFECT_NONE;
  CComPtr<IDataObject> heldData(data);  // OLE holds both for the whole loop
  CComPtr<IDropSource> heldSource(source);
  DragTracker tracker(data, okEffects);
  DragRecord record;
  ULONG idle = 0;
  // Polls are counted only when the loop goes on: a Hold answered with S_OK followed by a Release
  // that drops gives 1.
  for (;; ++record.polls) {
    bool scripted = false;
    const DragInput step = NextInput(&scripted);
    if (!scripted && ++idle > kIdlePollLimit) {
      tracker.Leave();
      record.result = DRAGDROP_S_CANCEL;
      break;
    }
    // Esc carries no position of its own, so the cursor stays where the last step put it.
    if (step.kind != DragInput::Escape) SetCursorPos(step.point.x, step.point.y);
    POINT cursor{};
    GetCursorPos(&cursor);
    const DWORD keys = step.kind == DragInput::Release ? 0 : MK_LBUTTON;
    // The target under the release point must have been entered before the source can answer with
    // a drop, because Drop uses the tracker's current target and effect.
    if (step.kind == DragInput::Release) tracker.MoveTo(cursor, MK_LBUTTON);  // the move before the release
    const HRESULT hr = source->QueryContinueDrag(step.kind == DragInput::Escape, keys);
    if (hr == S_OK) {
      source->GiveFeedback(tracker.MoveTo(cursor, keys));
      continue;
    }
    record.point = cursor;
    record.result = hr;
    if (hr == DRAGDROP_S_DROP) record.target = tracker.Drop(cursor, keys, effect);
    else tracker.Leave();
    break;
  }
  record.effect = *effect;
  Log(record);
  return record.result;
}

HRESULT RegisterDragDrop(HWND window, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  DragDropState& s = State();
  Lock lock(s.lock);
  // Entries of destroyed windows are swept here, at the next registration. The window being
  // registered was just found to exist, so its own entry survives for the duplicate check.
  for (auto it = s.targets.begin(); it != s.targets.end();)  // targets of windows that are gone
    it = IsWindow(it->first) ? std::next(it) : s.targets.erase(it);
  if (s.targets.count(window)) return DRAGDROP_E_ALREADYREGISTERED;
  s.targets.emplace(window, CComPtr<IDropTarget>(target));
  return S_OK;
}

HRESULT RevokeDragDrop(HWND window) {
  // Declared before the lock and so destroyed after it: the last release may run the target's own
  // code, which could call back into these functions.
  CComPtr<IDropTarget> target;  // released outside the lock
  DragDropState& s = State();
  Lock lock(s.lock);
  auto it = s.targets.find(window);
  if (it == s.targets.end()) return IsWindow(window) ? DRAGDROP_E_NOTREGISTERED : DRAGDROP_E_INVALIDHWND;
  // Moved out first, so erasing the entry destroys an empty pointer and releases nothing under the
  // lock.
  target = std::move(it->second);
  s.targets.erase(it);
  return S_OK;
}

void ScriptDragInput(std::vector<DragInput> steps) {
  DragDropState& s = State();
  Lock lock(s.lock);
  s.script.insert(s.script.end(), steps.begin(), steps.end());
}

size_t PendingDragInput() {
  DragDropState& s = State();
  Lock lock(s.lock);
  return s.script.size();
}

std::vector<DragRecord> DragLog() {
  DragDropState& s = State();
  Lock lock(s.lock);
  return s.log;
}

std::vector<DragImageRecord> DragImages() {
  DragDropState& s = State();
  Lock lock(s.lock);
  return s.images;
}

HRESULT CoCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The context is a mask: CLSCTX_ALL (0x17) contains the in-process bit and passes,
  // CLSCTX_LOCAL_SERVER (0x4) alone does not.
  if (classId != CLSID_DragDropHelper || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  // This pointer holds the first reference and QueryInterface adds the caller's. If the interface
  // is refused, letting go of this one deletes the helper.
  CComPtr<CDragDropHelper> helper(new (std::nothrow) CDragDropHelper());
  if (!helper) return E_OUTOFMEMORY;
  return helper->QueryInterface(iid, out);
}

void ResetDragDrop() {
  // Takes the targets out by swap and, being declared before the lock, releases them once the
  // mutex is free.
  std::map<HWND, CComPtr<IDropTarget>> targets;
  DragDropState& s = State();
  Lock lock(s.lock);
  targets.swap(s.targets);
  s.script.clear();
  s.log.clear();
  s.images.clear();
}
