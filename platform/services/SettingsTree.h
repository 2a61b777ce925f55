// The settings store's committed state: one process-wide tree of keys and values behind one lock,
// with the file it is written through to when one is attached. Key objects and the manager of the
// store work on it; nothing else does.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

class CSettingsFile;

struct SettingsValueData {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

struct SettingsNode {
  std::u16string name;  // as first created
  std::weak_ptr<SettingsNode> parent;
  std::map<std::u16string, std::shared_ptr<SettingsNode>> children;  // by folded name
  struct Value {
    std::u16string name;  // as first written
    SettingsValueData data;
  };
  std::map<std::u16string, Value> values;  // by folded name
  std::atomic<bool> deleted{false};  // read by key objects without the tree's lock
};
using SettingsNodePtr = std::shared_ptr<SettingsNode>;

// What a key object holds until it is saved: per folded name, a value set or (none) deleted.
struct SettingsChange {
  std::u16string name;
  std::optional<SettingsValueData> value;
};
using SettingsChanges = std::map<std::u16string, SettingsChange>;

// Name rules shared by the store's operations and its file.
std::u16string FoldSettingsName(std::u16string_view name);
bool IsWellFormedUtf16(std::u16string_view text);
// The segments of a valid key path; nullopt for an empty path, an empty segment (leading,
// trailing or doubled backslash), a segment or path over the limits, or ill-formed text.
std::optional<std::vector<std::u16string_view>> SplitSettingsPath(std::u16string_view path);
bool IsValidSettingsValueName(std::u16string_view name);
// The bytes fit the type: one for a boolean, 4 and 8 for the numbers, well-formed UTF-16 for
// text, and never more than the limit.
bool IsValidSettingsValue(const SettingsValueData& value);

class CSettingsTree {
 public:
  static CSettingsTree& Instance();

  HRESULT CreateKey(std::u16string_view path, SettingsNodePtr* out);
  HRESULT OpenKey(std::u16string_view path, SettingsNodePtr* out);
  HRESULT DeleteKey(std::u16string_view path);
  // The saved value; FW_E_NOT_FOUND for a missing value or a deleted key.
  HRESULT ReadValue(const SettingsNodePtr& node, std::u16string_view name, SettingsValueData* out);
  // Applies a key object's changes: to the file first (one transaction), then to memory.
  HRESULT Commit(const SettingsNodePtr& node, const SettingsChanges& changes);
  HRESULT SubKeyCount(const SettingsNodePtr& node, DWORD* count);
  HRESULT SubKeyName(const SettingsNodePtr& node, DWORD index, std::u16string* name);
  // The saved values' names, in folded-name order.
  HRESULT ValueNames(const SettingsNodePtr& node, std::vector<std::u16string>* names);

  void Reset();
  bool Open(const std::string& path, std::string* error);
  void Close();
  std::string AttachedFile();

 private:
  CSettingsTree();
  ~CSettingsTree();

  std::mutex mutex_;
  SettingsNodePtr root_;
  std::unique_ptr<CSettingsFile> file_;
};
