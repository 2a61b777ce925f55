// Small helpers of the page-model tests: default parse preferences, texts out of BSTRs, rectangles.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/ComString.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "platform/win32/TextConvert.h"
#include "engine/model/TextElementImpl.h"

inline CComPtr<CParsePreferencesImpl> DefaultPreferences() {
  CComPtr<CParsePreferencesImpl> preferences = CreateFrameworkObject<CParsePreferencesImpl>();
  EXPECT_TRUE(preferences);
  if (preferences) {
    EXPECT_EQ(preferences->SetDefaults(), S_OK);
  }
  return preferences;
}

// Takes over a BSTR a call handed out.
inline std::u16string Taken(BSTR text) {
  CComBSTR owner;
  owner.Attach(text);
  return owner.ToString();
}

// For failure messages: gtest cannot print UTF-16 texts.
inline std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

constexpr RECT Rect(LONG left, LONG top, LONG right, LONG bottom) { return RECT{left, top, right, bottom}; }

inline CComPtr<CTextElementImpl> MakeText(uint32_t elementType, const RECT& rect, const char16_t* text = u"label") {
  CComPtr<CTextElementImpl> element;
  EXPECT_EQ(CTextElementImpl::Create(elementType, rect, text, element), S_OK);
  return element;
}
