/*
 * Tests the markup reader in its two modes, selected by the last argument of ParseHtmlMarkup:
 * false reads loosely as for HTML pages, true demands well-formed input. A parse yields a node
 * tree and an error text. The tests search the tree by id, read text and markup back from its
 * nodes and replace an element's children in place.
 */
#include <gtest/gtest.h>

#include "platform/host/HtmlMarkup.h"

namespace {

// Mixes an upper-case attribute name, an unquoted value, entities, void elements and a
// commented-out div in one page.
TEST(HtmlMarkupTest, AnHtmlPageGivesItsElementsAttributesAndTexts) {
  HtmlMarkupParse page = ParseHtmlMarkup(
      "<!DOCTYPE html><html><head><style>a > b {}</style></head><body>"
      "<div ID=\"Box\" hide=yes data-x='1 &amp; 2'>Hello <b>you</b> &lt;there&gt;<br><input id=\"In\" value=\"v\"></div>"
      "<!-- <div id=\"Hidden\"> --></body></html>",
      false);
  ASSERT_TRUE(page.root);
  EXPECT_EQ(page.error, "");
  CHtmlMarkupNode* box = page.root->FindById(u"Box");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Tag(), u"div");
  EXPECT_EQ(*box->Attribute(u"hide"), u"yes");
  EXPECT_EQ(*box->Attribute(u"data-x"), u"1 & 2");
  // Inner text joins the text of nested elements and decodes entities; the br and input add
  // nothing.
  EXPECT_EQ(box->InnerText(), u"Hello you <there>");
  // Written markup is normalised: special characters are escaped again, and void elements get an
  // explicit closing tag. It can therefore differ from the source while describing the same tree.
  EXPECT_EQ(box->InnerMarkup(), u"Hello <b>you</b> &lt;there&gt;<br></br><input id=\"In\" value=\"v\"></input>");
  ASSERT_TRUE(page.root->FindById(u"In"));
  EXPECT_EQ(page.root->FindById(u"In")->Parent(), box);  // a void element holds nothing
  // The div inside the comment never becomes an element.
  EXPECT_EQ(page.root->FindById(u"Hidden"), nullptr);
  int elements = 0;
  page.root->ForEachElement([&](CHtmlMarkupNode&) { ++elements; });
  EXPECT_EQ(elements, 8);  // html head style body div b br input
}

TEST(HtmlMarkupTest, MarkupWrittenIntoAnElementReplacesItsChildren) {
  HtmlMarkupParse page = ParseHtmlMarkup("<div id=\"Combo\"><span id=\"Old\">x</span></div>", false);
  CHtmlMarkupNode* combo = page.root->FindById(u"Combo");
  // The new markup is parsed into nodes, so the old span is gone from the whole tree and its id no
  // longer resolves.
  ASSERT_TRUE(combo->SetInnerMarkup(u"<ul><li value=\"a&quot;b\">A &amp; B</li></ul>"));
  EXPECT_EQ(page.root->FindById(u"Old"), nullptr);
  EXPECT_EQ(combo->InnerText(), u"A & B");
  // Entities are decoded on the way in and escaped on the way out, so this input comes back
  // unchanged.
  EXPECT_EQ(combo->InnerMarkup(), u"<ul><li value=\"a&quot;b\">A &amp; B</li></ul>");
}

TEST(HtmlMarkupTest, StrictReadingRefusesWhatIsNotWellFormed) {
  // The refused cases are, in order: a wrong closing tag, missing closing tags, an unquoted value,
  // an attribute without a value, a repeated attribute and an unclosed comment.
  const struct {
    const char* markup;
    bool fine;
  } cases[] = {
      {"<?xml version=\"1.0\"?><window><hbox id=\"a\"><button id=\"b\" label=\"x\"/></hbox></window>", true},
      {"<window><hbox></window>", false},
      {"<window><hbox>", false},
      {"<window><button id=b/></window>", false},
      {"<window><button disabled/></window>", false},
      {"<window><button id=\"a\" id=\"b\"/></window>", false},
      {"<window><!-- open", false},
  };
  for (const auto& c : cases) {
    HtmlMarkupParse page = ParseHtmlMarkup(c.markup, true);
    // A strict failure gives no partial tree: the root is null exactly when the error text is
    // filled.
    EXPECT_EQ(page.root != nullptr, c.fine) << c.markup;
    EXPECT_EQ(page.error.empty(), c.fine) << c.markup;
  }
  // Loose reading keeps going where strict reading stops.
  EXPECT_TRUE(ParseHtmlMarkup("<div><p>open</div>", false).root->FindById(u"") == nullptr);
  EXPECT_TRUE(ParseHtmlMarkup("<div><p>open</div>", false).error.empty());
}

}  // namespace
