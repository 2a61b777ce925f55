// One form of a page as the page model keeps it: a FORM element with its inputs, the page-wide
// form of the inputs outside every FORM, or a form of the extension's reply. Every consumer (fill
// engines, the rules engine, statistics, the plug-in's form analysis) reads it through IForm.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IElementCollection;
struct IFormSubmissionSink;
struct IFormWatch;
struct IInputElement;
struct INameValueCollection;
struct IPageDocument;
struct IPageElement;
struct IParsePreferences;
struct IStringCollection;

// Number getters write the value and also return it; they never fail.
struct IForm : IFrameworkObject {
  static constexpr IID iid = MakeGuid("61E45BFA-6D4A-4CF8-8B88-65D0C067C0B2");
  // All -1 for a form of a whole document; -2 for the page-object path's page-wide form.
  virtual HRESULT GetRect(RECT* rect) = 0;
  virtual uint32_t GetCategory(uint32_t* category) = 0;  // PageCategory bits
  virtual void SetCategory(uint32_t category) = 0;
  virtual bool HasFieldType(uint32_t fieldType) = 0;
  virtual HRESULT GetLanguages(IStringCollection** languages) = 0;
  // The FORM element; for a whole-document form its body; in Chrome asked of the page script.
  virtual HRESULT GetPageElement(IPageElement** element) = 0;
  virtual HRESULT GetAttributes(INameValueCollection** attributes) = 0;
  virtual HRESULT GetPageDocument(IPageDocument** document) = 0;
  // Where the form goes: its absolute http(s) action, else the page's address cut after its path.
  virtual HRESULT GetActionUrl(BSTR* url) = 0;
  // The field set groups, the default group last; a new collection on every call.
  virtual HRESULT GetGroups(IElementCollection** groups) = 0;
  // Every input, in reading order when the preferences ask for it.
  virtual HRESULT GetElements(IElementCollection** inputs) = 0;
  virtual HRESULT GetTextElements(IElementCollection** texts) = 0;
  // The group that directly holds `element`: for a field set the form itself.
  virtual HRESULT GetGroup(IFrameworkObject* element, IFrameworkObject** group) = 0;
  virtual HRESULT GetPreferences(IParsePreferences** preferences) = 0;
  virtual HRESULT WatchSubmission(IFormSubmissionSink* sink, IFormWatch** watch) = 0;
  // The lower-cased value of the FORM's attribute of that name (any case).
  virtual HRESULT GetAttributeValue(const char16_t* name, BSTR* value) = 0;
  // The index of the first input from `start` on with that role, handed out counted;
  // 0xFFFFFFFF (and *input untouched) when there is none.
  virtual uint32_t GetElementByRole(uint32_t role, uint32_t start, IInputElement** input) = 0;
  virtual uint8_t IsRightToLeft(uint8_t* rightToLeft) = 0;
  virtual HRESULT GetProperty(uint32_t id, BSTR* text) = 0;
};

// Texts that group patterns note on a form, by number.
struct IFormProperties : IFrameworkObject {
  static constexpr IID iid = MakeGuid("E2747364-F33E-4D14-A397-17144107BAC6");
  virtual HRESULT SetProperty(uint32_t id, const char16_t* text) = 0;
  virtual void ClearProperties() = 0;
};
