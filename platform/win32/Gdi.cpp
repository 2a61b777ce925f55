/*
 * Emulates drawing in memory: bitmaps are arrays of pixels, and text is painted as blocks of a
 * fixed size and also logged. Handles are numbers looked up in the maps of one shared GdiState, so
 * a stale handle is found missing and not followed. A drawing call takes the lock, finds its
 * context and that context's surface, and changes pixels through FillSurface or Apply. A context
 * without a bitmap stands for the screen, where drawing succeeds but leaves no pixels. Helpers in
 * the unnamed namespace take no lock and leave that to their callers.
 */
#include "platform/win32/Gdi.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"

namespace {

// CreateBitmap refuses larger sides and GetDC clamps to this, so one surface takes at most 8192 *
// 8192 * 4 bytes, or 256 MiB.
constexpr LONG kMaxBitmapSide = 8192;
// PaintText drops the oldest entry beyond this count, which bounds the log in a long run.
constexpr size_t kMaxDrawnTexts = 4096;
constexpr int kSysColorCount = 31;

// Positions are the indexes GetSysColor takes. ResetGdi copies the table back over any changes.
constexpr COLORREF kDefaultSysColors[kSysColorCount] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240)};

enum class Kind { Bitmap, Font, Brush, Pen };

// Each pixel takes one 32-bit element whatever the depth, and pixels must hold width * height of
// them. The defaults already form a valid 1 by 1 monochrome surface.
struct Surface {
  LONG width = 1;
  LONG height = 1;
  WORD bitsPerPixel = 1;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(1, 0);  // COLORREF, or 0/1 when monochrome

