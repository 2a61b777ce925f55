#include "engine/model/ElementVocabulary.h"

#include <algorithm>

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

}  // namespace

ElementType ElementTypeForTag(std::u16string_view tag) {
  // Every element of a page asks: compared in place, ASCII letters without regard to case.
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (const TagType& entry : kTagTypes) {
    const std::u16string_view name(entry.tag);
    if (name.size() == tag.size() &&
        std::equal(name.begin(), name.end(), tag.begin(), [&](char16_t a, char16_t b) { return a == upper(b); }))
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
