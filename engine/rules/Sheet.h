// The base of every sheet kind: loads one body of the rules file (position, length, digest,
// optional transform), hands its payload to the kind's parser, and supplies the default parser of
// payloads made of named rows, each with a list of numbers or of strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/FrameworkObject.h"
#include "engine/rules/SheetType.h"

class CSheets;
class CStringCollection;
struct SheetEntry;

// Receives the rows of the default payload. The list comes as the framework's base interface; the
// sink takes its own reference when it keeps it. Its result is not looked at.
struct ISheetRowSink {
  virtual HRESULT OnRow(const std::u16string& name, IFrameworkObject* list) = 0;

 protected:
  ~ISheetRowSink() = default;
};

class CSheet : public CFrameworkObject<> {
 public:
  CSheet(CSheets* container, SheetType type) : container_(container), type_(type) {}
  ~CSheet() override;

  // Reads, checks and parses the entry's body. E_ABORT: the file changed since its header was read.
  virtual HRESULT Load(std::u16string_view path, const SheetEntry& entry, IFrameworkObject* eventSink);
  uint32_t GetSheetType() const { return type_; }
  // The default payload: u16 row count, then rows (name, list). Kinds with their own payload replace it.
  virtual HRESULT Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool numericNames);
  // A list word and what follows it, from `source` with `available` bytes. Sets *consumed to the
  // bytes taken (the word included) only on success; a count of 0 takes the word and gives no items.
  virtual HRESULT ReadNumberList(const uint8_t* source, size_t available, std::vector<uint32_t>* numbers,
                                 size_t* consumed);
  virtual HRESULT ReadStringList(const uint8_t* source, size_t available, std::vector<std::u16string>* strings,
                                 size_t* consumed);

  // Lower-cases a host text and strips digits, "#", "www." and leading dots; when the domains
  // sheet knows the host, only "www" and the leading dots go.
  HRESULT NormalizeHostName(std::u16string& host);
  // The same with the domains sheet given (null: none).
  static HRESULT NormalizeHostNameWith(CSheet* domains, std::u16string& host);

  // The language names behind a list of keys. Only the domains sheet answers.
  virtual HRESULT GetLanguagesForKeys(CStringCollection* keys, CComPtr<CStringCollection>& languages);

  const std::u16string& Name() const { return name_; }
  CSheets* Container() const { return container_; }

 protected:
  // The callback the default parser delivers rows to; kinds that keep no rows use the empty one.
  virtual ISheetRowSink* RowSink();
  // The list object a row is handed over as: a number or a string collection here.
  virtual HRESULT MakeRowList(const std::vector<uint32_t>* numbers, const std::vector<std::u16string>* strings,
                              CComPtr<IFrameworkObject>& list);

 private:
  CSheets* container_;  // not counted: the container owns its sheets
  SheetType type_;
  std::u16string name_;
};
