// The record of one form submission seen on a page: what kind of submission, the form, its
// document, its action URL, and its inputs by role. Immutable once made.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IForm;
struct IInputElement;
struct IPageDocument;

// Kinds of submission.
constexpr uint32_t kSubmissionDetected = 1;    // detection matched a submitted element to the form
constexpr uint32_t kSubmissionByUser = 2;      // a click or key press submitted the form
constexpr uint32_t kSubmissionOtherSubmit = 3;  // the form's other submit button fired

struct IPageDocumentEvent : IFrameworkObject {
  static constexpr IID iid = MakeGuid("8242C492-5A5C-4CCF-BD99-537F0A1E1048");
  virtual HRESULT GetForm(IForm** form) = 0;
  // A copy of the action URL, or a null string when the form gave none.
  virtual HRESULT GetActionUrl(BSTR* url) = 0;
  virtual HRESULT GetDocument(IPageDocument** document) = 0;
  // The form's first input with that role; E_INVALIDARG for role 0 or when there is none.
  virtual HRESULT GetElementByRole(uint32_t role, IInputElement** input) = 0;
  virtual uint32_t GetKind(uint32_t* kind) = 0;
};
