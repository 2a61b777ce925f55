/*
 * Runs drags from scripted input and checks who was called, in which order and with which effect.
 * ScriptDragInput queues the pointer steps; DoDragDrop takes them in turn, asks the source whether
 * to go on, and passes enter, over, leave and drop to the target registered for the window under
 * the point. The source and target doubles log these calls, so a test can compare whole sequences.
 * Later tests drop text on a real page tab and check the drag image helper. The dragging thread
 * must have initialised OLE, which the fixture does for each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/PageTab.h"
#include "platform/win32/OleDragDrop.h"
#include "tests/fixtures/DesktopScope.h"

namespace {

// A data object with one text, enough for targets to read.
class CTextData : public CHostObject<IDataObject> {
 public:
  explicit CTextData(std::u16string text) : text_(std::move(text)) {}
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    // The clipboard format decides alone; the other fields of the request are not looked at.
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    // The size is in bytes: two per unit plus the terminator, so "Berlin" takes (6 + 1) * 2 = 14.
    // With GMEM_FIXED the handle is itself the address, which is why it can be cast and written
    // without GlobalLock.
    medium->hGlobal = GlobalAlloc(GMEM_FIXED, (text_.size() + 1) * 2);
    std::char_traits<char16_t>::copy(static_cast<char16_t*>(medium->hGlobal), text_.c_str(), text_.size() + 1);
    // With no release object named, ReleaseStgMedium frees the block itself, so whoever receives
    // the medium owns it.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(const FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(const FORMATETC* format) override {
    return format && format->cfFormat == CF_UNICODETEXT ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    // Notes the format and whether ownership came with the call. When release is set, the medium
    // belongs to this object and has to be freed here; the drag image test relies on that when it
    // counts live blocks.
    set.push_back({format->cfFormat, release != FALSE});
    if (release) ReleaseStgMedium(medium);
    return S_OK;
  }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown**) override { return OLE_E_ADVISENOTSUPPORTED; }
  std::vector<std::pair<CLIPFORMAT, bool>> set;

 private:
  std::u16string text_;
};

// A drop source that ends the drag as OLE's contract has it, and logs what it was asked.
class CLoggingSource : public CHostObject<IDropSource> {
 public:
  // Logs the question before answering, so the log counts queries even when never is set and the
  // answer is S_OK whatever the input. Otherwise escape is looked at before the button, and a
  // released button means drop.
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    log.push_back(escape ? "esc" : (keys & MK_LBUTTON) ? "held" : "up");
    if (never) return S_OK;
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD effect) override {
    feedback.push_back(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  std::vector<std::string> log;
  std::vector<DWORD> feedback;
  bool never = false;
};

class CLoggingTarget : public CHostObject<IDropTarget> {
 public:
  // The effect arrives holding what the source allows and leaves holding what this target also
  // accepts. With copy and move offered and copy accepted, 3 & 1 = 1, which is copy. The log keeps
  // the x coordinate alone, so the tests tell their points apart by x.
  HRESULT DragEnter(IDataObject*, DWORD, POINTL p, DWORD* effect) override {
    log.push_back("enter " + std::to_string(p.x));
    *effect &= accept;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL p, DWORD* effect) override {
    log.push_back("over " + std::to_string(p.x));
    *effect &= accept;
    return S_OK;
  }
  HRESULT DragLeave() override {
    log.push_back("leave");
    return S_OK;
  }
  // Adds " held" if the key state still carries the left button, so an expected "drop 250" also
  // proves that the button was up at the drop.
  HRESULT Drop(IDataObject*, DWORD keys, POINTL p, DWORD* effect) override {
    log.push_back("drop " + std::to_string(p.x) + (keys & MK_LBUTTON ? " held" : ""));
    *effect &= accept;
    return S_OK;
  }
  std::vector<std::string> log;
  DWORD accept = DROPEFFECT_COPY;
};

// The test framework builds a new fixture for each test, so data and source start with empty logs.
// These members are constructed before SetUp and destroyed after TearDown, so they outlive the OLE
// initialisation in between.
class OleDragDropTest : public testing::Test {
 protected:
  // OleInitialize returns S_FALSE on a thread that is already initialised, so asking for S_OK also
  // shows that an earlier test balanced its calls.
  void SetUp() override { ASSERT_EQ(OleInitialize(nullptr), S_OK); }
  void TearDown() override { OleUninitialize(); }
  CDesktopScope desktop;
  CComPtr<CTextData> data = MakeHostObject<CTextData>(u"Berlin");
  CComPtr<CLoggingSource> source = MakeHostObject<CLoggingSource>();
};

TEST_F(OleDragDropTest, WindowFromPointFindsTheFrontmostVisibleWindowAndItsChild) {
  HWND back = CDesktopScope::MakeWindow({0, 0, 500, 500});
  HWND front = CDesktopScope::MakeWindow({100, 100, 300, 300});
  RegisterPlainWindowClass(u"TestChild");
  // A child's position is relative to its parent: 10,10 inside the window at 100,100 covers 110 to
  // 160 on the screen, so the point 115,115 below hits it.
  HWND child = CreateWindowExW(0, u"TestChild", nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, front, nullptr,
                               nullptr, nullptr);
  // Created last and as large as the back window, but without WS_VISIBLE. If visibility were not
  // considered, it could answer for the points below.
  HWND hidden = CreateWindowExW(0, u"TestTopLevel", nullptr, WS_POPUP, 0, 0, 500, 500, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_TRUE(child && hidden);
  EXPECT_EQ(WindowFromPoint({50, 50}), back);
  EXPECT_EQ(WindowFromPoint({250, 250}), front);
  EXPECT_EQ(WindowFromPoint({115, 115}), child);
  EXPECT_EQ(WindowFromPoint({600, 50}), nullptr);
  // The topmost style lifts the back window over the front one, so the point 250,250, which lies
  // in both, now gives the other answer.
  SetWindowLongPtrW(back, GWL_EXSTYLE, WS_EX_TOPMOST);
  EXPECT_EQ(WindowFromPoint({250, 250}), back);
}

TEST_F(OleDragDropTest, ADragNeedsOleAndItsArguments) {
  DWORD effect = 7;
  EXPECT_EQ(DoDragDrop(nullptr, source, DROPEFFECT_COPY, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(data, nullptr, DROPEFFECT_COPY, &effect), E_INVALIDARG);
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, nullptr), E_INVALIDARG);
  HRESULT onOtherThread = S_OK;
  // OLE is initialised per thread, and this one has not done it, although the arguments are good.
  // The join comes before the result is read.
  std::thread([&] { onOtherThread = DoDragDrop(data, source, DROPEFFECT_COPY, &effect); }).join();
  EXPECT_EQ(onOtherThread, CO_E_NOTINITIALIZED);
  // The refused calls end before the source is asked anything.
  EXPECT_TRUE(source->log.empty());
}

TEST_F(OleDragDropTest, HoldingMovesOverTheTargetsAndReleasingDropsOnTheOneUnderTheCursor) {
  HWND left = CDesktopScope::MakeWindow({0, 0, 100, 100});
  HWND right = CDesktopScope::MakeWindow({200, 0, 300, 100});
  CComPtr<CLoggingTarget> leftTarget = MakeHostObject<CLoggingTarget>();
  CComPtr<CLoggingTarget> rightTarget = MakeHostObject<CLoggingTarget>();
  ASSERT_EQ(RegisterDragDrop(left, leftTarget), S_OK);
  ASSERT_EQ(RegisterDragDrop(right, rightTarget), S_OK);
  // A window holds one target at a time, and the refused call leaves the first in place: the left
  // target still gets its events below.
  EXPECT_EQ(RegisterDragDrop(left, rightTarget), DRAGDROP_E_ALREADYREGISTERED);
  // Traced through the drag: x 10 enters the left window, 20 moves over it, 150 lies between the
  // windows and causes the leave, and the release at 250 enters the right window and drops there
  // at once.
  ScriptDragInput({{DragInput::Hold, {10, 10}}, {DragInput::Hold, {20, 10}}, {DragInput::Hold, {150, 10}},
                   {DragInput::Release, {250, 10}}});
  DWORD effect = DROPEFFECT_NONE;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(source->log, (std::vector<std::string>{"held", "held", "held", "up"}));
  // One feedback call for each held step, none for the release. The third is DROPEFFECT_NONE
  // because no window lies under x 150.
  EXPECT_EQ(source->feedback, (std::vector<DWORD>{DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_NONE}));
  // The first point on a window gives an enter without an over; the over comes with the next step
  // on the same window.
  EXPECT_EQ(leftTarget->log, (std::vector<std::string>{"enter 10", "over 20", "leave"}));
  EXPECT_EQ(rightTarget->log, (std::vector<std::string>{"enter 250", "drop 250"}));
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor, (POINT{250, 10}));
  ASSERT_EQ(DragLog().size(), 1u);
  EXPECT_EQ(DragLog()[0].target, right);
  EXPECT_EQ(DragLog()[0].point, (POINT{250, 10}));
}

TEST_F(OleDragDropTest, EscapeCancelsAndLeavesTheTarget) {
  HWND window = CDesktopScope::MakeWindow({0, 0, 100, 100});
  CComPtr<CLoggingTarget> target = MakeHostObject<CLoggingTarget>();
  ASSERT_EQ(RegisterDragDrop(window, target), S_OK);
  // The escape step ends the drag, so the release after it is not consumed and stays queued.
  ScriptDragInput({{DragInput::Hold, {10, 10}}, {DragInput::Escape}, {DragInput::Release, {20, 20}}});
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  // The effect went in as copy, so DROPEFFECT_NONE here must have been written by the cancelled
  // drag.
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(source->log, (std::vector<std::string>{"held", "esc"}));
  EXPECT_EQ(target->log, (std::vector<std::string>{"enter 10", "leave"}));
  EXPECT_EQ(PendingDragInput(), 1u);  // the rest of the script is the next drag's
}

TEST_F(OleDragDropTest, ADropOutsideEveryTargetOrOnARefusingOneDoesNothing) {
  HWND window = CDesktopScope::MakeWindow({0, 0, 100, 100});
  CComPtr<CLoggingTarget> target = MakeHostObject<CLoggingTarget>();
  target->accept = DROPEFFECT_NONE;
  ASSERT_EQ(RegisterDragDrop(window, target), S_OK);
  DWORD effect = DROPEFFECT_COPY;
  // This point is outside the window, so the target logs nothing; its two entries checked below
  // come from the second drag.
  ScriptDragInput({{DragInput::Release, {500, 500}}});
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  ScriptDragInput({{DragInput::Release, {50, 50}}});
  // The source still ends the drag with a drop, but the target answered DROPEFFECT_NONE on enter.
  // It is therefore told to leave instead of being given the data.
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(target->log, (std::vector<std::string>{"enter 50", "leave"}));
  // Revoked, the window takes no drags at all.
  EXPECT_EQ(RevokeDragDrop(window), S_OK);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
  ScriptDragInput({{DragInput::Release, {50, 50}}});
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  // The count is still the two entries from before, so the revoked target was not called.
  EXPECT_EQ(target->log.size(), 2u);
}

TEST_F(OleDragDropTest, WithoutAScriptTheButtonIsLetGoAndASourceThatNeverEndsIsCancelled) {
  SetCursorPos(40, 40);
  DWORD effect = DROPEFFECT_COPY;
  // With nothing queued the drag does not wait: the button counts as released, the source is asked
  // once and answers with a drop. There is no window under the cursor to take it.
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(source->log, (std::vector<std::string>{"up"}));
  source->never = true;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  // One query from the first drag, then 64 from the second, after which DoDragDrop stops asking
  // and cancels. This limit keeps a source that always answers S_OK from looping forever.
  EXPECT_EQ(source->log.size(), 1u + 64u);
}

TEST_F(OleDragDropTest, TextDroppedOnATabGoesIntoTheTextInputUnderThePoint) {
  auto scheduler = std::make_shared<CHostScheduler>();
  CComPtr<CPageTab> tab = MakeHostObject<CPageTab>(1, scheduler);
  // The tab starts at 100,100 on the screen, so a page position is the screen point minus 100 on
  // both axes. The rectangles below are in page coordinates and the drop points in screen
  // coordinates.
  tab->SetRect({100, 100, 900, 700});
  PageDescription page;
  page.root.tag = u"body";
  page.root.rect = {0, 0, 800, 600};
  auto node = [](const char16_t* tag, std::vector<std::pair<std::u16string, std::u16string>> attributes,
                 PageRect rect, const char16_t* value) {
    PageNode n;
    n.tag = tag;
    n.attributes = std::move(attributes);
    n.rect = rect;
    n.value = value;
    return n;
  };
  page.root.children = {node(u"input", {{u"type", u"text"}, {u"id", u"city"}}, {10, 10, 200, 30}, u"Old "),
                        node(u"input", {{u"type", u"checkbox"}, {u"id", u"box"}}, {10, 50, 30, 70}, u"on"),
                        node(u"textarea", {{u"id", u"note"}}, {10, 90, 200, 150}, u"")};
  CComPtr<CPageDocument> document = tab->LoadPage(page);
  ASSERT_TRUE(document);
  // No window yet: nothing takes the drop.
  DWORD effect = DROPEFFECT_NONE;
  // The point lies over the first input, so once the window is open the same release succeeds;
  // here the missing window makes the difference.
  ScriptDragInput({{DragInput::Release, {120, 120}}});
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  ASSERT_TRUE(tab->OpenWindow());
  // Looks the element up again on each call, so it reads the value as it stands after the drop.
  auto value = [&](const char16_t* id) {
    CComPtr<IPageElement> element;
    document->GetElementById(id, element.Put());
    CComBSTR text;
    element->GetValue(&text);
    return text.ToString();
  };
  // The cases run in order on one page, and values carry over. Screen 120,120 is page 20,20,
  // inside the city input; 115,155 is 15,55, on the checkbox, which refuses text; 120,200 is
  // 20,100, in the textarea. The last case hits the body and checks that the first input still
  // holds the text from the first case.
  struct Case {
    POINT point;
    DWORD effect;
    const char16_t* id;
    std::u16string value;
  } cases[] = {
      {{120, 120}, DROPEFFECT_COPY, u"city", u"Old Berlin"},  // inserted after the value
      {{115, 155}, DROPEFFECT_NONE, u"box", u"on"},
      {{120, 200}, DROPEFFECT_COPY, u"note", u"Berlin"},
      {{700, 600}, DROPEFFECT_NONE, u"city", u"Old Berlin"},  // the page's body
  };
  for (const Case& c : cases) {
    ScriptDragInput({{DragInput::Release, c.point}});
    EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
    EXPECT_EQ(effect, c.effect) << c.point.x << "," << c.point.y;
    EXPECT_EQ(value(c.id), c.value);
  }
  // A tab that goes takes its target with it.
  tab.Reset();
  // The document is still held here, so it is the end of the tab that stops the drop, not the end
  // of the page.
  ScriptDragInput({{DragInput::Release, {120, 120}}});
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
}

TEST_F(OleDragDropTest, TheDragImageHelperKeepsACopyOfWhatItGetsAndHandsItsBlockToTheData) {
  CComPtr<IDragSourceHelper> helper;
  // The refusals are checked one condition at a time: no out pointer, an unknown class, a context
  // without the in-process server, and an outer object for aggregation. The helper pointer stays
  // unused until the creation that succeeds.
  EXPECT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IDragSourceHelper::iid, helper.Out()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_LOCAL_SERVER, IDragSourceHelper::iid,
                             helper.Out()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_DragDropHelper, data, CLSCTX_ALL, IDragSourceHelper::iid, helper.Out()),
            CLASS_E_NOAGGREGATION);
  HRESULT onOtherThread = S_OK;
  std::thread([&] {
    CComPtr<IDragSourceHelper> other;
    onOtherThread = CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IDragSourceHelper::iid, other.Out());
  }).join();
  EXPECT_EQ(onOtherThread, CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_ALL, IDragSourceHelper::iid, helper.Out()), S_OK);

  const uint8_t pixels[] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (BGRA)
  HBITMAP bitmap = CreateBitmap(2, 1, 1, 32, pixels);
  // The fields are the image size, the cursor's offset within the image, the bitmap and the colour
  // key. The offset 1,0 puts the cursor on the second pixel.
  SHDRAGIMAGE image{{2, 1}, {1, 0}, bitmap, RGB(255, 255, 255)};
  EXPECT_EQ(helper->InitializeFromBitmap(nullptr, data), E_INVALIDARG);
  // Counted just before the call, so an equal count afterwards means that the block the helper
  // made was freed by the data object's SetData.
  const size_t blocks = LiveGlobalBlockCount();
  ASSERT_EQ(helper->InitializeFromBitmap(&image, data), S_OK);
  EXPECT_EQ(LiveGlobalBlockCount(), blocks);  // the block went to the data object, which freed it
  ASSERT_EQ(data->set.size(), 1u);
  EXPECT_EQ(data->set[0], (std::pair<CLIPFORMAT, bool>{CF_DRAGIMAGEBITS, true}));
  EXPECT_TRUE(DeleteObject(bitmap));  // still the caller's
  // Read after the bitmap was deleted, so the pixels compared below have to come from the helper's
  // own copy.
  ASSERT_EQ(DragImages().size(), 1u);
  const DragImageRecord kept = DragImages()[0];
  EXPECT_EQ(kept.size, (SIZE{2, 1}));
  EXPECT_EQ(kept.offset, (POINT{1, 0}));
  EXPECT_EQ(kept.colorKey, RGB(255, 255, 255));
  // The bytes are stored blue first while RGB takes red first, so 0, 0, 255, 0 reads back as
  // RGB(255, 0, 0).
  EXPECT_EQ(kept.pixels, (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 0, 255)}));
}

// A window procedure takes no extra argument from the test, so the bitmap reaches it through this
// global. Null means that the window has no image to offer.
HBITMAP g_windowImage = nullptr;
// Answers the helper's request by filling the structure lParam points to and returning 1;
// returning 0 declines. It leaves the offset field alone, so the offset the test later finds is
// not set here. Other messages go to the default procedure.
LRESULT DragImageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != DI_GETDRAGIMAGE) return DefWindowProcW(window, message, wParam, lParam);
  if (!g_windowImage) return 0;
  auto* image = reinterpret_cast<SHDRAGIMAGE*>(lParam);
  image->sizeDragImage = {1, 1};
  image->hbmpDragImage = g_windowImage;
  image->crColorKey = RGB(1, 2, 3);
  return 1;
}

TEST_F(OleDragDropTest, AWindowCanDrawTheImageTheHelperKeeps) {
  CComPtr<IDragSourceHelper> helper;
  ASSERT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IDragSourceHelper::iid, helper.Out()),
            S_OK);
  HWND window = CDesktopScope::MakeWindow({0, 0, 50, 50});
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DragImageWindowProc));
  POINT cursor{3, 4};
  g_windowImage = nullptr;
  EXPECT_EQ(helper->InitializeFromWindow(window, &cursor, data), E_FAIL);  // the window drew nothing
  EXPECT_EQ(helper->InitializeFromWindow(nullptr, &cursor, data), E_INVALIDARG);
  const uint8_t green[] = {0, 255, 0, 0};
  g_windowImage = CreateBitmap(1, 1, 1, 32, green);
  ASSERT_EQ(helper->InitializeFromWindow(window, &cursor, data), S_OK);
  // One record, so the two refused calls before kept nothing.
  ASSERT_EQ(DragImages().size(), 1u);
  EXPECT_EQ(DragImages()[0].offset, cursor);
  EXPECT_EQ(DragImages()[0].colorKey, RGB(1, 2, 3));
  EXPECT_EQ(DragImages()[0].pixels, std::vector<COLORREF>{RGB(0, 255, 0)});
  EXPECT_TRUE(DeleteObject(g_windowImage));
  // The handle has just been deleted, so the global must not go on offering it.
  g_windowImage = nullptr;
}

}  // namespace
