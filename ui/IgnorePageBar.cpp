/*
 * Shows a short notice that takes itself down: Render marks the container and sets the label,
 * NeedsPoll asks for a poll after 4000 ms, and Poll tells the form analyses and hides the infobar.
 * Detach clears the mark from the container.
 */
#include "ui/IgnorePageBar.h"

#include "framework/Trace.h"
#include "ui/TabContext.h"

namespace {
constexpr GUID kTraceId = MakeGuid("D4E81A27-5B3C-4F90-A6E2-18C7F94B0D35");
constexpr UINT kTransientPollMs = 4000;
constexpr UINT kIgnoredText = 193;
constexpr UINT kUnignoredText = 194;
}  // namespace

HRESULT CIgnorePageBar::Render(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  SetAttribute(u"InfobarContainer", u"ignorestate", ignore_ ? u"ignore" : u"removeignore");
  std::u16string label;
  // A missing string leaves the label empty, so the notice shows no words rather than those of an
  // earlier one.
  if (!LoadString(ignore_ ? kIgnoredText : kUnignoredText, label)) KV_TRACE_ERROR(kTraceId, 11);
  SetText(u"IDIgnorePageLabelText", label.c_str());
  RefreshToolbarState(tab);
  return S_OK;
}

HRESULT CIgnorePageBar::Detach(ITabContext* tab, BYTE) {
  if (tab) SetAttribute(u"InfobarContainer", u"ignorestate", u"");
  return S_OK;
}

bool CIgnorePageBar::NeedsPoll(UINT& periodMs) {
  periodMs = kTransientPollMs;
  return true;
}

HRESULT CIgnorePageBar::Poll(UINT& result, ITabContext* tab) {
  // Set before the tab check, so that a missing tab still asks for the bar to go.
  result = BAR_POLL_HIDE;
  if (!tab) return S_OK;
  tab->BroadcastToFormAnalyses(false);
  tab->HideInfobar();
  return S_OK;
}
