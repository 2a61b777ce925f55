#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "engine/model/ElementVocabulary.h"
#include "framework/PluginHostRef.h"
#include "platform/host/HostScheduler.h"
#include "engine/model/InputElementImpl.h"
#include "tests/model/ModelTestSupport.h"
#include "engine/rules/NumberCollection.h"
#include "platform/page/PageDocument.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr uint32_t kText = static_cast<uint32_t>(InputType::Text);
constexpr uint32_t kPassword = static_cast<uint32_t>(InputType::Password);
constexpr uint32_t kSelect = static_cast<uint32_t>(InputType::Select);
constexpr uint32_t kInputElement = static_cast<uint32_t>(ElementType::Input);
constexpr uint32_t kSelectElement = static_cast<uint32_t>(ElementType::Select);
constexpr uint32_t kLabel = static_cast<uint32_t>(ElementType::Label);
constexpr uint32_t kCell = static_cast<uint32_t>(ElementType::TableCell);
constexpr uint32_t kContainer = static_cast<uint32_t>(ElementType::Container);

CComPtr<CInputElementImpl> MakeInput(uint32_t inputType, const RECT& rect = Rect(100, 100, 200, 120)) {
  CComPtr<CInputElementImpl> input;
  EXPECT_EQ(CreateInputElement(inputType, inputType == kSelect ? kSelectElement : kInputElement, input), S_OK);
  if (input) input->SetRect(rect);
  return input;
}

PageNode Node(std::u16string tag, PageTextPairs attributes = {}, std::u16string text = {}) {
  PageNode node;
  node.tag = std::move(tag);
  node.attributes = std::move(attributes);
  node.text = std::move(text);
  return node;
}

// One page with a card select, a log-in form's inputs and a few odd attributes.
class InputElementPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PageNode select = Node(u"SELECT", {{u"id", u"card"}});
    select.children = {Node(u"OPTION", {}, u" Visa "), Node(u"OPTION", {}, u"MC")};
    PageNode user = Node(u"INPUT", {{u"type", u"text"}, {u"NAME", u"UserName"}, {u"id", u"Login_ID"},
                                    {u"value", u""}, {u"title", u""}});
    user.scriptIndex = 7;
    PageNode shortNames = Node(u"INPUT", {{u"n", u"short"}, {u"i", u"eye"}});
    shortNames.scriptIndex = 8;
    // What the host answers for "value" in Internet Explorer: the typed password.
    PageNode password = Node(u"INPUT", {{u"type", u"password"}, {u"value", u"  S3cret  "}});
    password.scriptIndex = 9;
    PageDescription page;
    page.url = u"https://example.com/login";
    page.root = Node(u"BODY");
    page.root.children = {select, user, shortNames, password};
    document_ = CPageDocument::Create(scheduler_, page);
    ASSERT_TRUE(document_);
    const std::vector<CPageElement*> inputs = document_->ElementsByTag(u"INPUT");
    ASSERT_EQ(inputs.size(), 3u);
    user_ = inputs[0];
    shortNames_ = inputs[1];
    password_ = inputs[2];
    select_ = document_->ElementById(u"card");
  }
  void TearDown() override { g_browserType = 0; }

  // An input for a host element, as detection makes it.
  CComPtr<CInputElementImpl> InputFor(CPageElement* element, uint32_t inputType) {
    CComPtr<CInputElementImpl> input = MakeInput(inputType);
    CComPtr<INameValueCollection> attributes;
    EXPECT_EQ(element->GetAttributes(attributes.Put()), S_OK);
    EXPECT_EQ(input->SetAttributes(attributes), S_OK);
    EXPECT_EQ(input->AttachPageElement(element), S_OK);
    return input;
  }

  static HRESULT Attribute(CInputElementImpl* input, const char16_t* name, std::u16string& value, bool* isNull = nullptr) {
    BSTR out = reinterpret_cast<BSTR>(1);  // overwritten on every path
    HRESULT hr = input->GetAttributeValue(name, &out);
    if (isNull) *isNull = out == nullptr;
    value = Taken(out);
    return hr;
  }

  std::shared_ptr<CHostScheduler> scheduler_ = std::make_shared<CHostScheduler>();
  CComPtr<CPageDocument> document_;
  CPageElement* select_ = nullptr;
  CPageElement* user_ = nullptr;
  CPageElement* shortNames_ = nullptr;
  CPageElement* password_ = nullptr;
};

