/*
 * Exercises a simulated window system: classes, creation and destruction, placement, lookup,
 * ownership by thread and process, posted and sent messages, capture, and windows wrapped in
 * objects. Messages to the plain test windows pass through one recording procedure into a global
 * list, and tests read that list to check both what was sent and in which order. Sent messages
 * arrive at once, while posted ones wait until the desktop is pumped. The fixture's desktop
 * supplies the queue, and failing calls report their reason through the last error.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/LastError.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/WindowImpl.h"
#include "tests/fixtures/DesktopScope.h"

namespace {

// Every message a window of class "Recorder" gets, in order, with the window it went to.
struct Delivery {
  HWND window;
  UINT message;
  WPARAM wParam;
};
// A window procedure is a plain function without access to the fixture, so the record has to be
// global. SetUp empties it, and tests clear it again to look at one step alone.
std::vector<Delivery> g_deliveries;

// Recording comes before the default handling, so messages sent from within it, such as WM_DESTROY
// during WM_CLOSE, are listed after their cause.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_deliveries.push_back({window, message, wParam});
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    g_deliveries.clear();
    WNDCLASSEXW description;
    description.lpfnWndProc = RecordingProc;
    description.lpszClassName = u"Recorder";
    ASSERT_NE(RegisterClassExW(&description), 0);
  }
  // rect holds edges while creation takes a size, so the default {10, 20, 110, 70} gives a window
  // of 100 by 50. With WS_CHILD in the style, owner acts as the parent instead.
  HWND Make(HWND owner = nullptr, DWORD style = WS_POPUP, const char16_t* title = u"w", RECT rect = {10, 20, 110, 70}) {
    return CreateWindowExW(0, u"Recorder", title, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, owner, nullptr, nullptr, nullptr);
  }
  // Keeps the order of arrival, so a result can be compared as a sequence.
  std::vector<UINT> MessagesTo(HWND window) const {
    std::vector<UINT> out;
    for (const Delivery& d : g_deliveries)
      if (d.window == window) out.push_back(d.message);
    return out;
  }

  CDesktopScope desktop;
};

TEST_F(WindowTest, AClassIsRegisteredOnceByNameAndStaysWhileItHasWindows) {
  WNDCLASSEXW again;
  again.lpfnWndProc = RecordingProc;
  again.lpszClassName = u"Recorder";
  // The name alone decides: a separate description with the same name is still refused.
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExW(0, u"Unknown", nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  HWND window = Make();
  ASSERT_TRUE(IsWindow(window));
  char16_t name[32];
  // The count is that of the characters in "Recorder", without the terminator.
  EXPECT_EQ(GetClassNameW(window, name, 32), 8);
  EXPECT_EQ(std::u16string(name), u"Recorder");
  EXPECT_FALSE(UnregisterClassW(u"Recorder", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassW(u"Recorder", nullptr));
}

TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesAndOwnedWindowsGoFirst) {
  HWND owner = Make();
  HWND owned = Make(owner);
  ASSERT_TRUE(owned);
  // Creating the owned window afterwards sent nothing to its owner.
  EXPECT_EQ(MessagesTo(owner), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  EXPECT_EQ(GetParent(owned), owner);
  // From here the indices count only what the destruction sends.
  g_deliveries.clear();

  ASSERT_TRUE(DestroyWindow(owner));
  // Two messages for each window; the owned one gets both of its own before the owner gets its
  // first.
  ASSERT_EQ(g_deliveries.size(), 4u);
  EXPECT_EQ(g_deliveries[0].window, owned);
  EXPECT_EQ(g_deliveries[1].window, owned);
  EXPECT_EQ(MessagesTo(owner), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(DestroyWindow(owner));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A new window never gets a destroyed window's handle.
  HWND next = Make();
  EXPECT_NE(next, owner);
  EXPECT_NE(next, owned);
}

TEST_F(WindowTest, PlacementVisibilityDataAndLookup) {
  HWND parent = Make(nullptr, WS_POPUP, u"parent", {100, 100, 500, 400});
  HWND child = Make(parent, WS_CHILD | WS_VISIBLE, u"child", {10, 5, 60, 25});
  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{110, 105, 160, 125}));  // a child's position is relative to its parent
  EXPECT_EQ(GetWindow(parent, GW_CHILD), child);
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  // The four zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the stacking and the
  // visibility change.
  ASSERT_TRUE(SetWindowPos(parent, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(GetWindowLongPtrW(parent, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The size of 400 by 300 stays, so the new corner at 200, 210 puts the far edges at 600 and 510.
  ASSERT_TRUE(SetWindowPos(parent, nullptr, 200, 210, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  GetWindowRect(parent, &rect);
  EXPECT_EQ(rect, (RECT{200, 210, 600, 510}));
  POINT point{250, 260};
  // These windows have no frame, so the client area starts at the window's corner: 250 - 200 and
  // 260 - 210 give 50, 50.
  ASSERT_TRUE(ScreenToClient(parent, &point));
  EXPECT_EQ(point, (POINT{50, 50}));

  // The value returned is the previous one, 0 for data that was never set.
  EXPECT_EQ(SetWindowLongPtrW(parent, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_USERDATA), 0x1234);
  EXPECT_EQ(FindWindowW(u"Recorder", u"parent"), parent);
  EXPECT_EQ(FindWindowW(u"Recorder", nullptr), parent);  // the first made; children are not top-level
  EXPECT_EQ(FindWindowW(u"Recorder", u"other"), nullptr);
}

TEST_F(WindowTest, MessageOnlyWindowsAreFoundOnlyAmongThemselves) {
  // HWND_MESSAGE as the parent makes a window message-only. It shares class and title with the
  // others in this test, so a search can tell them apart only by where they live.
  auto makeMessageOnly = [] {
    return CreateWindowExW(0, u"Recorder", u"same", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  };
  HWND first = makeMessageOnly();
  HWND second = makeMessageOnly();
  HWND top = Make(nullptr, WS_POPUP, u"same");
  HWND child = Make(top, WS_CHILD, u"same");
  ASSERT_TRUE(first && second && top && child);
  EXPECT_EQ(MessagesTo(first), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));

  EXPECT_EQ(FindWindowW(u"Recorder", u"same"), top);  // made first, but not top-level
  // A null parent searches the top-level windows, which leaves out both the message-only ones and
  // the child.
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, u"Recorder", nullptr), top);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Recorder", u"same"), first);
  // The search goes on after the window given, so passing the last result walks through the
  // matches one by one.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, first, u"Recorder", nullptr), second);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, second, u"Recorder", nullptr), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Other", nullptr), nullptr);
  EXPECT_EQ(FindWindowExW(top, nullptr, u"Recorder", nullptr), child);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, top, u"Recorder", nullptr), nullptr);  // not one of them
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Message-only windows are each other's siblings, linked here in the order they were made.
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
  EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), nullptr);

  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"Recorder", nullptr), second);
  ResetWindows();  // they go with the desktop
  EXPECT_FALSE(IsWindow(second));
  // The reset destroys windows properly, so their procedures still get the closing messages.
  EXPECT_EQ(MessagesTo(second).back(), WM_NCDESTROY);
}

TEST_F(WindowTest, AWindowBelongsToTheThreadThatMadeItAndToItsProcess) {
  HWND window = Make();
  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  // Only the process id is replaced; the thread that made the window stays its owner.
  ASSERT_TRUE(SetWindowProcessId(window, 7100));  // as a simulated peer's window
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  GetWindowThreadProcessId(window, &process);
  EXPECT_EQ(process, 7100u);

  HWND other = nullptr;
  // Joining at once makes sure other is written before it is read.
  std::thread([&] { other = Make(); }).join();
  EXPECT_NE(GetWindowThreadProcessId(other, nullptr), GetCurrentThreadId());
  // The 1 is a marker: a failed lookup must leave the caller's variable alone.
  process = 1;
  EXPECT_EQ(GetWindowThreadProcessId(reinterpret_cast<HWND>(0x77), &process), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(process, 1u);
  EXPECT_FALSE(SetWindowProcessId(reinterpret_cast<HWND>(0x77), 1));
}

TEST_F(WindowTest, TheForegroundRightGoesToOneProcessUnlessRefused) {
  // Here 0 means that no process holds the right, which is why 0 is refused as a process id just
  // below.
  EXPECT_EQ(ForegroundAllowedProcess(), 0u);
  EXPECT_FALSE(AllowSetForegroundWindow(0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(AllowSetForegroundWindow(7100));
  EXPECT_EQ(ForegroundAllowedProcess(), 7100u);
  RefuseSetForegroundWindow(true);
  EXPECT_FALSE(AllowSetForegroundWindow(7200));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A refused call does not take the right from the process that already has it.
  EXPECT_EQ(ForegroundAllowedProcess(), 7100u);
  ResetWindows();  // forgets the right and the refusal
  EXPECT_EQ(ForegroundAllowedProcess(), 0u);
  EXPECT_TRUE(AllowSetForegroundWindow(7200));
}

TEST_F(WindowTest, PostedMessagesWaitForTheQueueAndWmCloseDestroys) {
  HWND window = Make();
  HWND other = Make();
  g_deliveries.clear();
  ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 7, 0));
  ASSERT_TRUE(PostMessageW(other, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PostMessageW(window, WM_USER + 2, 0, 0));  // after the close: never delivered
  // Posting alone runs no window procedure.
  EXPECT_TRUE(g_deliveries.empty());
  desktop.Pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(other));
  // The pump delivers in posting order. WM_CLOSE falls to the default handling, which destroys the
  // window on the spot, so WM_USER + 2 finds no window when its turn comes.
  EXPECT_EQ(MessagesTo(window), (std::vector<UINT>{WM_USER + 1, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(g_deliveries.front().wParam, 7u);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  HWND third = Make();
  // Without a queue, posting fails although the window itself is valid.
  SetWindowMessageQueue(nullptr);
  EXPECT_FALSE(PostMessageW(third, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  EXPECT_EQ(SendMessageW(third, WM_USER, 0, 0), 0);
  EXPECT_EQ(MessagesTo(third).back(), WM_USER);  // sent ones need no queue
}

TEST_F(WindowTest, CaptureMovesAndGoesWithItsWindowAndTheCursorMayBeUnreadable) {
  HWND first = Make();
  HWND second = Make();
  EXPECT_EQ(SetCapture(first), nullptr);
  // The return value is the window that had the capture before, and that window is told of its
  // loss.
  EXPECT_EQ(SetCapture(second), first);
  EXPECT_EQ(MessagesTo(first).back(), WM_CAPTURECHANGED);
  DestroyWindow(second);
  // Destroying the holder releases the capture; it does not fall back to first.
  EXPECT_EQ(GetCapture(), nullptr);

  SetCursorPos(30, 40);
  POINT cursor;
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor, (POINT{30, 40}));
  // The position is still set, but reading it now fails, so callers must check the result before
  // using the point.
  SetCursorReadable(false);
  EXPECT_FALSE(GetCursorPos(&cursor));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

class CRecordingWindow : public CWindowImpl<CRecordingWindow> {
 public:
  // Returning FALSE hands the message to the default handling, and TRUE makes result the answer.
  // Recording comes first, so messages left to the default are listed too.
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override {
    messages.push_back(message);
    if (message != WM_USER) return FALSE;
    result = 42;
    return TRUE;
  }
  // Keeps the handle from the last call, because the object's m_hWnd is null once the window is
  // gone.
  void OnFinalMessage(HWND window) override { finalWindow = window; }
  std::vector<UINT> messages;
  HWND finalWindow = nullptr;
};

TEST_F(WindowTest, AWindowObjectHasAClassOfItsOwnNamedAfterItsClassInformation) {
  CRecordingWindow first, second;
  ASSERT_TRUE(first.Create(CDesktopScope::MakeWindow(), {1, 2, 3, 4}, nullptr, WS_POPUP));
  ASSERT_TRUE(second.Create(nullptr, {0, 0, 5, 5}));
  char16_t name[32];
  // Four characters for "ATL:" and sixteen hex digits.
  ASSERT_EQ(GetClassNameW(first.m_hWnd, name, 32), 20);
  char16_t expected[32] = {};
  std::u16string hex = u"ATL:";
  const auto address = reinterpret_cast<uintptr_t>(&CRecordingWindow::GetWndClassInfo());
  // Takes four bits at a time from the top, shift 60 down to 0, so leading zeros are kept and the
  // digits are always sixteen.
  for (int shift = 60; shift >= 0; shift -= 4) hex += u"0123456789ABCDEF"[(address >> shift) & 0xF];
  hex.copy(expected, 20);
  expected[20] = 0;
  EXPECT_EQ(std::u16string(name), std::u16string(expected));
  GetClassNameW(second.m_hWnd, name, 32);
  EXPECT_EQ(std::u16string(name), std::u16string(expected));  // registered once for the class

  // The object is tied to its window before the very first message, or it would miss WM_NCCREATE.
  EXPECT_EQ(first.messages.front(), WM_NCCREATE);
  EXPECT_EQ(SendMessageW(first.m_hWnd, WM_USER, 0, 0), 42);
  // Copied now, since m_hWnd is cleared when the window is destroyed.
  HWND window = first.m_hWnd;
  PostMessageW(window, WM_CLOSE, 0, 0);  // left to the default handling, which destroys
  desktop.Pump();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(first.m_hWnd, nullptr);
  EXPECT_EQ(first.finalWindow, window);
  EXPECT_EQ(first.messages.back(), WM_NCDESTROY);
}

TEST_F(WindowTest, AWindowThatOutlivesItsObjectNoLongerReachesIt) {
  HWND window = nullptr;
  {
    CRecordingWindow object;
    // The handle is kept outside the scope because the object holding it is about to end, while
    // the window stays.
    window = object.Create(nullptr, {0, 0, 5, 5});
    ASSERT_TRUE(window);
  }
  ASSERT_TRUE(IsWindow(window));
  // A living object would have answered 42, so 0 shows that the link was cut when it was
  // destroyed.
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);  // the default handling, not the dead object
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
