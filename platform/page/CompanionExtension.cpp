/*
 * Plays the browser extension that describes a page to the plug-in as one length-prefixed text.
 * Attach hooks it to a document; an analyze request then runs BuildReply, where Walk gathers
 * entries for form elements and visible texts and Body nests them into records.
 * BuildSubmissionReport does the same for one form. Walk also refills reported_, so the indexes
 * zuzGetElement accepts refer to the latest walk of either kind.
 */
#include "platform/page/CompanionExtension.h"

#include <algorithm>

#include "platform/win32/TextConvert.h"

namespace {

constexpr std::u16string_view kSeparator = u"#!#";

// The extension's numbers for what it reports (the engine's element and input types).
constexpr uint32_t kLabel = 1, kTableCell = 2, kInput = 7, kTextArea = 8, kButton = 9, kSelect = 11, kOther = 15,
                   kForm = 16, kFieldSet = 18;
constexpr uint32_t kTextInput = 1, kTextAreaInput = 2, kPasswordInput = 3, kSubmitInput = 4, kSelectInput = 12;

// A count or length with its separator: 12 gives "12#!#". Lengths are in UTF-16 units.
std::u16string Prefix(size_t value) {
  std::u16string out = Utf8ToUtf16(std::to_string(value));
  out += kSeparator;
  return out;
}

std::u16string Lower(std::u16string_view text) { return ToLowerWide(text); }

// The input type of an INPUT by its "type"; 0 for what the extension does not report.
uint32_t InputTypeOf(const CPageElement& element) {
  static const std::pair<std::u16string_view, uint32_t> kTypes[] = {
      {u"text", kTextInput},  {u"password", kPasswordInput}, {u"submit", kSubmitInput}, {u"image", 5},
      {u"button", 6},         {u"radio", 8},                 {u"reset", 9},             {u"file", 10},
      {u"email", kTextInput}, {u"tel", kTextInput},          {u"search", kTextInput},   {u"number", kTextInput},
      {u"url", kTextInput}};
  // A missing type counts as text, while a type outside the table, such as "date", gives 0.
  const std::u16string type = Lower(element.Attribute(u"type").value_or(u"text"));
  for (const auto& [name, number] : kTypes)
    if (type == name) return number;
  return 0;  // hidden, checkbox and the like
}

bool Visible(const CPageElement& element) {
  const PageRect& r = element.Rect();
  // Judges by size alone: a rectangle with no width or no height is not visible.
  return r.right > r.left && r.bottom > r.top;
}

std::u16string SourceOf(CPageElement& element) {
  CComBSTR source;
  if (FAILED(element.GetSourceText(&source))) return {};
  return source.ToString();
}

}  // namespace

CCompanionExtension::CCompanionExtension(std::vector<std::u16string> languages) : languages_(std::move(languages)) {}

void CCompanionExtension::Attach(CPageDocument& document) {
  CPageDocument* page = &document;
  // The hooks capture this and the page as bare pointers, so both must outlive the use of the
  // hooks.
  document.SetExtensionPeer([this, page](std::string_view request, ULONG, std::u16string& reply) -> HRESULT {
    // An unknown request still succeeds as a call; the error travels as the reply's text.
    reply = request == kExtensionAnalyzeRequest ? BuildReply(*page) : u"E_INVALIDARG";
    return S_OK;
  });
  document.Scripts().RegisterElementFunction(
      u"zuzGetElement", [this](const std::vector<CComVariant>& args, std::vector<CComPtr<IPageElement>>& out) {
        if (args.size() != 1) return E_INVALIDARG;
        CComVariant index;
        if (HRESULT hr = index.ChangeType(VT_UI4, &args[0]); FAILED(hr)) return hr;
        // An index past the last reported element is not an error: the call succeeds and adds
        // nothing to out.
        if (index.ulVal < reported_.size() && reported_[index.ulVal]) out.emplace_back(reported_[index.ulVal].Get());
        return S_OK;
      });
}

