// The tab's usage record of the fill assistant: which of its items the user used on the page, sent
// to the statistics service as one event when the page is left or the tab closes.
#pragma once

#include <map>
#include <string>

#include "platform/win32/Unknown.h"

class CKivoraPluginInstance;

constexpr DWORD FILL_ASSISTANT_STATS_EVENT = 11021;  // 0x2B0D

class CFillAssistantStats {
 public:
  CFillAssistantStats() = default;
  ~CFillAssistantStats();
  CFillAssistantStats(const CFillAssistantStats&) = delete;
  CFillAssistantStats& operator=(const CFillAssistantStats&) = delete;

  // Counts one use of the item, by its name in lower case; an empty name is ignored. E_UNEXPECTED
  // when a new counter cannot be added.
  HRESULT IncrementCounter(const char16_t* name);
  // Keeps "<scheme>://<host>/<path>" of an http, https or file URL. E_INVALIDARG for null (the URL
  // is cleared); E_FAIL for another URL, which leaves the previous one in place.
  HRESULT SetSiteUrl(const char16_t* url);
  // Sends the page's record when it has a URL and counters or flag F, then starts a new one
  // whatever the result; answers the send's result.
  HRESULT Flush();

  // Flag F: a fill failed on the page; the record goes out even without counters.
  void SetFillFailed() { fillFailed_ = 1; }
  bool FillFailed() const { return fillFailed_ != 0; }
  // Flag G: the fill assistant is shown in its snap (auto-hide) display.
  void SetAutoHide() { autoHide_ = 1; }
  bool AutoHide() const { return autoHide_ != 0; }

  // The owning instance, counted from the first completed top-level document until ReleaseOwner.
  void SetOwner(CKivoraPluginInstance* owner);
  void ReleaseOwner();
  bool HasOwner() const { return owner_ != nullptr; }
  const std::u16string& SiteUrl() const { return siteUrl_; }
  // Use counts by name, in code-unit order.
  const std::map<std::u16string, uint32_t>& Counters() const { return counters_; }

 private:
  HRESULT BuildAndSend();

  std::map<std::u16string, uint32_t> counters_;
  std::u16string siteUrl_;
  BYTE fillFailed_ = 0;  // F
  BYTE autoHide_ = 0;    // G
  BYTE counted_ = 0;     // C: set by the first counted use
  CComPtr<CKivoraPluginInstance> owner_;
};
