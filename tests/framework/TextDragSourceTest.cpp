/*
 * Runs whole text drags from a script of mouse and key steps and checks the result code, the order
 * of event calls, the data a target receives and the drag image. Each test queues input with
 * ScriptDragInput before it starts the drag, because the start call returns only when the drag is
 * over. Events are recorded as strings, so one comparison covers both order and button state. The
 * fixture compares counts of live objects and global blocks before and after, so a reference or
 * block kept too long fails the test that caused it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/FrameworkObject.h"
#include "framework/TextDragSource.h"
#include "platform/host/HostObject.h"
#include "platform/win32/OleDragDrop.h"
#include "tests/fixtures/DesktopScope.h"

namespace {

// Turns each callback into one string, such as "cancel esc down", so that a whole drag can be
// compared as a list.
class CRecordingEvents : public CHostObject<ITextDragEvents> {
 public:
  void OnDragContinue(BOOL escape, BOOL down) override {
    log.push_back(std::string("continue") + (escape ? " esc" : "") + (down ? " down" : ""));
    if (onContinue) onContinue();
  }
  void OnDrop(BOOL escape, BOOL down) override {
    log.push_back(std::string("drop") + (escape ? " esc" : "") + (down ? " down" : ""));
  }
  // The cancel call gets the key state as a mask where the others get a BOOL, so the left button
  // is tested as a bit to give the same " down" suffix.
  void OnDragCancel(BOOL escape, DWORD keys) override {
    log.push_back(std::string("cancel") + (escape ? " esc" : "") + (keys & MK_LBUTTON ? " down" : ""));
  }
  void OnDragComplete() override { log.push_back("complete"); }
  std::vector<std::string> log;
  // Runs inside the continue callback, which lets a test act while the drag is still in progress.
  std::function<void()> onContinue;
};

// A drop target that reads what the platform would hand an application.
class CReadingTarget : public CHostObject<IDropTarget> {
 public:
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT DragLeave() override { return S_OK; }
  // Asks for the wide and the narrow text one after the other. Each is copied into a string before
  // ReleaseStgMedium, since the locked pointer is no longer valid once the block is freed. A
  // format the data object lacks leaves its string empty.
  HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format;
    format.cfFormat = CF_UNICODETEXT;
    STGMEDIUM medium;
    if (data->GetData(&format, &medium) == S_OK) {
      wide = static_cast<const char16_t*>(GlobalLock(medium.hGlobal));
      ReleaseStgMedium(&medium);
    }
    format.cfFormat = CF_TEXT;
    if (data->GetData(&format, &medium) == S_OK) {
      narrow = static_cast<const char*>(GlobalLock(medium.hGlobal));
      ReleaseStgMedium(&medium);
    }
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::u16string wide;
  std::string narrow;
};

// Frame and item have different colours, so a single pixel tells which of the two was drawn there.
constexpr COLORREF kFrame = RGB(255, 179, 55);
constexpr COLORREF kItem = RGB(10, 20, 30);

class TextDragSourceTest : public testing::Test {
 protected:
  // The members, events among them, exist before SetUp runs and are still alive in TearDown, so
  // they count the same on both sides. What a test makes for itself must be gone by then.
  void SetUp() override {
    objects = g_liveObjectCount.load();
    blocks = LiveGlobalBlockCount();
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    OleUninitialize();
    EXPECT_EQ(g_liveObjectCount.load(), objects);
    EXPECT_EQ(LiveGlobalBlockCount(), blocks);
  }
  // A popup window at (300, 200), 200 by 100, with one item painted at (20, 10)-(120, 40).
  HWND PaintedWindow() {
    HWND window = CDesktopScope::MakeWindow({300, 200, 500, 300});
    HDC dc = GetDC(window);
    HBRUSH brush = CreateSolidBrush(kItem);
    // Window coordinates: with the window at (300, 200) the item covers (320, 210) to (420, 240)
    // on the screen.
    const RECT item{20, 10, 120, 40};
    FillRect(dc, &item, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    return window;
  }
  CDesktopScope desktop;
  CComPtr<CRecordingEvents> events = MakeHostObject<CRecordingEvents>();
  int32_t objects = 0;
  size_t blocks = 0;
};

TEST_F(TextDragSourceTest, EscapeCancelsOnceAndTheDragStillCompletes) {
  CTextDragSource source;
  // The hold step gives the continue call with the button down. The button is never released, so
  // the cancel reports it as down too.
  ScriptDragInput({{DragInput::Hold, {10, 10}}, {DragInput::Escape}});
  EXPECT_EQ(StartTextDrag(source, u"Berlin", events), DRAGDROP_S_CANCEL);
  EXPECT_EQ(events->log, (std::vector<std::string>{"continue down", "cancel esc down", "complete"}));
  EXPECT_FALSE(source.IsDragging());
  // SetUp has already initialised OLE on this thread, so the source has no initialisation of its
  // own to undo.
  EXPECT_FALSE(source.OleInitializedHere());
}

TEST_F(TextDragSourceTest, AReleaseDropsTheTextAsUnicodeAndUtf8ThenCompletes) {
  HWND window = CDesktopScope::MakeWindow({0, 0, 100, 100});
  CComPtr<CReadingTarget> target = MakeHostObject<CReadingTarget>();
  ASSERT_EQ(RegisterDragDrop(window, target), S_OK);
  CTextDragSource source;
  // The hold lies outside the 100 by 100 window and the release inside it, so the target is
  // reached only at the end.
  ScriptDragInput({{DragInput::Hold, {200, 200}}, {DragInput::Release, {50, 50}}});
  EXPECT_EQ(StartTextDrag(source, u"Zürich", events), DRAGDROP_S_DROP);
  EXPECT_EQ(events->log, (std::vector<std::string>{"continue down", "drop", "complete"}));
  EXPECT_EQ(target->wide, u"Zürich");
  // The narrow text is UTF-8: the one character ü becomes the two bytes C3 BC.
  EXPECT_EQ(target->narrow, "Z\xC3\xBCrich");
  ASSERT_EQ(DragLog().size(), 1u);
  EXPECT_EQ(DragLog()[0].effect, DROPEFFECT_COPY);
}

TEST_F(TextDragSourceTest, ASecondDragWhileOneRunsFailsAndTheFirstKeepsItsEvents) {
  CTextDragSource source;
  CComPtr<CRecordingEvents> second = MakeHostObject<CRecordingEvents>();
  HRESULT nested = S_OK;
  // Starts the second drag from the first one's continue callback, when the source is certain to
  // be busy. It must be refused without replacing the events of the running drag, which are still
  // needed for the drop and the completion.
  events->onContinue = [&] {
    nested = StartTextDrag(source, u"other", second);
    events->onContinue = nullptr;
  };
  ScriptDragInput({{DragInput::Hold, {10, 10}}, {DragInput::Release, {20, 20}}});
  EXPECT_EQ(StartTextDrag(source, u"first", events), DRAGDROP_S_DROP);
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_EQ(events->log, (std::vector<std::string>{"continue down", "drop", "complete"}));
  EXPECT_TRUE(second->log.empty());
  // Only the first drag was run; the refused one left no entry.
  EXPECT_EQ(DragLog().size(), 1u);
  // Over, the next one runs.
  ScriptDragInput({{DragInput::Release, {20, 20}}});
  EXPECT_EQ(StartTextDrag(source, u"next", second), DRAGDROP_S_DROP);
  EXPECT_EQ(second->log, (std::vector<std::string>{"drop", "complete"}));
}

TEST_F(TextDragSourceTest, MissingArgumentsStartNothing) {
  CTextDragSource source;
  // A null pointer to a bitmap handle and a valid pointer to a null handle are separate cases
  // below, and both are refused.
  HBITMAP none = nullptr;
  EXPECT_EQ(StartTextDrag(source, nullptr, events), E_INVALIDARG);
  EXPECT_EQ(StartTextDrag(source, u"x", nullptr), E_INVALIDARG);
  EXPECT_EQ(StartTextDragWithImage(source, u"x", nullptr, events), E_INVALIDARG);
  EXPECT_EQ(StartTextDragWithImage(source, u"x", &none, events), E_INVALIDARG);
  EXPECT_EQ(StartTextDrag(source, u"", events), E_INVALIDARG);  // no data object for an empty text
  EXPECT_TRUE(DragLog().empty());
  EXPECT_TRUE(events->log.empty());
}

TEST_F(TextDragSourceTest, AThreadWithoutOleGetsItOnceForAllItsDrags) {
  std::vector<HRESULT> results;
  // Each flag starts at the opposite of what is expected, so a thread body that did not get that
  // far cannot pass.
  bool initializedDuring = false, initializedAfter = true, ownFlag = false;
  // OLE is initialised per thread, and SetUp did it only for the test's own thread. The source
  // therefore has to do it here, at its first drag, and keep it for the second.
  std::thread([&] {
    {
      CTextDragSource source;
      ScriptDragInput({{DragInput::Release, {5, 5}}, {DragInput::Release, {5, 5}}});
      results.push_back(StartTextDrag(source, u"one", events));
      results.push_back(StartTextDrag(source, u"two", events));
      // Read after both drags but with the source still alive: the initialisation lasts as long as
      // the source, not as long as one drag.
      initializedDuring = IsComInitialized();
      ownFlag = source.OleInitializedHere();
    }
    initializedAfter = IsComInitialized();  // one initialisation, undone once
  }).join();
  EXPECT_EQ(results, (std::vector<HRESULT>{DRAGDROP_S_DROP, DRAGDROP_S_DROP}));
  EXPECT_TRUE(initializedDuring);
  EXPECT_TRUE(ownFlag);
  EXPECT_FALSE(initializedAfter);
  EXPECT_EQ(DragLog().size(), 2u);  // the first refusal ran no drag
}

TEST_F(TextDragSourceTest, TheImageIsTheWindowsRegionFramedTwoPixelsWide) {
  HWND window = PaintedWindow();
  CTextDragSource source;
  HBITMAP image = nullptr;
  ASSERT_EQ(source.SetDragImageFromWindow(window, {20, 10, 120, 40}, &image), S_OK);
  ASSERT_TRUE(image);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(image, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 100);
  EXPECT_EQ(info.bmHeight, 30);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image);
  // For an image of 100 by 30 a frame two pixels wide covers columns 0, 1, 98 and 99 and rows 0,
  // 1, 28 and 29. One point is taken on each of these.
  for (POINT p : {POINT{0, 15}, POINT{1, 15}, POINT{98, 15}, POINT{99, 15}, POINT{50, 0}, POINT{50, 1},
                  POINT{50, 28}, POINT{50, 29}})
    EXPECT_EQ(GetPixel(dc, p.x, p.y), kFrame) << p.x << "," << p.y;
  // (2, 2) and (97, 27) are the outermost corners inside the frame, so a frame three pixels wide
  // would fail here.
  EXPECT_EQ(GetPixel(dc, 2, 2), kItem);
  EXPECT_EQ(GetPixel(dc, 97, 27), kItem);
  // GDI does not delete a bitmap that is selected into a DC, so the old object goes back first and
  // DeleteObject can then succeed.
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(image));

  // Wider than the window: clipped to it.
  ASSERT_EQ(source.SetDragImageFromWindow(window, {0, 0, 500, 50}, &image), S_OK);
  ASSERT_EQ(GetObjectW(image, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 200);
  DeleteObject(image);
  // Taken once the images above are deleted, so the refused calls below must leave the count as it
  // is.
  const size_t gdiObjects = LiveGdiObjectCount();
  // Unlike the 0 to 500 case above, which is cut to the window's width of 200, a rectangle from
  // 150 to 250 is refused: it is only 100 wide but does not fit from where it starts. The same
  // goes for 90 to 120 in a window 100 high.
  struct Case {
    const char* what;
    HWND window;
    RECT rect;
  } refused[] = {
      {"no window", nullptr, {0, 0, 10, 10}},
      {"an empty rectangle", window, {20, 10, 20, 40}},
      {"past the window's right edge", window, {150, 10, 250, 40}},
      {"past its bottom edge", window, {20, 90, 120, 120}},
  };
  for (const Case& c : refused) {
    // Set to a value that is not null, so the null afterwards proves that the refused call wrote
    // the out parameter.
    image = reinterpret_cast<HBITMAP>(1);
    EXPECT_EQ(source.SetDragImageFromWindow(c.window, c.rect, &image), E_INVALIDARG) << c.what;
    EXPECT_EQ(image, nullptr) << c.what;
  }
  EXPECT_EQ(LiveGdiObjectCount(), gdiObjects);
  EXPECT_EQ(LiveDcCount(), 0u);
}

TEST_F(TextDragSourceTest, ADragWithTheImageGivesTheHelperItsSizeCursorOffsetAndColourKey) {
  HWND window = PaintedWindow();
  CTextDragSource source;
  HBITMAP image = nullptr;
  ASSERT_EQ(source.SetDragImageFromWindow(window, {20, 10, 120, 40}, &image), S_OK);
  // Puts the cursor at (60, 20) in the window. The image starts at (20, 10) there, so the offset
  // of the cursor in the image is (40, 10).
  SetCursorPos(300 + 60, 200 + 20);
  ScriptDragInput({{DragInput::Release, {700, 700}}});
  EXPECT_EQ(StartTextDragWithImage(source, u"Berlin", &image, events), DRAGDROP_S_DROP);
  DeleteObject(image);  // the caller's bitmap
  ASSERT_EQ(DragImages().size(), 1u);
  const DragImageRecord kept = DragImages()[0];
  EXPECT_EQ(kept.size, (SIZE{100, 30}));
  EXPECT_EQ(kept.offset, (POINT{40, 10}));
  EXPECT_EQ(kept.colorKey, GetSysColor(COLOR_WINDOW));
  // 100 times 30 pixels, stored row by row from the top.
  ASSERT_EQ(kept.pixels.size(), 3000u);
  EXPECT_EQ(kept.pixels[0], kFrame);
  // Index 202 is column 2 of row 2, the first pixel inside the frame.
  EXPECT_EQ(kept.pixels[2 * 100 + 2], kItem);
  EXPECT_EQ(events->log, (std::vector<std::string>{"drop", "complete"}));
  // TearDown: the helper's block, handed to the data object, went with it.
}

TEST_F(TextDragSourceTest, AnImageDragOnAThreadWithoutOleInitialisesItForTheHelper) {
  HWND window = PaintedWindow();
  // S_OK differs from DRAGDROP_S_DROP, so if the ASSERT in the thread ends the lambda early, the
  // check after the join still fails.
  HRESULT result = S_OK;
  std::thread([&] {
    CTextDragSource source;
    HBITMAP image = nullptr;
    ASSERT_EQ(source.SetDragImageFromWindow(window, {20, 10, 120, 40}, &image), S_OK);
    ScriptDragInput({{DragInput::Release, {700, 700}}});
    result = StartTextDragWithImage(source, u"Berlin", &image, events);
    DeleteObject(image);
  }).join();
  EXPECT_EQ(result, DRAGDROP_S_DROP);
  EXPECT_EQ(DragImages().size(), 1u);
  EXPECT_EQ(DragLog().size(), 1u);
}

// An owner that embeds its drag source and is the drag's events itself, as a popup is.
class CDraggingOwner : public CHostObject<ITextDragEvents> {
 public:
  explicit CDraggingOwner(bool* gone) : gone_(gone) {}
  ~CDraggingOwner() override { *gone_ = true; }
  void OnDragContinue(BOOL, BOOL) override {}
  void OnDrop(BOOL, BOOL) override {}
  void OnDragCancel(BOOL, DWORD) override {}
  void OnDragComplete() override {}
  CTextDragSource source;

 private:
  bool* gone_;
};

TEST_F(TextDragSourceTest, AnOwnerThatIsItsOwnDragsEventsIsFreedOnceTheDragIsOver) {
  bool gone = false;
  CComPtr<CDraggingOwner> owner = MakeHostObject<CDraggingOwner>(&gone);
  // Both ways to end, a drop and then a cancel, have to let go of the events before the owner is
  // released.
  ScriptDragInput({{DragInput::Release, {5, 5}}});
  EXPECT_EQ(StartTextDrag(owner->source, u"x", owner), DRAGDROP_S_DROP);
  ScriptDragInput({{DragInput::Escape}});
  EXPECT_EQ(StartTextDrag(owner->source, u"x", owner), DRAGDROP_S_CANCEL);
  // Gives up the test's only reference; the flag turns true at once if the source kept none.
  owner.Reset();
  EXPECT_TRUE(gone);
}

TEST_F(TextDragSourceTest, AnOwnerThatIsItsOwnDragsEventsIsFreedAfterADragThatCouldNotStart) {
  HWND window = PaintedWindow();
  // The empty text passes the null checks and fails later, when the data object is made. Whatever
  // the source has taken by then must be given back, with and without an image.
  const struct {
    const char* name;
    bool withImage;
    const char16_t* text;
  } cases[] = {{"no data object for an empty text", false, u""},
               {"no data object, with an image", true, u""}};
  for (const auto& c : cases) {
    // Declared before the owner, so the flag still exists when the owner's destructor writes to
    // it.
    bool gone = false;
    CComPtr<CDraggingOwner> owner = MakeHostObject<CDraggingOwner>(&gone);
    HBITMAP image = nullptr;
    if (c.withImage) {
      ASSERT_EQ(owner->source.SetDragImageFromWindow(window, {20, 10, 120, 40}, &image), S_OK);
    }
    const HRESULT hr = c.withImage ? StartTextDragWithImage(owner->source, c.text, &image, owner)
                                   : StartTextDrag(owner->source, c.text, owner);
    EXPECT_TRUE(FAILED(hr)) << c.name;
    // A source left marked as dragging would refuse its next drag.
    EXPECT_FALSE(owner->source.IsDragging()) << c.name;
    // The failed start leaves the bitmap with the caller, who still has to delete it.
    if (image) DeleteObject(image);
    owner.Reset();
    EXPECT_TRUE(gone) << c.name;
  }
  EXPECT_TRUE(DragLog().empty());
}

}  // namespace
