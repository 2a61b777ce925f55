/*
 * Keeps an in-memory registry of two key trees, serves the platform's Reg calls from it, and loads
 * and saves it as text. A call locks the one shared State, turns its handle into a node through
 * Resolve, walks the sub-key path, and then reads or changes that node. Handles share ownership of
 * their nodes, so a removed key stays in memory, marked deleted, until its last handle closes.
 * Parser and WriteKey are the two directions of the text format and must change together. The
 * RegRead and RegWrite helpers sit on top of the public calls and take no lock themselves.
 */
#include "platform/win32/Registry.h"

#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {


// A null name or path becomes an empty view, which FindValue takes as the key's default value and
// Walk takes as the key itself.
std::u16string_view View(const char16_t* s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Children own downwards and `parent` is weak, so a tree holds no ownership cycle. A root has no
// parent, which is how the delete calls recognise one. `values` keeps its order because
// RegEnumValueW indexes straight into it.
struct Node {
  std::u16string name;
  std::weak_ptr<Node> parent;
  std::map<std::u16string, std::shared_ptr<Node>> children;  // by folded name
  std::vector<Value> values;                                 // in order of first set
  bool deleted = false;
  bool denied = false;

  // The pointer leads into the `values` vector, so it is good only until a value is added or
  // erased.
  Value* FindValue(std::u16string_view n) {
    for (auto& v : values)
      if (EqualsIgnoreAsciiCase(v.name, n)) return &v;
    return nullptr;
  }
};
using NodePtr = std::shared_ptr<Node>;

// Marks the whole subtree, because a handle may be open on a key far below the one being removed
// and Resolve looks only at the flag of the handle's own node.
void MarkDeleted(Node& n) {
  n.deleted = true;
  for (auto& [_, c] : n.children) MarkDeleted(*c);
}

struct Tree {
  NodePtr hklm = std::make_shared<Node>();
  NodePtr hkcu = std::make_shared<Node>();
};

struct OpenKey {
  NodePtr node;
  REGSAM access = 0;
};

// The mutex guards everything here and is not recursive: code that holds it must not call a public
// Reg function, which would lock it again.
struct State {
  std::mutex mutex;
  Tree tree;
  std::unordered_map<uintptr_t, OpenKey> handles;
  uintptr_t nextHandle = 0x10000;
};

State& S() { return ProcessWide<State>(); }

constexpr REGSAM kViewFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

bool IsRoot(HKEY h) { return h == HKEY_LOCAL_MACHINE || h == HKEY_CURRENT_USER; }

// Resolves a handle to its key under the lock; roots carry every right.
LSTATUS Resolve(State& s, HKEY h, REGSAM need, NodePtr* out) {
  // A `need` of 0 asks only that the handle is known and its key not deleted. Roots are looked up
  // in the current tree on each call, so they stay usable after Reset or LoadFromFile replaces it.
  REGSAM access;
  if (h == HKEY_LOCAL_MACHINE) {
    *out = s.tree.hklm;
    access = ~REGSAM{0};
  } else if (h == HKEY_CURRENT_USER) {
    *out = s.tree.hkcu;
    access = ~REGSAM{0};
  } else {
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
    *out = it->second.node;
    access = it->second.access;
  }
  // Deletion is reported ahead of missing rights. All bits of `need` must have been granted: a
  // handle opened with only KEY_QUERY_VALUE fails a call that needs KEY_SET_VALUE.
  if ((*out)->deleted) return ERROR_KEY_DELETED;
  if ((access & need) != need) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::vector<std::u16string_view> SplitPath(std::u16string_view path) { return SplitSkippingEmpty(path, u'\\'); }

NodePtr Child(const Node& n, std::u16string_view name) {
  auto it = n.children.find(AsciiLower(name));
  return it == n.children.end() ? nullptr : it->second;
}

// An empty path gives back the starting node, so opening with a null sub-key yields a second
// handle to the same key. The denied mark is not looked at here; callers test it on the node they
// get.
NodePtr Walk(NodePtr n, std::u16string_view path) {
  for (auto part : SplitPath(path)) {
    n = Child(*n, part);
    if (!n) return nullptr;
  }
  return n;
}

// The name is stored as spelled, while the map key is its folded form. An existing child of the
// same folded name would be replaced, so callers look with Child first.
NodePtr AddChild(const NodePtr& parent, std::u16string_view name) {
  auto c = std::make_shared<Node>();
  c->name = std::u16string(name);
  c->parent = parent;
  parent->children[AsciiLower(name)] = c;
  return c;
}

// Numbers rise by 4 and are not reused after a close, so a stale handle does not come to mean
// another key. The jump to 0x80000014 keeps them out of the range where the platform numbers its
// predefined roots. The view flags are dropped from the rights, as there is a single tree for both
// views.
HKEY NewHandle(State& s, NodePtr node, REGSAM access) {
  uintptr_t id = s.nextHandle;
  s.nextHandle += 4;
  if (s.nextHandle >= 0x80000000u && s.nextHandle <= 0x80000010u) s.nextHandle = 0x80000014u;
  s.handles[id] = OpenKey{std::move(node), access & ~kViewFlags};
  return reinterpret_cast<HKEY>(id);
}

// Erasing from the parent may drop the tree's last reference to the node, so `n` must be the
// caller's own pointer and not the one inside the parent's map; it keeps the node alive for
// MarkDeleted.
void Detach(const NodePtr& n) {
  if (auto p = n->parent.lock()) p->children.erase(AsciiLower(n->name));
  MarkDeleted(*n);
}

// Copies a value out with the platform's size rules.
LSTATUS CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  // A call without a buffer is a size query. With one, a value of 6 bytes and a `*size` of 4
  // copies nothing, sets `*size` to 6 and returns ERROR_MORE_DATA, so the caller can retry. The
  // type has been written by then in either case.
  DWORD need = static_cast<DWORD>(v.data.size());
  if (data) {
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, v.data.data(), need);
  }
  *size = need;
  return ERROR_SUCCESS;
}

