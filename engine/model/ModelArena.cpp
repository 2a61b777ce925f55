#include "engine/model/ModelArena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KV_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define KV_POISON(address, size) ((void)(address), (void)(size))
#define KV_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

// Small pages fit the first block; long ones double it up to the largest.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kLargestBlock = 1024 * 1024;
constexpr std::size_t kBlockSizes = 7;
static_assert((kFirstBlock << (kBlockSizes - 1)) == kLargestBlock);
// Blocks of each size kept for the arenas to come, once theirs are gone.
constexpr std::size_t kKeptPerSize = 2;
static_assert(CModelArena::kMostKeptBytes == kKeptPerSize * (2 * kLargestBlock - kFirstBlock));

// In front of each placed object: its arena (null on the heap), on the object's own alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(CModelArena*));

CModelArena*& HeaderOf(void* object) {
  return *reinterpret_cast<CModelArena**>(static_cast<char*>(object) - kHeader);
}

// The place of a block of `size` bytes among the kept ones; kBlockSizes for a size blocks are
// not made in.
std::size_t SizeClass(std::size_t size) {
  std::size_t sizeClass = 0;
  for (std::size_t made = kFirstBlock; sizeClass < kBlockSizes && made != size; made *= 2) ++sizeClass;
  return sizeClass;
}

// What a kept block holds at its start, in place of the header it had in its arena.
struct KeptBlock {
  KeptBlock* next;
  std::size_t size;
};

// Kept blocks by size. Trivially destroyed, so that an arena that goes after the module's statics
// still finds it.
struct KeptBlocks {
  std::mutex lock;
  KeptBlock* heads[kBlockSizes] = {};
  std::size_t counts[kBlockSizes] = {};
  std::size_t bytes = 0;
  bool closed = false;  // the module is going: blocks go straight back to the heap
};
constinit KeptBlocks g_kept;

KeptBlocks& Kept() { return g_kept; }

void FreeWhole(void* block, std::size_t size) {
  // Released objects lie in it poisoned; the heap takes it back whole.
  KV_UNPOISON(block, size);
  std::free(block);
}

// Gives the kept blocks back to the heap when the module is unloaded or the process ends; none
// is kept from then on.
struct KeptBlocksDrain {
  ~KeptBlocksDrain() {
    KeptBlock* heads[kBlockSizes];
    {
      std::lock_guard<std::mutex> hold(g_kept.lock);
      g_kept.closed = true;
      for (std::size_t i = 0; i < kBlockSizes; ++i) {
        heads[i] = std::exchange(g_kept.heads[i], nullptr);
        g_kept.counts[i] = 0;
      }
      g_kept.bytes = 0;
    }
    for (KeptBlock* block : heads)
      while (block) {
        KeptBlock* next = block->next;
        FreeWhole(block, block->size);
        block = next;
      }
  }
} g_keptDrain;

}  // namespace

constinit thread_local CModelArena* CModelArena::open_ = nullptr;

