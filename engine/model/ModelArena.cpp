#include "engine/model/ModelArena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#else
#define KV_POISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// Small pages fit the first block; long ones double it up to the largest.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;

// In front of each placed object: its arena (null on the heap), on the object's own alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(CModelArena*));

thread_local CModelArena* t_openArena = nullptr;

CModelArena*& HeaderOf(void* object) {
  return *reinterpret_cast<CModelArena**>(static_cast<char*>(object) - kHeader);
}

}  // namespace

CModelArena::Scope::Scope() : arena_(new CModelArena()), previous_(t_openArena) { t_openArena = arena_; }

CModelArena::Scope::~Scope() {
  t_openArena = previous_;
  arena_->Release();
}

std::pmr::memory_resource* CModelArena::Current() {
  if (t_openArena) return t_openArena;
  return std::pmr::new_delete_resource();
}

void* CModelArena::Placed::operator new(std::size_t size) {
  CModelArena* arena = t_openArena;
  char* block = arena ? static_cast<char*>(arena->allocate(size + kHeader, kHeader))
                      : static_cast<char*>(::operator new(size + kHeader));
  if (arena) arena->AddRef();
  void* object = block + kHeader;
  HeaderOf(object) = arena;
  return object;
}

void* CModelArena::Placed::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void CModelArena::Placed::operator delete(void* object, std::size_t size) noexcept {
  if (!object) return;
  CModelArena* arena = HeaderOf(object);
  if (!arena) {
    ::operator delete(static_cast<char*>(object) - kHeader);
    return;
  }
  // A released object is gone for good: touching it again is the caller's fault, shown as one.
  KV_POISON(object, size);
  arena->Release();
}

void CModelArena::Placed::operator delete(void* object, const std::nothrow_t&) noexcept {
  // Only a constructor that throws ends here; its object's size is not known, so nothing is
  // poisoned.
  if (!object) return;
  if (CModelArena* arena = HeaderOf(object))
    arena->Release();
  else
    ::operator delete(static_cast<char*>(object) - kHeader);
}

CModelArena* CModelArena::Placed::ArenaOf(const Placed* object) {
  return object ? HeaderOf(const_cast<Placed*>(object)) : nullptr;
}

void CModelArena::Release() {
  if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

size_t CModelArena::Reserved() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reserved_;
}

CModelArena::~CModelArena() {
  for (Block* block = blocks_; block;) {
    Block* next = block->next;
#if defined(__SANITIZE_ADDRESS__)
    // Released objects lie in it poisoned; the heap takes it back whole.
    ASAN_UNPOISON_MEMORY_REGION(block + 1, block->size - sizeof(Block));
#endif
    std::free(block);
    block = next;
  }
}

void* CModelArena::TakeFrom(Block* block, std::size_t bytes, std::size_t alignment) {
  std::uintptr_t at = block->cursor.load(std::memory_order_relaxed);
  for (;;) {
    const std::uintptr_t place = (at + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    if (place < at || place > block->end || block->end - place < bytes) return nullptr;
    if (block->cursor.compare_exchange_weak(at, place + bytes, std::memory_order_relaxed))
      return reinterpret_cast<void*>(place);
  }
}

void* CModelArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  alignment = std::max(alignment, alignof(std::max_align_t));
  if (Block* block = current_.load(std::memory_order_acquire))
    if (void* place = TakeFrom(block, bytes, alignment)) return place;
  std::lock_guard<std::mutex> hold(lock_);
  // Another thread may have added a block meanwhile.
  if (Block* block = current_.load(std::memory_order_acquire))
    if (void* place = TakeFrom(block, bytes, alignment)) return place;
  if (nextBlock_ == 0) nextBlock_ = kFirstBlock;
  if (bytes > SIZE_MAX - alignment - sizeof(Block)) throw std::bad_alloc();  // no block could hold it
  const std::size_t wanted = bytes + alignment + sizeof(Block);
  const std::size_t size = std::max(nextBlock_, wanted);
  void* raw = std::malloc(size);
  if (!raw) throw std::bad_alloc();
  auto* block = new (raw) Block{blocks_, size, {reinterpret_cast<std::uintptr_t>(static_cast<Block*>(raw) + 1)},
                                reinterpret_cast<std::uintptr_t>(raw) + size};
  blocks_ = block;
  reserved_ += size;
  nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
  // Taken before the block is shown to other threads: it was made to fit.
  void* place = TakeFrom(block, bytes, alignment);
  current_.store(block, std::memory_order_release);
  if (!place) throw std::bad_alloc();
  return place;
}
