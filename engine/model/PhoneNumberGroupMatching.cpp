/*
 * Recognises a phone number that a page splits over neighbouring inputs, and fits stored numbers
 * to such a split. ApplyGroupPattern walks the inputs from the given index, turns their types into
 * a dash-joined signature and looks it up among the patterns. The pattern found sits in
 * matchedPattern_, where SpecialiseUntypedTokens may rewrite it before AssignPatternParts writes
 * its types back to the inputs; that order matters, because the types come from the rewritten
 * text. The static functions work on pattern and value strings alone and touch no matcher state.
 */
#include "engine/model/PhoneNumberGroupMatching.h"

#include <algorithm>
#include <vector>

#include "framework/CatchConvention.h"
#include "engine/model/FieldGroupType.h"
#include "engine/model/InputElementImpl.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("C1F84B62-3E97-4D0A-B25C-8E6A0F47D913");

constexpr uint32_t kCountryCode = 59, kAreaCode = 60, kExtension = 61;
// repeatedCode counts up before comparing, so two repeats of a code can stay parts and the third
// becomes untyped.
constexpr uint32_t kMaxCodeRepeats = 3;
constexpr uint32_t kFarLabelCode = 5;
constexpr size_t kMaxUntypedPositions = 10;

struct TokenType {
  const char16_t* token;
  uint32_t dataType;
};
constexpr TokenType kTokenTypes[] = {
    {u"pncc", 59},  {u"pnac", 60},   {u"pne", 61},    {u"pn", 62},     {u"pn2", 125},   {u"pn3", 126},
    {u"pn4", 127},  {u"pnw", 63},    {u"pnw2", 130},  {u"pnw3", 131},  {u"pnw4", 132},  {u"pnc", 67},
    {u"pnc2", 150}, {u"pnc3", 151},  {u"pnc4", 152},  {u"pnh", 65},    {u"pnh2", 140},  {u"pnh3", 141},
    {u"pnh4", 142}, {u"pnf", 66},    {u"pnf2", 145},  {u"pnf3", 146},  {u"pnf4", 147},  {u"pnwf", 64},
    {u"pnwf2", 135}, {u"pnwf3", 136}, {u"pnwf4", 137},
};

// The kind's prefix that replaces a generic block's "pn".
std::u16string_view KindPrefix(uint32_t groupType) {
  switch (groupType) {
    case GROUP_TYPE_PHONE_NUMBER_WORK: return u"pnw";
    case GROUP_TYPE_PHONE_NUMBER_HOME: return u"pnh";
    case GROUP_TYPE_PHONE_NUMBER_FAX: return u"pnf";
    case GROUP_TYPE_PHONE_NUMBER_WORK_FAX: return u"pnwf";
    // Group types not listed fall to "pnc"; ApplyGroupPattern keeps the generic type away from
    // here by not specialising it at all.
    default: return u"pnc";
  }
}

