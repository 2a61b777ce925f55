/*
 * Compiles a JSON description of sheets into the bytes of a rules file. CompileFile reads the
 * source and hands it to Compile, which has CompileToLayout build a layout in memory and
 * CRulesFileWriter turn that into bytes. CCompilation does the checking: a first pass over the
 * sheets gathers the names and ids that other sheets refer to, a second compiles each sheet into
 * its payload, so sheets may stand in any order. The first error ends the work: it is thrown, and
 * CompileToLayout catches it and returns its text.
 */
#include "tools/kivora-rules/RulesCompiler.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/win32/Format.h"
#include "engine/rules/LanguageSheet.h"
#include "engine/rules/PatternMatcher.h"
#include "engine/rules/RulesFile.h"
#include "tools/kivora-rules/SheetPayloadWriter.h"
#include "engine/rules/SheetType.h"
#include "platform/win32/TextConvert.h"
#include "engine/rules/WideStringHash.h"

namespace {

// Thrown inside the compiler only, to leave with the first error.
struct CompileError {
  // The whole text as the caller gets it, with the source name already in it; CompileToLayout
  // passes it on unchanged.
  std::string message;
};

// The state of one compilation. The gathered names and ids are never cleared, so an object serves
// for one Run. It keeps a reference to the JSON text, not a copy, and counts line numbers in it,
// so the text must outlive the object.
class CCompilation {
 public:
  CCompilation(const std::string& json, const std::string& sourceName) : json_(json), source_(sourceName) {}

  void Run(RulesFileLayout& layout) {
    Json::CharReaderBuilder builder;
    // Comments are accepted and dropped. Duplicate keys are refused because one of the two values
    // would otherwise be lost silently, and failIfExtra refuses anything that follows the root
    // value.
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    builder["strictRoot"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json_.data(), json_.data() + json_.size(), &root, &errors)) {
      while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
      throw CompileError{source_ + ": not valid JSON: " + errors};
    }
    // "comment" is accepted here and in the key lists of the sheets, rows, records, entries and
    // rules, but its value is never read, so a source can carry notes at each level.
    RequireObject(root, "the source", {"version", "reloadMinutes", "sheets", "comment"});
    const Json::Value& version = Member(root, "the source", "version");
    if (!version.isString() || !CRulesFileWriter::ParseVersion(version.asString(), &layout.version))
      Fail(version, "version", "must be a text \"a.b.c.d\" (a up to 4095, the others up to 65535)");
    // A source without the key gets 0. The maximum is what a 16-bit number holds, so the cast
    // loses nothing.
    layout.reloadMinutes = static_cast<uint16_t>(OptionalUInt(root, "the source", "reloadMinutes", 0, 0xFFFF));
    const Json::Value& sheets = Member(root, "the source", "sheets");
    if (!sheets.isArray() || sheets.empty()) Fail(sheets, "sheets", "must be a list of at least one sheet");

    // Data entries first: rules name them. The preferences name rules and domain rows.
    for (Json::ArrayIndex i = 0; i < sheets.size(); ++i) {
      // A malformed sheet is passed over here without an error, since the second pass reports it
      // with its path. The names of every data sheet are gathered together, so a rule may refer to
      // an entry of any of them.
      if (!sheets[i].isObject() || !sheets[i]["name"].isString()) continue;
      const std::u16string name = ToLowerWide(Utf8ToUtf16(sheets[i]["name"].asString()));
      if (SheetTypeForName(name) == SHEET_TYPE_DATA) CollectDataNames(sheets[i], SheetPath(sheets, i));
      // The plug-in reaches these two by their exact names only.
      if (name == SheetTypeName(SHEET_TYPE_DOMAINS)) CollectDomainNames(sheets[i]);
      if (name == SheetTypeName(SHEET_TYPE_RULES)) CollectRuleIds(sheets[i]);
    }

    std::map<std::u16string, std::string> names;  // lower-cased directory name -> where
    for (Json::ArrayIndex i = 0; i < sheets.size(); ++i) {
      const std::string path = SheetPath(sheets, i);
      RulesFileSheet sheet = CompileSheet(sheets[i], path);
      const std::u16string lower = ToLowerWide(sheet.name);
      if (HashSheetName(lower) == 0) Fail(sheets[i]["name"], path, "the name hashes to 0, which no lookup finds");
      // emplace leaves an earlier entry as it is, so on a clash it->second is still the path of
      // the first holder and the message names both places. "Rules" and "RULES" clash, as both
      // become "rules". The other duplicate checks work the same way.
      auto [it, added] = names.emplace(lower, path);
      if (!added) Fail(sheets[i]["name"], path, "the same name (ignoring case) as " + it->second);
      layout.sheets.push_back(std::move(sheet));
    }
  }

 private:
  // Never returns, which is why callers may use a value right after the test that guards it. `at`
  // supplies only the line and `path` the place in words, as in: rules.json:57: sheets[2]
  // "domains".rows[4]: a domain row holds texts. For a missing key, callers pass the object that
  // lacks it, so that there is a line to show.
  [[noreturn]] void Fail(const Json::Value& at, const std::string& path, const std::string& message) const {
    throw CompileError{FormatNarrow("%s:%d: %s: %s", source_, LineOf(at), path, message)};
  }

  int LineOf(const Json::Value& at) const {
    const ptrdiff_t offset = at.getOffsetStart();
    if (offset < 0 || static_cast<size_t>(offset) > json_.size()) return 1;
    int line = 1;
    for (ptrdiff_t i = 0; i < offset; ++i)
      if (json_[static_cast<size_t>(i)] == '\n') ++line;
    return line;
  }

  // Usable on a sheet that has not been checked yet: the name is added only when it is there as a
  // text, otherwise the index alone tells the place.
  static std::string SheetPath(const Json::Value& sheets, Json::ArrayIndex i) {
    std::string path = FormatNarrow("sheets[%u]", i);
    if (sheets[i].isObject() && sheets[i]["name"].isString()) path += " \"" + sheets[i]["name"].asString() + "\"";
    return path;
  }

