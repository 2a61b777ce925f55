/*
 * Walks from one percent sign to the next and copies the stretches between placeholders whole; a
 * '%' that starts no placeholder stays as text.
 */
#include "ui/HtmlTemplate.h"

#include <cstring>

std::string FillTemplate(std::string_view source, const TemplateValue* values, size_t count) {
  std::string out;
  out.reserve(source.size());
  size_t copied = 0;  // source before this is in `out`
  size_t at = source.find('%');
  while (at != std::string_view::npos) {
    const std::string_view rest = source.substr(at);
    const TemplateValue* hit = nullptr;
    for (size_t i = 0; i < count && !hit; ++i) {
      // An empty placeholder would match without consuming anything, and the loop would stay at
      // the same '%' forever.
      if (!values[i].placeholder.empty() && rest.starts_with(values[i].placeholder)) hit = &values[i];
    }
    if (!hit) {
      // Only this '%' is passed over, so in "%A%B%" the placeholder "%B%" is still found at
      // position 2.
      at = source.find('%', at + 1);
      continue;
    }
    out.append(source.substr(copied, at - copied));
    out.append(hit->value);
    copied = at + hit->placeholder.size();
    at = source.find('%', copied);
  }
  out.append(source.substr(copied));
  return out;
}
