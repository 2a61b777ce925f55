/*
 * Builds page documents from hand-made trees or sample descriptions and checks what the document
 * and its elements answer through their interfaces. A typical test makes a PageFixture, finds
 * elements by id or tag, reads or writes them, and compares the answers with the tree it started
 * from. Several tests compare object pointers as well as contents, because lists are shared while
 * nothing changes and must stay intact as snapshots once something does. Others compare the
 * buffered attribute reads with the plain ones, or follow writes through values, selection,
 * recorded actions and source text. The helpers between the tests fill their buffers with marker
 * values so that a missing or an excess write shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/Clock.h"
#include "platform/win32/TextConvert.h"
#include "tests/platform/pages/PageTestSupport.h"

namespace {

// The sides start at -1, so a GetRect that answered S_OK without writing could not be mistaken for
// the all-zero rect of an element without layout.
PageRect RectOf(IPageElement* element) {
  PageRect r{-1, -1, -1, -1};
  EXPECT_EQ(element->GetRect(&r.left, &r.top, &r.right, &r.bottom), S_OK);
  return r;
}

std::u16string NameOrId(IPageElement* element) {
  std::u16string name = AttributeOf(element, u"name");
  return name.empty() ? AttributeOf(element, u"id") : name;
}

// A small hand-built page: a form with a text input, a password, a radio pair and a select.
PageDescription BuiltPage() {
  // Other tests rely on the order of this tree. In document order the inputs are user, pass, yes
  // and no, with yes found inside its label, and the password box is child 2 of the form. The
  // names Type and NAME are in mixed case so that tests can see them matched and listed in lower
  // case.
  PageNode form{.tag = u"form", .attributes = {{u"id", u"f"}, {u"action", u"/go"}}, .rect = {0, 0, 400, 300}};
  form.children = {
      PageNode{.tag = u"label", .attributes = {{u"for", u"user"}}, .rect = {0, 0, 100, 20}, .text = u"User"},
      PageNode{.tag = u"input",
               .attributes = {{u"Type", u"Text"}, {u"id", u"user"}, {u"NAME", u"login"}, {u"value", u"preset"}},
               .rect = {0, 20, 200, 40}},
      PageNode{.tag = u"input", .attributes = {{u"type", u"password"}, {u"id", u"pass"}}, .rect = {0, 50, 200, 70}},
      PageNode{.tag = u"label",
               .rect = {0, 80, 100, 100},
               .text = u"Yes",
               .children = {PageNode{.tag = u"input",
                                     .attributes = {{u"type", u"radio"}, {u"name", u"r"}, {u"id", u"yes"}},
                                     .checked = true}}},
      PageNode{.tag = u"input", .attributes = {{u"type", u"radio"}, {u"name", u"r"}, {u"id", u"no"}}},
      PageNode{.tag = u"select",
               .attributes = {{u"id", u"s"}},
               .rect = {0, 110, 200, 130},
               .children = {PageNode{.tag = u"option", .attributes = {{u"value", u"a"}}, .text = u"Alpha"},
                            PageNode{.tag = u"option", .attributes = {{u"selected", u""}}, .text = u"Beta"}}},
  };
  // The description starts at BODY, not HTML, so the document's Root() is an element above this
  // one, and Body() is the one that carries dir="rtl".
  PageNode body{.tag = u"BODY", .attributes = {{u"dir", u"rtl"}}, .rect = {0, 0, 800, 600}, .children = {form}};
  return PageDescription{.url = u"https://site.example/a", .title = u"A", .root = body};
}

// An entry that cannot be read is left out, so a failure shows up as a shorter list in the
// caller's comparison. The count starts at 0, so a GetCount that wrote nothing gives an empty
// list.
std::vector<std::pair<std::u16string, std::u16string>> PairsOf(INameValueCollection* attributes) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  ULONG count = 0;
  attributes->GetCount(&count);
  for (ULONG i = 0; i < count; ++i) {
    BSTR name = nullptr, value = nullptr;
    if (attributes->GetAt(i, &name, &value) != S_OK) continue;
    // The text is copied into a string of its own while the temporary TakenText still lives; a
    // reference kept past this statement would dangle.
    std::u16string n = TakenText(name).Get();
    pairs.emplace_back(std::move(n), TakenText(value).Get());
  }
  return pairs;
}

class PageDocumentTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the clock scope opens before the test
  // body runs and closes after the page objects local to the body are gone.
  CManualClockScope clock_;
};

TEST_F(PageDocumentTest, SampleLoginAnswersInputsInOrderWithRectsAndAttributes) {
  PageFixture page(LoadSamplePage("login"));
  ASSERT_TRUE(page.document);
  CComPtr<IPageElementList> list;
  ASSERT_EQ(page.document->GetElementsByTagName(u"INPUT", list.Put()), S_OK);
  std::vector<CComPtr<IPageElement>> inputs = Items(list);
  std::vector<std::u16string> names;
  for (auto& input : inputs) names.push_back(NameOrId(input));
  // The order is that of the document, and the hidden csrf_token counts as an input like the
  // others. The indexes used below follow from it: 1 is the user name and 2 the password.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"csrf_token", u"username", u"password", u"remember"}));

  EXPECT_EQ(RectOf(inputs[1]), (PageRect{440, 172, 840, 208}));
  EXPECT_EQ(RectOf(inputs[2]), (PageRect{440, 244, 840, 280}));
  EXPECT_EQ(RectOf(inputs[0]), PageRect{});  // a hidden input has no layout
  EXPECT_EQ(AttributeOf(inputs[2], u"TYPE"), u"password");
  EXPECT_EQ(AttributeOf(inputs[2], u"Type"), u"password");

  CComPtr<INameValueCollection> attributes;
  ASSERT_EQ(inputs[1]->GetAttributes(attributes.Put()), S_OK);
  ULONG count = 0;
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  std::vector<std::u16string> attributeNames;
  for (ULONG i = 0; i < count; ++i) {
    BSTR name = nullptr, value = nullptr;
    ASSERT_EQ(attributes->GetAt(i, &name, &value), S_OK);
    attributeNames.push_back(TakenText(name).Get());
    // The value is not compared, but by COM convention a BSTR handed out belongs to the caller, so
    // it is taken over here as well.
    TakenText take(value);
  }
  EXPECT_EQ(attributeNames, (std::vector<std::u16string>{u"type", u"id", u"name", u"autocomplete"}));
}

TEST_F(PageDocumentTest, HandBuiltAttributesAnswerAnyCaseAndListLowerCase) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  ASSERT_TRUE(user);
  EXPECT_EQ(AttributeOf(user, u"TYPE"), u"Text");
  EXPECT_EQ(AttributeOf(user, u"name"), u"login");
  // A non-null marker shows that GetAttribute itself clears the output when the attribute is
  // absent; starting from null would prove nothing.
  BSTR missing = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(user->GetAttribute(u"onclick", &missing), S_FALSE);
  EXPECT_EQ(missing, nullptr);

  CComPtr<INameValueCollection> attributes;
  ASSERT_EQ(user->GetAttributes(attributes.Put()), S_OK);
  BSTR name = nullptr, value = nullptr;
  // Index 2 is the attribute written as NAME, since the collection keeps source order: Type, id,
  // NAME, value. With four entries the valid indexes are 0 to 3, so 4 is the first one refused.
  ASSERT_EQ(attributes->GetAt(2, &name, &value), S_OK);
  EXPECT_EQ(TakenText(name).Get(), u"name");
  EXPECT_EQ(TakenText(value).Get(), u"login");
  EXPECT_EQ(attributes->GetAt(4, &name, &value), E_INVALIDARG);
  // The name output is valid and only the value output is null. The marker must stay, so both
  // pointers have to be checked before either is written.
  BSTR untouched = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(attributes->GetAt(0, &untouched, nullptr), E_POINTER);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(1));
}

// What a buffered read gave: presence, the full length and the characters that fitted.
struct BufferedRead {
  HRESULT hr;
  ULONG length;
  std::u16string head;
};

// Reads one attribute into a buffer filled with '#'. For the value "password" and a capacity of 4,
// length is 8 and head is "pass"; with a capacity of 16, head is the whole word and the other
// eight units must still be '#'. That also means no terminating null may be written.
BufferedRead CopyAttributeOf(IPageElement* element, const char16_t* name, ULONG capacity) {
  std::u16string buffer(capacity, u'#');
  // E_FAIL and 12345 are answers that no caller expects, so a call that leaves the length
  // unwritten fails the comparison that follows.
  BufferedRead read{E_FAIL, 12345, {}};
  read.hr = element->CopyAttribute(name, buffer.data(), capacity, &read.length);
  // The length may exceed the capacity, because it reports the whole value, so the smaller of the
  // two says how many units of the buffer are text.
  read.head = buffer.substr(0, std::min<ULONG>(capacity, read.length));
  EXPECT_EQ(buffer.substr(read.head.size()), std::u16string(capacity - read.head.size(), u'#')) << "written past the text";
  return read;
}

// `names`, then each attribute of the element under its own name, in upper case, with a unit
// more and with one less.
std::vector<std::u16string> NamesToAsk(CPageElement* element, std::vector<std::u16string> names) {
  // An attribute named type adds type, TYPE, types and typ. The last two share a beginning with a
  // real name and catch a match that compares only the shorter length.
  for (const auto& [name, value] : element->Attributes()) {
    names.push_back(name);
    std::u16string upper = name;
    // Only a to z are changed, by the ASCII distance of 32, so digits and hyphens in a name stay
    // as they are.
    for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    names.push_back(upper);
    names.push_back(name + u"s");
    // A one-letter name is not shortened, because that would only give the empty name, which the
    // callers already ask for.
    if (name.size() > 1) names.push_back(name.substr(0, name.size() - 1));
  }
  return names;
}

TEST_F(PageDocumentTest, BufferedReadsAnswerAsTheCopyingOnesOnEverySamplePage) {
  // Every attribute of every element under its own name, in other cases, and names that only
  // share a start with it; at several buffer sizes.
  size_t compared = 0;
  for (const char* sample : {"login", "two-step-login", "change-password", "registration", "card-address"}) {
    PageFixture page(LoadSamplePage(sample));
    ASSERT_TRUE(page.document);
    for (CPageElement* element : page.document->Elements()) {
      const std::vector<std::u16string> names =
          NamesToAsk(element, {u"", u"x", u"onclick", u"href", u"type", u"TYPE"});
      for (const std::u16string& name : names) {
        BSTR copied = nullptr;
        // The plain read is done once and serves as the reference for all five capacities. When
        // the attribute is absent the text taken from it is empty, so the expected length is 0 and
        // only the HRESULT tells it from an empty value.
        const HRESULT copiedHr = element->GetAttribute(name.c_str(), &copied);
        const TakenText copy(copied);
        // Capacity 0 asks for the length alone, 1 and 4 cut off longer values, and the larger ones
        // leave room that must stay untouched. The reported length has to be the same for all of
        // them.
        for (ULONG capacity : {0u, 1u, 4u, 16u, 400u}) {
          const BufferedRead read = CopyAttributeOf(element, name.c_str(), capacity);
          EXPECT_EQ(read.hr, copiedHr) << Utf16ToUtf8(name);
          EXPECT_EQ(read.length, copy.Get().size()) << Utf16ToUtf8(name);
          EXPECT_EQ(read.head, copy.Get().substr(0, capacity)) << Utf16ToUtf8(name);
          ++compared;
        }
      }
      BSTR tag = nullptr;
      ASSERT_EQ(element->GetTag(&tag), S_OK);
      const TakenText wholeTag(tag);
      // The buffer has one unit more than the capacity passed, so the third is a guard. For an
      // input element, length is 5, "in" is copied and the guard stays '#'.
      char16_t buffer[3] = {u'#', u'#', u'#'};
      ULONG length = 0;
      ASSERT_EQ(element->CopyTag(buffer, 2, &length), S_OK);
      EXPECT_EQ(length, wholeTag.Get().size());
      EXPECT_EQ(std::u16string(buffer, std::min<ULONG>(2, length)), wholeTag.Get().substr(0, 2));
      EXPECT_EQ(buffer[2], u'#');
    }
  }
  // Guards against passing on empty pages. Each name counts once per capacity, five times in all,
  // so more than 200 names must have been compared.
  EXPECT_GT(compared, 1000u);
}

TEST_F(PageDocumentTest, BufferedReadsRefuseMissingOutsAndNames) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  ASSERT_TRUE(user);
  char16_t buffer[8];
  ULONG length = 99;
  EXPECT_EQ(user->CopyAttribute(u"name", buffer, 8, nullptr), E_POINTER);
  EXPECT_EQ(user->CopyAttribute(u"name", nullptr, 8, &length), E_POINTER);
  EXPECT_EQ(user->CopyAttribute(nullptr, buffer, 8, &length), E_INVALIDARG);
  // The length started at 99, and both refused calls that were given its address came before this
  // check, so a refusal has to leave 0 behind and not an old length.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(user->CopyTag(buffer, 8, nullptr), E_POINTER);
  EXPECT_EQ(user->CopyTag(nullptr, 8, &length), E_POINTER);
  // No buffer at all: only the length is asked for.
  EXPECT_EQ(user->CopyAttribute(u"Name", nullptr, 0, &length), S_OK);
  // The five units are those of "login", the value of the attribute written as NAME. The 5
  // expected after CopyTag is the length of "input".
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(user->CopyTag(nullptr, 0, &length), S_OK);
  EXPECT_EQ(length, 5u);
  length = 99;
  EXPECT_EQ(user->CopyAttribute(u"onclick", buffer, 8, &length), S_FALSE);
  EXPECT_EQ(length, 0u);
}

// CopyAttributes of `names` at `capacity`, each slot as a read of its own would give it.
std::vector<BufferedRead> CopyAttributesOf(IPageElement* element, const std::vector<const char16_t*>& names,
                                           ULONG capacity) {
  // The slots lie one after another, capacity units each: at a capacity of 4, the value of name 2
  // starts at unit 8. One extra unit, and one extra length below, follow the last slot as guards
  // against writing too far.
  std::u16string buffers(names.size() * capacity + 1, u'#');
  std::vector<ULONG> lengths(names.size() + 1, 12345);
  EXPECT_EQ(element->CopyAttributes(names.data(), static_cast<ULONG>(names.size()), buffers.data(), capacity,
                                    lengths.data()),
            S_OK);
  EXPECT_EQ(lengths.back(), 12345u) << "a length written past the names";
  EXPECT_EQ(buffers.back(), u'#') << "written past the buffers";
  std::vector<BufferedRead> reads;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string slot = buffers.substr(i * capacity, capacity);
    // A value longer than its slot fills it completely. A shorter one leaves the rest of the slot
    // as '#', so the next name's slot never has to repair what this one spilled.
    const size_t kept = std::min<size_t>(capacity, lengths[i]);
    EXPECT_EQ(slot.substr(kept), std::u16string(capacity - kept, u'#')) << "written past a value";
    // The call gives one HRESULT for all names and none for each, so S_OK is filled in here. An
    // absent name can be recognised only by its length of 0, which is also what an empty value
    // gives.
    reads.push_back({S_OK, lengths[i], slot.substr(0, kept)});
  }
  return reads;
}

TEST_F(PageDocumentTest, ReadsOfSeveralAttributesAnswerAsOneByOneOnEverySamplePage) {
  // Every attribute of every element under its own name, in upper case and with a unit more or
  // less, with names that are absent, empty or asked twice, at several buffer sizes.
  size_t compared = 0, found = 0;
  for (const char* sample : {"login", "two-step-login", "change-password", "registration", "card-address"}) {
    PageFixture page(LoadSamplePage(sample));
    ASSERT_TRUE(page.document);
    for (CPageElement* element : page.document->Elements()) {
      const std::vector<std::u16string> names =
          NamesToAsk(element, {u"", u"x", u"onclick", u"href", u"type", u"TYPE", u"type"});
      std::vector<const char16_t*> asked;
      for (const std::u16string& name : names) asked.push_back(name.c_str());
      // CopyAttributes takes at most 64 names. Seven are fixed and an attribute adds up to four,
      // so an element with 14 attributes asks for at most 63. A sample with more attributes on one
      // element could stop the test here.
      ASSERT_LE(asked.size(), 64u);
      for (ULONG capacity : {0u, 1u, 4u, 16u, 400u}) {
        const std::vector<BufferedRead> reads = CopyAttributesOf(element, asked, capacity);
        for (size_t i = 0; i < names.size(); ++i) {
          const BufferedRead one = CopyAttributeOf(element, asked[i], capacity);
          EXPECT_EQ(reads[i].length, one.length) << Utf16ToUtf8(names[i]);
          EXPECT_EQ(reads[i].head, one.head) << Utf16ToUtf8(names[i]);
          ++compared;
          // Counts only values that are present and not empty. Without it the test could pass on
          // absent names alone, where both kinds of read trivially agree on 0.
          found += one.hr == S_OK && one.length > 0;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(found, 100u);
}

TEST_F(PageDocumentTest, ReadsOfSeveralAttributesTakeTheFirstOfEqualNamesAndRefuseBadCalls) {
  // Href and href are the same name once case is ignored, and the last attribute has an empty
  // name. The lookup must settle on the first of the equal names and must still find the empty one
  // when it is asked for.
  PageNode node{.tag = u"div",
                .attributes = {{u"id", u"d"}, {u"Href", u"/path"}, {u"href", u"#top"}, {u"", u"nameless"}}};
  PageFixture page(PageDescription{.url = u"https://site.example/", .root = PageNode{.tag = u"BODY", .children = {node}}});
  CPageElement* element = page.ById(u"d");
  ASSERT_TRUE(element);
  const std::vector<const char16_t*> names = {u"HREF", u"role", u"", u"href", u"ID"};
  // With a capacity of 8, "nameless" fills its slot to the last unit, so a terminator would have
  // nowhere to go.
  const std::vector<BufferedRead> reads = CopyAttributesOf(element, names, 8);
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[0].head, u"/path");  // the first of two equal names, as a read of one gives
  EXPECT_EQ(reads[1].length, 0u);
  EXPECT_EQ(reads[2].head, u"nameless");
  EXPECT_EQ(reads[3].head, u"/path");
  EXPECT_EQ(reads[4].head, u"d");

  // Only the lengths are asked for.
  std::vector<ULONG> lengths(names.size(), 99);
  EXPECT_EQ(element->CopyAttributes(names.data(), 5, nullptr, 0, lengths.data()), S_OK);
  // The lengths are those of "/path", the absent role, "nameless", "/path" again and "d". A name
  // asked for twice is answered in both places.
  EXPECT_EQ(lengths, (std::vector<ULONG>{5, 0, 8, 5, 1}));
  EXPECT_EQ(element->CopyAttributes(names.data(), 0, nullptr, 0, lengths.data()), S_OK);

  char16_t buffers[5 * 8];
  // Without the lengths there is no way to report a result, so the call is refused even though the
  // names and buffers are usable.
  EXPECT_EQ(element->CopyAttributes(names.data(), 5, buffers, 8, nullptr), E_POINTER);
  std::fill(lengths.begin(), lengths.end(), 99);
  // A null buffer is accepted only together with a capacity of 0. Here the capacity is 8, so the
  // call is refused, and the lengths are still cleared from 99 to 0.
  EXPECT_EQ(element->CopyAttributes(names.data(), 5, nullptr, 8, lengths.data()), E_POINTER);
  EXPECT_EQ(lengths, std::vector<ULONG>(5, 0));
  std::fill(lengths.begin(), lengths.end(), 99);
  EXPECT_EQ(element->CopyAttributes(nullptr, 5, buffers, 8, lengths.data()), E_INVALIDARG);
  EXPECT_EQ(lengths, std::vector<ULONG>(5, 0));
  // The first name is valid and present, yet its length must end as 0 too: one null name refuses
  // the whole call instead of leaving a partial answer.
  const std::vector<const char16_t*> withNull = {u"href", nullptr};
  std::fill(lengths.begin(), lengths.end(), 99);
  EXPECT_EQ(element->CopyAttributes(withNull.data(), 2, buffers, 8, lengths.data()), E_INVALIDARG);
  EXPECT_EQ(lengths[0], 0u);
  EXPECT_EQ(lengths[1], 0u);
  // More names than the read takes, and exactly as many.
  const std::vector<const char16_t*> many(65, u"href");
  std::vector<char16_t> wide(65 * 8);
  std::vector<ULONG> manyLengths(65, 99);
  // One name above the limit refuses the call, but all 65 lengths are cleared, so the clearing is
  // not cut off at 64.
  EXPECT_EQ(element->CopyAttributes(many.data(), 65, wide.data(), 8, manyLengths.data()), E_INVALIDARG);
  EXPECT_EQ(manyLengths, std::vector<ULONG>(65, 0));
  EXPECT_EQ(element->CopyAttributes(many.data(), 64, wide.data(), 8, manyLengths.data()), S_OK);
  // Each of the 64 names finds "/path", five units long. The 65th length keeps the 0 from the
  // refused call, because only 64 names were passed this time.
  EXPECT_EQ(std::count(manyLengths.begin(), manyLengths.begin() + 64, 5u), 64);
  EXPECT_EQ(manyLengths[64], 0u);
}

TEST_F(PageDocumentTest, VisibleInputsOfEverySamplePageHaveRectsAndHiddenOnesNone) {
  for (const char* name : {"login", "two-step-login", "change-password", "registration", "card-address"}) {
    PageFixture page(LoadSamplePage(name));
    ASSERT_TRUE(page.document) << name;
    size_t visible = 0;
    for (CPageElement* input : page.document->ElementsByTag(u"input")) {
      PageRect r = input->Rect();
      bool hidden = input->IsInputOfType(u"hidden") || input->Attribute(u"id") == u"passwd";  // in a display:none step
      if (hidden) {
        EXPECT_EQ(r, PageRect{}) << name;
      } else {
        EXPECT_GT(r.right, r.left) << name;
        EXPECT_GT(r.bottom, r.top) << name;
        ++visible;
      }
    }
    // Shows that the branch for visible inputs ran at all; a page with only hidden inputs would
    // otherwise pass.
    EXPECT_GT(visible, 0u) << name;
  }
}

// Lists and attribute collections are snapshots: what they hold stays as it was when the page
// changes after they were handed out, and a query after the change sees the change.
TEST_F(PageDocumentTest, HandedOutListsAndAttributesKeepWhatTheyHeldWhenThePageChanges) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  const auto pairsOf = PairsOf;
  CComPtr<INameValueCollection> before;
  ASSERT_EQ(user->GetAttributes(before.Put()), S_OK);
  const auto original = pairsOf(before);
  ASSERT_EQ(original.size(), 4u);
  // The three writes change the list in different ways: NAME replaces the value of the existing
  // name in its place, a null value removes the attribute, and autocomplete is new and goes to the
  // end.
  ASSERT_EQ(user->SetAttribute(u"NAME", u"other"), S_OK);
  ASSERT_EQ(user->SetAttribute(u"value", nullptr), S_OK);
  ASSERT_EQ(user->SetAttribute(u"autocomplete", u"off"), S_OK);
  EXPECT_EQ(pairsOf(before), original);
  CComPtr<INameValueCollection> after;
  ASSERT_EQ(user->GetAttributes(after.Put()), S_OK);
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(pairsOf(after), (Pairs{{u"type", u"Text"}, {u"id", u"user"}, {u"name", u"other"}, {u"autocomplete", u"off"}}));
  EXPECT_EQ(AttributeOf(user, u"name"), u"other");
  EXPECT_EQ(pairsOf(before), original);  // a second write does not reach the first snapshot either

  // Element lists: a tree change leaves a list handed out before it whole, elements included.
  CComPtr<IPageElementList> inputsBefore, labelsBefore, allBefore;
  ASSERT_EQ(page.document->GetElementsByTagName(u"INPUT", inputsBefore.Put()), S_OK);
  ASSERT_EQ(page.document->GetElementsByTagName(u"label", labelsBefore.Put()), S_OK);
  ASSERT_EQ(page.document->GetAllElements(allBefore.Put()), S_OK);
  // These pointers keep their own references, so the comparison after the tree change is between
  // live objects and not between reused addresses.
  const std::vector<CComPtr<IPageElement>> inputs = Items(inputsBefore);
  ASSERT_EQ(inputs.size(), 4u);
  ASSERT_EQ(Items(labelsBefore).size(), 2u);
  const size_t allCount = Items(allBefore).size();
  // The label around the yes button has no id, so it is reached through its child. The pointer is
  // taken first, because the next write removes that child from the tree.
  CPageElement* yesLabel = page.ById(u"yes")->Parent();
  ASSERT_TRUE(yesLabel && yesLabel->HasTag(u"LABEL"));
  ASSERT_EQ(yesLabel->SetInnerText(u"Yes please"), S_OK);  // drops the radio button inside it
  ASSERT_TRUE(page.document->AppendElement(page.ById(u"f"), PageNode{.tag = u"label", .text = u"More"}));
  // The list must still give the same four objects, not merely four inputs.
  EXPECT_EQ(Items(inputsBefore), inputs);
  EXPECT_EQ(AttributeOf(Items(inputsBefore)[2], u"id"), u"yes");  // still alive, held by the old list
  EXPECT_EQ(Items(labelsBefore).size(), 2u);
  EXPECT_EQ(Items(allBefore).size(), allCount);
  CComPtr<IPageElementList> inputsAfter, labelsAfter, allAfter;
  page.document->GetElementsByTagName(u"input", inputsAfter.Put());
  page.document->GetElementsByTagName(u"LABEL", labelsAfter.Put());
  page.document->GetAllElements(allAfter.Put());
  std::vector<std::u16string> ids;
  for (auto& input : Items(inputsAfter)) ids.push_back(AttributeOf(input, u"id"));
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"user", u"pass", u"no"}));
  // The label that lost its radio button is itself still in the tree, so the two labels from
  // before and the appended one make three.
  EXPECT_EQ(Items(labelsAfter).size(), 3u);
  EXPECT_EQ(Items(allAfter).size(), allCount);  // one radio button out, one label in
}

// The attribute list is kept and handed out again while the attributes stay as they are; every
// kind of write makes the next ask see the change, whether or not a reader still holds the old list.
TEST_F(PageDocumentTest, AttributeListIsHandedOutAgainUntilTheAttributesChange) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  CComPtr<INameValueCollection> first, again;
  ASSERT_EQ(user->GetAttributes(first.Put()), S_OK);
  ASSERT_EQ(user->GetAttributes(again.Put()), S_OK);
  // The pointers are compared, not the contents: an equal but newly made collection would fail.
  EXPECT_EQ(first.Get(), again.Get());
  const Pairs original = PairsOf(first);
  again.Reset();
  first.Reset();

  // The expected pairs are the whole list after this write and those before it, since the writes
  // of one round build on each other on the same element.
  struct Write {
    const char16_t* name;
    const char16_t* value;
    Pairs expected;
  };
  const Write writes[] = {
      {u"NAME", u"other", {{u"type", u"Text"}, {u"id", u"user"}, {u"name", u"other"}, {u"value", u"preset"}}},
      {u"value", nullptr, {{u"type", u"Text"}, {u"id", u"user"}, {u"name", u"other"}}},
      {u"autocomplete", u"off", {{u"type", u"Text"}, {u"id", u"user"}, {u"name", u"other"}, {u"autocomplete", u"off"}}},
  };
  // The two rounds cover both situations a write can meet: a reader still holding the list, which
  // must not see the change, and no reader left, where keeping the old contents helps nobody.
  for (bool held : {false, true}) {
    // Each round starts from the page's own attributes.
    PageFixture fresh(BuiltPage());
    CPageElement* element = fresh.ById(u"user");
    Pairs previous = original;
    for (const Write& write : writes) {
      CComPtr<INameValueCollection> before;
      ASSERT_EQ(element->GetAttributes(before.Put()), S_OK);
      // Kept only to compare addresses. Once the list is released the same address may be used for
      // a new one, so the comparison is made only in the round that still holds it.
      INameValueCollection* const seen = before.Get();
      if (!held) before.Reset();
      ASSERT_EQ(element->SetAttribute(write.name, write.value), S_OK);
      CComPtr<INameValueCollection> after;
      ASSERT_EQ(element->GetAttributes(after.Put()), S_OK);
      EXPECT_EQ(PairsOf(after), write.expected) << (held ? "held" : "released");
      if (held) {
        EXPECT_NE(after.Get(), seen);
        EXPECT_EQ(PairsOf(before), previous);
      }
      previous = write.expected;
    }
  }
}

TEST_F(PageDocumentTest, TagsOfAnyLengthAreFoundInAnyCase) {
  // Custom element names run past the few letters of HTML's own tags.
  const std::u16string_view tags[] = {u"b", u"sixteen-letters1", u"seventeen-letters",
                                       u"a-very-long-custom-element-name"};
  // Each tag goes into the body twice, so a lookup must give exactly two elements. The lengths are
  // 1, 16, 17 and 31, with 16 and 17 next to each other.
  PageNode body{.tag = u"BODY"};
  for (std::u16string_view tag : tags)
    for (int i = 0; i < 2; ++i) body.children.push_back(PageNode{.tag = std::u16string(tag)});
  PageFixture page(PageDescription{.url = u"https://x.example/", .root = body});
  for (std::u16string_view tag : tags) {
    std::u16string upper(tag);
    for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    for (const std::u16string& asked : {std::u16string(tag), upper}) {
      CComPtr<IPageElementList> list;
      ASSERT_EQ(page.document->GetElementsByTagName(asked.c_str(), list.Put()), S_OK);
      const std::vector<CComPtr<IPageElement>> found = Items(list);
      ASSERT_EQ(found.size(), 2u) << asked.size() << " letters";
      // The lower-case tag is compared with the tag as listed, so a query in capitals must still
      // lead to elements of the right name.
      EXPECT_EQ(static_cast<CPageElement*>(found[0].Get())->LowerTag(), tag);
      EXPECT_EQ(page.document->ElementsByTag(asked).size(), 2u);
    }
  }
  // Has the same 17 letters as an existing tag except for the last, so it is found wrongly if the
  // comparison stops early.
  EXPECT_TRUE(page.document->ElementsByTag(u"seventeen-letterz").empty());
}

// A tag's list is made once per tree: queries in any case share it until the tree changes.
TEST_F(PageDocumentTest, QueriesOfATagShareOneListUntilTheTreeChanges) {
  PageFixture page(BuiltPage());
  CComPtr<IPageElementList> upper, lower, forms, formsByTag;
  ASSERT_EQ(page.document->GetElementsByTagName(u"INPUT", upper.Put()), S_OK);
  ASSERT_EQ(page.document->GetElementsByTagName(u"input", lower.Put()), S_OK);
  EXPECT_EQ(upper.Get(), lower.Get());
  ASSERT_EQ(page.document->GetForms(forms.Put()), S_OK);
  ASSERT_EQ(page.document->GetElementsByTagName(u"Form", formsByTag.Put()), S_OK);
  // GetForms gives the very list that a tag query for form gives, so both go stale and are renewed
  // together.
  EXPECT_EQ(forms.Get(), formsByTag.Get());
  const size_t inputs = Items(upper).size();
  ASSERT_TRUE(page.document->AppendElement(page.ById(u"f"), PageNode{.tag = u"input"}));
  CComPtr<IPageElementList> after;
  ASSERT_EQ(page.document->GetElementsByTagName(u"Input", after.Put()), S_OK);
  // upper still holds the old list, so its address cannot have been reused and a different pointer
  // really means a new list.
  EXPECT_NE(after.Get(), upper.Get());
  EXPECT_EQ(Items(after).size(), inputs + 1);
  EXPECT_EQ(Items(upper).size(), inputs);
}

// Hundreds of names, many of one length and the same end letters: each query finds its own list.
TEST_F(PageDocumentTest, ManyTagsSharingTheirLengthAndEndLettersEachFindTheirOwnList) {
  PageNode body{.tag = u"BODY"};
  std::vector<std::u16string> tags;
  // The two middle letters come from the remainder and the quotient of i by 26, so no two names
  // are equal: 27 gives x-bb-y and 299 gives x-nl-y. The number of elements is i % 3 + 1, so
  // x-nl-y appears three times and a mix-up of lists tends to show in the size as well.
  for (int i = 0; i < 300; ++i) {
    tags.push_back(u"x-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                   std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u"-y");
    for (int n = 0; n <= i % 3; ++n) body.children.push_back(PageNode{.tag = tags.back()});
  }
  PageFixture page(PageDescription{.url = u"https://x.example/", .root = body});
  // The first round asks for names not asked before; the second asks again when 300 of them have
  // been used, so an entry lost or overwritten in between would show.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < tags.size(); ++i) {
      std::u16string upper = tags[i];
      for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      CComPtr<IPageElementList> byLower, byUpper;
      ASSERT_EQ(page.document->GetElementsByTagName(tags[i].c_str(), byLower.Put()), S_OK);
      ASSERT_EQ(page.document->GetElementsByTagName(upper.c_str(), byUpper.Put()), S_OK);
      EXPECT_EQ(byLower.Get(), byUpper.Get()) << i;
      const std::vector<CComPtr<IPageElement>> found = Items(byLower);
      ASSERT_EQ(found.size(), i % 3 + 1) << i;
      for (const CComPtr<IPageElement>& element : found)
        EXPECT_EQ(static_cast<CPageElement*>(element.Get())->LowerTag(), tags[i]);
    }
  }
  CComPtr<IPageElementList> none;
  // The second middle letter only runs from a to l, so this name has the common length and ends
  // but no element. A tag without elements still gives S_OK and a list, which is empty.
  ASSERT_EQ(page.document->GetElementsByTagName(u"x-zz-y", none.Put()), S_OK);
  EXPECT_TRUE(Items(none).empty());
}

TEST_F(PageDocumentTest, TheSameElementComesBackAsTheSameObject) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  CComPtr<IPageElement> byId, byTag, fromList, parentOfChild;
  ASSERT_EQ(page.document->GetElementById(u"user", byId.Put()), S_OK);
  CComPtr<IPageElementList> all;
  page.document->GetElementsByTagName(u"input", all.Put());
  // Item 0 is the user box, the first input in document order. It is fetched twice to show that
  // reading a list makes no new object either.
  all->Item(0, byTag.Put());
  all->Item(0, fromList.Put());
  EXPECT_EQ(byId.Get(), static_cast<IPageElement*>(user));
  EXPECT_EQ(byTag.Get(), byId.Get());
  EXPECT_EQ(fromList.Get(), byId.Get());

  CPageElement* yes = page.ById(u"yes");
  yes->GetParent(parentOfChild.Put());
  CComPtr<IPageElement> related;
  EXPECT_EQ(yes->GetRelatedElement(related.Put()), S_OK);
  EXPECT_EQ(parentOfChild.Get(), related.Get());  // the enclosing LABEL captions the radio button

  CComPtr<IUnknown> identityA, identityB;
  byId->QueryInterface(GUID_NULL, identityA.Out());
  byTag->QueryInterface(IID_IUnknown, identityB.Out());
  EXPECT_EQ(identityA.Get(), identityB.Get());
}

TEST_F(PageDocumentTest, TreeQueriesFollowDocumentOrder) {
  PageFixture page(LoadSamplePage("card-address"));
  CComPtr<IPageElementList> forms;
  ASSERT_EQ(page.document->GetForms(forms.Put()), S_OK);
  std::vector<CComPtr<IPageElement>> formItems = Items(forms);
  ASSERT_EQ(formItems.size(), 1u);
  CComPtr<IPageElementList> fieldsets;
  // The search starts at the form, not at the document, and the two fieldsets must come back in
  // document order.
  ASSERT_EQ(formItems[0]->GetElementsByTagName(u"fieldset", fieldsets.Put()), S_OK);
  std::vector<std::u16string> ids;
  for (auto& f : Items(fieldsets)) ids.push_back(AttributeOf(f, u"id"));
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"card", u"address"}));

  // Upper and lower case find the same elements; "*" finds every element, the root first.
  CComPtr<IPageElementList> upper, lower, all, everything;
  page.document->GetElementsByTagName(u"SELECT", upper.Put());
  page.document->GetElementsByTagName(u"select", lower.Put());
  EXPECT_EQ(Items(upper), Items(lower));
  EXPECT_EQ(Items(upper).size(), 3u);
  page.document->GetElementsByTagName(u"*", all.Put());
  page.document->GetAllElements(everything.Put());
  EXPECT_EQ(Items(all), Items(everything));
  EXPECT_EQ(Items(all).front().Get(), static_cast<IPageElement*>(page.document->Root()));

  // Parents lead to the root, whose parent is none.
  CPageElement* zip = page.ById(u"zip");
  std::vector<std::u16string> chain;
  // Climbs from the zip box one parent at a time and collects tag names. The box itself is not in
  // the chain, which therefore starts with the DIV around it and ends with HTML.
  CComPtr<IPageElement> at(zip);
  for (;;) {
    CComPtr<IPageElement> parent;
    HRESULT hr = at->GetParent(parent.Put());
    // Having no parent is not an error: S_FALSE with a null pointer marks the root, and it is the
    // only way out of this loop.
    if (hr == S_FALSE) {
      EXPECT_EQ(parent.Get(), nullptr);
      break;
    }
    BSTR tag = nullptr;
    parent->GetTagName(&tag);
    chain.push_back(TakenText(tag).Get());
    at = parent;
  }
  EXPECT_EQ(chain, (std::vector<std::u16string>{u"DIV", u"DIV", u"FIELDSET", u"FORM", u"MAIN", u"BODY", u"HTML"}));

  CComPtr<IPageElement> form;
  EXPECT_EQ(zip->GetForm(form.Put()), S_OK);
  EXPECT_EQ(form.Get(), formItems[0].Get());
  BSTR tag = nullptr, lowerTag = nullptr;
  zip->GetTagName(&tag);
  zip->GetTag(&lowerTag);
  // GetTagName answers in capitals and GetTag in lower case, so the two cannot be swapped by code
  // that compares with a fixed spelling.
  EXPECT_EQ(TakenText(tag).Get(), u"INPUT");
  EXPECT_EQ(TakenText(lowerTag).Get(), u"input");
}

TEST_F(PageDocumentTest, DocumentTextsAndBodyOfASample) {
  PageFixture page(LoadSamplePage("two-step-login"));
  BSTR url = nullptr, title = nullptr, referrer = nullptr;
  page.document->GetUrl(&url);
  page.document->GetTitle(&title);
  page.document->GetReferrer(&referrer);
  EXPECT_EQ(TakenText(url).Get(), u"https://login.contoso-bank.example/identify");
  EXPECT_EQ(TakenText(title).Get(), u"Contoso Bank - Sign in");
  // Kept in a variable because two things are checked: the referrer must be an empty text, not a
  // null pointer, for callers that do not test for null.
  TakenText ref(referrer);
  EXPECT_FALSE(ref.IsNull());
  EXPECT_EQ(ref.Get(), u"");

  CComPtr<IPageElement> body, root;
  ASSERT_EQ(page.document->GetBody(body.Put()), S_OK);
  ASSERT_EQ(page.document->GetDocumentElement(root.Put()), S_OK);
  CComPtr<IPageElement> bodyParent;
  body->GetParent(bodyParent.Put());
  EXPECT_EQ(bodyParent.Get(), root.Get());

  // The hidden second step is in the text of the form but not in what is rendered.
  CPageElement* form = page.ById(u"identify");
  BSTR inner = nullptr, all = nullptr;
  form->GetInnerText(&inner);
  form->GetTextVariant(&all);
  EXPECT_EQ(TakenText(inner).Get().find(u"Password"), std::u16string::npos);
  EXPECT_NE(TakenText(all).Get().find(u"Password"), std::u16string::npos);
}

TEST_F(PageDocumentTest, ComputedDirectionComesFromStyleDirAttributeOrParent) {
  PageDescription description = BuiltPage();
  // Child 0 of the BODY is the form, and its child 2 is the password box. The style has to be set
  // on the description before the fixture builds the document from it.
  description.root.children[0].children[2].style = {{u"direction", u"ltr"}};  // the password box
  PageFixture page(description);
  auto direction = [&](CPageElement* e) {
    BSTR value = nullptr;
    e->GetStyleProperty(u"Direction", &value);
    return TakenText(value).Get();
  };
  EXPECT_EQ(direction(page.document->Body()), u"rtl");
  EXPECT_EQ(direction(page.ById(u"user")), u"rtl");  // inherited
  EXPECT_EQ(direction(page.ById(u"pass")), u"ltr");  // its own
  // Root() lies above the BODY that carries dir, and direction passes only from parent to child,
  // so the default ltr remains here.
  EXPECT_EQ(direction(page.document->Root()), u"ltr");
  BSTR unknown = nullptr;
  // direction has a default, but this property has none: it answers S_FALSE and null until
  // SetStyleProperty gives it a value.
  EXPECT_EQ(page.ById(u"user")->GetStyleProperty(u"background-repeat", &unknown), S_FALSE);
  EXPECT_EQ(unknown, nullptr);
  ASSERT_EQ(page.ById(u"user")->SetStyleProperty(u"background-repeat", u"no-repeat"), S_OK);
  EXPECT_EQ(page.ById(u"user")->GetStyleProperty(u"background-repeat", &unknown), S_OK);
  EXPECT_EQ(TakenText(unknown).Get(), u"no-repeat");
}

TEST_F(PageDocumentTest, ValuesFollowTheAttributeUntilWrittenAndSelectsFollowTheirOptions) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  auto value = [](IPageElement* e) {
    BSTR v = nullptr;
    e->GetValue(&v);
    return TakenText(v).Get();
  };
  EXPECT_EQ(value(user), u"preset");
  ASSERT_EQ(user->SetValue(u"jordan"), S_OK);
  EXPECT_EQ(value(user), u"jordan");
  EXPECT_EQ(AttributeOf(user, u"value"), u"preset");  // the attribute keeps the source value

  BSTR none = nullptr;
  // An element that holds no value treats the two calls differently: reading says there is
  // nothing, with S_FALSE, while writing is a failure.
  EXPECT_EQ(page.document->Body()->GetValue(&none), S_FALSE);
  EXPECT_EQ(page.document->Body()->SetValue(u"x"), E_FAIL);

  CPageElement* select = page.ById(u"s");
  // -7 is not an index the select could answer, so the call must have written its result.
  LONG index = -7;
  ASSERT_EQ(select->GetSelectedIndex(&index), S_OK);
  EXPECT_EQ(index, 1);  // the option marked selected
  // The second option has no value attribute, so its text stands in as the value of the select.
  EXPECT_EQ(value(select), u"Beta");
  CComPtr<IPageElementList> options;
  ASSERT_EQ(select->GetOptions(options.Put()), S_OK);
  std::vector<std::u16string> texts;
  for (auto& option : Items(options)) {
    BSTR text = nullptr;
    option->GetInnerText(&text);
    texts.push_back(TakenText(text).Get());
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  // With two options the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(select->SetSelectedIndex(2), E_INVALIDARG);
  // "a" is the value attribute of the first option, whose text is Alpha. Writing a value to a
  // select therefore looks for a matching option and moves the index to it.
  ASSERT_EQ(select->SetValue(u"a"), S_OK);
  select->GetSelectedIndex(&index);
  EXPECT_EQ(index, 0);
  CComPtr<IPageElementList> noOptions;
  EXPECT_EQ(user->GetOptions(noOptions.Put()), E_FAIL);
}

TEST_F(PageDocumentTest, CheckingARadioButtonUnchecksItsGroup) {
  PageFixture page(BuiltPage());
  CPageElement* yes = page.ById(u"yes");
  CPageElement* no = page.ById(u"no");
  EXPECT_TRUE(yes->IsChecked());
  // Both buttons are in the same form and share the name r, which makes them one group. Checking
  // one has to clear the other without a separate call.
  ASSERT_EQ(no->SetChecked(TRUE), S_OK);
  // Starts as TRUE, so GetChecked has to write FALSE for the check to pass.
  BOOL checked = TRUE;
  yes->GetChecked(&checked);
  EXPECT_FALSE(checked);
  EXPECT_TRUE(no->IsChecked());
  EXPECT_EQ(page.document->Body()->SetChecked(TRUE), E_FAIL);
}

TEST_F(PageDocumentTest, RelatedElementIsTheCaptioningLabel) {
  PageFixture page(BuiltPage());
  CComPtr<IPageElement> label;
  ASSERT_EQ(page.ById(u"user")->GetRelatedElement(label.Put()), S_OK);  // label for="user"
  BSTR text = nullptr;
  label->GetInnerText(&text);
  EXPECT_EQ(TakenText(text).Get(), u"User");
  CComPtr<IPageElement> none;
  // The password box has no label pointing to its id and none around it, so the answer is S_FALSE
  // with a null pointer, not an error.
  EXPECT_EQ(page.ById(u"pass")->GetRelatedElement(none.Put()), S_FALSE);
  EXPECT_EQ(none.Get(), nullptr);
}

TEST_F(PageDocumentTest, WritesAreRecordedInOrder) {
  PageFixture page(BuiltPage());
  CPageElement* user = page.ById(u"user");
  CPageElement* pass = page.ById(u"pass");
  user->Focus();
  user->SetValue(u"jordan");
  user->Blur();
  pass->SetAttribute(u"Style", u"background: yellow");
  page.ById(u"s")->SetSelectedIndex(0);
  pass->Click();
  const std::vector<PageAction>& actions = page.document->Actions();
  // Each of the six calls leaves exactly one action. The size is asserted first, because the loop
  // below also indexes the array of six expected kinds.
  ASSERT_EQ(actions.size(), 6u);
  const PageActionKind kinds[] = {PageActionKind::Focus, PageActionKind::SetValue, PageActionKind::Blur,
                                  PageActionKind::SetAttribute, PageActionKind::SetSelectedIndex,
                                  PageActionKind::Click};
  for (size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].kind, kinds[i]) << PageActionKindName(kinds[i]);
  EXPECT_EQ(actions[1].element.Get(), user);
  EXPECT_EQ(actions[1].text, u"jordan");
  // The attribute was written as Style. The record keeps the lower-case name, as the element does,
  // so code that searches the actions need not care how a caller spelled it.
  EXPECT_EQ(actions[3].name, u"style");
  EXPECT_EQ(actions[3].text, u"background: yellow");
  // For a selection the new index is in number, not in text.
  EXPECT_EQ(actions[4].number, 0);
  EXPECT_EQ(AttributeOf(pass, u"style"), u"background: yellow");
}

TEST_F(PageDocumentTest, AnElementsOwnClickCanBeMadeToFail) {
  PageFixture page(BuiltPage());
  CPageElement* yes = page.ById(u"yes");
  CPageElement* no = page.ById(u"no");
  // A failure set here must take effect before anything else in Click: the button stays unchecked,
  // its group keeps its choice, and neither an action nor an event appears.
  no->SetClickFailure(E_ACCESSDENIED);
  EXPECT_EQ(no->Click(), E_ACCESSDENIED);
  EXPECT_FALSE(no->IsChecked());
  EXPECT_TRUE(yes->IsChecked());
  EXPECT_TRUE(page.document->Actions().empty());
  EXPECT_EQ(page.Pump(), 0u);  // no click event either
  // Setting S_OK brings the normal click back, so the same element can be used for the failure and
  // for the retry after it.
  no->SetClickFailure(S_OK);
  EXPECT_EQ(no->Click(), S_OK);
  EXPECT_TRUE(no->IsChecked());
  EXPECT_EQ(page.document->Actions().size(), 1u);
}

TEST_F(PageDocumentTest, OptionReadsAreCounted) {
  PageFixture page(BuiltPage());
  CPageElement* select = page.ById(u"s");
  EXPECT_EQ(select->OptionsReadCount(), 0u);
  CComPtr<IPageElementList> options;
  ASSERT_EQ(select->GetOptions(options.Put()), S_OK);
  EXPECT_EQ(Items(options).size(), 2u);
  // Selecting by index looks at the options too, but only GetOptions counts as a read, so the
  // count stays at 1.
  EXPECT_EQ(select->SetSelectedIndex(1), S_OK);
  EXPECT_EQ(select->OptionsReadCount(), 1u);
}

// The option texts of a select, in the order its list hands them out.
std::vector<std::u16string> OptionTexts(CPageElement* select) {
  CComPtr<IPageElementList> options;
  EXPECT_EQ(select->GetOptions(options.Put()), S_OK);
  std::vector<std::u16string> texts;
  for (const CComPtr<IPageElement>& option : Items(options))
    texts.push_back(static_cast<CPageElement*>(option.Get())->Text());
  return texts;
}

// A select's option list is kept between reads, so every way its options change must reach it:
// an option added to the select or to a group inside it, a group's or the select's children
// replaced. A list handed out before stays as it was.
TEST_F(PageDocumentTest, ASelectsOptionListFollowsEveryChangeOfItsOptions) {
  PageNode select{.tag = u"select",
                  .attributes = {{u"id", u"s"}},
                  .children = {PageNode{.tag = u"option", .text = u"One"},
                               PageNode{.tag = u"optgroup",
                                        .attributes = {{u"id", u"g"}},
                                        .children = {PageNode{.tag = u"option", .text = u"Two"}}}}};
  // The select is inside a FORM at the root. The group has an id of its own, since the changes
  // below are made both on the select and on the group.
  PageFixture page(PageDescription{.url = u"https://x.example/", .root = PageNode{.tag = u"FORM", .children = {select}}});
  CPageElement* s = page.ById(u"s");
  CPageElement* group = page.ById(u"g");
  ASSERT_TRUE(s && group);
  CComPtr<IPageElementList> first;
  ASSERT_EQ(s->GetOptions(first.Put()), S_OK);
  // Holds the first options by reference, so they can still be read after the tree has dropped
  // them.
  const std::vector<CComPtr<IPageElement>> firstItems = Items(first);
  EXPECT_EQ(OptionTexts(s), (std::vector<std::u16string>{u"One", u"Two"}));

  ASSERT_TRUE(page.document->AppendElement(s, PageNode{.tag = u"option", .text = u"Three"}));
  EXPECT_EQ(OptionTexts(s), (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
  ASSERT_TRUE(page.document->AppendElement(group, PageNode{.tag = u"option", .text = u"Two and a half"}));
  // The new option belongs to the group, so it comes before Three although it was added later: the
  // list follows the tree, not the order of the calls.
  EXPECT_EQ(OptionTexts(s), (std::vector<std::u16string>{u"One", u"Two", u"Two and a half", u"Three"}));
  EXPECT_EQ(s->SetSelectedIndex(3), S_OK);  // in range only with the options added
  EXPECT_EQ(s->SelectedIndex(), 3);

  // Replaces the group's children with text, which removes both options in it but leaves the group
  // in the select. One and Three remain, and the selected index of 3 no longer has an option.
  ASSERT_EQ(group->SetInnerText(u"none"), S_OK);
  EXPECT_EQ(OptionTexts(s), (std::vector<std::u16string>{u"One", u"Three"}));
  EXPECT_EQ(s->SelectedIndex(), -1);  // the index now points past the options
  EXPECT_EQ(s->SetSelectedIndex(2), E_INVALIDARG);
  // An empty text also replaces all children, so the select ends with no options, an empty list
  // and an empty current value.
  ASSERT_EQ(s->SetInnerText(u""), S_OK);
  EXPECT_TRUE(OptionTexts(s).empty());
  EXPECT_EQ(s->CurrentValue(), u"");

  EXPECT_EQ(Items(first), firstItems);  // the first list still names the options it was made with
  EXPECT_EQ(static_cast<CPageElement*>(firstItems[1].Get())->Text(), u"Two");
  // The six reads are the first GetOptions and the five calls of OptionTexts. SetSelectedIndex,
  // SelectedIndex and CurrentValue add none.
  EXPECT_EQ(s->OptionsReadCount(), 6u);
}

TEST_F(PageDocumentTest, AFragmentIsWrappedInHtmlAndBody) {
  PageDescription description{.url = u"https://x.example/",
                              .root = PageNode{.tag = u"FORM", .children = {PageNode{.tag = u"INPUT"}}}};
  PageFixture page(description);
  ASSERT_TRUE(page.document->Root());
  // The description starts at a FORM, yet Root() and Body() must both exist. Code that uses them
  // need not handle fragments as a special case.
  EXPECT_EQ(page.document->Root()->TagName(), u"HTML");
  ASSERT_TRUE(page.document->Body());
  ASSERT_EQ(page.document->Body()->Children().size(), 1u);
  EXPECT_EQ(page.document->Body()->Children()[0]->TagName(), u"FORM");
}

TEST_F(PageDocumentTest, AnElementOutlivingItsDocumentFailsCleanly) {
  CComPtr<IPageElement> kept;
  {
    PageFixture page(BuiltPage());
    // This reference keeps the element alive after the fixture at the end of the block has gone,
    // and with it the document.
    kept = page.ById(u"user");
  }
  CComPtr<IPageDocument> document;
  // What needs the document answers E_FAIL: asking for it, attaching events and clicking. The
  // attribute read further down still works, because the element holds its attributes itself.
  EXPECT_EQ(kept->GetDocument(document.Put()), E_FAIL);
  CComPtr<IPageEventConnection> connection;
  CComPtr<CRecordingSink> sink = CreateFrameworkObject<CRecordingSink>();
  EXPECT_EQ(kept->AttachEvents(PAGE_EVENT_KEY_DOWN, sink, connection.Put()), E_FAIL);
  EXPECT_EQ(AttributeOf(kept, u"id"), u"user");
  EXPECT_EQ(kept->Click(), E_FAIL);
}

TEST_F(PageDocumentTest, ElementFromPointFindsTheInnermostElementUnderThePoint) {
  PageFixture page(LoadSamplePage("login"));
  struct Case {
    LONG x, y;
    const char16_t* id;  // null: no element
  };
  // The login test gives username the rect 440, 172 to 840, 208. Its left and top edges belong to
  // it, so 440, 172 hits, while the right edge does not, so 840, 190 misses.
  const Case cases[] = {{500, 190, u"username"}, {440, 172, u"username"}, {840, 190, nullptr},
                        {500, 250, u"password"}, {5000, 5000, nullptr}};
  for (const Case& c : cases) {
    CComPtr<IPageElement> found;
    page.document->ElementFromPoint(c.x, c.y, found.Put());
    if (!c.id) {
      // Where no field is expected, a container without an id may still lie under the point, so
      // either no element or one without an id is accepted.
      EXPECT_TRUE(!found || AttributeOf(found, u"id").empty()) << c.x << "," << c.y;
    } else {
      ASSERT_TRUE(found) << c.x << "," << c.y;
      EXPECT_EQ(AttributeOf(found, u"id"), c.id);
    }
  }
}

TEST_F(PageDocumentTest, SourceTextIsTheStartTagWithEscapedValues) {
  // The value contains quotes and an ampersand, which would end the attribute early or start an
  // entity if they were written out as they are. They must appear as &quot; and &amp;, while the
  // tag comes out in lower case.
  PageDescription description{
      .url = u"u",
      .root = PageNode{.tag = u"IMG", .attributes = {{u"src", u"a.png"}, {u"alt", u"\"Tom\" & Jerry"}}}};
  PageFixture page(description);
  // The IMG is not the root of the finished document, so it is looked up by tag; at() throws if
  // nothing was found.
  CPageElement* image = page.document->ElementsByTag(u"img").at(0);
  BSTR source = nullptr;
  ASSERT_EQ(image->GetSourceText(&source), S_OK);
  EXPECT_EQ(TakenText(source).Get(), u"<img src=\"a.png\" alt=\"&quot;Tom&quot; &amp; Jerry\">");
}

TEST_F(PageDocumentTest, SourceTextFollowsAttributeWrites) {
  PageDescription description{.url = u"u", .root = PageNode{.tag = u"INPUT", .attributes = {{u"name", u"a"}}}};
  PageFixture page(description);
  CPageElement* input = page.document->ElementsByTag(u"input").at(0);
  auto source = [&] {
    BSTR text = nullptr;
    EXPECT_EQ(input->GetSourceText(&text), S_OK);
    // Copies the text into a string of its own, because the TakenText it comes from is gone when
    // the lambda returns.
    return std::u16string(TakenText(text).Get());
  };
  EXPECT_EQ(source(), u"<input name=\"a\">");
  // Asked a second time with no write in between, the text must be the same. The writes that
  // follow must then replace this answer and not be hidden by it.
  EXPECT_EQ(source(), u"<input name=\"a\">");
  // Name changes the existing attribute in its place, while type is new and is written after it.
  // The null value below removes the whole attribute, not just its text.
  input->SetAttribute(u"Name", u"b&c");
  input->SetAttribute(u"type", u"text");
  EXPECT_EQ(source(), u"<input name=\"b&amp;c\" type=\"text\">");
  input->SetAttribute(u"name", nullptr);
  EXPECT_EQ(source(), u"<input type=\"text\">");
}

TEST_F(PageDocumentTest, ATreeDeeperThanTheLimitIsRefused) {
  PageNode deepest{.tag = u"SPAN"};
  // Each round wraps the tree so far in another DIV. The SPAN and kMaxPageDepth + 5 wrappers make
  // kMaxPageDepth + 6 levels.
  for (size_t i = 0; i < kMaxPageDepth + 5; ++i) deepest = PageNode{.tag = u"DIV", .children = {deepest}};
  auto scheduler = std::make_shared<CHostScheduler>();
  // The tree was built in memory and never went through the JSON parser, so Create has to check
  // the depth itself and answer with an empty result.
  EXPECT_FALSE(CPageDocument::Create(scheduler, PageDescription{.url = u"u", .root = deepest}));
}

}  // namespace
