// The words of a language sheet by their hash, as label matching looks one up for every label
// text: a flat table with open addressing, at most half full, in place of a node per word. Key 0
// is no word, value 0 no field type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CWordTable {
 public:
  // False for key 0 and for a key already there (the first value stays). Throws std::bad_alloc.
  bool Insert(uint32_t key, uint32_t value);
  // The key's value; 0 when it is not there.
  uint32_t Find(uint32_t key) const;
  bool Contains(uint32_t key) const;
  size_t Size() const { return count_; }

 private:
  struct Slot {
    uint32_t key = 0;
    uint32_t value = 0;
  };
  size_t Home(uint32_t key) const { return (key * 2654435761u) >> shift_; }
  void Grow();

  std::vector<Slot> slots_;  // a power of two
  uint32_t shift_ = 32;      // 32 less the bits of the slot count
  size_t count_ = 0;
};