  bool Mono() const { return bitsPerPixel == 1; }
  // Trims raster results to the bits a pixel may hold: inverting a monochrome 1 gives 0xFFFFFFFE,
  // and the mask turns that into 0.
  uint32_t Mask() const { return Mono() ? 1u : 0xFFFFFFu; }
  bool Inside(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Does no bounds check, so callers test Inside or clip their loops first. The cast makes the row
  // offset a size_t product.
  uint32_t& At(LONG x, LONG y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// One record serves all four kinds, and only the fields that belong to `kind` carry meaning.
struct GdiObject {
  Kind kind = Kind::Brush;
  Surface bitmap;
  LOGFONTW font;
  COLORREF colour = 0;
  int penStyle = PS_SOLID;
  int penWidth = 1;
  bool hollow = false;  // the null brush
  // Also set on window surfaces and system colour brushes. DeleteObject reports success for such
  // objects but keeps them, and LiveGdiObjectCount leaves them out.
  bool stock = false;
  // Tracked for bitmaps that are not stock, which one context at a time may hold. Use of fonts,
  // brushes and pens is found by searching the contexts.
  HDC selectedInto = nullptr;
};

// Holds handles, not pointers, and each use looks them up again, so an object that has been
// removed shows up as null.
struct DeviceContext {
  HWND window = nullptr;
  // Decides which call ends the context: DeleteDC for memory contexts, ReleaseDC for the others.
  bool memory = false;
  // Null for the screen, which has no surface.
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  COLORREF background = RGB(255, 255, 255);
  COLORREF text = RGB(0, 0, 0);
  int bkMode = OPAQUE;
};

struct GdiState {
  // Recursive because SetPixel calls GetPixel while it already holds the lock.
  std::recursive_mutex lock;
  // A map keeps its entries in place when others are added, so pointers to objects stay valid
  // while Stock creates another one.
  std::map<uintptr_t, GdiObject> objects;
  std::map<uintptr_t, DeviceContext> contexts;
  std::map<HWND, HBITMAP> windowSurfaces;
  std::map<int, HGDIOBJ> stock;
  std::map<int, HBRUSH> sysBrushes;
  COLORREF sysColors[kSysColorCount];
  std::deque<DrawnText> drawn;
  // Objects and contexts draw on the same counter, so their handles never coincide. It starts far
  // above the small numbers that FillRect reads as system colours.
  uintptr_t nextHandle = 0x20010;

  GdiState() { std::copy(std::begin(kDefaultSysColors), std::end(kDefaultSysColors), sysColors); }
};

GdiState& State() {
  return ProcessWide<GdiState>();  // outlives every module that drew
}

using Lock = std::lock_guard<std::recursive_mutex>;

uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Answers null for an unknown handle and also for an object of another kind, so a pen passed as a
// brush is not mistaken for one.
GdiObject* Object(HGDIOBJ handle, Kind kind) {
  auto it = State().objects.find(Key(handle));
  return it == State().objects.end() || it->second.kind != kind ? nullptr : &it->second;
}

GdiObject* AnyObject(HGDIOBJ handle) {
  auto it = State().objects.find(Key(handle));
  return it == State().objects.end() ? nullptr : &it->second;
}

DeviceContext* Context(HDC dc) {
  auto it = State().contexts.find(Key(dc));
  return it == State().contexts.end() ? nullptr : &it->second;
}

// Takes ownership of the object and gives back its key dressed as a pointer. The handle must not
// be dereferenced.
void* NewObject(GdiObject object) {
  GdiState& s = State();
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  s.objects.emplace(handle, std::move(object));
  return reinterpret_cast<void*>(handle);
}

GdiObject MakeFont(const LOGFONTW& font) {
  GdiObject object;
  object.kind = Kind::Font;
  object.font = font;
  return object;
}

GdiObject MakeBrush(COLORREF colour) {
  GdiObject object;
  object.kind = Kind::Brush;
  object.colour = colour;
  return object;
}

GdiObject MakeBitmap(LONG width, LONG height, WORD bitsPerPixel) {
  GdiObject object;
  object.kind = Kind::Bitmap;
  object.bitmap.width = width;
  object.bitmap.height = height;
  object.bitmap.bitsPerPixel = bitsPerPixel;
  object.bitmap.pixels.assign(static_cast<size_t>(width) * height, 0);
  return object;
}

// Creates the object on the first request and returns the same handle afterwards. Numbers without
// a case of their own become a white brush, so callers have to pass known ones.
HGDIOBJ Stock(int which) {
  GdiState& s = State();
  auto it = s.stock.find(which);
  if (it != s.stock.end()) return it->second;
  GdiObject object;
  object.kind = Kind::Brush;
  if (which == SYSTEM_FONT || which == DEFAULT_GUI_FONT) {
    LOGFONTW font;
    // The sign is dropped when measuring, so these give cells 16 and 11 pixels high.
    font.lfHeight = which == SYSTEM_FONT ? 16 : -11;
    font.lfWeight = which == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
    std::u16string face = which == SYSTEM_FONT ? u"System" : u"MS Shell Dlg";
    face.copy(font.lfFaceName, LF_FACESIZE - 1);
    object = MakeFont(font);
  } else if (which == -1) {
    object = MakeBitmap(1, 1, 1);  // the bitmap of a fresh memory context
  } else if (which == BLACK_PEN) {
    // The default fields of GdiObject already describe a solid black pen one pixel wide.
    object.kind = Kind::Pen;
  } else {
    object = MakeBrush(which == BLACK_BRUSH ? RGB(0, 0, 0) : RGB(255, 255, 255));
    object.hollow = which == NULL_BRUSH;
  }
  // Set after the branches because MakeFont, MakeBitmap and MakeBrush replace the whole object.
  object.stock = true;
  HGDIOBJ handle = NewObject(std::move(object));
  s.stock[which] = handle;
  return handle;
}

HBITMAP DefaultBitmap() { return static_cast<HBITMAP>(Stock(-1)); }

// Fills in the font, brush and pen the caller left null. The bitmap may stay null, which makes a
// screen context.
HDC NewContext(DeviceContext context) {
  GdiState& s = State();
  if (!context.font) context.font = static_cast<HFONT>(Stock(SYSTEM_FONT));
  if (!context.brush) context.brush = static_cast<HBRUSH>(Stock(WHITE_BRUSH));
  if (!context.pen) context.pen = static_cast<HPEN>(Stock(BLACK_PEN));
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  s.contexts.emplace(handle, context);
  HDC dc = reinterpret_cast<HDC>(handle);
  // Stock bitmaps, window surfaces among them, are not claimed, so several contexts can hold one
  // at the same time.
  if (GdiObject* bitmap = Object(context.bitmap, Kind::Bitmap); bitmap && !bitmap->stock) bitmap->selectedInto = dc;
  return dc;
}

Surface* SurfaceOf(const DeviceContext& context) {
  GdiObject* bitmap = Object(context.bitmap, Kind::Bitmap);
  return bitmap ? &bitmap->bitmap : nullptr;
}

// Falls back to the system font, so callers get a usable font without a null check. The reference
// lasts as long as the font object does.
const LOGFONTW& FontOf(const DeviceContext& context) {
  GdiObject* font = Object(context.font, Kind::Font);
  return font ? font->font : Object(Stock(SYSTEM_FONT), Kind::Font)->font;
}

// Negative and positive heights measure alike: -11 gives 11. Zero selects a default of 16.
LONG CellHeight(LONG fontHeight) {
  const LONG h = fontHeight < 0 ? -fontHeight : fontHeight;
  return h ? h : 16;
}

// Without an explicit width a cell is half its height, rounded down: height -11 gives 5. The
// minimum of 1 keeps a font of height 1 from having empty cells.
LONG CellWidth(LONG fontHeight, LONG fontWidth) {
  return fontWidth > 0 ? fontWidth : std::max<LONG>(1, CellHeight(fontHeight) / 2);
}

// Right and bottom edges are exclusive. The area is cut to the clip and then to the surface, so an
// inverted or outside area fills nothing and At stays within bounds.
void FillSurface(Surface& surface, RECT area, COLORREF colour, const RECT* clip = nullptr) {
  if (clip) {
    area.left = std::max(area.left, clip->left), area.top = std::max(area.top, clip->top);
    area.right = std::min(area.right, clip->right), area.bottom = std::min(area.bottom, clip->bottom);
  }
  // On a monochrome surface only pure white becomes 1; any other colour, however light, becomes 0.
  const uint32_t value = surface.Mono() ? (colour == RGB(255, 255, 255) ? 1u : 0u) : (colour & 0xFFFFFF);
  for (LONG y = std::max<LONG>(area.top, 0); y < std::min(area.bottom, surface.height); ++y)
    for (LONG x = std::max<LONG>(area.left, 0); x < std::min(area.right, surface.width); ++x) surface.At(x, y) = value;
}

// Paints `text` by the fixed rule with its top left at (x, y) and logs it; answers its cells.
RECT PaintText(HDC dc, DeviceContext& context, LONG x, LONG y, std::u16string_view text, const RECT* clip) {
  const LOGFONTW& font = FontOf(context);
  const SIZE size = FixedRuleTextSize(font.lfHeight, font.lfWidth, text.size());
  const LONG cell = CellWidth(font.lfHeight, font.lfWidth);
  const RECT cells{x, y, x + size.cx, y + size.cy};
  if (Surface* surface = SurfaceOf(context)) {
    // In OPAQUE mode the background covers the full cells first, spaces included. In TRANSPARENT
    // mode the pixels between the blocks stay as they were.
    if (context.bkMode == OPAQUE) FillSurface(*surface, cells, context.background, clip);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u' ') continue;
      // Characters become solid blocks one pixel narrower than the cell, which leaves a gap. With
      // cells 5 wide, the character at index 2 starts at x + 10 and fills 4 pixels.
      const LONG left = x + static_cast<LONG>(i) * cell;
      FillSurface(*surface, {left, y, left + std::max<LONG>(1, cell - 1), y + size.cy}, context.text, clip);
    }
  }
  GdiState& s = State();
  // The search ends at the array's end, so a face name that fills the whole array without a
  // terminator is still read within bounds.
  std::u16string face(font.lfFaceName, std::find(std::begin(font.lfFaceName), std::end(font.lfFaceName), u'\0'));
  // Logged even when the context has no surface, so text drawn to the screen can still be found
  // through DrawnTexts.
  s.drawn.push_back({dc, face, font.lfHeight, font.lfWeight, font.lfCharSet, std::u16string(text), cells,
                     context.text, context.bkMode});
  if (s.drawn.size() > kMaxDrawnTexts) s.drawn.pop_front();
  return cells;
}

// A negative count means null-terminated text; otherwise exactly `count` units are taken. Null
// text gives an empty view whatever the count.
std::u16string_view TextView(const char16_t* text, int count) {
  if (!text) return {};
  return count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(count));
}