TEST(InputElementTest, StartsEmptyWithNoTypeAndNoIndex) {
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<CInputElementImpl> input = MakeInput(kText);
    ASSERT_TRUE(input);
    uint32_t out = 99;
    EXPECT_EQ(input->GetInputType(&out), kText);
    EXPECT_EQ(out, kText);
    EXPECT_EQ(input->ElementType(), kInputElement);
    EXPECT_EQ(input->GetFieldType(&out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(input->GetRole(nullptr), 0u);
    EXPECT_EQ(input->GetLabelPosition(nullptr), 0u);
    EXPECT_EQ(input->GetSpanCount(nullptr), 0u);
    EXPECT_EQ(input->GetSpanGroupType(nullptr), 0u);
    EXPECT_EQ(input->GetMatchStep(nullptr), 0u);
    uint8_t flag = 9;
    EXPECT_EQ(input->GetGroupingFlag(&flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(input->Index(), -1);
    EXPECT_TRUE(input->TypeAsCreated());
    EXPECT_FALSE(input->LabelsCollected());

    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(input->GetValue(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(input->GetValue(nullptr), E_POINTER);
    EXPECT_EQ(input->GetId(&text), S_OK);
    ASSERT_NE(text, nullptr);  // empty, not missing
    EXPECT_EQ(Taken(text), u"");
    // An empty name leaves the out as the caller set it.
    BSTR name = SysAllocString(u"mine");
    BSTR kept = name;
    EXPECT_EQ(input->GetName(&name), S_OK);
    EXPECT_EQ(name, kept);
    SysFreeString(name);

    EXPECT_EQ(input->SetValue(nullptr), E_INVALIDARG);
    EXPECT_EQ(input->SetValue(u"unitedstates"), S_OK);
    EXPECT_EQ(input->GetValue(&text), S_OK);
    EXPECT_EQ(Taken(text), u"unitedstates");
    EXPECT_EQ(input->SetName(u"User name"), S_OK);
    EXPECT_EQ(input->GetName(&text), S_OK);
    EXPECT_EQ(Taken(text), u"User name");
    EXPECT_EQ(input->SetFieldType(10), S_OK);
    EXPECT_EQ(input->SetRole(1), S_OK);
    EXPECT_EQ(input->GetFieldType(nullptr), 10u);
    EXPECT_EQ(input->GetRole(nullptr), 1u);

    CComPtr<INameValueCollection> attributes;
    EXPECT_EQ(input->GetAttributes(attributes.Put()), E_FAIL);
    EXPECT_EQ(input->SetAttributes(nullptr), E_INVALIDARG);
    CComPtr<IPageElement> element;
    EXPECT_EQ(input->GetPageElement(element.Put()), E_FAIL);  // no element and no document
    EXPECT_EQ(input->AttachPageElement(nullptr), E_INVALIDARG);
    CComPtr<ITextElement> label;
    EXPECT_EQ(input->GetLabel(3, label.Put()), E_INVALIDARG);
    EXPECT_FALSE(input->HasLabel(3));

    CComPtr<IInputElement> asInterface = QueryAs<IInputElement>(input.Get());
    EXPECT_EQ(asInterface.Get(), static_cast<IInputElement*>(input.Get()));
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

TEST(InputElementTest, OptionsBelongToSelectsOnly) {
  CComPtr<IStringCollection> options;
  EXPECT_EQ(MakeInput(kText)->GetOptions(options.Put()), E_INVALIDARG);
  EXPECT_EQ(MakeInput(kSelect)->GetOptions(options.Put()), E_FAIL);
  CComPtr<CStringCollection> given;
  ASSERT_EQ(CreateStringCollection({u"visa", u"amex"}, given), S_OK);
  CComPtr<CInputElementImpl> select = MakeInput(kSelect);
  select->SetOptions(given);  // the extension path sets them directly
  EXPECT_EQ(select->GetOptions(options.Put()), S_OK);
  EXPECT_EQ(options.Get(), static_cast<IStringCollection*>(given.Get()));
}

TEST(InputElementTest, TurningAnInputIntoAPasswordClearsTypeAsCreated) {
  CComPtr<CInputElementImpl> password = MakeInput(kPassword);
  password->SetInputType(kPassword);
  EXPECT_TRUE(password->TypeAsCreated());
  CComPtr<CInputElementImpl> text = MakeInput(kText);
  text->SetInputType(kSelect);
  EXPECT_TRUE(text->TypeAsCreated());
  text->SetInputType(kPassword);
  EXPECT_FALSE(text->TypeAsCreated());
  EXPECT_EQ(text->GetInputType(nullptr), kPassword);
}

TEST_F(InputElementPageTest, ASelectTakesItsOptionsLowerCasedAndTrimmed) {
  CComPtr<CInputElementImpl> input = MakeInput(kSelect);
  ASSERT_EQ(input->AttachPageElement(select_), S_OK);
  CComPtr<IStringCollection> options;
  ASSERT_EQ(input->GetOptions(options.Put()), S_OK);
  uint32_t count = 0;
  options->GetCount(&count);
  ASSERT_EQ(count, 2u);
  BSTR item = nullptr;
  options->GetAt(0, &item);
  EXPECT_EQ(Taken(item), u"visa");
  options->GetAt(1, &item);
  EXPECT_EQ(Taken(item), u"mc");
  CComPtr<IPageElement> element;
  ASSERT_EQ(input->GetPageElement(element.Put()), S_OK);
  EXPECT_EQ(element.Get(), static_cast<IPageElement*>(select_));

  // A Select whose host element has no option list fails and keeps no options.
  CComPtr<CInputElementImpl> broken = MakeInput(kSelect);
  EXPECT_EQ(broken->AttachPageElement(user_), E_FAIL);
  EXPECT_EQ(broken->GetOptions(options.Put()), E_FAIL);
}

// Option texts of every length and blank: each trimmed of ASCII and other spaces and lowered
// whole, an empty or blank one kept as an empty entry in its place.
TEST_F(InputElementPageTest, EveryOptionTextIsTrimmedAndLoweredWhole) {
  const std::u16string longText = std::u16string(300, u'A') + u"Z";
  const std::u16string atBuffer = std::u16string(127, u'b') + u"C";  // 128 units
  const std::u16string pastBuffer = atBuffer + u"D";                 // 129 units
  const struct {
    std::u16string text, expected;
  } cases[] = {
      {u" Visa ", u"visa"},
      {u"\t\u00A0Mastercard\u3000\r\n", u"mastercard"},
      {u"\u2003", u""},
      {u"", u""},
      {u"\u00C9PARGNE", u"\u00E9pargne"},
      {u"!Keep~", u"!keep~"},
      {longText, std::u16string(300, u'a') + u"z"},
      {atBuffer, std::u16string(127, u'b') + u"c"},
      {u"  " + pastBuffer + u"  ", std::u16string(127, u'b') + u"cd"},
  };
  PageNode select = Node(u"SELECT", {{u"id", u"pick"}});
  for (const auto& c : cases) select.children.push_back(Node(u"OPTION", {}, c.text));
  PageDescription page;
  page.root = Node(u"BODY");
  page.root.children = {select};
  CComPtr<CPageDocument> document = CPageDocument::Create(scheduler_, page);
  ASSERT_TRUE(document);
  CComPtr<CInputElementImpl> input = MakeInput(kSelect);
  ASSERT_EQ(input->AttachPageElement(document->ElementById(u"pick")), S_OK);
  CComPtr<IStringCollection> options;
  ASSERT_EQ(input->GetOptions(options.Put()), S_OK);
  uint32_t count = 0;
  options->GetCount(&count);
  ASSERT_EQ(count, std::size(cases));
  for (uint32_t i = 0; i < count; ++i) {
    BSTR item = nullptr;
    ASSERT_EQ(options->GetAt(i, &item), S_OK);
    EXPECT_EQ(Taken(item), cases[i].expected) << i;
  }
}

TEST_F(InputElementPageTest, WithoutAnElementTheInputAsksThePageScriptByIndex) {
  CComPtr<CInputElementImpl> input = MakeInput(kText);
  input->SetPageDocument(document_);
  input->SetIndex(7);
  document_->Scripts().ClearCalls();

  CComPtr<IPageElement> element;
  ASSERT_EQ(input->GetPageElement(element.Put()), S_OK);
  EXPECT_EQ(element.Get(), static_cast<IPageElement*>(user_));
  ASSERT_EQ(document_->Scripts().Calls().size(), 1u);
  const PageScriptCall& call = document_->Scripts().Calls()[0];
  EXPECT_EQ(call.name, u"zuzGetElement");
  EXPECT_TRUE(call.forElements);
  ASSERT_EQ(call.args.size(), 1u);
  EXPECT_EQ(call.args[0].vt, VT_UI4);
  EXPECT_EQ(call.args[0].ulVal, 7u);
  // Kept: a second call does not ask again.
  ASSERT_EQ(input->GetPageElement(element.Put()), S_OK);
  EXPECT_EQ(document_->Scripts().Calls().size(), 1u);

  // No number: -1 goes as 4294967295 and finds nothing.
  CComPtr<CInputElementImpl> unnumbered = MakeInput(kText);
  unnumbered->SetPageDocument(document_);
  EXPECT_EQ(unnumbered->GetPageElement(element.Put()), E_FAIL);
  EXPECT_FALSE(element);
  EXPECT_EQ(document_->Scripts().Calls().back().args[0].vt, VT_UI4);
  EXPECT_EQ(document_->Scripts().Calls().back().args[0].ulVal, 4294967295u);

  // A page without the function.
  document_->Scripts().RemoveFunction(u"zuzGetElement");
  CComPtr<CInputElementImpl> orphan = MakeInput(kText);
  orphan->SetPageDocument(document_);
  orphan->SetIndex(7);
  EXPECT_EQ(orphan->GetPageElement(element.Put()), E_FAIL);
}

TEST_F(InputElementPageTest, AttributeValuesMatchWholeNamesIgnoringCase) {
  CComPtr<CInputElementImpl> user = InputFor(user_, kText);
  std::u16string value;
  bool isNull = false;
  EXPECT_EQ(Attribute(user, u"Name", value), S_OK);
  EXPECT_EQ(value, u"username");
  EXPECT_EQ(Attribute(user, u"ID", value), S_OK);
  EXPECT_EQ(value, u"login_id");
  EXPECT_EQ(Attribute(user, u"value", value, &isNull), S_OK);  // empty "value": a null value
  EXPECT_TRUE(isNull);
  EXPECT_EQ(Attribute(user, u"title", value, &isNull), S_OK);  // another empty attribute: an empty text
  EXPECT_FALSE(isNull);
  EXPECT_EQ(value, u"");
  EXPECT_EQ(Attribute(user, u"class", value, &isNull), E_FAIL);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(Attribute(user, u"nam", value), E_FAIL);     // a request is no prefix of a name either
  EXPECT_EQ(Attribute(user, u"names", value), E_FAIL);
  EXPECT_EQ(Attribute(user, nullptr, value), E_INVALIDARG);
  EXPECT_EQ(user->GetAttributeValue(u"name", nullptr), E_POINTER);

  // The page's one-letter attributes do not answer for "name" and "id".
  CComPtr<CInputElementImpl> odd = InputFor(shortNames_, kText);
  EXPECT_EQ(Attribute(odd, u"name", value), E_FAIL);
  EXPECT_EQ(Attribute(odd, u"id", value), E_FAIL);
  EXPECT_EQ(Attribute(odd, u"N", value), S_OK);
  EXPECT_EQ(value, u"short");

  EXPECT_EQ(Attribute(MakeInput(kText), u"name", value), E_FAIL);  // no attributes
}

TEST_F(InputElementPageTest, TheLiveValueInInternetExplorerIsNeitherKeptNorTraced) {
  CComPtr<CInputElementImpl> password = InputFor(password_, kPassword);
  password->SetId(u"<input type=\"password\" value=\"  S3cret  \">");
  password->AddCandidateValue(2, u"S3cret");
  CTraceCapture trace(TRACE_LEVEL_VERBOSE);

  g_browserType = 1;
  std::u16string value;
  EXPECT_EQ(Attribute(password, u"Value", value), S_OK);
  EXPECT_EQ(value, u"s3cret");  // trimmed and lower-cased, as the classifier compares it
  EXPECT_EQ(Attribute(password, u"valuex", value), E_FAIL);  // only the name "value" reads live
  BSTR kept = nullptr;
  EXPECT_EQ(password->GetValue(&kept), S_OK);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(password->GetText(&kept), S_OK);
  EXPECT_EQ(kept, nullptr);
  CComPtr<INumberList> types;
  CComPtr<IStringCollection> texts;
  password->SetFieldType(2);
  EXPECT_EQ(password->GetCandidateValues(types.Put(), texts.Put()), E_FAIL);

  // Without a host element there is no live value to read.
  CComPtr<CInputElementImpl> detached = MakeInput(kPassword);
  CComPtr<INameValueCollection> attributes;
  password_->GetAttributes(attributes.Put());
  detached->SetAttributes(attributes);
  EXPECT_EQ(Attribute(detached, u"value", value), E_FAIL);

  password.Reset();
  detached.Reset();
  // Not one trace argument holds the password, in any case.
  for (const TraceRecord& record : trace.Records()) {
    for (const std::vector<uint8_t>& arg : record.args) {
      std::u16string text(arg.size() / 2, u'\0');
      std::memcpy(text.data(), arg.data(), text.size() * 2);
      EXPECT_EQ(ToLowerWide(text).find(u"s3cret"), std::u16string::npos) << "trace " << record.number;
    }
  }
}

// An id left on its element is the element's markup when asked, as a copied one would be: read
// once, kept past Uninitialize, traced whole, and replaced by an id set later.
TEST_F(InputElementPageTest, AnIdLeftOnItsElementIsItsMarkupWhenAsked) {
  BSTR markup = nullptr;
  ASSERT_EQ(user_->GetSourceText(&markup), S_OK);
  const std::u16string expected = Taken(markup);
  ASSERT_FALSE(expected.empty());
  auto idOf = [](CInputElementImpl* input) {
    BSTR id = nullptr;
    EXPECT_EQ(input->GetId(&id), S_OK);
    EXPECT_NE(id, nullptr);
    return Taken(id);
  };

  CComPtr<CInputElementImpl> asked = InputFor(user_, kText);
  asked->TakeIdFrom(user_);
  EXPECT_EQ(idOf(asked), expected);
  EXPECT_EQ(idOf(asked), expected);  // kept, not read again

  CComPtr<CInputElementImpl> read = InputFor(user_, kText);
  read->TakeIdFrom(user_);
  EXPECT_EQ(idOf(read), expected);
  CComPtr<CInputElementImpl> untraced = InputFor(user_, kText);
  untraced->TakeIdFrom(user_);
  untraced->Uninitialize();
  EXPECT_EQ(idOf(untraced), expected);

  // Taken from the input's own element, the id stays that element's markup when the input is
  // given another element, before or after an early Uninitialize.
  CComPtr<CInputElementImpl> moved = InputFor(user_, kText);
  moved->TakeIdFrom(user_);
  ASSERT_EQ(moved->AttachPageElement(shortNames_), S_OK);
  EXPECT_EQ(idOf(moved), expected);
  CComPtr<CInputElementImpl> early = InputFor(user_, kText);
  early->TakeIdFrom(user_);
  early->Uninitialize();
  ASSERT_EQ(early->AttachPageElement(shortNames_), S_OK);
  early->Uninitialize();
  EXPECT_EQ(idOf(early), expected);
  CComPtr<CInputElementImpl> other = InputFor(shortNames_, kText);
  other->TakeIdFrom(user_);  // not its own element
  ASSERT_EQ(other->AttachPageElement(password_), S_OK);
  EXPECT_EQ(idOf(other), expected);

  CComPtr<CInputElementImpl> replaced = InputFor(user_, kText);
  replaced->TakeIdFrom(user_);
  ASSERT_EQ(replaced->SetId(u"mine"), S_OK);
  EXPECT_EQ(idOf(replaced), u"mine");
  replaced->TakeIdFrom(user_);
  replaced->TakeId(CComBSTR(u"taken"));
  EXPECT_EQ(idOf(replaced), u"taken");
  ASSERT_EQ(replaced->SetId(nullptr), S_OK);  // none: the empty id, not the markup again
  EXPECT_EQ(idOf(replaced), u"");

  // The teardown trace names an id as it was read, and reads none: by then the element may hold a
  // value filled in since.
  auto tracedIds = [](CInputElementImpl* input) {
    CTraceCapture trace(TRACE_LEVEL_VERBOSE);
    input->Uninitialize();
    std::vector<std::u16string> ids;
    for (const TraceRecord& record : trace.Records())
      if (record.number == 11 && record.args.size() == 3) ids.push_back(record.WideText(2));
    return ids;
  };
  CComPtr<CInputElementImpl> late = InputFor(user_, kText);
  late->TakeIdFrom(user_);
  ASSERT_EQ(user_->SetAttribute(u"value", u"filled.user@example.com"), S_OK);
  EXPECT_EQ(tracedIds(read), std::vector<std::u16string>{expected});
  const std::vector<std::u16string> unread = tracedIds(late);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].find(u"filled.user@example.com"), std::u16string::npos);
  const std::u16string lateId = idOf(late);  // texts stay until destruction, read when asked
  EXPECT_NE(lateId.find(u"filled.user@example.com"), std::u16string::npos);
}

// Inputs asked for their ids on several threads at once: each is read from its element once and
// every thread gets the whole markup.
class InputElementIdStress : public InputElementPageTest {
 protected:
  // Rounds of a fresh input whose id is left on its element, asked on several threads at once
  // while `meanwhile` runs on this one; each thread must get the whole markup.
  template <class Meanwhile>
  void AskIdsOnThreads(Meanwhile&& meanwhile) {
    BSTR markup = nullptr;
    ASSERT_EQ(user_->GetSourceText(&markup), S_OK);
    const std::u16string expected = Taken(markup);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
      CComPtr<CInputElementImpl> input = InputFor(user_, kText);
      input->TakeIdFrom(user_);
      std::vector<std::u16string> seen(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          BSTR id = nullptr;
          if (SUCCEEDED(input->GetId(&id))) seen[t] = Taken(id);
        });
      meanwhile(input.Get());
      for (std::thread& thread : threads) thread.join();
      for (int t = 0; t < kThreads; ++t) ASSERT_EQ(seen[t], expected) << "round " << round << " thread " << t;
    }
  }
};

TEST_F(InputElementIdStress, IdsAskedOnManyThreadsAreReadOnce) {
  AskIdsOnThreads([](CInputElementImpl*) {});
}

// The id left on the input's own element is read from it before or after the holder
// uninitialises the input, never from an element already let go.
TEST_F(InputElementIdStress, IdsAskedWhileTheInputIsUninitializedAreWhole) {
  AskIdsOnThreads([](CInputElementImpl* input) { input->Uninitialize(); });
}

TEST(InputElementCandidateTest, TextInputsCollectEachCandidateTypeOnce) {
  CComPtr<CInputElementImpl> input = MakeInput(kText);
  input->AddCandidateValue(1, u"user name");
  input->AddCandidateValue(1, u"login");  // the type again
  input->AddCandidateValue(0, u"nothing");
  input->AddCandidateValue(10, u"");
  input->AddCandidateValue(10, nullptr);
  input->AddCandidateValue(10, u"e-mail");

  CComPtr<INumberList> types;
  CComPtr<IStringCollection> texts;
  // Field type 0 fails even with candidates.
  EXPECT_EQ(input->GetCandidateValues(types.Put(), texts.Put()), E_FAIL);
  EXPECT_FALSE(types);
  EXPECT_FALSE(texts);
  input->SetFieldType(1);
  ASSERT_EQ(input->GetCandidateValues(types.Put(), texts.Put()), S_OK);
  uint32_t count = 0, textCount = 0;
  types->GetCount(&count);
  texts->GetCount(&textCount);
  ASSERT_EQ(count, 2u);
  ASSERT_EQ(textCount, 2u);
  uint32_t type = 0;
  BSTR text = nullptr;
  types->GetAt(0, &type);
  texts->GetAt(0, &text);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(Taken(text), u"user name");
  types->GetAt(1, &type);
  texts->GetAt(1, &text);
  EXPECT_EQ(type, 10u);
  EXPECT_EQ(Taken(text), u"e-mail");
  EXPECT_EQ(input->GetCandidateValues(types.Put(), nullptr), E_POINTER);

  // Other inputs collect nothing.
  for (uint32_t inputType : {kPassword, kSelect, 4u, 0u}) {
    CComPtr<CInputElementImpl> other = MakeInput(inputType);
    other->AddCandidateValue(2, u"password");
    other->SetFieldType(2);
    EXPECT_EQ(other->GetCandidateValues(types.Put(), texts.Put()), E_FAIL) << inputType;
  }
}

class OfferLabelTest : public ::testing::Test {
 protected:
  // The input at (100, 100)-(200, 120).
  CComPtr<CInputElementImpl> input_ = MakeInput(kText);

  ITextElement* Kept(uint32_t code) {
    CComPtr<ITextElement> label;
    EXPECT_EQ(input_->GetLabel(code, label.Put()), S_OK);
    return label.Get();  // the input keeps its own reference
  }
};

TEST_F(OfferLabelTest, ALabelElementBeatsATableCellUnderOneCode) {
  CComPtr<CTextElementImpl> cell = MakeText(kCell, Rect(60, 100, 95, 120));
  CComPtr<CTextElementImpl> farLabel = MakeText(kLabel, Rect(0, 100, 40, 120));
  ASSERT_EQ(input_->OfferLabel(3, cell), S_OK);
  EXPECT_TRUE(input_->HasLabel(3));
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(cell.Get()));
  EXPECT_TRUE(SUCCEEDED(input_->OfferLabel(3, farLabel)));
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(farLabel.Get()));  // a LABEL after a TD replaces it
  EXPECT_TRUE(SUCCEEDED(input_->OfferLabel(3, MakeText(kCell, Rect(90, 100, 99, 120)))));
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(farLabel.Get()));  // a TD after a LABEL does not

  // Between two LABELs the nearer wins: for text on the left, by its right edge.
  CComPtr<CTextElementImpl> nearLabel = MakeText(kLabel, Rect(0, 100, 80, 120));
  input_->OfferLabel(3, nearLabel);
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(nearLabel.Get()));
  input_->OfferLabel(3, MakeText(kLabel, Rect(70, 100, 75, 120)));
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(nearLabel.Get()));
  EXPECT_FALSE(input_->HasLabel(9));
}