std::u16string_view StripDashes(std::u16string_view text) {
  while (!text.empty() && text.front() == u'-') text.remove_prefix(1);
  while (!text.empty() && text.back() == u'-') text.remove_suffix(1);
  return text;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool IsPhoneNumberType(uint32_t dataType) { return dataType >= 62 && dataType <= 67; }
bool IsPhonePartType(uint32_t dataType) { return dataType >= 59 && dataType <= 61; }
bool CPhoneNumberGroupMatching::IsPhoneDataType(uint32_t dataType) { return dataType >= 59 && dataType <= 67; }

CPhoneNumberGroupMatching::CPhoneNumberGroupMatching() = default;

CPhoneNumberGroupMatching::~CPhoneNumberGroupMatching() = default;

uint32_t CPhoneNumberGroupMatching::DataTypeForToken(const std::u16string& token) const {
  // One table for every matcher: a detection makes a matcher each time.
  static const std::map<std::u16string, uint32_t, std::less<>> kTypes = [] {
    std::map<std::u16string, uint32_t, std::less<>> types;
    for (const TokenType& entry : kTokenTypes) types.emplace(entry.token, entry.dataType);
    return types;
  }();
  auto found = kTypes.find(token);
  return found != kTypes.end() ? found->second : 0;
}

HRESULT CPhoneNumberGroupMatching::ApplyGroupPattern(IElementCollection* group, IStringCollection* patterns, uint8_t,
                                                     uint32_t* index) {
  if (!group || !patterns || !index) return E_INVALIDARG;
  CComBSTR first;
  if (FAILED(patterns->GetAt(0, &first)) || !first) return E_FAIL;
  // The first pattern caps the run: with two separators in it, at most three inputs are taken,
  // even if a later pattern is longer.
  uint32_t parts = CountSeparators(first.View()) + 1;
  ClearClaimedTypes();
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count < 2 || count <= *index) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    std::u16string signature;
    CComPtr<IInputElement> firstInput;
    bool countryCodeSeen = false, untokened = false;
    uint32_t previousType = 0, repeats = 0;
    int64_t previousRight = 0;
    for (uint32_t i = *index; i < count; ++i) {
      CComPtr<IInputElement> input = InputAt(group, i);
      if (!input) continue;
      if (!IsGroupableInput(input.Get())) break;
      uint32_t dataType = input->GetFieldType(nullptr);
      // Type 0 is an input not yet typed, which may still join; a known type outside the phone
      // range ends the run.
      if (dataType != 0 && !IsPhoneDataType(dataType)) break;
      if (dataType == kCountryCode) countryCodeSeen = true;
      RECT rect{};
      input->GetRect(&rect);
      bool keep = true;
      enum class Next { Part, Distance } next = Next::Part;
      // A repeated code: a part while few and labelled near, else an untyped box.
      auto repeatedCode = [&] {
        // A repeat turned untyped leaves previousType at the code's type (keep is false), so a
        // further box of that code still counts as a repeat. It also has to pass the distance
        // test, which a repeat kept as a part does not.
        ++repeats;
        if (repeats < kMaxCodeRepeats && input->GetLabelPosition(nullptr) != kFarLabelCode) return Next::Part;
        dataType = 0;
        keep = false;
        return Next::Distance;
      };
      // The first input has no neighbour to compare with, so it passes without the order and
      // distance rules.
      if (i == *index) {
        firstInput = input;
      } else if (dataType == kCountryCode) {
        if (previousType != kCountryCode) break;
        next = repeatedCode();
      } else if (dataType == kAreaCode) {
        if (previousType == 0) {
          // After an untyped box an area code fits only as the second input with no country code
          // before it: "x-pnac" goes on, "pncc-x-pnac" stops before the area code.
          if (countryCodeSeen || i != *index + 1) break;
          repeats = 0;
        } else {
          if (i != *index + 1 && previousType != kCountryCode && previousType != kAreaCode) break;
          if (previousType == kAreaCode)
            next = repeatedCode();
          else
            repeats = 0;
        }
      } else if (dataType != kExtension) {
        // An extension stays a part, so it may stand further away than maxGap_.
        next = Next::Distance;  // untyped or a number
      }
      // 64 bits: the edges of a page's rectangles may lie anywhere in 32 bits.
      const int64_t gap = int64_t{rect.left} - previousRight;
      // An input on a lower row that starts left of the previous one has a negative gap and
      // passes: left 20 after right 400 gives -380.
      if (next == Next::Distance && gap > int64_t{maxGap_}) break;
      bool repeat = false;
      // A code needs a claim, and a refused claim ends the run. A close neighbour of the same type
      // skips the claim and enters the signature with the token for type 0 instead of its own.
      if (IsPhonePartType(dataType)) {
        if (i > *index && dataType == previousType && gap < int64_t{maxGap_})
          repeat = true;
        else if (!ClaimDataType(dataType))
          break;
      }
      std::u16string token;
      if (!TokenForDataType(repeat ? 0 : dataType, &token)) {
        token.assign(1, u'x');
        untokened = true;
      }
      if (!signature.empty()) signature += u'-';
      signature += token;
      if (--parts == 0 || dataType == kExtension) break;  // the extension closes a number
      if (keep) previousType = dataType;
      previousRight = rect.right;
    }
    matchedPattern_.clear();
    HRESULT hr = FindPattern(patterns, signature, &matchedPattern_);
    if (!matchedPattern_.empty() && WideStartsWithIgnoreCase(matchedPattern_, u"na-na")) {
      matchedPattern_.clear();  // the language has no split phone numbers
      hr = E_FAIL;
    }
    if (!matchedPattern_.empty() && untokened && groupType_ != GROUP_TYPE_PHONE_NUMBER)
      SpecialiseUntypedTokens(signature);
    // Counted on the signature, since the index moves by what was walked even when no pattern
    // matched. Three adjacent inputs starting at 4 give two separators and leave the index at 6,
    // the run's last input and not the one after it.
    const uint32_t separators = CountSeparators(signature);
    if (!matchedPattern_.empty()) {
      hr = AssignPatternParts(group, *index, matchedPattern_);
      if (SUCCEEDED(hr) && firstInput)
        if (auto* model = dynamic_cast<CInputElementImpl*>(firstInput.Get()))
          model->SetSpan(groupType_, separators + 1);
    }
    *index += separators;
    return hr;
  });
}

