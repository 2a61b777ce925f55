// The companion browser extension's page side, as a peer of a Chrome page document: it answers the
// page-analysis request with the reply text ("v2.1", languages, the element record of forms, field
// sets and controls, the text record of labels and texts) and writes the short report of a
// submitted form. It numbers the elements it reports and answers "zuzGetElement" with them, as
// the extension's content script does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/page/PageDocument.h"

// The request texts the peer answers.
inline constexpr std::string_view kExtensionAnalyzeRequest = "zuzAnalyzePage";

class CCompanionExtension {
 public:
  // Languages named in the reply's "lang:" list, lower case.
  explicit CCompanionExtension(std::vector<std::u16string> languages = {u"en"});
  // Becomes the document's extension peer and its "zuzGetElement"; the document must be in
  // Chrome mode. The extension must outlive the document's use of it.
  void Attach(CPageDocument& document);

  // The page-analysis reply of the document as it is now.
  std::u16string BuildReply(CPageDocument& document);
  // The two records of one form's elements; empty for an element outside the document.
  std::u16string BuildSubmissionReport(CPageDocument& document, CPageElement* form);

  // The reply's pieces, also for tests that build replies of their own.
  static std::u16string StringField(std::u16string_view text);
  static std::u16string Header(uint32_t elementType, uint32_t inputType, const PageRect& rect);
  static std::u16string Properties(const PageTextPairs& attributes);
  static std::u16string Options(const std::vector<std::u16string>& options);
  // An entry of its fields (header first): the length prefix is worked out.
  static std::u16string Entry(std::u16string_view fields);
  // A record of its entries: length and count prefixes.
  static std::u16string Record(const std::vector<std::u16string>& entries);
  // The body prefix and the two records.
  static std::u16string Body(const std::vector<std::u16string>& elements, const std::vector<std::u16string>& texts);

 private:
  struct Records {
    std::vector<std::u16string> elements, texts;
  };
  // Walks `root` (the document or one form) in document order.
  Records Walk(CPageDocument& document, CPageElement* root);

  std::vector<std::u16string> languages_;
  std::vector<CComPtr<CPageElement>> reported_;  // by element number
};
