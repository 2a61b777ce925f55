// The platform's string-manager contract (as ATL's IAtlStringMgr): every string block of the string
// class (StringT.h) comes from a manager, goes back to it, and grows through it. A block is a header
// followed by its characters and a terminating zero.
#pragma once

#include <atomic>
#include <cstdint>

struct IStringManager;

struct CStringData {
  IStringManager* pStringMgr;  // the manager the block goes back to
  int32_t nDataLength;         // characters in use, without the terminator
  int32_t nAllocLength;        // characters the block holds, without the terminator
  std::atomic<int32_t> nRefs;  // strings sharing the block

  void* data() { return this + 1; }
  const void* data() const { return this + 1; }
  void AddRef() { nRefs.fetch_add(1); }
  // The last release hands the block back to its manager.
  void Release();
  bool IsShared() const { return nRefs.load() > 1; }
};

// Bytes a block of `chars` characters (terminator included) of `charSize` bytes occupies.
constexpr size_t StringBlockBytes(int32_t chars, int32_t charSize) {
  return sizeof(CStringData) + (static_cast<size_t>(chars) + 1) * static_cast<size_t>(charSize);
}

struct IStringManager {
  // A block for `nChars` characters (plus the terminator) owned by this manager; null when out of memory.
  virtual CStringData* Allocate(int32_t nChars, int32_t nCharSize) = 0;
  virtual void Free(CStringData* data) = 0;
  // The block grown or shrunk to `nChars`; it may move. Null when out of memory (the old block stays).
  virtual CStringData* Reallocate(CStringData* data, int32_t nChars, int32_t nCharSize) = 0;
  // The manager's empty string, with a reference added.
  virtual CStringData* GetNilString() = 0;
  // The manager that copies of a string made with this one use.
  virtual IStringManager* Clone() = 0;

 protected:
  ~IStringManager() = default;
};

// The process heap's manager: the default of every string, thread-safe.
IStringManager* GetDefaultStringManager();
