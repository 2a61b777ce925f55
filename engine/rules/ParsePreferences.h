// The numbers, id list and site data that steer one analysis of one page.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/FrameworkCodes.h"

struct IStringCollection;
struct INumberCollection;
struct IRulesEngine;

// Getters write every value they are given a place for; getters and setters cannot fail.
struct IParsePreferences : IFrameworkObject {
  static constexpr IID iid = MakeGuid("869E9478-FB81-4E05-912A-6D2DF7BF4872");

  virtual HRESULT GetFlags(uint32_t* flags) = 0;  // value 0
  virtual HRESULT SetFlags(uint32_t flags) = 0;
  virtual HRESULT GetPreference1(uint32_t* value) = 0;
  virtual HRESULT SetPreference1(uint32_t value) = 0;
  virtual HRESULT GetMinElementCount(uint32_t* count) = 0;  // value 2
  virtual HRESULT SetMinElementCount(uint32_t count) = 0;
  virtual HRESULT GetPreferences9To12(uint32_t* v9, uint32_t* v10, uint32_t* v11, uint32_t* v12) = 0;
  virtual HRESULT SetPreferences9To12(uint32_t v9, uint32_t v10, uint32_t v11, uint32_t v12) = 0;
  // Value 4, then value 3 (the longest label text considered).
  virtual HRESULT GetTextLengthLimits(uint32_t* v4, uint32_t* v3) = 0;
  virtual HRESULT SetTextLengthLimits(uint32_t v4, uint32_t v3) = 0;
  virtual HRESULT GetPreferences5To8(uint32_t* v5, uint32_t* v6, uint32_t* v7, uint32_t* v8) = 0;
  virtual HRESULT SetPreferences5To8(uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8) = 0;
  virtual HRESULT GetPreferences13To16(uint32_t* v13, uint32_t* v14, uint32_t* v15, uint32_t* v16) = 0;
  virtual HRESULT SetPreferences13To16(uint32_t v13, uint32_t v14, uint32_t v15, uint32_t v16) = 0;
  virtual HRESULT GetPreferences17To18(uint32_t* v17, uint32_t* v18) = 0;
  virtual HRESULT SetPreferences17To18(uint32_t v17, uint32_t v18) = 0;
  virtual HRESULT GetPreference24(uint32_t* value) = 0;
  virtual HRESULT SetPreference24(uint32_t value) = 0;
  virtual HRESULT GetAnalysisDelay(uint32_t* ms) = 0;  // value 19
  virtual HRESULT SetAnalysisDelay(uint32_t ms) = 0;
  virtual HRESULT GetRetryTiming(uint32_t* count, uint32_t* delayMs) = 0;  // values 20, 21
  virtual HRESULT SetRetryTiming(uint32_t count, uint32_t delayMs) = 0;
  virtual HRESULT GetRulesRetryTiming(uint32_t* count, uint32_t* delayMs) = 0;  // values 22, 23
  virtual HRESULT SetRulesRetryTiming(uint32_t count, uint32_t delayMs) = 0;
  virtual HRESULT GetPreferences25To26(uint32_t* v25, uint32_t* v26) = 0;
  virtual HRESULT SetPreferences25To26(uint32_t v25, uint32_t v26) = 0;
  virtual HRESULT GetMinBodySize(uint32_t* width, uint32_t* height) = 0;  // values 27, 28
  virtual HRESULT SetMinBodySize(uint32_t width, uint32_t height) = 0;
  virtual HRESULT GetPreference29(uint32_t* value) = 0;
  virtual HRESULT SetPreference29(uint32_t value) = 0;
  virtual HRESULT GetPreference30(uint16_t* value) = 0;
  virtual HRESULT SetPreference30(uint16_t value) = 0;
  virtual bool HasId(uint32_t id) = 0;
  // Splits at every ";" (empty texts dropped); E_INVALIDARG for null, E_FAIL once a list is set.
  virtual HRESULT SetStringList(const char16_t* text) = 0;
  virtual HRESULT GetStringList(IStringCollection** list) = 0;
  virtual HRESULT SetNumberList(INumberCollection* list) = 0;
  virtual HRESULT GetNumberList(INumberCollection** list) = 0;
  virtual HRESULT GetIdAt(uint32_t index, uint32_t* id) = 0;
  // 0, 100 and 101 are refused with E_INVALIDARG.
  virtual HRESULT AddId(uint32_t id) = 0;
  virtual HRESULT ClearIdList() = 0;
  // E_NOINTERFACE when no site rule was attached.
  virtual HRESULT GetSiteRulesEngine(IRulesEngine** engine) = 0;
  // A copy the caller frees (null when there is no site text).
  virtual HRESULT GetSiteText(BSTR* text) = 0;
};
