// The words of a language sheet by their hash, as label matching looks one up for every label
// text: a flat table with open addressing, at most half full, in place of a node per word. Key 0
// is no word, value 0 no field type. Most labels name no word: a bit per key in a small filter,
// set for every key held, turns those away before the table is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CWordTable {
 public:
  // False for key 0 and for a key already there (the first value stays). Throws std::bad_alloc.
  bool Insert(uint32_t key, uint32_t value);
  // The key's value; 0 when it is not there.
  uint32_t Find(uint32_t key) const {
    if (!MayHold(key)) return 0;
    return FindInSlots(key);
  }
  bool Contains(uint32_t key) const;
  size_t Size() const { return count_; }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t value = 0;
  };
  size_t Home(uint32_t key) const { return (key * 2654435761u) >> shift_; }
  // Another multiplier than Home's, so that keys sharing a home do not also share a filter bit.
  uint32_t FilterBit(uint32_t key) const { return (key * 0x85EBCA6Bu) >> filterShift_; }
  // False only for a key that is surely not there.
  bool MayHold(uint32_t key) const {
    if (filter_.empty()) return false;
    const uint32_t bit = FilterBit(key);
    return (filter_[bit >> 6] >> (bit & 63)) & 1;
  }
  uint32_t FindInSlots(uint32_t key) const;
  void Grow();

  // What every look-up reads first, side by side: most end at the filter.
  std::vector<uint64_t> filter_;  // four bits per slot
  uint32_t filterShift_ = 32;     // 32 less the bits of the filter's bit count
  uint32_t shift_ = 32;           // 32 less the bits of the slot count
  std::vector<Slot> slots_;       // a power of two
  size_t count_ = 0;
};
