// Marking filled fields: a background colour, or a watermark for inputs wide enough, merged into
// the element's own style; Internet Explorer may take it as a style property instead.
#include <string>

#include "engine/filling/FillingSupport.h"
#include "engine/filling/FormFillingHelper.h"
#include "engine/model/ElementVocabulary.h"
#include "framework/CatchConvention.h"
#include "framework/PluginHostRef.h"  // g_browserType
#include "framework/Trace.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/TextConvert.h"

namespace {

// Marks a filled input by writing a CSS declaration onto its page element. The two setters fill
// shared state (a colour, a watermark style and a width threshold) that BuildHighlightStyle reads
// later, so they must run before the elements they are meant to affect are marked.
// BuildHighlightStyle picks the declaration and merges it into the present style text;
// HighlightElement calls it and applies the result as an attribute or as a style property. Radio
// inputs stay unmarked, and HighlightElement does nothing on Chrome.
constexpr GUID kTraceId = MakeGuid("00C0ACF3-6227-44BF-A3AA-58D3F891A98B");
constexpr uint32_t kRadio = static_cast<uint32_t>(InputType::Radio);

// Each setter stores what it could; a string that cannot be had is logged, not passed on.
void StoreCopy(CComBSTR& target, const char16_t* text, uint16_t traceNumber) {
  // Null text is stored as an empty string. If the copy fails, the target keeps its former value.
  CComBSTR copy(text ? text : u"");
  if (!copy) {
    KV_TRACE_ERROR(kTraceId, traceNumber);
    return;
  }
  target = std::move(copy);
}

}  // namespace

void FormFillingHelper::SetHighlightColour(const char16_t* colour) {
  StoreCopy(watermarkStyle_, u"", 60);
  if (colour) {
    StoreCopy(highlightColour_, colour, 61);
  } else {
    highlightColour_.Empty();
  }
  // A negative threshold together with a colour sends BuildHighlightStyle straight to
  // background-color, without measuring the element.
  watermarkWidth_ = -1;
}

void FormFillingHelper::SetWatermarkStyle(const char16_t* colour, const char16_t* style, int32_t width) {
  StoreCopy(watermarkStyle_, style, 62);
  if (colour) {
    StoreCopy(highlightColour_, colour, 63);
  } else {
    highlightColour_.Empty();
  }
  // The later comparison is strict: with a colour set and 100 here, an input 100 wide gets the
  // colour and one 101 wide gets the watermark.
  watermarkWidth_ = width;
}

HRESULT FormFillingHelper::BuildHighlightStyle(IInputElement* element, BSTR* name, BSTR* value,
                                               uint8_t* styleAsProperty) {
  if (!name || !value || !styleAsProperty) return E_POINTER;
  *name = nullptr;
  *value = nullptr;
  *styleAsProperty = 0;
  if (!element) return E_INVALIDARG;
  // This is success with null outputs, so a caller has to test the strings as well as the HRESULT.
  if (InputTypeOf(element) == kRadio) return S_OK;
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 64, [&]() -> HRESULT {
    const bool hasColour = highlightColour_ && highlightColour_.Length() > 0;
    std::u16string property = u"background-color";
    std::u16string declared = hasColour ? std::u16string(highlightColour_.View()) : std::u16string();
    if (!(watermarkWidth_ < 0 && hasColour)) {
      RECT rect{0, 0, -1, -1};  // an element that reports nothing is -1 wide
      element->GetRect(&rect);
      const LONG width = rect.right - rect.left;
      // With a colour set, a zero-width or unmeasured input falls back to that colour. Without
      // one, a width of 0 still passes a threshold of -1 and takes the watermark style.
      if ((width > 0 || !hasColour) && width > watermarkWidth_) {
        property = u"background";
        declared = watermarkStyle_ ? std::u16string(watermarkStyle_.View()) : std::u16string();
      }
    }

    CComBSTR current;
    const HRESULT read = pageElement->GetAttribute(u"style", &current);
    // A style read that gives no text counts as failed: the host hands out null for a missing one.
    const bool readOk = SUCCEEDED(read) && current;
    std::u16string style = current ? std::u16string(current.View()) : std::u16string();
    CComBSTR outName, outValue;
    if (style.empty()) {
      // Only a failed read on Internet Explorer yields a bare property and value; otherwise a
      // whole style attribute is built.
      if (readOk || g_browserType != BROWSER_TYPE_IE) {
        outName = u"style";
        outValue = CComBSTR(property + u": " + declared + u";");
      } else {
        outName = CComBSTR(property);
        outValue = CComBSTR(declared);
        *styleAsProperty = 1;
      }
    } else {
      const std::u16string lower = ToLowerWide(style);
      // The offset found in the lowered copy is applied to the original, so lowering must not
      // change the length. This is a plain substring search: "background" also finds
      // "background-color".
      const size_t at = lower.find(property);
      if (at != std::u16string::npos) {
        const size_t end = style.find(u';', at);
        const std::u16string old = style.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at + 1);
        // From "color:red; background-color:blue; width:5px" this cuts "background-color:blue;"
        // and any identical copy. The new declaration is then appended last.
        for (size_t p = style.find(old); p != std::u16string::npos; p = style.find(old, p)) style.erase(p, old.size());
      }
      while (!style.empty() && (IsWideSpace(style.back()) || style.back() == u';')) style.pop_back();
      if (!style.empty()) style += u"; ";
      style += property + u": " + declared;
      outName = u"style";
      outValue = CComBSTR(style);
    }
    if (!outName || !outValue) return E_OUTOFMEMORY;
    *name = outName.Detach();
    *value = outValue.Detach();
    return S_OK;
  });
}

HRESULT FormFillingHelper::HighlightElement(IInputElement* element) {
  if (g_browserType == BROWSER_TYPE_CHROME) return S_OK;
  if (!element) return E_INVALIDARG;
  // Tested before building, because the null name returned for a radio would otherwise end as
  // E_FAIL below.
  if (InputTypeOf(element) == kRadio) return S_OK;
  CComPtr<IPageElement> pageElement;
  if (FAILED(FindPageElement(element, pageElement.Put())) || !pageElement) {
    KV_TRACE_ERROR(kTraceId, 65);
    return E_FAIL;
  }
  CComBSTR name, value;
  uint8_t asProperty = 0;
  HRESULT hr = BuildHighlightStyle(element, &name, &value, &asProperty);
  // Without a built style there is nothing sound to set.
  if (FAILED(hr)) return hr;
  if (!name || !value) return E_FAIL;
  if (g_browserType == BROWSER_TYPE_IE && !WideStartsWithIgnoreCase(name.View(), u"style"))
    hr = pageElement->SetStyleProperty(name, value);
  else
    hr = pageElement->SetAttribute(name, value);
  // Set after the main property, since the CSS background shorthand resets background-repeat. Its
  // result does not affect hr.
  if (asProperty) pageElement->SetStyleProperty(u"background-repeat", u"no-repeat");
  return hr;
}
