/*
 * Passes the static control calls on to the one CSettingsTree instance and keeps no state of its
 * own.
 */
#include "platform/services/SettingsStore.h"

#include "platform/win32/PathMap.h"
#include "platform/services/SettingsTree.h"

void CSettingsStore::Reset() { CSettingsTree::Instance().Reset(); }

bool CSettingsStore::Open(const std::string& path, std::string* error) { return CSettingsTree::Instance().Open(path, error); }

void CSettingsStore::Close() { CSettingsTree::Instance().Close(); }

std::string CSettingsStore::AttachedFile() { return CSettingsTree::Instance().AttachedFile(); }

std::vector<std::u16string> CSettingsStore::ValueNames(const std::u16string& path) {
  std::vector<std::u16string> names;
  SettingsNodePtr node;
  // The tree is locked separately for each call; a key deleted in between makes the second one
  // fail before it touches names, so the list stays empty.
  if (CSettingsTree::Instance().OpenKey(path, &node) == FW_S_OK) CSettingsTree::Instance().ValueNames(node, &names);
  return names;
}

std::string CSettingsStore::DefaultFilePath() { return MapWindowsPath(u"%APPDATA%\\Tavrix\\kxSet\\settings.db"); }
