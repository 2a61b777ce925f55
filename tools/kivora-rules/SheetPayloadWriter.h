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

// A preferences record; `flags` says which fields follow (the reader's SitePreferenceRecord flags).
struct PreferenceRecord {
  uint32_t flags = 0;                      // 0x4: a pattern record
  uint64_t key = 0;                        // keyed records: HashWideString64 of the site text
  std::u16string pattern{};                // pattern records
  uint32_t ruleId = 0;                     // pattern records with 0x8 (a keyed record's id is its key's low half)
  std::vector<uint32_t> languageHashes{};  // 0x10
  uint64_t idGroups = 0;                   // 0x20: 4-bit ids, the lowest first
  uint32_t value0 = 0;                     // 0x40
  uint16_t value1 = 0;                     // 0x80
  uint8_t browserMask = 0xFF;              // 0x100
  uint16_t value19 = 0;                    // 0x200
  std::vector<uint8_t> numbers{};          // 0x400
  uint32_t value2 = 0;                     // 0x800
  uint32_t values4And3 = 0;                // 0x1000: value 4 in the low half
  uint32_t values5To8[2] = {};             // 0x2000: two values per word, the lower in the low half
  uint32_t values9To12[2] = {};            // 0x4000
  uint32_t values13To16[2] = {};           // 0x8000
  uint16_t values17And18 = 0;              // 0x10000: value 17 in the low byte
  uint16_t value30 = 0;                    // 0x20000
  uint16_t value24 = 0;                    // 0x40000
  uint32_t values20And21 = 0;              // 0x80000
  uint16_t values25And26 = 0;              // 0x100000: value 25 / 16 in the low byte, 26 / 16 in the high
  uint32_t values22And23 = 0;              // 0x200000
  uint16_t values27And28 = 0;              // 0x400000: value 27 / 8 in the high byte, 28 / 8 in the low
  uint16_t value29 = 0;                    // 0x800000
};

// A URL-based data record: flags bit 1 marks a pattern record.
struct UrlDataRecord {
  uint16_t flags = 0;
  uint64_t key = 0;          // keyed records: HashWideString64 of the URL text
  std::u16string pattern{};  // pattern records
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
  // u32 record count, records: flag word, key or pattern, then the fields the flags name in
  // their fixed order.
  static bool EncodePreferences(const std::vector<PreferenceRecord>& records, bool utf8, std::vector<uint8_t>& out,
                                std::string& error);
  // u32 record count, records: word (flags << 16), then a u64 key or a counted pattern.
  static bool EncodeUrlData(const std::vector<UrlDataRecord>& records, bool utf8, std::vector<uint8_t>& out,
                            std::string& error);

  static void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
  static void PutU16(std::vector<uint8_t>& out, uint16_t v);
  static void PutU32(std::vector<uint8_t>& out, uint32_t v);
  static void PutU64(std::vector<uint8_t>& out, uint64_t v);
  static void PutBytes(std::vector<uint8_t>& out, const std::string& bytes);
  static void PutUtf16(std::vector<uint8_t>& out, const std::u16string& text);
};
