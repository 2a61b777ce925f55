/*
 * Builds an element tree of CHtmlMarkupNode from a UTF-8 page using the gumbo parser.
 * ReadHtmlDocument parses the bytes, and CopyChildren walks the parser's tree recursively,
 * converting names, attributes and text to UTF-16. The result owns copies, so the parser's output
 * is freed before the tree is returned.
 */
#include "platform/host/HtmlDocumentReader.h"

#include <gumbo.h>

#include <cctype>

#include "platform/win32/TextConvert.h"

namespace {

// Appends to what the target already holds, in page order; the recursion goes as deep as the page
// nests.
void CopyChildren(const GumboVector& children, CHtmlMarkupNode& into) {
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* node = static_cast<const GumboNode*>(children.data[i]);
    switch (node->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = node->v.element;
        std::string tag = e.tag == GUMBO_TAG_UNKNOWN ? std::string() : gumbo_normalized_tagname(e.tag);
        if (tag.empty()) {
          // A tag the parser does not know: its name as written, lower-cased.
          GumboStringPiece name = e.original_tag;
          // Cuts the brackets and attributes off the raw tag, so "<My-Tag a=1>" leaves "My-Tag"
          // and the loop below makes it "my-tag". The piece points into the input text, which must
          // still be alive here.
          gumbo_tag_from_original_text(&name);
          tag.assign(name.data, name.length);
          for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        auto element = std::make_unique<CHtmlMarkupNode>(Utf8ToUtf16(tag));
        for (unsigned a = 0; a < e.attributes.length; ++a) {
          const auto* attribute = static_cast<const GumboAttribute*>(e.attributes.data[a]);
          element->SetAttribute(Utf8ToUtf16(attribute->name), Utf8ToUtf16(attribute->value));
        }
        CopyChildren(e.children, *into.AppendChild(std::move(element)));
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: {
        auto text = std::make_unique<CHtmlMarkupNode>(u"#text");
        text->SetTextValue(Utf8ToUtf16(node->v.text.text));
        into.AppendChild(std::move(text));
        break;
      }
      default:  // comments and the document node carry nothing the popups read
        break;
    }
  }
}

}  // namespace

std::unique_ptr<CHtmlMarkupNode> ReadHtmlDocument(std::string_view utf8) {
  if (utf8.empty()) return nullptr;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size());
  if (!output) return nullptr;
  auto root = std::make_unique<CHtmlMarkupNode>(u"#document");
  // CopyChildren takes a vector, so the single root node is wrapped in one on the stack; gumbo
  // does not own this vector.
  GumboVector top{};
  void* only[] = {output->root};
  top.data = only;
  top.length = 1;
  top.capacity = 1;
  CopyChildren(top, *root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return root;
}
