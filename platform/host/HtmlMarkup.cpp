/*
 * Reads markup text into a tree of CHtmlMarkupNode and writes such a tree back as markup. CParser
 * makes one pass over the text, moving a position forward and keeping a pointer to the innermost
 * open element; opening a tag moves that pointer down, closing one moves it up. The first fault
 * fills an error string, which stops the pass. Parents own their children, and the parent pointers
 * are plain back links that AppendChild sets.
 */
#include "platform/host/HtmlMarkup.h"

#include <algorithm>
#include <cctype>

#include "platform/win32/TextConvert.h"

namespace {

// Expects a lower-case tag. In HTML these elements are not entered, so what follows "<br>" becomes
// its sibling and not its child.
bool IsVoidTag(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img",
                                                "input", "link", "meta", "source", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

bool IsRawTextTag(std::string_view tag) { return tag == "script" || tag == "style"; }

// The cast matters: tolower must not be given a negative value, which a byte above 127 is where
// char is signed.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Replaces entities in a single pass whose output is not read again, so "&amp;lt;" gives the text
// "&lt;" and not "<". Entities outside the table, such as "&nbsp;" or "&#65;", stay as written.
std::u16string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}};
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&')
      for (const auto& [name, c] : kNamed)
        if (text.substr(i, name.size()) == name) {
          out += c;
          i += name.size();
          matched = true;
          break;
        }
    if (!matched) out += text[i++];
  }
  return Utf8ToUtf16(out);
}

// Double quotes are escaped in attributes because OuterMarkup puts the value between double
// quotes; in text they can stand as they are.
std::u16string Escape(std::u16string_view text, bool attribute) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += attribute ? u"&quot;" : u"\""; break;
      default: out += c;
    }
  }
  return out;
}

// Good for one Run, since the position and the error are not reset. It holds a view of the text,
// so the caller's buffer must outlive it.
class CParser {
 public:
  CParser(std::string_view text, bool xml) : text_(text), xml_(xml) {}

  HtmlMarkupParse Run() {
    HtmlMarkupParse result;
    result.root = std::make_unique<CHtmlMarkupNode>(u"#document");
    // The innermost open element, where new nodes go; a plain pointer into the tree that the
    // result owns.
    CHtmlMarkupNode* current = result.root.get();
    while (pos_ < text_.size() && error_.empty()) {
      if (text_[pos_] != '<') {
        // Without another "<", find gives npos and min cuts it to the end of the text. For "ab<b>"
        // the text node is "ab" and reading goes on at 2.
        const size_t end = std::min(text_.find('<', pos_), text_.size());
        AddText(current, text_.substr(pos_, end - pos_));
        pos_ = end;
      } else if (Starts("<!--")) {
        // Comments are tested before the plain "<!" case: a comment may contain ">", and that case
        // would end it there.
        Skip("-->");
      } else if (Starts("<?")) {
        Skip("?>");
      } else if (Starts("<!")) {
        Skip(">");
      } else if (Starts("</")) {
        current = CloseTag(current);
      } else {
        current = OpenTag(current);
      }
    }
    // Strict reading wants each element closed by the end of the text; HTML reading accepts
    // elements that are still open.
    if (error_.empty() && xml_ && current != result.root.get()) error_ = "unclosed <" + Utf16ToUtf8(current->Tag()) + ">";
    if (!error_.empty()) {
      result.error = error_;
      // HTML reading keeps the tree built up to the fault and returns it beside the error, so a
      // root that is not null does not mean that the whole text was read.
      if (xml_) result.root.reset();
    }
    return result;
  }

