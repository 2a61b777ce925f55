// One analysis's parse preferences: 30 numbers and a 16-bit limit with their defaults, the ordered
// id list, a number list, the site's language list, its text and its rules engine.
#pragma once

#include <array>
#include <set>
#include <vector>

#include "framework/FrameworkObject.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/StringCollection.h"

class CRuleData;

// A new object has zeros for its numbers and no lists, text or engine; the defaults come with
// SetDefaults, which the constructor does not call. Numbers, number list and site text can be
// replaced at any time, while the string list is taken once and the engine once until
// Uninitialize.
class CParsePreferencesImpl : public CFrameworkObject<IParsePreferences> {
 public:
  // Covers values 0 to 29. It sizes both values_ and the table of defaults; raising it without
  // adding a default gives the new value 0.
  static constexpr size_t kValueCount = 30;
  static constexpr uint32_t kDefaultFlags = 0xC1424EA4;
  static constexpr uint16_t kDefaultValue30 = 1932;

  CParsePreferencesImpl();
  ~CParsePreferencesImpl() override;

  // The defaults of every value, the default number list and id list.
  HRESULT SetDefaults();
  // Called by the preferences sheet: a copy of the site text (null: E_INVALIDARG).
  HRESULT SetSiteText(const char16_t* text);
  // Creates and keeps the rules engine of the site's rule; a second rule gives E_FAIL.
  HRESULT AttachRule(CRuleData* rule);
  // Releases the rules engine and nothing else.
  HRESULT Uninitialize() override;

  // Reads a value by number without an HRESULT. An index of 30 or more gives 0, which cannot be
  // told from a stored 0.
  uint32_t Value(size_t index) const { return index < kValueCount ? values_[index] : 0; }
  // The live list in the order of adding, duplicates included, not a copy. AddId and ClearIdList
  // invalidate iterators into it, so do not call them while walking it.
  const std::vector<uint32_t>& IdList() const { return idList_; }

  HRESULT GetFlags(uint32_t* flags) override;
  HRESULT SetFlags(uint32_t flags) override;
  HRESULT GetPreference1(uint32_t* value) override;
  HRESULT SetPreference1(uint32_t value) override;
  HRESULT GetMinElementCount(uint32_t* count) override;
  HRESULT SetMinElementCount(uint32_t count) override;
  HRESULT GetPreferences9To12(uint32_t* v9, uint32_t* v10, uint32_t* v11, uint32_t* v12) override;
  HRESULT SetPreferences9To12(uint32_t v9, uint32_t v10, uint32_t v11, uint32_t v12) override;
  HRESULT GetTextLengthLimits(uint32_t* v4, uint32_t* v3) override;
  HRESULT SetTextLengthLimits(uint32_t v4, uint32_t v3) override;
  HRESULT GetPreferences5To8(uint32_t* v5, uint32_t* v6, uint32_t* v7, uint32_t* v8) override;
  HRESULT SetPreferences5To8(uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8) override;
  HRESULT GetPreferences13To16(uint32_t* v13, uint32_t* v14, uint32_t* v15, uint32_t* v16) override;
  HRESULT SetPreferences13To16(uint32_t v13, uint32_t v14, uint32_t v15, uint32_t v16) override;
  HRESULT GetPreferences17To18(uint32_t* v17, uint32_t* v18) override;
  HRESULT SetPreferences17To18(uint32_t v17, uint32_t v18) override;
  HRESULT GetPreference24(uint32_t* value) override;
  HRESULT SetPreference24(uint32_t value) override;
  HRESULT GetAnalysisDelay(uint32_t* ms) override;
  HRESULT SetAnalysisDelay(uint32_t ms) override;
  HRESULT GetRetryTiming(uint32_t* count, uint32_t* delayMs) override;
  HRESULT SetRetryTiming(uint32_t count, uint32_t delayMs) override;
  HRESULT GetRulesRetryTiming(uint32_t* count, uint32_t* delayMs) override;
  HRESULT SetRulesRetryTiming(uint32_t count, uint32_t delayMs) override;
  HRESULT GetPreferences25To26(uint32_t* v25, uint32_t* v26) override;
  HRESULT SetPreferences25To26(uint32_t v25, uint32_t v26) override;
  HRESULT GetMinBodySize(uint32_t* width, uint32_t* height) override;
  HRESULT SetMinBodySize(uint32_t width, uint32_t height) override;
  HRESULT GetPreference29(uint32_t* value) override;
  HRESULT SetPreference29(uint32_t value) override;
  HRESULT GetPreference30(uint16_t* value) override;
  HRESULT SetPreference30(uint16_t value) override;
  bool HasId(uint32_t id) override;
  HRESULT SetStringList(const char16_t* text) override;
  HRESULT GetStringList(IStringCollection** list) override;
  HRESULT SetNumberList(INumberCollection* list) override;
  HRESULT GetNumberList(INumberCollection** list) override;
  HRESULT GetIdAt(uint32_t index, uint32_t* id) override;
  HRESULT AddId(uint32_t id) override;
  HRESULT ClearIdList() override;
  HRESULT GetSiteRulesEngine(IRulesEngine** engine) override;
  HRESULT GetSiteText(BSTR* text) override;

 private:
  // Indexed by value number; the interface's grouped getters and setters pick their entries from
  // here.
  std::array<uint32_t, kValueCount> values_{};
  uint16_t value30_ = 0;
  CComBSTR siteText_;
  // Kept as the base interface, null until AttachRule succeeds; GetSiteRulesEngine queries it for
  // IRulesEngine.
  CComPtr<IFrameworkObject> rulesEngine_;
  CComPtr<INumberCollection> numberList_;
  // Null until SetStringList succeeds; once set, further calls to it are refused.
  CComPtr<IStringCollection> stringList_;
  // Holds the order for GetIdAt and IdList, while idSet_ holds the same ids once each for HasId.
  // AddId and ClearIdList update the two together, and new code that changes one must change the
  // other.
  std::vector<uint32_t> idList_;
  std::set<uint32_t> idSet_;
};
