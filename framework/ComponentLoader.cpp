/*
 * Builds full paths to component files in the framework folder and loads modules or creates
 * objects from them. There are two routes: LoadFrameworkComponent takes a path of any length to a
 * CComponentModuleLoader, while CreateSettingsManager takes a path limited to MAX_PATH to an
 * ITrustedObjectLoader. Failures come back as negative result codes, and the loading functions
 * trace them under numbers of their own. The service check stands apart and only tries to open a
 * pipe.
 */
#include "framework/ComponentLoader.h"

#include <new>
#include <vector>

#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Format.h"
#include "framework/FrameworkLocator.h"
#include "platform/win32/LastError.h"
#include "platform/corelib/NamedPipe.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("379F3101-91BC-4C81-856D-2B5BD20B912C");
constexpr DWORD kFolderQueryBytes = 522;

// Adds a backslash only where one is lacking: "C:\A" and "C:\A\" both give "C:\A\x.dll".
std::u16string JoinFolder(std::u16string folder, std::u16string_view fileName) {
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  folder.append(fileName);
  return folder;
}

// The text up to its terminator in a buffer the core library filled.
std::u16string TextOf(const std::vector<char16_t>& buffer) {
  size_t n = 0;
  while (n < buffer.size() && buffer[n]) ++n;
  return std::u16string(buffer.data(), n);
}

}  // namespace

HRESULT BuildFrameworkComponentPath(const char16_t* fileName, std::u16string* path) {
  if (!fileName || !*fileName || !path) return FW_E_INVALIDARG;
  try {
    const size_t nameChars = std::char_traits<char16_t>::length(fileName) + 2;  // backslash, terminator
    // The query is told of 522 bytes (261 characters) though the buffer is longer. The rest stays
    // zero, so TextOf finds an end even when the answer fills all the room it was offered.
    std::vector<char16_t> buffer(kFolderQueryBytes / 2 + nameChars, 0);
    DWORD size = kFolderQueryBytes;
    if (!GetFrameworkFolder(buffer.data(), &size)) {
      // `size` is also an answer: above 522 it is the room needed, otherwise the failure has
      // another cause and a second try would not help.
      if (size <= kFolderQueryBytes) return FW_E_PATH_NOT_FOUND;
      buffer.assign((size + 1) / 2 + nameChars, 0);
      // Rounded up to whole characters: a reported 601 bytes gives 301 characters, passed on as
      // 602 bytes.
      size = static_cast<DWORD>(((size + 1) / 2) * 2);
      if (!GetFrameworkFolder(buffer.data(), &size)) return FW_E_FAIL;
    }
    *path = JoinFolder(TextOf(buffer), fileName);
    return FW_S_OK;
  } catch (const std::bad_alloc&) {
    return FW_E_OUTOFMEMORY;
  }
}

HRESULT BuildFixedFrameworkComponentPath(const char16_t* fileName, std::u16string* path) {
  if (!fileName || !*fileName || !path) return FW_E_INVALIDARG;
  try {
    std::vector<char16_t> buffer(MAX_PATH, 0);
    // In bytes, so 520. There is no second query here: a folder that needs more room is reported
    // as not found.
    DWORD size = MAX_PATH * sizeof(char16_t);
    if (!GetFrameworkFolder(buffer.data(), &size)) return FW_E_PATH_NOT_FOUND;
    std::u16string joined = JoinFolder(TextOf(buffer), fileName);
    // One place is kept for the terminator: 259 characters pass, 260 do not.
    if (joined.size() >= MAX_PATH) return FW_E_BAD_FORMAT;
    *path = std::move(joined);
    return FW_S_OK;
  } catch (const std::bad_alloc&) {
    return FW_E_OUTOFMEMORY;
  }
}

HRESULT LoadFrameworkComponent(CComponentModuleLoader& loader, const char16_t* fileName) {
  std::u16string path;
  HRESULT hr = BuildFrameworkComponentPath(fileName, &path);
  if (hr < 0) {
    KV_TRACE_ERROR(kTraceId, 1, fileName, static_cast<uint32_t>(hr));
    return hr;
  }
  // A loader that already holds a component answers FW_S_OK and keeps it whatever the path, so a
  // different component needs another loader or a FreeComponent first.
  hr = loader.Load(path.c_str());
  if (hr < 0) KV_TRACE_ERROR(kTraceId, 2, path, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT LoadSettingsModule(CComponentModuleLoader& loader) {
  return LoadFrameworkComponent(loader, kSettingsComponentFileName);
}

HRESULT LoadIpcModule(CComponentModuleLoader& loader) { return LoadFrameworkComponent(loader, kIpcComponentFileName); }

HRESULT CreateTrustedObject(const char16_t* path, REFCLSID objectId, REFIID iid, ITrustedObjectLoader* loader,
                            void** object) {
  if (!loader || !path || !object) return FW_E_INVALIDARG;
  // On entry *object must be null or a live framework interface pointer; an uninitialised one
  // would be called through here. When an argument is missing, the check above returns first and
  // the old object is kept.
  if (*object) {
    static_cast<IFrameworkObject*>(*object)->Release();
    *object = nullptr;
  }
  HRESULT hr = loader->CreateObject(path, objectId, iid, TRUSTED_LOAD_VERIFY | TRUSTED_LOAD_KEEP_LOADED, object);
  if (hr < 0) KV_TRACE_ERROR(kTraceId, 3, path, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT CreateSettingsManager(ITrustedObjectLoader* loader, ISettingsManager** manager) {
  if (!manager) return FW_E_INVALIDARG;
  std::u16string path;
  HRESULT hr = BuildFixedFrameworkComponentPath(kSettingsComponentFileName, &path);
  if (hr < 0) {
    KV_TRACE_ERROR(kTraceId, 4, static_cast<uint32_t>(hr));
    return hr;
  }
  // *manager follows the same rule as *object there: null, or a live pointer that gets released.
  return CreateTrustedObject(path.c_str(), CLSID_SettingsManager, ISettingsManager::iid, loader,
                             reinterpret_cast<void**>(manager));
}

bool IsSettingsServiceRunning() {
  std::u16string instance;
  if (!GetSettingsServiceInstanceName(&instance)) {
    KV_TRACE_ERROR(kTraceId, 5);
    return false;
  }
  std::optional<std::u16string> pipe = TryFormatWide(u"\\\\.\\kxSet_%s", instance);
  if (!pipe) return false;
  // Opening is the whole test: nothing is sent, and the handle is closed at once. A failure to
  // open, whatever its cause, counts as not running.
  HANDLE handle = OpenPipe(pipe->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    KV_TRACE_ERROR(kTraceId, 6, *pipe, GetLastError());
    return false;
  }
  ClosePipe(handle);
  return true;
}
