/*
 * Draws through GDI into memory bitmaps and a window, reads single pixels back, then loads, scales
 * and converts images with GDI+. The usual path is to create a context, select a bitmap or tool
 * into it, draw, and compare pixels with colours worked out by hand. Selections are put back
 * before objects are deleted, because an object in use refuses deletion. The plain tests run on a
 * desktop scope; the GDI+ fixture builds on that, adding a started library and a root scope for
 * the image files. Two tests end by requiring that no GDI object or context is left alive.
 */
#include <array>
#include <gtest/gtest.h>

#include "platform/win32/GdiPlus.h"
#include "platform/win32/LastError.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/PngFile.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A memory context with a fresh colour bitmap of the size selected.
struct Canvas {
  // The bitmap is made with 32 bits per pixel outright, since one made compatible with a fresh
  // memory context would be monochrome. The tests count on pixels nobody painted reading as black.
  Canvas(int width, int height) : dc(CreateCompatibleDC(nullptr)), bitmap(CreateBitmap(width, height, 1, 32, nullptr)) {
    previous = SelectObject(dc, bitmap);
  }
  // The old bitmap goes back in first: a bitmap that is still selected cannot be deleted.
  ~Canvas() {
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

class GdiTest : public testing::Test {
 protected:
  CDesktopScope desktop;
};

TEST_F(GdiTest, SystemColoursFillsAndTheirBrushes) {
  EXPECT_EQ(GetSysColor(COLOR_MENU), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), kWhite);
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), RGB(160, 160, 160));
  Canvas canvas(10, 10);
  // Covers columns and rows 2 to 4, so 2,2 is the first pixel filled and 5,5 the first one past
  // the corner.
  RECT area{2, 2, 5, 5};
  ASSERT_TRUE(FillRect(canvas.dc, &area, GetSysColorBrush(COLOR_HIGHLIGHT)));
  EXPECT_EQ(GetPixel(canvas.dc, 2, 2), RGB(0, 120, 215));
  EXPECT_EQ(GetPixel(canvas.dc, 5, 5), kBlack);  // right and bottom edges are outside
  const int index = COLOR_MENU;
  const COLORREF changed = RGB(1, 2, 3);
  SetSysColors(1, &index, &changed);
  FillRect(canvas.dc, &area, GetSysColorBrush(COLOR_MENU));  // the stock brush follows the colour
  EXPECT_EQ(GetPixel(canvas.dc, 3, 3), changed);
  // A colour index plus one may stand in for a brush handle; the added one keeps index 0 from
  // looking like a null handle.
  FillRect(canvas.dc, &area, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
  EXPECT_EQ(GetPixel(canvas.dc, 3, 3), RGB(0, 120, 215));
  // Columns run from 0 to 9, so reading column 10 must give the error value and not a colour.
  EXPECT_EQ(GetPixel(canvas.dc, 10, 0), CLR_INVALID);
}