std::u16string CCompanionExtension::StringField(std::u16string_view text) {
  // "Go" becomes "2#!#Go#!#", but an empty text is just "0#!#", with no second separator.
  if (text.empty()) return Prefix(0);
  return Prefix(text.size()) + std::u16string(text) + std::u16string(kSeparator);
}

std::u16string CCompanionExtension::Header(uint32_t elementType, uint32_t inputType, const PageRect& r) {
  // A text input at 10,20 to 110,40 gives "{7,1},{10,20,110,40}#!#".
  std::string header = "{" + std::to_string(elementType) + "," + std::to_string(inputType) + "},{" +
                       std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                       std::to_string(r.bottom) + "}";
  return Utf8ToUtf16(header) + std::u16string(kSeparator);
}

std::u16string CCompanionExtension::Properties(const PageTextPairs& attributes) {
  std::u16string text;
  for (const auto& [name, value] : attributes) {
    // The format has no escapes: a quote would end a pair early.
    if (name.find(u'"') != std::u16string::npos || value.find(u'"') != std::u16string::npos) continue;
    text += text.empty() ? u"\"" : u",\"";
    text += Lower(name) + u"\":\"" + value + u"\"";
  }
  if (text.empty()) text = u"\"\":\"\"";  // an empty pair: the field needs at least three characters
  // The pair count comes first, then the text's length: one attribute type=text gives
  // 1#!#13#!#"type":"text"#!#, and no attributes give 1#!#5#!#"":""#!#.
  return Prefix(std::max<size_t>(attributes.size(), 1)) + Prefix(text.size()) + text + std::u16string(kSeparator);
}

std::u16string CCompanionExtension::Options(const std::vector<std::u16string>& options) {
  std::u16string text;
  for (const std::u16string& option : options) text += (text.empty() ? u"\"" : u":\"") + option + u"\"";
  // The outer length covers the count as well as the quoted list: options a and b give an inner
  // part of 11 characters, so the field is 11#!#2#!#"a":"b"#!#.
  const std::u16string inner = options.empty() ? Prefix(0) : Prefix(options.size()) + text;
  return Prefix(inner.size()) + inner + std::u16string(kSeparator);
}

std::u16string CCompanionExtension::Entry(std::u16string_view fields) {
  // The length leaves out the closing separator: "2#!#Go#!#" has 9 characters and is prefixed with
  // 6. The fields must therefore end with a separator, or the count is wrong; an empty view would
  // wrap around. Walk meets this by ending each entry with a StringField.
  return Prefix(fields.size() - kSeparator.size()) + std::u16string(fields);
}

std::u16string CCompanionExtension::Record(const std::vector<std::u16string>& entries) {
  // The entry count is part of the measured content, so an empty record is "4#!#0#!#".
  std::u16string content = Prefix(entries.size());
  for (const std::u16string& entry : entries) content += entry;
  return Prefix(content.size()) + content;
}

std::u16string CCompanionExtension::Body(const std::vector<std::u16string>& elements,
                                         const std::vector<std::u16string>& texts) {
  const std::u16string records = Record(elements) + Record(texts);
  return Prefix(records.size()) + records;
}

