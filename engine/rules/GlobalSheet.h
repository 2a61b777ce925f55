// The global sheet: up to sixteen numbered rows of global settings, and row 1 also as a table of
// named text values ("name;value").
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/win32/ComString.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/ObjectList.h"
#include "engine/rules/Sheet.h"

class CGlobalSheet : public CSheet, public ISheetRowSink {
 public:
  static constexpr int kMaxRowKey = 16;

  explicit CGlobalSheet(CSheets* container) : CSheet(container, SHEET_TYPE_GLOBAL) {}

  // A later row with the same key replaces the earlier one; row 1's named values keep the first.
  HRESULT OnRow(const std::u16string& name, IFrameworkObject* list) override;
  // The row's list, counted; E_INVALIDARG for a key not stored.
  HRESULT GetRow(uint32_t key, IObjectList** list);
  // The value of a row-1 name, looked up without regard to case; a copy the caller frees.
  HRESULT GetValue(std::u16string_view name, BSTR* text);

 protected:
  ISheetRowSink* RowSink() override { return this; }
  // Rows are framework object lists of 32-bit or string items.
  HRESULT MakeRowList(const std::vector<uint32_t>* numbers, const std::vector<std::u16string>* strings,
                      CComPtr<IFrameworkObject>& list) override;

 private:
  void AddNamedValues(IObjectList* list);

  CFrameworkCriticalSection lock_;
  std::map<int, CComPtr<IObjectList>> rows_;
  std::map<std::u16string, std::u16string> values_;  // names lower-cased
};
