#include "engine/detection/FormRectIndex.h"

void CFormRectIndex::Add(const RECT& rect, size_t position) {
  // A form holding its own centre holds an equal rectangle through the centre as well, so the
  // band of the element's centre finds it; any other is tried by both rules every time.
  const int64_t first = int64_t{rect.top} >> kBandShift;
  const int64_t last = (int64_t{rect.bottom} - 1) >> kBandShift;
  if (!PtInRect(rect, RectCentreX(rect), RectCentreY(rect)) || last - first >= kMaxBands) {
    everywhere_.push_back(Entry{rect, position});
    return;
  }
  for (int64_t band = first; band <= last; ++band) Append(band, Entry{rect, position});
}

void CFormRectIndex::Append(int64_t band, const Entry& entry) {
  // Past what a chain can number, a form is tried everywhere, which answers the same.
  if (nodes_.size() >= kEnd) {
    everywhere_.push_back(entry);
    return;
  }
  Chain* chain = nullptr;
  if (band >= 0 && band < kTableBands) {
    if (static_cast<size_t>(band) >= table_.size()) table_.resize(static_cast<size_t>(band) + 1);
    chain = &table_[static_cast<size_t>(band)];
  } else {
    chain = &others_[band];
  }
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(Node{entry, kEnd});
  if (chain->last == kEnd) chain->first = at;
  else nodes_[chain->last].next = at;
  chain->last = at;
}

const CFormRectIndex::Chain* CFormRectIndex::ChainOf(int64_t band) const {
  if (band >= 0 && band < kTableBands)
    return static_cast<size_t>(band) < table_.size() ? &table_[static_cast<size_t>(band)] : nullptr;
  const auto found = others_.find(band);
  return found == others_.end() ? nullptr : &found->second;
}

void CFormRectIndex::Clear() {
  table_.clear();
  others_.clear();
  nodes_.clear();
  everywhere_.clear();
}

size_t CFormRectIndex::FirstHolding(const RECT& rect) const {
  size_t best = kNone;
  // Both lists run in position order: the first holder of each is its best.
  for (const Entry& entry : everywhere_)
    if (Holds(entry.rect, rect)) {
      best = entry.position;
      break;
    }
  const Chain* chain = ChainOf(int64_t{RectCentreY(rect)} >> kBandShift);
  if (!chain) return best;
  for (uint32_t at = chain->first; at != kEnd; at = nodes_[at].next) {
    const Entry& entry = nodes_[at].entry;
    if (entry.position >= best) break;
    if (Holds(entry.rect, rect)) return entry.position;
  }
  return best;
}
