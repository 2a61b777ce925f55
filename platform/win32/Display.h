// The simulated display: its monitors with their work areas, and the system parameters the module
// reads (high-contrast mode, the non-client metrics with the menu font). By default there is one
// 1920 by 1080 monitor whose work area leaves 40 pixels for the task bar, high contrast is off and
// the menu font is 12 pixels high with menus 19 pixels high.
#pragma once

#include <vector>

#include "platform/win32/Gdi.h"

using HMONITOR = struct HMONITOR__*;

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};

// MONITOR_DEFAULTTONULL: null when the point lies on no monitor.
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
constexpr UINT SPI_SETNONCLIENTMETRICS = 0x002A;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETHIGHCONTRAST = 0x0042;
constexpr UINT SPI_SETHIGHCONTRAST = 0x0043;
constexpr DWORD HCF_HIGHCONTRASTON = 0x00000001;

struct HIGHCONTRASTW {
  UINT cbSize = sizeof(HIGHCONTRASTW);
  DWORD dwFlags = 0;
  char16_t* lpszDefaultScheme = nullptr;
};
static_assert(sizeof(HIGHCONTRASTW) == 16);

// 504 bytes; the older platforms' 500-byte form ends before iPaddedBorderWidth.
struct NONCLIENTMETRICSW {
  UINT cbSize = sizeof(NONCLIENTMETRICSW);
  int iBorderWidth = 0;
  int iScrollWidth = 0;
  int iScrollHeight = 0;
  int iCaptionWidth = 0;
  int iCaptionHeight = 0;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth = 0;
  int iSmCaptionHeight = 0;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth = 0;
  int iMenuHeight = 0;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth = 0;
};
static_assert(sizeof(NONCLIENTMETRICSW) == 504);
constexpr UINT kNonClientMetricsLegacySize = 500;

// SPI_GETHIGHCONTRAST and SPI_SETHIGHCONTRAST take a HIGHCONTRASTW whose cbSize and uiParam are its
// size; SPI_GETNONCLIENTMETRICS and SPI_SETNONCLIENTMETRICS a NONCLIENTMETRICSW of 504 or 500 bytes;
// SPI_GETWORKAREA the primary monitor's work area. Anything else: FALSE, ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);

struct DisplayMonitor {
  RECT area;
  RECT work;
};
// The first is the primary monitor; an empty list is refused.
bool SetDisplayMonitors(std::vector<DisplayMonitor> monitors);
// One monitor, the default metrics, high contrast off.
void ResetDisplay();