 private:
  bool Starts(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }
  // Moves past the terminator. If it is missing, the error is set and the position goes to the
  // end, which stops Run.
  void Skip(std::string_view end) {
    const size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) {
      error_ = "unterminated markup";
      pos_ = text_.size();
    } else {
      pos_ = at + end.size();
    }
  }
  // The decode flag is off for script and style content, where "&lt;" is plain text and must stay
  // as written.
  void AddText(CHtmlMarkupNode* parent, std::string_view raw, bool decode = true) {
    if (raw.empty()) return;
    auto node = std::make_unique<CHtmlMarkupNode>(u"#text");
    node->SetTextValue(decode ? DecodeEntities(raw) : Utf8ToUtf16(raw));
    parent->AppendChild(std::move(node));
  }
  // Returns an empty view, without moving, when the next character cannot be part of a name;
  // callers treat that as a fault.
  std::string_view Name() {
    const size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
                                   text_[pos_] == '_' || text_[pos_] == ':' || text_[pos_] == '.'))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }
  void Blanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Reads one start tag and returns the node that the following content belongs to: the new
  // element, or the current one if the new element has no open content. The element joins the tree
  // after its whole tag was read, so a faulty tag leaves no node behind.
  CHtmlMarkupNode* OpenTag(CHtmlMarkupNode* current) {
    ++pos_;
    const std::string tag = xml_ ? std::string(Name()) : Lower(Name());
    if (tag.empty()) {
      error_ = "bad tag";
      return current;
    }
    auto element = std::make_unique<CHtmlMarkupNode>(Utf8ToUtf16(tag));
    bool selfClosed = false;
    while (error_.empty()) {
      Blanks();
      if (pos_ >= text_.size()) {
        error_ = "unterminated tag";
        break;
      }
      // Honoured in HTML as well: "<div/>" is an empty div, and what follows it is its sibling.
      if (Starts("/>")) {
        pos_ += 2, selfClosed = true;
        break;
      }
      if (text_[pos_] == '>') {
        ++pos_;
        break;
      }
      const std::string_view name = Name();
      if (name.empty()) {
        error_ = "bad attribute in <" + tag + ">";
        break;
      }
      // Stays empty for an HTML attribute without "=", so "<input checked>" gets "checked" with an
      // empty value; strict reading refuses that form.
      std::u16string value;
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == '=') {
        ++pos_;
        Blanks();
        const char quote = pos_ < text_.size() ? text_[pos_] : 0;
        if (quote == '"' || quote == '\'') {
          const size_t end = text_.find(quote, pos_ + 1);
          if (end == std::string_view::npos) {
            error_ = "unterminated attribute";
            break;
          }
          // Takes what lies between the quotes: with the opening quote at 2 and the closing one at
          // 5, two characters starting at 3.
          value = DecodeEntities(text_.substr(pos_ + 1, end - pos_ - 1));
          pos_ = end + 1;
        } else if (xml_) {
          error_ = "unquoted attribute in <" + tag + ">";
          break;
        } else {
          const size_t start = pos_;
          // An unquoted value ends at a blank or ">", not at "/": "<a b=c/>" gives the value "c/"
          // and leaves the element open.
          while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '>')
            ++pos_;
          value = DecodeEntities(text_.substr(start, pos_ - start));
        }
      } else if (xml_) {
        error_ = "attribute without value in <" + tag + ">";
        break;
      }
      const std::u16string key = Utf8ToUtf16(xml_ ? std::string(name) : Lower(name));
      // SetAttribute would overwrite the earlier value without a word, so a repeated name is
      // caught here, in both modes.
      if (element->Attribute(key)) {
        error_ = "repeated attribute in <" + tag + ">";
        break;
      }
      element->SetAttribute(key, value);
    }
    if (!error_.empty()) return current;
    CHtmlMarkupNode* added = current->AppendChild(std::move(element));
    if (selfClosed || (!xml_ && IsVoidTag(tag))) return current;
    if (!xml_ && IsRawTextTag(tag)) {
      // Markup inside script and style is not parsed. The search stops at the first "</" followed
      // by the tag in any case: in "a</b></SCRIPT>" the "</" at 1 is passed over and the one at 5
      // ends the text.
      const std::string close = "</" + tag;
      size_t end = pos_;
      while ((end = text_.find("</", end)) != std::string_view::npos && Lower(text_.substr(end, close.size())) != close)
        end += 2;
      // An unclosed script or style takes the rest of the page as its text, without an error.
      if (end == std::string_view::npos) end = text_.size();
      AddText(added, text_.substr(pos_, end - pos_), false);
      pos_ = end;
      if (pos_ < text_.size()) Skip(">");
      return current;
    }
    return added;
  }

  // Returns the node that is open after the end tag. In strict reading the tag must be that of the
  // current element. In HTML, "<p><b>x</p>" closes the b along with the p and goes on in the p's
  // parent.
  CHtmlMarkupNode* CloseTag(CHtmlMarkupNode* current) {
    pos_ += 2;
    const std::u16string tag = Utf8ToUtf16(xml_ ? std::string(Name()) : Lower(Name()));
    Blanks();
    if (pos_ >= text_.size() || text_[pos_] != '>') {
      error_ = "bad end tag";
      return current;
    }
    ++pos_;
    if (xml_) {
      if (current->Tag() != tag) error_ = "</" + Utf16ToUtf8(tag) + "> closes <" + Utf16ToUtf8(current->Tag()) + ">";
      return current->Parent() ? current->Parent() : current;
    }
    // HTML: close up to the nearest open element of the tag; a stray end tag is ignored.
    for (CHtmlMarkupNode* open = current; open && open->IsElement(); open = open->Parent())
      if (open->Tag() == tag) return open->Parent();
    return current;
  }

  std::string_view text_;
  bool xml_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// Compares names exactly, case included. The pointer leads into the attribute vector, so adding an