TEST_F(GdiTest, TextIsMeasuredAndPaintedByTheFixedRule) {
  Canvas canvas(200, 40);
  // A negative height asks for the height of the characters themselves, here 12 pixels, which the
  // sizes below build on.
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Segoe UI");
  HGDIOBJ previous = SelectObject(canvas.dc, font);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, u"abcd", 4, &size));
  // Four characters at 6 pixels each make 24; the height is the font's 12.
  EXPECT_EQ(size, (SIZE{24, 12}));

  SetTextColor(canvas.dc, kRed);
  SetBkColor(canvas.dc, kBlue);
  // The left edge of 10 shifts the cells: "a" takes columns 10 to 15, the blank 16 to 21 and "b"
  // 22 to 27. With 12 of 40 rows used, the text starts at (40 - 12) / 2 = 14.
  RECT area{10, 0, 200, 40};
  EXPECT_EQ(DrawTextW(canvas.dc, u"a b", -1, &area, DT_SINGLELINE | DT_VCENTER), 12);
  // Vertically centred: rows 14 to 25; each character's cell but its last column, blanks unpainted,
  // the background filled behind the cells in OPAQUE mode.
  EXPECT_EQ(GetPixel(canvas.dc, 10, 14), kRed);
  EXPECT_EQ(GetPixel(canvas.dc, 14, 25), kRed);
  EXPECT_EQ(GetPixel(canvas.dc, 15, 14), kBlue);
  EXPECT_EQ(GetPixel(canvas.dc, 18, 20), kBlue);  // the blank
  EXPECT_EQ(GetPixel(canvas.dc, 22, 20), kRed);
  EXPECT_EQ(GetPixel(canvas.dc, 10, 13), kBlack);
  EXPECT_EQ(GetPixel(canvas.dc, 10, 26), kBlack);
  // The drawing call also leaves a record, newest last. Its rectangle is the box around the text
  // and not the area passed in: 10 + 3 * 6 = 28 on the right, 14 + 12 = 26 at the bottom.
  const DrawnText drawn = DrawnTexts().back();
  EXPECT_EQ(drawn.face, u"Segoe UI");
  EXPECT_EQ(drawn.text, u"a b");
  EXPECT_EQ(drawn.rect, (RECT{10, 14, 28, 26}));
  EXPECT_EQ(drawn.colour, kRed);

  SetBkMode(canvas.dc, TRANSPARENT);
  RECT centred{0, 0, 100, 12};
  // A doubled ampersand stands for one literal ampersand and a single one is dropped as a prefix,
  // leaving three characters. They are 18 wide, so centring in 100 puts the left edge at (100 -
  // 18) / 2 = 41 and the right at 59.
  DrawTextW(canvas.dc, u"&&x&y", -1, &centred, DT_SINGLELINE | DT_CENTER);
  EXPECT_EQ(DrawnTexts().back().text, u"&xy");
  EXPECT_EQ(DrawnTexts().back().rect, (RECT{41, 0, 59, 12}));
  RECT measured{5, 5, 5, 5};
  // Measuring keeps the top left corner and moves the other two edges. The longer line has four
  // characters, 5 + 24 = 29, and two lines of 12 give 5 + 24 = 29 downwards as well.
  DrawTextW(canvas.dc, u"ab\ncdef", -1, &measured, DT_CALCRECT);
  EXPECT_EQ(measured, (RECT{5, 5, 29, 29}));

  // The font has to leave the context before its deletion can succeed.
  SelectObject(canvas.dc, previous);
  EXPECT_TRUE(DeleteObject(font));
}

TEST_F(GdiTest, OpaqueTextOutputOfNothingFillsItsRectangle) {
  Canvas canvas(10, 10);
  SetBkColor(canvas.dc, kBlue);
  RECT area{0, 0, 4, 4};
  // With no text at all, the opaque flag still paints the rectangle in the background colour,
  // which fills an area without needing a brush.
  ASSERT_TRUE(ExtTextOutW(canvas.dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr));
  EXPECT_EQ(GetPixel(canvas.dc, 3, 3), kBlue);
  EXPECT_EQ(GetPixel(canvas.dc, 4, 4), kBlack);
}

// Monochrome conversions and raster operations, one pixel at a time.
struct BlitCase {
  const char* name;
  bool monoSource;
  uint32_t source;  // a colour, or 0/1
  // Decides colour to monochrome conversion: a source pixel equal to this colour becomes a set
  // bit, a different one a clear bit.
  COLORREF sourceBackground;
  bool monoTarget;
  COLORREF target;
  DWORD rop;
  COLORREF expected;
};