TEST_F(OfferLabelTest, LabelsAboveCompareLeftEdgesThenRightEdges) {
  CComPtr<CTextElementImpl> leftAligned = MakeText(kLabel, Rect(100, 70, 180, 90));  // left 0 off, right 20
  CComPtr<CTextElementImpl> rightAligned = MakeText(kLabel, Rect(90, 70, 200, 90));  // left 10 off, right 0
  input_->OfferLabel(9, rightAligned);
  input_->OfferLabel(9, leftAligned);
  EXPECT_EQ(Kept(9), static_cast<ITextElement*>(leftAligned.Get()));
  input_->OfferLabel(9, rightAligned);  // nearer on the right, farther on the left
  EXPECT_EQ(Kept(9), static_cast<ITextElement*>(leftAligned.Get()));
  CComPtr<CTextElementImpl> both = MakeText(kLabel, Rect(100, 70, 195, 90));  // equal left, nearer right
  input_->OfferLabel(9, both);
  EXPECT_EQ(Kept(9), static_cast<ITextElement*>(both.Get()));
  input_->OfferLabel(9, MakeText(kLabel, Rect(100, 10, 195, 30)));  // equal both: the first stays
  EXPECT_EQ(Kept(9), static_cast<ITextElement*>(both.Get()));
}

