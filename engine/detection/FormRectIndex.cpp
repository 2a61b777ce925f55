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
  for (int64_t band = first; band <= last; ++band) bands_[band].push_back(Entry{rect, position});
}

void CFormRectIndex::Clear() {
  bands_.clear();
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
  const auto band = bands_.find(int64_t{RectCentreY(rect)} >> kBandShift);
  if (band == bands_.end()) return best;
  for (const Entry& entry : band->second) {
    if (entry.position >= best) break;
    if (Holds(entry.rect, rect)) return entry.position;
  }
  return best;
}
