// GDI+ as the module uses it: start-up and shut-down by token, bitmaps read from PNG files (Windows
// paths, read through libpng) or made as 32-bit ARGB pixels, a graphics object that draws one
// image into another scaled (each target pixel the average of the source pixels it covers,
// composed over what is there), and the GDI bitmap of an image composed over a background colour.
// Objects made while GDI+ is not started report GdiplusNotInitialized.
#pragma once

#include <vector>

#include "platform/win32/Gdi.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  FileNotFound = 10,
  UnknownImageFormat = 13,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

using ARGB = DWORD;
using PixelFormat = int;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Version 1 only; every start-up gets a token of its own.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
 public:
  Color() = default;
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  explicit Color(ARGB argb) : argb_(argb) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }

 private:
  ARGB argb_ = 0xFF000000;
};

class Image {
 public:
  virtual ~Image() = default;
  UINT GetWidth() const { return width_; }
  UINT GetHeight() const { return height_; }
  Status GetLastStatus() const { return status_; }

 protected:
  friend class Graphics;
  UINT width_ = 0;
  UINT height_ = 0;
  std::vector<ARGB> pixels_;  // straight (not premultiplied) alpha, rows top down
  Status status_ = Ok;
};

class Bitmap : public Image {
 public:
  // FileNotFound when the file cannot be read, UnknownImageFormat when it is no PNG image.
  explicit Bitmap(const WCHAR* fileName, BOOL useIcm = FALSE);
  Bitmap(int width, int height, PixelFormat format = PixelFormat32bppARGB);

  Status GetPixel(int x, int y, Color* colour) const;
  Status SetPixel(int x, int y, const Color& colour);
  // A 32-bit GDI bitmap of the pixels composed over `background` (its alpha is ignored).
  Status GetHBITMAP(const Color& background, HBITMAP* bitmap) const;
};

class Graphics {
 public:
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  Status DrawImage(Image* image, int x, int y, int width, int height);
  Status GetLastStatus() const { return status_; }

 private:
  Image* target_;
  Status status_ = Ok;
};

// Start-ups so far in the process, and those not shut down.
size_t StartupCount();
size_t ActiveTokenCount();

}  // namespace Gdiplus