TEST_F(OfferLabelTest, ACellBeatsAContainerOnlyOnTheInputsSide) {
  CComPtr<CTextElementImpl> container = MakeText(kContainer, Rect(0, 100, 60, 120));
  CComPtr<CTextElementImpl> innerCell = MakeText(kCell, Rect(60, 100, 95, 120));
  input_->OfferLabel(3, container);
  input_->OfferLabel(3, innerCell);
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(innerCell.Get()));
  input_->OfferLabel(3, MakeText(kContainer, Rect(96, 100, 99, 120)));  // cell kept over a container
  EXPECT_EQ(Kept(3), static_cast<ITextElement*>(innerCell.Get()));

  CComPtr<CTextElementImpl> nearContainer = MakeText(kContainer, Rect(40, 100, 90, 120));
  input_->OfferLabel(5, nearContainer);
  input_->OfferLabel(5, MakeText(kCell, Rect(0, 100, 30, 120)));  // beyond the container: distance decides
  EXPECT_EQ(Kept(5), static_cast<ITextElement*>(nearContainer.Get()));

  CComPtr<CTextElementImpl> rightContainer = MakeText(kContainer, Rect(210, 100, 300, 120));
  CComPtr<CTextElementImpl> rightCell = MakeText(kCell, Rect(205, 100, 250, 120));
  input_->OfferLabel(65, rightContainer);
  input_->OfferLabel(65, rightCell);
  EXPECT_EQ(Kept(65), static_cast<ITextElement*>(rightCell.Get()));

  EXPECT_EQ(input_->OfferLabel(0, container), E_INVALIDARG);
  EXPECT_EQ(input_->OfferLabel(3, nullptr), E_INVALIDARG);
}

