/*
 * Splits recorded steps such as x("id:=go").Click into a method, an argument and a map of
 * properties, then finds page elements by such a map and describes elements as text. The parser
 * tables share one helper that compares the result and all three outputs, refused steps included.
 * The finder tests share a page whose inputs named q differ by title, so a title shows which one
 * was picked. They cover the search of the document and, under a Chrome scope, the page function
 * zuzFindElement. The last test goes the other way, from an element to its description.
 */
#include <gtest/gtest.h>

#include "engine/model/RecordedStep.h"
#include "framework/WipingString.h"
#include "platform/host/BrowserHostInfo.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// The outputs are compared for refused steps too, so such a row lists what was split off before
// the refusal: Typeabc still reports the method Type. The properties of a refused step are
// expected to be empty.
struct StepCase {
  const char16_t* step;
  HRESULT result;
  std::u16string method, argument;
  ElementPropertyMap properties;
};

// The step must not be null, because its length is measured by building a view of it; the null
// step has a test of its own.
void ExpectParsed(const StepCase& c) {
  SCOPED_TRACE(Narrow(c.step));
  // A heap copy of exactly the step's length, so that a read past its end is caught.
  const std::u16string_view view(c.step);
  // The one extra unit is for the terminator, which has to be written by hand because new leaves
  // the array uninitialised.
  std::unique_ptr<char16_t[]> exact(new char16_t[view.size() + 1]);
  std::copy(view.begin(), view.end(), exact.get());
  exact[view.size()] = 0;
  CWipingString method, argument;
  ElementPropertyMap properties{{u"stale", u"entry"}};  // emptied first
  EXPECT_EQ(ParseRecordedStep(exact.get(), method, argument, properties), c.result);
  EXPECT_EQ(method.ToView(), c.method);
  EXPECT_EQ(argument.ToView(), c.argument);
  // Rows with an empty expected map, as the refused ones have, also fail here if the stale entry
  // survives.
  EXPECT_EQ(properties, c.properties);
}

// One character after a short marker is dropped and blanks around the rest are trimmed: ".c(  on"
// gives "on", and ".click" is read as ".c", a dropped "l" and the argument "ick". The longer
// marker has to win, or ".fillex" would come out as ".fill". For Type and Select an opening quote
// is dropped if there is one.
TEST(RecordedStepParseTest, SplitsMethodArgumentAndProperties) {
  const StepCase cases[] = {
      {u"x(\"tagname:=INPUT\",\"name:=user\").Type \"abc", S_OK, u"Type", u"abc",
       {{u"name", u"user"}, {u"tagname", u"INPUT"}}},
      // A closing quote belongs to the argument.
      {u"x(\"tagname:=INPUT\",\"name:=user\").Type \"abc\"", S_OK, u"Type", u"abc\"",
       {{u"name", u"user"}, {u"tagname", u"INPUT"}}},
      {u"x(\"tagname:=INPUT\").Type abc def", S_OK, u"Type", u"abc def", {{u"tagname", u"INPUT"}}},
      {u"x(\"tagname:=INPUT\").Typeabc", E_INVALIDARG, u"Type", u"", {}},
      {u"x(\"id:=go\").Click", S_OK, u"Click", u"", {{u"id", u"go"}}},
      {u"x(\"tagname:=SELECT\").Select \"Blue", S_OK, u"Select", u"Blue", {{u"tagname", u"SELECT"}}},
      {u"x(\"id:=a\").fillex \"v", S_OK, u".fillex", u"v", {{u"id", u"a"}}},
      {u"x(\"id:=a\").fill \"v", S_OK, u".fill", u"v", {{u"id", u"a"}}},
      {u"x(\"id:=a\").Set \"Off", S_OK, u"Set", u"Off", {{u"id", u"a"}}},
      {u"x(\"id:=a\").x( 12 ) ", S_OK, u".x", u"12 )", {{u"id", u"a"}}},
      {u"x(\"id:=a\").sf( 3", S_OK, u".sf", u"3", {{u"id", u"a"}}},
      {u"x(\"id:=a\").c(  on", S_OK, u".c", u"on", {{u"id", u"a"}}},
      {u"x(\"id:=a\").add 9", S_OK, u".add", u"9", {{u"id", u"a"}}},
      {u"x(\"id:=a\").submit \"f", S_OK, u".submit", u"f", {{u"id", u"a"}}},
      // The marker search is case-sensitive: ").click" is no Click.
      {u"x(\"id:=a\").click", S_OK, u".c", u"ick", {{u"id", u"a"}}},
      // No marker: the whole step but its prefix describes.
      {u"x(\"tagname:=INPUT\",\"name:=user\"", S_OK, u"", u"", {{u"name", u"user"}, {u"tagname", u"INPUT"}}},
      // The four-character separator keeps commas inside values; the three-character one cuts.
      {u"x(\"tagname:=A\"!!\"title:=a, b\").Click", S_OK, u"Click", u"", {{u"tagname", u"A"}, {u"title", u"a, b"}}},
      {u"x(\"tagname:=A\",\"title:=a, b\").Click", S_OK, u"Click", u"", {{u"tagname", u"A"}, {u"title", u"a"}}},
      // The first value of a name stays; names are lower-cased.
      {u"x(\"NAME:=a\",\"name:=b\",\"TagName:=I\")", S_OK, u"", u"", {{u"name", u"a"}, {u"tagname", u"I"}}},
      {u"x(\"tagname\").Click", E_INVALIDARG, u"Click", u"", {}},
      {u"x(\"name:=\",\":=v\").Click", E_INVALIDARG, u"Click", u"", {}},
      {u"", E_INVALIDARG, u"", u"", {}},
  };
  for (const StepCase& c : cases) ExpectParsed(c);
}