  // Refusing unknown keys turns a misspelt optional key into an error; otherwise the setting would
  // silently be left out. Keys that are missing are not noticed here: Member and the isMember
  // tests see to those.
  void RequireObject(const Json::Value& v, const std::string& path, std::initializer_list<const char*> allowed) const {
    if (!v.isObject()) Fail(v, path, "must be an object");
    for (const std::string& key : v.getMemberNames()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) Fail(v[key], path, "unknown key \"" + key + "\"");
    }
  }

  // Tests for the key first, because indexing a const value with an absent key yields a null
  // value, which callers would then report as being of the wrong type. The reference points into
  // the parsed document held by Run.
  const Json::Value& Member(const Json::Value& object, const std::string& path, const char* key) const {
    if (!object.isMember(key)) Fail(object, path, std::string("needs \"") + key + "\"");
    return object[key];
  }

  // `max` is what makes the caller's narrowing cast lossless: with 0xFFFF, 65535 passes while
  // 65536, -1 and 1.5 are refused. The fallback is returned as it is, without being held to `max`.
  uint64_t OptionalUInt(const Json::Value& object, const std::string& path, const char* key, uint64_t fallback,
                        uint64_t max) const {
    if (!object.isMember(key)) return fallback;
    const Json::Value& v = object[key];
    if (!v.isUInt64() || v.asUInt64() > max) Fail(v, path + "." + key, FormatNarrow("must be a whole number 0..%llu", max));
    return v.asUInt64();
  }

  // Invalid UTF-8 is an error rather than being patched up, since many of these texts are hashed
  // and a changed text would get another key. Only the lines of a data entry allow an empty text,
  // where it stands for a blank line.
  std::u16string Text(const Json::Value& v, const std::string& path, bool allowEmpty = false) const {
    if (!v.isString()) Fail(v, path, "must be a text");
    std::u16string text;
    if (!TryUtf8ToUtf16(v.asString(), &text)) Fail(v, path, "is not valid UTF-8");
    if (text.empty() && !allowEmpty) Fail(v, path, "must not be empty");
    return text;
  }

  // Reads the settings common to all sheets, then the body according to the kind that the name
  // picks. Each kind lists its own keys, so the body of another kind, such as "rows" in a rules
  // sheet, is refused. The records built from the body then go to an encoder, which can refuse
  // them with a message of its own; that error is reported at the line of the whole sheet.
  RulesFileSheet CompileSheet(const Json::Value& v, const std::string& path) {
    if (!v.isObject()) Fail(v, path, "must be an object");
    RulesFileSheet sheet;
    sheet.name = Text(Member(v, path, "name"), path + ".name");
    const SheetType type = SheetTypeForName(sheet.name);
    // UTF-8 unless the source says otherwise. The choice covers the sheet's name and is handed to
    // every payload encoder but that of the rules, whose texts CompileRules has already turned
    // into UTF-8.
    bool utf8 = true;
    if (v.isMember("encoding")) {
      const Json::Value& e = v["encoding"];
      if (!e.isString() || (e.asString() != "utf8" && e.asString() != "utf16"))
        Fail(e, path + ".encoding", "must be \"utf8\" or \"utf16\"");
      utf8 = e.asString() == "utf8";
    }
    sheet.nameUtf8 = utf8;
    if (v.isMember("transform")) {
      if (!v["transform"].isBool()) Fail(v["transform"], path + ".transform", "must be true or false");
      // Only noted in the layout: the payload built below is the same whether the sheet is to be
      // transformed or not.
      sheet.transformed = v["transform"].asBool();
    }
    std::string error;
    switch (type) {
      case SHEET_TYPE_LANGUAGE: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "rows", "words", "patterns"});
        std::vector<SheetRow> rows = CompileLanguage(v, path, sheet.numericRowNames);
        if (!CSheetPayloadWriter::EncodeRows(rows, sheet.numericRowNames, utf8, sheet.payload, error))
          Fail(v, path, error);
        break;
      }
      case SHEET_TYPE_DOMAINS:
      case SHEET_TYPE_GLOBAL: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "rows"});
        std::vector<SheetRow> rows = CompileRows(v, path, type, sheet.numericRowNames);
        // The source rows go along with the compiled ones so that an error can show its line; both
        // lists have the same length and order.
        if (type == SHEET_TYPE_DOMAINS) CheckDomainRows(v["rows"], path, rows, sheet.numericRowNames);
        if (!CSheetPayloadWriter::EncodeRows(rows, sheet.numericRowNames, utf8, sheet.payload, error))
          Fail(v, path, error);
        break;
      }
      case SHEET_TYPE_PREFERENCES: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "records"});
        // The flag was set in the first pass, so the "domains" sheet may stand after this one in
        // the source.
        if (!hasDomains_) Fail(v, path, "a preferences sheet needs the \"domains\" sheet, which names its languages");
        std::vector<PreferenceRecord> records = CompilePreferences(v, path);
        if (!CSheetPayloadWriter::EncodePreferences(records, utf8, sheet.payload, error)) Fail(v, path, error);
        break;
      }
      case SHEET_TYPE_URL_BASED_DATA: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "records"});
        if (!hasDomains_)
          Fail(v, path, "a URL-based data sheet needs the \"domains\" sheet, which gives the host suffixes");
        std::vector<UrlDataRecord> records = CompileUrlData(v, path);
        if (!CSheetPayloadWriter::EncodeUrlData(records, utf8, sheet.payload, error)) Fail(v, path, error);
        break;
      }
      case SHEET_TYPE_DATA: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "entries"});
        std::vector<DataEntry> entries = CompileData(v, path);
        if (!CSheetPayloadWriter::EncodeData(entries, utf8, sheet.payload, error)) Fail(v, path, error);
        break;
      }
      case SHEET_TYPE_RULES: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "rules"});
        std::vector<RuleRecord> rules = CompileRules(v, path);
        if (!CSheetPayloadWriter::EncodeRules(rules, sheet.payload, error)) Fail(v, path, error);
        break;
      }
      default:
        Fail(v, path, "is of no sheet kind");  // every name picks one
    }
    return sheet;
  }

  // Compiles the rows of domains, global and language sheets. The result has one row for each
  // source row, in the same order; CheckDomainRows and CompileLanguage rely on that to pair the
  // two by index.
  std::vector<SheetRow> CompileRows(const Json::Value& sheet, const std::string& path, SheetType type,
                                    bool& numericNames) {
    const Json::Value& rows = Member(sheet, path, "rows");
    if (!rows.isArray() || rows.empty()) Fail(rows, path + ".rows", "must be a list of at least one row");
    std::vector<SheetRow> out;
    std::set<std::u16string> globalNames;
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
      const Json::Value& r = rows[i];
      const std::string where = path + FormatNarrow(".rows[%u]", i);
      RequireObject(r, where, {"row", "name", "numbers", "strings", "comment"});
      const bool numbered = r.isMember("row");
      // Comparing the two tests refuses both cases at once: neither key given, and both given. The
      // same form serves below for "numbers" and "strings", "site" and "pattern", and "text" and
      // "lines".
      if (numbered == r.isMember("name")) Fail(r, where, "needs either \"row\" (a number) or \"name\" (a text)");
      if (i == 0)
        numericNames = numbered;
      else if (numbered != numericNames)
        Fail(r, where, "rows of one sheet are all numbered or all named");
      SheetRow row;
      if (numbered) {
        row.number = static_cast<uint16_t>(OptionalUInt(r, where, "row", 0, 0xFFFF));
        // A numbered row is also named by its number in decimal, so row 7 has the name "7".
        row.name = Utf8ToUtf16(FormatNarrow("%u", row.number));
      } else {
        row.name = Text(r["name"], where + ".name");
      }
      if (type == SHEET_TYPE_GLOBAL && (!numbered || row.number < 1 || row.number > 16))
        Fail(r, where, "a global row is numbered 1 to 16");
      if (r.isMember("numbers") == r.isMember("strings")) Fail(r, where, "needs either \"numbers\" or \"strings\"");
      if (r.isMember("numbers")) {
        row.isNumbers = true;
        const Json::Value& numbers = r["numbers"];
        if (!numbers.isArray()) Fail(numbers, where + ".numbers", "must be a list");
        for (Json::ArrayIndex n = 0; n < numbers.size(); ++n) {
          if (!numbers[n].isUInt()) Fail(numbers[n], where + FormatNarrow(".numbers[%u]", n), "must be 0..4294967295");
          row.numbers.push_back(numbers[n].asUInt());
        }
      } else {
        const Json::Value& strings = r["strings"];
        if (!strings.isArray()) Fail(strings, where + ".strings", "must be a list");
        for (Json::ArrayIndex n = 0; n < strings.size(); ++n) {
          const std::string at = where + FormatNarrow(".strings[%u]", n);
          std::u16string text = Text(strings[n], at);
          // The name ends at the first semicolon, and names are compared in lower case: after
          // "Size;a;b", whose name is "size", the text "SIZE;c" is refused. The set lasts for the
          // whole sheet, so a second row numbered 1 is held to the same names.
          if (type == SHEET_TYPE_GLOBAL && row.number == 1) {
            const size_t cut = text.find(u';');
            if (cut == std::u16string::npos) Fail(strings[n], at, "a value of global row 1 is \"name;value\"");
            if (!globalNames.insert(ToLowerWide(text.substr(0, cut))).second)
              Fail(strings[n], at, "the name is already given a value in this row");
          }
          row.strings.push_back(std::move(text));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  // Language sheets: "words" {"field type": [word, ...]}, "patterns" {"field type": pattern} and
  // numbered "rows" for the string rows (and raw word and pattern rows).
  std::vector<SheetRow> CompileLanguage(const Json::Value& sheet, const std::string& path, bool& numericNames) {
    if (!sheet.isMember("words") && !sheet.isMember("patterns") && !sheet.isMember("rows"))
      Fail(sheet, path, "a language sheet needs \"words\", \"patterns\" or \"rows\"");
    // Keyed by row number, so the generated rows come out in ascending order, and raw rows can be
    // checked against them afterwards.
    std::map<uint32_t, SheetRow> generated;
    // One table for the whole sheet, filled from "words" and later from the raw word rows too, so
    // that the same hash cannot stand under two field types.
    std::map<uint32_t, std::string> words;  // word hash -> where
    if (sheet.isMember("words")) {
      const Json::Value& all = sheet["words"];
      const std::string at = path + ".words";
      if (!all.isObject()) Fail(all, at, "must be an object of field types \"1\" to \"124\"");
      for (const std::string& key : all.getMemberNames()) {
        const uint32_t type = FieldTypeOf(all[key], key, at);
        const std::string where = at + "." + key;
        const Json::Value& list = all[key];
        if (!list.isArray() || list.empty()) Fail(list, where, "must be a list of at least one word");
        SheetRow& row = generated[CLanguageSheet::WordRowKeyOf(type)];
        row.number = static_cast<uint16_t>(CLanguageSheet::WordRowKeyOf(type));
        row.isNumbers = true;
        for (Json::ArrayIndex n = 0; n < list.size(); ++n) {
          const std::string w = where + FormatNarrow("[%u]", n);
          // The plug-in lower-cases a label before it hashes it.
          const uint32_t hash = HashSheetName(ToLowerWide(Text(list[n], w)));
          if (hash == 0) Fail(list[n], w, "the word hashes to 0, which no lookup finds");
          auto [it, added] = words.emplace(hash, w);
          if (!added) Fail(list[n], w, "the same word (ignoring case) as " + it->second);
          row.numbers.push_back(hash);
        }
      }
    }
    if (sheet.isMember("patterns")) {
      const Json::Value& all = sheet["patterns"];
      const std::string at = path + ".patterns";
      if (!all.isObject()) Fail(all, at, "must be an object of field types \"1\" to \"124\"");
      for (const std::string& key : all.getMemberNames()) {
        const uint32_t type = FieldTypeOf(all[key], key, at);
        const uint32_t rowKey = CLanguageSheet::PatternRowKeyOf(type);
        if (rowKey == 0) Fail(all[key], at + "." + key, FormatNarrow("field type %u has no pattern row", type));
        SheetRow& row = generated[rowKey];
        row.number = static_cast<uint16_t>(rowKey);
        row.strings = {CheckedPattern(all[key], at + "." + key)};
      }
    }
    std::vector<SheetRow> out;
    for (auto& [key, row] : generated) {
      row.name = Utf8ToUtf16(FormatNarrow("%u", key));
      // The row is moved out but its key stays in the map, and CheckLanguageRow needs the keys to
      // notice a raw row that repeats a generated one.
      out.push_back(std::move(row));
    }
    if (sheet.isMember("rows")) {
      bool numbered = true;
      std::vector<SheetRow> rows = CompileRows(sheet, path, SHEET_TYPE_LANGUAGE, numbered);
      const Json::Value& source = sheet["rows"];
      // CompileRows has refused an empty list by now, so there is a first row to point at.
      if (!numbered) Fail(source[0], path + ".rows[0]", "the rows of a language sheet are numbered");
      for (Json::ArrayIndex i = 0; i < rows.size(); ++i)
        CheckLanguageRow(source[i], path + FormatNarrow(".rows[%u]", i), rows[i], generated, words);
      for (SheetRow& row : rows) out.push_back(std::move(row));
    }
    // Set here for every case, since a sheet that has only "words" or "patterns" never goes
    // through CompileRows, and its generated rows are numbered as well.
    numericNames = true;
    return out;
  }

  uint32_t FieldTypeOf(const Json::Value& at, const std::string& key, const std::string& path) const {
    uint32_t type = 0;
    // A character that is no digit sets the number to 1000, and from 1000 on it can only stay
    // there, so a long key cannot wrap round into the valid range. "12" goes 1, 12; "1x2" goes 1,
    // 1000, 1000; "99999" goes 9, 99, 999, 9999, 1000. The range test below refuses the last two.
    for (char c : key) type = c >= '0' && c <= '9' && type < 1000 ? type * 10 + static_cast<uint32_t>(c - '0') : 1000;
    if (key.empty() || type < 1 || type > CLanguageSheet::kMaxFieldType)
      Fail(at, path, "field type \"" + key + "\" outside 1..124");
    return type;
  }

  // Compiles the pattern only to prove that it can be compiled: the matcher is thrown away and the
  // text itself is what the sheet stores. The offset in the message counts within the pattern,
  // while Fail adds the line in the source.
  std::u16string CheckedPattern(const Json::Value& v, const std::string& path) const {
    std::u16string pattern = Text(v, path);
    CPatternMatcher matcher;
    if (FAILED(matcher.Compile(pattern)))
      Fail(v, path,
           FormatNarrow(matcher.ErrorCode() == CPatternMatcher::kNotEcmaScript
                            ? "the pattern is not ECMAScript at offset %zu: %s"
                            : "the pattern does not compile at offset %zu: %s",
                        matcher.ErrorOffset(), matcher.ErrorMessage()));
    return pattern;
  }

  // What the plug-in would silently drop or misread is refused here.
  void CheckLanguageRow(const Json::Value& v, const std::string& where, SheetRow& row,
                        std::map<uint32_t, SheetRow>& seen, std::map<uint32_t, std::string>& words) const {
    // Row numbers fall into three groups, tested in this order: pattern rows, the string rows from
    // kFirstStringRow to kLastStringRow, and the rest, which must be word rows. Each group has its
    // own rule on numbers or strings.
    const uint32_t key = row.number;
    if (key == 0) Fail(v, where, "row 0 is ignored by the plug-in");
    // `seen` begins with the rows made from "words" and "patterns", so a raw row cannot repeat one
    // of those either. Only the key matters, hence the empty row put in with it.
    if (!seen.emplace(key, SheetRow{}).second) Fail(v, where, FormatNarrow("row %u is given twice", key));
    if (CLanguageSheet::IsPatternRowKey(key)) {
      if (CLanguageSheet::FieldValueOfKey(key) == 0)
        Fail(v, where, "rows from 10002 up name no field type, so their patterns never match");
      if (row.isNumbers || row.strings.size() != 1) Fail(v, where, "a pattern row holds one pattern");
      CheckedPattern(v["strings"][0], where + ".strings[0]");
    } else if (key >= CLanguageSheet::kFirstStringRow && key <= CLanguageSheet::kLastStringRow) {
      if (row.isNumbers) Fail(v, where, FormatNarrow("row %u is a string row", key));
      if (key == CLanguageSheet::kPhoneTemplateRow && row.strings.size() % 2)
        Fail(v, where, "the phone templates of row 254 come in pairs");
    } else {
      if (CLanguageSheet::FieldValueOfKey(key) == 0)
        Fail(v, where, FormatNarrow("row %u names no field type: word rows are 1 to 248", key));
      if (!row.isNumbers) Fail(v, where, FormatNarrow("row %u is a word row of word hashes", key));
      for (size_t n = 0; n < row.numbers.size(); ++n) {
        const std::string at = where + FormatNarrow(".numbers[%zu]", n);
        if (row.numbers[n] == 0) Fail(v["numbers"][static_cast<Json::ArrayIndex>(n)], at, "a word hash is not 0");
        // Raw hashes go into the same table as the hashes made from "words": a number here that
        // equals the hash of a word given there is refused, and the message names that word's
        // place.
        auto [it, added] = words.emplace(row.numbers[n], at);
        if (!added) Fail(v["numbers"][static_cast<Json::ArrayIndex>(n)], at, "the same word as " + it->second);
      }
    }
  }

  // Domain rows are named after language sheets (or "UrlLangPatterns") and hold texts.
  void CheckDomainRows(const Json::Value& source, const std::string& path, const std::vector<SheetRow>& rows,
                       bool numericNames) const {
    if (numericNames) Fail(source[0], path + ".rows[0]", "domain rows are named after their language sheets");
    std::map<std::u16string, std::string> names;
    bool patterns = false;
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i) {
      const std::string where = path + FormatNarrow(".rows[%u]", i);
      const SheetRow& row = rows[i];
      if (row.isNumbers) Fail(source[i], where, "a domain row holds texts");
      const std::u16string lower = ToLowerWide(row.name);
      // Any name that begins so, in whatever case, is taken as the pattern row, so a second one is
      // refused even if it goes on differently. The `continue` below keeps this row out of the
      // name checks, which are for rows named after language sheets.
      if (lower.starts_with(u"urllangpatterns")) {
        if (patterns) Fail(source[i], where, "only one UrlLangPatterns row");
        patterns = true;
        for (Json::ArrayIndex n = 0; n < row.strings.size(); ++n)
          if (ToLowerWide(row.strings[n]) != row.strings[n])
            Fail(source[i]["strings"][n], where + FormatNarrow(".strings[%u]", n),
                 "a URL pattern meets the lower-cased query: write it in lower case");
        continue;
      }
      if (HashSheetName(lower) == 0) Fail(source[i], where, "the name hashes to 0, which no lookup finds");
      auto [it, added] = names.emplace(lower, where);
      if (!added) Fail(source[i], where, "the same name (ignoring case) as " + it->second);
    }
  }

  void CollectDomainNames(const Json::Value& sheet) {
    // Set before the rows are looked at, so that a preferences sheet standing ahead of a malformed
    // "domains" sheet is not told that there is none. The names are gathered in lower case, as
    // CompilePreferences looks them up.
    hasDomains_ = true;
    const Json::Value& rows = sheet["rows"];
    if (!rows.isArray()) return;  // reported when the sheet is compiled
    for (Json::ArrayIndex i = 0; i < rows.size(); ++i)
      if (rows[i].isObject() && rows[i]["name"].isString())
        domainNames_.insert(ToLowerWide(Utf8ToUtf16(rows[i]["name"].asString())));
  }

  // Passes over what is not a proper rule, since CompileRules reports it. Id 0 is gathered too,
  // but CompileRules refuses the rule that has it, so no file can come of a reference to it.
  void CollectRuleIds(const Json::Value& sheet) {
    const Json::Value& rules = sheet["rules"];
    if (!rules.isArray()) return;
    for (Json::ArrayIndex i = 0; i < rules.size(); ++i)
      if (rules[i].isObject() && rules[i]["id"].isUInt()) ruleIds_.insert(rules[i]["id"].asUInt());
  }

  // The site text of a keyed record as the plug-in forms it (lower case, no trailing "/"), or
  // the pattern of a pattern record, which must compile.
  struct RecordTarget {
    bool isPattern = false;
    std::u16string text;
    // The 64-bit hash of the site text. It stays 0 for a pattern, and a site text that hashes to 0
    // is refused, so 0 never stands for a site.
    uint64_t key = 0;
  };
  // `keys` belongs to the caller and lasts for one sheet: a site may appear once in a preferences
  // sheet and once more in a URL-based data sheet, but not twice in either. Patterns are not
  // compared with one another.
  RecordTarget Target(const Json::Value& r, const std::string& where, std::map<uint64_t, std::string>& keys) const {
    if (r.isMember("site") == r.isMember("pattern")) Fail(r, where, "needs either \"site\" or \"pattern\"");
    RecordTarget target;
    if (r.isMember("pattern")) {
      target.isPattern = true;
      target.text = CheckedPattern(r["pattern"], where + ".pattern");
      return target;
    }
    target.text = ToLowerWide(Text(r["site"], where + ".site"));
    if (target.text.ends_with(u'/')) Fail(r["site"], where + ".site", "a site text never ends with \"/\"");
    // The hash is taken from the lower-cased text, so "Example.com/Login" and "example.com/login"
    // have the same key and the second of them is refused.
    target.key = HashWideString64(target.text);
    if (target.key == 0) Fail(r["site"], where + ".site", "the text hashes to 0, which no lookup finds");
    auto [it, added] = keys.emplace(target.key, where);
    if (!added) Fail(r["site"], where + ".site", "the same key as " + it->second);
    return target;
  }

  // The counterpart of OptionalUInt for a value already taken from its list or object. Here too
  // `max` is what keeps the caller's cast from losing bits.
  uint64_t UIntIn(const Json::Value& v, const std::string& path, uint64_t max) const {
    if (!v.isUInt64() || v.asUInt64() > max) Fail(v, path, FormatNarrow("must be a whole number 0..%llu", max));
    return v.asUInt64();
  }

  // A list of exactly `count` whole numbers, each at most `max` and a multiple of `step`.
  std::vector<uint32_t> Values(const Json::Value& r, const char* key, const std::string& where, size_t count,
                               uint32_t max, uint32_t step = 1) const {
    const Json::Value& list = r[key];
    const std::string at = where + "." + key;
    if (!list.isArray() || list.size() != count) Fail(list, at, FormatNarrow("must be a list of %zu numbers", count));
    std::vector<uint32_t> values;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const std::string item = at + FormatNarrow("[%u]", i);
      const uint32_t v = static_cast<uint32_t>(UIntIn(list[i], item, max));
      // Callers that pass a step store the value divided by it, so a remainder would vanish
      // silently. With a step of 16, 32 passes and 24 is refused.
      if (v % step) Fail(list[i], item, FormatNarrow("must be a multiple of %u", step));
      values.push_back(v);
    }
    return values;
  }

  // Builds one record for each entry. For the optional values a bit in record.flags tells that the
  // key was given, so a 0 written in the source differs from a key left out; a new key needs both
  // its value and its bit. "hostExcluded" is different: the bit is its whole value, so false
  // leaves no trace and is accepted even for a pattern.
  std::vector<PreferenceRecord> CompilePreferences(const Json::Value& sheet, const std::string& path) {
    const Json::Value& records = Member(sheet, path, "records");
    if (!records.isArray()) Fail(records, path + ".records", "must be a list");
    std::vector<PreferenceRecord> out;
    std::map<uint64_t, std::string> keys;
    for (Json::ArrayIndex i = 0; i < records.size(); ++i) {
      const Json::Value& r = records[i];
      const std::string where = path + FormatNarrow(".records[%u]", i);
      RequireObject(r, where,
                    {"site",
                     "pattern",
                     "comment",
                     "hostExcluded",
                     "rule",
                     "languages",
                     "idList",
                     "flags",
                     "preference1",
                     "browsers",
                     "analysisDelay",
                     "numberList",
                     "minElementCount",
                     "textLengthLimits",
                     "preferences5To8",
                     "preferences9To12",
                     "preferences13To16",
                     "preferences17To18",
                     "preference30",
                     "preference24",
                     "retryTiming",
                     "preferences25To26",
                     "rulesRetryTiming",
                     "minBodySize",
                     "preference29"});
      const RecordTarget target = Target(r, where, keys);
      PreferenceRecord record;
      if (target.isPattern) {
        record.flags |= 0x4;
        record.pattern = target.text;
      } else {
        record.key = target.key;
      }
      if (r.isMember("hostExcluded")) {
        if (!r["hostExcluded"].isBool()) Fail(r["hostExcluded"], where + ".hostExcluded", "must be true or false");
        if (target.isPattern && r["hostExcluded"].asBool())
          Fail(r["hostExcluded"], where + ".hostExcluded", "only a site record is reached by the host key");
        if (r["hostExcluded"].asBool()) record.flags |= 0x2;
      }
      if (r.isMember("rule")) {
        const std::string at = where + ".rule";
        const uint32_t id = static_cast<uint32_t>(UIntIn(r["rule"], at, 0xFFFFFFFF));
        // A pattern record may name any id of the "rules" sheet. For a site record the id must
        // also equal the low 32 bits of the key: with the key 0x1122334455667788 only 0x55667788,
        // which is 1432778632, is accepted.
        if (!ruleIds_.count(id)) Fail(r["rule"], at, "the \"rules\" sheet has no rule with this id");
        // A keyed record has no room for an id: the plug-in takes its key's low half.
        if (!target.isPattern && id != static_cast<uint32_t>(target.key))
          Fail(r["rule"], at,
               FormatNarrow("the rule of a site record has the site's name hash as its id (%u)",
                            static_cast<uint32_t>(target.key)));
        record.flags |= 0x8;
        record.ruleId = id;
      }
      if (r.isMember("languages")) {
        const Json::Value& list = r["languages"];
        const std::string at = where + ".languages";
        if (!list.isArray() || list.empty() || list.size() > 255)
          Fail(list, at, "must be a list of 1 to 255 language-sheet names");
        for (Json::ArrayIndex n = 0; n < list.size(); ++n) {
          const std::string item = at + FormatNarrow("[%u]", n);
          const std::u16string name = ToLowerWide(Text(list[n], item));
          // The record stores only the hash, from which no name can be shown later, so a name
          // without a domain row has to be caught here. Name and row are both compared in lower
          // case.
          if (!domainNames_.count(name)) Fail(list[n], item, "the \"domains\" sheet has no row of this name");
          record.languageHashes.push_back(HashSheetName(name));
        }
        record.flags |= 0x10;
      }
      if (r.isMember("idList")) {
        const Json::Value& list = r["idList"];
        const std::string at = where + ".idList";
        if (!list.isArray() || list.size() > 16) Fail(list, at, "must be a list of at most 16 ids");
        for (Json::ArrayIndex n = 0; n < list.size(); ++n) {
          const uint64_t id = UIntIn(list[n], at + FormatNarrow("[%u]", n), 15);
          if (id == 0) Fail(list[n], at + FormatNarrow("[%u]", n), "an id is 1 to 15");
          // Four bits for each id, the first one lowest: [3, 1, 15] gives 3 | 1 << 4 | 15 << 8 =
          // 0xF13. Sixteen ids fill 64 bits. An id of 0 is refused above because [3, 0] would come
          // out the same as [3].
          record.idGroups |= id << (4 * n);
        }
        record.flags |= 0x20;
      }
      // Reads one optional number and sets its flag. An absent key gives 0 and leaves the flag
      // clear. The flag is set before the value is checked, which does not matter because a bad
      // value throws and the record is dropped. In the calls below each maximum matches the width
      // of its cast.
      auto one = [&](const char* key, uint32_t flag, uint64_t max) -> uint64_t {
        if (!r.isMember(key)) return 0;
        record.flags |= flag;
        return UIntIn(r[key], where + "." + key, max);
      };
      record.value0 = static_cast<uint32_t>(one("flags", 0x40, 0xFFFFFFFF));
      record.value1 = static_cast<uint16_t>(one("preference1", 0x80, 0xFFFF));
      record.value19 = static_cast<uint16_t>(one("analysisDelay", 0x200, 0xFFFF));
      record.value2 = static_cast<uint32_t>(one("minElementCount", 0x800, 0xFFFFFFFF));
      record.value30 = static_cast<uint16_t>(one("preference30", 0x20000, 0xFFFF));
      record.value24 = static_cast<uint16_t>(one("preference24", 0x40000, 0xFFFF));
      record.value29 = static_cast<uint16_t>(one("preference29", 0x800000, 0xFFFF));
      if (r.isMember("browsers")) {
        const Json::Value& list = r["browsers"];
        const std::string at = where + ".browsers";
        if (!list.isArray() || list.empty())
          Fail(list, at, "must be a list of \"ie\", \"firefox\", \"chrome\", \"safari\"");
        uint8_t mask = 0;
        for (Json::ArrayIndex n = 0; n < list.size(); ++n) {
          // An entry that is not a text becomes an empty name, which matches no browser and is
          // refused with the same message. Names must be in lower case. ["ie", "chrome"] gives 0x1
          // | 0x4 = 0x5, and naming a browser twice changes nothing.
          const std::string name = list[n].isString() ? list[n].asString() : "";
          const uint8_t bit = name == "ie"        ? 0x1
                              : name == "firefox" ? 0x2
                              : name == "chrome"  ? 0x4
                              : name == "safari"  ? 0x8
                                                  : 0;
          if (!bit)
            Fail(list[n], at + FormatNarrow("[%u]", n), "must be \"ie\", \"firefox\", \"chrome\" or \"safari\"");
          mask |= bit;
        }
        record.flags |= 0x100;
        record.browserMask = mask;
      }
      if (r.isMember("numberList")) {
        const Json::Value& list = r["numberList"];
        const std::string at = where + ".numberList";
        // Unlike "languages" and "browsers", this list may be empty, and its flag is then still
        // set.
        if (!list.isArray() || list.size() > 255) Fail(list, at, "must be a list of at most 255 numbers");
        for (Json::ArrayIndex n = 0; n < list.size(); ++n)
          record.numbers.push_back(static_cast<uint8_t>(UIntIn(list[n], at + FormatNarrow("[%u]", n), 255)));
        record.flags |= 0x400;
      }
      // Packs two 16-bit numbers into 32 bits, the first in the low half: 5 and 200 give 5 | 200
      // << 16 = 13107205. Callers have held both to 0xFFFF; a larger first number would spill into
      // the second.
      auto pair16 = [](uint32_t low, uint32_t high) { return low | high << 16; };
      if (r.isMember("textLengthLimits")) {
        const auto v = Values(r, "textLengthLimits", where, 2, 0xFFFF);
        record.values4And3 = pair16(v[0], v[1]);
        record.flags |= 0x1000;
      }
      // Three keys of the same shape. `words` points into the record now being filled, so the
      // table is made anew for each record. Four numbers fill two words: [1, 2, 3, 4] gives
      // 0x00020001 and 0x00040003.
      const struct {
        const char* key;
        uint32_t flag;
        uint32_t* words;
      } fours[] = {{"preferences5To8", 0x2000, record.values5To8},
                   {"preferences9To12", 0x4000, record.values9To12},
                   {"preferences13To16", 0x8000, record.values13To16}};
      for (const auto& four : fours) {
        if (!r.isMember(four.key)) continue;
        const auto v = Values(r, four.key, where, 4, 0xFFFF);
        four.words[0] = pair16(v[0], v[1]);
        four.words[1] = pair16(v[2], v[3]);
        record.flags |= four.flag;
      }
      if (r.isMember("preferences17To18")) {
        const auto v = Values(r, "preferences17To18", where, 2, 0xFF);
        // Two bytes, the first number in the low one: [10, 3] gives 10 | 3 << 8 = 778.
        record.values17And18 = static_cast<uint16_t>(v[0] | v[1] << 8);
        record.flags |= 0x10000;
      }
      if (r.isMember("retryTiming")) {
        const auto v = Values(r, "retryTiming", where, 2, 0xFFFF);
        record.values20And21 = pair16(v[0], v[1]);
        record.flags |= 0x80000;
      }
      if (r.isMember("preferences25To26")) {
        const auto v = Values(r, "preferences25To26", where, 2, 255 * 16, 16);
        // Each number is stored in units of 16 so that it fits a byte, which is where the maximum
        // of 255 * 16 comes from. [32, 4080] gives 2 | 255 << 8 = 65282.
        record.values25And26 = static_cast<uint16_t>(v[0] / 16 | (v[1] / 16) << 8);
        record.flags |= 0x100000;
      }
      if (r.isMember("rulesRetryTiming")) {
        const auto v = Values(r, "rulesRetryTiming", where, 2, 0xFFFF);
        record.values22And23 = pair16(v[0], v[1]);
        record.flags |= 0x200000;
      }
      if (r.isMember("minBodySize")) {
        const auto v = Values(r, "minBodySize", where, 2, 255 * 8, 8);
        // Units of 8, and here the first number goes into the high byte, the other way round from
        // the pairs above: [16, 2040] gives 2 << 8 | 255 = 767.
        record.values27And28 = static_cast<uint16_t>((v[0] / 8) << 8 | v[1] / 8);
        record.flags |= 0x400000;
      }
      out.push_back(std::move(record));
    }
    return out;
  }

  // Builds the records of a URL-based data sheet. Here "flags" is required and carries the
  // source's own bits, with the one exception checked below.
  std::vector<UrlDataRecord> CompileUrlData(const Json::Value& sheet, const std::string& path) {
    const Json::Value& records = Member(sheet, path, "records");
    if (!records.isArray()) Fail(records, path + ".records", "must be a list");
    std::vector<UrlDataRecord> out;
    std::map<uint64_t, std::string> keys;
    for (Json::ArrayIndex i = 0; i < records.size(); ++i) {
      const Json::Value& r = records[i];
      const std::string where = path + FormatNarrow(".records[%u]", i);
      RequireObject(r, where, {"site", "pattern", "flags", "comment"});
      const RecordTarget target = Target(r, where, keys);
      UrlDataRecord record;
      record.flags = static_cast<uint16_t>(UIntIn(Member(r, where, "flags"), where + ".flags", 0xFFFF));
      // This bit follows from whether the record has a pattern, so the source may not set it, not
      // even for a pattern record. Flags of 0x5 given with a pattern are stored as 0x7.
      if (record.flags & 0x2)
        Fail(r["flags"], where + ".flags", "bit 1 (0x2) marks pattern records and is set for them");
      if (target.isPattern) {
        record.flags |= 0x2;
        record.pattern = target.text;
      } else {
        record.key = target.key;
      }
      out.push_back(std::move(record));
    }
    return out;
  }

  // Keeps the names in the case they are written in, unlike the domain names, and CompileRules
  // looks them up the same way: a rule must spell an entry's name exactly.
  void CollectDataNames(const Json::Value& sheet, const std::string& path) {
    const Json::Value& entries = sheet["entries"];
    if (!entries.isArray()) return;  // reported when the sheet is compiled
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i)
      if (entries[i].isObject() && entries[i]["name"].isString())
        dataNames_.emplace(Utf8ToUtf16(entries[i]["name"].asString()), path + FormatNarrow(".entries[%u]", i));
  }

  std::vector<DataEntry> CompileData(const Json::Value& sheet, const std::string& path) {
    const Json::Value& entries = Member(sheet, path, "entries");
    if (!entries.isArray()) Fail(entries, path + ".entries", "must be a list");
    std::vector<DataEntry> out;
    std::map<uint32_t, std::string> keys;
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
      const Json::Value& e = entries[i];
      const std::string where = path + FormatNarrow(".entries[%u]", i);
      RequireObject(e, where, {"name", "text", "lines", "comment"});
      const std::u16string name = Text(Member(e, where, "name"), where + ".name");
      DataEntry entry;
      // Hashed as written, with no lower-casing first. CompileRules hashes its references the same
      // way, and the two must stay alike or a rule's reference would no longer match its entry.
      entry.key = HashSheetName(name);
      if (entry.key == 0) Fail(e["name"], where, "the name hashes to 0, which no lookup finds");
      auto [it, added] = keys.emplace(entry.key, where);
      if (!added) Fail(e["name"], where, "the name has the same key as " + it->second);
      if (e.isMember("text") == e.isMember("lines")) Fail(e, where, "needs either \"text\" or \"lines\"");
      if (e.isMember("text")) {
        entry.text = Text(e["text"], where + ".text");
      } else {
        const Json::Value& lines = e["lines"];
        if (!lines.isArray() || lines.empty()) Fail(lines, where + ".lines", "must be a list of at least one text");
        for (Json::ArrayIndex l = 0; l < lines.size(); ++l) {
          // The newline goes between lines and not after the last: ["a", "", "b"] gives "a", a
          // blank line and "b". Two empty lines make a text of one newline, which is accepted; a
          // single empty line makes an empty text, refused below.
          if (l) entry.text += u'\n';
          entry.text += Text(lines[l], where + FormatNarrow(".lines[%u]", l), true);
        }
        if (entry.text.empty()) Fail(lines, where + ".lines", "must not make an empty text");
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

  // "data", "script" and "parts" are each optional, so a rule with nothing but an id compiles.
  // Data names become hashes; script and part texts are checked as UTF-16 and then kept as UTF-8.
  std::vector<RuleRecord> CompileRules(const Json::Value& sheet, const std::string& path) {
    const Json::Value& rules = Member(sheet, path, "rules");
    if (!rules.isArray()) Fail(rules, path + ".rules", "must be a list");
    std::vector<RuleRecord> out;
    std::map<uint32_t, std::string> ids;
    for (Json::ArrayIndex i = 0; i < rules.size(); ++i) {
      const Json::Value& r = rules[i];
      std::string where = path + FormatNarrow(".rules[%u]", i);
      RequireObject(r, where, {"id", "data", "script", "parts", "comment"});
      const Json::Value& id = Member(r, where, "id");
      if (!id.isUInt() || id.asUInt() == 0) Fail(id, where + ".id", "must be 1..4294967295");
      RuleRecord rule;
      rule.id = id.asUInt();
      where += FormatNarrow(" (id %u)", rule.id);
      auto [it, added] = ids.emplace(rule.id, where);
      if (!added) Fail(id, where, "the id is already used by " + it->second);
      if (r.isMember("data")) {
        const Json::Value& data = r["data"];
        if (!data.isArray() || data.size() > 255) Fail(data, where + ".data", "must be a list of at most 255 names");
        for (Json::ArrayIndex d = 0; d < data.size(); ++d) {
          const std::string at = where + FormatNarrow(".data[%u]", d);
          const std::u16string name = Text(data[d], at);
          // The rule will carry only the hash of the name, so a misspelt name has to be caught
          // here, while the names of all data sheets are at hand.
          if (!dataNames_.count(name)) Fail(data[d], at, "no data entry has this name");
          rule.dataReferences.push_back(HashSheetName(name));
        }
      }
      if (r.isMember("script")) {
        const Json::Value& script = r["script"];
        if (!script.isArray() || script.size() > 255) Fail(script, where + ".script", "must be a list of at most 255 texts");
        for (Json::ArrayIndex s = 0; s < script.size(); ++s)
          rule.scriptItems.push_back(Utf16ToUtf8(Text(script[s], where + FormatNarrow(".script[%u]", s))));
      }
      if (r.isMember("parts")) {
        const Json::Value& parts = r["parts"];
        if (!parts.isObject()) Fail(parts, where + ".parts", "must be an object of part numbers \"1\" to \"9\"");
        // All keys are checked before any part is read, because the loop below asks only for "1"
        // to "9" and would pass over a "10" or an "x" without a word.
        for (const std::string& key : parts.getMemberNames())
          if (key.size() != 1 || key[0] < '1' || key[0] > '9')
            Fail(parts[key], where + ".parts", "part \"" + key + "\" outside 1..9");
        // Goes by number, so the part texts are stored in the order of their parts however the
        // source lists them. The texts of one part keep their order in the list.
        for (char number = '1'; number <= '9'; ++number) {
          const std::string key(1, number);
          if (!parts.isMember(key)) continue;
          const Json::Value& list = parts[key];
          const std::string at = where + ".parts." + key;
          if (!list.isArray() || list.empty()) Fail(list, at, "must be a list of at least one text");
          for (Json::ArrayIndex t = 0; t < list.size(); ++t) {
            std::string text = Utf16ToUtf8(Text(list[t], at + FormatNarrow("[%u]", t)));
            // The limit is on the bytes after conversion: 1023 ASCII letters fit, while 512
            // letters of two bytes each make 1024 and are refused.
            if (text.size() > rules_file::kPartLengthMask)
              Fail(list[t], at + FormatNarrow("[%u]", t), "a part text has at most 1023 bytes of UTF-8");
            rule.parts.push_back({static_cast<uint32_t>(number - '0'), std::move(text)});
          }
        }
      }
      // The limit is on the texts of all parts together: nine parts with 30 texts each make 270
      // and are refused, although no single part is long.
      if (rule.parts.size() > 255) Fail(r, where, "a rule has at most 255 part texts");
      out.push_back(std::move(rule));
    }
    return out;
  }

  const std::string& json_;
  std::string source_;
  std::map<std::u16string, std::string> dataNames_;
  std::set<std::u16string> domainNames_;  // lower-cased row names of the "domains" sheet
  // Kept apart from domainNames_, which can be empty although the sheet is there.
  bool hasDomains_ = false;
  std::set<uint32_t> ruleIds_;  // of the "rules" sheet
};

}  // namespace

