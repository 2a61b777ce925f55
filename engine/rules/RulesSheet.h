// The rules sheet: every rule of the file, keyed by rule id. The records are checked whole when
// the sheet loads and kept as read; a rule's objects are made the first time it is asked for, so
// a load allocates little more than the payload, however many rules the file has.
#pragma once

#include <memory>
#include <mutex>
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
  size_t Count() const { return records_.size(); }

  // Read from a record's bytes after its data references; a read never leaves the record.
  HRESULT ReadScriptItems(CRuleData* rule, CPayloadReader& record);
  HRESULT ReadRuleParts(CRuleData* rule, uint32_t partCount, CPayloadReader& record);

 private:
  // Where a rule's record lies in the kept payload, after its head.
  struct Record {
    size_t offset = 0;
    uint32_t length = 0;
    uint32_t partCount = 0;
  };
  // Checks the record at the reader as reading it would (same traces, same failures) and files it.
  HRESULT CheckRule(CPayloadReader& reader, uint32_t number);
  // Checks the script items and parts of a record without making anything of them.
  static HRESULT CheckScriptItems(CPayloadReader& record);
  static HRESULT CheckRuleParts(uint32_t partCount, CPayloadReader& record);
  // The rule of a checked record.
  HRESULT MakeRule(uint32_t id, const Record& record, CComPtr<CRuleData>& rule);

  std::unique_ptr<uint8_t[]> payload_;
  std::unordered_map<uint32_t, Record> records_;
  std::mutex madeLock_;  // rules are made on first request, from any thread
  std::unordered_map<uint32_t, CComPtr<CRuleData>> made_;
};