// Steps too short for their prefix, or ending right at a marker, must not be read past their end.
TEST(RecordedStepParseTest, StepsEndingEarlyReadNothingPastTheirEnd) {
  // A marker at index 0 or 1 leaves less in front of it than the prefix takes, so the step is
  // refused, yet the method and even the argument "abc" are reported. A step ending right at .x,
  // .c, .sf or .add is accepted with an empty argument; dropping the character after the marker
  // must not step over the terminator.
  const StepCase cases[] = {
      {u"x", E_INVALIDARG, u"", u"", {}},
      {u"\").Click", E_INVALIDARG, u"Click", u"", {}},        // marker at index 0
      {u"x\").Type \"abc", E_INVALIDARG, u"Type", u"abc", {}},  // marker at index 1
      {u"x(\"id:=a\").x", S_OK, u".x", u"", {{u"id", u"a"}}},
      {u"x(\"id:=a\").x ", S_OK, u".x", u"", {{u"id", u"a"}}},
      {u"x(\"id:=a\").c", S_OK, u".c", u"", {{u"id", u"a"}}},
      {u"x(\"id:=a\").sf", S_OK, u".sf", u"", {{u"id", u"a"}}},
      {u"x(\"id:=a\").add", S_OK, u".add", u"", {{u"id", u"a"}}},
      {u"x(\"id:=a\").Type \"", S_OK, u"Type", u"", {{u"id", u"a"}}},
  };
  for (const StepCase& c : cases) ExpectParsed(c);
}

TEST(RecordedStepParseTest, NullStepIsRefused) {
  // Plain CStringW outputs here, CWipingString in the helper above: the parser has to accept both
  // string types.
  CStringW method, argument;
  ElementPropertyMap properties{{u"a", u"b"}};
  EXPECT_EQ(ParseRecordedStep(nullptr, method, argument, properties), E_INVALIDARG);
  ClearElementPropertyMap(properties);
  EXPECT_TRUE(properties.empty());
}

