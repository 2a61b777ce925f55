/*
 * Maps tag names to element types and category bits to text. The tag table is sorted into buckets
 * by name length at compile time, so a lookup goes straight to the names of its own length and
 * compares two 64-bit words per name. Both tag lookups end in the padded one; the string form
 * first copies its tag into a zero-filled buffer.
 */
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

// Tags are named as caseless words, by the names of their own length only.
constexpr size_t kLongestTag = kPaddedTagUnits;
static_assert(kLongestTag <= CaselessWords::kUnits);

// The table's entries by tag length, in table order: a tag is compared with the names of its
// own length only.
struct TagsOfLength {
  // Entries from this index on are unused zeros with an empty mask, which would match every tag,
  // so a search must stop here.
  uint8_t count = 0;
  CaselessWords words[std::size(kTagTypes)]{};
  ElementType types[std::size(kTagTypes)]{};
};

constexpr auto kTagsByLength = [] {
  std::array<TagsOfLength, kLongestTag + 1> byLength{};
  for (const TagType& entry : kTagTypes) {
    // A listed name longer than kLongestTag makes at() throw, which in a constant expression stops
    // the build.
    TagsOfLength& bucket = byLength.at(entry.tag.size());
    bucket.words[bucket.count] = CaselessWordsOf(entry.tag);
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
  // Copies all 16 bytes whatever the length, hence the need for eight readable units. For "td" the
  // masks keep two units and the second word compares as 0 == 0, so leftovers past the tag do no
  // harm.
  std::memcpy(words, units, sizeof(words));
  const TagsOfLength& candidates = kTagsByLength[length];
  for (uint8_t at = 0; at < candidates.count; ++at) {
    if (candidates.words[at].Matches(words)) return candidates.types[at];
  }
  return ElementType::Other;
}

ElementType ElementTypeForTag(std::u16string_view tag) {
  // The length must be checked before the copy, which would otherwise overrun the buffer.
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
      // Names follow table order, not bit order: 0x280 gives "PartialChangePasswordPage,
      // RegistrationPage".
      for (const VocabularyName& name : kPageCategoryNames) {
        if (!(bits & name.value)) continue;
        if (!text.empty()) text += u", ";
        text += name.name;
      }
    }
    // Swapped in only once complete, so a failed allocation leaves the caller's string as it was.
    out.swap(text);
    return S_OK;
  });
}
