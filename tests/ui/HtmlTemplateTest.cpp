/*
 * Tests FillTemplate, which replaces known placeholders in a single pass, so inserted values are
 * not searched again and unknown ones stay as they are.
 */
#include "ui/HtmlTemplate.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlTemplateTest, FillsEveryOccurrenceAndLeavesOtherPercentSignsAlone) {
  EXPECT_EQ(FillTemplate("<li id=\"%ID%\">%NAME% (%ID%) 100% sure %UNKNOWN%</li>", {{"%ID%", "7"}, {"%NAME%", "Ann"}}),
            "<li id=\"7\">Ann (7) 100% sure %UNKNOWN%</li>");
}

TEST(HtmlTemplateTest, AValueHoldingAPlaceholderIsNotFilledAgain) {
  // Filled one after the other, the site name "%USERNAME%" would become the user's name.
  EXPECT_EQ(FillTemplate("%SITENAME%/%USERNAME%", {{"%SITENAME%", "%USERNAME%"}, {"%USERNAME%", "bob"}}),
            "%USERNAME%/bob");
}

TEST(HtmlTemplateTest, EdgeCases) {
  // In "%A%B%" the second percent sign is used up by the first placeholder, leaving "B%" as plain
  // text. In "%%A%" the leading one starts no placeholder and stays.
  struct Case {
    const char* source;
    std::vector<TemplateValue> values;
    const char* expected;
  } cases[] = {
      {"", {{"%A%", "x"}}, ""},
      {"%A%", {}, "%A%"},
      {"%A%%A%", {{"%A%", ""}}, ""},
      {"%%A%", {{"%A%", "x"}}, "%x"},
      {"%A", {{"%A%", "x"}}, "%A"},
      {"%AB%", {{"%A%", "1"}, {"%AB%", "2"}}, "2"},
      {"%A%B%", {{"%A%", "1"}, {"%B%", "2"}}, "1B%"},
      {"end %A%", {{"%A%", "é"}}, "end é"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillTemplate(c.source, c.values), c.expected) << c.source;
}

}  // namespace
