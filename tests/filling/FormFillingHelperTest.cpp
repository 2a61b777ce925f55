/*
 * Checks the helper that writes single values into page inputs: which inputs and data types it
 * accepts, how it marks a written field, and how page rules and page scripts can take the write
 * over. Most tests load a page, give its inputs the field types or roles that detection would set,
 * call FillField and then compare the page's live value, the model's filled text and the action
 * log. The retry argument goes in as 1 and is cleared when another attempt would be pointless.
 * Settings such as the login fill stay on the helper between calls, so their order within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/model/ElementVocabulary.h"
#include "platform/host/BrowserHostInfo.h"
#include "tests/filling/FillHelperFixture.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

// GetInputType answers with a plain number, so the enum values are converted once here.
constexpr uint32_t kCheckbox = static_cast<uint32_t>(InputType::Checkbox);
constexpr uint32_t kHidden = static_cast<uint32_t>(InputType::Hidden);
constexpr uint32_t kRadio = static_cast<uint32_t>(InputType::Radio);

// ---------------------------------------------------------------------------------------------
// Writing a field.

TEST_F(FillHelperTest, NoElementOrAnEmptyValueIsRefusedBeforeTheRulesRun) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user")});
  // Without a rule the empty list of injections would prove nothing; with this one, a script would
  // go in as soon as the rules ran.
  GiveRule({{4, {u"x(\"zuz:=d\",\"id:=user\").c"}}});
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(nullptr, Text(u"x"), &retry), E_INVALIDARG);
  EXPECT_EQ(helper->FillField(Input(u"user"), CFieldValue(), &retry), E_INVALIDARG);
  EXPECT_TRUE(page->document->Scripts().Injections().empty());  // the rule's script never went in
  EXPECT_TRUE(page->document->Actions().empty());
  // A helper that was never given a form fails with E_FAIL, whereas bad arguments give
  // E_INVALIDARG.
  FormFillingHelper unset;
  EXPECT_EQ(unset.FillField(Input(u"user"), Text(u"x"), &retry), E_FAIL);  // no form
}

TEST_F(FillHelperTest, InputAndDataTypesThatAreNeverWrittenClearTheRetryFlag) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user"), Node(u"input", {{u"id", u"keep"}, {u"type", u"checkbox"}}, Rect(10, 80, 30, 100)),
        Node(u"input", {{u"id", u"secret"}, {u"type", u"hidden"}}, Rect(10, 120, 200, 140))});
  // Detection does not keep hidden inputs; a rule record can make one.
  CComPtr<CInputElementImpl> hidden = MakeInput(Rect(10, 120, 200, 140), 0, kHidden);
  hidden->AttachPageElement(page->ById(u"secret"));
  hidden->SetFieldType(1);
  CInputElementImpl* checkbox = Input(u"keep");
  // Type 1 is written without trouble into a text input elsewhere, so the checkbox and the hidden
  // input are refused for their input type alone.
  checkbox->SetFieldType(1);
  ASSERT_EQ(checkbox->GetInputType(nullptr), kCheckbox);
  struct Case {
    IInputElement* input;
    uint32_t dataType;  // 0: as the input has it
  };
  // The first two rows are refused by input type, the others by data type on a plain text input.
  // Type 2 depends on the pair: it is refused here, but goes into a password input in
  // NoTraceOfAFillCarriesTheValue.
  const Case cases[] = {{checkbox, 0}, {hidden.Get(), 0}, {Input(u"user"), 98}, {Input(u"user"), 2},
                        {Input(u"user"), 6},  {Input(u"user"), 157}, {Input(u"user"), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input->GetInputType(nullptr) << "/" << c.dataType);
    // Only the text input changes its type from row to row; the other two keep the one set above.
    if (c.input == Input(u"user")) c.input->SetFieldType(c.dataType);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(c.input, Text(u"hunter22"), &retry), E_INVALIDARG);
    // The flag is 1 again at the start of each row, so 0 means the helper cleared it: the same
    // field would be refused the next time too.
    EXPECT_EQ(retry, 0);
  }
  EXPECT_TRUE(ActionsOf(PageActionKind::SetValue).empty());
  // A value could also reach the page as an attribute, so both ways of writing are ruled out.
  EXPECT_TRUE(ActionsOf(PageActionKind::SetAttribute).empty());
}

TEST_F(FillHelperTest, APasswordOfTypeThreeGoesToAnyTextInputWithThePasswordCheck) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user"), PasswordInput(u"pass")});
  Input(u"user")->SetFieldType(3);
  Input(u"pass")->SetFieldType(3);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"pass"), Text(u"s3cret"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"pass")), u"s3cret");
  // The model remembers the written text next to the page's live value.
  EXPECT_EQ(FilledText(Input(u"pass")), u"s3cret");
  // The text input is tried with the check, which the replay engine refuses: not final.
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"s3cret"), &retry), E_INVALIDARG);
  // The flag survives, unlike in a refusal by type, because the input can still become a password
  // input and be tried again.
  EXPECT_EQ(retry, 1);
  EXPECT_EQ(LiveValue(page->ById(u"user")), u"");
  // Once the engine rewrote its type, the check is off and the value goes in.
  Input(u"user")->SetInputType(kPasswordInput);
  // The page's element is still a text input; only the type in the model changed, and that alone
  // decides whether the check is made.
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"s3cret"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"user")), u"s3cret");
}

TEST_F(FillHelperTest, AWrittenFieldIsMarkedExceptInChrome) {
  for (UINT type : {BROWSER_TYPE_IE, BROWSER_TYPE_FIREFOX, BROWSER_TYPE_CHROME}) {
    SCOPED_TRACE(type);
    CBrowserTypeScope browser(type);
    // The input brings a style of its own, which shows that the mark is added behind it and does
    // not replace it.
    Load({Node(u"input", {{u"id", u"user"}, {u"type", u"text"}, {u"style", u"width: 10px"}}, Rect(10, 10, 200, 30))});
    Input(u"user")->SetFieldType(1);
    uint8_t retry = 1;
    EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"alice"), &retry), S_OK);
    EXPECT_EQ(LiveValue(page->ById(u"user")), u"alice");
    EXPECT_EQ(FilledText(Input(u"user")), u"alice");
    const std::optional<std::u16string> style = page->ById(u"user")->Attribute(u"style");
    // In Chrome the value is written all the same; only the style must stay exactly as the page
    // had it.
    if (type == BROWSER_TYPE_CHROME)
      EXPECT_EQ(style, u"width: 10px");
    else
      EXPECT_EQ(style, u"width: 10px; background-color: #FFF7CA");
  }
}

TEST_F(FillHelperTest, WhenTheRulesFillTheFieldNothingIsWrittenOrMarkedAndTheAfterPartStillRuns) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({TextInput(u"user"), Node(u"button", {{u"id", u"after"}, {u"type", u"button"}}, Rect(10, 100, 80, 120), u"x")});
  // Part 5 carries the command that may fill the field, and part 6 the click that follows. The
  // click must come even though the helper itself writes nothing.
  GiveRule({{5, {u"x(\"name:=user\").fillex(\"zuzFillEx(\"m\").fillex\")"}},
            {6, {u"x(\"zuz:=d\",\"id:=after\").c"}}});
  page->document->Scripts().RegisterFunction(u"zuzFillEx", [](const std::vector<CComVariant>&, VARIANT& result) {
    result.vt = VT_BOOL;
    result.boolVal = VARIANT_FALSE;  // the page filled it
    return S_OK;
  });
  Input(u"user")->SetFieldType(1);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"alice"), &retry), S_OK);
  EXPECT_EQ(CallsOf(u"zuzFillEx").size(), 1u);
  // The registered function changes nothing on the page, so an empty value proves that the helper
  // kept its hands off. The style and the model's text are left alone for the same reason.
  EXPECT_EQ(LiveValue(page->ById(u"user")), u"");
  EXPECT_FALSE(page->ById(u"user")->Attribute(u"style"));
  EXPECT_EQ(FilledText(Input(u"user")), u"");
  const std::vector<const PageAction*> clicks = ActionsOf(PageActionKind::Click);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]->element.Get(), page->ById(u"after"));
}

TEST_F(FillHelperTest, TheRulesGetTheHighlightStyleBeforeTheirCommands) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  Load({TextInput(u"user")});
  // The command hands the style to the page's function, so the helper has to give the rules the
  // highlight before it runs them.
  GiveRule({{5, {u"x(\"name:=user\").fillex(\"zuzFillEx(\"m\").fillex\")"}}});
  page->document->Scripts().RegisterFunction(u"zuzFillEx", [](const std::vector<CComVariant>&, VARIANT& result) {
    result.vt = VT_BOOL;
    result.boolVal = VARIANT_TRUE;  // the page leaves it to us
    return S_OK;
  });
  Input(u"user")->SetFieldType(1);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"alice"), &retry), S_OK);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzFillEx");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].args.size(), 9u);
  // Arguments 6 and 7 are the style attribute's name and the highlight to put there, so a page
  // function can do the marking itself.
  EXPECT_EQ(calls[0].args[6], CComVariant(u"style"));
  EXPECT_EQ(calls[0].args[7], CComVariant(u"background-color: #FFF7CA;"));
  EXPECT_EQ(LiveValue(page->ById(u"user")), u"alice");  // the rules did not take it over
}

// ---------------------------------------------------------------------------------------------
// A login value in pieces.

class SplitLoginTest : public FillHelperTest {
 protected:
  // Builds a row of two text inputs at the same height with a password input below them. A value
  // is split only when the fill is a login fill, the row has a group type and the next input has
  // the same role; the flag decides the last of these.
  void LoadRow(bool secondIsLogin) {
    Load({TextInput(u"u1", Rect(10, 10, 100, 30)), TextInput(u"u2", Rect(110, 10, 200, 30)),
          PasswordInput(u"p", Rect(10, 60, 200, 80))});
    Input(u"u1")->SetRole(1);
    Input(u"u2")->SetRole(secondIsLogin ? 1 : 0);
    Input(u"p")->SetRole(2);
    for (const char16_t* id : {u"u1", u"u2"}) Input(id)->SetFieldType(1);
    CComPtr<IFrameworkObject> owner;
    // The form hands the group out as a general object, so it is asked for the row interface
    // before its type can be set.
    ASSERT_EQ(filled.form->GetGroup(Input(u"u1"), owner.Put()), S_OK);
    row = QueryAs<IHorizontalInputGroup>(owner.Get());
    ASSERT_TRUE(row);
    row->SetGroupType(1);
    helper->SetLoginFill(1);
  }
  // Kept so that a test can take the type away from the row again.
  CComPtr<IHorizontalInputGroup> row;
};

TEST_F(SplitLoginTest, EachPieceGoesToTheNextInputOfTheSameRole) {
  CBrowserTypeScope browser(BROWSER_TYPE_FIREFOX);
  LoadRow(true);
  uint8_t retry = 1;
  // One call for the first input fills both: "ab-cd" is cut at the dash into "ab" for u1 and "cd"
  // for u2.
  EXPECT_EQ(helper->FillField(Input(u"u1"), Text(u"ab-cd"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"u1")), u"ab");
  EXPECT_EQ(LiveValue(page->ById(u"u2")), u"cd");
  EXPECT_EQ(FilledText(Input(u"u2")), u"cd");
  // The input that was filled along the way is marked too, not just the one that was handed in.
  EXPECT_EQ(page->ById(u"u2")->Attribute(u"style"), u"background-color: #FFF7CA;");
}

TEST_F(SplitLoginTest, WithOneInputOfTheRoleOnlyTheFirstPieceIsWritten) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  LoadRow(false);
  uint8_t retry = 1;
  // The second piece, "cd", has no input of the same role to go to. It is left out, and the call
  // still succeeds.
  EXPECT_EQ(helper->FillField(Input(u"u1"), Text(u"ab-cd"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"u1")), u"ab");
  EXPECT_EQ(LiveValue(page->ById(u"u2")), u"");
}

TEST_F(SplitLoginTest, OutsideALoginFillOrWithoutARowTypeTheWholeTextIsWritten) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  LoadRow(true);
  // The row and the roles would allow a split; switching off the login fill is enough to keep
  // "ab-cd" whole.
  helper->SetLoginFill(0);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"u1"), Text(u"ab-cd"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"u1")), u"ab-cd");
  helper->SetLoginFill(1);
  // The login fill is on again, so the missing row type alone has to prevent the split.
  row->SetGroupType(0);
  EXPECT_EQ(helper->FillField(Input(u"u2"), Text(u"ef-gh"), &retry), S_OK);
  EXPECT_EQ(LiveValue(page->ById(u"u2")), u"ef-gh");
}

TEST_F(SplitLoginTest, ByScriptEachPieceCarriesTheArgumentsOfItsOwnInput) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  LoadRow(true);
  PageFunction(u"zuzPlaceHolderFillEx", S_OK);
  // From here on values go to the page's function as arguments and are no longer written to the
  // inputs directly.
  helper->SetScriptFill(1);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"u1"), Text(u"ab-cd"), &retry), S_OK);
  const std::vector<PageScriptCall> calls = CallsOf(u"zuzPlaceHolderFillEx");
  ASSERT_EQ(calls.size(), 2u);
  // Argument 0 describes the input and argument 2 holds its text. Were the first input's arguments
  // used for both pieces, "cd" would overwrite "ab".
  EXPECT_EQ(calls[0].args[0], CComVariant(u"\"id:=u1\""));
  EXPECT_EQ(calls[0].args[2], CComVariant(u"ab"));
  EXPECT_EQ(calls[1].args[0], CComVariant(u"\"id:=u2\""));
  EXPECT_EQ(calls[1].args[2], CComVariant(u"cd"));
  // The page's function only records its calls here, so an empty, unmarked input shows that the
  // helper left both jobs to the script.
  EXPECT_EQ(LiveValue(page->ById(u"u1")), u"");
  EXPECT_FALSE(page->ById(u"u1")->Attribute(u"style"));
}

// ---------------------------------------------------------------------------------------------
// Radios, the retry queue, event fill.

TEST_F(FillHelperTest, GenderRadiosAreCheckedByTheBooleanOrByTheirWords) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  Load({Node(u"input", {{u"id", u"m"}, {u"name", u"sex"}, {u"type", u"radio"}, {u"value", u"Male"}}, Rect(10, 10, 30, 30)),
        Node(u"input", {{u"id", u"f"}, {u"name", u"sex"}, {u"type", u"radio"}, {u"value", u"Female"}}, Rect(40, 10, 60, 30))});
  // 155 is the male radio's type and 156 the female one's; the same numbers come out of
  // GenderFromValue.
  Input(u"m")->SetFieldType(155);
  Input(u"f")->SetFieldType(156);
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  // False under key 70 means female, that is 156. It therefore matches only the second radio, and
  // the first refuses the value.
  data->SetBool(70, false);
  CFieldValue female;
  ASSERT_EQ(female.Read(data, 70), S_OK);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"m"), female, &retry), E_INVALIDARG);
  EXPECT_EQ(helper->FillField(Input(u"f"), female, &retry), S_OK);
  EXPECT_TRUE(page->ById(u"f")->IsChecked());
  EXPECT_FALSE(page->ById(u"f")->Attribute(u"style"));  // radios are never marked

  // The first text lists the male words and the second the female ones, separated by semicolons.
  // "M" is found as "m" in "male;m;mr", whatever its case, while "x" is in neither list.
  store->special[{u"unitedstates", 5}] = {u"male;m;mr", u"female;f;mrs"};
  UseLanguages({u"unitedstates"});
  EXPECT_EQ(helper->FillField(Input(u"m"), Text(u"M"), &retry), S_OK);
  EXPECT_TRUE(page->ById(u"m")->IsChecked());
  EXPECT_EQ(helper->FillField(Input(u"m"), Text(u"x"), &retry), E_FAIL);  // the words were searched
}

TEST_F(FillHelperTest, TheRetryQueueKeepsFailedFieldsButNeverRadios) {
  Load({TextInput(u"user"), Node(u"input", {{u"id", u"r"}, {u"type", u"radio"}}, Rect(10, 80, 30, 100))});
  CComPtr<IElementCollection> pending;
  // An empty queue is a failure and not an empty collection, so callers have to look at the result
  // first.
  EXPECT_EQ(helper->GetPendingElements(pending.Put()), E_FAIL);
  ASSERT_EQ(Input(u"r")->GetInputType(nullptr), kRadio);
  // Answers S_OK although nothing is queued: a radio is passed over silently, and its caller need
  // not treat it as an error.
  EXPECT_EQ(helper->QueueForRetry(Input(u"r"), Text(u"x")), S_OK);
  EXPECT_EQ(helper->GetPendingElements(pending.Put()), E_FAIL);
  EXPECT_EQ(helper->QueueForRetry(nullptr, Text(u"x")), E_INVALIDARG);
  EXPECT_EQ(helper->QueueForRetry(Input(u"user"), Text(u"x")), S_OK);
  ASSERT_EQ(helper->GetPendingElements(pending.Put()), S_OK);
  EXPECT_TRUE(HoldsInOrder(pending, static_cast<IInputElement*>(Input(u"user"))));
  helper->ClearRetryQueue();
  EXPECT_EQ(helper->GetPendingElements(pending.Put()), E_FAIL);
}

TEST_F(FillHelperTest, EventFillFollowsThePreferencesAndThePagesHandlers) {
  Load({TextInput(u"plain"), Node(u"input", {{u"id", u"hooked"}, {u"type", u"text"}, {u"onblur", u"check()"}}, Rect(10, 40, 200, 60)),
        Node(u"input", {{u"id", u"typed"}, {u"type", u"text"}, {u"value", u"prefilled"}}, Rect(10, 80, 200, 100)),
        Options(Node(u"select", {{u"id", u"pick"}}, Rect(10, 120, 200, 140)), {u"a", u"b"})});
  CParsePreferencesImpl* preferences = Preferences();
  struct Case {
    uint32_t flags;
    uint8_t loginFill;
    const char16_t* id;
    bool expected;
  };
  // Bit 24 asks for event fill in login fills and bit 25 in the others. 0x100 looks at the input
  // instead: a handler ("hooked") or a value the page put there ("typed") asks for it, a bare
  // input does not.
  const Case cases[] = {
      {0, 1, u"hooked", false},        {1u << 24, 1, u"plain", true}, {1u << 24, 0, u"plain", false},
      {1u << 25, 0, u"plain", true},   {1u << 25, 1, u"plain", false}, {0x100, 1, u"plain", false},
      {0x100, 1, u"hooked", true},     {0x100, 0, u"typed", true},    {0x100, 1, u"pick", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << Narrow(c.id));
    preferences->SetFlags(c.flags);
    helper->SetLoginFill(c.loginFill);
    EXPECT_EQ(helper->NeedsEventFill(Input(c.id)), c.expected);
  }
  // An object the page flow attached under 1 asks for it, but not of a select.
  CComPtr<IPageElement> token(static_cast<IPageElement*>(page->ById(u"plain")));
  preferences->SetFlags(0x100);
  Input(u"plain")->AttachObject(1, token.Get());
  Input(u"pick")->AttachObject(1, token.Get());
  EXPECT_TRUE(helper->NeedsEventFill(Input(u"plain")));
  EXPECT_FALSE(helper->NeedsEventFill(Input(u"pick")));
  // The engine's clearing wins over everything.
  preferences->SetFlags(0x3000100);
  helper->SetEventFillAllowed(0);
  EXPECT_FALSE(helper->NeedsEventFill(Input(u"plain")));
  EXPECT_FALSE(helper->NeedsEventFill(Input(u"hooked")));
}

TEST_F(FillHelperTest, AnElementWithoutItsPageElementIsFoundByDescriptionOnlyWithFieldRules) {
  Load({TextInput(u"user")});
  CComPtr<CInputElementImpl> detached = MakeInput(Rect(10, 10, 200, 30));
  CComPtr<INameValueCollection> attributes;
  page->ById(u"user")->GetAttributes(attributes.Put());
  // The copied attributes are all that ties this input to the page, as no page element was ever
  // attached to it.
  detached->SetAttributes(attributes);
  CComPtr<IPageElement> found;
  // Without a field rule the search is not made, even though the description would match.
  EXPECT_EQ(helper->FindPageElement(detached, found.Put()), E_FAIL);
  EXPECT_EQ(helper->FindPageElement(nullptr, found.Put()), E_INVALIDARG);
  // The presence of a field rule is what turns the search on; the same call then finds the input
  // by its attributes.
  GiveRule({{1, {u"x(\"zuz:=d\",\"id:=user\").c"}}});
  ASSERT_EQ(helper->FindPageElement(detached, found.Put()), S_OK);
  EXPECT_EQ(found.Get(), page->ById(u"user"));
}

TEST_F(FillHelperTest, ChromeFieldHintsCarryTypesRoleCategoryAndDirection) {
  CBrowserTypeScope browser(BROWSER_TYPE_CHROME);
  Load({TextInput(u"user")});
  page->document->EnableChromePage(1, 2, 3);
  Input(u"user")->SetFieldType(12);
  helper->SetRightToLeft(1);
  uint8_t retry = 1;
  // The hints travel with the write, so the page's element has them only after a successful fill.
  ASSERT_EQ(helper->FillField(Input(u"user"), Text(u"a@b.example"), &retry), S_OK);
  const auto& hints = page->ById(u"user")->LastFieldHints();
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->inputType, 1u);
  EXPECT_EQ(hints->fieldType, 12u);
  EXPECT_EQ(hints->role, 1u);      // none given
  EXPECT_EQ(hints->category, 1u);  // none given
  EXPECT_TRUE(hints->rightToLeft);
}

// The secret's code units, as any trace argument would carry them (UTF-16 or UTF-8).
bool CarriesText(const TraceRecord& record, std::u16string_view text) {
  const std::string narrow = Utf16ToUtf8(text);
  // The arguments are raw bytes, so the search also finds the secret inside a longer text.
  for (const std::vector<uint8_t>& arg : record.args) {
    const std::string bytes(arg.begin(), arg.end());
    // The length is given in bytes, since UTF-16 text contains zero bytes that would end a plain C
    // string early: the ten characters of "Zq9-secret" make 20 bytes.
    const std::string wide(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    if (bytes.find(wide) != std::string::npos || bytes.find(narrow) != std::string::npos) return true;
  }
  return false;
}

TEST_F(FillHelperTest, NoTraceOfAFillCarriesTheValue) {
  CBrowserTypeScope browser(BROWSER_TYPE_IE);
  // Has to exist before the first fill, or the traces written until then would be missed.
  CTraceCapture traces;
  Load({TextInput(u"user"), PasswordInput(u"pass")});
  Input(u"pass")->SetFieldType(2);
  // Type 2 is accepted by the password input and refused by the text input, so the traces of a
  // successful write and of a refusal are both recorded. The script fill below adds a third way.
  Input(u"user")->SetFieldType(2);
  uint8_t retry = 1;
  EXPECT_EQ(helper->FillField(Input(u"pass"), Text(u"Zq9-secret"), &retry), S_OK);
  EXPECT_EQ(helper->FillField(Input(u"user"), Text(u"Zq9-secret"), &retry), E_INVALIDARG);
  helper->SetScriptFill(1);
  helper->FillField(Input(u"pass"), Text(u"Zq9-secret"), &retry);
  // Without this line, a capture that recorded nothing would pass the loop below.
  ASSERT_FALSE(traces.Records().empty());
  for (const TraceRecord& record : traces.Records()) EXPECT_FALSE(CarriesText(record, u"Zq9-secret")) << record.number;
}

// ---------------------------------------------------------------------------------------------
// Settings and small helpers.

TEST(FormFillingHelperValues, FillDataGivesThePhoneCountryCodeAndExtension) {
  FormFillingHelper helper;
  EXPECT_EQ(helper.SetFillData(nullptr, nullptr), E_FAIL);
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  // Key 59 holds the phone country code. The extension has no entry, so its value stays without a
  // type.
  data->SetString(59, u"44");
  EXPECT_EQ(helper.SetFillData(data, nullptr), S_OK);
  CWipingString text;
  ASSERT_EQ(helper.PhoneCountryCode().GetString(text), S_OK);
  EXPECT_EQ(text.ToView(), u"44");
  EXPECT_EQ(helper.PhoneExtension().Tag(), FW_TYPE_NONE);
  // Calling it with nothing to keep is an error, as it is for the fill data above.
  EXPECT_EQ(helper.SetContext(nullptr, nullptr), E_FAIL);
}

TEST(FormFillingHelperValues, GenderFromBooleansAndGenderKeysOnly) {
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  data->SetBool(70, true);
  data->SetBool(71, false);
  data->SetString(156, u"f");
  // The text "155" looks like the number for male, but only the key decides: key 12 is no gender
  // key, so the answer is 0. Under key 156, by contrast, the key itself gives the gender.
  data->SetString(12, u"155");
  struct Case {
    DWORD key;
    uint32_t gender;
  };
  for (const Case& c : {Case{70, 155}, Case{71, 156}, Case{156, 156}, Case{12, 0}}) {
    CFieldValue value;
    ASSERT_EQ(value.Read(data, c.key), S_OK);
    EXPECT_EQ(FormFillingHelper::GenderFromValue(value), c.gender) << c.key;
  }
  EXPECT_EQ(FormFillingHelper::GenderFromValue(CFieldValue()), 0u);
}

TEST(FormFillingHelperValues, AllDigitsMeansOnlyTheTenDigits) {
  EXPECT_TRUE(FormFillingHelper::IsAllDigits(u"0123456789"));
  for (const char16_t* text : {u"", u"1 2", u"12a", u"\u0663", u"-1"}) EXPECT_FALSE(FormFillingHelper::IsAllDigits(text));
  EXPECT_FALSE(FormFillingHelper::IsAllDigits(nullptr));
}

TEST(FormFillingHelperValues, ScriptArgumentTextsAreWipedInPlace) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  CComVariant secret(u"hunter22"), number(int32_t{7});
  LONG at = 0;
  // The array takes its own copy of the string, so what is examined below is that copy and not the
  // variable "secret".
  SafeArrayPutElement(array, &at, &secret);
  at = 1;
  SafeArrayPutElement(array, &at, &number);
  WipeScriptArgumentTexts(array);
  VARIANT* items = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)), S_OK);
  // The length is still 8: the characters are overwritten where they stand, and the string is
  // neither freed nor shortened.
  ASSERT_EQ(SysStringLen(items[0].bstrVal), 8u);
  for (UINT i = 0; i < 8; ++i) EXPECT_EQ(items[0].bstrVal[i], 0) << i;
  // Items that are not text keep their values.
  EXPECT_EQ(items[1].lVal, 7);
  // Has to come before the array is handed to its owner, since an array that is still locked by
  // the access cannot be destroyed.
  SafeArrayUnaccessData(array);
  CScriptArguments owner;
  owner.Attach(array);  // wiped again and freed
}

}  // namespace
