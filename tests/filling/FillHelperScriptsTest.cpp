/*
 * Checks the three things that surround the writing of a value: filling through functions of the
 * page, submitting the form afterwards and marking the filled inputs. The page records script
 * calls, actions and submits, and the tests compare those records as well as return values, since
 * much of what matters is that something did not happen. With script fill on, one page function
 * gets ten arguments and the direct writes stay away. Submitting tries a rule first, then the
 * login button, then the form. Marking depends on the browser type, the width of the input and the
 * style it already has.
 */
#include <gtest/gtest.h>

#include "platform/host/BrowserHostInfo.h"
#include "tests/filling/FillHelperFixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Page scripts.

TEST_F(FillHelperTest, TheArgumentListHoldsTenValuesInOrderAndType) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  Load({PasswordInput(u"pass")});
  Input(u"pass")->SetFieldType(2);
  Input(u"pass")->SetRole(2);
  CScriptArguments arguments;
  ASSERT_EQ(helper->BuildScriptArguments(Input(u"pass"), u"hunter22", arguments), S_OK);
  std::vector<CComVariant> values;
  // Each element is copied out by index, and the upper bound of 9 then shows that there is no
  // eleventh. The page function reads its arguments by position, so order and type count as much
  // as the values.
  for (LONG i = 0; i < 10; ++i) {
    CComVariant value;
    ASSERT_EQ(SafeArrayGetElement(arguments.Array(), &i, &value), S_OK);
    values.push_back(value);
  }
  LONG upper = 0;
  SafeArrayGetUBound(arguments.Array(), 1, &upper);
  EXPECT_EQ(upper, 9);
  // The first two texts name the input and its form by id, and the quotes are part of the text.
  EXPECT_EQ(values[0], CComVariant(u"\"id:=pass\""));
  EXPECT_EQ(values[1], CComVariant(u"\"id:=login\""));
  EXPECT_EQ(values[2], CComVariant(u"hunter22"));
  EXPECT_EQ(values[3], CComVariant(int32_t{2}));
  EXPECT_EQ(values[4], CComVariant(int32_t{3}));
  EXPECT_EQ(values[5], CComVariant(int32_t{2}));
  // The type is checked by itself because an integer 0 would look the same by value.
  EXPECT_EQ(values[6].vt, VT_BOOL);
  EXPECT_EQ(values[6].boolVal, VARIANT_FALSE);
  EXPECT_EQ(values[7], CComVariant(u"style"));
  EXPECT_EQ(values[8], CComVariant(u"background-color: #FFF7CA;"));
  EXPECT_EQ(values[9].vt, VT_BOOL);
  EXPECT_EQ(values[9].boolVal, VARIANT_FALSE);

  // A radio builds no style: both style texts are null; no role gives 1.
  Load({Node(u"input", {{u"id", u"r"}, {u"type", u"radio"}}, Rect(10, 10, 30, 30))});
  ASSERT_EQ(helper->BuildScriptArguments(Input(u"r"), u"x", arguments), S_OK);
  // Read in place, so a null BSTR is seen as null and not through a copy. The array is locked
  // until `SafeArrayUnaccessData`; the checks in between are `EXPECT`s, which do not return early
  // and so cannot skip the unlock.
  VARIANT* items = nullptr;
  ASSERT_EQ(SafeArrayAccessData(arguments.Array(), reinterpret_cast<void**>(&items)), S_OK);
  EXPECT_EQ(items[5].lVal, 1);
  EXPECT_EQ(items[7].vt, VT_BSTR);
  EXPECT_EQ(items[7].bstrVal, nullptr);
  EXPECT_EQ(items[8].bstrVal, nullptr);
  SafeArrayUnaccessData(arguments.Array());
  EXPECT_EQ(helper->BuildScriptArguments(nullptr, u"x", arguments), E_INVALIDARG);
}

