/*
 * Keeps images as straight-alpha ARGB pixels, decoded from PNG files or made blank, scales one
 * into another and turns the result into a 32-bit GDI bitmap. A set of tokens behind one mutex
 * decides whether the library counts as started. Constructors ask it and record any failure as a
 * status, which later calls test before they touch pixels. An image that failed keeps zero size
 * and no pixels. GetHBITMAP asks the token set again, while DrawImage and pixel access rely on the
 * recorded status.
 */
#include "platform/win32/GdiPlus.h"

#include <png.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/win32/FileApi.h"
#include "platform/win32/ProcessWide.h"

namespace Gdiplus {
namespace {

constexpr UINT kMaxImageSide = 4096;

struct Tokens {
  std::mutex lock;
  std::set<ULONG_PTR> active;
  // Only counts up, so a token that was shut down is not handed out again.
  ULONG_PTR next = 0x7001;
  size_t startups = 0;
};

Tokens& State() {
  return ProcessWide<Tokens>();
}

// Takes the lock itself, and the mutex is not recursive, so it must not be called with the lock
// held.
bool Started() {
  std::lock_guard guard(State().lock);
  return !State().active.empty();
}

// Straight-alpha `over` composed onto `under`.
ARGB Over(ARGB over, ARGB under) {
  const uint32_t sa = over >> 24, da = under >> 24;
  if (sa == 255 || da == 0) return over;
  if (sa == 0) return under;
  // The share of `under` still visible. From here sa is at least 1, so the division by `a` below
  // cannot be by zero. 0x80FF0000 over 0xFF0000FF gives rest 127, a 255, red 128 and blue 127:
  // 0xFF80007F.
  const uint32_t rest = da * (255 - sa) / 255;
  const uint32_t a = sa + rest;
  auto channel = [&](int shift) {
    const uint32_t s = (over >> shift) & 0xFF, d = (under >> shift) & 0xFF;
    return ((s * sa + d * rest) / a) & 0xFF;
  };
  return (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  std::lock_guard guard(State().lock);
  *token = State().next++;
  State().active.insert(*token);
  ++State().startups;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard guard(State().lock);
  // An unknown token changes nothing, and the library stays started while another token remains.
  State().active.erase(token);
}

size_t StartupCount() {
  std::lock_guard guard(State().lock);
  return State().startups;
}

size_t ActiveTokenCount() {
  std::lock_guard guard(State().lock);
  return State().active.size();
}

Bitmap::Bitmap(const WCHAR* fileName, BOOL) {
  if (!Started()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  std::optional<std::string> bytes = fileName ? ReadWindowsFile(fileName) : std::nullopt;
  if (!bytes) {
    status_ = FileNotFound;
    return;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) {
    status_ = UnknownImageFormat;
    return;
  }
  // Checked after the header is read but before the pixel buffer is allocated, which caps it at
  // 4096 * 4096 * 4 bytes. The read state must be freed here because the finishing call is not
  // reached.
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide) {
    png_image_free(&image);
    status_ = InvalidParameter;
    return;
  }
  // Must be set before PNG_IMAGE_SIZE, which depends on it; libpng converts other PNG layouts to
  // these four bytes per pixel.
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    png_image_free(&image);
    status_ = UnknownImageFormat;
    return;
  }
  width_ = image.width;
  height_ = image.height;
  pixels_.resize(static_cast<size_t>(width_) * height_);
  for (size_t i = 0; i < pixels_.size(); ++i)
    pixels_[i] = Color::MakeARGB(buffer[i * 4 + 3], buffer[i * 4 + 2], buffer[i * 4 + 1], buffer[i * 4]);
}

Bitmap::Bitmap(int width, int height, PixelFormat format) {
  if (!Started()) {
    status_ = GdiplusNotInitialized;
    return;
  }
  // The signs are tested before the casts, since a negative size would turn into a huge unsigned
  // one.
  if (format != PixelFormat32bppARGB || width <= 0 || height <= 0 || static_cast<UINT>(width) > kMaxImageSide ||
      static_cast<UINT>(height) > kMaxImageSide) {
    status_ = InvalidParameter;
    return;
  }
  width_ = static_cast<UINT>(width);
  height_ = static_cast<UINT>(height);
  // Zero is fully transparent, so the first image drawn here is taken over unblended.
  pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

Status Bitmap::GetPixel(int x, int y, Color* colour) const {
  if (status_ != Ok) return status_;
  if (!colour || x < 0 || y < 0 || static_cast<UINT>(x) >= width_ || static_cast<UINT>(y) >= height_)
    return InvalidParameter;
  *colour = Color(pixels_[static_cast<size_t>(y) * width_ + x]);
  return Ok;
}

Status Bitmap::SetPixel(int x, int y, const Color& colour) {
  if (status_ != Ok) return status_;
  if (x < 0 || y < 0 || static_cast<UINT>(x) >= width_ || static_cast<UINT>(y) >= height_) return InvalidParameter;
  pixels_[static_cast<size_t>(y) * width_ + x] = colour.GetValue();
  return Ok;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* bitmap) const {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (status_ != Ok) return status_;
  if (!Started()) return GdiplusNotInitialized;
  std::vector<uint8_t> bits(pixels_.size() * 4);
  // Forced opaque, so that composing always yields an opaque colour.
  const ARGB under = background.GetValue() | 0xFF000000;
  for (size_t i = 0; i < pixels_.size(); ++i) {
    const ARGB p = Over(pixels_[i], under);
    bits[i * 4] = static_cast<uint8_t>(p), bits[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
    // Stores the image's own alpha, not the composed 255, beside colours already blended with the
    // background.
    bits[i * 4 + 2] = static_cast<uint8_t>(p >> 16), bits[i * 4 + 3] = static_cast<uint8_t>(pixels_[i] >> 24);
  }
  *bitmap = CreateBitmap(static_cast<int>(width_), static_cast<int>(height_), 1, 32, bits.data());
  return *bitmap ? Ok : OutOfMemory;
}

// Keeps the pointer without owning it, so the image must outlive this object.
Graphics::Graphics(Image* image) : target_(image) {
  if (!Started()) status_ = GdiplusNotInitialized;
  else if (!image || image->GetLastStatus() != Ok) status_ = InvalidParameter;
}

Status Graphics::DrawImage(Image* image, int x, int y, int width, int height) {
  if (status_ != Ok) return status_;
  if (!image || image->GetLastStatus() != Ok || width <= 0 || height <= 0) return InvalidParameter;
  const uint64_t sw = image->width_, sh = image->height_;
  for (int dy = 0; dy < height; ++dy) {
    const int ty = y + dy;
    // Pixels outside the target are skipped, not clamped, so clipping leaves the scale unchanged.
    if (ty < 0 || static_cast<UINT>(ty) >= target_->height_) continue;
    // The source rows this target row covers. Shrinking 3 rows to 2 gives 0-1 and 1-3, end
    // excluded; enlarging 2 to 4 repeats rows 0, 0, 1, 1. The max keeps the span from being empty,
    // so `n` is never zero.
    const uint64_t sy0 = dy * sh / height, sy1 = std::max(sy0 + 1, (dy + 1) * sh / height);
    for (int dx = 0; dx < width; ++dx) {
      const int tx = x + dx;
      if (tx < 0 || static_cast<UINT>(tx) >= target_->width_) continue;
      const uint64_t sx0 = dx * sw / width, sx1 = std::max(sx0 + 1, (dx + 1) * sw / width);
      // Averaged with premultiplied alpha, so transparent pixels lend no colour.
      uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
      for (uint64_t sy = sy0; sy < sy1; ++sy)
        for (uint64_t sx = sx0; sx < sx1; ++sx, ++n) {
          const ARGB p = image->pixels_[sy * sw + sx];
          const uint64_t pa = p >> 24;
          a += pa, r += ((p >> 16) & 0xFF) * pa, g += ((p >> 8) & 0xFF) * pa, b += (p & 0xFF) * pa;
        }
      // Alpha is averaged over all pixels, colour over alpha alone: one opaque red and one
      // transparent pixel give alpha 127 with red still 255. A sum of zero would otherwise divide
      // by zero.
      const ARGB averaged = a == 0 ? 0
                                   : Color::MakeARGB(static_cast<BYTE>(a / n), static_cast<BYTE>(r / a),
                                                     static_cast<BYTE>(g / a), static_cast<BYTE>(b / a));
      ARGB& target = target_->pixels_[static_cast<size_t>(ty) * target_->width_ + tx];
      target = Over(averaged, target);
    }
  }
  return Ok;
}

}  // namespace Gdiplus
