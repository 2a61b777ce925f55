#include "plugin/FillAssistantStats.h"

#include "plugin/KivoraPluginInstance.h"

CFillAssistantStats::~CFillAssistantStats() { ReleaseOwner(); }

HRESULT CFillAssistantStats::SetSiteUrl(const char16_t* url) {
  if (!url) {
    siteUrl_.clear();
    return E_INVALIDARG;
  }
  siteUrl_ = url;
  return S_OK;
}

HRESULT CFillAssistantStats::Flush() {
  ++flushes_;
  fillFailed_ = false;
  return S_OK;  // the record itself is sent by the fill-assistant-statistics work
}

void CFillAssistantStats::SetOwner(CKivoraPluginInstance* owner) { owner_ = owner; }
void CFillAssistantStats::ReleaseOwner() { owner_.Reset(); }