// A page with three matching inputs, told apart by their titles.
class FindElementTest : public testing::Test {
 protected:
  // The third input is written NAME and Q on purpose: it counts as a match for name q, so that
  // query has three candidates. The input named other has the right tag but must be passed over.
  FindElementTest() {
    PageNode form = Node(u"form");
    form.children = {
        Node(u"input", {{u"id", u"user"}, {u"name", u"user"}}),
        Node(u"input", {{u"name", u"q"}, {u"title", u"first"}}),
        Node(u"input", {{u"NAME", u"Q"}, {u"title", u"second"}}),
        Node(u"input", {{u"name", u"q"}, {u"title", u"third"}}),
        Node(u"input", {{u"name", u"other"}}),
    };
    document = MakeDocument(PageDescription{.root = form});
  }
  // The element is used without a null check, so callers assert that the find succeeded first.
  std::u16string TitleOf(IPageElement* element) {
    BSTR title = nullptr;
    element->GetAttribute(u"title", &title);
    return Taken(title);
  }
  // The map is taken by value and copied into lastMap because the finder empties the map it is
  // given; a test can then reuse one constant query for several calls and still look at what was
  // left.
  HRESULT Find(ElementPropertyMap properties, ULONG index, CComPtr<IPageElement>& found) {
    lastMap = properties;
    HRESULT hr = FindElementByDescription(lastMap, index, document, found.Put());
    return hr;
  }

  CComPtr<CPageDocument> document;
  ElementPropertyMap lastMap;
};

// Indexes 3 and 5 show that an index past the end neither wraps nor stops at the last candidate: 5
// modulo 3 would give the third input, but the first is expected.
TEST_F(FindElementTest, AnIndexPastTheCandidatesTakesTheFirst) {
  const ElementPropertyMap query{{u"tagname", u"input"}, {u"name", u"q"}};
  struct Case {
    ULONG index;
    std::u16string title;
  } cases[] = {{0, u"first"}, {1, u"second"}, {2, u"third"}, {3, u"first"}, {5, u"first"}};
  for (const Case& c : cases) {
    CComPtr<IPageElement> found;
    ASSERT_EQ(Find(query, c.index, found), S_OK) << c.index;
    EXPECT_EQ(TitleOf(found), c.title) << c.index;
    EXPECT_TRUE(lastMap.empty());
  }
}

TEST_F(FindElementTest, IdNamesTheElementOrNothing) {
  CComPtr<IPageElement> found;
  ASSERT_EQ(Find({{u"id", u"user"}, {u"tagname", u"INPUT"}}, 0, found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPageElement*>(document->ElementById(u"user")));
  // An unknown id does not fall back to the tags, although the tag would match.
  EXPECT_EQ(Find({{u"id", u"nobody"}, {u"tagname", u"INPUT"}}, 0, found), E_INVALIDARG);
  // The pointer held the user input from the call before, so this also shows that no earlier
  // element survives a refusal.
  EXPECT_FALSE(found);
  // An empty id still counts as an id that was given; it does not open the way to a search by tag.
  EXPECT_EQ(Find({{u"id", u""}, {u"tagname", u"INPUT"}}, 0, found), E_INVALIDARG);
}

// The two failures differ: E_INVALIDARG when the query yields no candidates at all, for want of a
// tag name or of elements with that tag, and E_FAIL when there are candidates but none has the
// attributes asked for.
TEST_F(FindElementTest, RefusalsAndMisses) {
  struct Case {
    const char* what;
    ElementPropertyMap properties;
    HRESULT result;
  } cases[] = {
      {"empty map", {}, E_INVALIDARG},
      {"no tag name", {{u"name", u"q"}}, E_INVALIDARG},
      {"empty tag name", {{u"tagname", u""}}, E_INVALIDARG},
      {"a tag the page has none of", {{u"tagname", u"blink"}}, E_INVALIDARG},
      {"no element matches", {{u"tagname", u"input"}, {u"name", u"nobody"}}, E_FAIL},
      {"an attribute the elements lack", {{u"tagname", u"input"}, {u"alt", u"x"}}, E_FAIL},
  };
  for (const Case& c : cases) {
    CComPtr<IPageElement> found;
    EXPECT_EQ(Find(c.properties, 0, found), c.result) << c.what;
    EXPECT_FALSE(found) << c.what;
  }
  // Called directly, since Find would pass the fixture's document.
  ElementPropertyMap map{{u"tagname", u"input"}};
  CComPtr<IPageElement> found;
  EXPECT_EQ(FindElementByDescription(map, 0, nullptr, found.Put()), E_INVALIDARG);
}

// The whole query travels as one string argument, with the tag name in it twice and the index
// last. The text is pinned exactly because the function in the page has to take it apart again.
TEST_F(FindElementTest, ChromeAsksThePageFunctionWithTheQuery) {
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  CComPtr<IPageElement> found;
  ASSERT_EQ(Find({{u"tagname", u"INPUT"}, {u"name", u"q"}}, 1, found), S_OK);
  EXPECT_EQ(TitleOf(found), u"second");
  const std::vector<PageScriptCall>& calls = document->Scripts().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, u"zuzFindElement");
  EXPECT_TRUE(calls[0].forElements);
  ASSERT_EQ(calls[0].args.size(), 1u);
  ASSERT_EQ(calls[0].args[0].vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(calls[0].args[0].bstrVal),
            u"\"tagname:=INPUT\",\"name:=q\",\"tagname:=INPUT\",\"index:=1\"");
}

