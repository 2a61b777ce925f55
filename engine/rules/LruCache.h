// A map of bounded size that forgets its least recently used entry first. The sheets keep their
// per-URL caches in it, so a long browsing session cannot grow them without end. Not locked: the
// owner guards it.
#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

template <class Key, class Value>
class CLruCache {
 public:
  explicit CLruCache(size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // The value, made the most recently used; null when the key is not held.
  Value* Find(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &it->second->second;
  }
  bool Contains(const Key& key) { return Find(key) != nullptr; }

  // Adds or replaces the entry as the most recently used; past the capacity the least recently
  // used entry goes.
  void Insert(const Key& key, Value value) {
    if (Value* held = Find(key)) {
      *held = std::move(value);
      return;
    }
    entries_.emplace_front(key, std::move(value));
    try {
      index_.emplace(key, entries_.begin());
    } catch (...) {
      entries_.pop_front();
      throw;
    }
    if (entries_.size() > capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

  bool Erase(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }
  size_t Size() const { return entries_.size(); }
  size_t Capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  size_t capacity_;
  Entries entries_;  // most recently used first
  std::unordered_map<Key, typename Entries::iterator> index_;
};