TEST(InputElementLifetimeTest, TheLastReleaseLetsGoOfLabelsAndLists) {
  const int32_t before = g_liveObjectCount.load();
  {
    CComPtr<CInputElementImpl> input = MakeInput(kText);
    input->OfferLabel(3, MakeText(kLabel, Rect(0, 100, 80, 120)));
    input->OfferLabel(9, MakeText(kLabel, Rect(100, 70, 180, 90)));
    CComPtr<CStringCollection> options;
    CreateStringCollection({u"a"}, options);
    input->SetOptions(options);
    input->AddCandidateValue(1, u"user");
    EXPECT_GT(g_liveObjectCount.load(), before);
  }
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

// Uninitialize on an input something still holds lets go of its labels and lists at once, as the
// last release does; the input stays usable and can take labels again.
TEST(InputElementLifetimeTest, UninitializeWhileHeldLetsGoOfLabelsAndLists) {
  const int32_t before = g_liveObjectCount.load();
  CComPtr<CInputElementImpl> input = MakeInput(kText);
  const int32_t withInput = g_liveObjectCount.load();
  input->OfferLabel(3, MakeText(kLabel, Rect(0, 100, 80, 120)));
  input->OfferLabel(9, MakeText(kLabel, Rect(100, 70, 180, 90)));
  input->AddCandidateValue(1, u"user");
  EXPECT_EQ(g_liveObjectCount.load(), withInput + 2);
  input->Uninitialize();
  EXPECT_EQ(g_liveObjectCount.load(), withInput);
  CComPtr<ITextElement> label;
  EXPECT_NE(input->GetLabel(3, label.Put()), S_OK);
  input->OfferLabel(3, MakeText(kLabel, Rect(0, 100, 80, 120)));
  EXPECT_EQ(input->GetLabel(3, label.Put()), S_OK);
  label.Reset();
  input.Reset();
  EXPECT_EQ(g_liveObjectCount.load(), before);
}

TEST(InputElementOrderTest, InputsWithin16PixelsOfTopShareARow) {
  CComPtr<CInputElementImpl> first = MakeInput(kText, Rect(300, 100, 400, 120));
  CComPtr<CInputElementImpl> sameRow = MakeInput(kText, Rect(10, 116, 100, 136));
  CComPtr<CInputElementImpl> nextRow = MakeInput(kText, Rect(10, 117, 100, 137));
  EXPECT_TRUE(CInputElementImpl::CompareInputPosition(sameRow, first));  // tops 100, 116: by left
  EXPECT_FALSE(CInputElementImpl::CompareInputPosition(first, sameRow));
  EXPECT_TRUE(CInputElementImpl::CompareInputPosition(first, nextRow));  // tops 100, 117: by top
  EXPECT_FALSE(CInputElementImpl::CompareInputPosition(nextRow, first));
  EXPECT_FALSE(CInputElementImpl::CompareInputPosition(first, first));
  EXPECT_FALSE(CInputElementImpl::CompareInputPosition(nullptr, first));
}

TEST(InputElementOrderTest, SortingRandomInputsIsDefinedAndReadsRowByRow) {
  std::mt19937 random(20260101);
  std::uniform_int_distribution<LONG> left(0, 1000), top(0, 3000), size(1, 200);
  std::vector<CComPtr<CInputElementImpl>> inputs;
  for (int i = 0; i < 2000; ++i) {
    const LONG l = left(random), t = top(random);
    inputs.push_back(MakeInput(kText, Rect(l, t, l + size(random), t + size(random))));
  }
  std::vector<CComPtr<CInputElementImpl>> sorted = inputs;
  CInputElementImpl::SortByInputPosition(sorted);

  ASSERT_EQ(sorted.size(), inputs.size());
  std::set<CInputElementImpl*> before, after;
  for (auto& input : inputs) before.insert(input.Get());
  for (auto& input : sorted) after.insert(input.Get());
  EXPECT_EQ(before, after);
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    const RECT& a = sorted[i]->Rect();
    const RECT& b = sorted[i + 1]->Rect();
    // Nothing follows an input that lies clearly below it, and a step back to the left is a new,
    // lower row.
    EXPECT_GE(b.top, a.top - 16) << i;
    if (b.left < a.left) {
      EXPECT_GT(b.top, a.top) << i;
    }
  }
  // The same against every earlier input, not only the one before.
  int64_t lowestSoFar = sorted.front()->Rect().top;
  bool ordered = true;
  for (const auto& input : sorted) {
    ordered = ordered && input->Rect().top >= lowestSoFar - 16;
    lowestSoFar = std::max<int64_t>(lowestSoFar, input->Rect().top);
  }
  EXPECT_TRUE(ordered);
}

