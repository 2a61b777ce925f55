// One control of a page (an input, text area, select, button, image, or any element that acts as a
// control) as the page model keeps it, and what every later stage reads and writes of it.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

class CFieldValue;
struct INameValueCollection;
struct INumberList;
struct IPageElement;
struct IStringCollection;
struct ITextElement;

// Number getters write the value and also return it; they never fail.
struct IInputElement : IFrameworkObject {
  static constexpr IID iid = MakeGuid("5890E809-CF25-4EE7-BC81-811A9F9884A2");
  virtual uint32_t GetInputType(uint32_t* inputType) = 0;
  virtual uint32_t GetFieldType(uint32_t* fieldType) = 0;
  virtual HRESULT SetFieldType(uint32_t fieldType) = 0;
  virtual HRESULT GetRect(RECT* rect) = 0;
  // The label kept under a position code, counted; E_INVALIDARG when there is none.
  virtual HRESULT GetLabel(uint32_t code, ITextElement** label) = 0;
  // The text of the label that typed the input; an empty name leaves *name as the caller set it.
  virtual HRESULT GetName(BSTR* name) = 0;
  virtual HRESULT SetName(const char16_t* name) = 0;  // null clears
  virtual uint32_t GetLabelPosition(uint32_t* code) = 0;
  virtual uint32_t GetRole(uint32_t* role) = 0;
  virtual HRESULT SetRole(uint32_t role) = 0;
  virtual uint32_t GetSpanCount(uint32_t* count) = 0;
  virtual uint32_t GetSpanGroupType(uint32_t* groupType) = 0;
  virtual bool HasLabel(uint32_t code) = 0;
  virtual uint8_t GetGroupingFlag(uint8_t* flag) = 0;
  // The language of the patterns that typed the input (null: E_INVALIDARG).
  virtual HRESULT SetValue(const char16_t* value) = 0;
  virtual HRESULT GetValue(BSTR* value) = 0;  // null when none
  // A Select's option texts; E_INVALIDARG for other inputs, E_FAIL when it has none.
  virtual HRESULT GetOptions(IStringCollection** options) = 0;
  // The live host element; fetched through the page script when none is attached.
  virtual HRESULT GetPageElement(IPageElement** element) = 0;
  // The lower-cased value of the attribute of that name (any case); E_FAIL when there is none.
  virtual HRESULT GetAttributeValue(const char16_t* name, BSTR* value) = 0;
  virtual HRESULT GetAttributes(INameValueCollection** attributes) = 0;
  virtual HRESULT GetText(BSTR* text) = 0;
  virtual HRESULT GetId(BSTR* id) = 0;
  // The candidate field types of field mapping and their texts, as two lists of one length.
  virtual HRESULT GetCandidateValues(INumberList** types, IStringCollection** texts) = 0;
  virtual uint32_t GetMatchStep(uint32_t* step) = 0;
  // What the fill wrote into the field last: a copy (empty until a write); null: E_POINTER.
  virtual HRESULT GetFilledValue(CFieldValue* value) = 0;
  // Kept as a text value; null keeps the empty text.
  virtual HRESULT SetFilledValue(const char16_t* text) = 0;
  // 0; 1 asks the engine for a fill driven by the field's focus.
  virtual uint32_t GetState(uint32_t* state) = 0;
  // An object the page flow attached under a number, counted; E_FAIL when there is none.
  virtual HRESULT GetAttachedObject(uint32_t id, IUnknown** object) = 0;
};
