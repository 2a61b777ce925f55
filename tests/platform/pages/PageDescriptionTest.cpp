/*
 * Turns JSON text into page trees and checks the result: one full description for the fields, a
 * table of damaged texts for the refusals, nesting on both sides of the depth limit, and the
 * sample pages on disk. ParsePageDescription is given the text itself and LoadPageDescriptionFile
 * a path; both answer an HRESULT and fill an error text that says where or why reading stopped.
 * The tests share no state, but the last two read from data/pages under SourceDir().
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/page/PageDescription.h"
#include "tests/platform/pages/PageTestSupport.h"

namespace {

// The refusals of damaged text below share this one code, so only the error text tells their
// causes apart.
constexpr HRESULT kInvalidData = HResultFromWin32(ERROR_INVALID_DATA);

TEST(PageDescriptionTest, ReadsEveryFieldOfAnElement) {
  // In a raw string the backslash and n stay two characters, so the parser sees a JSON escape and
  // must turn it into the real line break expected in select.text.
  const char* json = R"({
    "url": "https://shop.example/login", "referrer": "https://shop.example/", "title": "Sign in",
    "root": {"tag": "HTML", "children": [{"tag": "BODY", "children": [
      {"tag": "select", "attributes": [["name", "Country"], ["ID", "c"]], "rect": [1, -2, 300, 40],
       "text": "Austria\nBelgium", "textContent": "Austria Belgium", "selectedIndex": 1,
       "style": {"direction": "rtl", "display": "inline-block"}, "scriptIndex": 12},
      {"tag": "input", "value": "typed", "checked": true, "source": "<input>"}]}]}
  })";
  PageDescription page;
  std::string error;
  ASSERT_EQ(ParsePageDescription(json, page, &error), S_OK) << error;
  EXPECT_EQ(page.url, u"https://shop.example/login");
  EXPECT_EQ(page.referrer, u"https://shop.example/");
  EXPECT_EQ(page.title, u"Sign in");
  // The sizes are asserted rather than expected, because the indexing after them would read past
  // the end of a shorter vector.
  ASSERT_EQ(page.root.children.size(), 1u);
  const std::vector<PageNode>& body = page.root.children[0].children;
  ASSERT_EQ(body.size(), 2u);
  const PageNode& select = body[0];
  EXPECT_EQ(select.tag, u"select");
  ASSERT_EQ(select.attributes.size(), 2u);
  EXPECT_EQ(select.attributes[1].first, u"ID");  // kept as written: the host lower-cases
  EXPECT_EQ(select.rect, (PageRect{1, -2, 300, 40}));
  EXPECT_EQ(select.text, u"Austria\nBelgium");
  EXPECT_EQ(select.textContent, u"Austria Belgium");
  EXPECT_EQ(select.selectedIndex, 1);
  EXPECT_EQ(select.scriptIndex, 12);
  ASSERT_EQ(select.style.size(), 2u);
  EXPECT_EQ(select.style[0], (std::pair<std::u16string, std::u16string>(u"direction", u"rtl")));
  const PageNode& input = body[1];
  EXPECT_EQ(input.value, u"typed");
  EXPECT_EQ(input.checked, true);
  EXPECT_EQ(input.source, u"<input>");
  // A key left out stays apart from an empty text: textContent has no value at all, while a
  // missing rect becomes all zeros.
  EXPECT_FALSE(input.textContent.has_value());
  EXPECT_EQ(input.rect, PageRect{});
}

TEST(PageDescriptionTest, DamagedDescriptionsAreRefusedAndLeaveTheOutputAlone) {
  struct Case {
    const char* json;
    // Only a part of the message is matched, either its cause or the path to the damaged value,
    // such as root.children[1] for the second child.
    const char* errorMentions;
  };
  // Each row has one defect. 9999999999 is a whole number but does not fit in 32 bits, 4.5 is not
  // whole, and byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue.
  const Case cases[] = {
      {"", "JSON"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"HTML\"}", "JSON"},  // cut short
      {"[1, 2]", "expected an object"},
      {"{\"root\": {\"tag\": \"HTML\"}}", "url"},
      {"{\"url\": \"u\"}", "no root"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"\"}}", "empty tag"},
      {"{\"url\": \"u\", \"root\": {\"tag\": 7}}", "root.tag"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"rect\": [1, 2, 3]}}", "root.rect"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"rect\": [1, 2, 3, 4.5]}}", "root.rect"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"rect\": [1, 2, 3, 9999999999]}}", "root.rect"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"attributes\": [[\"id\"]]}}", "root.attributes[0]"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"attributes\": [[\"\", \"x\"]]}}", "empty name"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"checked\": 1}}", "checked"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"children\": [{\"tag\": \"B\"}, 5]}}", "root.children[1]"},
      {"{\"url\": \"u\", \"root\": {\"tag\": \"A\", \"style\": [\"direction\"]}}", "root.style"},
      {"{\"url\": \"\xC3\x28\", \"root\": {\"tag\": \"A\"}}", "UTF-8"},
      {"{\"url\": \"u\", \"url\": \"v\", \"root\": {\"tag\": \"A\"}}", "JSON"},  // duplicate key
  };
  for (const Case& c : cases) {
    PageDescription page;
    // The marker must survive the failed call, so a parser that filled the page while still
    // reading would be caught here.
    page.url = u"untouched";
    std::string error;
    EXPECT_EQ(ParsePageDescription(c.json, page, &error), kInvalidData) << c.json;
    EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.json << " -> " << error;
    EXPECT_EQ(page.url, u"untouched") << c.json;
  }
}

TEST(PageDescriptionTest, NestingBeyondTheLimitIsAnErrorNotACrash) {
  // A depth of 2 gives DIV, DIV and SPAN, one level more than the number asked for. kMaxPageDepth
  // - 1 therefore builds exactly kMaxPageDepth levels, which must still load.
  auto nested = [](size_t depth) {
    std::string json = "{\"url\": \"u\", \"root\": ";
    for (size_t i = 0; i < depth; ++i) json += "{\"tag\": \"DIV\", \"children\": [";
    json += "{\"tag\": \"SPAN\"}";
    for (size_t i = 0; i < depth; ++i) json += "]}";
    return json + "}";
  };
  PageDescription page;
  std::string error;
  EXPECT_EQ(ParsePageDescription(nested(kMaxPageDepth - 1), page, &error), S_OK) << error;
  EXPECT_EQ(ParsePageDescription(nested(kMaxPageDepth + 10), page, &error), kInvalidData);
  EXPECT_EQ(ParsePageDescription(nested(100000), page, &error), kInvalidData);  // the reader's own limit
}

TEST(PageDescriptionTest, MissingFileGivesItsError) {
  PageDescription page;
  std::string error;
  EXPECT_EQ(LoadPageDescriptionFile(SourceDir() + "/data/pages/no-such-page.json", page, &error),
            HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(error.find("no-such-page.json"), std::string::npos);
}

TEST(PageDescriptionTest, EveryCommittedSamplePageLoads) {
  size_t pages = 0;
  // The iteration order is unspecified, so nothing here may depend on which page comes first. A
  // missing directory throws and fails the test.
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/data/pages")) {
    if (entry.path().extension() != ".json") continue;
    PageDescription page;
    std::string error;
    EXPECT_EQ(LoadPageDescriptionFile(entry.path().string(), page, &error), S_OK) << error;
    EXPECT_EQ(page.root.tag, u"HTML") << entry.path();
    EXPECT_FALSE(page.url.empty()) << entry.path();
    ++pages;
  }
  // Without a lower bound, a directory with no JSON files would skip the loop body and pass.
  EXPECT_GE(pages, 5u);
}

}  // namespace
