#include "RulesCompiler.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Format.h"
#include "RulesFile.h"
#include "SheetPayloadWriter.h"
#include "SheetType.h"
#include "TextConvert.h"

namespace {

// Thrown inside the compiler only, to leave with the first error.
struct CompileError {
  std::string message;
};

class CCompilation {
 public:
  CCompilation(const std::string& json, const std::string& sourceName) : json_(json), source_(sourceName) {}

  void Run(RulesFileLayout& layout) {
    Json::CharReaderBuilder builder;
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
    RequireObject(root, "the source", {"version", "reloadMinutes", "sheets", "comment"});
    const Json::Value& version = Member(root, "the source", "version");
    if (!version.isString() || !CRulesFileWriter::ParseVersion(version.asString(), &layout.version))
      Fail(version, "version", "must be a text \"a.b.c.d\" (a up to 4095, the others up to 65535)");
    layout.reloadMinutes = static_cast<uint16_t>(OptionalUInt(root, "the source", "reloadMinutes", 0, 0xFFFF));
    const Json::Value& sheets = Member(root, "the source", "sheets");
    if (!sheets.isArray() || sheets.empty()) Fail(sheets, "sheets", "must be a list of at least one sheet");

    // Data entries first: rules name them.
    for (Json::ArrayIndex i = 0; i < sheets.size(); ++i)
      if (sheets[i].isObject() && sheets[i]["name"].isString() &&
          SheetTypeForName(Utf8ToUtf16(sheets[i]["name"].asString())) == SHEET_TYPE_DATA)
        CollectDataNames(sheets[i], SheetPath(sheets, i));

    std::map<std::u16string, std::string> names;  // lower-cased directory name -> where
    for (Json::ArrayIndex i = 0; i < sheets.size(); ++i) {
      const std::string path = SheetPath(sheets, i);
      RulesFileSheet sheet = CompileSheet(sheets[i], path);
      const std::u16string lower = ToLowerWide(sheet.name);
      if (HashSheetName(lower) == 0) Fail(sheets[i]["name"], path, "the name hashes to 0, which no lookup finds");
      auto [it, added] = names.emplace(lower, path);
      if (!added) Fail(sheets[i]["name"], path, "the same name (ignoring case) as " + it->second);
      layout.sheets.push_back(std::move(sheet));
    }
  }

 private:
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

  static std::string SheetPath(const Json::Value& sheets, Json::ArrayIndex i) {
    std::string path = FormatNarrow("sheets[%u]", i);
    if (sheets[i].isObject() && sheets[i]["name"].isString()) path += " \"" + sheets[i]["name"].asString() + "\"";
    return path;
  }

  void RequireObject(const Json::Value& v, const std::string& path, std::initializer_list<const char*> allowed) const {
    if (!v.isObject()) Fail(v, path, "must be an object");
    for (const std::string& key : v.getMemberNames()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) Fail(v[key], path, "unknown key \"" + key + "\"");
    }
  }

  const Json::Value& Member(const Json::Value& object, const std::string& path, const char* key) const {
    if (!object.isMember(key)) Fail(object, path, std::string("needs \"") + key + "\"");
    return object[key];
  }

  uint64_t OptionalUInt(const Json::Value& object, const std::string& path, const char* key, uint64_t fallback,
                        uint64_t max) const {
    if (!object.isMember(key)) return fallback;
    const Json::Value& v = object[key];
    if (!v.isUInt64() || v.asUInt64() > max) Fail(v, path + "." + key, FormatNarrow("must be a whole number 0..%llu", max));
    return v.asUInt64();
  }

  std::u16string Text(const Json::Value& v, const std::string& path, bool allowEmpty = false) const {
    if (!v.isString()) Fail(v, path, "must be a text");
    std::u16string text;
    if (!TryUtf8ToUtf16(v.asString(), &text)) Fail(v, path, "is not valid UTF-8");
    if (text.empty() && !allowEmpty) Fail(v, path, "must not be empty");
    return text;
  }

  RulesFileSheet CompileSheet(const Json::Value& v, const std::string& path) {
    if (!v.isObject()) Fail(v, path, "must be an object");
    RulesFileSheet sheet;
    sheet.name = Text(Member(v, path, "name"), path + ".name");
    const SheetType type = SheetTypeForName(sheet.name);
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
      sheet.transformed = v["transform"].asBool();
    }
    std::string error;
    switch (type) {
      case SHEET_TYPE_LANGUAGE:
      case SHEET_TYPE_DOMAINS:
      case SHEET_TYPE_GLOBAL: {
        RequireObject(v, path, {"name", "encoding", "transform", "comment", "rows"});
        std::vector<SheetRow> rows = CompileRows(v, path, type, sheet.numericRowNames);
        if (!CSheetPayloadWriter::EncodeRows(rows, sheet.numericRowNames, utf8, sheet.payload, error)) Fail(v, path, error);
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
        Fail(v, path, "sheets of this kind cannot be compiled yet");
    }
    return sheet;
  }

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
      if (numbered == r.isMember("name")) Fail(r, where, "needs either \"row\" (a number) or \"name\" (a text)");
      if (i == 0)
        numericNames = numbered;
      else if (numbered != numericNames)
        Fail(r, where, "rows of one sheet are all numbered or all named");
      SheetRow row;
      if (numbered) {
        row.number = static_cast<uint16_t>(OptionalUInt(r, where, "row", 0, 0xFFFF));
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
          if (l) entry.text += u'\n';
          entry.text += Text(lines[l], where + FormatNarrow(".lines[%u]", l), true);
        }
        if (entry.text.empty()) Fail(lines, where + ".lines", "must not make an empty text");
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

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
        for (const std::string& key : parts.getMemberNames())
          if (key.size() != 1 || key[0] < '1' || key[0] > '9')
            Fail(parts[key], where + ".parts", "part \"" + key + "\" outside 1..9");
        for (char number = '1'; number <= '9'; ++number) {
          const std::string key(1, number);
          if (!parts.isMember(key)) continue;
          const Json::Value& list = parts[key];
          const std::string at = where + ".parts." + key;
          if (!list.isArray() || list.empty()) Fail(list, at, "must be a list of at least one text");
          for (Json::ArrayIndex t = 0; t < list.size(); ++t) {
            std::string text = Utf16ToUtf8(Text(list[t], at + FormatNarrow("[%u]", t)));
            if (text.size() > rules_file::kPartLengthMask)
              Fail(list[t], at + FormatNarrow("[%u]", t), "a part text has at most 1023 bytes of UTF-8");
            rule.parts.push_back({static_cast<uint32_t>(number - '0'), std::move(text)});
          }
        }
      }
      if (rule.parts.size() > 255) Fail(r, where, "a rule has at most 255 part texts");
      out.push_back(std::move(rule));
    }
    return out;
  }

  const std::string& json_;
  std::string source_;
  std::map<std::u16string, std::string> dataNames_;
};

}  // namespace

bool CRulesCompiler::CompileToLayout(const std::string& json, const std::string& sourceName, RulesFileLayout& layout,
                                     std::string& error) {
  layout = RulesFileLayout{};
  try {
    CCompilation(json, sourceName).Run(layout);
    return true;
  } catch (const CompileError& e) {
    error = e.message;
  } catch (const std::exception& e) {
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
  if (size_t slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  std::vector<uint8_t> bytes;
  if (!Compile(text.str(), name, bytes, error)) return false;
  // Written aside and renamed, so a reader never sees half a file.
  const std::string temporary = outputPath + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = outputPath + ": cannot be written";
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
    error = outputPath + ": cannot be written";
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