TEST_F(FillHelperTest, ScriptFillWritesEveryTextThroughThePageAndMarksNothing) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user"), PasswordInput(u"pass")});
  // The function is registered on the loaded page with the result it shall return, so this follows
  // `Load` and comes before the first fill.
  PageFunction(u"zuzPlaceHolderFillEx", S_OK);
  helper->SetScriptFill(1);
  Input(u"user")->SetFieldType(1);
  Input(u"pass")->SetFieldType(2);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"alice"), &retry), S_OK);
  EXPECT_EQ(helper->FillField(Input(u"pass"), Text(u"s3cret"), &retry), S_OK);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzPlaceHolderFillEx");
  ASSERT_EQ(calls.size(), 2u);
  for (const PageScriptCall& call : calls) ASSERT_EQ(call.args.size(), 10u);
  EXPECT_EQ(calls[0].args[2], CComVariant(u"alice"));
  EXPECT_EQ(calls[1].args[2], CComVariant(u"s3cret"));
  EXPECT_EQ(calls[1].args[4], CComVariant(int32_t{3}));
  // With script fill on the page function does the writing. No value, attribute or style is set
  // directly, and the model does not record a filled text either.
  EXPECT_TRUE(ActionsOf(PageActionKind::SetValue).empty());
  EXPECT_TRUE(ActionsOf(PageActionKind::SetAttribute).empty());
  EXPECT_TRUE(ActionsOf(PageActionKind::SetStyleProperty).empty());
  EXPECT_EQ(FilledText(Input(u"user")), u"");
  // A failing page function is passed on.
  page->document->Scripts().ClearCalls();
  PageFunction(u"zuzPlaceHolderFillEx", E_FAIL);
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"alice"), &retry), E_FAIL);
  EXPECT_EQ(retry, 1);
}

TEST_F(FillHelperTest, AnElementFoundOnlyByDescriptionIsNotFilledByScript) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user")});
  GiveRule({{1, {u"x(\"zuz:=d\",\"id:=user\").c"}}});
  PageFunction(u"zuzPlaceHolderFillEx", S_OK);
  // This input is built by hand and is not part of the loaded form. It gets the attributes of the
  // page's "user" box, so a description is the only thing that leads from it to the element.
  CComPtr<CInputElementImpl> detached = MakeInput(Rect(10, 10, 200, 30));
  CComPtr<INameValueCollection> attributes;
  page->ById(u"user")->GetAttributes(attributes.Put());
  detached->SetAttributes(attributes);
  detached->SetFieldType(1);
  CComPtr<IPageElement> found;
  // Makes sure that the element can be found. The failure of the script fill below is then due to
  // the way it was found, not to a missing element.
  ASSERT_EQ(helper->FindPageElement(detached, found.Put()), S_OK);
  helper->SetScriptFill(1);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(detached, Text(u"alice"), &retry), E_FAIL);
  EXPECT_TRUE(CallsOf(u"zuzPlaceHolderFillEx").empty());
  // Without scripts the replay engine writes it where the description led.
  helper->SetScriptFill(0);
  EXPECT_EQ(helper->FillField(detached, Text(u"alice"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"user")), u"alice");
}

// ---------------------------------------------------------------------------------------------
// The submit after a fill.

class AutoSubmitTest : public FillHelperTest {
 protected:
  void LoadLogin(bool withButton) {
    std::vector<PageNode> controls{TextInput(u"user"), PasswordInput(u"pass")};
    if (withButton) controls.push_back(Node(u"button", {{u"id", u"go"}, {u"type", u"button"}}, Rect(10, 90, 80, 110), u"Go"));
    Load(std::move(controls));
    // The submit goes by roles, not by element types: 1 and 2 mark the login inputs and 4 the
    // button.
    Input(u"user")->SetRole(1);
    Input(u"pass")->SetRole(2);
    if (withButton) Input(u"go")->SetRole(4);
    failing = CreateFrameworkObject<CClickFailingReplay>(replay);
    ASSERT_EQ(helper->SetContext(failing, store), S_OK);
  }
  // Counts real submits of the form on the page, apart from clicks, so a test can tell the two
  // ways of submitting from each other.
  ULONG Submits() { return page->ById(u"login")->SubmitCount(); }
  CComPtr<CClickFailingReplay> failing;
};

