/*
 * Turns JSON text into the page tree a document is built from, refusing malformed input instead of
 * guessing. Work runs in two stages: the JSON library checks syntax and nesting, then a reader
 * walks the value tree, converts strings to UTF-16 and checks types and limits. Its methods return
 * false at the first problem, and the kept message names the path of the offending value. Loading
 * from a file only adds reading the bytes, so both ways in share the same checks.
 */
#include "platform/page/PageDescription.h"

#include <json/json.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/win32/TextConvert.h"

namespace {

constexpr HRESULT kInvalidData = HResultFromWin32(ERROR_INVALID_DATA);

// Serves one description: the error and the element count carry over from call to call and are not
// reset, so each page needs a new reader.
class CDescriptionReader {
 public:
  // Keeps the first message only, which comes from the innermost check and so has the most exact
  // path. It returns false so that callers can write `return Fail(...)`.
  bool Fail(const std::string& where, const std::string& what) {
    if (error_.empty()) error_ = where + ": " + what;
    return false;
  }
  const std::string& Error() const { return error_; }

  bool Text(const Json::Value& v, const std::string& where, std::u16string& out) {
    if (!v.isString()) return Fail(where, "expected a string");
    // The begin and end pointers keep the full length of a string that contains a NUL character.
    const char* begin = nullptr;
    const char* end = nullptr;
    v.getString(&begin, &end);
    if (!TryUtf8ToUtf16(std::string_view(begin, static_cast<size_t>(end - begin)), &out))
      return Fail(where, "not well-formed UTF-8");
    return true;
  }

  bool OptionalText(const Json::Value& object, const char* key, const std::string& where,
                    std::optional<std::u16string>& out) {
    // An absent key leaves `out` without a value, which differs from an empty text: "value": ""
    // sets it. A JSON null counts as present and fails in Text.
    if (!object.isMember(key)) return true;
    std::u16string text;
    if (!Text(object[key], where + "." + key, text)) return false;
    out = std::move(text);
    return true;
  }

  bool Number(const Json::Value& v, const std::string& where, LONG& out) {
    if (!v.isInt()) return Fail(where, "expected a 32-bit integer");
    out = v.asInt();
    return true;
  }

  bool Pairs(const Json::Value& v, const std::string& where, PageTextPairs& out) {
    if (!v.isArray()) return Fail(where, "expected an array of [name, value] pairs");
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const Json::Value& pair = v[i];
      std::string at = where + "[" + std::to_string(i) + "]";
      if (!pair.isArray() || pair.size() != 2) return Fail(at, "expected [name, value]");
      std::u16string name, value;
      if (!Text(pair[0u], at, name) || !Text(pair[1u], at, value)) return false;
      if (name.empty()) return Fail(at, "empty name");
      out.emplace_back(std::move(name), std::move(value));
    }
    return true;
  }

