/*
 * Turns typed sheet records into the byte payloads that the rules file stores, all integers low
 * byte first. Each encoder clears its output, writes a count and then appends the records in the
 * order given, with lengths and flags packed into shared words. The limits are checked before a
 * value is narrowed, so a size cannot run into the flag bits beside it. When an encoder fails, the
 * output may hold the records written so far, so callers must discard it. The Put helpers only
 * append, and RulesFileWriter uses them for its header and bodies too.
 */
#include "tools/kivora-rules/SheetPayloadWriter.h"

#include "platform/win32/Format.h"
#include "engine/rules/RulesFile.h"
#include "platform/win32/TextConvert.h"

namespace {

// A counted string of a u16 word (bit 15: UTF-8): its word and bytes, or false when too long.
bool PutShortString(std::vector<uint8_t>& out, const std::u16string& text, bool utf8) {
  // Empty text fails just like overlong text, before anything is appended, which is why the
  // callers' messages give one range for both.
  if (text.empty()) return false;
  // The limit applies to the encoded form: 20000 two-byte letters fit as UTF-16 units but fail as
  // 40000 UTF-8 bytes.
  if (utf8) {
    const std::string bytes = Utf16ToUtf8(text);
    if (bytes.size() > rules_file::kNameLengthMask) return false;
    CSheetPayloadWriter::PutU16(out, static_cast<uint16_t>(rules_file::kNameEightBit | bytes.size()));
    CSheetPayloadWriter::PutBytes(out, bytes);
  } else {
    if (text.size() > rules_file::kNameLengthMask) return false;
    CSheetPayloadWriter::PutU16(out, static_cast<uint16_t>(text.size()));
    CSheetPayloadWriter::PutUtf16(out, text);
  }
  return true;
}

std::string Describe(const std::u16string& name) { return Utf16ToUtf8(name); }

}  // namespace

