#include "engine/model/ElementVocabulary.h"

#include <algorithm>
#include <array>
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

// A name of at most kLongestTag ASCII units as one number, a unit a byte, upper case: two names
// of one length are equal when their numbers are.
constexpr size_t kLongestTag = 8;
constexpr uint64_t TagKey(std::u16string_view tag) {
  uint64_t key = 0;
  for (size_t i = 0; i < tag.size(); ++i) key |= static_cast<uint64_t>(tag[i]) << (8 * i);
  return key;
}

// The table's entries by tag length, in table order: a tag is compared with the names of its
// own length only.
struct TagsOfLength {
  uint8_t count = 0;
  uint64_t keys[std::size(kTagTypes)]{};
  ElementType types[std::size(kTagTypes)]{};
};

constexpr auto kTagsByLength = [] {
  std::array<TagsOfLength, kLongestTag + 1> byLength{};
  for (const TagType& entry : kTagTypes) {
    TagsOfLength& bucket = byLength.at(entry.tag.size());
    bucket.keys[bucket.count] = TagKey(entry.tag);
    bucket.types[bucket.count++] = entry.type;
  }
  return byLength;
}();

static_assert(std::all_of(std::begin(kTagTypes), std::end(kTagTypes), [](const TagType& entry) {
  return std::all_of(entry.tag.begin(), entry.tag.end(),
                     [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); });
}));

}  // namespace

ElementType ElementTypeForTag(std::u16string_view tag) {
  // Every element of a page asks: the tag becomes one number, its ASCII letters in upper case;
  // any other unit past ASCII names no listed tag.
  if (tag.size() > kLongestTag) return ElementType::Other;
  uint64_t key = 0;
  for (size_t i = 0; i < tag.size(); ++i) {
    char16_t c = tag[i];
    if (c >= 0x80) return ElementType::Other;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    key |= static_cast<uint64_t>(c) << (8 * i);
  }
  const TagsOfLength& candidates = kTagsByLength[tag.size()];
  for (uint8_t at = 0; at < candidates.count; ++at)
    if (candidates.keys[at] == key) return candidates.types[at];
  return ElementType::Other;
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