// Inlined: every placed object and container node of a detection is taken through it.
[[gnu::always_inline]] inline void* CModelArena::TakeFrom(Block* block, std::size_t bytes, std::size_t alignment) {
  std::uintptr_t at = block->cursor.load(std::memory_order_relaxed);
  for (;;) {
    const std::uintptr_t place = (at + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    if (place < at || place > block->end || block->end - place < bytes) return nullptr;
    if (block->cursor.compare_exchange_weak(at, place + bytes, std::memory_order_relaxed))
      return reinterpret_cast<void*>(place);
  }
}

[[gnu::always_inline]] inline void* CModelArena::TakePlace(std::size_t bytes) {
  if (void* place = TakeFrom(current_.load(std::memory_order_acquire), bytes, kHeader)) return place;
  return do_allocate(bytes, kHeader);
}

CModelArena::CModelArena(Block* home)
    : blocks_(home), current_(home), nextBlock_(2 * kFirstBlock), reserved_(home->size) {}

CModelArena* CModelArena::Open() {
  Block* home = NewBlock(kFirstBlock, nullptr);
  if (!home) throw std::bad_alloc();
  void* place = TakeFrom(home, sizeof(CModelArena), std::max(alignof(CModelArena), kHeader));
  return new (place) CModelArena(home);
}

CModelArena::Scope::Scope() : arena_(Open()), previous_(open_) { open_ = arena_; }

CModelArena::Scope::~Scope() {
  open_ = previous_;
  arena_->Release();
}

void* CModelArena::Placed::operator new(std::size_t size) {
  CModelArena* arena = open_;
  char* block = arena ? static_cast<char*>(arena->TakePlace(size + kHeader))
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

void* CModelArena::Store::TakePiece(std::size_t bytes, std::size_t alignment) {
  std::pmr::memory_resource* from = arena_;
  if (!from) {
    if (!own_) own_ = new std::pmr::monotonic_buffer_resource(std::pmr::new_delete_resource());
    from = own_;
  }
  // A place too large for a piece of its own is taken alone, and the piece under way kept.
  if (bytes > nextPiece_ / 2) return from->allocate(bytes, alignment);
  void* piece = from->allocate(nextPiece_, std::max(alignment, kHeader));
  next_ = reinterpret_cast<std::uintptr_t>(piece) + bytes;
  end_ = reinterpret_cast<std::uintptr_t>(piece) + nextPiece_;
  nextPiece_ = std::min<std::size_t>(nextPiece_ * 2, 16 * 1024);
  return piece;
}

void CModelArena::Store::release() {
  next_ = 1;
  end_ = 0;
  if (own_) own_->release();
}

void CModelArena::Free() {
  // The arena lives in one of its blocks: they go back once it is gone.
  Block* blocks = blocks_;
  this->~CModelArena();
  GiveBack(blocks);
}

size_t CModelArena::Reserved() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reserved_;
}

size_t CModelArena::KeptBytes() {
  KeptBlocks& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.lock);
  return kept.bytes;
}

CModelArena::Block* CModelArena::NewBlock(std::size_t size, Block* next) {
  void* raw = nullptr;
  if (const std::size_t sizeClass = SizeClass(size); sizeClass < kBlockSizes) {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (KeptBlock* head = kept.heads[sizeClass]) {
      kept.heads[sizeClass] = head->next;
      --kept.counts[sizeClass];
      kept.bytes -= size;
      raw = head;
    }
  }
  if (raw)
    KV_UNPOISON(raw, size);
  else
    raw = std::malloc(size);
  if (!raw) return nullptr;
  return new (raw) Block{next, size, {reinterpret_cast<std::uintptr_t>(static_cast<Block*>(raw) + 1)},
                         reinterpret_cast<std::uintptr_t>(raw) + size};
}

void CModelArena::GiveBack(Block* list) {
  Block* unkept = nullptr;
  {
    KeptBlocks& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    while (list) {
      Block* block = list;
      list = block->next;
      const std::size_t sizeClass = SizeClass(block->size);
      if (!kept.closed && sizeClass < kBlockSizes && kept.counts[sizeClass] < kKeptPerSize) {
        const std::size_t size = block->size;
        kept.heads[sizeClass] = new (block) KeptBlock{kept.heads[sizeClass], size};
        // Whatever lay in it is gone: touching it now is shown as the fault it is.
        KV_POISON(reinterpret_cast<char*>(block) + sizeof(KeptBlock), size - sizeof(KeptBlock));
        ++kept.counts[sizeClass];
        kept.bytes += size;
      } else {
        block->next = unkept;
        unkept = block;
      }
    }
  }
  while (unkept) {
    Block* next = unkept->next;
    FreeWhole(unkept, unkept->size);
    unkept = next;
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
  if (bytes > SIZE_MAX - alignment - sizeof(Block)) throw std::bad_alloc();  // no block could hold it
  const std::size_t wanted = bytes + alignment + sizeof(Block);
  Block* block = NewBlock(std::max(nextBlock_, wanted), blocks_);
  if (!block) throw std::bad_alloc();
  blocks_ = block;
  reserved_ += block->size;
  nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
  // Taken before the block is shown to other threads: it was made to fit.
  void* place = TakeFrom(block, bytes, alignment);
  current_.store(block, std::memory_order_release);
  if (!place) throw std::bad_alloc();
  return place;
}