TEST_F(AutoSubmitTest, ARulesSubmitIsTheOnlySubmit) {
  LoadLogin(true);
  // The button is there and could be clicked, but a rule comes first. E_ABORT tells the caller
  // that the rule's submit has been made and nothing may follow, or the form would be sent twice.
  GiveRule({{7, {u"x().submit"}}});
  page->document->Scripts().RegisterFunction(u"zuzFormSubmit",
                                             [](const std::vector<CComVariant>&, VARIANT&) { return S_OK; });
  EXPECT_EQ(helper->AutoSubmitAfterFill(), E_ABORT);
  EXPECT_EQ(failing->clicks, 0);
  EXPECT_EQ(Submits(), 0u);
}

TEST_F(AutoSubmitTest, TheLoginButtonIsClickedAndAFailedClickSubmitsTheForm) {
  LoadLogin(true);
  EXPECT_EQ(helper->AutoSubmitAfterFill(), S_OK);
  EXPECT_EQ(failing->clicks, 1);
  EXPECT_EQ(ActionsOf(PageActionKind::Click).size(), 1u);
  EXPECT_EQ(Submits(), 0u);
  // The second run uses the same page, so the counters go on: two clicks tried in all and a single
  // submit, made because the click failed. The fallback still counts as success.
  failing->clickResult = E_FAIL;
  EXPECT_EQ(helper->AutoSubmitAfterFill(), S_OK);
  EXPECT_EQ(failing->clicks, 2);
  EXPECT_EQ(Submits(), 1u);
}

TEST_F(AutoSubmitTest, WithoutAButtonTheFormOfTheFirstLoginInputIsSubmitted) {
  LoadLogin(false);
  // The form is reached through a login input here, which is why taking both roles away below
  // leaves nothing to submit.
  EXPECT_EQ(helper->AutoSubmitAfterFill(), S_OK);
  EXPECT_EQ(Submits(), 1u);
  EXPECT_EQ(failing->clicks, 0);
  // With neither a button nor a login input nothing is submitted.
  Input(u"user")->SetRole(0);
  Input(u"pass")->SetRole(0);
  EXPECT_EQ(helper->AutoSubmitAfterFill(), E_FAIL);
  EXPECT_EQ(Submits(), 1u);
  // No form at all is a bad argument, while a form with nothing to submit is a failure.
  helper->SetForm(nullptr);
  EXPECT_EQ(helper->AutoSubmitAfterFill(), E_INVALIDARG);
}

TEST_F(AutoSubmitTest, ByScriptTheButtonAndTheFormGoToTheDelayedSubmit) {
  LoadLogin(true);
  ASSERT_EQ(helper->SetContext(replay, store), S_OK);  // the page functions need the engine itself
  helper->SetScriptFill(1);
  PageFunction(u"zuzDelaySubmit", S_OK);
  EXPECT_EQ(helper->AutoSubmitAfterFill(), S_OK);
  std::vector<PageScriptCall> calls = CallsOf(u"zuzDelaySubmit");
  ASSERT_EQ(calls.size(), 1u);
  // Argument 0 names the target and argument 2 says what it is: "b" for the button here, "f" for
  // the form in the second half. The script does the submit later, so no click and no submit is
  // seen now.
  EXPECT_EQ(calls[0].args[0], CComVariant(u"\"id:=go\""));
  EXPECT_EQ(calls[0].args[2], CComVariant(u"b"));
  EXPECT_EQ(failing->clicks, 0);

  LoadLogin(false);
  // `LoadLogin` has put the counting engine back, so context, script fill and page function are
  // all set up again for the new page.
  ASSERT_EQ(helper->SetContext(replay, store), S_OK);
  helper->SetScriptFill(1);
  PageFunction(u"zuzDelaySubmit", S_OK);
  EXPECT_EQ(helper->AutoSubmitAfterFill(), S_OK);
  calls = CallsOf(u"zuzDelaySubmit");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], CComVariant(u"\"id:=login\""));
  EXPECT_EQ(calls[0].args[2], CComVariant(u"f"));
  EXPECT_EQ(calls[0].args[4], CComVariant(int32_t{0}));
  EXPECT_EQ(Submits(), 0u);
}