CCompanionExtension::Records CCompanionExtension::Walk(CPageDocument& document, CPageElement* root) {
  Records records;
  // Emptied here and filled in step with records.elements, so an element's position in the report
  // is its index for zuzGetElement.
  reported_.clear();
  for (CPageElement* element : document.Elements()) {
    // Climbs the parents until it meets root or runs out; root itself counts as inside.
    const CPageElement* up = element;
    while (root && up && up != root) up = up->Parent();
    if (root && !up) continue;  // outside the form
    const std::u16string& tag = element->TagName();
    uint32_t elementType = 0, inputType = 0;
    std::u16string text;
    std::vector<std::u16string> options;
    if (tag == u"FORM") {
      elementType = kForm;
    } else if (tag == u"FIELDSET") {
      elementType = kFieldSet;
    } else if (tag == u"INPUT") {
      elementType = kInput;
      inputType = InputTypeOf(*element);
      // Submit and plain buttons report their caption; the other input types leave the text field
      // empty.
      if (inputType == kSubmitInput || inputType == 6) text = element->Attribute(u"value").value_or(u"");
    } else if (tag == u"BUTTON") {
      elementType = kButton;
      // A BUTTON without a type counts as a submit button, and one with another type, such as
      // "reset", is reported as 6.
      inputType = Lower(element->Attribute(u"type").value_or(u"submit")) == u"submit" ? kSubmitInput : 6;
      text = element->Text();
    } else if (tag == u"SELECT") {
      elementType = kSelect;
      inputType = kSelectInput;
      for (const CComPtr<CPageElement>& child : element->Children())
        if (child->HasTag(u"OPTION")) options.push_back(Lower(child->Text()));
    } else if (tag == u"TEXTAREA") {
      elementType = kTextArea;
      inputType = kTextAreaInput;
    }
    if (elementType != 0) {
      // Forms and fieldsets are reported whatever their size. Other controls need a known input
      // type and a visible rectangle, and the continue also keeps a rejected one from being
      // treated as a text below.
      if (elementType != kForm && elementType != kFieldSet && (inputType == 0 || !Visible(*element))) continue;
      std::u16string fields = Header(elementType, inputType, element->Rect()) + Properties(element->Attributes());
      fields += inputType == kSelectInput ? Options(options) : StringField(text);
      // Forms and fieldsets keep the source field but leave it empty, so element entries all have
      // the same four parts in the same order.
      fields += StringField(elementType == kForm || elementType == kFieldSet ? u"" : SourceOf(*element));
      records.elements.push_back(Entry(fields));
      reported_.emplace_back(element);
      continue;
    }
    // Texts: labels with their "for", and leaf elements that show a text.
    if (!Visible(*element) || element->Text().empty() || tag == u"OPTION" || tag == u"BODY" || tag == u"HTML")
      continue;
    // A leaf has no child with text of its own. A TD whose SPAN holds "Name" is passed over in
    // favour of the SPAN, whereas a LABEL is reported even when its children have text.
    const bool leaf = std::none_of(element->Children().begin(), element->Children().end(),
                                   [](const CComPtr<CPageElement>& child) { return !child->Text().empty(); });
    if (tag != u"LABEL" && !leaf) continue;
    const uint32_t textType = tag == u"LABEL" ? kLabel : tag == u"TD" ? kTableCell : kOther;
    std::u16string fields = Header(textType, 0, element->Rect()) + StringField(element->Text());
    // Label entries alone carry this extra field, present even when "for" is absent.
    if (textType == kLabel) fields += StringField(element->Attribute(u"for").value_or(u""));
    records.texts.push_back(Entry(fields));
  }
  return records;
}

std::u16string CCompanionExtension::BuildReply(CPageDocument& document) {
  const Records records = Walk(document, nullptr);
  std::u16string reply = u"v2.1lang:";
  // Languages "en" and "DE" give "v2.1lang:en;de#!#", followed by the body.
  for (size_t i = 0; i < languages_.size(); ++i) reply += (i ? u";" : u"") + Lower(languages_[i]);
  reply += kSeparator;
  return reply + Body(records.elements, records.texts);
}

std::u16string CCompanionExtension::BuildSubmissionReport(CPageDocument& document, CPageElement* form) {
  // A null form, or one that is not in this document, gives an empty report and leaves reported_
  // as the previous walk filled it.
  if (!form || document.PageIndexOf(form) < 0) return {};
  const Records records = Walk(document, form);
  // Unlike BuildReply, this returns the bare body, without the version and language header.
  return Body(records.elements, records.texts);
}