// There is at least one line, even for empty text, and a newline at the end adds an empty one:
// "a\nb\n" gives three. In single mode newlines stay in the text as ordinary characters.
std::vector<std::u16string> Lines(const std::u16string& text, bool single) {
  std::vector<std::u16string> lines;
  if (single) return {text};
  size_t start = 0;
  for (size_t nl; (nl = text.find(u'\n', start)) != std::u16string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Combines destination `d` and source `s` bit by bit, then trims to the surface's depth. For
// colours, SRCPAINT of 0x0000FF onto 0x00FF00 gives 0x00FFFF. A code without a case leaves the
// destination as it is.
uint32_t Apply(DWORD rop, uint32_t d, uint32_t s, uint32_t mask) {
  switch (rop) {
    case SRCCOPY: return s & mask;
    case SRCPAINT: return (d | s) & mask;
    case SRCAND: return (d & s) & mask;
    case SRCINVERT: return (d ^ s) & mask;
    case NOTSRCCOPY: return ~s & mask;
    case DSTINVERT: return ~d & mask;
    case BLACKNESS: return 0;
    case WHITENESS: return mask;
  }
  return d;
}

// For these three codes BitBlt does not look up a source context, so the caller may pass null.
bool UsesSource(DWORD rop) { return rop != DSTINVERT && rop != BLACKNESS && rop != WHITENESS; }

// Has to run before the context is erased. Otherwise the bitmap would still name a context that is
// gone, and DeleteObject would keep refusing it.
void DeselectAll(HDC dc, DeviceContext& context) {
  if (GdiObject* bitmap = Object(context.bitmap, Kind::Bitmap))
    if (bitmap->selectedInto == dc) bitmap->selectedInto = nullptr;
}

}  // namespace

DWORD GetSysColor(int index) {
  // An index out of range answers 0, which is also the value of black.
  if (index < 0 || index >= kSysColorCount) return 0;
  Lock lock(State().lock);
  return State().sysColors[index];
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  GdiState& s = State();
  Lock lock(s.lock);
  // The reference is to the map's own slot, created as null on first use, so assigning to it below
  // caches the brush.
  HBRUSH& brush = s.sysBrushes[index];
  if (!brush) {
    GdiObject object = MakeBrush(s.sysColors[index]);
    object.stock = true;
    brush = static_cast<HBRUSH>(NewObject(std::move(object)));
  }
  return brush;
}

// Indexes out of range are skipped and the call still succeeds. When an index is repeated, the
// later colour wins.
BOOL SetSysColors(int count, const int* indices, const COLORREF* colours) {
  if (count < 0 || (count && (!indices || !colours))) return FALSE;
  GdiState& s = State();
  Lock lock(s.lock);
  for (int i = 0; i < count; ++i) {
    if (indices[i] < 0 || indices[i] >= kSysColorCount) continue;
    s.sysColors[indices[i]] = colours[i] & 0xFFFFFF;
    // Recolours an existing brush in place, so handles already given out paint in the new colour.
    // The lookup may leave a null slot, which GetSysColorBrush takes as not yet made.
    if (HBRUSH brush = s.sysBrushes[indices[i]]) Object(brush, Kind::Brush)->colour = colours[i] & 0xFFFFFF;
  }
  return TRUE;
}

HGDIOBJ GetStockObject(int object) {
  // Stock would turn unknown numbers into a white brush and -1 into its internal bitmap, so the
  // list is checked here first.
  if (object != WHITE_BRUSH && object != BLACK_BRUSH && object != NULL_BRUSH && object != SYSTEM_FONT &&
      object != DEFAULT_GUI_FONT && object != BLACK_PEN)
    return nullptr;
  Lock lock(State().lock);
  return Stock(object);
}

// The given context has no influence. The new one starts on the shared 1 by 1 monochrome bitmap,
// so a compatible bitmap made from it before another is selected is monochrome too.
HDC CreateCompatibleDC(HDC) {
  Lock lock(State().lock);
  DeviceContext context;
  context.memory = true;
  context.bitmap = DefaultBitmap();
  return NewContext(context);
}

BOOL DeleteDC(HDC dc) {
  GdiState& s = State();
  Lock lock(s.lock);
  DeviceContext* context = Context(dc);
  // Contexts from GetDC are refused here and end with ReleaseDC.
  if (!context || !context->memory) return FALSE;
  DeselectAll(dc, *context);
  s.contexts.erase(Key(dc));
  return TRUE;
}

HDC GetDC(HWND window) {
  GdiState& s = State();
  Lock lock(s.lock);
  DeviceContext context;
  context.window = window;
  if (window) {
    // Frees the surfaces of windows that no longer exist. A context still open on one keeps its
    // handle, but SurfaceOf then answers null and drawing leaves no pixels.
    for (auto it = s.windowSurfaces.begin(); it != s.windowSurfaces.end();)
      if (!IsWindow(it->first)) {
        s.objects.erase(Key(it->second));
        it = s.windowSurfaces.erase(it);
      } else {
        ++it;
      }
    RECT rect;
    // Fails before the window gets a slot in the map, so no empty entry is left behind.
    if (!GetWindowRect(window, &rect)) return nullptr;
    // One surface is kept per window, so what was drawn through a released context is there for
    // the next one.
    HBITMAP& surface = s.windowSurfaces[window];
    if (!surface) {
      // A window with no width or height still gets one pixel each way, so the surface is never
      // empty.
      const LONG width = std::clamp<LONG>(rect.right - rect.left, 1, kMaxBitmapSide);
      const LONG height = std::clamp<LONG>(rect.bottom - rect.top, 1, kMaxBitmapSide);
      GdiObject object = MakeBitmap(width, height, 32);
      object.stock = true;
      surface = static_cast<HBITMAP>(NewObject(std::move(object)));
    }
    context.bitmap = surface;
  }
  return NewContext(context);
}

// Draws on the same surface as GetDC, so the two see each other's pixels.
HDC GetWindowDC(HWND window) { return GetDC(window); }

// The window is not compared with the context's own. Memory contexts answer 0 and stay open.
int ReleaseDC(HWND, HDC dc) {
  GdiState& s = State();
  Lock lock(s.lock);
  DeviceContext* context = Context(dc);
  if (!context || context->memory) return 0;
  DeselectAll(dc, *context);
  s.contexts.erase(Key(dc));
  return 1;
}

// The object's kind picks the slot, and the handle it replaces is returned so the caller can
// select it back later. Null means that nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  GdiObject* found = AnyObject(object);
  if (!context || !found) return nullptr;
  switch (found->kind) {
    case Kind::Font: return std::exchange(context->font, static_cast<HFONT>(object));
    case Kind::Brush: return std::exchange(context->brush, static_cast<HBRUSH>(object));
    case Kind::Pen: return std::exchange(context->pen, static_cast<HPEN>(object));
    case Kind::Bitmap: {
      // The stock bitmap of fresh contexts is shared by all of them.
      if (!context->memory || (!found->stock && found->selectedInto && found->selectedInto != dc)) return nullptr;
      HBITMAP previous = context->bitmap;
      // The old bitmap is released before the new one is claimed. If both are the same bitmap, the
      // claim written afterwards stands; the other order would leave it selected but unclaimed.
      if (GdiObject* old = Object(previous, Kind::Bitmap)) old->selectedInto = nullptr;
      context->bitmap = static_cast<HBITMAP>(object);
      if (!found->stock) found->selectedInto = dc;
      return previous;
    }
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context) return nullptr;
  if (kind == OBJ_FONT) return context->font;
  if (kind == OBJ_BRUSH) return context->brush;
  if (kind == OBJ_PEN) return context->pen;
  if (kind == OBJ_BITMAP) return context->bitmap;
  return nullptr;
}

