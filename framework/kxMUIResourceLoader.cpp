/*
 * Finds the language version of a resource file and loads it as a data module, held until the
 * destructor frees it. Once loaded, further calls to Load succeed at once; after a failure they
 * search again.
 */
#include "framework/kxMUIResourceLoader.h"

#include "platform/corelib/ResourceFiles.h"
#include "framework/ResourceModuleLocation.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("E5A19C72-3B0D-4F86-9D14-7C2B8E0A5F63");
constexpr DWORD kFirstBufferBytes = 522;
}  // namespace

kxMUIResourceLoader::~kxMUIResourceLoader() {
  if (module_) FreeDataFileModule(module_);
}

bool kxMUIResourceLoader::Load() {
  if (module_) return true;
  if (fileName_.empty()) return false;
  std::u16string folder = baseFolder_;
  if (folder.empty()) {
    std::u16string buffer(kFirstBufferBytes / 2, u'\0');
    DWORD size = kFirstBufferBytes;
    if (!ExpandPathMacro(u"%MUIDIR%", buffer.data(), &size)) {
      // Sizes are in bytes. Only a reported size above 522 means the buffer was too small; 600,
      // for instance, leads to a second try with 301 characters.
      if (size < kFirstBufferBytes + 1) {
        KV_TRACE_ERROR(kTraceId, 10);
        return false;
      }
      buffer.assign(size / 2 + 1, u'\0');
      if (!ExpandPathMacro(u"%MUIDIR%", buffer.data(), &size)) {
        KV_TRACE_ERROR(kTraceId, 11);
        return false;
      }
    }
    // Cuts off the unused zeros.
    folder = buffer.c_str();
  }
  if (!subFolder_.empty()) folder += u"\\" + subFolder_;
  if (!FindLanguageFile(folder, fileName_, &foundPath_, &language_)) {
    KV_TRACE_ERROR(kTraceId, 12, folder, fileName_);
    return false;
  }
  module_ = LoadDataFileModule(foundPath_);
  return module_ != nullptr;
}
