// Encoders of the sheet payloads of FormData.dat. They check what the format can hold (counts,
// lengths, part numbers) and name the row, entry or rule that does not fit; what a sheet means is
// checked by the compiler above them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SheetRow {
  std::u16string name;  // the row's text name, or the decimal text of its number
  uint16_t number = 0;  // used when the payload has numeric row names
  bool isNumbers = false;
  std::vector<uint32_t> numbers;
  std::vector<std::u16string> strings;
};

struct DataEntry {
  uint32_t key = 0;  // HashSheetName of the entry's name
  std::u16string text;
};

struct RuleRecord {
  uint32_t id = 0;
  std::vector<uint32_t> dataReferences;
  std::vector<std::string> scriptItems;  // UTF-8
  struct Part {
    uint32_t number = 0;
    std::string text;  // UTF-8
  };
  std::vector<Part> parts;  // in file order
};

class CSheetPayloadWriter {
 public:
  // u16 row count, rows: name (u16 number, or word + text) and a list (word + items).
  static bool EncodeRows(const std::vector<SheetRow>& rows, bool numericNames, bool utf8, std::vector<uint8_t>& out,
                         std::string& error);
  // u32 entry count, entries: key, text word (bit 31: UTF-8), text.
  static bool EncodeData(const std::vector<DataEntry>& entries, bool utf8, std::vector<uint8_t>& out,
                         std::string& error);
  // u32 rule count, records: word (parts << 24 | length), id, references, script items, parts.
  static bool EncodeRules(const std::vector<RuleRecord>& rules, std::vector<uint8_t>& out, std::string& error);

  static void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
  static void PutU16(std::vector<uint8_t>& out, uint16_t v);
  static void PutU32(std::vector<uint8_t>& out, uint32_t v);
  static void PutU64(std::vector<uint8_t>& out, uint64_t v);
  static void PutBytes(std::vector<uint8_t>& out, const std::string& bytes);
  static void PutUtf16(std::vector<uint8_t>& out, const std::u16string& text);
};