LSTATUS CopyName(std::u16string_view n, char16_t* name, DWORD* nameChars) {
  if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
  // On entry the count includes room for the terminator, on return it leaves it out: a name of 3
  // characters needs at least 4 and reports 3. When the room is too small the count is left as it
  // was.
  if (*nameChars <= n.size()) return ERROR_MORE_DATA;
  std::copy(n.begin(), n.end(), name);
  name[n.size()] = u'\0';
  *nameChars = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

// ---- file format ----

std::string Hex(uint64_t v, int digits) {
  // Fills from the last digit backwards, so the width is fixed: 0x1A in 4 digits gives "001a".
  // Bits above the asked width are dropped.
  static const char kHex[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kHex[v & 0xF];
  return s;
}

// Quoted and escaped; false when the text cannot stand on one line of UTF-8.
bool Quote(std::u16string_view text, std::string* out) {
  std::string utf8;
  if (!TryUtf16ToUtf8(text, &utf8)) return false;
  out->push_back('"');
  for (char c : utf8) {
    // By now `out` holds the opening quote and perhaps some text, so after a false answer the
    // caller must throw its content away.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

std::u16string_view AsChars(const std::vector<BYTE>& d) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(d.data()), d.size() / 2);
}

// The strings of a REG_MULTI_SZ ("a\0b\0\0", or "\0\0" for none); false when it is not one.
bool SplitMulti(std::u16string_view chars, std::vector<std::u16string_view>* out) {
  // Two terminators alone are the empty list. Otherwise the final one, which closes the list, is
  // cut off, so "a\0b\0\0" becomes "a\0b\0" and each remaining string still ends in a terminator;
  // that is why the search below cannot miss. The parts point into `chars`, which must outlive
  // them.
  if (chars == std::u16string_view(u"\0\0", 2)) return true;
  if (chars.size() < 3 || !chars.ends_with(std::u16string_view(u"\0\0", 2))) return false;
  chars.remove_suffix(1);
  while (!chars.empty()) {
    size_t z = chars.find(u'\0');
    if (z == 0) return false;  // an empty string would end the list early
    out->push_back(chars.substr(0, z));
    chars.remove_prefix(z + 1);
  }
  return true;
}

// The readable forms for well-formed data, hex(type) for anything else.
std::string FormatData(const Value& v) {
  const auto& d = v.data;
  std::u16string chars;
  // An odd byte count cannot be UTF-16, so `chars` stays empty and the string form is passed over
  // in favour of hex.
  if (d.size() % 2 == 0) chars.assign(AsChars(d));
  std::string out;
  // The one terminator must be the last character. Text with none, or with one in the middle,
  // would not come back byte for byte from the quoted form, so it falls through to hex, as does
  // text that Quote refuses.
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !chars.empty() && chars.find(u'\0') == chars.size() - 1) {
    out = v.type == REG_EXPAND_SZ ? "expand:" : "";
    if (Quote(std::u16string_view(chars).substr(0, chars.size() - 1), &out)) return out;
  } else if (v.type == REG_MULTI_SZ && d.size() % 2 == 0) {
    std::vector<std::u16string_view> parts;
    bool ok = SplitMulti(chars, &parts);
    out = "multi:";
    for (size_t i = 0; ok && i < parts.size(); ++i) {
      if (i) out.push_back(',');
      ok = Quote(parts[i], &out);
    }
    if (ok) return out;
  } else if (v.type == REG_DWORD && d.size() == 4) {
    DWORD x;
    std::memcpy(&x, d.data(), 4);
    return "dword:" + Hex(x, 8);
  } else if (v.type == REG_QWORD && d.size() == 8) {
    uint64_t x;
    std::memcpy(&x, d.data(), 8);
    return "qword:" + Hex(x, 16);
  }
  if (v.type == REG_BINARY) {
    out = "hex:";
  } else {
    std::string t = Hex(v.type, 8);
    // Strips leading zeros but keeps at least one digit: type 7 becomes "7", and type 0, where no
    // other digit is found, becomes "0".
    t.erase(0, std::min(t.find_first_not_of('0'), t.size() - 1));
    out = "hex(" + t + "):";
  }
  for (size_t i = 0; i < d.size(); ++i) {
    if (i) out.push_back(',');
    out += Hex(d[i], 2);
  }
  return out;
}

bool WriteKey(const Node& n, const std::string& path, bool isRoot, std::string* out, std::string* error) {
  // A root needs a section only when it has values of its own. Any other key gets one even when
  // empty, or it would be lost on the next load.
  if (!isRoot || !n.values.empty()) {
    *out += "\n[" + path + "]\n";
    for (const auto& v : n.values) {
      std::string line;
      if (v.name.empty()) {
        line = "@";
      } else if (!Quote(v.name, &line)) {
        *error = "value name under " + path + " cannot be written (control character or broken UTF-16)";
        return false;
      }
      *out += line + "=" + FormatData(v) + "\n";
    }
  }
  // Names are checked for control characters because a section header has no escapes and must stay
  // on one line. Children follow in the order of their folded names, so the same tree gives the
  // same text.
  for (const auto& [_, c] : n.children) {
    std::string name;
    if (!TryUtf16ToUtf8(c->name, &name) ||
        std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
      *error = "key name under " + path + " cannot be written";
      return false;
    }
    if (!WriteKey(*c, path + "\\" + name, false, out, error)) return false;
  }
  return true;
}

// Reads the text line by line into a tree the caller supplies. Methods that fail leave the reason
// in `err_`, and Parse adds the path and line number through Fail. The text is held as a view, so
// the caller's string must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const std::string& path) : text_(text), path_(path) {}

  bool Parse(Tree* tree, std::string* error) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    NodePtr current;
    size_t pos = 0;
    while (pos < text_.size()) {
      ++line_;
      size_t end = text_.find('\n', pos);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view l = text_.substr(pos, end - pos);
      // On a last line without a newline this lands one past the end of the text, which ends the
      // loop.
      pos = end + 1;
      if (l.ends_with('\r')) l.remove_suffix(1);
      l = Trim(l);
      if (l.empty() || l[0] == ';') continue;
      if (line_ == 1 && l.starts_with("Windows Registry Editor")) continue;
      if (l[0] == '[') {
        if (!ParseSection(l, tree, &current)) return Fail(error);
        continue;
      }
      if (!current) {
        err_ = "value outside of a [key] section";
        return Fail(error);
      }
      if (!ParseValue(l, *current)) return Fail(error);
    }
    return true;
  }

 private:
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  bool Fail(std::string* error) {
    if (error) *error = path_ + ":" + std::to_string(line_) + ": " + err_;
    return false;
  }

  bool ParseSection(std::string_view l, Tree* tree, NodePtr* current) {
    if (l.back() != ']') return (err_ = "section without closing ']'", false);
    std::u16string path;
    if (!TryUtf8ToUtf16(l.substr(1, l.size() - 2), &path)) return (err_ = "invalid UTF-8", false);
    std::u16string_view p(path);
    size_t cut = p.find(u'\\');
    std::u16string_view rootName = p.substr(0, cut);
    NodePtr n;
    if (EqualsIgnoreAsciiCase(rootName, u"HKEY_LOCAL_MACHINE") || EqualsIgnoreAsciiCase(rootName, u"HKLM")) n = tree->hklm;
    else if (EqualsIgnoreAsciiCase(rootName, u"HKEY_CURRENT_USER") || EqualsIgnoreAsciiCase(rootName, u"HKCU")) n = tree->hkcu;
    else return (err_ = "unknown root key (use HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)", false);
    if (cut != std::u16string_view::npos) {
      std::u16string_view rest = p.substr(cut + 1);
      auto parts = SplitPath(rest);
      // SplitPath skips empty parts, so they show only as a mismatch with the separators: "A\B"
      // has one separator and two parts, while "A\\B" has two separators and still two parts, and
      // is refused. A trailing backslash fails in the same way.
      if (rest.empty() || parts.size() != static_cast<size_t>(std::count(rest.begin(), rest.end(), u'\\')) + 1)
        return (err_ = "empty key name in path", false);
      for (auto part : parts) {
        // Existing keys are reused, so a section that appears twice adds to the same key.
        NodePtr c = Child(*n, part);
        n = c ? c : AddChild(n, part);
      }
    }
    *current = n;
    return true;
  }

  // Reads "..." at the front of s, advancing past it.
  bool ParseQuoted(std::string_view& s, std::u16string* out) {
    if (s.empty() || s[0] != '"') return (err_ = "expected '\"'", false);
    std::string raw;
    size_t i = 1;
    // Working byte by byte is sound in UTF-8, since a quote or backslash byte never occurs inside
    // a longer sequence. The bytes are gathered first and converted as a whole after the closing
    // quote.
    for (;; ++i) {
      if (i >= s.size()) return (err_ = "unterminated string", false);
      char c = s[i];
      if (c == '"') break;
      if (c == '\\') {
        if (++i >= s.size() || (s[i] != '\\' && s[i] != '"'))
          return (err_ = "unknown escape in string (only \\\\ and \\\" are allowed)", false);
        c = s[i];
      }
      raw.push_back(c);
    }
    s.remove_prefix(i + 1);
    if (!TryUtf8ToUtf16(raw, out)) return (err_ = "invalid UTF-8", false);
    return true;
  }

  bool ParseHexNumber(std::string_view s, size_t maxDigits, uint64_t* out) {
    // Callers allow at most 16 digits, which is what keeps the 64-bit sum from overflowing. For
    // "1f" it runs 1, then 1 * 16 + 15 = 31.
    if (s.empty() || s.size() > maxDigits) return false;
    uint64_t v = 0;
    for (char c : s) {
      int d = guid_detail::HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
  }

  static void PutChars(std::vector<BYTE>* d, std::u16string_view s) {
    const BYTE* b = reinterpret_cast<const BYTE*>(s.data());
    d->insert(d->end(), b, b + s.size() * 2);
    d->push_back(0);
    d->push_back(0);
  }

  // The value is built in a local and stored only after the whole line has been accepted. Each
  // branch consumes what it understood from `l`, and the number and byte forms, which read to the
  // end, clear it, so that anything left over is an error.
  bool ParseValue(std::string_view l, Node& key) {
    Value v;
    if (l[0] == '@') {
      l.remove_prefix(1);
    } else if (!ParseQuoted(l, &v.name)) {
      return false;
    }
    l = Trim(l);
    if (l.empty() || l[0] != '=') return (err_ = "expected '=' after the value name", false);
    l = Trim(l.substr(1));
    // Matches without regard to case and removes the prefix only on a match, so a failed try
    // leaves `l` ready for the next one.
    auto takePrefix = [&](std::string_view p) {
      if (l.size() < p.size() || !SameAscii(l.substr(0, p.size()), p)) return false;
      l.remove_prefix(p.size());
      return true;
    };
    if (!l.empty() && l[0] == '"') {
      std::u16string s;
      if (!ParseQuoted(l, &s)) return false;
      v.type = REG_SZ;
      PutChars(&v.data, s);
    } else if (takePrefix("expand:")) {
      std::u16string s;
      if (!ParseQuoted(l, &s)) return false;
      v.type = REG_EXPAND_SZ;
      PutChars(&v.data, s);
    } else if (takePrefix("multi:")) {
      v.type = REG_MULTI_SZ;
      l = Trim(l);
      while (!l.empty()) {
        std::u16string s;
        if (!ParseQuoted(l, &s)) return false;
        if (s.empty()) return (err_ = "a multi-string cannot hold an empty string", false);
        PutChars(&v.data, s);
        l = Trim(l);
        if (!l.empty()) {
          if (l[0] != ',') return (err_ = "expected ',' between strings", false);
          // A comma must be followed by another string, so a trailing comma is an error. The list
          // "a","b" ends up as "a\0b\0" plus the closing terminator.
          l = Trim(l.substr(1));
          if (l.empty()) return (err_ = "expected a string after ','", false);
        }
      }
      // The empty list is written "\0\0", as the platform does.
      if (v.data.empty()) v.data.assign(2, 0);
      v.data.push_back(0);
      v.data.push_back(0);
    } else if (takePrefix("dword:")) {
      uint64_t x;
      if (!ParseHexNumber(l, 8, &x)) return (err_ = "dword needs 1 to 8 hex digits", false);
      v.type = REG_DWORD;
      DWORD d = static_cast<DWORD>(x);
      v.data.resize(4);
      std::memcpy(v.data.data(), &d, 4);
      l = {};
    } else if (takePrefix("qword:")) {
      uint64_t x;
      if (!ParseHexNumber(l, 16, &x)) return (err_ = "qword needs 1 to 16 hex digits", false);
      v.type = REG_QWORD;
      v.data.resize(8);
      std::memcpy(v.data.data(), &x, 8);
      l = {};
    } else if (takePrefix("hex")) {
      // Plain "hex:" is REG_BINARY; "hex(7):" takes the type number from the brackets, in hex.
      // This is how data that does not fit its type's readable form survives a save and a load.
      v.type = REG_BINARY;
      if (!l.empty() && l[0] == '(') {
        size_t close = l.find(')');
        uint64_t t;
        if (close == std::string_view::npos || !ParseHexNumber(l.substr(1, close - 1), 8, &t))
          return (err_ = "hex(type) needs a hex type number", false);
        v.type = static_cast<DWORD>(t);
        l.remove_prefix(close + 1);
      }
      if (l.empty() || l[0] != ':') return (err_ = "expected ':' after hex", false);
      l.remove_prefix(1);
      if (!ParseBytes(l, &v.data)) return false;
      l = {};
    } else {
      return (err_ = "unknown value data (expected \"text\", dword:, qword:, hex:, expand: or multi:)", false);
    }
    if (!Trim(l).empty()) return (err_ = "unexpected text after the value", false);
    // When a name is repeated the later line wins, but the value keeps its first position and
    // spelling.
    if (Value* old = key.FindValue(v.name)) {
      old->type = v.type;
      old->data = std::move(v.data);
    } else {
      key.values.push_back(std::move(v));
    }
    return true;
  }

  bool ParseBytes(std::string_view l, std::vector<BYTE>* out) {
    l = Trim(l);
    // "hex:" with nothing after it is a value of zero length. Once there are bytes, each comma
    // needs two digits after it.
    if (l.empty()) return true;
    while (true) {
      size_t comma = l.find(',');
      std::string_view b = Trim(l.substr(0, comma));
      uint64_t x;
      if (b.size() != 2 || !ParseHexNumber(b, 2, &x)) return (err_ = "bytes must be two hex digits each, comma-separated", false);
      out->push_back(static_cast<BYTE>(x));
      if (comma == std::string_view::npos) return true;
      l.remove_prefix(comma + 1);
    }
  }

  static bool SameAscii(std::string_view a, std::string_view b) {
    // Compares over the length of `a` only, so both views must be equally long.
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  }

  std::string_view text_;
  std::string path_;
  int line_ = 0;
  std::string err_;
};

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, const char16_t* subKey, DWORD /*options*/, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, 0, &n)) return rc;
  n = Walk(n, View(subKey));
  if (!n) return ERROR_FILE_NOT_FOUND;
  // The denied mark is tested when a key is opened, created or deleted, not in Resolve, so a
  // handle opened earlier keeps working.
  if (n->denied) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, n, sam);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, const char16_t* subKey, DWORD /*reserved*/, char16_t* /*keyClass*/,
                        DWORD /*options*/, REGSAM sam, const void* /*securityAttributes*/, PHKEY result,
                        DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, 0, &n)) return rc;
  auto parts = SplitPath(View(subKey));
  size_t found = 0;
  // Follows the path as far as it exists. For "A\B\C" with only A present it stops with `found` at
  // 1 and `n` at A, and B and C are added below it.
  for (; found < parts.size(); ++found) {
    NodePtr c = Child(*n, parts[found]);
    if (!c) break;
    n = std::move(c);
  }
  bool created = found < parts.size();
  if (created) {
    // Resolve writes the handle's own node to its output, so the second check gets a throwaway
    // pointer. Both checks come before AddChild, so a refused call leaves no partly created path.
    NodePtr unused;
    if (n->denied) return ERROR_ACCESS_DENIED;
    // Creating below the handle's own key needs the right to add sub-keys to it.
    if (found == 0)
      if (LSTATUS rc = Resolve(s, hKey, KEY_CREATE_SUB_KEY, &unused)) return rc;
    for (size_t i = found; i < parts.size(); ++i) n = AddChild(n, parts[i]);
  } else if (n->denied) {
    return ERROR_ACCESS_DENIED;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(s, n, sam);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (IsRoot(hKey)) return ERROR_SUCCESS;
  State& s = S();
  std::lock_guard lock(s.mutex);
  // A handle to a deleted key still closes normally; a second close finds nothing and gives
  // ERROR_INVALID_HANDLE.
  return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY hKey, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, KEY_QUERY_VALUE, &n)) return rc;
  const Value* v = n->FindValue(View(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, type, data, size);
}

