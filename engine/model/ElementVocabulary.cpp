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

// The table's entries by tag length, in table order: a tag is compared with the names of its
// own length only.
constexpr size_t kLongestTag = 8;
struct TagsOfLength {
  uint8_t count = 0;
  uint8_t entries[std::size(kTagTypes)]{};
};

constexpr auto kTagsByLength = [] {
  std::array<TagsOfLength, kLongestTag + 1> byLength{};
  for (size_t i = 0; i < std::size(kTagTypes); ++i) {
    TagsOfLength& bucket = byLength.at(kTagTypes[i].tag.size());
    bucket.entries[bucket.count++] = static_cast<uint8_t>(i);
  }
  return byLength;
}();

}  // namespace

ElementType ElementTypeForTag(std::u16string_view tag) {
  // Every element of a page asks: compared in place, ASCII letters without regard to case.
  if (tag.size() > kLongestTag) return ElementType::Other;
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  const TagsOfLength& candidates = kTagsByLength[tag.size()];
  for (uint8_t at = 0; at < candidates.count; ++at) {
    const TagType& entry = kTagTypes[candidates.entries[at]];
    if (std::equal(entry.tag.begin(), entry.tag.end(), tag.begin(), [&](char16_t a, char16_t b) { return a == upper(b); }))
      return entry.type;
  }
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
