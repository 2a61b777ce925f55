#include "ui/InfoBarMode.h"

#include <atomic>

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("B92E6D18-4F73-4C05-8A1D-E5C47093B2F6");
std::atomic<uint64_t> g_nextBarSerial{1};
}  // namespace

CInfoBarMode::CInfoBarMode() : serial_(g_nextBarSerial.fetch_add(1)) {}

CInfoBarMode::~CInfoBarMode() = default;

HRESULT CInfoBarMode::Render(ITabContext*) { return S_OK; }
HRESULT CInfoBarMode::Detach(ITabContext*, BYTE) { return S_OK; }
UINT CInfoBarMode::PreFilter(const char16_t*, UINT) { return BAR_CLASSIFY; }

UINT CInfoBarMode::Classify(const char16_t* elementId) {
  return elementId && std::u16string_view(elementId) == u"KivoraLogoButton" ? BAR_MENU : BAR_IGNORE;
}

HRESULT CInfoBarMode::Act(const char16_t*, ITabContext*) { return S_OK; }
bool CInfoBarMode::NeedsPoll(UINT&) { return false; }
HRESULT CInfoBarMode::Poll(UINT&, ITabContext*) { return S_OK; }
UINT CInfoBarMode::CanReplace(const CInfoBarMode*) const { return BAR_REPLACE_NOW; }

HRESULT CInfoBarMode::OnEvent(UINT) {
  sticky_ = 0;
  return S_OK;
}

void CInfoBarMode::Attach(IInfobarHost* page) {
  if (!page) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  if (page_.Get() != page) page_ = page;
  sticky_ = 1;
}
