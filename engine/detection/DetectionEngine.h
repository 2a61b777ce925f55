// A detection engine turns one page into form results, once: from the host's page objects, or in
// Chrome from the companion extension's reply or submit report.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IFormResults;
struct IPageDocument;
struct IPageElement;
struct IParsePreferences;

// The caller's callback, used only through the pointer given: the engine never asks for its id
// (the id is ours, so that implementers can be ordinary framework objects).
struct IDetectionResultSink : IFrameworkObject {
  static constexpr IID iid = MakeGuid("3E6F1B52-7C0D-4A98-B5E1-2D94C7A6F018");
  virtual HRESULT OnDetectionResults(IFormResults* results) = 0;
};

struct IDetectionEngine : IFrameworkObject {
  static constexpr IID iid = MakeGuid("998C6741-E1A7-4062-BB83-61162BFAA6FF");
  // Walks the page; `element` (or null) is matched to one of the forms found, for example the
  // form that was submitted.
  virtual HRESULT Detect(IPageDocument* page, IDetectionResultSink* sink, IParsePreferences* preferences,
                         IPageElement* element) = 0;
};

struct IExtensionDetection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("7B4096B2-6FF2-484A-B0DF-629F19EF2DF1");
  virtual HRESULT DetectFromExtensionReply(IFrameworkObject* page, const char16_t* reply, IDetectionResultSink* sink,
                                           IParsePreferences* preferences, IPageElement* element) = 0;
  virtual HRESULT DetectSubmittedForm(IFrameworkObject* page, IPageElement* formElement, const char16_t* report,
                                      IParsePreferences* preferences, IDetectionResultSink* sink) = 0;
};
