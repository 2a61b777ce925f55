#include <gtest/gtest.h>

#include "platform/win32/TextConvert.h"
#include "tests/platform/pages/PageTestSupport.h"
#include "tools/kivora-host/PagePrinter.h"

namespace {

PageNode Box(PageTextPairs attributes) { return PageNode{.tag = u"input", .attributes = std::move(attributes)}; }

// What the simulator prints of a box once the plug-in filled it: nothing of a password, a card
// number or a security code, and only the markup's own value of any other box.
TEST(PagePrinter, SecretBoxesNeverShowTheirValue) {
  PageNode form{.tag = u"form", .attributes = {{u"id", u"f"}}};
  form.children = {
      Box({{u"id", u"pass"}, {u"type", u"password"}}),
      Box({{u"id", u"number"}, {u"type", u"text"}, {u"autocomplete", u"cc-number"}}),
      Box({{u"id", u"x1"}, {u"type", u"text"}, {u"name", u"CardNumber"}}),
      Box({{u"id", u"code"}, {u"type", u"tel"}, {u"name", u"cvv"}, {u"value", u"737"}}),
      Box({{u"id", u"csc"}, {u"type", u"text"}, {u"autocomplete", u"CC-CSC"}}),
      Box({{u"id", u"city"}, {u"type", u"text"}}),
      Box({{u"id", u"country"}, {u"type", u"text"}, {u"value", u"US"}}),
  };
  PageFixture page(PageDescription{.url = u"https://shop.example/", .root = form});
  for (const char16_t* id : {u"pass", u"number", u"x1", u"code", u"csc", u"city"})
    ASSERT_EQ(page.ById(id)->SetValue(u"4111111111111111"), S_OK);
  for (const char16_t* id : {u"pass", u"number", u"x1", u"code", u"csc"}) {
    EXPECT_TRUE(IsSecretInput(page.ById(id))) << Utf16ToUtf8(id);
    EXPECT_EQ(ShownValue(page.ById(id)), "(hidden)") << Utf16ToUtf8(id);
  }
  EXPECT_FALSE(IsSecretInput(page.ById(u"city")));
  EXPECT_EQ(ShownValue(page.ById(u"city")), "(set, not shown)");
  EXPECT_EQ(ShownValue(page.ById(u"country")), "US");  // the page's own value
  EXPECT_EQ(ShownValue(page.ById(u"f")), "");
}

}  // namespace