// An object in use is refused and stays alive, so it has to be selected out, or its context ended,
// before it can go.
BOOL DeleteObject(HGDIOBJ object) {
  GdiState& s = State();
  Lock lock(s.lock);
  GdiObject* found = AnyObject(object);
  if (!found) return FALSE;
  if (found->stock) return TRUE;
  if (found->selectedInto) return FALSE;
  // Fonts, brushes and pens carry no record of who uses them, so every context is searched.
  for (const auto& [handle, context] : s.contexts)
    if (context.font == object || context.brush == object || context.pen == object) return FALSE;
  s.objects.erase(Key(object));
  return TRUE;
}

// With a null buffer it answers the size needed; with a buffer too small it answers 0 and writes
// nothing. Brushes and pens also give 0.
int GetObjectW(HGDIOBJ object, int size, void* out) {
  Lock lock(State().lock);
  GdiObject* found = AnyObject(object);
  if (!found) return 0;
  if (found->kind == Kind::Bitmap) {
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    const Surface& b = found->bitmap;
    // Monochrome rows are rounded up to whole 16-bit words: a width of 17 gives (32 / 16) * 2 = 4
    // bytes.
    const LONG widthBytes = b.Mono() ? ((b.width + 15) / 16) * 2 : b.width * 4;
    // The bits pointer stays null, so callers learn the measurements but get no access to the
    // pixels.
    BITMAP info{0, b.width, b.height, widthBytes, 1, b.bitsPerPixel, nullptr};
    std::memcpy(out, &info, sizeof(info));
    return sizeof(BITMAP);
  }
  if (found->kind == Kind::Font) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &found->font, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) || width < 0 || height < 0 ||
      width > kMaxBitmapSide || height > kMaxBitmapSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero side is not an error and gives a 1 by 1 monochrome bitmap.
  if (width == 0 || height == 0) width = height = 1, bitsPerPixel = 1;
  GdiObject object = MakeBitmap(width, height, bitsPerPixel == 1 ? 1 : 32);
  if (bits) {
    const auto* bytes = static_cast<const uint8_t*>(bits);
    Surface& b = object.bitmap;
    if (b.Mono()) {
      // Input rows are padded to 16 bits, and the leftmost pixel is the highest bit of its byte.
      // For x = 10 that is byte 1 shifted right by 5.
      const size_t stride = static_cast<size_t>((width + 15) / 16) * 2;
      for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) b.At(x, y) = (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1;
    } else {
      for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = RGB(bytes[i * 4 + 2], bytes[i * 4 + 1], bytes[i * 4]);
    }
  }
  // Until it is registered the object is local, so the pixels are filled without holding the lock.
  Lock lock(State().lock);
  return static_cast<HBITMAP>(NewObject(std::move(object)));
}