std::u16string CPhoneNumberGroupMatching::SpecialiseNumberToken(std::u16string_view piece, uint32_t groupType) {
  // The comparison is exact: "pn3" in a fax group becomes "pnf" plus "3", while "pnac" or an
  // already specific "pnw2" passes through.
  for (std::u16string_view generic : {u"pn", u"pn2", u"pn3", u"pn4"})
    if (piece == generic) return std::u16string(KindPrefix(groupType)) + std::u16string(piece.substr(2));
  return std::u16string(piece);
}

// Relies on the signature and the matched pattern having their pieces at the same positions. In a
// Home run, "pnac-x-x" matched to "pnac-pn-pn2" gives "pnac-pnh-pnh2". The rebuilt text replaces
// matchedPattern_ only once complete, so an exception midway leaves the pattern as it was found.
HRESULT CPhoneNumberGroupMatching::SpecialiseUntypedTokens(const std::u16string& signature) {
  RunGuardedVoid(kTraceId, 2, [&] {
    std::vector<size_t> positions;
    const std::vector<std::u16string_view> tokens = PatternPieces(signature);
    for (size_t i = 0; i < tokens.size() && positions.size() < kMaxUntypedPositions; ++i)
      if (WideEqualsIgnoreCase(tokens[i], u"x")) positions.push_back(i);
    if (positions.empty()) return;
    std::u16string rebuilt;
    const std::vector<std::u16string_view> pieces = PatternPieces(matchedPattern_);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (!rebuilt.empty()) rebuilt += u'-';
      const bool untyped = std::find(positions.begin(), positions.end(), i) != positions.end();
      rebuilt += untyped ? SpecialiseNumberToken(pieces[i], groupType_) : std::u16string(pieces[i]);
    }
    if (rebuilt != matchedPattern_) matchedPattern_ = std::move(rebuilt);
  });
  return S_OK;
}

HRESULT CPhoneNumberGroupMatching::AssignPatternParts(IElementCollection* group, uint32_t start,
                                                      const std::u16string& pattern) {
  if (!group) return E_INVALIDARG;
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count < 2 || count <= start) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 3, [&]() -> HRESULT {
    uint32_t next = start;
    // Piece k goes to the input at start + k; pieces beyond the end of the group are dropped.
    for (std::u16string_view piece : PatternPieces(pattern)) {
      if (next >= count) break;
      CComPtr<IInputElement> input = InputAt(group, next++);
      if (!input) continue;
      if (const uint32_t dataType = DataTypeForToken(std::u16string(piece))) input->SetFieldType(dataType);
    }
    return S_OK;
  });
}