TEST_F(AutoSubmitTest, TheLoginButtonIndexIsAskedInChromeOnly) {
  CBrowserTypeScope ie(BROWSER_TYPE_IE);
  LoadLogin(false);
  int32_t index = -1;
  EXPECT_EQ(helper->GetLoginButtonIndex(&index), E_NOTIMPL);
  // The scopes are nested, and the inner one counts while both are alive, so the same call now
  // gets an answer.
  CBrowserTypeScope chrome(BROWSER_TYPE_CHROME);
  EXPECT_EQ(helper->GetLoginButtonIndex(&index), S_OK);
  // Without a button the call still succeeds, and -1 is what tells the caller that there is none.
  EXPECT_EQ(index, -1);
  LoadLogin(true);
  EXPECT_EQ(helper->GetLoginButtonIndex(&index), S_OK);
  // The expected index is asked from the page itself, so the test does not depend on where the
  // page counts the button.
  LONG expected = -1;
  ASSERT_EQ(page->ById(u"go")->GetPageIndex(&expected), S_OK);
  EXPECT_EQ(index, expected);
  EXPECT_GE(index, 0);
}

// ---------------------------------------------------------------------------------------------
// Marking.

class MarkingTest : public FillHelperTest {
 protected:
  CInputElementImpl* LoadStyled(const char16_t* style, LONG width = 190) {
    PageTextPairs attributes{{u"id", u"f"}, {u"type", u"text"}};
    if (style) attributes.emplace_back(u"style", style);
    Load({Node(u"input", attributes, Rect(10, 10, 10 + width, 30))});
    return Input(u"f");
  }
  std::u16string Style() { return page->ById(u"f")->Attribute(u"style").value_or(u"<none>"); }
};

TEST_F(MarkingTest, TheColourIsMergedIntoTheElementsOwnStyle) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  struct Case {
    const char16_t* style;
    const char16_t* marked;
  };
  // An old background-color goes in any spelling of its case, together with its ";". From
  // "Background-Color: blue; WIDTH: 5px" that leaves " WIDTH: 5px" with its leading blank, and the
  // colour is added behind "; ". A closing ";" and blanks are cut before joining, so no empty
  // declaration appears. The rest keeps its spelling. Only a style built from nothing ends in ";".
  const Case cases[] = {
      {nullptr, u"background-color: #FFF7CA;"},
      {u"COLOR: RED", u"COLOR: RED; background-color: #FFF7CA"},
      {u"Background-Color: blue; WIDTH: 5px", u" WIDTH: 5px; background-color: #FFF7CA"},
      {u"width: 5px;  ", u"width: 5px; background-color: #FFF7CA"},
      {u"width: 5px; background-color: blue", u"width: 5px; background-color: #FFF7CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.style ? c.style : u"<none>"));
    CInputElementImpl* input = LoadStyled(c.style);
    EXPECT_EQ(helper->HighlightElement(input), S_OK);
    EXPECT_EQ(Style(), c.marked);
  }
}

