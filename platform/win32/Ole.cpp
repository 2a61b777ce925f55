#include "platform/win32/Ole.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/win32/ProcessWide.h"

namespace {

// The thread's COM state: how often it was initialised and in which mode.
struct ThreadApartment {
  DWORD count = 0;
  bool multithreaded = false;
};
thread_local ThreadApartment t_apartment;

std::atomic<DWORD> g_nextThreadToken{1};
thread_local DWORD t_threadToken = 0;

HRESULT Initialize(bool multithreaded) {
  ThreadApartment& a = t_apartment;
  if (a.count > 0) {
    if (a.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.multithreaded = multithreaded;
  return S_OK;
}

void Uninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

struct GlobalBlocks {
  std::mutex lock;
  std::map<void*, size_t> sizes;
};
GlobalBlocks& Blocks() { return ProcessWide<GlobalBlocks>(); }

struct TaskBlocks {
  std::mutex lock;
  std::set<void*> live;
  int failures = 0;
};
TaskBlocks& TheTaskBlocks() { return ProcessWide<TaskBlocks>(); }

struct Clipboard {
  std::mutex lock;
  CComPtr<IDataObject> object;
  std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>> formats;
};
Clipboard& TheClipboard() { return ProcessWide<Clipboard>(); }

}  // namespace

HRESULT OleInitialize(void*) { return Initialize(false); }
void OleUninitialize() { Uninitialize(); }

HRESULT CoInitializeEx(void*, DWORD coInit) { return Initialize((coInit & COINIT_APARTMENTTHREADED) == 0); }
void CoUninitialize() { Uninitialize(); }

DWORD CoGetCurrentProcess() {
  if (t_threadToken == 0) t_threadToken = g_nextThreadToken.fetch_add(1);
  return t_threadToken;
}

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!block) return nullptr;
  GlobalBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  blocks.sizes[block] = bytes;
  return block;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  GlobalBlocks& blocks = Blocks();
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    if (!blocks.sizes.erase(block)) return block;  // not ours: the platform hands it back
  }
  std::free(block);
  return nullptr;
}

void* GlobalLock(HGLOBAL block) {
  GlobalBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.sizes.count(block) ? block : nullptr;
}

BOOL GlobalUnlock(HGLOBAL) { return FALSE; }  // fixed blocks are never locked

size_t GlobalSize(HGLOBAL block) {
  GlobalBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  auto it = blocks.sizes.find(block);
  return it == blocks.sizes.end() ? 0 : it->second;
}

size_t LiveGlobalBlockCount() {
  GlobalBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.sizes.size();
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  } else if (medium->tymed == TYMED_ISTREAM && medium->pstm) {
    medium->pstm->Release();
  } else if (medium->tymed == TYMED_ISTORAGE && medium->pstg) {
    medium->pstg->Release();
  }
  *medium = STGMEDIUM{};
}

bool IsComInitialized() { return t_apartment.count > 0; }

void* CoTaskMemAlloc(size_t bytes) { return CoTaskMemRealloc(nullptr, bytes); }

void* CoTaskMemRealloc(void* block, size_t bytes) {
  TaskBlocks& blocks = TheTaskBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  if (blocks.failures > 0) {
    --blocks.failures;
    return nullptr;  // the old block stays as it was
  }
  void* moved = std::realloc(block, bytes ? bytes : 1);
  if (!moved) return nullptr;
  if (block) blocks.live.erase(block);
  blocks.live.insert(moved);
  return moved;
}

void CoTaskMemFree(void* block) {
  if (!block) return;
  TaskBlocks& blocks = TheTaskBlocks();
  {
    std::lock_guard<std::mutex> guard(blocks.lock);
    if (!blocks.live.erase(block)) return;  // not the allocator's
  }
  std::free(block);
}

void FailNextTaskAllocations(int count) {
  TaskBlocks& blocks = TheTaskBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  blocks.failures = count < 0 ? 0 : count;
}

size_t LiveTaskBlockCount() {
  TaskBlocks& blocks = TheTaskBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.live.size();
}

HRESULT OleSetClipboard(IDataObject* object) {
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  Clipboard& clipboard = TheClipboard();
  CComPtr<IDataObject> previous;
  {
    std::lock_guard<std::mutex> guard(clipboard.lock);
    previous = std::move(clipboard.object);
    clipboard.object = object;
    clipboard.formats.clear();
  }
  return S_OK;  // `previous` goes outside the lock
}

HRESULT OleFlushClipboard() {
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  Clipboard& clipboard = TheClipboard();
  CComPtr<IDataObject> object;
  {
    std::lock_guard<std::mutex> guard(clipboard.lock);
    object = std::move(clipboard.object);
  }
  if (!object) return S_OK;
  CComPtr<IEnumFORMATETC> formats;
  HRESULT hr = object->EnumFormatEtc(DATADIR_GET, formats.Put());
  if (FAILED(hr) || !formats) return CLIPBRD_E_CANT_OPEN;
  std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>> rendered;
  FORMATETC format;
  ULONG fetched = 0;
  while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
    if (!(format.tymed & TYMED_HGLOBAL)) continue;
    format.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium;
    if (FAILED(object->GetData(&format, &medium))) continue;
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
    if (bytes) rendered.emplace_back(format.cfFormat, std::vector<uint8_t>(bytes, bytes + GlobalSize(medium.hGlobal)));
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
  }
  std::lock_guard<std::mutex> guard(clipboard.lock);
  clipboard.formats = std::move(rendered);
  return S_OK;
}

std::vector<CLIPFORMAT> ClipboardFormats() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard<std::mutex> guard(clipboard.lock);
  std::vector<CLIPFORMAT> out;
  for (const auto& f : clipboard.formats) out.push_back(f.first);
  return out;
}

std::optional<std::vector<uint8_t>> ClipboardData(CLIPFORMAT format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard<std::mutex> guard(clipboard.lock);
  for (const auto& f : clipboard.formats)
    if (f.first == format) return f.second;
  return std::nullopt;
}

bool ClipboardHoldsObject() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard<std::mutex> guard(clipboard.lock);
  return clipboard.object != nullptr;
}

void ResetClipboard() {
  Clipboard& clipboard = TheClipboard();
  CComPtr<IDataObject> previous;
  {
    std::lock_guard<std::mutex> guard(clipboard.lock);
    previous = std::move(clipboard.object);
    clipboard.formats.clear();
  }
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  thread_local std::mt19937_64 random{std::random_device{}()};
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes + i, &v, 8);
  }
  *guid = GuidFromBytes(bytes);
  return S_OK;
}
