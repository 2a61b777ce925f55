/*
 * Types the inputs of a split-up person's name. ApplyGroupPattern walks a group from the caller's
 * index, ends the run at the first input that cannot belong to the same name, and passes the
 * signature built on the way to CompleteRun. AssignPatternParts works from a chosen pattern
 * instead, turning its pieces into data types for inputs that don't yet hold a name part.
 */
#include "engine/model/NameGroupMatching.h"

#include "framework/CatchConvention.h"
#include "engine/model/FieldDataType.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("8F2C6A10-4E7B-4B35-A9D1-63E0C5B27F94");

constexpr uint32_t kWholeName = 13, kPhoneticName = 19, kRomanName = 23;

bool IsBesideCode(uint32_t code) { return code == 3 || code == 5; }

struct PieceType {
  std::u16string_view piece;
  uint32_t dataType;
};
constexpr PieceType kPieceTypes[] = {{u"p", 17}, {u"s", 18}, {u"fn", 14}, {u"mn", 16}, {u"ln", 15}};

}  // namespace

bool CNameGroupMatching::IsNameDataType(uint32_t dataType) { return ::IsNameDataType(dataType); }

HRESULT CNameGroupMatching::ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t,
                                              uint32_t* index) {
  if (!group || !patterns || !index) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0 || count <= *index) return E_FAIL;
  CComBSTR first;
  if (FAILED(patterns->GetAt(0, &first)) || !first) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    // The first pattern alone bounds the run: with four separators in it, at most five inputs are
    // taken. Null inputs are skipped without using up a part.
    uint32_t parts = CountSeparators(first.View()) + 1;
    // Claims outlive a call, so those of an earlier run must go or they would end this one early.
    ClearClaimedTypes();
    std::u16string signature;
    bool isFirst = true, namePartSeen = false;
    uint32_t firstType = 0, previousCode = 0;
    RECT previousRect{};
    CComPtr<IInputElement> firstInput;
    for (uint32_t i = *index; i < count; ++i) {
      CComPtr<IInputElement> input = InputAt(group, i);
      if (!input) continue;
      if (!IsGroupableInput(input.Get())) break;
      if (isFirst) firstInput = input;
      const uint32_t dataType = input->GetFieldType(nullptr);
      // Title and suffix don't set the flag, so a leading title can still be followed by the name
      // parts.
      if (dataType != DATA_TYPE_NAME_PREFIX && dataType != DATA_TYPE_NAME_SUFFIX && IsNameDataType(dataType))
        namePartSeen = true;
      if (namePartSeen && dataType == DATA_TYPE_NAME_PREFIX) break;  // a title after a part starts another name
      const uint32_t code = input->GetLabelPosition(nullptr);
      RECT rect{};
      input->GetRect(&rect);
      if (dataType == kWholeName) {
        // 64 bits: the edges of a page's rectangles may lie anywhere in 32 bits.
        if (firstType == kWholeName && !isFirst && int64_t{rect.left} - int64_t{previousRect.right} > int64_t{maxGap_}) {
          // Only a gap to the right counts: from a right edge of 300 to a left edge of 20 is -280,
          // so a box wrapped to the next row stays in the run.
          bool labelsKeepPlace = false;
          if (IsBesideCode(previousCode))
            labelsKeepPlace = IsBesideCode(code);
          else if (previousCode == 9 || previousCode == 10)
            labelsKeepPlace = code == 10 || code == 12;
          if (!labelsKeepPlace) break;
        }
      } else if (dataType != 0 && dataType != kPhoneticName && dataType != kRomanName) {
        // Untyped, whole, phonetic and roman names skip the claim and may therefore repeat within
        // a run.
        if (!IsNameDataType(dataType) || !ClaimDataType(dataType)) break;
      }
      std::u16string token;
      // A type without a token still holds its place in the signature, as "x".
      if (!TokenForDataType(dataType, &token)) token.assign(1, u'x');
      if (!signature.empty()) signature += u'-';
      signature += token;
      if (--parts == 0) break;
      if (isFirst) firstType = dataType;
      previousCode = code;
      isFirst = false;
      previousRect = rect;
    }
    return CompleteRun(group, patterns, signature, firstInput.Get(), index);
  });
}

HRESULT CNameGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start, const std::u16string& pattern) {
  return AssignPieces(group, start, pattern, [](std::u16string_view piece, IInputElement* input) {
    uint32_t dataType = input->GetFieldType(nullptr);
    if (IsNameDataType(dataType)) return std::optional<uint32_t>();  // a typed part keeps its type and language
    const std::u16string lower = ToLowerWide(piece);
    // A piece not in the table leaves the input's present type as the answer; "FN" matches as "fn"
    // and gives 14.
    for (const PieceType& entry : kPieceTypes)
      if (lower == entry.piece) dataType = entry.dataType;
    return std::optional<uint32_t>(dataType);
  });
}
