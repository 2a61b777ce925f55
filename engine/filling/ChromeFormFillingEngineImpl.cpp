/*
 * Writes a Chrome login form in one pass and hands the checking to the companion extension. The
 * login fill runs the base class's WriteLoginFields with deferral off, so nothing enters the
 * typing queue and no timed check starts. SendRequest then wraps the page's window, tab and frame
 * ids in JSON and passes it on through the page object. The submit flag kept by the base FillForm
 * picks both the request's callerId and the wait. The callback is told even if no request could be
 * built.
 */
#include "engine/filling/ChromeFormFillingEngineImpl.h"

#include <json/value.h>
#include <json/writer.h>

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("C4D81F26-3B7A-4E05-9D62-A8E13F5B7C40");
constexpr ULONG kSubmitWaitMs = 1000;
}  // namespace

HRESULT CChromeFormFillingEngineImpl::CreateInstance(CFormFillerServiceImpl* service, IRulesDataStore* store,
                                                     IFormFillingEngine** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!service || !store) return E_INVALIDARG;
  CComPtr<CChromeFormFillingEngineImpl> engine;
  try {
    engine = CreateFrameworkObject<CChromeFormFillingEngineImpl>(service, store);
  } catch (const std::bad_alloc&) {
  }
  // A failed allocation leaves engine null, so it ends here instead of throwing at the caller.
  if (!engine) return E_OUTOFMEMORY;
  *out = static_cast<IFormFillingEngine*>(engine.Detach());
  return S_OK;
}

HRESULT CChromeFormFillingEngineImpl::FillLoginFields(IPropertyCollection* data, IElementCollection* elements,
                                                      IVaultCrypto* crypto) {
  const HRESULT result = WriteLoginFields(data, elements, crypto, false);
  // These are the conditions on which WriteLoginFields gives up before writing. A field that
  // failed to write does not hold the request back.
  if (data && elements && document_) SendRequest();
  // The extension's check tells how the fill went; the engine only says that it wrote.
  if (callback_) callback_->OnFillDone(1, FILL_MODE_FORM, submitRequested_);
  return result;
}

void CChromeFormFillingEngineImpl::OnDataFormFilled() {
  if (callback_) callback_->OnFillDone(1, FILL_MODE_DATA, 0);
}

// Skips the base class's final verification; ReleaseFill drops the done list uncompared.
void CChromeFormFillingEngineImpl::Complete() { ReleaseFill(); }

HRESULT CChromeFormFillingEngineImpl::BuildVerifyRequest(uint8_t submit, std::string& text) {
  text.clear();
  CComPtr<IChromePageObject> page = QueryAs<IChromePageObject>(document_.Get());
  if (!page) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_FAIL;
  }
  ULONG windowId = 0, tabId = 0, frameId = 0;
  // A window id of 0 is accepted, whereas a tab or frame id of 0 is refused below.
  if (FAILED(page->GetWindowId(&windowId))) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_FAIL;
  }
  if (FAILED(page->GetTabId(&tabId)) || tabId == 0) {
    KV_TRACE_ERROR(kTraceId, 12, tabId);
    return E_FAIL;
  }
  if (FAILED(page->GetFrameId(&frameId)) || frameId == 0) {
    KV_TRACE_ERROR(kTraceId, 13, frameId);
    return E_FAIL;
  }
  try {
    Json::Value request(Json::objectValue);
    request["callerId"] = submit ? "verifyandsubmit" : "verifyFilling";
    request["windowId"] = Json::UInt(windowId);
    request["tabId"] = Json::UInt(tabId);
    request["frameid"] = Json::UInt(frameId);
    int32_t index = -1;
    // An index of -1 means no button, and the member is then left out.
    if (SUCCEEDED(helper_.GetLoginButtonIndex(&index)) && index != -1)
      request["loginButtonIndex"] = Json::UInt(static_cast<uint32_t>(index));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;  // compact, members in key order, one line feed at the end
#pragma GCC diagnostic pop
    // With submit set, window 5, tab 7, frame 9 and button 2 this gives
    // {"callerId":"verifyandsubmit","frameid":9,"loginButtonIndex":2,"tabId":7,"windowId":5} and a
    // line feed.
    text = writer.write(request);
  } catch (const std::exception&) {
    text.clear();
    KV_TRACE_ERROR(kTraceId, 14);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CChromeFormFillingEngineImpl::SendRequest() {
  std::string text;
  if (FAILED(BuildVerifyRequest(submitRequested_, text)) || text.empty()) {
    KV_TRACE_ERROR(kTraceId, 20);
    return;
  }
  CComPtr<IChromePageObject> page = QueryAs<IChromePageObject>(document_.Get());
  if (!page) {
    KV_TRACE_ERROR(kTraceId, 21);
    return;
  }
  CComPtr<IPageMessage> reply;  // the extension's answer comes later as the host's event
  page->SendExtensionMessage(text.c_str(), submitRequested_ ? kSubmitWaitMs : 0, reply.Put());
}