TEST_F(FindElementTest, ChromeTakesAnEmptyAnswerAsNoElementButSearchesWhenTheCallFails) {
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  // Succeeds but adds no element, which is a final answer for the finder.
  document->Scripts().RegisterElementFunction(
      u"zuzFindElement", [](const std::vector<CComVariant>&, std::vector<CComPtr<IPageElement>>&) { return S_OK; });
  CComPtr<IPageElement> found;
  EXPECT_EQ(Find({{u"tagname", u"input"}, {u"name", u"q"}}, 0, found), E_FAIL);  // the page has one, unsearched
  EXPECT_FALSE(found);

  // With the function gone the call itself fails, and only then is the document searched.
  document->Scripts().RemoveFunction(u"zuzFindElement");
  ASSERT_EQ(Find({{u"tagname", u"input"}, {u"name", u"q"}}, 0, found), S_OK);
  EXPECT_EQ(TitleOf(found), u"first");
}

// A filled id describes the element alone, even beside a name. Otherwise the upper-case tag name
// comes first and the attributes follow in their order, an empty id included, while style, value
// and jQuery3 are left out.
TEST(DescribeElementTest, IdFormOrTagnameFormWithTheAttributesThatDescribe) {
  PageNode form = Node(u"form");
  form.children = {
      Node(u"input", {{u"id", u"user"}, {u"name", u"login"}}),
      Node(u"input", {{u"name", u"user"}, {u"style", u"color: red"}, {u"value", u"secret"}, {u"jQuery3", u"7"}}),
      Node(u"input", {{u"type", u"text"}, {u"id", u""}, {u"name", u"n"}}),
      Node(u"input"),
  };
  CComPtr<CPageDocument> document = MakeDocument(PageDescription{.root = form});
  std::vector<CPageElement*> inputs = document->ElementsByTag(u"input");
  ASSERT_EQ(inputs.size(), 4u);
  struct Case {
    CPageElement* element;
    HRESULT result;
    std::u16string description;
  } cases[] = {
      {inputs[0], S_OK, u"\"id:=user\""},
      {inputs[1], S_OK, u"\"tagname:=INPUT\", \"name:=user\""},
      {inputs[2], S_OK, u"\"tagname:=INPUT\", \"type:=text\", \"id:=\", \"name:=n\""},
      {inputs[3], E_FAIL, u""},  // nothing to describe it by
  };
  for (const Case& c : cases) {
    // Starts at null for each case, so the failing row is compared with what its own call left and
    // not with an earlier description.
    BSTR description = nullptr;
    EXPECT_EQ(DescribeElement(c.element, &description), c.result);
    EXPECT_EQ(Taken(description), c.description);
  }
  BSTR description = nullptr;
  EXPECT_EQ(DescribeElement(nullptr, &description), E_INVALIDARG);
}

}  // namespace