TEST_F(MarkingTest, TheWatermarkGoesOnlyToInputsWiderThanItsWidth) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  // The two widths lie on either side of the limit. An input of exactly 130 gets the plain colour,
  // and one of 131 gets the image.
  for (LONG width : {130, 131}) {
    SCOPED_TRACE(width);
    CInputElementImpl* input = LoadStyled(nullptr, width);
    helper->SetWatermarkStyle(u"#FDBB30", u"url(mark.png) no-repeat", 130);
    EXPECT_EQ(helper->HighlightElement(input), S_OK);
    EXPECT_EQ(Style(), width == 130 ? u"background-color: #FDBB30;" : u"background: url(mark.png) no-repeat;");
  }
  // The plain colour setting drops the watermark.
  CInputElementImpl* input = LoadStyled(nullptr, 500);
  // The watermark is set first on purpose: at a width of 500 it would be used, so the plain colour
  // below proves that the later call has dropped it.
  helper->SetWatermarkStyle(u"#FDBB30", u"url(mark.png)", 130);
  helper->SetHighlightColour(u"#EEEEEE");
  EXPECT_EQ(helper->HighlightElement(input), S_OK);
  EXPECT_EQ(Style(), u"background-color: #EEEEEE;");
  // Without a colour a wide input gets the watermark by the same width test.
  input = LoadStyled(nullptr, 200);
  helper->SetWatermarkStyle(nullptr, u"url(mark.png)", 130);
  CComBSTR name, value;
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint8_t asProperty = 1;
  ASSERT_EQ(helper->BuildHighlightStyle(input, &name, &value, &asProperty), S_OK);
  EXPECT_EQ(value.View(), u"background: url(mark.png);");
  EXPECT_EQ(asProperty, 0);
}

TEST_F(MarkingTest, InternetExplorerTakesAStyleWithoutTextAsProperties) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  CInputElementImpl* input = LoadStyled(nullptr);
  // Without a style attribute the mark goes in as two separate properties, and the attribute stays
  // missing.
  EXPECT_EQ(helper->HighlightElement(input), S_OK);
  EXPECT_EQ(Style(), u"<none>");
  // These are pointers and not copies, so they are read before the next load replaces the page.
  const std::vector<const PageAction*> properties = ActionsOf(PageActionKind::SetStyleProperty);
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0]->name, u"background-color");
  EXPECT_EQ(properties[0]->text, u"#FFF7CA");
  EXPECT_EQ(properties[1]->name, u"background-repeat");
  EXPECT_EQ(properties[1]->text, u"no-repeat");
  // With a style of its own the attribute is written.
  input = LoadStyled(u"color: red");
  EXPECT_EQ(helper->HighlightElement(input), S_OK);
  EXPECT_EQ(Style(), u"color: red; background-color: #FFF7CA");
  EXPECT_TRUE(ActionsOf(PageActionKind::SetStyleProperty).empty());
}

TEST_F(MarkingTest, ChromeAndRadiosAreNeverMarked) {
  CInputElementImpl* input = LoadStyled(nullptr);
  {
    CBrowserTypeScope browser(BROWSER_TYPE_CHROME);
    EXPECT_EQ(helper->HighlightElement(input), S_OK);
    EXPECT_TRUE(page->document->Actions().empty());
  }
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  Load({Node(u"input", {{u"id", u"r"}, {u"type", u"radio"}}, Rect(10, 10, 30, 30))});
  EXPECT_EQ(helper->HighlightElement(Input(u"r")), S_OK);
  CComBSTR name, value;
  uint8_t asProperty = 1;
  // For a radio the call succeeds with null texts, which means that there is nothing to apply.
  // Callers must test the texts and not just the result.
  EXPECT_EQ(helper->BuildHighlightStyle(Input(u"r"), &name, &value, &asProperty), S_OK);
  EXPECT_FALSE(name);
  EXPECT_FALSE(value);
  EXPECT_TRUE(page->document->Actions().empty());
  EXPECT_EQ(helper->HighlightElement(nullptr), E_INVALIDARG);
  // An element whose page element cannot be found is not marked.
  CComPtr<CInputElementImpl> lost = MakeInput(Rect(10, 10, 200, 30));
  EXPECT_EQ(helper->HighlightElement(lost), E_FAIL);
  EXPECT_EQ(helper->BuildHighlightStyle(lost, &name, &value, &asProperty), E_FAIL);
}

}  // namespace