TEST_F(GdiTest, BitBltConvertsBetweenColourAndMonochromeAndAppliesTheOperation) {
  // The operations work on each colour channel bit by bit. For "invert", F0 ^ FF = 0F, 0F ^ FF =
  // F0 and FF ^ 00 = FF; for "and", F0 & 3C = 30, 0F & FF = 0F and FF & 00 = 00. In the last row
  // the set bit first turns into white, and white AND red leaves red.
  const BlitCase cases[] = {
      {"copy", false, kRed, kWhite, false, kBlue, SRCCOPY, kRed},
      {"invert", false, RGB(0xF0, 0x0F, 0xFF), kWhite, false, RGB(0xFF, 0xFF, 0x00), SRCINVERT, RGB(0x0F, 0xF0, 0xFF)},
      {"and", false, RGB(0xF0, 0x0F, 0xFF), kWhite, false, RGB(0x3C, 0xFF, 0x00), SRCAND, RGB(0x30, 0x0F, 0x00)},
      {"paint", false, RGB(0xF0, 0x00, 0x00), kWhite, false, RGB(0x0F, 0x00, 0x01), SRCPAINT, RGB(0xFF, 0x00, 0x01)},
      {"the background becomes a set bit", false, kBlack, kBlack, true, kBlack, SRCCOPY, kWhite},
      {"other colours a clear bit", false, kRed, kBlack, true, kWhite, SRCCOPY, kBlack},
      {"a set bit becomes the target's background", true, 1, kWhite, false, kRed, SRCCOPY, kWhite},
      {"a clear bit the target's text colour", true, 0, kWhite, false, kRed, SRCCOPY, kBlack},
      {"a set bit keeps the target under AND", true, 1, kWhite, false, kRed, SRCAND, kRed},
  };
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.name);
    HDC source = CreateCompatibleDC(nullptr), target = CreateCompatibleDC(nullptr);
    HBITMAP sourceBitmap = CreateBitmap(1, 1, 1, c.monoSource ? 1 : 32, nullptr);
    HBITMAP targetBitmap = CreateBitmap(1, 1, 1, c.monoTarget ? 1 : 32, nullptr);
    HGDIOBJ oldSource = SelectObject(source, sourceBitmap), oldTarget = SelectObject(target, targetBitmap);
    // In a monochrome bitmap white stores a set bit and black a clear one, so 0 and 1 are
    // translated here; a colour source takes its value unchanged.
    SetPixel(source, 0, 0, c.monoSource ? (c.source ? kWhite : kBlack) : c.source);
    SetPixel(target, 0, 0, c.target);
    // The target's colours are left at their defaults, white background and black text, and the
    // rows with a monochrome source expect exactly those two.
    SetBkColor(source, c.sourceBackground);
    ASSERT_TRUE(BitBlt(target, 0, 0, 1, 1, source, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(target, 0, 0), c.expected);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteDC(source);
    DeleteDC(target);
    DeleteObject(sourceBitmap);
    DeleteObject(targetBitmap);
  }
  // Reaching zero depends on the loop deselecting both bitmaps before it deletes them.
  EXPECT_EQ(LiveGdiObjectCount(), 0u);
  EXPECT_EQ(LiveDcCount(), 0u);
}

TEST_F(GdiTest, ObjectsInUseStayAndAFreshMemoryContextMakesMonochromeBitmaps) {
  HDC memory = CreateCompatibleDC(nullptr);
  // A new memory context holds a one-bit bitmap by default, and "compatible" follows what is
  // selected, hence one bit per pixel.
  HBITMAP compatible = CreateCompatibleBitmap(memory, 4, 4);
  BITMAP info;
  ASSERT_EQ(GetObjectW(compatible, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmBitsPixel, 1);
  HGDIOBJ previous = SelectObject(memory, compatible);
  EXPECT_FALSE(DeleteObject(compatible));  // still selected
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, compatible), nullptr);  // one context at a time
  // Taking the bitmap out of the first context is enough to free it for deletion, as the second
  // context refused it and never held it.
  SelectObject(memory, previous);
  EXPECT_TRUE(DeleteObject(compatible));
  DeleteDC(memory);
  DeleteDC(other);

  HWND window = CDesktopScope::MakeWindow({0, 0, 50, 30});
  HDC dc = GetDC(window);
  // The same call on a window's context follows the window's surface and gives 32 bits.
  HBITMAP fromWindow = CreateCompatibleBitmap(dc, 2, 2);
  GetObjectW(fromWindow, sizeof(info), &info);
  EXPECT_EQ(info.bmBitsPixel, 32);
  RECT all{0, 0, 50, 30};
  FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
  ReleaseDC(window, dc);
  // The context is given back and fetched anew, so the pixel read below must come from the window
  // and not from state kept in the context.
  dc = GetDC(window);
  EXPECT_EQ(GetPixel(dc, 49, 29), GetSysColor(COLOR_MENU));  // the window keeps its surface
  EXPECT_EQ(GetPixel(dc, 50, 29), CLR_INVALID);
  ReleaseDC(window, dc);
  DeleteObject(fromWindow);
  // A handle that names no window yields no context, so there is nothing to release.
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x77)), nullptr);
  // System colour brushes were used above and the count is still zero, so they are not counted as
  // live objects.
  EXPECT_EQ(LiveGdiObjectCount(), 0u);
  EXPECT_EQ(LiveDcCount(), 0u);
}