TEST(InputElementOrderTest, AWellFormedPageSortsAsThePairwiseRuleReadsIt) {
  // Five rows 40 pixels apart, four inputs each, tops jittered within 16 pixels of their row.
  std::vector<CComPtr<CInputElementImpl>> expected;
  const LONG jitter[] = {0, 16, 5, 11};
  for (LONG row = 0; row < 5; ++row)
    for (LONG column = 0; column < 4; ++column) {
      const LONG top = 50 + row * 40 + jitter[(row + column) % 4];
      expected.push_back(MakeInput(kText, Rect(column * 150, top, column * 150 + 100, top + 20)));
    }
  std::vector<CComPtr<CInputElementImpl>> shuffled = expected;
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  CInputElementImpl::SortByInputPosition(shuffled);
  EXPECT_TRUE(std::equal(shuffled.begin(), shuffled.end(), expected.begin(), expected.end()));
  for (size_t i = 0; i < shuffled.size(); ++i)
    for (size_t j = i + 1; j < shuffled.size(); ++j)
      EXPECT_FALSE(CInputElementImpl::CompareInputPosition(shuffled[j], shuffled[i])) << i << " " << j;

  // The same through the interface, as input filtering lists them.
  std::vector<IInputElement*> asInterfaces;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) asInterfaces.push_back(it->Get());
  CInputElementImpl::SortByInputPosition(asInterfaces);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(asInterfaces[i], static_cast<IInputElement*>(expected[i].Get())) << i;
}