  // The root has depth 1, so 256 levels pass and the 257th fails. `count_` runs over the whole
  // tree, not one branch. The object check must precede the key lookups, which the JSON library
  // allows only on objects and null.
  bool Node(const Json::Value& v, const std::string& where, size_t depth, PageNode& out) {
    if (depth > kMaxPageDepth) return Fail(where, "elements nested too deeply");
    if (++count_ > kMaxPageElements) return Fail(where, "too many elements");
    if (!v.isObject()) return Fail(where, "expected an element object");
    // A missing key reads as a JSON null here, so an element without a tag fails with "expected a
    // string".
    if (!Text(v["tag"], where + ".tag", out.tag)) return false;
    if (out.tag.empty()) return Fail(where + ".tag", "empty tag");
    if (v.isMember("attributes") && !Pairs(v["attributes"], where + ".attributes", out.attributes)) return false;
    if (v.isMember("rect")) {
      const Json::Value& r = v["rect"];
      if (!r.isArray() || r.size() != 4) return Fail(where + ".rect", "expected [left, top, right, bottom]");
      LONG* edges[] = {&out.rect.left, &out.rect.top, &out.rect.right, &out.rect.bottom};
      for (Json::ArrayIndex i = 0; i < 4; ++i)
        if (!Number(r[i], where + ".rect", *edges[i])) return false;
    }
    if (v.isMember("text") && !Text(v["text"], where + ".text", out.text)) return false;
    if (!OptionalText(v, "textContent", where, out.textContent) || !OptionalText(v, "value", where, out.value) ||
        !OptionalText(v, "source", where, out.source))
      return false;
    if (v.isMember("checked")) {
      if (!v["checked"].isBool()) return Fail(where + ".checked", "expected true or false");
      out.checked = v["checked"].asBool();
    }
    if (v.isMember("selectedIndex")) {
      LONG index = 0;
      if (!Number(v["selectedIndex"], where + ".selectedIndex", index)) return false;
      out.selectedIndex = index;
    }
    if (v.isMember("scriptIndex")) {
      LONG index = 0;
      if (!Number(v["scriptIndex"], where + ".scriptIndex", index)) return false;
      out.scriptIndex = index;
    }
    if (v.isMember("style")) {
      const Json::Value& style = v["style"];
      if (!style.isObject()) return Fail(where + ".style", "expected an object of properties");
      // The names come in the JSON library's sorted order, so the style list does not keep source
      // order.
      for (const std::string& key : style.getMemberNames()) {
        std::u16string value;
        if (!Text(style[key], where + ".style." + key, value)) return false;
        out.style.emplace_back(Utf8ToUtf16(key), std::move(value));
      }
    }
    if (v.isMember("children")) {
      const Json::Value& children = v["children"];
      if (!children.isArray()) return Fail(where + ".children", "expected an array");
      out.children.reserve(children.size());
      for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
        // The child is filled in its final place. The reference stays valid because the deeper
        // calls grow only the child's own list.
        out.children.emplace_back();
        if (!Node(children[i], where + ".children[" + std::to_string(i) + "]", depth + 1, out.children.back()))
          return false;
      }
    }
    return true;
  }

  bool Page(const Json::Value& v, PageDescription& out) {
    if (!v.isObject()) return Fail("page", "expected an object");
    // The address is required but may be empty; referrer and title may be absent.
    if (!Text(v["url"], "url", out.url)) return false;
    if (v.isMember("referrer") && !Text(v["referrer"], "referrer", out.referrer)) return false;
    if (v.isMember("title") && !Text(v["title"], "title", out.title)) return false;
    if (!v.isMember("root")) return Fail("page", "no root element");
    return Node(v["root"], "root", 1, out.root);
  }

 private:
  std::string error_;
  size_t count_ = 0;
};

}  // namespace

HRESULT ParsePageDescription(std::string_view json, PageDescription& out, std::string* error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // This gives 784, while 256 nested elements need about 512 levels and a few more for attributes.
  // A tree slightly too deep is thus refused by Node, with its path, and not by the parser.
  builder.settings_["stackLimit"] = static_cast<int>(kMaxPageDepth * 3 + 16);  // nodes nest two levels each
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parseErrors;
  bool parsed = false;
  try {
    parsed = reader->parse(json.data(), json.data() + json.size(), &root, &parseErrors);
  } catch (const std::exception& e) {  // the reader throws past its stack limit
    parseErrors = e.what();
  }
  if (!parsed) {
    if (error) *error = "not a JSON page description: " + parseErrors;
    return kInvalidData;
  }
  CDescriptionReader descriptionReader;
  // Filled locally and moved out only on success, so a failure halfway leaves the caller's page as
  // it was.
  PageDescription page;
  if (!descriptionReader.Page(root, page)) {
    if (error) *error = descriptionReader.Error();
    return kInvalidData;
  }
  out = std::move(page);
  return S_OK;
}

HRESULT LoadPageDescriptionFile(const std::string& path, PageDescription& out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    // Only a refused permission is told apart; other failures to open count as file not found.
    return HResultFromWin32(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  }
  std::ostringstream content;
  content << file.rdbuf();
  // An empty file passes this test, and its empty text is then refused by the parser.
  if (file.bad()) {
    if (error) *error = "cannot read " + path;
    return HResultFromWin32(ERROR_INVALID_DATA);
  }
  std::string detail;
  HRESULT hr = ParsePageDescription(content.str(), out, &detail);
  if (FAILED(hr) && error) *error = path + ": " + detail;
  return hr;
}