TEST_F(GdiTest, RectangleDrawsItsOutlineInThePenAndItsInsideInTheBrushUnlessHollow) {
  Canvas canvas(6, 5);
  // The one-element array gives the call a pointer to a rectangle written in place; the temporary
  // lives until the full statement ends.
  FillRect(canvas.dc, std::array<RECT, 1>{RECT{0, 0, 6, 5}}.data(), CreateSolidBrush(kBlue));
  EXPECT_EQ(CreatePen(2, 1, kRed), nullptr);  // dashed pens are not drawn here
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(canvas.dc, pen);
  // The hollow brush makes the inside keep the blue that is already there. The brush returned here
  // is the original one and is put back at the end.
  HGDIOBJ oldBrush = SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
  // Right and bottom edges are excluded, so the shape covers columns 1 to 4 and rows 1 to 3.
  // Without its outline that leaves columns 2 and 3 of row 2 as the inside.
  ASSERT_TRUE(Rectangle(canvas.dc, 1, 1, 5, 4));
  EXPECT_EQ(GetPixel(canvas.dc, 1, 1), kRed);
  EXPECT_EQ(GetPixel(canvas.dc, 4, 3), kRed);   // the last column and row inside the edges
  EXPECT_EQ(GetPixel(canvas.dc, 2, 2), kBlue);  // hollow
  EXPECT_EQ(GetPixel(canvas.dc, 5, 4), kBlue);
  EXPECT_EQ(GetPixel(canvas.dc, 0, 0), kBlue);
  EXPECT_FALSE(DeleteObject(pen));  // selected
  SelectObject(canvas.dc, GetStockObject(WHITE_BRUSH));
  ASSERT_TRUE(Rectangle(canvas.dc, 1, 1, 5, 4));
  EXPECT_EQ(GetPixel(canvas.dc, 2, 2), kWhite);
  SelectObject(canvas.dc, oldBrush);
  SelectObject(canvas.dc, oldPen);
  EXPECT_TRUE(DeleteObject(pen));
}

TEST_F(GdiTest, MonitorsWorkAreasAndSystemParameters) {
  // Each monitor is given as its full bounds followed by its work area: the first loses 40 rows at
  // the bottom, the second 40 columns on the left.
  ASSERT_TRUE(SetDisplayMonitors({{{0, 0, 1000, 800}, {0, 0, 1000, 760}}, {{1000, 0, 2000, 800}, {1040, 0, 2000, 800}}}));
  HMONITOR second = MonitorFromPoint({1500, 10}, MONITOR_DEFAULTTONULL);
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfoW(second, &info));
  EXPECT_EQ(info.rcWork, (RECT{1040, 0, 2000, 800}));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(MonitorFromPoint({-50, 10}, MONITOR_DEFAULTTONULL), nullptr);
  // The point lies 50 left of the first monitor and 1050 left of the second, so the nearest is the
  // first, which is also the primary one.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({-50, 10}, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(MonitorFromPoint({2600, 10}, MONITOR_DEFAULTTONEAREST), second);

  HIGHCONTRASTW contrast;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0));
  EXPECT_EQ(contrast.dwFlags & HCF_HIGHCONTRASTON, 0u);
  contrast.dwFlags = HCF_HIGHCONTRASTON;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0));
  // Cleared so that the flag seen afterwards can only have been written by the read.
  contrast.dwFlags = 0;
  SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
  EXPECT_EQ(contrast.dwFlags, HCF_HIGHCONTRASTON);
  // The size does not match the structure, so the call must fail and set the last error.
  contrast.cbSize = 12;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETHIGHCONTRAST, 12, &contrast, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  NONCLIENTMETRICSW metrics;
  // A marker value: it has to survive the call with the older, shorter size and be overwritten by
  // the one with the full size.
  metrics.iPaddedBorderWidth = 77;
  metrics.cbSize = kNonClientMetricsLegacySize;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
  EXPECT_EQ(metrics.iMenuHeight, 19);
  EXPECT_EQ(metrics.lfMenuFont.lfHeight, -12);
  EXPECT_EQ(metrics.iPaddedBorderWidth, 77);  // past the older structure's end
  metrics.cbSize = sizeof(metrics);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
  EXPECT_EQ(metrics.iPaddedBorderWidth, 4);
  // A size that is neither of the two accepted above is refused.
  metrics.cbSize = 400;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 400, &metrics, 0));
}

