/*
 * Answers monitor and system-parameter queries from one in-memory state guarded by a mutex. Point,
 * rectangle and window lookups search the monitor list through Pick, whose handles encode a list
 * position that GetMonitorInfoW turns back into an index. The list starts with one monitor and
 * SetDisplayMonitors refuses an empty one, so the first entry can be used as the primary without a
 * check. The mutex is not recursive: code holding it must not call another function that locks it.
 */
#include "platform/win32/Display.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/Rect.h"

namespace {

NONCLIENTMETRICSW DefaultMetrics() {
  NONCLIENTMETRICSW m;
  m.iBorderWidth = 1;
  m.iScrollWidth = m.iScrollHeight = 17;
  m.iCaptionWidth = m.iCaptionHeight = 22;
  m.iSmCaptionWidth = m.iSmCaptionHeight = 22;
  m.iMenuWidth = m.iMenuHeight = 19;
  for (LOGFONTW* font : {&m.lfCaptionFont, &m.lfSmCaptionFont, &m.lfMenuFont, &m.lfStatusFont, &m.lfMessageFont}) {
    // A negative height asks for the character height rather than the cell height.
    font->lfHeight = -12;
    font->lfWeight = FW_NORMAL;
    font->lfCharSet = DEFAULT_CHARSET;
    std::u16string(u"Segoe UI").copy(font->lfFaceName, LF_FACESIZE - 1);
  }
  m.iPaddedBorderWidth = 4;
  return m;
}

struct DisplayState {
  std::mutex lock;
  std::vector<DisplayMonitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  NONCLIENTMETRICSW metrics = DefaultMetrics();
  DWORD highContrastFlags = 0;
};

DisplayState& State() {
  return ProcessWide<DisplayState>();
}

// Monitor handles are the monitor's position plus one.
HMONITOR Handle(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Zero on an axis where the point is within range. Right and bottom are exclusive, so distance
// runs to the last pixel inside: with right at 1920, x = 1925 gives 1925 - 1919 = 6, and x = 1920
// gives 1.
int64_t DistanceSquared(const RECT& r, POINT p) {
  const int64_t dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - (r.right - 1) : 0;
  const int64_t dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - (r.bottom - 1) : 0;
  return dx * dx + dy * dy;
}

HMONITOR Pick(POINT point, DWORD flags) {
  DisplayState& s = State();
  std::lock_guard guard(s.lock);
  for (size_t i = 0; i < s.monitors.size(); ++i)
    if (PtInRect(s.monitors[i].area, point.x, point.y)) return Handle(i);
  // The flags matter only here, once no monitor contains the point.
  if (flags == MONITOR_DEFAULTTOPRIMARY) return Handle(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  size_t best = 0;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  // The strict comparison leaves a tie with the earlier monitor in the list.
  for (size_t i = 0; i < s.monitors.size(); ++i)
    if (int64_t d = DistanceSquared(s.monitors[i].area, point); d < bestDistance) best = i, bestDistance = d;
  return Handle(best);
}

BOOL Refuse() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

HMONITOR MonitorFromPoint(POINT point, DWORD flags) { return Pick(point, flags); }

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  // Only the centre counts: a rectangle that overlaps a monitor while its centre lies on none is
  // treated as off-screen.
  return Pick({RectCentreX(*rect), RectCentreY(*rect)}, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT rect;
  // With no rectangle there is nothing to measure, so even MONITOR_DEFAULTTONEAREST yields the
  // primary.
  if (!GetWindowRect(window, &rect)) return flags == MONITOR_DEFAULTTONULL ? nullptr : Handle(0);
  return MonitorFromRect(&rect, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!info || info->cbSize != sizeof(MONITORINFO)) return Refuse();
  DisplayState& s = State();
  std::lock_guard guard(s.lock);
  // Handle 2 becomes index 1. A handle kept across SetDisplayMonitors names whichever monitor now
  // has that position, or is refused if the list became shorter.
  const size_t index = reinterpret_cast<uintptr_t>(monitor) - 1;
  if (!monitor || index >= s.monitors.size()) return Refuse();
  info->rcMonitor = s.monitors[index].area;
  info->rcWork = s.monitors[index].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT) {
  DisplayState& s = State();
  std::lock_guard guard(s.lock);
  switch (action) {
    case SPI_GETHIGHCONTRAST:
    case SPI_SETHIGHCONTRAST: {
      auto* hc = static_cast<HIGHCONTRASTW*>(pvParam);
      if (!hc || hc->cbSize != sizeof(HIGHCONTRASTW) || uiParam != sizeof(HIGHCONTRASTW)) return Refuse();
      // Only the flags are stored, so a scheme name passed when setting is dropped and reading
      // reports null.
      if (action == SPI_GETHIGHCONTRAST) hc->dwFlags = s.highContrastFlags, hc->lpszDefaultScheme = nullptr;
      else s.highContrastFlags = hc->dwFlags;
      return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS:
    case SPI_SETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
      if (!m || (m->cbSize != sizeof(NONCLIENTMETRICSW) && m->cbSize != kNonClientMetricsLegacySize) ||
          uiParam != m->cbSize)
        return Refuse();
      // The older form has no padded border width: those four bytes are neither read nor written.
      const size_t bytes = m->cbSize - sizeof(UINT);
      // Both copies skip cbSize, so the caller's size and the stored 504 survive. The 500-byte
      // form moves 496 bytes, and setting through it keeps the stored padded border width.
      if (action == SPI_GETNONCLIENTMETRICS)
        std::memcpy(reinterpret_cast<char*>(m) + sizeof(UINT), reinterpret_cast<const char*>(&s.metrics) + sizeof(UINT), bytes);
      else
        std::memcpy(reinterpret_cast<char*>(&s.metrics) + sizeof(UINT), reinterpret_cast<const char*>(m) + sizeof(UINT), bytes);
      return TRUE;
    }
    case SPI_GETWORKAREA:
      if (!pvParam) return Refuse();
      *static_cast<RECT*>(pvParam) = s.monitors.front().work;
      return TRUE;
  }
  return Refuse();
}

bool SetDisplayMonitors(std::vector<DisplayMonitor> monitors) {
  if (monitors.empty()) return false;
  std::lock_guard guard(State().lock);
  State().monitors = std::move(monitors);
  return true;
}

void ResetDisplay() {
  DisplayState& s = State();
  std::lock_guard guard(s.lock);
  // Repeats the initial value in DisplayState; change both together.
  s.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  s.metrics = DefaultMetrics();
  s.highContrastFlags = 0;
}
