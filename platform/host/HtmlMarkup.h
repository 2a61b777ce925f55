// The HTML library's reading of a resource page (HTML or XUL): a tree of elements with their tag,
// attributes and children, text nodes between them. Good enough for the plug-in's own pages, not a
// browser: no implied end tags beyond the void elements, no scripting.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CHtmlMarkupNode {
 public:
  // An element of the tag; the tags "#text" and "#document" make a text node and a tree's root.
  explicit CHtmlMarkupNode(std::u16string tag) : tag_(std::move(tag)) {}

  bool IsText() const { return tag_ == u"#text"; }
  bool IsElement() const { return !IsText() && tag_ != u"#document"; }
  const std::u16string& Tag() const { return tag_; }
  const std::u16string& TextValue() const { return text_; }
  void SetTextValue(std::u16string text) { text_ = std::move(text); }

  // Null when the element has no such attribute.
  const std::u16string* Attribute(std::u16string_view name) const;
  void SetAttribute(std::u16string_view name, std::u16string_view value);
  const std::vector<std::pair<std::u16string, std::u16string>>& Attributes() const { return attributes_; }

  CHtmlMarkupNode* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<CHtmlMarkupNode>>& Children() const { return children_; }
  CHtmlMarkupNode* AppendChild(std::unique_ptr<CHtmlMarkupNode> child);
  void ClearChildren() { children_.clear(); }
  std::vector<std::unique_ptr<CHtmlMarkupNode>> TakeChildren() { return std::move(children_); }

  // The text of all text nodes below, in order; the markup of the children (escaped again).
  std::u16string InnerText() const;
  std::u16string InnerMarkup() const;
  std::u16string OuterMarkup() const;
  // The children become `text` read as markup; false (children kept) when it does not read.
  bool SetInnerMarkup(std::u16string_view text);

  // This element and every element below it, in document order.
  void ForEachElement(const std::function<void(CHtmlMarkupNode&)>& visit);
  CHtmlMarkupNode* FindById(std::u16string_view id);

 private:
  std::u16string tag_;
  std::u16string text_;
  std::vector<std::pair<std::u16string, std::u16string>> attributes_;
  std::vector<std::unique_ptr<CHtmlMarkupNode>> children_;
  CHtmlMarkupNode* parent_ = nullptr;
};

struct HtmlMarkupParse {
  std::unique_ptr<CHtmlMarkupNode> root;  // "#document", holding the top-level nodes
  // Strict (XML) reading: every element closed in order, every attribute quoted. Empty when fine.
  std::string error;
};

// Reads UTF-8 markup. `xml` reads strictly (XUL): any fault gives an error and no tree.
HtmlMarkupParse ParseHtmlMarkup(std::string_view utf8, bool xml);