// attribute may leave it dangling.
const std::u16string* CHtmlMarkupNode::Attribute(std::u16string_view name) const {
  for (const auto& [key, value] : attributes_)
    if (key == name) return &value;
  return nullptr;
}

// Replacing a value keeps the attribute's place, so the order in the written markup does not
// change.
void CHtmlMarkupNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
  for (auto& [key, existing] : attributes_)
    if (key == name) {
      existing = value;
      return;
    }
  attributes_.emplace_back(name, value);
}

// Takes ownership of the child, which must not be null. The returned pointer stays valid when the
// vector grows, because the vector holds pointers to the nodes and not the nodes themselves.
CHtmlMarkupNode* CHtmlMarkupNode::AppendChild(std::unique_ptr<CHtmlMarkupNode> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::u16string CHtmlMarkupNode::InnerText() const {
  if (IsText()) return text_;
  std::u16string out;
  for (const auto& child : children_) out += child->InnerText();
  return out;
}

std::u16string CHtmlMarkupNode::InnerMarkup() const {
  std::u16string out;
  for (const auto& child : children_) out += child->OuterMarkup();
  return out;
}

std::u16string CHtmlMarkupNode::OuterMarkup() const {
  // Text under script and style was read without decoding, so it is written without escaping;
  // otherwise a script's "<" would change on each round trip.
  if (IsText()) return parent_ && IsRawTextTag(Utf16ToUtf8(parent_->Tag())) ? text_ : Escape(text_, false);
  // The "#document" root has no tag to write, so its markup is that of its children.
  if (!IsElement()) return InnerMarkup();
  std::u16string out = u"<" + tag_;
  for (const auto& [key, value] : attributes_) out += u" " + key + u"=\"" + Escape(value, true) + u"\"";
  out += u">" + InnerMarkup() + u"</" + tag_ + u">";
  return out;
}

bool CHtmlMarkupNode::SetInnerMarkup(std::u16string_view text) {
  HtmlMarkupParse parsed = ParseHtmlMarkup(Utf16ToUtf8(text), false);
  if (!parsed.root) return false;
  // The new text was parsed before this point, so a failed reading leaves the old children in
  // place. Clearing frees the old nodes and makes plain pointers to them invalid.
  children_.clear();
  for (auto& child : parsed.root->TakeChildren()) AppendChild(std::move(child));
  return true;
}

// Visits a parent before its children. The callback must not add or remove children of nodes still
// being walked, since that would invalidate the loop's iterator.
void CHtmlMarkupNode::ForEachElement(const std::function<void(CHtmlMarkupNode&)>& visit) {
  if (IsElement()) visit(*this);
  for (const auto& child : children_) child->ForEachElement(visit);
}

// Includes this element itself. The walk cannot be stopped early, so the test of found keeps the
// first match when an id occurs twice.
CHtmlMarkupNode* CHtmlMarkupNode::FindById(std::u16string_view id) {
  CHtmlMarkupNode* found = nullptr;
  ForEachElement([&](CHtmlMarkupNode& element) {
    const std::u16string* own = element.Attribute(u"id");
    if (!found && own && *own == id) found = &element;
  });
  return found;
}

HtmlMarkupParse ParseHtmlMarkup(std::string_view utf8, bool xml) { return CParser(utf8, xml).Run(); }