LSTATUS RegSetValueExW(HKEY hKey, const char16_t* name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, KEY_SET_VALUE, &n)) return rc;
  // Setting an existing name replaces type and data in place, which keeps its enumeration index
  // and original spelling.
  Value* v = n->FindValue(View(name));
  if (!v) {
    n->values.push_back(Value{std::u16string(View(name)), type, {}});
    v = &n->values.back();
  }
  v->type = type;
  v->data.assign(data, data + size);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, const char16_t* name) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, KEY_SET_VALUE, &n)) return rc;
  auto it = std::find_if(n->values.begin(), n->values.end(), [&](const Value& v) { return EqualsIgnoreAsciiCase(v.name, View(name)); });
  if (it == n->values.end()) return ERROR_FILE_NOT_FOUND;
  // Later values move down one index, which matters to a caller that deletes while enumerating.
  n->values.erase(it);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, const char16_t* subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, 0, &n)) return rc;
  n = Walk(n, View(subKey));
  if (!n) return ERROR_FILE_NOT_FOUND;
  // A root and a key with sub-keys are refused alike; RegDeleteTreeW is the call that takes the
  // sub-keys along.
  if (n->denied || !n->parent.lock() || !n->children.empty()) return ERROR_ACCESS_DENIED;
  Detach(n);
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY hKey, const char16_t* subKey) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, 0, &n)) return rc;
  n = Walk(n, View(subKey));
  if (!n) return ERROR_FILE_NOT_FOUND;
  if (n->denied) return ERROR_ACCESS_DENIED;
  // Without a sub-key, or on a root, the key is emptied but stays, and its handles remain valid.
  // With one, the named key itself goes too. Children are marked before the map is cleared, since
  // open handles may keep them alive.
  if (View(subKey).empty() || !n->parent.lock()) {
    for (auto& [_, c] : n->children) MarkDeleted(*c);
    n->children.clear();
    n->values.clear();
  } else {
    Detach(n);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved, char16_t* keyClass,
                      DWORD* classChars, FILETIME* lastWriteTime) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, KEY_ENUMERATE_SUB_KEYS, &n)) return rc;
  if (index >= n->children.size()) return ERROR_NO_MORE_ITEMS;
  // Sub-keys come in folded-name order, so creating or deleting one between calls can shift the
  // indexes after it.
  auto it = std::next(n->children.begin(), index);
  if (LSTATUS rc = CopyName(it->second->name, name, nameChars)) return rc;
  if (keyClass && classChars && *classChars) keyClass[0] = u'\0';
  if (classChars) *classChars = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD index, char16_t* name, DWORD* nameChars, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  if (LSTATUS rc = Resolve(s, hKey, KEY_QUERY_VALUE, &n)) return rc;
  if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = n->values[index];
  // The name is copied first; if it does not fit, type and data are left untouched.
  if (LSTATUS rc = CopyName(v.name, name, nameChars)) return rc;
  return CopyData(v, type, data, dataSize);
}

