// The analysis of one document of a tab: asks the engine for the page's forms and follows the
// page until it is left. The instance keeps one per document, keyed by the 64-bit frame key.
//
// This is the analysis's place and its interface as the instance uses it; the detection runs,
// retries, bar choice and submit road arrive with the form-analysis work.
#pragma once

#include "engine/detection/FormFillerService.h"
#include "framework/FrameworkObject.h"
#include "platform/host/HostEvents.h"

class CKivoraPluginInstance;

// The frame key of the top document's analysis that a form submission rebuilds.
constexpr uint64_t kTopDocumentFrameKey = 0xFFFFFFFF;

class CFormAnalysis : public CFrameworkObject<> {
 public:
  CFormAnalysis(uint64_t frameKey, UINT instanceId);
  ~CFormAnalysis() override;

  // E_INVALIDARG for a zero key or a missing object; E_OUTOFMEMORY; Init's failure.
  static HRESULT Create(uint64_t frameKey, CKivoraPluginInstance* instance, IFormFillerService* service,
                        CComPtr<CFormAnalysis>& out);
  // E_INVALIDARG for a missing object; E_FAIL without an instance id.
  HRESULT Init(CKivoraPluginInstance* instance, IFormFillerService* service);
  // The first analysis of a document (ruleData: the submit road's data, or null).
  HRESULT Start(IPageDocument* document, IUnknown* ruleData);
  HRESULT Stop(const char16_t* url);
  HRESULT OnFrameMessage(UINT messageId);
  HRESULT ScheduleRetry(bool requested, IFormResults* results, bool broadcast);
  HRESULT OnDocumentCreated(IDocumentCreatedEventData* event);
  HRESULT OnDocumentChanged(IDocumentChangedEventData* event);
  HRESULT AnalyseSuppliedResults(IPageDocument* page, IUnknown* resultsData, const char16_t* text);
  HRESULT HandleElementEvent(IUnknown* event);
  HRESULT Uninitialize() override;

  uint64_t FrameKey() const { return frameKey_; }
  bool IsStarted() const { return started_; }
  bool IsStopped() const { return stopped_; }

 private:
  uint64_t frameKey_;
  UINT instanceId_;
  CComPtr<CKivoraPluginInstance> instance_;
  CComPtr<IFormFillerService> service_;
  CComPtr<IPageDocument> document_;
  bool started_ = false;
  bool stopped_ = false;
};
