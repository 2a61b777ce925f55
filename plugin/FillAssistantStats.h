// The tab's usage record of the fill assistant: what the user filled from it on the page, sent to
// the statistics service when the page is left. This is its place and the part the instance uses;
// the counters and the record arrive with the fill-assistant-statistics work.
#pragma once

#include <string>

#include "platform/win32/Unknown.h"

class CKivoraPluginInstance;

class CFillAssistantStats {
 public:
  CFillAssistantStats() = default;
  ~CFillAssistantStats();
  CFillAssistantStats(const CFillAssistantStats&) = delete;
  CFillAssistantStats& operator=(const CFillAssistantStats&) = delete;

  // E_INVALIDARG for null (the URL is cleared).
  HRESULT SetSiteUrl(const char16_t* url);
  // Sends the page's record and starts a new one.
  HRESULT Flush();
  void SetFillFailed() { fillFailed_ = true; }
  bool FillFailed() const { return fillFailed_; }
  // The owning instance, counted from the first completed top-level document until ReleaseOwner.
  void SetOwner(CKivoraPluginInstance* owner);
  void ReleaseOwner();
  bool HasOwner() const { return owner_ != nullptr; }
  const std::u16string& SiteUrl() const { return siteUrl_; }
  size_t FlushCount() const { return flushes_; }

 private:
  std::u16string siteUrl_;
  bool fillFailed_ = false;
  size_t flushes_ = 0;
  CComPtr<CKivoraPluginInstance> owner_;
};
