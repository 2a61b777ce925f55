// The data sheet: texts (mostly page-script snippets) keyed by the name hash of their names.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "engine/rules/Sheet.h"

class CDataSheet : public CSheet {
 public:
  explicit CDataSheet(CSheets* container) : CSheet(container, SHEET_TYPE_DATA) {}

  // u32 entry count, then entries: u32 key, u32 text word (bit 31: UTF-8; bits 0-30 length), text.
  // The payload must be consumed exactly.
  HRESULT Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames) override;

  // The name is hashed as written. A copy the caller frees: the sheet's own text goes when a
  // reload drops the sheet.
  HRESULT GetByName(std::u16string_view name, BSTR* text);
  HRESULT GetByHash(uint32_t key, BSTR* text);
  size_t Count() const { return entries_.size(); }

 private:
  // Where an entry's text lies in the kept payload: every answer is a fresh string anyway, so the
  // text is decoded when asked for, and a load makes no string of its own.
  struct Text {
    uint32_t key = 0;
    uint32_t length = 0;
    size_t offset = 0;
    bool eightBit = false;
  };
  // Sorts the entries read and drops the later entries of a key; false when memory ran out.
  bool FileByKey();

  std::unique_ptr<uint8_t[]> payload_;
  size_t payloadSize_ = 0;
  std::vector<Text> entries_;  // by key, one entry per key (the first of the file)
};