// The layout is emptied at the start and again after a failure, so a caller never gets the sheets
// that were finished before the error.
bool CRulesCompiler::CompileToLayout(const std::string& json, const std::string& sourceName, RulesFileLayout& layout,
                                     std::string& error) {
  layout = RulesFileLayout{};
  try {
    CCompilation(json, sourceName).Run(layout);
    return true;
  } catch (const CompileError& e) {
    error = e.message;
  } catch (const std::exception& e) {
    // Other exceptions, std::bad_alloc among them, know no place in the source, so only the source
    // name is put before their text.
    error = sourceName + ": " + e.what();
  }
  layout = RulesFileLayout{};
  return false;
}

bool CRulesCompiler::Compile(const std::string& json, const std::string& sourceName, std::vector<uint8_t>& bytes,
                             std::string& error) {
  bytes.clear();
  RulesFileLayout layout;
  if (!CompileToLayout(json, sourceName, layout, error)) return false;
  if (!CRulesFileWriter::Write(layout, bytes, error)) {
    // An error from CompileToLayout has the source name in it already; the writer is not given
    // that name, so it is added here.
    error = sourceName + ": " + error;
    return false;
  }
  return true;
}

bool CRulesCompiler::CompileFile(const std::string& sourcePath, const std::string& outputPath, std::string& error) {
  std::ifstream in(sourcePath, std::ios::binary);
  if (!in) {
    error = sourcePath + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string name = sourcePath;
  // Messages show the file name without its folders: "rules/main.json" becomes "main.json". A path
  // without a slash is kept whole.
  if (size_t slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::vector<uint8_t> bytes;
  if (!Compile(text.str(), name, bytes, error)) return false;
  // Written aside and renamed, so a reader never sees half a file.
  const std::string temporary = outputPath + ".tmp";
  {
    // The stream lives in a block of its own so that its destructor has written out and closed the
    // file before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = outputPath + ": cannot be written";
      std::remove(temporary.c_str());
      return false;
    }
  }
  // The temporary file lies in the same folder as the output, so the rename stays within one file
  // system. If it fails, the temporary file is removed and the call returns false.
  if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
    error = outputPath + ": cannot be written";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
