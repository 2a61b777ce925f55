/*
 * Holds the key hierarchy in memory as nodes owned by their parents and, when a file is attached,
 * keeps that file in step. A change is worked out under mutex_, written to the file, and only then
 * made in memory, so a failed write returns FW_E_FAIL with the nodes unchanged. Names are looked
 * up in folded form and keep their first spelling. Key objects can hold on to nodes that have left
 * the tree; the deleted flag is how they find out.
 */
#include "platform/services/SettingsTree.h"

#include <iterator>
#include <set>

#include "platform/services/SettingsFile.h"
#include "platform/services/SettingsStore.h"
#include "platform/win32/TextConvert.h"

namespace {

// Marks the whole subtree, since a key may be open on a node at any depth. The flag is not cleared
// again: creating the same path later makes a new node, and keys open on the old one stay dead.
void MarkDeleted(SettingsNode& node) {
  node.deleted = true;
  for (auto& [_, child] : node.children) MarkDeleted(*child);
}

std::u16string PathOf(const SettingsNode& node) {
  std::u16string path = node.name;
  // Stops below the root, which has no parent, so its empty name adds no leading backslash: from C
  // the path grows to B\C and A\B\C, and the loop ends when p is the root.
  for (auto p = node.parent.lock(); p && p->parent.lock(); p = p->parent.lock()) path = p->name + u"\\" + path;
  return path;
}

void CollectPaths(const SettingsNode& node, const std::u16string& path, std::vector<std::u16string>* out) {
  out->push_back(path);
  for (const auto& [_, child] : node.children) CollectPaths(*child, path + u"\\" + child->name, out);
}

SettingsNodePtr AddChild(const SettingsNodePtr& parent, std::u16string_view name) {
  auto child = std::make_shared<SettingsNode>();
  child->name = std::u16string(name);
  child->parent = parent;
  // Would replace a child with the same folded name, so callers look with Child first. "Audio" is
  // filed under "audio", while child->name keeps the capital.
  parent->children[FoldSettingsName(name)] = child;
  return child;
}

SettingsNodePtr Child(const SettingsNode& node, std::u16string_view name) {
  auto it = node.children.find(FoldSettingsName(name));
  return it == node.children.end() ? nullptr : it->second;
}

// Builds a whole tree from a file's content; false with the reason for content the store would
// never have written.
bool BuildTree(const SettingsFileContent& content, const SettingsNodePtr& root, std::string* error) {
  // Holds the folded paths the file lists as keys. A node may exist without being listed: listing
  // only A\B also creates A, and a value for A is then refused. Duplicates are judged by this set
  // for the same reason, so A may follow A\B.
  std::set<std::u16string> seen;
  auto addPath = [&](const std::u16string& path, SettingsNodePtr* out) {
    auto parts = SplitSettingsPath(path);
    if (!parts) {
      *error = "invalid key path \"" + Utf16ToUtf8(path) + "\"";
      return false;
    }
    SettingsNodePtr node = root;
    for (auto part : *parts) {
      SettingsNodePtr next = Child(*node, part);
      node = next ? next : AddChild(node, part);
    }
    *out = node;
    return true;
  };
  for (const auto& path : content.keys) {
    SettingsNodePtr node;
    if (!addPath(path, &node)) return false;
    if (!seen.insert(FoldSettingsName(path)).second) {
      *error = "key \"" + Utf16ToUtf8(path) + "\" is listed twice";
      return false;
    }
  }
  for (const auto& v : content.values) {
    SettingsNodePtr node;
    if (!seen.count(FoldSettingsName(v.key))) {
      *error = "value \"" + Utf16ToUtf8(v.name) + "\" belongs to the unlisted key \"" + Utf16ToUtf8(v.key) + "\"";
      return false;
    }
    if (!addPath(v.key, &node)) return false;
    if (!IsValidSettingsValueName(v.name) || !IsValidSettingsValue(v.value)) {
      *error = "value \"" + Utf16ToUtf8(v.name) + "\" of key \"" + Utf16ToUtf8(v.key) + "\" is invalid";
      return false;
    }
    // try_emplace leaves an entry that is already there, so "Foo" and "FOO" under one key count as
    // listed twice.
    auto [it, added] = node->values.try_emplace(FoldSettingsName(v.name), SettingsNode::Value{v.name, v.value});
    if (!added) {
      *error = "value \"" + Utf16ToUtf8(v.name) + "\" of key \"" + Utf16ToUtf8(v.key) + "\" is listed twice";
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string FoldSettingsName(std::u16string_view name) { return AsciiLower(name); }

bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Skips the low half just checked; otherwise the next round would take it for a lone one.
      // D83D DE00 passes, DE00 alone does not.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The parts are views into the caller's text and must not outlive it.
std::optional<std::vector<std::u16string_view>> SplitSettingsPath(std::u16string_view path) {
  if (path.empty() || path.size() > kSettingsMaxPathChars || !IsWellFormedUtf16(path)) return std::nullopt;
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    // The test for an empty part refuses leading, trailing and doubled backslashes. For "A\" the
    // second round starts at 2, the length of the path, where substr still gives an empty view
    // rather than throwing.
    if (part.empty() || part.size() > kSettingsMaxKeyNameChars || part.find(u'\0') != std::u16string_view::npos)
      return std::nullopt;
    parts.push_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool IsValidSettingsValueName(std::u16string_view name) {
  return name.size() <= kSettingsMaxValueNameChars && name.find(u'\0') == std::u16string_view::npos &&
         IsWellFormedUtf16(name);
}

bool IsValidSettingsValue(const SettingsValueData& value) {
  const size_t n = value.bytes.size();
  if (n > kSettingsMaxValueBytes) return false;
  switch (value.type) {
    case SETTINGS_TYPE_BOOL: return n == 1;
    case SETTINGS_TYPE_DWORD: return n == 4;
    case SETTINGS_TYPE_QWORD: return n == 8;
    case SETTINGS_TYPE_BINARY: return true;
    case SETTINGS_TYPE_STRING: {
      if (n % 2) return false;
      std::u16string text(n / 2, u'\0');
      // Joins low and high byte explicitly, so the host's byte order plays no part: 3D D8 becomes
      // 0xD83D.
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(value.bytes[2 * i] | (value.bytes[2 * i + 1] << 8));
      return IsWellFormedUtf16(text);
    }
    default: return false;
  }
}

CSettingsTree& CSettingsTree::Instance() {
  static CSettingsTree* tree = new CSettingsTree;  // outlives static destructors that still release keys
  return *tree;
}

CSettingsTree::CSettingsTree() : root_(std::make_shared<SettingsNode>()) {}
CSettingsTree::~CSettingsTree() = default;

HRESULT CSettingsTree::CreateKey(std::u16string_view path, SettingsNodePtr* out) {
  auto parts = SplitSettingsPath(path);
  if (!parts || !out) return FW_E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // Find what is missing first, so that the file is written before memory changes.
  SettingsNodePtr node = root_;
  size_t existing = 0;
  for (; existing < parts->size(); ++existing) {
    SettingsNodePtr next = Child(*node, (*parts)[existing]);
    if (!next) break;
    node = next;
  }
  if (existing < parts->size()) {
    std::vector<std::u16string> added;
    // Takes the stored spelling for the part that exists. With Audio stored, audio\Mixer\Left
    // gives existing = 1 and the new paths Audio\Mixer and Audio\Mixer\Left.
    std::u16string prefix = node == root_ ? u"" : PathOf(*node) + u"\\";
    for (size_t i = existing; i < parts->size(); ++i) {
      prefix += (*parts)[i];
      added.push_back(prefix);
      prefix += u"\\";
    }
    std::string error;
    if (file_ && !file_->AddKeys(added, &error)) return FW_E_FAIL;
    for (size_t i = existing; i < parts->size(); ++i) node = AddChild(node, (*parts)[i]);
  }
  *out = node;
  return FW_S_OK;
}

HRESULT CSettingsTree::OpenKey(std::u16string_view path, SettingsNodePtr* out) {
  auto parts = SplitSettingsPath(path);
  if (!parts || !out) return FW_E_INVALIDARG;
  std::lock_guard lock(mutex_);
  SettingsNodePtr node = root_;
  for (auto part : *parts) {
    node = Child(*node, part);
    if (!node) return FW_E_NOT_FOUND;
  }
  *out = node;
  return FW_S_OK;
}

HRESULT CSettingsTree::DeleteKey(std::u16string_view path) {
  auto parts = SplitSettingsPath(path);
  if (!parts) return FW_E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // The root itself cannot be deleted, because a valid path has at least one part.
  SettingsNodePtr node = root_;
  for (auto part : *parts) {
    node = Child(*node, part);
    if (!node) return FW_E_NOT_FOUND;
  }
  std::vector<std::u16string> paths;
  CollectPaths(*node, PathOf(*node), &paths);
  std::string error;
  if (file_ && !file_->RemoveKeys(paths, &error)) return FW_E_FAIL;
  // node still holds a reference, so the subtree survives the erase and can be marked.
  if (auto parent = node->parent.lock()) parent->children.erase(FoldSettingsName(node->name));
  MarkDeleted(*node);
  return FW_S_OK;
}

HRESULT CSettingsTree::ReadValue(const SettingsNodePtr& node, std::u16string_view name, SettingsValueData* out) {
  std::lock_guard lock(mutex_);
  if (node->deleted) return FW_E_NOT_FOUND;
  auto it = node->values.find(FoldSettingsName(name));
  if (it == node->values.end()) return FW_E_NOT_FOUND;
  *out = it->second.data;
  return FW_S_OK;
}

HRESULT CSettingsTree::Commit(const SettingsNodePtr& node, const SettingsChanges& changes) {
  std::lock_guard lock(mutex_);
  // Checked before the empty case, so saving a deleted key fails even with nothing to save.
  if (node->deleted) return FW_E_NOT_FOUND;
  if (changes.empty()) return FW_S_OK;
  std::vector<SettingsFileValue> sets;
  std::vector<std::u16string> deletes;
  for (const auto& [folded, change] : changes) {
    auto it = node->values.find(folded);
    // A value keeps the name it was first written with.
    const std::u16string& name = it != node->values.end() ? it->second.name : change.name;
    // The key field stays empty because the path goes to WriteValues separately. Deleting a value
    // that was never saved, such as one set and deleted before the first save, needs no write.
    if (change.value) sets.push_back({{}, name, *change.value});
    else if (it != node->values.end()) deletes.push_back(name);
  }
  std::string error;
  if (file_ && !file_->WriteValues(PathOf(*node), sets, deletes, &error)) return FW_E_FAIL;
  for (const auto& [folded, change] : changes) {
    if (!change.value) {
      node->values.erase(folded);
      continue;
    }
    auto [it, added] = node->values.try_emplace(folded, SettingsNode::Value{change.name, *change.value});
    // Only the data changes: with "Volume" stored, writing 5 to "VOLUME" leaves the name "Volume",
    // as in the file.
    if (!added) it->second.data = *change.value;
  }
  return FW_S_OK;
}

HRESULT CSettingsTree::SubKeyCount(const SettingsNodePtr& node, DWORD* count) {
  std::lock_guard lock(mutex_);
  if (node->deleted) return FW_E_NOT_FOUND;
  *count = static_cast<DWORD>(node->children.size());
  return FW_S_OK;
}

HRESULT CSettingsTree::SubKeyName(const SettingsNodePtr& node, DWORD index, std::u16string* name) {
  std::lock_guard lock(mutex_);
  // The bound is tested before std::next, which must not step past the end.
  if (node->deleted || index >= node->children.size()) return FW_E_NOT_FOUND;
  *name = std::next(node->children.begin(), index)->second->name;
  return FW_S_OK;
}

HRESULT CSettingsTree::ValueNames(const SettingsNodePtr& node, std::vector<std::u16string>* names) {
  std::lock_guard lock(mutex_);
  if (node->deleted) return FW_E_NOT_FOUND;
  names->clear();
  for (const auto& [folded, value] : node->values) names->push_back(value.name);
  return FW_S_OK;
}

void CSettingsTree::Reset() {
  std::lock_guard lock(mutex_);
  // Has to come before root_ is replaced, while the old nodes can still be reached from it.
  MarkDeleted(*root_);
  root_ = std::make_shared<SettingsNode>();
  file_.reset();
}

bool CSettingsTree::Open(const std::string& path, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  SettingsFileContent content;
  std::unique_ptr<CSettingsFile> file = CSettingsFile::Open(path, &content, error);
  if (!file) return false;
  auto root = std::make_shared<SettingsNode>();
  // The new tree is built aside, without the lock, and swapped in only when complete; a failure up
  // to here drops it and leaves the current tree and file alone.
  if (!BuildTree(content, root, error)) {
    *error = path + ": " + *error;
    return false;
  }
  std::lock_guard lock(mutex_);
  // Keys opened before this call are cut off even if the file holds the same paths; they must be
  // opened again.
  MarkDeleted(*root_);
  root_ = std::move(root);
  file_ = std::move(file);
  return true;
}

void CSettingsTree::Close() {
  std::lock_guard lock(mutex_);
  // Nodes are not marked, so open keys go on working, with later commits kept in memory alone.
  file_.reset();
}

std::string CSettingsTree::AttachedFile() {
  std::lock_guard lock(mutex_);
  return file_ ? file_->Path() : std::string();
}
