#include "engine/model/ElementVocabulary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "framework/CatchConvention.h"

namespace {

constexpr GUID kTraceId = MakeGuid("19434618-D9A5-4D68-894B-CA9969A871A2");

struct TagType {
  std::u16string_view tag;
  ElementType type;
};

constexpr TagType kTagTypes[] = {
    {u"LABEL", ElementType::Label},     {u"B", ElementType::Label},         {u"TD", ElementType::TableCell},
    {u"TH", ElementType::TableCell},    {u"EM", ElementType::Emphasis},     {u"STRONG", ElementType::Emphasis},
    {u"H1", ElementType::Emphasis},     {u"H2", ElementType::Emphasis},     {u"H3", ElementType::Emphasis},
    {u"H4", ElementType::Emphasis},     {u"H5", ElementType::Emphasis},     {u"H6", ElementType::Emphasis},
    {u"TR", ElementType::TableRow},     {u"INPUT", ElementType::Input},     {u"TEXTAREA", ElementType::TextArea},
    {u"BUTTON", ElementType::Button},   {u"IMG", ElementType::Image},       {u"SELECT", ElementType::Select},
    {u"A", ElementType::Link},          {u"DIV", ElementType::Container},   {u"SPAN", ElementType::Container},
    {u"OPTION", ElementType::Option},   {u"FORM", ElementType::Form},       {u"FIELDSET", ElementType::FieldSet},
};

// A name of at most kLongestTag units as two words of four units each, the first unit lowest,
// as a copy of the name into them lays it out. A listed name's letters match in either case: the
// mask drops the case bit at their places only, so a digit or a unit past ASCII must be itself.
// Places past the name are masked out: a tag is compared with names of its own length only.
constexpr size_t kLongestTag = kPaddedTagUnits;
struct TagWords {
  uint64_t key[2]{};
  uint64_t mask[2]{};
};

constexpr TagWords WordsOf(std::u16string_view tag) {
  TagWords words;
  for (size_t i = 0; i < kLongestTag; ++i) {
    const char16_t c = i < tag.size() ? tag[i] : u'\0';
    const bool letter = c >= u'A' && c <= u'Z';
    const int shift = static_cast<int>(16 * (i % 4));
    words.key[i / 4] |= static_cast<uint64_t>(c) << shift;
    const uint64_t unitMask = i >= tag.size() ? 0 : letter ? 0xFFDF : 0xFFFF;
    words.mask[i / 4] |= unitMask << shift;
  }
  return words;
}

// The table's entries by tag length, in table order: a tag is compared with the names of its
// own length only.
struct TagsOfLength {
  uint8_t count = 0;
  TagWords words[std::size(kTagTypes)]{};
  ElementType types[std::size(kTagTypes)]{};
};

constexpr auto kTagsByLength = [] {
  std::array<TagsOfLength, kLongestTag + 1> byLength{};
  for (const TagType& entry : kTagTypes) {
    TagsOfLength& bucket = byLength.at(entry.tag.size());
    bucket.words[bucket.count] = WordsOf(entry.tag);
    bucket.types[bucket.count++] = entry.type;
  }
  return byLength;
}();

static_assert(std::endian::native == std::endian::little, "a copied name's first unit is its words' lowest");
static_assert(std::all_of(std::begin(kTagTypes), std::end(kTagTypes), [](const TagType& entry) {
  return std::all_of(entry.tag.begin(), entry.tag.end(),
                     [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); });
}));

}  // namespace

ElementType ElementTypeForPaddedTag(const char16_t* units, size_t length) {
  // Every element of a page asks: the tag is compared a word at a time, letters without regard
  // to case.
  if (length == 0 || length > kLongestTag) return ElementType::Other;
  uint64_t words[2];
  std::memcpy(words, units, sizeof(words));
  const TagsOfLength& candidates = kTagsByLength[length];
  for (uint8_t at = 0; at < candidates.count; ++at) {
    const TagWords& name = candidates.words[at];
    if ((words[0] & name.mask[0]) == name.key[0] && (words[1] & name.mask[1]) == name.key[1])
      return candidates.types[at];
  }
  return ElementType::Other;
}

ElementType ElementTypeForTag(std::u16string_view tag) {
  if (tag.empty() || tag.size() > kLongestTag) return ElementType::Other;
  char16_t units[kLongestTag] = {};
  std::copy(tag.begin(), tag.end(), units);
  return ElementTypeForPaddedTag(units, tag.size());
}

HRESULT PageCategoryToString(uint32_t bits, std::u16string& out) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&] {
    std::u16string text;
    if (bits == PAGE_CATEGORY_INVALID) {
      text = u"Invalid";
    } else {
      for (const VocabularyName& name : kPageCategoryNames) {
        if (!(bits & name.value)) continue;
        if (!text.empty()) text += u", ";
        text += name.name;
      }
    }
    out.swap(text);
    return S_OK;
  });
}