HRESULT CPhoneNumberGroupMatching::NormalizePhonePattern(const char16_t* pattern, std::u16string* result) {
  if (!pattern || !result) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    std::u16string rebuilt;
    for (std::u16string_view piece : PatternPieces(pattern)) {
      std::u16string text(piece);
      // Codes are left out because "pncc" contains "pnc" and would shrink to "pnc". The order of
      // the kinds matters too: "pnwf3" becomes "pnf3" through "pnw" and then "pn3" through "pnf",
      // which therefore has to come later.
      if (!WideEqualsIgnoreCase(piece, u"pncc") && !WideEqualsIgnoreCase(piece, u"pnac") &&
          !WideEqualsIgnoreCase(piece, u"pne"))
        for (std::u16string_view kind : {u"pnw", u"pnwf", u"pnh", u"pnf", u"pnc"}) ReplaceAll(text, kind, u"pn");
      if (!rebuilt.empty()) rebuilt += u'-';
      rebuilt += text;
    }
    *result = std::move(rebuilt);
    return S_OK;
  });
}

HRESULT CPhoneNumberGroupMatching::ExtractDigits(const char16_t* text, std::u16string* digits) {
  if (!text || !digits) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    std::u16string kept;
    // Only ASCII digits count: "+1 (23)" gives "123", and digits of other scripts are dropped.
    for (const char16_t* c = text; *c; ++c)
      if (*c >= u'0' && *c <= u'9') kept += *c;
    *digits = std::move(kept);
    return S_OK;
  });
}

HRESULT CPhoneNumberGroupMatching::AdaptValueToPattern(const char16_t* target, const char16_t* source,
                                                       std::u16string* value) {
  if (!target || !source || !*source || !value || value->empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 6, [&]() -> HRESULT {
    std::u16string& v = *value;
    // `work` is the part of the target not yet matched, `pos` the place reached in the value, and
    // `d` the next dash from there, or -1 when none is left. For target "pnac-pn" and source
    // "pncc-pnac-pn", "1-425-5550100" loses "1-" and ends as "425-5550100".
    std::u16string_view work = target;
    int64_t pos = 0;
    auto dropHead = [&](size_t length) { work = StripDashes(work.substr(std::min(length, work.size()))); };
    // V without the component that starts at pos: V[0, pos) + V[d + 1, end).
    auto cut = [&](int64_t d) { v = v.substr(0, size_t(pos)) + v.substr(size_t(d) + 1); };
    for (std::u16string_view piece : PatternPieces(source)) {
      int64_t d = -1;
      if (pos >= 0 && size_t(pos) <= v.size())
        if (const size_t found = v.find(u'-', size_t(pos)); found != std::u16string::npos) d = int64_t(found);
      const bool code = piece == u"pncc" || piece == u"pnac" || piece == u"pne";
      const bool head = work.substr(0, piece.size()) == piece;
      if (code) {
        if (head) {
          dropHead(piece.size());
          pos = d + 1;
        } else if (d == -1) {
          if (const size_t dash = v.find(u'-'); dash != std::u16string::npos) {
            v.resize(dash);
            break;
          }
        } else {
          cut(d);
        }
        continue;
      }
      if (head) {
        dropHead(piece.size());
        // Left on the dash, not behind it, so that cutting a following block the target lacks
        // removes that dash alone: with target "pnac-pn" and source "pnac-pn-pn2", "425-555-0100"
        // becomes "425-5550100".
        pos = d;
      } else if (d == -1) {
        // The last component is what the target lacks: keep what came before it (taking V whole
        // again here would type its digits twice).
        if (pos > 0) {
          v.resize(std::min(size_t(pos), v.size()));
          while (!v.empty() && v.back() == u'-') v.pop_back();
          break;
        }
        pos = 0;
      } else {
        cut(d);
        pos = d + 1;
      }
      // -1 means the block just matched was the value's last, so later source pieces have nothing
      // to act on.
      if (pos == -1 || pos > int64_t(v.size())) break;
    }
    return S_OK;
  });
}