namespace {

// The helpers take views; the API takes terminated strings.
LSTATUS ReadValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD* type, std::vector<BYTE>* data) {
  HKEY h;
  std::u16string k(key), n(name);
  if (LSTATUS rc = RegOpenKeyExW(root, k.c_str(), 0, KEY_READ, &h)) return rc;
  DWORD size = 0;
  LSTATUS rc;
  // The value may grow between the size query and the read.
  do {
    rc = RegQueryValueExW(h, n.c_str(), nullptr, type, nullptr, &size);
    if (rc) break;
    // Each Reg call locks separately, so the size can change between the two. If the value grew,
    // the read gives ERROR_MORE_DATA and the loop measures again; if it shrank, the resize after
    // the loop cuts the buffer to the bytes delivered.
    data->resize(size);
    rc = RegQueryValueExW(h, n.c_str(), nullptr, type, data->data(), &size);
  } while (rc == static_cast<LSTATUS>(ERROR_MORE_DATA));
  if (!rc) data->resize(size);
  RegCloseKey(h);
  return rc;
}

bool WriteValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  HKEY h;
  std::u16string k(key), n(name);
  if (RegCreateKeyExW(root, k.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr))
    return false;
  LSTATUS rc = RegSetValueExW(h, n.c_str(), 0, type, data, size);
  RegCloseKey(h);
  return rc == static_cast<LSTATUS>(ERROR_SUCCESS);
}

}  // namespace

