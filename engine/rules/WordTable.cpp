#include "engine/rules/WordTable.h"

bool CWordTable::Insert(uint32_t key, uint32_t value) {
  if (key == 0 || Contains(key)) return false;
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key != 0) continue;
    slots_[i] = Slot{key, value};
    ++count_;
    return true;
  }
}

uint32_t CWordTable::Find(uint32_t key) const {
  if (key == 0 || slots_.empty()) return 0;
  const size_t mask = slots_.size() - 1;
  // Never full, so an empty slot ends every search.
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].value;
    if (slots_[i].key == 0) return 0;
  }
}

bool CWordTable::Contains(uint32_t key) const {
  if (key == 0 || slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return true;
    if (slots_[i].key == 0) return false;
  }
}

void CWordTable::Grow() {
  const size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<Slot> old(size);
  old.swap(slots_);
  shift_ = 32;
  for (size_t n = size; n > 1; n >>= 1) --shift_;
  const size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.key == 0) continue;
    size_t i = Home(slot.key);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}
