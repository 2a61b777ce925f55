#include "engine/rules/WordTable.h"

#include <algorithm>

namespace {
constexpr uint32_t kFilterBitsPerSlotLog = 2;
}  // namespace

bool CWordTable::Insert(uint32_t key, uint32_t value) {
  if (key == 0 || Contains(key)) return false;
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key != 0) continue;
    slots_[i] = Slot{key, value};
    const uint32_t bit = FilterBit(key);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
    ++count_;
    return true;
  }
}

uint32_t CWordTable::FindInSlots(uint32_t key) const {
  // Past the filter the table has slots. Never full, so an empty slot ends every search (and key
  // 0 finds an empty slot's value 0).
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].value;
    if (slots_[i].key == 0) return 0;
  }
}

bool CWordTable::Contains(uint32_t key) const {
  if (key == 0 || !MayHold(key)) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return true;
    if (slots_[i].key == 0) return false;
  }
}

void CWordTable::Grow() {
  const size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<Slot> old(size);
  // The filter grows with the table (a word of bits at the least).
  const size_t filterBits = std::max<size_t>(64, size << kFilterBitsPerSlotLog);
  std::vector<uint64_t> filter(filterBits / 64);
  old.swap(slots_);
  filter_.swap(filter);
  shift_ = 32;
  for (size_t n = size; n > 1; n >>= 1) --shift_;
  filterShift_ = 32;
  for (size_t n = filterBits; n > 1; n >>= 1) --filterShift_;
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.key == 0) continue;
    size_t i = Home(slot.key);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = slot;
    const uint32_t bit = FilterBit(slot.key);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}
