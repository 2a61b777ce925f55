// The rules sheet: every rule of the file, keyed by rule id.
#pragma once

#include <unordered_map>

#include "engine/rules/PayloadReader.h"
#include "engine/rules/RuleData.h"
#include "engine/rules/Sheet.h"

class CRulesSheet : public CSheet {
 public:
  explicit CRulesSheet(CSheets* container) : CSheet(container, SHEET_TYPE_RULES) {}
  ~CRulesSheet() override;

  // u32 rule count, then the records; the payload must be consumed exactly.
  HRESULT Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames) override;
  // Counted. E_INVALIDARG for id 0 or an id not in the sheet; two records of one id keep the first.
  HRESULT GetRuleById(uint32_t id, CComPtr<CRuleData>& rule);
  size_t Count() const { return rules_.size(); }

  // Read from a record's bytes after its data references; a read never leaves the record.
  HRESULT ReadScriptItems(CRuleData* rule, CPayloadReader& record);
  HRESULT ReadRuleParts(CRuleData* rule, uint32_t partCount, CPayloadReader& record);

 private:
  HRESULT ReadRule(CPayloadReader& reader, uint32_t number);

  std::unordered_map<uint32_t, CComPtr<CRuleData>> rules_;
};
