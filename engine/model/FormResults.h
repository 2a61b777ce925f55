// The outcome of one detection: the page's forms with their inputs and texts, the document and
// preferences used, and a few page-level facts. The plug-in's form analysis, results and event
// listeners, field mapping, categorisation, the rules engine and statistics read it.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IElementCollection;
struct IForm;
struct IPageDocument;
struct IParsePreferences;
struct IStringCollection;

// Number and flag getters write the value and also return it; they never fail.
struct IFormResults : IFrameworkObject {
  static constexpr IID iid = MakeGuid("399AC5DD-386E-4206-B1FE-9051A6F47190");
  // The form list: the page form {-1, -1, -1, -1} first, then the FORMs in document order.
  virtual HRESULT GetForms(IElementCollection** forms) = 0;
  // The document; in Chrome the tab's page object.
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  virtual HRESULT GetParsePreferences(IParsePreferences** preferences) = 0;
  // Every input of every listed form, form by form; the first answer is kept.
  virtual HRESULT GetInputElements(IElementCollection** inputs) = 0;
  virtual HRESULT GetTextElements(IElementCollection** texts) = 0;
  // 1 when an element collection ran out of time.
  virtual uint8_t IsTimedOut(uint8_t* timedOut) = 0;
  virtual HRESULT GetName(BSTR* name) = 0;
  virtual uint8_t IsRightToLeft(uint8_t* rightToLeft) = 0;
  virtual HRESULT GetLanguages(IStringCollection** languages) = 0;
  // The page-wide form {-2, -2, -2, -2} while page categorisation has not committed it.
  virtual HRESULT GetCurrentForm(IForm** form) = 0;
  virtual uint32_t GetState(uint32_t* state) = 0;
  virtual void SetState(uint32_t state) = 0;
};

// How page categorisation lists the page-wide form once it found a login or change of password on
// it; the detection results answer it beside IFormResults.
struct IPageWideFormCommit : IFrameworkObject {
  static constexpr IID iid = MakeGuid("F34E2279-AA61-4896-BD5D-0905512029B7");
  // Moves the page-wide form into the form list.
  virtual HRESULT CommitCurrentForm() = 0;
};