// Takes its depth from the bitmap selected in `dc`, or 32 bits when the context has no surface. An
// unknown context gives null.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  UINT bitsPerPixel = 32;
  {
    Lock lock(State().lock);
    DeviceContext* context = Context(dc);
    if (!context) return nullptr;
    if (Surface* surface = SurfaceOf(*context)) bitsPerPixel = surface->bitsPerPixel;
  }
  return CreateBitmap(width, height, 1, bitsPerPixel, nullptr);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  // The font description is copied into the object, so the caller's structure may go afterwards.
  if (!font) return nullptr;
  Lock lock(State().lock);
  return static_cast<HFONT>(NewObject(MakeFont(*font)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char16_t* faceName) {
  LOGFONTW font{height,
                width,
                escapement,
                orientation,
                weight,
                static_cast<BYTE>(italic),
                static_cast<BYTE>(underline),
                static_cast<BYTE>(strikeOut),
                static_cast<BYTE>(charSet),
                static_cast<BYTE>(outPrecision),
                static_cast<BYTE>(clipPrecision),
                static_cast<BYTE>(quality),
                static_cast<BYTE>(pitchAndFamily)};
  // Cuts a long name to LF_FACESIZE - 1 units, which leaves room for the terminator.
  if (faceName) std::u16string_view(faceName).substr(0, LF_FACESIZE - 1).copy(font.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&font);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  Lock lock(State().lock);
  // Dropping the top byte keeps stored colours comparable with pixel values, which use 24 bits.
  return static_cast<HBRUSH>(NewObject(MakeBrush(colour & 0xFFFFFF)));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  GdiObject object;
  object.kind = Kind::Pen;
  object.colour = colour & 0xFFFFFF;
  object.penStyle = style;
  // Widths of zero or less become one pixel, so a solid pen leaves a visible line.
  object.penWidth = width < 1 ? 1 : width;
  Lock lock(State().lock);
  return static_cast<HPEN>(NewObject(std::move(object)));
}

// Answers the colour it replaces, or CLR_INVALID for an unknown context. The background also
// steers BitBlt between monochrome and colour surfaces.
COLORREF SetBkColor(HDC dc, COLORREF colour) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? std::exchange(context->background, colour & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetBkColor(HDC dc) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? context->background : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? std::exchange(context->text, colour & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetTextColor(HDC dc) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? context->text : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode) {
  // Zero reports failure, and a refused mode leaves the current one in place.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? std::exchange(context->bkMode, mode) : 0;
}

int GetBkMode(HDC dc) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  return context ? context->bkMode : 0;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context) return 0;
  COLORREF colour;
  const uintptr_t value = Key(brush);
  // A brush argument from 1 to 31 is a system colour index plus one, so 6 paints with index 5.
  // Real handles start at 0x20010 and cannot fall in this range.
  if (value >= 1 && value <= kSysColorCount) colour = State().sysColors[value - 1];
  else if (GdiObject* found = Object(brush, Kind::Brush)) colour = found->colour;
  else return 0;
  // A screen context still counts as success, although there is nothing to fill.
  if (Surface* surface = SurfaceOf(*context)) FillSurface(*surface, *rect, colour);
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context) return FALSE;
  Surface* surface = SurfaceOf(*context);
  if (!surface) return TRUE;
  // Sorts the corners, so they may be given in any order. Right and bottom stay exclusive.
  const RECT area{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  const GdiObject* brush = Object(context->brush, Kind::Brush);
  // The inside is painted first so that the border drawn afterwards covers its edges.
  if (brush && !brush->hollow) FillSurface(*surface, area, brush->colour);
  const GdiObject* pen = Object(context->pen, Kind::Pen);
  if (!pen || pen->penStyle == PS_NULL) return TRUE;
  // Limits the pen to half the width, rounded up. For an area 10 wide and a pen of 20, w is 5, and
  // the left and right bands meet without leaving the area.
  const LONG w = std::min<LONG>(pen->penWidth, std::max<LONG>(1, (area.right - area.left + 1) / 2));
  FillSurface(*surface, {area.left, area.top, area.right, area.top + w}, pen->colour);
  FillSurface(*surface, {area.left, area.bottom - w, area.right, area.bottom}, pen->colour);
  FillSurface(*surface, {area.left, area.top, area.left + w, area.bottom}, pen->colour);
  FillSurface(*surface, {area.right - w, area.top, area.right, area.bottom}, pen->colour);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  Surface* surface = context ? SurfaceOf(*context) : nullptr;
  // CLR_INVALID covers an unknown context, a context without pixels and a point outside the
  // surface.
  if (!surface || !surface->Inside(x, y)) return CLR_INVALID;
  const uint32_t value = surface->At(x, y);
  return surface->Mono() ? (value ? RGB(255, 255, 255) : RGB(0, 0, 0)) : value;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  Surface* surface = context ? SurfaceOf(*context) : nullptr;
  if (!surface || !surface->Inside(x, y)) return CLR_INVALID;
  // Filling a single pixel applies the same monochrome rule as other drawing. The value read back
  // is what was really stored: red on a monochrome surface answers black.
  FillSurface(*surface, {x, y, x + 1, y + 1}, colour);
  return GetPixel(dc, x, y);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT && rop != NOTSRCCOPY &&
      rop != DSTINVERT && rop != BLACKNESS && rop != WHITENESS)
    return FALSE;
  Lock lock(State().lock);
  DeviceContext* to = Context(dest);
  DeviceContext* from = UsesSource(rop) ? Context(source) : nullptr;
  // A missing source context fails only when the operation reads one, so BLACKNESS works with a
  // null source.
  if (!to || (UsesSource(rop) && !from)) return FALSE;
  Surface* target = SurfaceOf(*to);
  if (!target) return TRUE;  // the screen keeps no pixels
  Surface* origin = from ? SurfaceOf(*from) : nullptr;
  if (UsesSource(rop) && !origin) return TRUE;
  // A copy when both are one surface, so overlapping areas read what was there before.
  Surface copy;
  if (origin == target) copy = *origin, origin = &copy;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const LONG dx = x + i, dy = y + j;
      // Parts outside the target are skipped pixel by pixel, so negative positions are allowed. A
      // width or height of zero or less copies nothing and still succeeds.
      if (!target->Inside(dx, dy)) continue;
      uint32_t s = 0;
      if (origin) {
        const LONG sx = sourceX + i, sy = sourceY + j;
        // Where the source has no pixel, the target keeps its own.
        if (!origin->Inside(sx, sy)) continue;
        const uint32_t value = origin->At(sx, sy);
        // Going to monochrome, pixels equal to the source's background become 1 and all others 0,
        // which is how a mask is made. Going to colour, 1 becomes the target's background and 0
        // its text colour.
        if (target->Mono()) s = origin->Mono() ? value : (value == from->background ? 1u : 0u);
        else s = origin->Mono() ? (value ? to->background : to->text) : value;
      }
      target->At(dx, dy) = Apply(rop, target->At(dx, dy), s, target->Mask());
    }
  return TRUE;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const int*) {
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context || (count && !text)) return FALSE;
  // The rectangle is filled whether or not there is text, so a count of 0 with ETO_OPAQUE is a
  // plain fill in the background colour.
  if ((options & ETO_OPAQUE) && rect)
    if (Surface* surface = SurfaceOf(*context)) FillSurface(*surface, *rect, context->background);
  if (count) PaintText(dc, *context, x, y, TextView(text, static_cast<int>(count)), (options & ETO_CLIPPED) ? rect : nullptr);
  return TRUE;
}