void CSheetPayloadWriter::PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void CSheetPayloadWriter::PutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Shifting makes the byte order independent of the host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CSheetPayloadWriter::PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void CSheetPayloadWriter::PutBytes(std::vector<uint8_t>& out, const std::string& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void CSheetPayloadWriter::PutUtf16(std::vector<uint8_t>& out, const std::u16string& text) {
  // Units are copied as they are, so a surrogate pair takes two units, and no terminator is added.
  // Callers write the length themselves.
  for (char16_t c : text) PutU16(out, static_cast<uint16_t>(c));
}

// One naming mode covers the whole payload. Nothing in the payload records the mode, so the
// sheet's numericRowNames must agree with numericNames for the body word to describe it. Repeated
// names or numbers are not rejected here.
bool CSheetPayloadWriter::EncodeRows(const std::vector<SheetRow>& rows, bool numericNames, bool utf8,
                                     std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (rows.empty() || rows.size() > 0xFFFF) {
    error = FormatNarrow("a sheet of rows needs 1 to 65535 rows, not %zu", rows.size());
    return false;
  }
  PutU16(out, static_cast<uint16_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const SheetRow& row = rows[r];
    const std::string where = numericNames ? FormatNarrow("row %u", row.number) : "row \"" + Describe(row.name) + "\"";
    if (numericNames) {
      PutU16(out, row.number);
    } else if (!PutShortString(out, row.name, utf8)) {
      error = where + ": a row name must have 1 to 32767 units";
      return false;
    }
    // Only the list that isNumbers selects is counted and stored; the other is ignored. An empty
    // list is valid and leaves just its word.
    const size_t count = row.isNumbers ? row.numbers.size() : row.strings.size();
    if (count > rules_file::kListCountMask) {
      error = where + FormatNarrow(": a list holds at most 32767 items, not %zu", count);
      return false;
    }
    // Item count and item kind share this word, which is why the count is limited above.
    PutU16(out, static_cast<uint16_t>((row.isNumbers ? rules_file::kListNumbers : 0) | count));
    if (row.isNumbers) {
      for (uint32_t n : row.numbers) PutU32(out, n);
      continue;
    }
    for (size_t i = 0; i < row.strings.size(); ++i) {
      if (!PutShortString(out, row.strings[i], utf8)) {
        // Positions in messages are counted from 1, unlike the index.
        error = where + FormatNarrow(": string %zu must have 1 to 32767 units", i + 1);
        return false;
      }
    }
  }
  return true;
}

// An empty list is valid and gives just a zero count. Keys are written as given, without a check
// for repeats.
bool CSheetPayloadWriter::EncodeData(const std::vector<DataEntry>& entries, bool utf8, std::vector<uint8_t>& out,
                                     std::string& error) {
  out.clear();
  PutU32(out, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const DataEntry& entry = entries[i];
    if (entry.text.empty()) {
      error = FormatNarrow("entry %zu: a text must not be empty", i + 1);
      return false;
    }
    PutU32(out, entry.key);
    if (utf8) {
      const std::string bytes = Utf16ToUtf8(entry.text);
      if (bytes.size() > rules_file::kTextLengthMask) {
        error = FormatNarrow("entry %zu: text too long", i + 1);
        return false;
      }
      // The word is 32 bits wide here, not 16 as for names. "abc" gives 0x80000003 and three bytes
      // as UTF-8, or 0x00000003 and six bytes as UTF-16.
      PutU32(out, rules_file::kTextEightBit | static_cast<uint32_t>(bytes.size()));
      PutBytes(out, bytes);
    } else {
      if (entry.text.size() > rules_file::kTextLengthMask) {
        error = FormatNarrow("entry %zu: text too long", i + 1);
        return false;
      }
      PutU32(out, static_cast<uint32_t>(entry.text.size()));
      PutUtf16(out, entry.text);
    }
  }
  return true;
}

// Each record is built in a separate buffer because the word in front of it needs the finished
// length. Ids must be nonzero, but repeated ids are not looked for.
bool CSheetPayloadWriter::EncodeRules(const std::vector<RuleRecord>& rules, std::vector<uint8_t>& out,
                                      std::string& error) {
  out.clear();
  PutU32(out, static_cast<uint32_t>(rules.size()));
  for (const RuleRecord& rule : rules) {
    const std::string where = FormatNarrow("rule %u", rule.id);
    if (rule.id == 0) {
      error = "a rule id must not be 0";
      return false;
    }
    // The first two counts are stored in one byte each within the body, and the number of parts in
    // the top byte of the record word.
    if (rule.dataReferences.size() > 0xFF || rule.scriptItems.size() > 0xFF || rule.parts.size() > 0xFF) {
      error = where + ": at most 255 data references, 255 script items and 255 part texts";
      return false;
    }
    std::vector<uint8_t> body;
    PutU8(body, static_cast<uint8_t>(rule.dataReferences.size()));
    for (uint32_t hash : rule.dataReferences) PutU32(body, hash);
    PutU8(body, static_cast<uint8_t>(rule.scriptItems.size()));
    for (const std::string& item : rule.scriptItems) {
      // Script items have a full 32-bit length and, unlike part texts, may be empty.
      PutU32(body, static_cast<uint32_t>(item.size()));
      PutBytes(body, item);
    }
    // Parts keep the order given, and the same number may occur more than once. No part count is
    // written here, as the record word carries it.
    for (size_t i = 0; i < rule.parts.size(); ++i) {
      const RuleRecord::Part& part = rule.parts[i];
      if (part.number < 1 || part.number > rules_file::kMaxPartNumber) {
        error = where + FormatNarrow(": part %u outside 1..9", part.number);
        return false;
      }
      if (part.text.empty() || part.text.size() > rules_file::kPartLengthMask) {
        error = where + FormatNarrow(": a text of part %u must have 1 to 1023 bytes, not %zu", part.number,
                                     part.text.size());
        return false;
      }
      // Number and length share 16 bits, so both checks above must come first.
      PutU16(body, static_cast<uint16_t>((part.number << rules_file::kPartNumberShift) | part.text.size()));
      PutBytes(body, part.text);
    }
    // The 8 bytes are the record word and the id. One data reference, no script items and one
    // 5-byte part make a body of 5 + 1 + 7 = 13 bytes, so the length is 21 and the word
    // 0x01000015.
    const size_t length = body.size() + 8;
    // A longer record would spill into the part count in the top byte.
    if (length > rules_file::kRecordLengthMask) {
      error = where + ": the record is longer than 16 MiB";
      return false;
    }
    PutU32(out, static_cast<uint32_t>(rule.parts.size() << rules_file::kRecordPartShift | length));
    PutU32(out, rule.id);
    out.insert(out.end(), body.begin(), body.end());
  }
  return true;
}

// Fields carry no tags: a reader can find them only from the flag word and the fixed order. Any
// change of order or width below therefore changes the format. Values whose flag is clear are
// dropped even if set.
bool CSheetPayloadWriter::EncodePreferences(const std::vector<PreferenceRecord>& records, bool utf8,
                                            std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  PutU32(out, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const PreferenceRecord& r = records[i];
    const uint32_t f = r.flags;
    const std::string where = FormatNarrow("record %zu", i + 1);
    if (f & 0xF0000000u) {
      error = where + ": flags 28-31 are not stored";
      return false;
    }
    // Checked whether or not the flags store these lists, since each count is one byte.
    if (r.languageHashes.size() > 0xFF || r.numbers.size() > 0xFF) {
      error = where + ": at most 255 languages and 255 numbers";
      return false;
    }
    PutU32(out, f);
    // Flag 0x4 chooses between pattern and key. Flag 0x8 adds a rule id only to a pattern; in a
    // keyed record it adds no bytes.
    if (f & 0x4) {
      if (!PutShortString(out, r.pattern, utf8)) {
        error = where + ": a pattern must have 1 to 32767 units";
        return false;
      }
      if (f & 0x8) PutU32(out, r.ruleId);
    } else {
      PutU64(out, r.key);
    }
    // From here on the fields follow in rising flag order. A keyed record with flags 0xC0 takes 4
    // + 8 + 4 + 2 = 18 bytes. With 0x10 set and no languages, a zero count byte is still written.
    if (f & 0x10) {
      PutU8(out, static_cast<uint8_t>(r.languageHashes.size()));
      for (uint32_t hash : r.languageHashes) PutU32(out, hash);
    }
    if (f & 0x20) PutU64(out, r.idGroups);
    if (f & 0x40) PutU32(out, r.value0);
    if (f & 0x80) PutU16(out, r.value1);
    if (f & 0x100) PutU8(out, r.browserMask);
    if (f & 0x200) PutU16(out, r.value19);
    if (f & 0x400) {
      PutU8(out, static_cast<uint8_t>(r.numbers.size()));
      for (uint8_t n : r.numbers) PutU8(out, n);
    }
    if (f & 0x800) PutU32(out, r.value2);
    if (f & 0x1000) PutU32(out, r.values4And3);
    // Both words belong to one flag and are written together, the lower pair of values first.
    if (f & 0x2000) PutU32(out, r.values5To8[0]), PutU32(out, r.values5To8[1]);
    if (f & 0x4000) PutU32(out, r.values9To12[0]), PutU32(out, r.values9To12[1]);
    if (f & 0x8000) PutU32(out, r.values13To16[0]), PutU32(out, r.values13To16[1]);
    if (f & 0x10000) PutU16(out, r.values17And18);
    if (f & 0x20000) PutU16(out, r.value30);
    if (f & 0x40000) PutU16(out, r.value24);
    if (f & 0x80000) PutU32(out, r.values20And21);
    if (f & 0x100000) PutU16(out, r.values25And26);
    if (f & 0x200000) PutU32(out, r.values22And23);
    if (f & 0x400000) PutU16(out, r.values27And28);
    if (f & 0x800000) PutU16(out, r.value29);
  }
  return true;
}

bool CSheetPayloadWriter::EncodeUrlData(const std::vector<UrlDataRecord>& records, bool utf8, std::vector<uint8_t>& out,
                                        std::string& error) {
  out.clear();
  PutU32(out, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const UrlDataRecord& r = records[i];
    // The cast comes before the shift because a 16-bit value would otherwise be promoted to a
    // signed int. Flags 0x2 give the word 0x00020000.
    PutU32(out, uint32_t(r.flags) << 16);
    if (!(r.flags & 0x2)) {
      // A keyed record is always 12 bytes; in the other branch the condition itself writes the
      // pattern.
      PutU64(out, r.key);
    } else if (!PutShortString(out, r.pattern, utf8)) {
      error = FormatNarrow("record %zu: a pattern must have 1 to 32767 units", i + 1);
      return false;
    }
  }
  return true;
}