class GdiPlusTest : public GdiTest {
 protected:
  // Runs before each test body; a failed start here is fatal, so the body does not run without the
  // library.
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(token); }
  // Kept in the fixture so that a test may shut the library down and store a new token for the
  // teardown to use.
  ULONG_PTR token = 0;
  CPlatformRootScope root;
};

TEST_F(GdiPlusTest, AnImageFileIsReadScaledAndMadeIntoABitmapOverItsBackground) {
  // 32 by 32: the left half opaque red, the right half transparent, one half-transparent blue row.
  std::vector<uint32_t> pixels(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) pixels[y * 32 + x] = x < 16 ? 0xFFFF0000 : 0x00000000;
  // Overwrites the whole last row, including its part in the red half.
  for (int x = 0; x < 32; ++x) pixels[31 * 32 + x] = 0x800000FF;
  ASSERT_TRUE(WritePngFile(u"C:\\icons\\half.png", 32, 32, pixels));

  Gdiplus::Bitmap image(u"C:\\icons\\half.png");
  ASSERT_EQ(image.GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(image.GetWidth(), 32u);
  // Half the size in both directions, so one target pixel averages a box of two by two source
  // pixels.
  Gdiplus::Bitmap canvas(16, 16, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(&canvas);
  ASSERT_EQ(graphics.DrawImage(&image, 0, 0, 16, 16), Gdiplus::Ok);
  Gdiplus::Color colour;
  canvas.GetPixel(3, 3, &colour);
  EXPECT_EQ(colour.GetValue(), 0xFFFF0000);
  canvas.GetPixel(12, 3, &colour);
  EXPECT_EQ(colour.GetA(), 0);
  // Its box takes columns 24 and 25 of rows 30 and 31: two pixels with alpha 0 and two with 0x80
  // average to 0x40. Blue stays at 0xFF because fully transparent pixels add no colour of their
  // own.
  canvas.GetPixel(12, 15, &colour);  // half its box is half-transparent blue
  EXPECT_EQ(colour.GetA(), 0x40);
  EXPECT_EQ(colour.GetB(), 0xFF);

  HBITMAP handle = nullptr;
  // Flattens the image onto black: blue at alpha 0x40 comes out as 0x40. The caller owns the
  // resulting handle and deletes it below, after deselecting it.
  ASSERT_EQ(canvas.GetHBITMAP(Gdiplus::Color(static_cast<Gdiplus::ARGB>(0)), &handle), Gdiplus::Ok);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, handle);
  EXPECT_EQ(GetPixel(dc, 3, 3), kRed);
  EXPECT_EQ(GetPixel(dc, 12, 3), kBlack);  // transparent over black
  EXPECT_EQ(GetPixel(dc, 12, 15), RGB(0, 0, 0x40));
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(handle);
}

TEST_F(GdiPlusTest, MissingOrForeignFilesAndAStoppedLibraryAreReported) {
  // A constructor cannot return a status, so the failure is kept in the object and asked for
  // afterwards.
  EXPECT_EQ(Gdiplus::Bitmap(u"C:\\icons\\none.png").GetLastStatus(), Gdiplus::FileNotFound);
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\icons\\text.png", "not an image"));
  EXPECT_EQ(Gdiplus::Bitmap(u"C:\\icons\\text.png").GetLastStatus(), Gdiplus::UnknownImageFormat);
  Gdiplus::GdiplusStartupInput version2;
  version2.GdiplusVersion = 2;
  ULONG_PTR other = 0;
  // The refused start hands out no token that would need a shutdown.
  EXPECT_EQ(Gdiplus::GdiplusStartup(&other, &version2, nullptr), Gdiplus::UnsupportedGdiplusVersion);

  Gdiplus::GdiplusShutdown(token);
  EXPECT_EQ(Gdiplus::ActiveTokenCount(), 0u);
  EXPECT_EQ(Gdiplus::Bitmap(16, 16).GetLastStatus(), Gdiplus::GdiplusNotInitialized);
  Gdiplus::GdiplusStartupInput input;
  // Started again so that the teardown has a live token to shut down.
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
}

}  // namespace
