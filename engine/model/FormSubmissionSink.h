// What the owner of a form (the plug-in's form analysis) hands the form to hear of its submission.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IPageDocumentEvent;

struct IFormSubmissionSink : IFrameworkObject {
  // The host publishes no id for it; this one is our own.
  static constexpr IID iid = MakeGuid("2C7F5E19-8B3A-4D62-A0E4-61D9B5C83F07");
  // Its result is not looked at.
  virtual HRESULT OnFormSubmission(IPageDocumentEvent* record) = 0;
};
