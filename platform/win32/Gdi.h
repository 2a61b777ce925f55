// GDI on in-memory pixels: device contexts (memory contexts, a window's context over a surface the
// window keeps, the screen's context without pixels), bitmaps of 32 or 1 bits per pixel, fonts, pens,
// solid brushes, the system colours, fills, bit-block transfers with the raster operations the
// module uses, and text drawn and measured by one fixed rule, so tests can tell where text went:
//   a font's cell is |lfHeight| pixels high (16 for 0) and lfWidth, else half the height (at
//   least 1), pixels wide per character; a character other than a blank paints its cell in the
//   text colour but for the cell's last column, and in OPAQUE mode the text's cells are filled
//   with the background colour first.
// Colours are COLORREF (0x00BBGGRR). Monochrome conversions follow GDI: colour to monochrome sets
// the pixels equal to the source context's background colour; monochrome to colour turns 0 bits
// into the destination's text colour and 1 bits into its background colour.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/Window.h"

using HDC = struct HDC__*;
using HGDIOBJ = void*;
using HBITMAP = struct HBITMAP__*;
using HFONT = struct HFONT__*;
using HBRUSH = struct HBRUSH__*;
using HPEN = struct HPEN__*;
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_MENUHILIGHT = 29;
constexpr int COLOR_MENUBAR = 30;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int BLACK_PEN = 7;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr int LF_FACESIZE = 32;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

constexpr int OBJ_PEN = 1;
constexpr int OBJ_BRUSH = 2;
constexpr int OBJ_FONT = 6;
constexpr int OBJ_BITMAP = 7;

struct LOGFONTW {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[LF_FACESIZE] = {};
};
static_assert(sizeof(LOGFONTW) == 92);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

DWORD GetSysColor(int index);
// A stock brush of the colour; never deleted.
HBRUSH GetSysColorBrush(int index);
BOOL SetSysColors(int count, const int* indices, const COLORREF* colours);
HGDIOBJ GetStockObject(int object);

// A memory context with a 1 by 1 monochrome bitmap selected, as GDI makes it.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The window's context draws on a surface of the window's size that lives as long as the window;
// null for no window. GetDC(nullptr) is the screen's context, which measures but keeps no pixels.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Answers the object of the same kind selected before; a bitmap selected into another memory
// context is refused (null).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
// Stock objects stay; an object selected into a context is not deleted (FALSE).
BOOL DeleteObject(HGDIOBJ object);
// BITMAP for a bitmap, LOGFONTW for a font; the bytes written, 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, void* out);

// 1 or 32 bits per pixel (24 is taken as 32), one plane; `bits` rows as GDI lays them out
// (32-bit BGRA pixels; monochrome rows padded to 16 bits, highest bit first), or null for black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Of the format of the bitmap selected into `dc`: monochrome for a fresh memory context, as GDI does.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

HFONT CreateFontIndirectW(const LOGFONTW* font);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char16_t* faceName);
HBRUSH CreateSolidBrush(COLORREF colour);
// Solid pens of any width (PS_NULL draws nothing); other styles are refused (null).
HPEN CreatePen(int style, int width, COLORREF colour);

COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);

// The brush may be a system colour index plus one, as the platform allows.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The outline in the selected pen (a new context's is black, one pixel) inside the rectangle's
// edges, the inside in the selected brush unless it is NULL_BRUSH.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

// ETO_OPAQUE fills `rect` with the background colour first (also with no text).
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const int* dx);
// Single lines or lines cut at "\n"; "&" marks a prefix unless DT_NOPREFIX. Answers the text's height.
int DrawTextW(HDC dc, const char16_t* text, int count, RECT* rect, UINT format);
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size);

// The text DrawTextW shows without DT_NOPREFIX: "&" dropped, "&&" one "&".
std::u16string StripPrefixes(std::u16string_view text);
// The fixed text rule for a font of this LOGFONTW height and width.
SIZE FixedRuleTextSize(LONG fontHeight, LONG fontWidth, size_t characters);

// What was drawn as text (tests read where, in which font and colour).
struct DrawnText {
  HDC dc;
  std::u16string face;
  LONG fontHeight;
  LONG fontWeight;
  BYTE charSet;
  std::u16string text;
  RECT rect;  // the text's cells
  COLORREF colour;
  int bkMode;
};
std::vector<DrawnText> DrawnTexts();
void ClearDrawnTexts();

// Bitmaps, fonts, brushes and pens made and not deleted, and contexts not deleted or released.
size_t LiveGdiObjectCount();
size_t LiveDcCount();
// Frees everything, clears the log and puts the system colours back.
void ResetGdi();