// An input that was never filled still answers a value: an empty one, replacing what the caller's
// value held, and filling one input fills no other.
TEST(InputElementFillState, AnUnfilledInputAnswersAnEmptyValue) {
  CComPtr<CInputElementImpl> filledInput, unfilled;
  ASSERT_EQ(CreateInputElement(static_cast<uint32_t>(InputType::Text), static_cast<uint32_t>(ElementType::Input), filledInput), S_OK);
  ASSERT_EQ(CreateInputElement(static_cast<uint32_t>(InputType::Text), static_cast<uint32_t>(ElementType::Input), unfilled), S_OK);
  ASSERT_EQ(filledInput->SetFilledValue(u"alice"), S_OK);
  CFieldValue held;
  ASSERT_EQ(held.SetString(u"stale"), S_OK);
  ASSERT_EQ(unfilled->GetFilledValue(&held), S_OK);
  EXPECT_EQ(held.Tag(), FW_TYPE_NONE);
  CStringW text;
  EXPECT_EQ(held.GetString(text), E_FAIL);
  ASSERT_EQ(filledInput->GetFilledValue(&held), S_OK);
  ASSERT_EQ(held.GetString(text), S_OK);
  EXPECT_EQ(text.ToView(), u"alice");
  // A second fill replaces the first.
  ASSERT_EQ(filledInput->SetFilledValue(nullptr), S_OK);
  ASSERT_EQ(filledInput->GetFilledValue(&held), S_OK);
  ASSERT_EQ(held.GetString(text), S_OK);
  EXPECT_TRUE(text.ToView().empty());
}