std::optional<DWORD> RegReadDword(HKEY root, std::u16string_view key, std::u16string_view name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (ReadValue(root, key, name, &type, &data) || type != REG_DWORD || data.size() != 4) return std::nullopt;
  DWORD v;
  std::memcpy(&v, data.data(), 4);
  return v;
}

std::optional<std::u16string> RegReadString(HKEY root, std::u16string_view key, std::u16string_view name) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (ReadValue(root, key, name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::u16string s(data.size() / 2, u'\0');
  std::memcpy(s.data(), data.data(), s.size() * 2);
  // Stored data need not be terminated. The text ends at the first terminator, or at full length
  // when find returns npos, and an odd last byte has been dropped by the halving above.
  s.resize(std::min(s.size(), s.find(u'\0')));
  return s;
}

bool RegWriteDword(HKEY root, std::u16string_view key, std::u16string_view name, DWORD value) {
  return WriteValue(root, key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool RegWriteString(HKEY root, std::u16string_view key, std::u16string_view name, std::u16string_view value) {
  std::u16string s(value);
  // The stored size counts the terminator: "ab" takes (2 + 1) * 2 = 6 bytes. The local copy
  // supplies it, as a view need not be terminated.
  return WriteValue(root, key, name, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                    static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
}

// Open handles are forgotten, so using one afterwards gives ERROR_INVALID_HANDLE. The handle
// counter is not set back, so their numbers are not given out again.
void CRegistry::Reset() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  MarkDeleted(*s.tree.hklm);
  MarkDeleted(*s.tree.hkcu);
  s.tree = Tree{};
  s.handles.clear();
}

bool CRegistry::LoadFromFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot open for reading";
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    if (error) *error = path + ": read error";
    return false;
  }
  std::string text = buf.str();
  // Parsed into a separate tree without the lock, so a bad file leaves the current registry as it
  // was.
  Tree tree;
  if (!Parser(text, path).Parse(&tree, error)) return false;
  State& s = S();
  std::lock_guard lock(s.mutex);
  // Unlike Reset this keeps the handle table: handles from before the load answer
  // ERROR_KEY_DELETED and still have to be closed.
  MarkDeleted(*s.tree.hklm);
  MarkDeleted(*s.tree.hkcu);
  s.tree = std::move(tree);
  return true;
}

bool CRegistry::SaveToFile(const std::string& path, std::string* error) {
  std::string text = "; Kivora registry\n";
  std::string err;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!WriteKey(*s.tree.hklm, "HKEY_LOCAL_MACHINE", true, &text, &err) ||
        !WriteKey(*s.tree.hkcu, "HKEY_CURRENT_USER", true, &text, &err)) {
      if (error) *error = path + ": " + err;
      return false;
    }
  }
  // The new text goes to a file beside the target and then takes its name, so a failed write
  // leaves the old file whole. The process id keeps two processes from sharing a temporary file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered output may fail only when flushed, so the stream is tested after this and not
    // before.
    out.flush();
    if (!out) {
      out.close();
      std::remove(tmp.c_str());
      if (error) *error = path + ": cannot write " + tmp;
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    if (error) *error = path + ": cannot replace the file: " + ec.message();
    return false;
  }
  return true;
}

bool CRegistry::SetAccessDenied(HKEY root, std::u16string_view subKey, bool denied) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  NodePtr n;
  // Only paths from a root are accepted, and the root itself cannot be marked because it has no
  // parent.
  if (!IsRoot(root) || Resolve(s, root, 0, &n)) return false;
  n = Walk(n, subKey);
  if (!n || !n->parent.lock()) return false;
  n->denied = denied;
  return true;
}

size_t CRegistry::OpenHandleCount() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  // Handles to deleted keys count until closed; the predefined roots are never in the table.
  return s.handles.size();
}
