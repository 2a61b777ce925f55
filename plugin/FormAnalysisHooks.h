// What the form analysis hands on to the parts of the page flow that are built apart from it: the
// form-submit handler's capture and multi-page memory, and the hooks of element events.
#pragma once

#include "platform/win32/Unknown.h"

class CFormAnalysis;
struct IFormResults;
struct IPageDocumentEvent;

// The form-submit handler's side the analysis calls (the capture and the multi-page memory).
struct IFormSubmitReceiver {
  virtual HRESULT OnSubmit(IPageDocumentEvent* submission) = 0;
  virtual void PruneRecentSubmissions(const char16_t* url) = 0;
  // The time of the last save decision; 0 lets the next submission decide again.
  virtual void SetLastDecisionTime(DWORD time) = 0;

 protected:
  ~IFormSubmitReceiver() = default;
};

// The element-event hooks of an analysis (the page-change responder's side).
struct IElementEventHooks {
  virtual HRESULT HookElementEvents(CFormAnalysis& analysis, IFormResults* results) = 0;
  virtual void UnhookElementEvents(CFormAnalysis& analysis) = 0;

 protected:
  ~IElementEventHooks() = default;
};
