// The tab's statistics listener of the engine's events. This is its place and the part the
// instance calls; the counting arrives with the engine's statistics work.
#pragma once

#include "engine/detection/FormFillerService.h"
#include "framework/FrameworkObject.h"

class CWAXStatistics : public CFrameworkObject<> {
 public:
  explicit CWAXStatistics(UINT sourceId) : sourceId_(sourceId) {}

  void SetLoggingLevel(DWORD level) { loggingLevel_ = level; }
  DWORD LoggingLevel() const { return loggingLevel_; }
  using CFrameworkObject::Initialize;
  HRESULT Initialize(IFormFillerService* service, const char16_t* browserVersion);
  HRESULT Uninitialize() override;
  UINT SourceId() const { return sourceId_; }

 private:
  UINT sourceId_;
  DWORD loggingLevel_ = 0;
  CComPtr<IFormFillerService> service_;
};