int DrawTextW(HDC dc, const char16_t* text, int count, RECT* rect, UINT format) {
  if (!rect) return 0;
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context) return 0;
  // Prefix marks are removed before measuring, so an "&" takes up no width and does not shift
  // centred text.
  const std::u16string shown =
      (format & DT_NOPREFIX) ? std::u16string(TextView(text, count)) : StripPrefixes(TextView(text, count));
  const bool single = (format & DT_SINGLELINE) != 0;
  const std::vector<std::u16string> lines = Lines(shown, single);
  const LOGFONTW& font = FontOf(*context);
  const LONG lineHeight = CellHeight(font.lfHeight);
  LONG width = 0;
  for (const std::u16string& line : lines) width = std::max(width, FixedRuleTextSize(font.lfHeight, font.lfWidth, line.size()).cx);
  const LONG height = lineHeight * static_cast<LONG>(lines.size());
  // Only measures: right and bottom are moved to fit the widest line and all the lines, and
  // nothing is painted or logged.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    return height;
  }
  LONG top = rect->top;
  // Vertical placement applies to single-line text only. In a rectangle 30 high with a line of 11,
  // the text starts (30 - 11) / 2 = 9 pixels down.
  if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
  else if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LONG lineWidth = FixedRuleTextSize(font.lfHeight, font.lfWidth, lines[i].size()).cx;
    LONG left = rect->left;
    // Lines are placed one by one, each by its own width. Centring wins when both flags are set,
    // and a line wider than the rectangle starts left of it.
    if (format & DT_CENTER) left = rect->left + (rect->right - rect->left - lineWidth) / 2;
    else if (format & DT_RIGHT) left = rect->right - lineWidth;
    PaintText(dc, *context, left, top + static_cast<LONG>(i) * lineHeight, lines[i], clip);
  }
  return height;
}

BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size) {
  // Unlike in DrawTextW, a negative count fails. The size depends on the count alone, so a newline
  // is measured like any other character.
  if (!size || count < 0 || (count && !text)) return FALSE;
  Lock lock(State().lock);
  DeviceContext* context = Context(dc);
  if (!context) return FALSE;
  const LOGFONTW& font = FontOf(*context);
  *size = FixedRuleTextSize(font.lfHeight, font.lfWidth, static_cast<size_t>(count));
  return TRUE;
}

// Drops the mark and keeps what follows: "&File" gives "File", "A&&B" gives "A&B", and a single
// "&" at the very end disappears.
std::u16string StripPrefixes(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;  // "&&" is one "&"
    else if (text[i] == u'&') continue;
    out += text[i];
  }
  return out;
}

// Every character has the same width, so the result does not depend on installed fonts. Four
// characters at height -11 and width 0 measure 20 by 11.
SIZE FixedRuleTextSize(LONG fontHeight, LONG fontWidth, size_t characters) {
  return {static_cast<LONG>(characters) * CellWidth(fontHeight, fontWidth), CellHeight(fontHeight)};
}

std::vector<DrawnText> DrawnTexts() {
  Lock lock(State().lock);
  // The answer is a copy, oldest first, so the caller can read it after the lock is released.
  return {State().drawn.begin(), State().drawn.end()};
}

void ClearDrawnTexts() {
  Lock lock(State().lock);
  State().drawn.clear();
}

size_t LiveGdiObjectCount() {
  Lock lock(State().lock);
  size_t n = 0;
  // Counts objects that DeleteObject could still remove, so a number that keeps growing points to
  // objects that were not deleted.
  for (const auto& [handle, object] : State().objects) n += object.stock ? 0 : 1;
  return n;
}

size_t LiveDcCount() {
  Lock lock(State().lock);
  // Counts open contexts of both sorts, from CreateCompatibleDC and from GetDC.
  return State().contexts.size();
}

// The cached handles in the window, stock and brush maps have to go along with the objects. A
// stale brush handle would make SetSysColors follow a null pointer. The handle counter is not set
// back, so handles from before the reset fail their lookup and do not match new objects.
void ResetGdi() {
  GdiState& s = State();
  Lock lock(s.lock);
  s.contexts.clear();
  s.objects.clear();
  s.windowSurfaces.clear();
  s.stock.clear();
  s.sysBrushes.clear();
  s.drawn.clear();
  std::copy(std::begin(kDefaultSysColors), std::end(kDefaultSysColors), s.sysColors);
}
