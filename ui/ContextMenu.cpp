/*
 * Places an owner-drawn menu and shows it. ShowContextMenu takes its anchor from the element, else
 * from the cursor, else from the site's window, has GetMenuAnchorRect adjust it, and passes it to
 * the menu with the layout direction.
 */
#include "ui/ContextMenu.h"

#include <atomic>

#include "framework/CatchConvention.h"
#include "framework/HostServices.h"
#include "framework/PluginHostRef.h"
#include "framework/Trace.h"
#include "platform/page/PageObjects.h"
#include "platform/win32/LastError.h"

namespace {

constexpr GUID kTraceId = MakeGuid("BFB60E7B-C7B6-4CB2-A953-10EFB8C09883");
constexpr uint16_t kLayoutUnread = 0xFFFF;
constexpr LONG kMenuLift = 2;

// Read once, from the first site asked, without a lock.
std::atomic<uint16_t> g_rightToLeftLayout{kLayoutUnread};

bool SiteWindow(IPageTab* site, HWND* window) {
  *window = nullptr;
  return site && SUCCEEDED(site->GetWindow(window)) && *window;
}

}  // namespace

void ResetMenuAnchorLayoutForTests() { g_rightToLeftLayout = kLayoutUnread; }

void GetMenuAnchorRect(RECT& rect, IPageTab* site, bool* rightToLeft) {
  // Without a site the value stays unread and counts as left-to-right, and a later call with a
  // site still reads it. A site that leaves the flag alone is remembered as left-to-right.
  if (g_rightToLeftLayout.load() == kLayoutUnread && site) {
    BOOL flag = FALSE;  // the site may leave it as it is
    site->GetLayoutFlag(&flag);
    g_rightToLeftLayout = flag ? 1 : 0;
  }
  if (rightToLeft) *rightToLeft = g_rightToLeftLayout.load() == 1;
  rect.top -= 1;
  rect.bottom += 1;

  UINT browserType = BROWSER_TYPE_UNKNOWN;
  CComPtr<IBrowserHostInfo> info;
  HRESULT hr = GetBrowserHostInfo(info, g_pluginHost);
  if (SUCCEEDED(hr) && info) hr = info->GetBrowserType(&browserType);
  if (FAILED(hr) || !info) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    browserType = BROWSER_TYPE_UNKNOWN;
  }
  // Moves the bottom edge away from the top, downwards for a normal rectangle and upwards for an
  // inverted one.
  if (browserType == BROWSER_TYPE_IE) rect.bottom += rect.bottom >= rect.top ? 1 : -1;
}

bool ShowContextMenu(COwnerDrawMenu* menu, IToolbarElement* anchorElement, IOwnerDrawMenuListener* listener,
                     IPageTab* site, BYTE alignFlag) {
  return RunGuarded(false, kTraceId, 20, [&] {
    RECT rect;
    if (!anchorElement || FAILED(anchorElement->GetRect(&rect))) {
      KV_TRACE_INFO(kTraceId, 21);
      POINT cursor;
      HWND window = nullptr;
      if (GetCursorPos(&cursor)) {
        rect = {cursor.x, cursor.y, cursor.x, cursor.y};
      } else {
        KV_TRACE_ERROR(kTraceId, 22, GetLastError());
        if (!SiteWindow(site, &window) || !GetWindowRect(window, &rect)) return false;
      }
    }
    bool rightToLeft = false;
    GetMenuAnchorRect(rect, site, &rightToLeft);
    if (!menu || !menu->HasItems()) return false;
    HWND window = nullptr;
    if (!SiteWindow(site, &window)) return false;
    // Offsets the widening above: an element from 100 to 120 becomes 99 to 121 and ends here as 99
    // to 119, or 99 to 120 in Internet Explorer.
    rect.bottom -= kMenuLift;
    const HRESULT hr = menu->Show(listener, window, rect, rightToLeft ? 1 : 0, alignFlag);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(hr));
      return false;
    }
    return true;
  }, CatchList::All);
}
