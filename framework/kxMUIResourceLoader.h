// Finds and loads the language-specific copy of a resource module in the framework's MUI folder.
#pragma once

#include <mutex>
#include <string>

#include "platform/corelib/FrameworkCodes.h"

class kxMUIResourceLoader {
 public:
  explicit kxMUIResourceLoader(std::u16string fileName) : fileName_(std::move(fileName)) {}
  ~kxMUIResourceLoader();
  kxMUIResourceLoader(const kxMUIResourceLoader&) = delete;
  kxMUIResourceLoader& operator=(const kxMUIResourceLoader&) = delete;

  bool Load();
  const std::u16string& FoundPath() const { return foundPath_; }
  DWORD Language() const { return language_; }
  std::mutex& Lock() { return lock_; }

 private:
  HMODULE module_ = nullptr;
  std::u16string foundPath_;
  std::u16string subFolder_;
  std::u16string baseFolder_;
  std::u16string fileName_;
  DWORD language_ = 0;
  std::mutex lock_;
};
