// The one interface of both form-filling engines (page objects, and Chrome through the companion
// extension). The fill support makes one engine per fill, sets its style and callback, fills and
// releases it.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

struct IFillCallback;
struct IForm;
struct IInputElement;
struct IPropertyCollection;
struct IVaultCrypto;

struct IFormFillingEngine : IFrameworkObject {
  static constexpr IID iid = MakeGuid("CB5FAB7C-D19C-4502-9B79-45508CF33F94");
  // A login record's data (1 user name, 2 password, 3 third value) into a login form; submit asks
  // for a submit once the fill is complete. Crypto may be null.
  virtual HRESULT FillForm(IForm* form, IPropertyCollection* data, uint8_t submit, IVaultCrypto* crypto) = 0;
  // Identity, card and bank data, keyed by field data type, into a data form.
  virtual HRESULT FillFormData(IForm* form, IPropertyCollection* data, IVaultCrypto* crypto) = 0;
  // One literal text into one element of the form.
  virtual HRESULT FillField(IForm* form, IInputElement* element, const char16_t* text, IVaultCrypto* crypto) = 0;
  virtual HRESULT SetHighlightColor(const char16_t* colour) = 0;
  virtual HRESULT SetWatermarkStyle(const char16_t* colour, const char16_t* style, uint32_t widthThreshold) = 0;
  // Counted, replacing an earlier one; null: E_INVALIDARG.
  virtual HRESULT SetFillCallback(IFillCallback* callback) = 0;
};
