// A detection makes thousands of model objects (results, forms, field sets, rows, inputs, texts,
// collections) that live and die together. While a detection holds a scope open, they are placed
// one after another in its arena, and so are the nodes of their text and row indexes and the
// lists of their collections; the arena goes back to the heap in a few blocks once its last user
// is gone, instead of one free per object and node.
// Every placed object counts as a user, so an input or a form kept past its results' life keeps
// its arena, and with it its memory; the memory of an object released earlier is not reused.
// The arena itself lives at the start of its first block, and the blocks of an arena that is gone
// are kept, two of each size, for the next ones: a page detected again takes no block from the
// heap, and the heap is not made to merge freed megabytes at every detection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <new>

class CModelArena final : public std::pmr::memory_resource {
 public:
  // Opens a new arena for the model objects this thread makes until the scope ends; the arena
  // of an enclosing scope comes back after it.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    CModelArena* Arena() const { return arena_; }

   private:
    CModelArena* arena_;
    CModelArena* previous_;
  };

  // The base of every model class: its objects come from the thread's open arena, else from the
  // heap, and go back where they came from.
  class Placed {
   public:
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* object, std::size_t size) noexcept;
    static void operator delete(void* object, const std::nothrow_t&) noexcept;
    // The arena that holds `object`; null for one made on the heap.
    static CModelArena* ArenaOf(const Placed* object);
  };

  // The store of a model object's index, given back all at once. It hands out places from a piece
  // it takes at a time: made while a scope is open, from that arena (whose user the object is), so
  // that it has nothing to free, at teardown or before; else from a buffer store of its own on the
  // heap, made when first used.
  class Store final : public std::pmr::memory_resource {
   public:
    Store() : arena_(open_) {}
    ~Store() override { delete own_; }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Frees what the store took from the heap; what it took from an arena goes with the arena.
    void release();

   private:
    // Inline: the index takes a place for each text or row it files.
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
      const std::uintptr_t place = (next_ + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
      if (place >= next_ && place <= end_ && end_ - place >= bytes) {
        next_ = place + bytes;
        return reinterpret_cast<void*>(place);
      }
      return TakePiece(bytes, alignment);
    }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    // A new piece to hand places out from, with the first of them.
    void* TakePiece(std::size_t bytes, std::size_t alignment);

    CModelArena* const arena_;
    std::pmr::monotonic_buffer_resource* own_ = nullptr;
    // No piece yet: past the end, so that even a place of no bytes takes one.
    std::uintptr_t next_ = 1;
    std::uintptr_t end_ = 0;
    std::size_t nextPiece_ = 256;
  };

  // Where the containers of a model object being made now keep their nodes: the thread's open
  // arena, else the heap. Inline: each container of each model object asks.
  static std::pmr::memory_resource* Current() {
    if (CModelArena* arena = open_) return arena;
    return std::pmr::new_delete_resource();
  }

  void AddRef() { users_.fetch_add(1, std::memory_order_relaxed); }
  // Inline: every placed object gives its use back when it goes.
  void Release() {
    if (users_.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
  }
  size_t Users() const { return users_.load(); }
  // The bytes of the blocks held so far, the arena's own place included.
  size_t Reserved() const;
  // The bytes of the blocks kept for later arenas, at most kMostKeptBytes: two of each size.
  static size_t KeptBytes();
  static constexpr std::size_t kMostKeptBytes = 2 * (2 * 1024 * 1024 - 16 * 1024);

 private:
  struct Block;
  // The arena of the innermost scope open on this thread; constant-initialised, so read inline
  // without a call.
  static constinit thread_local CModelArena* open_;
  explicit CModelArena(Block* home);
  ~CModelArena() override = default;
  // A new arena in a block of its own.
  static CModelArena* Open();
  // Once the last user is gone.
  void Free();
  // Places of the header's alignment, as every placed object takes them.
  void* TakePlace(std::size_t bytes);

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  // Nothing is given back one by one: all of it goes with the arena.
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  struct Block {
    Block* next;
    std::size_t size;
    std::atomic<std::uintptr_t> cursor;  // the first free byte
    std::uintptr_t end;
  };
  // `bytes` from the block when they fit, else null; any thread may take from the current block.
  static void* TakeFrom(Block* block, std::size_t bytes, std::size_t alignment);
  // A block of `size` bytes, a kept one when there is one of that size; null when memory runs out.
  static Block* NewBlock(std::size_t size, Block* next);
  // Keeps what the bound allows of the list for later arenas and frees the rest.
  static void GiveBack(Block* list);

  // Containers of objects that outlive the scope may still grow, on whichever thread holds them:
  // places are taken from the current block without a lock, a new block is added under it.
  mutable std::mutex lock_;
  Block* blocks_ = nullptr;
  std::atomic<Block*> current_{nullptr};
  std::size_t nextBlock_ = 0;
  std::size_t reserved_ = 0;
  std::atomic<std::size_t> users_{1};  // the scope's
};