TEST(InputElementFillState, FilledValueStateAndAttachedObjectsUntilUninitialize) {
  CComPtr<CInputElementImpl> input;
  ASSERT_EQ(CreateInputElement(static_cast<uint32_t>(InputType::Text), static_cast<uint32_t>(ElementType::Input), input), S_OK);
  CFieldValue filled;
  ASSERT_EQ(input->GetFilledValue(&filled), S_OK);
  EXPECT_EQ(filled.Tag(), FW_TYPE_NONE);
  EXPECT_EQ(input->GetFilledValue(nullptr), E_POINTER);
  ASSERT_EQ(input->SetFilledValue(u"alice"), S_OK);
  ASSERT_EQ(input->GetFilledValue(&filled), S_OK);
  CStringW text;
  ASSERT_EQ(filled.GetString(text), S_OK);
  EXPECT_EQ(text.ToView(), u"alice");

  uint32_t state = 7;
  EXPECT_EQ(input->GetState(&state), 0u);
  EXPECT_EQ(state, 0u);
  input->SetState(1);
  EXPECT_EQ(input->GetState(nullptr), 1u);

  CComPtr<IUnknown> attached;
  EXPECT_EQ(input->GetAttachedObject(1, attached.Put()), E_FAIL);
  CComPtr<CInputElementImpl> object;
  ASSERT_EQ(CreateInputElement(0, 0, object), S_OK);
  input->AttachObject(1, static_cast<IInputElement*>(object.Get()));
  ASSERT_EQ(input->GetAttachedObject(1, attached.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(attached.Get(), static_cast<IInputElement*>(object.Get())));
  EXPECT_EQ(input->GetAttachedObject(2, attached.Put()), E_FAIL);
  input->AttachObject(1, nullptr);
  EXPECT_EQ(input->GetAttachedObject(1, attached.Put()), E_FAIL);
  input->AttachObject(1, static_cast<IInputElement*>(object.Get()));
  input->Uninitialize();
  EXPECT_EQ(input->GetAttachedObject(1, attached.Put()), E_FAIL);
}

}  // namespace
