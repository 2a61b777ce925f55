// Filling a page template's placeholders ("%NAME%") with their values, in one pass over the
// template: a value that happens to hold a placeholder's text is copied as it is, never filled
// again, and every occurrence of a placeholder is filled.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TemplateValue {
  std::string_view placeholder;  // with its delimiters, "%NAME%"
  std::string_view value;        // UTF-8, escaped by the caller where the page needs it
};

// Where two placeholders could both start at one position, the one listed first is taken.
std::string FillTemplate(std::string_view source, const TemplateValue* values, size_t count);

inline std::string FillTemplate(std::string_view source, std::initializer_list<TemplateValue> values) {
  return FillTemplate(source, values.begin(), values.size());
}

inline std::string FillTemplate(std::string_view source, const std::vector<TemplateValue>& values) {
  return FillTemplate(source, values.data(), values.size());
}
