/*
 * Keeps its own copy of the sheet payload with an index of where each text lies, and decodes a
 * text into a new string on each request. Parse checks and records the entries one after another,
 * then FileByKey sorts and thins the index, which the lookups need for their binary search. When
 * an entry is damaged, Parse fails but leaves the entries before it filed.
 */
#include "engine/rules/DataSheet.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "engine/rules/PayloadReader.h"
#include "engine/rules/RulesFile.h"

namespace {
constexpr GUID kTraceId = MakeGuid("7B7D163D-8F12-44FC-8C78-B9E81AD62E5B");
}

HRESULT CDataSheet::Parse(const uint8_t* payload, size_t size, ISheetRowSink* rowSink, bool /*numericNames*/) {
  if (!payload || !rowSink) return E_INVALIDARG;
  entries_.clear();
  if (!RunGuardedVoid(kTraceId, 1, [&] {
        payload_.reset(new uint8_t[size ? size : 1]);
        std::copy_n(payload, size, payload_.get());
        payloadSize_ = size;
      }))
    return E_OUTOFMEMORY;
  CPayloadReader reader(payload_.get(), size);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return E_FAIL;
  // Each entry takes at least its two words.
  RunGuardedVoid(kTraceId, 1, [&] { entries_.reserve(std::min<size_t>(count, size / 8)); });
  uint32_t entry = 0;
  for (; entry < count && !reader.AtEnd(); ++entry) {
    const bool read = RunGuarded(false, kTraceId, 1, [&]() -> bool {
      uint32_t key = 0, word = 0;
      if (!reader.ReadU32(key) || !reader.ReadU32(word)) return false;
      const bool eightBit = (word & rules_file::kTextEightBit) != 0;
      const uint32_t length = word & rules_file::kTextLengthMask;
      // What reading the text would refuse is refused now, with its traces.
      if (length == 0 || length >= 0x80000000u || SheetStringBytes(eightBit, length) > reader.Remaining()) {
        // Called for its traces alone: the string is dropped and the entry refused.
        CComBSTR text;
        ReadSheetString(eightBit, length, reader.Here(), reader.Remaining(), &text);
        return false;
      }
      // Counted from the start of the kept copy. The first text lies at 12: four bytes of count,
      // four of key, four of text word.
      const size_t offset = static_cast<size_t>(reader.Here() - payload_.get());
      reader.Skip(SheetStringBytes(eightBit, length));
      entries_.push_back(Text{key, length, offset, eightBit});
      return true;
    });
    if (!read) {
      KV_TRACE_ERROR(kTraceId, 3, entry + 1);
      FileByKey();  // the entries read so far still answer
      return E_FAIL;
    }
  }
  if (!FileByKey()) return E_OUTOFMEMORY;
  // A count of 3 over a payload that ends after two entries gives E_FAIL, as do bytes after the
  // last entry; the index is filed by then.
  return entry == count && reader.AtEnd() ? S_OK : E_FAIL;
}

bool CDataSheet::FileByKey() {
  return RunGuardedVoid(kTraceId, 4, [&] {
    // Filed by key in one list; of two entries of one key the first of the file stays.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Text& a, const Text& b) { return a.key < b.key; });
    // Keys 5, 5, 9: the second 5 is traced and passed over, 9 moves into its slot, and the erase
    // cuts the one slot left over.
    auto kept = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (kept != entries_.begin() && (kept - 1)->key == it->key) {
        KV_TRACE_WARNING(kTraceId, 2, it->key);
        continue;
      }
      *kept++ = *it;
    }
    entries_.erase(kept, entries_.end());
  });
}

HRESULT CDataSheet::GetByName(std::u16string_view name, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  const uint32_t key = HashSheetName(name);
  if (name.empty() || key == 0) return E_INVALIDARG;
  return GetByHash(key, text);
}

HRESULT CDataSheet::GetByHash(uint32_t key, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (key == 0) return E_INVALIDARG;
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Text& entry, uint32_t wanted) { return entry.key < wanted; });
  // lower_bound stops at the first key not below the wanted one, which may be a larger key.
  if (it == entries_.end() || it->key != key) return E_INVALIDARG;
  const Text& at = *it;
  return ReadSheetString(at.eightBit, at.length, payload_.get() + at.offset, payloadSize_ - at.offset, text);
}
