// The main popup's search results, tag view and login details are built from the page's templates
// by their own work; until it lands these record that they were asked for.
#include "framework/Trace.h"
#include "ui/PopupKivoraMain.h"

namespace {
constexpr GUID kTraceId = MakeGuid("5D1E8B27-3C94-4A60-B7F2-91E4C06A3D58");
}  // namespace

void CPopupKivoraMain::BuildSearchResults() { KV_TRACE_INFO(kTraceId, 1); }
void CPopupKivoraMain::BuildTagView() { KV_TRACE_INFO(kTraceId, 2); }
void CPopupKivoraMain::ShowFillItemDetails(IHtmlElement*) { KV_TRACE_INFO(kTraceId, 3); }
void CPopupKivoraMain::ShowRecentItemDetails(IHtmlElement*) { KV_TRACE_INFO(kTraceId, 4); }
void CPopupKivoraMain::ShowSearchItemDetails(IHtmlElement*) { KV_TRACE_INFO(kTraceId, 5); }
