/*
 * Checks, from the bottom up, how a page element becomes a typed click target: tag and "type" give
 * its kind, attributes tell whether it can be clicked, and its text, then its attributes, are
 * looked up in the rules data for a field type. Elements come from small in-memory pages or from a
 * fake host whose calls can fail. The fake host and the fake rules store note what they are asked,
 * so tests can check the order and number of questions as well as the answers. The classifier
 * needs a successful Init before it classifies. The last tests count the typed inputs of a form by
 * kind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/model/ElementClassifier.h"
#include "tests/model/PageModelFixtures.h"
#include "tests/model/RulesStoreStub.h"
#include "engine/rules/StringCollection.h"

namespace {

// Scoped enums do not convert to numbers by themselves. The tests compare them as numbers, which
// also makes a failure print readable values, and pass them where a raw number is expected.
constexpr uint32_t U(InputType type) { return static_cast<uint32_t>(type); }
constexpr uint32_t U(ElementType type) { return static_cast<uint32_t>(type); }

constexpr RECT kLabelSized = Rect(10, 10, 110, 30);  // within the default element size limits
// A rectangle without width or height, which counts as not shown and so changes which text of an
// element is read.
constexpr RECT kNotShown{};

// The rules data as the classifier asks it: exact words of any language, the page's languages and
// what each language's patterns make of a text. Every question is noted.
class CFakeRulesStore : public CRulesStoreStub {
 public:
  struct LanguageMatch {
    std::u16string language;
    std::u16string text;
    int8_t allowPatterns;
  };

  // An unknown word is a success with type 0, not a failure. A null or empty word is refused
  // before it is noted, so the list of lookups holds just words that could have been found.
  HRESULT LookupLanguageWord(const char16_t* word, uint32_t* value, BSTR* languageName) override {
    if (!value) return E_POINTER;
    *value = 0;
    if (languageName) *languageName = nullptr;
    if (!word || !*word) return E_INVALIDARG;
    // Noted in the caller's spelling, before lowering, so that a test can see exactly what the
    // classifier made of a text or an attribute.
    lookups.emplace_back(word);
    if (failLookups) {
      *value = 105;  // what a failing store may leave behind
      return E_FAIL;
    }
    // The lookup ignores case by lowering the question alone, so a key with a capital in it would
    // never be found.
    auto found = words.find(ToLowerWide(word));
    if (found != words.end()) *value = found->second;
    return S_OK;
  }
  // Unlike a word, a text is compared exactly, case included. A language without an entry fails,
  // while a known language that does not hold the text succeeds with type 0; the classifier has to
  // go on to the next language after both.
  HRESULT MatchLanguageText(const char16_t* languageName, const char16_t* text, int8_t allowPatterns,
                            uint32_t* fieldType) override {
    if (!fieldType) return E_POINTER;
    *fieldType = 0;
    if (!text || !*text) return E_INVALIDARG;
    // Noted before the language is searched for, so a language that fails shows up in the list as
    // well.
    languageMatches.push_back({languageName ? languageName : u"", text, allowPatterns});
    auto language = patterns.find(languageName ? languageName : u"");
    if (language == patterns.end()) return E_FAIL;
    auto found = language->second.find(text);
    if (found != language->second.end()) *fieldType = found->second;
    return S_OK;
  }
  HRESULT GetLastPageLanguages(IStringCollection** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    // Counted before the failure below, so a test can tell a list that was asked for in vain from
    // one that was not asked for.
    ++languageListRequests;
    if (!languages) return E_FAIL;
    CComPtr<CStringCollection> names;
    HRESULT hr = CreateStringCollection(*languages, names);
    if (FAILED(hr)) return hr;
    *list = names.Detach();
    return S_OK;
  }


  std::map<std::u16string, uint32_t> words;  // lower case, as the store keeps them
  // Unset makes the request for the list fail, which differs from a list that is there but empty.
  std::optional<std::vector<std::u16string>> languages;
  std::map<std::u16string, std::map<std::u16string, uint32_t>> patterns;
  bool failLookups = false;

  std::vector<std::u16string> lookups;
  std::vector<LanguageMatch> languageMatches;
  int languageListRequests = 0;
};

// A host element whose calls can fail, noting which attributes were read.
class CFakePageElement : public CHostObject<IPageElement> {
 public:
  // Three answers matter to the callers: S_FALSE with null for an absent attribute, S_OK with an
  // empty string for one present but empty, and a failure. Names are compared exactly here, so
  // attributes must be entered in lower case to be found.
  HRESULT GetAttribute(const char16_t* name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    reads.emplace_back(name);
    auto found = attributes.find(name);
    // A caller that ignored the result would take this text for real. Without an entry of its own
    // the attribute yields "submit", which would turn a text input into a submit button.
    if (failAttributes) {
      *value = SysAllocString(found != attributes.end() ? found->second.c_str() : u"submit");
      return E_FAIL;
    }
    if (found == attributes.end()) return S_FALSE;
    *value = SysAllocString(found->second.c_str());
    return S_OK;
  }
  HRESULT GetTag(BSTR* tag) override {
    if (!tag) return E_POINTER;
    *tag = nullptr;
    if (failTag) return E_FAIL;
    // The parameter hides the member of the same name, hence the explicit this.
    if (!this->tag) return S_FALSE;
    *tag = SysAllocString(this->tag->c_str());
    return S_OK;
  }
  HRESULT GetInnerText(BSTR* text) override {
    // The text is handed out even when the call then fails, so a test can show that the result is
    // checked before the text is used.
    if (!text) return E_POINTER;
    *text = SysAllocString(innerText.c_str());
    return failTexts ? E_FAIL : S_OK;
  }
  HRESULT GetTextVariant(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(allText.c_str());
    return failTexts ? E_FAIL : S_OK;
  }
  // The four outs are filled before the result is chosen, so a failing call leaves a plausible
  // rectangle behind. None of the pointers is tested for null.
  HRESULT GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) override {
    *left = rect.left, *top = rect.top, *right = rect.right, *bottom = rect.bottom;
    return failRect ? E_FAIL : S_OK;
  }
  // The buffered reads answer as the copying ones do, failures and reads noted included.
  HRESULT CopyAttribute(const char16_t* name, char16_t* buffer, ULONG capacity, ULONG* length) override {
    CComBSTR value;
    return CopyRead(GetAttribute(name, &value), value, buffer, capacity, length);
  }
  HRESULT CopyTag(char16_t* buffer, ULONG capacity, ULONG* length) override {
    CComBSTR value;
    return CopyRead(GetTag(&value), value, buffer, capacity, length);
  }
  HRESULT CopyInnerText(char16_t* buffer, ULONG capacity, ULONG* length) override {
    CComBSTR value;
    return CopyRead(GetInnerText(&value), value, buffer, capacity, length);
  }
  // A host without the read of several names: the classifier asks them one by one.
  HRESULT CopyAttributes(const char16_t* const*, ULONG, char16_t*, ULONG, ULONG*) override { return E_NOTIMPL; }

  // The calls from here on exist to make the class complete. An element test that came to depend
  // on one of them would meet E_NOTIMPL.
  HRESULT Blur() override { return E_NOTIMPL; }
  HRESULT Focus() override { return E_NOTIMPL; }
  HRESULT GetElementsByTagName(const char16_t*, IPageElementList**) override { return E_NOTIMPL; }
  HRESULT GetSourceText(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTagName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetValue(BSTR*) override { return E_NOTIMPL; }
  HRESULT SetValue(const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetStyleProperty(const char16_t*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetDocument(IPageDocument**) override { return E_NOTIMPL; }
  HRESULT GetParent(IPageElement**) override { return E_NOTIMPL; }
  HRESULT GetRelatedElement(IPageElement**) override { return E_NOTIMPL; }
  HRESULT GetAttributes(INameValueCollection**) override { return E_NOTIMPL; }
  HRESULT AttachEvents(ULONG, IPageEventSink*, IPageEventConnection**) override { return E_NOTIMPL; }
  HRESULT GetOptions(IPageElementList**) override { return E_NOTIMPL; }
  HRESULT Click() override { return E_NOTIMPL; }
  HRESULT SetAttribute(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetStyleProperty(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetInnerText(const char16_t*) override { return E_NOTIMPL; }
  HRESULT GetChecked(BOOL*) override { return E_NOTIMPL; }
  HRESULT SetChecked(BOOL) override { return E_NOTIMPL; }
  HRESULT GetSelectedIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT SetSelectedIndex(LONG) override { return E_NOTIMPL; }
  HRESULT GetForm(IPageElement**) override { return E_NOTIMPL; }
  HRESULT Submit() override { return E_NOTIMPL; }
  HRESULT GetPageIndex(LONG*) override { return E_NOTIMPL; }
  HRESULT DispatchEvent(IPageEvent*) override { return E_NOTIMPL; }
  HRESULT SetEmulationOption(BYTE*) override { return E_NOTIMPL; }
  HRESULT GetContainerRect(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }

  // Reset, it stands for a host that has no tag to give and answers S_FALSE; an empty string is a
  // tag read successfully but with nothing in it.
  std::optional<std::u16string> tag = u"div";
  std::map<std::u16string, std::u16string> attributes;
  std::u16string innerText;
  std::u16string allText;
  // Sized as a label by default, so the rendered text is the one read unless a test changes or
  // fails the rectangle.
  RECT rect = kLabelSized;
  bool failTag = false;
  bool failAttributes = false;  // fails, leaving a value in the out all the same
  bool failTexts = false;
  bool failRect = false;
  std::vector<std::u16string> reads;

 private:
  // Copies no more than the buffer holds, adds no terminator and reports the full length: a text
  // of 20 units read into 16 fills the buffer and still reports 20, which tells the caller it was
  // cut. The result passes through unchanged, so a failed read can leave text in the buffer.
  static HRESULT CopyRead(HRESULT hr, const CComBSTR& value, char16_t* buffer, ULONG capacity, ULONG* length) {
    const std::u16string_view text = value.View();
    std::copy_n(text.begin(), std::min<size_t>(capacity, text.size()), buffer);
    *length = static_cast<ULONG>(text.size());
    return hr;
  }
};

CComPtr<CFakePageElement> FakeElement(std::u16string tag = u"div",
                                      std::map<std::u16string, std::u16string> attributes = {}) {
  CComPtr<CFakePageElement> element = MakeHostObject<CFakePageElement>();
  element->tag = std::move(tag);
  element->attributes = std::move(attributes);
  return element;
}

// Elements of in-memory pages; the pages live as long as the test.
class PageElements {
 public:
  // Gives each node a document of its own, with the node as the child of a BODY. The pointer
  // returned is not counted; it stays valid because the document is kept until this object goes.
  CPageElement* Add(PageNode node) {
    PageDescription page;
    page.url = u"https://example.com/signin";
    // Copied first, because the node is moved into the page on the next line and its tag is still
    // needed to find the element.
    const std::u16string tag = node.tag;
    page.root = Node(u"BODY", {}, Rect(0, 0, 1200, 900), {}, {std::move(node)});
    documents_.push_back(MakeDocument(page));
    return documents_.back()->ElementsByTag(tag).at(0);
  }

 private:
  std::vector<CComPtr<CPageDocument>> documents_;
};

// ---------------------------------------------------------------------------------------------
// The tag classifier and the "type" reader.

struct TagCase {
  const char16_t* tag;
  PageTextPairs attributes;
  ElementType elementType;
  InputType inputType;
};

// Four ways to the kind must agree: the full read, the read with the type supplied, the kind
// worked out from a known element type, and the tag alone as far as it can go.
TEST(ElementTagTest, TagsAndTypeAttributesGiveElementAndInputTypes) {
  // An INPUT takes its kind from the start of the type in any case and falls back to text. BUTTON
  // and IMG heed nothing but a submit, so a reset button stays a plain button. On other tags the
  // type has no effect.
  const TagCase cases[] = {
      {u"BUTTON", {}, ElementType::Button, InputType::Button},
      {u"BUTTON", {{u"type", u"submit"}}, ElementType::Button, InputType::Submit},
      {u"BUTTON", {{u"type", u"reset"}}, ElementType::Button, InputType::Button},
      {u"BUTTON", {{u"type", u"button"}}, ElementType::Button, InputType::Button},
      {u"IMG", {}, ElementType::Image, InputType::Image},
      {u"IMG", {{u"type", u"submit"}}, ElementType::Image, InputType::Submit},
      {u"IMG", {{u"type", u"radio"}}, ElementType::Image, InputType::Image},
      {u"INPUT", {{u"type", u"Email"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u""}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"text"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"PassWord"}}, ElementType::Input, InputType::Password},
      {u"INPUT", {{u"type", u"submit2"}}, ElementType::Input, InputType::Submit},  // by its start
      {u"INPUT", {{u"type", u"textarea"}}, ElementType::Input, InputType::Text},   // TEXT comes first
      {u"INPUT", {{u"type", u"pass"}}, ElementType::Input, InputType::Text},       // shorter than PASSWORD
      {u"INPUT", {{u"type", u" submit"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"image"}}, ElementType::Input, InputType::Image},
      {u"INPUT", {{u"type", u"button"}}, ElementType::Input, InputType::Button},
      {u"INPUT", {{u"type", u"CHECKBOX"}}, ElementType::Input, InputType::Checkbox},
      {u"INPUT", {{u"type", u"radio"}}, ElementType::Input, InputType::Radio},
      {u"INPUT", {{u"type", u"reset"}}, ElementType::Input, InputType::Reset},
      {u"INPUT", {{u"type", u"Radios"}}, ElementType::Input, InputType::Radio},     // two keywords begin with r
      {u"INPUT", {{u"type", u"RESET-all"}}, ElementType::Input, InputType::Reset},
      {u"INPUT", {{u"type", u"r"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"file"}}, ElementType::Input, InputType::File},
      {u"INPUT", {{u"type", u"hidden"}}, ElementType::Input, InputType::Hidden},
      {u"INPUT", {{u"type", u"select"}}, ElementType::Input, InputType::Text},  // a Select is a tag, not a type
      {u"TEXTAREA", {{u"type", u"submit"}}, ElementType::TextArea, InputType::TextArea},
      {u"SELECT", {}, ElementType::Select, InputType::Select},
      {u"FORM", {{u"type", u"submit"}}, ElementType::Form, InputType::None},
      {u"FIELDSET", {}, ElementType::FieldSet, InputType::None},
      {u"DIV", {{u"type", u"submit"}}, ElementType::Container, InputType::None},
      {u"A", {{u"href", u"#"}}, ElementType::Link, InputType::None},
      {u"H1", {}, ElementType::Emphasis, InputType::None},
      {u"H7", {}, ElementType::Other, InputType::None},
      {u"P", {}, ElementType::Other, InputType::None},
      {u"UL", {}, ElementType::Other, InputType::None},
  };
  PageElements page;
  for (const TagCase& c : cases) {
    CPageElement* element = page.Add(Node(c.tag, c.attributes));
    ElementType elementType = ElementType::Unset;
    InputType inputType = InputType::None;
    const std::string label = Narrow(c.tag) + (c.attributes.empty() ? "" : " " + Narrow(c.attributes[0].second));
    EXPECT_EQ(ClassifyElementTag(element, &elementType, &inputType), S_OK) << label;
    EXPECT_EQ(U(elementType), U(c.elementType)) << label;
    EXPECT_EQ(U(inputType), U(c.inputType)) << label;
    // With the "type" read by the caller: the same.
    std::u16string type;
    for (const auto& [name, value] : c.attributes)
      if (name == u"type") type = value;
    EXPECT_EQ(ClassifyElementTagWithType(element, type, &elementType, &inputType), S_OK) << label;
    EXPECT_EQ(U(elementType), U(c.elementType)) << label;
    EXPECT_EQ(U(inputType), U(c.inputType)) << label;
    // With the tag known from a list of that tag: the same kind, no tag read.
    EXPECT_EQ(U(KindForType(c.elementType, type)), U(c.inputType)) << label;
    // By the tag alone: the same, but no kind for the elements whose kind the type names.
    const bool typed = c.elementType == ElementType::Input || c.elementType == ElementType::Image ||
                       c.elementType == ElementType::Button;
    // A TEXTAREA or a SELECT is settled by its tag, so its kind is given here too. For INPUT, IMG
    // and BUTTON the kind stays 0, which tells the caller that the type must still be read.
    EXPECT_EQ(ClassifyElementTagOnly(element, &elementType, &inputType), S_OK) << label;
    EXPECT_EQ(U(elementType), U(c.elementType)) << label;
    EXPECT_EQ(U(inputType), typed ? 0u : U(c.inputType)) << label;
  }
}

TEST(ElementTagTest, LongTagsAndTypesAndCaseBeyondAsciiAreToldAsShortOnes) {
  // Longer than the head a tag or a type is first read into, and cases only case tables know.
  const TagCase cases[] = {
      {u"INPUT", {{u"type", u"submit-with-a-long-tail-of-text"}}, ElementType::Input, InputType::Submit},
      {u"INPUT", {{u"type", u"HIDDEN_FIELD_OF_A_LONG_NAME"}}, ElementType::Input, InputType::Hidden},
      {u"INPUT", {{u"type", u"0123456789abcdefpassword"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"chec\u212Abox"}}, ElementType::Input, InputType::Checkbox},  // KELVIN SIGN lowers to k
      {u"INPUT", {{u"type", u"\u00C9text"}}, ElementType::Input, InputType::Text},
      {u"INPUT", {{u"type", u"r\u00C1dio"}}, ElementType::Input, InputType::Text},
      {u"BUTTON", {{u"type", u"Submit and a long explanation"}}, ElementType::Button, InputType::Submit},
      {u"IMG", {{u"type", u"SUBMIT-IMAGE-OF-A-LONG-NAME"}}, ElementType::Image, InputType::Submit},
      {u"CUSTOM-ELEMENT-OF-A-LONG-NAME", {{u"type", u"submit"}}, ElementType::Other, InputType::None},
      {u"ABCDEFGHIJKLMNOP", {}, ElementType::Other, InputType::None},
      {u"ABCDEFGHIJKLMNOPQ", {}, ElementType::Other, InputType::None},
  };
  PageElements page;
  // The two tags of 16 and 17 letters stand on both sides of a length at which a short buffer
  // could cut them. In the type that begins with 16 other units the keyword follows them, where it
  // must not be found.
  for (const TagCase& c : cases) {
    CPageElement* element = page.Add(Node(c.tag, c.attributes));
    const std::string label = Narrow(c.tag) + (c.attributes.empty() ? "" : " " + Narrow(c.attributes[0].second));
    ElementType elementType = ElementType::Unset;
    InputType inputType = InputType::None;
    EXPECT_EQ(ClassifyElementTag(element, &elementType, &inputType), S_OK) << label;
    EXPECT_EQ(U(elementType), U(c.elementType)) << label;
    EXPECT_EQ(U(inputType), U(c.inputType)) << label;
    const std::u16string type = c.attributes.empty() ? u"" : c.attributes[0].second;
    EXPECT_EQ(U(KindForType(c.elementType, type)), U(c.inputType)) << label;
    // The reader of the attribute looks at no tag and answers by the rules for an INPUT, so the
    // BUTTON, IMG and custom cases cannot be held to it.
    if (c.elementType == ElementType::Input) {
      EXPECT_EQ(GetInputTypeFromAttribute(element, &inputType), S_OK) << label;
      EXPECT_EQ(U(inputType), U(c.inputType)) << label;
    }
  }
}

TEST(ElementTagTest, TheTagAloneReadsNoAttributeAndFailsAsTheFullReadDoes) {
  for (const char16_t* tag : {u"input", u"button", u"img", u"select", u"textarea", u"label"}) {
    CComPtr<CFakePageElement> element = FakeElement(tag);
    // Bait: if the attribute were read, the result might change and the read would be noted.
    element->attributes[u"type"] = u"submit";
    ElementType elementType = ElementType::Unset;
    InputType inputType = InputType::None;
    EXPECT_EQ(ClassifyElementTagOnly(element, &elementType, &inputType), S_OK) << Narrow(tag);
    EXPECT_TRUE(element->reads.empty()) << Narrow(tag);
  }
  CComPtr<CFakePageElement> failing = FakeElement(u"textarea");
  failing->failTag = true;
  CComPtr<CFakePageElement> emptyTag = FakeElement(u"");
  // A tag that cannot be read and one that is empty fail alike. Form and Select are put in first
  // to show that a failure clears both outs.
  for (CFakePageElement* element : {failing.Get(), emptyTag.Get()}) {
    ElementType elementType = ElementType::Form;
    InputType inputType = InputType::Select;
    EXPECT_EQ(ClassifyElementTagOnly(element, &elementType, &inputType), E_FAIL);
    EXPECT_EQ(U(elementType), 0u);
    EXPECT_EQ(U(inputType), 0u);
  }
  ElementType elementType = ElementType::Form;
  InputType inputType = InputType::Select;
  EXPECT_EQ(ClassifyElementTagOnly(nullptr, &elementType, &inputType), E_INVALIDARG);
  EXPECT_EQ(ClassifyElementTagOnly(FakeElement(u"input"), nullptr, &inputType), E_POINTER);
}

// A tag must match as a whole in any case, unlike a type, for which the start is enough. So
// "inputs" is no input, "im" no image, and a leading blank is not trimmed away.
TEST(ElementTagTest, TheHostsLowerCaseTagIsMatchedWhole) {
  const std::pair<const char16_t*, ElementType> cases[] = {
      {u"input", ElementType::Input}, {u"InPuT", ElementType::Input}, {u"inputs", ElementType::Other},
      {u"img", ElementType::Image},   {u"im", ElementType::Other},    {u" img", ElementType::Other},
  };
  for (const auto& [tag, expected] : cases) {
    CComPtr<CFakePageElement> element = FakeElement(tag);
    ElementType elementType = ElementType::Unset;
    InputType inputType = InputType::None;
    EXPECT_EQ(ClassifyElementTag(element, &elementType, &inputType), S_OK) << Narrow(tag);
    EXPECT_EQ(U(elementType), U(expected)) << Narrow(tag);
  }
}

TEST(ElementTagTest, WhatTheHostLeavesPastTheTagIsNotPartOfIt) {
  // A host that fills the whole buffer before it copies the tag: the units past the tag's length
  // are the host's, not the tag's.
  class CScribblingElement : public CFakePageElement {
   public:
    // Fills the buffer first and lets the base class write the tag over its beginning, so the
    // units after the tag hold the filler instead of zeros.
    HRESULT CopyTag(char16_t* buffer, ULONG capacity, ULONG* length) override {
      std::fill_n(buffer, capacity, scribble);
      return CFakePageElement::CopyTag(buffer, capacity, length);
    }
    char16_t scribble = u'D';
  };
  const std::pair<const char16_t*, ElementType> cases[] = {
      {u"A", ElementType::Link},      {u"b", ElementType::Label},     {u"TD", ElementType::TableCell},
      {u"H1", ElementType::Emphasis}, {u"DIV", ElementType::Container}, {u"INPUT", ElementType::Input},
      {u"SELECT", ElementType::Select}, {u"textarea", ElementType::TextArea}, {u"DI", ElementType::Other},
      {u"TEXTAREAS", ElementType::Other},
  };
  // With V as filler the tag "DI" is followed by a V in the buffer and would pass for "DIV" if its
  // length were ignored. Zero is the harmless filler, and 0xFFFF sets every bit of the units after
  // the tag.
  for (const char16_t scribble : {u'D', u'\0', u'\xFFFF', u'V'}) {
    for (const auto& [tag, expected] : cases) {
      CComPtr<CScribblingElement> element = MakeHostObject<CScribblingElement>();
      element->tag = tag;
      element->scribble = scribble;
      const std::string label = Narrow(tag) + " after " + std::to_string(static_cast<unsigned>(scribble));
      ElementType elementType = ElementType::Unset;
      InputType inputType = InputType::None;
      EXPECT_EQ(ClassifyElementTagOnly(element, &elementType, &inputType), S_OK) << label;
      EXPECT_EQ(U(elementType), U(expected)) << label;
      // The same tag given as plain text, with no buffer behind it, must lead to the same element
      // type.
      EXPECT_EQ(U(ElementTypeForTag(tag)), U(expected)) << label;
    }
  }
}

TEST(ElementTagTest, EveryTypeKeywordIsFoundByItsStartWhateverItsCase) {
  // Keywords sharing a first letter (radio, reset) and ones that are each other's neighbours in
  // the alphabet; a keyword cut short names nothing.
  const std::pair<std::u16string, InputType> keywords[] = {
      {u"text", InputType::Text},         {u"password", InputType::Password}, {u"submit", InputType::Submit},
      {u"image", InputType::Image},       {u"button", InputType::Button},     {u"checkbox", InputType::Checkbox},
      {u"radio", InputType::Radio},       {u"reset", InputType::Reset},       {u"file", InputType::File},
      {u"hidden", InputType::Hidden},
  };
  for (const auto& [keyword, type] : keywords) {
    std::u16string upper = keyword, mixed = keyword;
    for (size_t i = 0; i < keyword.size(); ++i) {
      // Taking away 0x20 gives the capital of an ASCII small letter, which holds here because the
      // keywords consist of nothing else.
      upper[i] = static_cast<char16_t>(keyword[i] - 0x20);
      // Raises each second letter, so "radio" becomes "rAdIo", a mix that a comparison of whole
      // words in one case would miss.
      if (i % 2) mixed[i] = upper[i];
    }
    // The two longer forms show that what follows a complete keyword has no say, be it ASCII or
    // not.
    for (const std::u16string& text : {keyword, upper, mixed, keyword + u"-x", upper + u"\u00C9"}) {
      EXPECT_EQ(U(KindForType(ElementType::Input, text)), U(type)) << Narrow(text);
    }
    // "rese" and "radi" lack their last letter and so fall back to text. For "text" itself this
    // and the next check prove little, since text is also the fallback.
    const std::u16string cut = keyword.substr(0, keyword.size() - 1);
    EXPECT_EQ(U(KindForType(ElementType::Input, cut)), U(InputType::Text)) << Narrow(cut);
    std::u16string changed = keyword;
    changed.back() = u'_';
    EXPECT_EQ(U(KindForType(ElementType::Input, changed)), U(InputType::Text)) << Narrow(changed);
  }
  // The characters @, ` and { sit right beside the letters in ASCII, where a loose range check
  // would let them pass. The keyword after them does not count, because a type is judged from its
  // first unit.
  for (const char16_t* text : {u"@submit", u"{text", u"`radio", u"1reset", u"zzz", u"\u00E9"})
    EXPECT_EQ(U(KindForType(ElementType::Input, text)), U(InputType::Text)) << Narrow(text);
}

TEST(ElementTagTest, ATypeIsToldByItsStartWhateverUnitStandsAtAnyPlaceOfIt) {
  // Each keyword with one unit put in at every place of its first nine, or added after it: the
  // kind is the one a comparison of unit after unit, lowered by the case tables, gives. Units
  // next to the letters, the letters of either case, units past ASCII that lower to a letter
  // (U+212A, the Kelvin sign, is a "k") and ones that do not.
  const char16_t units[] = {0,    u'@', u'A', u'K', u'Z', u'[', u'`', u'a', u'k', u'z', u'{', u'-',  u'0',
                            0x7F, 0x80, 0xC9, 0xE9, 0x130, 0x131, 0x212A, 0xFF21, 0xD800, 0xFFFF};
  // Runs in step with the types below: the entry at one index names the kind at the same index of
  // the other array.
  const std::u16string_view keywords[] = {u"text",   u"password", u"submit", u"image", u"button",
                                          u"checkbox", u"radio",  u"reset",  u"file",  u"hidden"};
  const InputType types[] = {InputType::Text,     InputType::Password, InputType::Submit, InputType::Image,
                             InputType::Button,   InputType::Checkbox, InputType::Radio,  InputType::Reset,
                             InputType::File,     InputType::Hidden};
  // The plain reference the fast answer is held against: the first keyword whose letters all equal
  // the lowered start of the text. No keyword is the beginning of another, so the order of the
  // list cannot change the answer.
  auto expected = [&](std::u16string_view text) {
    for (size_t k = 0; k < std::size(keywords); ++k) {
      const std::u16string_view keyword = keywords[k];
      if (text.size() < keyword.size()) continue;
      size_t i = 0;
      while (i < keyword.size() && ToLowerWide(text[i]) == keyword[i]) ++i;
      if (i == keyword.size()) return types[k];
    }
    return InputType::Text;
  };
  size_t named = 0, compared = 0;
  for (const std::u16string_view keyword : keywords) {
    for (const bool upper : {false, true}) {
      std::u16string base(keyword);
      if (upper)
        for (char16_t& c : base) c = static_cast<char16_t>(c - 0x20);
      // The longest keywords have 8 letters, so places 8 and 9 lie past the end of every keyword,
      // and for shorter ones earlier places do too. There the unit is simply added.
      for (size_t at = 0; at <= 9; ++at) {
        for (const char16_t unit : units) {
          std::u16string replaced = base, inserted = base;
          if (at < replaced.size())
            replaced[at] = unit;
          else
            replaced.push_back(unit);
          // The place is limited to the length of the word, because inserting beyond the end of a
          // string would throw.
          inserted.insert(std::min(at, inserted.size()), 1, unit);
          for (const std::u16string& text : {replaced, inserted}) {
            const InputType kind = KindForType(ElementType::Input, text);
            EXPECT_EQ(U(kind), U(expected(text))) << Narrow(text) << " unit " << static_cast<unsigned>(unit);
            // A text that was recognised and one that was not give the same kind, so this keyword
            // would blur the count of named types.
            if (keyword == u"text") continue;  // named or not, a text
            named += kind != InputType::Text;
            ++compared;
          }
        }
      }
    }
  }
  // Both answers are well represented: a unit past a keyword leaves it named, one inside does not.
  EXPECT_GT(named, compared / 4);
  EXPECT_LT(named, compared * 3 / 4);
  // The Kelvin sign names a checkbox by the case tables, as it did unit by unit.
  EXPECT_EQ(U(KindForType(ElementType::Input, u"chec\u212Abox")), U(InputType::Checkbox));
}

TEST(ElementTagTest, WhatTheHostLeavesPastATypesHeadIsNotPartOfIt) {
  // A head whose units past the type hold what would complete another keyword: the type alone
  // decides, as its text does.
  struct HeadCase {
    // Covers the start of the head; the rest keeps the filler. It has to fit into the fixed array,
    // since the copy below does not check its length.
    std::u16string written;  // what the buffer holds
    ULONG length;            // what the host says the type is long
    ElementType elementType;
    InputType inputType;
  };
  // "file" with a length of 3 is just "fil" and so a text, although the buffer holds the whole
  // keyword. A length of 40 with "checkbox" stands for a longer type of which the head shows the
  // beginning, and that beginning is enough.
  const HeadCase cases[] = {
      {u"file", 3, ElementType::Input, InputType::Text},
      {u"filexxxx", 4, ElementType::Input, InputType::File},
      {u"RADIOxyz", 5, ElementType::Input, InputType::Radio},
      {u"passwordpassword", 7, ElementType::Input, InputType::Text},
      {u"passwordpassword", 8, ElementType::Input, InputType::Password},
      {u"submit\u00C9\u00C9", 6, ElementType::Button, InputType::Submit},
      {u"submit", 5, ElementType::Button, InputType::Button},
      {u"submitte", 6, ElementType::Image, InputType::Submit},
      {u"hidden", 0, ElementType::Input, InputType::Text},
      {u"checkbox", 40, ElementType::Input, InputType::Checkbox},  // a head of a longer type
      {u"text", 2, ElementType::TextArea, InputType::TextArea},
  };
  for (const HeadCase& c : cases) {
    for (const char16_t filler : {u'\0', u'x', u'\u212A'}) {
      PageTextHead head;
      // The whole array is filled before the case is copied over it, so each unit past the written
      // text is known. The last filler is the sign that lowers to k, to bring units beyond ASCII
      // into the part that must be ignored.
      std::fill(std::begin(head.text), std::end(head.text), filler);
      std::copy(c.written.begin(), c.written.end(), head.text);
      head.length = c.length;
      const std::string label = Narrow(c.written) + " of " + std::to_string(c.length);
      EXPECT_EQ(U(KindForType(c.elementType, head)), U(c.inputType)) << label;
      // The head and the text view of it take separate overloads and have to agree.
      EXPECT_EQ(U(KindForType(c.elementType, head.View())), U(c.inputType)) << label;
    }
  }
}

TEST(ElementTagTest, MissingElementOrTagFailsWithBothOutsCleared) {
  ElementType elementType = ElementType::Form;
  InputType inputType = InputType::Select;
  EXPECT_EQ(ClassifyElementTag(nullptr, &elementType, &inputType), E_INVALIDARG);
  EXPECT_EQ(U(elementType), 0u);
  EXPECT_EQ(U(inputType), 0u);

  CComPtr<CFakePageElement> failing = FakeElement(u"input");
  failing->failTag = true;
  CComPtr<CFakePageElement> tagless = FakeElement();
  tagless->tag.reset();
  CComPtr<CFakePageElement> emptyTag = FakeElement(u"");
  for (CFakePageElement* element : {failing.Get(), tagless.Get(), emptyTag.Get()}) {
    // Set again in each round, since the round before has cleared both and a second clearing would
    // not show.
    elementType = ElementType::Form;
    inputType = InputType::Select;
    EXPECT_EQ(ClassifyElementTag(element, &elementType, &inputType), E_FAIL);
    EXPECT_EQ(U(elementType), 0u);
    EXPECT_EQ(U(inputType), 0u);
  }

  CComPtr<CFakePageElement> input = FakeElement(u"input");
  EXPECT_EQ(ClassifyElementTag(input, nullptr, &inputType), E_POINTER);
  EXPECT_EQ(ClassifyElementTag(input, &elementType, nullptr), E_POINTER);
}

TEST(ElementTagTest, AFailedTypeReadCountsAsNoType) {
  // The host fails yet leaves "submit" in the out: the element is a plain text input.
  CComPtr<CFakePageElement> input = FakeElement(u"input");
  input->failAttributes = true;
  InputType inputType = InputType::None;
  EXPECT_EQ(GetInputTypeFromAttribute(input, &inputType), S_OK);
  EXPECT_EQ(U(inputType), U(InputType::Text));

  CComPtr<CFakePageElement> button = FakeElement(u"button");
  button->failAttributes = true;
  ElementType elementType = ElementType::Unset;
  // A failed read of the type does not fail the whole call: the tag is known, and a button without
  // a type is a plain button.
  EXPECT_EQ(ClassifyElementTag(button, &elementType, &inputType), S_OK);
  EXPECT_EQ(U(inputType), U(InputType::Button));
}

// A null element clears the kind and gives E_INVALIDARG, while a null out gives E_POINTER, the
// same split as for the tag classifier.
TEST(ElementTagTest, TypeReaderRefusesMissingArguments) {
  InputType inputType = InputType::Radio;
  EXPECT_EQ(GetInputTypeFromAttribute(nullptr, &inputType), E_INVALIDARG);
  EXPECT_EQ(U(inputType), 0u);
  CComPtr<CFakePageElement> input = FakeElement(u"input");
  EXPECT_EQ(GetInputTypeFromAttribute(input, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// The clickable-attribute test.

struct ClickCase {
  PageTextPairs attributes;
  // Each bit switches on one test. 0x1FF is all nine; 0xFF leaves out the test for the role of a
  // button.
  uint32_t flags;
  bool clickable;
};

TEST(ClickableAttributesTest, EachFlagEnablesItsOwnTest) {
  // The first two rows form a pair: the same attribute passes under its own flag alone and fails
  // under the eight others. An event attribute must hold some text, and a role must begin with
  // "button" in any case, so "menubutton" fails.
  const ClickCase cases[] = {
      {{{u"onclick", u"go()"}}, CLICKABLE_ONCLICK, true},
      {{{u"onclick", u"go()"}}, 0x1FF & ~CLICKABLE_ONCLICK, false},
      {{{u"onclick", u""}}, 0x1FF, false},  // present but empty
      {{{u"onsubmit", u"go()"}}, CLICKABLE_ONSUBMIT, true},
      {{{u"onmousedown", u"go()"}}, CLICKABLE_ONMOUSEDOWN, true},
      {{{u"onmouseup", u"go()"}}, CLICKABLE_ONMOUSEUP, true},
      {{{u"onmouseup", u"go()"}}, CLICKABLE_ONMOUSEDOWN, false},
      {{{u"formaction", u"/go"}}, CLICKABLE_FORMACTION, true},
      {{{u"command", u"show"}}, CLICKABLE_COMMAND, true},
      {{{u"command", u"show"}}, kDefaultClickableAttributeFlags, false},  // 0x40 is not a default
      {{{u"role", u"button"}}, CLICKABLE_ROLE_BUTTON, true},
      {{{u"role", u"BUTTON-like"}}, CLICKABLE_ROLE_BUTTON, true},
      {{{u"role", u"butto"}}, CLICKABLE_ROLE_BUTTON, false},
      {{{u"role", u"menubutton"}}, CLICKABLE_ROLE_BUTTON, false},
      {{{u"role", u"button"}}, 0xFF, false},
      {{{u"ONCLICK", u"go()"}}, CLICKABLE_ONCLICK, true},  // attribute names in any case
      {{{u"title", u"go"}, {u"class", u"btn"}}, 0x1FF, false},
      {{}, 0xFFFFFFFF, false},
      {{{u"onclick", u"go()"}, {u"role", u"button"}}, 0, false},
  };
  PageElements page;
  for (const ClickCase& c : cases) {
    CPageElement* element = page.Add(Node(u"DIV", c.attributes));
    EXPECT_EQ(IsClickableByAttributes(c.flags, element), c.clickable)
        << Narrow(c.attributes.empty() ? u"" : c.attributes[0].first) << " flags " << c.flags;
  }
  EXPECT_FALSE(IsClickableByAttributes(0x1FF, nullptr));
}

// An href passes when its first units are "javascript", in any case and with or without the colon,
// or when its first unit is "#". Nothing is skipped in front: a blank or a backslash is enough to
// fail it. Each of the two forms has a flag of its own.
TEST(ClickableAttributesTest, HrefMustOpenAScriptOrAFragmentAndNotAPath) {
  struct HrefCase {
    const char16_t* href;
    uint32_t flags;
    bool clickable;
  };
  const HrefCase cases[] = {
      {u"javascript:void(0)", CLICKABLE_HREF_JAVASCRIPT, true},
      {u"JavaScript:go()", CLICKABLE_HREF_JAVASCRIPT, true},
      {u"JAVASCRIPT", CLICKABLE_HREF_JAVASCRIPT, true},
      {u"javascrip", CLICKABLE_HREF_JAVASCRIPT, false},
      {u" javascript:go()", CLICKABLE_HREF_JAVASCRIPT, false},
      {u"javascript:go()", CLICKABLE_HREF_FRAGMENT, false},
      {u"\\javascript:go()", 0x1FF, false},
      {u"\\#top", 0x1FF, false},
      {u"\\", 0x1FF, false},
      {u"#", CLICKABLE_HREF_FRAGMENT, true},
      {u"#top", CLICKABLE_HREF_FRAGMENT, true},
      {u"#top", CLICKABLE_HREF_JAVASCRIPT, false},
      {u"/account/#top", CLICKABLE_HREF_FRAGMENT, false},
      {u"https://example.com/", 0x1FF, false},
      {u"", 0x1FF, false},
  };
  PageElements page;
  for (const HrefCase& c : cases) {
    CPageElement* element = page.Add(Node(u"A", {{u"href", c.href}}));
    EXPECT_EQ(IsClickableByAttributes(c.flags, element), c.clickable) << Narrow(c.href) << " flags " << c.flags;
  }
}

TEST(ClickableAttributesTest, TestsRunInTheirOrderAndStopAtTheFirstThatPasses) {
  // This fake does not offer the read of several names, so the tests fall back to reading one by
  // one, and the noted reads show their order.
  CComPtr<CFakePageElement> plain = FakeElement();
  EXPECT_FALSE(IsClickableByAttributes(0x1FF, plain));
  const std::vector<std::u16string> allReads = {u"onclick", u"onmousedown", u"onmouseup",  u"onsubmit",
                                                u"href",    u"command",     u"formaction", u"role"};
  EXPECT_EQ(plain->reads, allReads);  // one read of "href" for both of its tests

  CComPtr<CFakePageElement> mouseUp = FakeElement(u"div", {{u"onmouseup", u"go()"}, {u"role", u"button"}});
  EXPECT_TRUE(IsClickableByAttributes(0x1FF, mouseUp));
  // The third test passes, so the role, which would pass as well, is no longer read.
  EXPECT_EQ(mouseUp->reads, (std::vector<std::u16string>{u"onclick", u"onmousedown", u"onmouseup"}));

  CComPtr<CFakePageElement> onlyRole = FakeElement();
  EXPECT_FALSE(IsClickableByAttributes(CLICKABLE_ROLE_BUTTON, onlyRole));
  // A test whose flag is off costs no read either.
  EXPECT_EQ(onlyRole->reads, std::vector<std::u16string>{u"role"});
}

TEST(ClickableAttributesTest, AFailedReadIsNoAttribute) {
  CComPtr<CFakePageElement> element =
      FakeElement(u"div", {{u"onclick", u"go()"}, {u"href", u"#"}, {u"role", u"button"}});
  // The failing reads still hand out three values that would each pass a test, so a wrong answer
  // here would mean that the result was ignored.
  element->failAttributes = true;
  EXPECT_FALSE(IsClickableByAttributes(0x1FF, element));
}

// A host that reads one name at a time: its reads are the page element's own.
class COneByOneElement : public CFakePageElement {
 public:
  // Passes a single read on to the wrapped element and keeps the E_NOTIMPL of its base for the
  // read of several names. That forces the path of one read at a time over the same attributes.
  HRESULT CopyAttribute(const char16_t* name, char16_t* buffer, ULONG capacity, ULONG* length) override {
    return inner->CopyAttribute(name, buffer, capacity, length);
  }
  CComPtr<IPageElement> inner;
};

TEST(ClickableAttributesTest, OnePassAnswersAsReadsOfOneNameAtATime) {
  // Every attribute alone, in pairs (equal names included: the first counts) and in threes, under
  // every flag alone and in the usual sets.
  const std::pair<std::u16string, std::u16string> candidates[] = {
      {u"onclick", u"go()"},      {u"onclick", u""},         {u"OnClick", u"go()"},      {u"onmousedown", u"x"},
      {u"onmouseup", u"x"},       {u"onsubmit", u"x"},       {u"href", u"javascript:x"}, {u"href", u"JAVASCRIPT"},
      {u"href", u"#top"},         {u"href", u"\\#top"},      {u"href", u"/path#top"},    {u"href", u""},
      {u"command", u"open"},      {u"formaction", u"/go"},   {u"role", u"Button-ish"},   {u"role", u"menubutton"},
      {u"role", u""},             {u"title", u"go"},         {u"onclickx", u"go()"},     {u"formactio", u"/go"},
  };
  // Four broad sets, to which the loop below adds the nine single flags, make 13.
  std::vector<uint32_t> flagSets = {0x1FF, kDefaultClickableAttributeFlags, 0xFFFFFFFF, 0xFF};
  for (uint32_t bit = 1; bit <= CLICKABLE_ROLE_BUTTON; bit <<= 1) flagSets.push_back(bit);
  std::vector<PageTextPairs> combinations = {{}};
  const size_t n = std::size(candidates);
  for (size_t i = 0; i < n; ++i) {
    combinations.push_back({candidates[i]});
    for (size_t j = 0; j < n; ++j) {
      combinations.push_back({candidates[i], candidates[j]});
      // The third attribute is picked from elsewhere in the list, for instance entry 8 for the
      // pair 0 and 1. One per pair keeps the total at 821 combinations where trying each third
      // would give over 8000.
      combinations.push_back({candidates[i], candidates[j], candidates[(i + j + 7) % n]});
    }
  }
  PageElements page;
  size_t clickable = 0, compared = 0;
  for (const PageTextPairs& attributes : combinations) {
    CPageElement* element = page.Add(Node(u"DIV", attributes));
    // Both answers come from the same element, once read name by name and once in one pass, so a
    // difference can lie in nothing but the way of reading.
    CComPtr<COneByOneElement> oneByOne = MakeHostObject<COneByOneElement>();
    oneByOne->inner = element;
    for (uint32_t flags : flagSets) {
      const bool answer = IsClickableByAttributes(flags, oneByOne);
      std::string described;
      for (const auto& [name, value] : attributes) described += Narrow(name) + "=" + Narrow(value) + " ";
      EXPECT_EQ(IsClickableByAttributes(flags, element), answer) << described << "flags " << flags;
      clickable += answer;
      ++compared;
    }
  }
  // Both answers are well represented.
  EXPECT_GT(clickable, compared / 4);
  EXPECT_LT(clickable, compared * 3 / 4);
}

TEST(ClickableAttributesTest, AFailedReadOfSeveralNamesIsNoAttribute) {
  // A host whose read of several names fails, leaving text behind: nothing it holds counts.
  class CFailingElement : public CFakePageElement {
   public:
    HRESULT CopyAttributes(const char16_t* const*, ULONG count, char16_t* buffers, ULONG capacity,
                           ULONG* lengths) override {
      // The names share one block with a stretch of equal capacity each. A "#" at the start of the
      // href stretch, with a length of 5, would pass for a fragment if the failure were
      // overlooked.
      std::fill_n(buffers, count * capacity, u'#');
      std::fill_n(lengths, count, 5u);
      return E_FAIL;
    }
  };
  CComPtr<CFailingElement> element = MakeHostObject<CFailingElement>();
  element->attributes = {{u"onclick", u"go()"}, {u"role", u"button"}};
  // E_FAIL ends the matter, whereas E_NOTIMPL sends the tests to reading one by one. Read that
  // way, both attributes above would have passed.
  EXPECT_FALSE(IsClickableByAttributes(0x1FF, element));
  EXPECT_TRUE(element->reads.empty());  // no read one by one behind a failed one
}

TEST(ClickableAttributesTest, OneReadOfSeveralNamesAsksOnlyWhatTheFlagsTestsRead) {
  // A host that notes the names it is asked for in one read and answers from its attributes.
  class CNotingElement : public CFakePageElement {
   public:
    HRESULT CopyAttributes(const char16_t* const* names, ULONG count, char16_t* buffers, ULONG capacity,
                           ULONG* lengths) override {
      // Builds one list of names per call, so the number of lists is also the number of times the
      // host was asked.
      asked.emplace_back(names, names + count);
      return inner->CopyAttributes(names, count, buffers, capacity, lengths);
    }
    CComPtr<IPageElement> inner;
    std::vector<std::vector<std::u16string>> asked;
  };
  struct NamesCase {
    uint32_t flags;
    std::vector<std::u16string> names;  // none: the host is not asked
  };
  // The names follow the order of the tests, not of the flags as written: role and command are
  // asked as command, role. The two href tests share one name. The flag 0x200 belongs to no test,
  // so the host is left alone.
  const NamesCase cases[] = {
      {0x1FF, {u"onclick", u"onmousedown", u"onmouseup", u"onsubmit", u"href", u"command", u"formaction", u"role"}},
      {kDefaultClickableAttributeFlags,
       {u"onclick", u"onmousedown", u"onmouseup", u"onsubmit", u"href", u"formaction", u"role"}},
      {CLICKABLE_HREF_FRAGMENT, {u"href"}},
      {CLICKABLE_HREF_JAVASCRIPT | CLICKABLE_HREF_FRAGMENT, {u"href"}},
      {CLICKABLE_ROLE_BUTTON | CLICKABLE_COMMAND, {u"command", u"role"}},
      {CLICKABLE_ONSUBMIT | CLICKABLE_ONCLICK, {u"onclick", u"onsubmit"}},
      {0x200, {}},
      {0, {}},
  };
  // An element every test passes on, one none passes on, and each attribute alone.
  const PageTextPairs attributeSets[] = {
      {{u"onclick", u"go()"}, {u"onmousedown", u"x"}, {u"onmouseup", u"x"}, {u"onsubmit", u"x"},
       {u"href", u"#top"}, {u"command", u"open"}, {u"formaction", u"/go"}, {u"role", u"button"}},
      {{u"title", u"go"}},
      {{u"onclick", u"go()"}},
      {{u"onmouseup", u"x"}},
      {{u"href", u"javascript:go()"}},
      {{u"href", u"#top"}},
      {{u"command", u"open"}},
      {{u"formaction", u"/go"}},
      {{u"role", u"button"}},
  };
  PageElements page;
  for (const NamesCase& c : cases) {
    // One set of tests serves every element in turn, each answered on its own attributes.
    const CClickableTests tests(c.flags);
    // The names asked for do not depend on the element: even where onclick would already pass, the
    // others are fetched in the same read.
    for (const PageTextPairs& attributes : attributeSets) {
      CPageElement* element = page.Add(Node(u"SPAN", attributes));
      CComPtr<CNotingElement> noting = MakeHostObject<CNotingElement>();
      noting->inner = element;
      CComPtr<COneByOneElement> oneByOne = MakeHostObject<COneByOneElement>();
      oneByOne->inner = element;
      const std::string described = Narrow(attributes.front().first) + " flags " + std::to_string(c.flags);
      EXPECT_EQ(tests.Passes(noting), IsClickableByAttributes(c.flags, oneByOne)) << described;
      EXPECT_EQ(tests.Passes(element), IsClickableByAttributes(c.flags, element)) << described;
      if (c.names.empty()) {
        EXPECT_TRUE(noting->asked.empty()) << described;
      } else {
        // Must stop the test when it fails, since front() of an empty list is undefined.
        ASSERT_EQ(noting->asked.size(), 1u) << described;
        EXPECT_EQ(noting->asked.front(), c.names) << described;
      }
    }
  }
  // The default flags' tests are shared, the others made for the caller; both answer as their flags say.
  std::optional<CClickableTests> made;
  // For the default flags a shared object is returned and the caller's optional stays empty. The
  // second call must yield the same address.
  const CClickableTests& shared = CClickableTests::For(kDefaultClickableAttributeFlags, made);
  EXPECT_EQ(&CClickableTests::For(kDefaultClickableAttributeFlags, made), &shared);
  EXPECT_FALSE(made.has_value());
  // For other flags the tests are built inside the caller's optional, so the returned reference is
  // valid just as long as that optional keeps its value.
  const CClickableTests& own = CClickableTests::For(CLICKABLE_COMMAND, made);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(&own, &*made);
  CPageElement* onClick = page.Add(Node(u"SPAN", {{u"onclick", u"go()"}}));
  EXPECT_TRUE(shared.Passes(onClick));
  EXPECT_FALSE(own.Passes(onClick));
  // The flags decide: a command alone counts only under its own flag.
  CPageElement* command = page.Add(Node(u"SPAN", {{u"command", u"open"}}));
  EXPECT_FALSE(CClickableTests(kDefaultClickableAttributeFlags).Passes(command));
  EXPECT_TRUE(CClickableTests(CLICKABLE_COMMAND).Passes(command));
  EXPECT_FALSE(CClickableTests(0x1FF).Passes(nullptr));
}

TEST(ClickableAttributesTest, IsClickableUsesThePreferencesFlags) {
  PageElements page;
  CPageElement* onClick = page.Add(Node(u"DIV", {{u"onclick", u"open()"}}));
  CPageElement* command = page.Add(Node(u"DIV", {{u"command", u"open"}}));
  CComPtr<CParsePreferencesImpl> preferences = DefaultPreferences();
  uint32_t flags = 0;
  preferences->GetPreference1(&flags);
  EXPECT_EQ(flags, kDefaultClickableAttributeFlags);
  EXPECT_TRUE(IsClickable(preferences, onClick));
  EXPECT_FALSE(IsClickable(preferences, command));

  // The new flags count from the next call on, so the preferences are asked each time. With only
  // the command flag set, the two elements change places.
  preferences->SetPreference1(CLICKABLE_COMMAND);
  EXPECT_FALSE(IsClickable(preferences, onClick));
  EXPECT_TRUE(IsClickable(preferences, command));
  preferences->SetPreference1(0);
  EXPECT_FALSE(IsClickable(preferences, onClick));

  EXPECT_FALSE(IsClickable(nullptr, onClick));
  EXPECT_FALSE(IsClickable(preferences, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Click-action types and the significant field types.

TEST(ClickFieldTypeTest, RewritesThenAcceptsOnlyClickActions) {
  struct Case {
    uint32_t in;
    uint32_t out;
    bool accepted;
  };
  // The type is rewritten first and judged afterwards, and both results are visible: 2 becomes 105
  // and is accepted, while 95 becomes 157 and is refused but stays rewritten. Types such as 6 or
  // 74 pass as they are; 0 and the largest value are left alone and refused.
  const Case cases[] = {
      {2, 105, true},    {1, 6, true},      {95, 157, false},  // rewritten, yet no click action
      {111, 161, true},  {106, 159, true},  {110, 160, true},
      {6, 6, true},      {7, 7, true},      {8, 8, true},
      {74, 74, true},    {103, 103, true},  {105, 105, true},
      {159, 159, true},  {160, 160, true},  {161, 161, true},
      {0, 0, false},     {3, 3, false},     {4, 4, false},
      {5, 5, false},     {9, 9, false},     {36, 36, false},
      {157, 157, false}, {162, 162, false}, {0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    uint32_t fieldType = c.in;
    EXPECT_EQ(NormalizeClickFieldType(fieldType), c.accepted) << c.in;
    EXPECT_EQ(fieldType, c.out) << c.in;
  }
  // No rewritten value is itself rewritten again, so a type that passes through here twice, once
  // per stage, does not drift.
  uint32_t twice = 2;
  NormalizeClickFieldType(twice);
  EXPECT_TRUE(NormalizeClickFieldType(twice));  // a rewritten type stays put
  EXPECT_EQ(twice, 105u);
}

TEST(SignificantFieldTypeTest, ExactlyTheListedTypesAreNotSignificant) {
  const std::set<uint32_t> listed = {0,   1,  5,   6,  7,   8,   52,  53,  54,  2,   3,   4,   55,  58,  68,  84,
                                     85,  86, 87,  89, 90,  91,  92,  93,  94,  95,  98,  100, 101, 103, 124, 157,
                                     105, 9,  102, 27, 160, 161, 159, 106, 107, 108, 109, 110, 111, 112, 116, 69};
  // Guards the table itself: a number lost or added while editing it would otherwise quietly
  // change what the loop below expects.
  ASSERT_EQ(listed.size(), 48u);  // 49 entries, 94 twice
  CElementClassifier classifier;  // needs no Init
  // Anything not listed is significant, unknown numbers included, which is why the loop runs well
  // past the types in use and the largest value is tried too.
  for (uint32_t fieldType = 0; fieldType <= 400; ++fieldType)
    EXPECT_EQ(classifier.IsSignificantFieldType(fieldType), listed.count(fieldType) == 0) << fieldType;
  EXPECT_TRUE(classifier.IsSignificantFieldType(0xFFFFFFFF));
}

// ---------------------------------------------------------------------------------------------
// ClassifyElement and the attribute matcher.

class ElementClassifierTest : public ::testing::Test {
 protected:
  struct Result {
    HRESULT hr;
    uint32_t fieldType;
    uint32_t inputType;
  };

  void SetUp() override {
    // Checked here because the store is created by a member initialiser, where a failure could not
    // be reported.
    ASSERT_TRUE(store_);
    ASSERT_EQ(classifier_.Init(preferences_, store_), S_OK);
  }

  // Starts from values no test expects, so an out the classifier forgot to set would show up as
  // 0xDEAD or as a Select.
  Result Classify(IPageElement* element) {
    uint32_t fieldType = 0xDEAD;
    InputType inputType = InputType::Select;
    const HRESULT hr = classifier_.ClassifyElement(element, &fieldType, &inputType);
    return {hr, fieldType, U(inputType)};
  }

  // Shared with the classifier by reference: words and languages a test adds to the store after
  // SetUp are seen by the next call.
  CComPtr<CParsePreferencesImpl> preferences_ = DefaultPreferences();
  CComPtr<CFakeRulesStore> store_ = CreateFrameworkObject<CFakeRulesStore>();
  CElementClassifier classifier_;
  PageElements page_;
};

TEST_F(ElementClassifierTest, NeedsAnElementAndAnInitialisedClassifier) {
  Result r = Classify(nullptr);
  EXPECT_EQ(r.hr, E_INVALIDARG);
  EXPECT_EQ(r.fieldType, 0u);
  EXPECT_EQ(r.inputType, 0u);

  CPageElement* button = page_.Add(Node(u"BUTTON", {{u"name", u"login"}}, kLabelSized, u"Log in"));
  CElementClassifier blank;
  uint32_t fieldType = 7;
  InputType inputType = InputType::Radio;
  // The element would be accepted; it is the absent Init that fails the call. The outs are cleared
  // all the same, and the attribute matcher, which has no result code, answers 0.
  EXPECT_EQ(blank.ClassifyElement(button, &fieldType, &inputType), E_FAIL);
  EXPECT_EQ(fieldType, 0u);
  EXPECT_EQ(U(inputType), 0u);
  EXPECT_EQ(blank.MatchAttributeFieldType(button, u"name"), 0u);

  // An Init refused for a null argument leaves the classifier as it was, so the next call fails
  // just as before.
  EXPECT_EQ(blank.Init(nullptr, store_), E_INVALIDARG);
  EXPECT_EQ(blank.Init(preferences_, nullptr), E_INVALIDARG);
  EXPECT_EQ(blank.ClassifyElement(button, &fieldType, &inputType), E_FAIL);
  EXPECT_EQ(classifier_.ClassifyElement(button, nullptr, &inputType), E_POINTER);
  EXPECT_EQ(classifier_.ClassifyElement(button, &fieldType, nullptr), E_POINTER);
}

TEST_F(ElementClassifierTest, InitHoldsCountedReferences) {
  CComPtr<CFakeRulesStore> store = CreateFrameworkObject<CFakeRulesStore>();
  store->words[u"log in"] = 2;
  CPageElement* button = page_.Add(Node(u"BUTTON", {}, kLabelSized, u"Log in"));
  {
    CElementClassifier classifier;
    // The preferences are a temporary that lets go of its reference at the end of this statement,
    // so they too survive through the classifier alone.
    ASSERT_EQ(classifier.Init(DefaultPreferences(), store), S_OK);
    store.Reset();  // the classifier's own reference keeps the store alive
    uint32_t fieldType = 0;
    InputType inputType = InputType::None;
    EXPECT_EQ(classifier.ClassifyElement(button, &fieldType, &inputType), S_OK);
    EXPECT_EQ(fieldType, 105u);
  }
}

TEST_F(ElementClassifierTest, AFailedInitLeavesTheClassifierUnusable) {
  CPageElement* button = page_.Add(Node(u"BUTTON", {}, kLabelSized, u"Log in"));
  store_->words[u"log in"] = 2;
  ASSERT_EQ(Classify(button).fieldType, 105u);

  CComPtr<CParsePreferencesImpl> broken = DefaultPreferences();
  // Preferences with these flags are refused by Init, after it has been handed two valid objects.
  broken->SetFlags(0);
  EXPECT_EQ(classifier_.Init(broken, store_), E_FAIL);
  // Not the old store beside a text matcher already holding the new preferences.
  EXPECT_EQ(Classify(button).hr, E_FAIL);

  ASSERT_EQ(classifier_.Init(preferences_, store_), S_OK);  // a later Init mends it
  EXPECT_EQ(Classify(button).fieldType, 105u);
}

TEST_F(ElementClassifierTest, OnlyClickableKindsAreClassified) {
  struct KindCase {
    const char16_t* tag;
    const char16_t* type;
    HRESULT hr;
    InputType kind;
  };
  // Inputs a user fills in or ticks, and a reset, are refused with E_FAIL and a kind of None.
  // Radio and hidden inputs are let through. For DIV and SPAN None means something else: they are
  // no controls but may still be classified, hence S_OK.
  const KindCase cases[] = {
      {u"INPUT", u"checkbox", E_FAIL, InputType::None},
      {u"INPUT", u"reset", E_FAIL, InputType::None},
      {u"INPUT", u"text", E_FAIL, InputType::None},
      {u"INPUT", u"password", E_FAIL, InputType::None},
      {u"INPUT", u"file", E_FAIL, InputType::None},
      {u"TEXTAREA", u"", E_FAIL, InputType::None},
      {u"SELECT", u"", E_FAIL, InputType::None},
      {u"INPUT", u"submit", S_OK, InputType::Submit},
      {u"INPUT", u"image", S_OK, InputType::Image},
      {u"INPUT", u"button", S_OK, InputType::Button},
      {u"INPUT", u"radio", S_OK, InputType::Radio},
      {u"INPUT", u"hidden", S_OK, InputType::Hidden},
      {u"BUTTON", u"", S_OK, InputType::Button},
      {u"IMG", u"", S_OK, InputType::Image},
      {u"DIV", u"", S_OK, InputType::None},
      {u"SPAN", u"", S_OK, InputType::None},
  };
  for (const KindCase& c : cases) {
    PageTextPairs attributes;
    // An empty type in the table means that the attribute is left out altogether.
    if (*c.type) attributes.emplace_back(u"type", c.type);
    Result r = Classify(page_.Add(Node(c.tag, attributes, kLabelSized, u"Nothing known")));
    EXPECT_EQ(r.hr, c.hr) << Narrow(c.tag) << " " << Narrow(c.type);
    EXPECT_EQ(r.fieldType, 0u) << Narrow(c.tag) << " " << Narrow(c.type);
    EXPECT_EQ(r.inputType, U(c.kind)) << Narrow(c.tag) << " " << Narrow(c.type);
  }
}

TEST_F(ElementClassifierTest, AnElementWithoutATagIsClassifiedAsNoControl) {
  // The tag classifier fails for such an element, but here that failure is swallowed: the element
  // is handled like a DIV, and its text still leads to 2 and from there to 105.
  CComPtr<CFakePageElement> element = FakeElement();
  element->failTag = true;
  element->innerText = u"Log in";
  store_->words[u"log in"] = 2;
  Result r = Classify(element);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.fieldType, 105u);
  EXPECT_EQ(r.inputType, U(InputType::EventObject));
}

TEST_F(ElementClassifierTest, AClickableDivThatGetsATypeBecomesAnEventObject) {
  store_->words[u"sign in"] = 2;
  // The kind changes because a field type was found for an element that is no control. A real
  // control keeps its own kind, as the submit and the radio below show, and so does a DIV for
  // which no type is found.
  Result div = Classify(page_.Add(Node(u"DIV", {{u"onclick", u"login()"}}, kLabelSized, u"Sign in")));
  EXPECT_EQ(div.hr, S_OK);
  EXPECT_EQ(div.fieldType, 105u);
  EXPECT_EQ(div.inputType, U(InputType::EventObject));

  Result submit = Classify(page_.Add(Node(u"INPUT", {{u"type", u"submit"}}, kLabelSized, u"Sign in")));
  EXPECT_EQ(submit.fieldType, 105u);
  EXPECT_EQ(submit.inputType, U(InputType::Submit));

  Result radio = Classify(page_.Add(Node(u"INPUT", {{u"type", u"radio"}}, kLabelSized, u"Sign in")));
  EXPECT_EQ(radio.fieldType, 105u);
  EXPECT_EQ(radio.inputType, U(InputType::Radio));

  Result untyped = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, u"Welcome")));
  EXPECT_EQ(untyped.hr, S_OK);
  EXPECT_EQ(untyped.fieldType, 0u);
  EXPECT_EQ(untyped.inputType, U(InputType::None));
}

TEST_F(ElementClassifierTest, TheTextIsNormalisedBeforeItIsLookedUp) {
  store_->words[u"sign in"] = 1;
  // Blanks at both ends go, the run of blanks and tab inside shrinks to one space and the colon is
  // dropped. The capital stays, as the noted word shows. The found type 1 then becomes 6.
  Result r = Classify(page_.Add(Node(u"BUTTON", {}, kLabelSized, u"  Sign \t in:  ")));
  EXPECT_EQ(r.fieldType, 6u);
  ASSERT_FALSE(store_->lookups.empty());
  EXPECT_EQ(store_->lookups[0], u"Sign in");
}

TEST_F(ElementClassifierTest, RenderedTextForShownOrButtonElementsAllTextOtherwise) {
  // The two texts lead to different types, so the type alone tells which of them was read.
  store_->words[u"sign in"] = 6;       // the rendered text
  store_->words[u"sign in help"] = 7;  // all text, hidden parts included
  struct TextCase {
    const char16_t* tag;
    const char16_t* type;
    RECT rect;
    uint32_t fieldType;
  };
  // A DIV counts as shown at 100 by 20 but not at 2000 wide or 4 high, and then the full text is
  // used. A BUTTON or a submit needs no size to have its rendered text read; a hidden input does
  // not share that exception.
  const TextCase cases[] = {
      {u"DIV", u"", kLabelSized, 6},          {u"DIV", u"", kNotShown, 7},
      {u"DIV", u"", Rect(0, 0, 2000, 20), 7},  // wider than a label
      {u"DIV", u"", Rect(0, 0, 100, 4), 7},    // too flat
      {u"BUTTON", u"", kNotShown, 6},         {u"INPUT", u"submit", kNotShown, 6},
      {u"INPUT", u"hidden", kNotShown, 7},
  };
  for (const TextCase& c : cases) {
    PageTextPairs attributes;
    if (*c.type) attributes.emplace_back(u"type", c.type);
    PageNode node = Node(c.tag, attributes, c.rect, u"Sign in");
    // Set apart from the rendered text after the node is built, so that the two reads of one
    // element differ.
    node.textContent = u"Sign in help";
    Result r = Classify(page_.Add(node));
    EXPECT_EQ(r.hr, S_OK) << Narrow(c.tag) << " " << Narrow(c.type) << " " << c.rect.right;
    EXPECT_EQ(r.fieldType, c.fieldType) << Narrow(c.tag) << " " << Narrow(c.type) << " " << c.rect.right;
  }
}

TEST_F(ElementClassifierTest, FailedRectangleOrTextReadsAreNoValues) {
  store_->words[u"sign in"] = 6;
  store_->words[u"sign in help"] = 7;
  CComPtr<CFakePageElement> element = FakeElement();
  element->innerText = u"Sign in";
  element->allText = u"Sign in help";
  EXPECT_EQ(Classify(element).fieldType, 6u);
  element->failRect = true;  // leaves a label-sized rectangle behind all the same
  // The fake still fills in a rectangle of label size. Were it believed, the rendered text would
  // give 6 again; as a failure it counts as not shown and leads to the full text.
  EXPECT_EQ(Classify(element).fieldType, 7u);
  element->failTexts = true;  // and the texts too
  EXPECT_EQ(Classify(element).fieldType, 0u);
}

TEST_F(ElementClassifierTest, AnImageIsTypedByItsFileNameBeforeAnyOtherAttribute) {
  store_->words[u"btn_login"] = 2;
  store_->words[u"go"] = 6;
  store_->words[u"log in"] = 7;  // its text is never read
  Result image = Classify(page_.Add(Node(
      u"INPUT", {{u"type", u"image"}, {u"name", u"go"}, {u"src", u"/img/btn_login.gif?v=2"}}, kLabelSized, u"Log in")));
  EXPECT_EQ(image.hr, S_OK);
  EXPECT_EQ(image.fieldType, 105u);
  EXPECT_EQ(image.inputType, U(InputType::Image));
  // One lookup in all: the file name gave a click action, so neither the name "go" nor the text
  // was tried.
  EXPECT_EQ(store_->lookups, std::vector<std::u16string>{u"btn_login"});

  store_->lookups.clear();
  Result img = Classify(page_.Add(Node(u"IMG", {{u"src", u"https://cdn.example.com/a/b/go.png"}}, kLabelSized)));
  EXPECT_EQ(img.fieldType, 6u);
  EXPECT_EQ(store_->lookups, std::vector<std::u16string>{u"go"});
}

TEST_F(ElementClassifierTest, ASubmitInputsSourceIsNeverRead) {
  store_->words[u"go"] = 6;
  CComPtr<CFakePageElement> submit = FakeElement(u"input", {{u"type", u"submit"}, {u"src", u"/img/go.png"}});
  Result r = Classify(submit);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.fieldType, 0u);
  EXPECT_EQ(r.inputType, U(InputType::Submit));
  EXPECT_EQ(std::count(submit->reads.begin(), submit->reads.end(), u"src"), 0);
  // The type is read once to learn the kind, then the attributes follow in the order of their
  // search. None of them gives a type, so the list runs to its end and shows that src is not among
  // them.
  const std::vector<std::u16string> reads = {u"type", u"name", u"id", u"title", u"href", u"value", u"alt", u"class"};
  EXPECT_EQ(submit->reads, reads);

  Result div = Classify(page_.Add(Node(u"DIV", {{u"src", u"/img/go.png"}}, kLabelSized)));
  EXPECT_EQ(div.fieldType, 0u);
}

TEST_F(ElementClassifierTest, AttributesAreTriedInTheirOrder) {
  const std::pair<const char16_t*, uint32_t> order[] = {
      {u"name", 6}, {u"id", 7}, {u"title", 8}, {u"href", 74}, {u"value", 103}, {u"alt", 105}, {u"class", 159},
  };
  // Each attribute gets a word and a click action of its own, none of which is rewritten, so the
  // resulting type names the attribute that won.
  for (const auto& [attribute, fieldType] : order) store_->words[std::u16string(u"w-") + attribute] = fieldType;
  // Each attribute wins over every one after it.
  for (size_t first = 0; first < std::size(order); ++first) {
    PageTextPairs attributes;
    // Counts down from the last attribute to the first one, both included: for first = 2 the page
    // holds class, alt, value, href and title, in that order, and title must still win.
    for (size_t i = std::size(order); i-- > first;)  // source order reversed: the list decides, not the page
      attributes.emplace_back(order[i].first, std::u16string(u"w-") + order[i].first);
    Result r = Classify(page_.Add(Node(u"DIV", attributes, kLabelSized)));
    EXPECT_EQ(r.fieldType, order[first].second) << Narrow(order[first].first);
    EXPECT_EQ(r.inputType, U(InputType::EventObject)) << Narrow(order[first].first);
  }
}

TEST_F(ElementClassifierTest, AnAttributeWithoutAClickActionIsPassedOver) {
  // 36 is a known type but no click action, so the name is found and yet does not end the search.
  // The class then gives 110, which becomes 160.
  store_->words[u"email"] = 36;
  store_->words[u"submit-order"] = 110;
  Result r = Classify(page_.Add(Node(u"DIV", {{u"name", u"email"}, {u"class", u"submit-order"}}, kLabelSized)));
  EXPECT_EQ(r.fieldType, 160u);
  EXPECT_EQ(r.inputType, U(InputType::EventObject));
}

TEST_F(ElementClassifierTest, TheTextGoesBeforeTheAttributes) {
  store_->words[u"continue"] = 8;
  store_->words[u"login"] = 2;
  // Both words would yield a type, 8 from the text and 105 from the name; the text is asked first
  // and settles it.
  Result r = Classify(page_.Add(Node(u"A", {{u"name", u"login"}}, kLabelSized, u"Continue")));
  EXPECT_EQ(r.fieldType, 8u);
  // A text whose type is no click action leaves the choice to the attributes.
  store_->words[u"continue"] = 36;
  r = Classify(page_.Add(Node(u"A", {{u"name", u"login"}}, kLabelSized, u"Continue")));
  EXPECT_EQ(r.fieldType, 105u);
}

TEST_F(ElementClassifierTest, LanguagePatternsAreTriedInOrderWhenNoWordMatches) {
  store_->languages = std::vector<std::u16string>{u"english", u"german", u"french"};
  // A language that is known but has nothing for this text: it succeeds with 0, and the search
  // must go on.
  store_->patterns[u"english"] = {};
  store_->patterns[u"german"] = {{u"Jetzt anmelden", 2}};
  store_->patterns[u"french"] = {{u"Jetzt anmelden", 8}};
  Result r = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, u"Jetzt anmelden")));
  EXPECT_EQ(r.hr, S_OK);
  // The same 2 found as a word would have become 105, so callers can meet either number for a
  // similar caption, depending on where it was found.
  EXPECT_EQ(r.fieldType, 2u);  // a pattern's type goes out as found
  EXPECT_EQ(r.inputType, U(InputType::EventObject));
  EXPECT_EQ(store_->lookups, std::vector<std::u16string>{u"Jetzt anmelden"});
  ASSERT_EQ(store_->languageMatches.size(), 2u);  // french is not asked
  EXPECT_EQ(store_->languageMatches[0].language, u"english");
  EXPECT_EQ(store_->languageMatches[1].language, u"german");
  for (const CFakeRulesStore::LanguageMatch& match : store_->languageMatches) {
    EXPECT_EQ(match.text, u"Jetzt anmelden");
    EXPECT_EQ(match.allowPatterns, 1);
  }
}

TEST_F(ElementClassifierTest, ALanguageThatFailsIsPassedOver) {
  // The first two have no patterns in the store and fail, the empty name included. Neither failure
  // may end the search before german is reached.
  store_->languages = std::vector<std::u16string>{u"klingon", u"", u"german"};
  store_->patterns[u"german"] = {{u"Weiter", 6}};
  Result r = Classify(page_.Add(Node(u"BUTTON", {}, kNotShown, u"Weiter")));
  EXPECT_EQ(r.fieldType, 6u);
  EXPECT_EQ(r.inputType, U(InputType::Button));
}

TEST_F(ElementClassifierTest, APatternTypeStandsUnlessAnAttributeNamesAClickAction) {
  store_->languages = std::vector<std::u16string>{u"english"};
  store_->patterns[u"english"] = {{u"Your e-mail", 36}};
  Result r = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, u"Your e-mail")));
  EXPECT_EQ(r.hr, S_OK);
  // 36 is no click action and would be dropped if it came from a word. A type from a pattern is
  // kept, and it also makes the DIV an event object.
  EXPECT_EQ(r.fieldType, 36u);
  EXPECT_EQ(r.inputType, U(InputType::EventObject));

  store_->words[u"go"] = 7;
  r = Classify(page_.Add(Node(u"DIV", {{u"id", u"go"}}, kLabelSized, u"Your e-mail")));
  // The attributes are still tried after a pattern has matched, and a click action found there
  // replaces its type.
  EXPECT_EQ(r.fieldType, 7u);
  EXPECT_EQ(r.inputType, U(InputType::EventObject));
}

TEST_F(ElementClassifierTest, AWordMatchSkipsTheLanguages) {
  store_->languages = std::vector<std::u16string>{u"english"};
  store_->patterns[u"english"] = {{u"Newsletter", 6}};
  store_->words[u"newsletter"] = 36;
  Result r = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, u"Newsletter")));
  // The word is known as 36, which is no click action, so the text gives nothing. The pattern that
  // would have given 6 is not consulted, because the languages are a fallback for unknown words
  // and not for unsuitable ones.
  EXPECT_EQ(r.fieldType, 0u);
  EXPECT_EQ(store_->languageListRequests, 0);
  EXPECT_TRUE(store_->languageMatches.empty());
}

TEST_F(ElementClassifierTest, NoLanguageListOrNoLabelTextMeansNoTextType) {
  Result r = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, u"Unknown words")));  // the store has no list
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.fieldType, 0u);
  EXPECT_EQ(store_->languageListRequests, 1);

  store_->lookups.clear();
  store_->languageListRequests = 0;
  // Texts that cannot be a caption: nothing at all, a lone sign, digits alone, and a sentence that
  // is too long. They are turned away before the store is asked for a word or for its languages.
  for (const char16_t* text :
       {u"", u"*", u"2024", u"This text is far too long to be the caption of any button at all"}) {
    r = Classify(page_.Add(Node(u"DIV", {}, kLabelSized, text)));
    EXPECT_EQ(r.hr, S_OK) << Narrow(text);
    EXPECT_EQ(r.fieldType, 0u) << Narrow(text);
  }
  EXPECT_TRUE(store_->lookups.empty());
  EXPECT_EQ(store_->languageListRequests, 0);
}

TEST_F(ElementClassifierTest, AFailingStoreAnswersNoType) {
  // 105 is a click action, so trusting the value of a failed lookup would type both the text and
  // the name. The element must end up with neither a type nor a changed kind.
  store_->failLookups = true;  // fails, leaving 105 behind
  Result r = Classify(page_.Add(Node(u"DIV", {{u"name", u"login"}}, kLabelSized, u"Log in")));
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.fieldType, 0u);
  EXPECT_EQ(r.inputType, U(InputType::None));
}

TEST_F(ElementClassifierTest, AttributeMatcherStripsControlPrefixesOnASecondTry) {
  store_->words[u"login"] = 2;
  store_->words[u"email"] = 36;
  struct AttributeCase {
    PageTextPairs attributes;
    const char16_t* name;
    uint32_t fieldType;
  };
  // The value is tried whole and then without the prefixes of generated control names:
  // "ctl00$main$txtLogin" becomes "Login", found as 2 and returned as 105. A type that is no click
  // action gives 0. For src the file name takes the place of the value, in both tries.
  const AttributeCase cases[] = {
      {{{u"name", u"login"}}, u"name", 105},
      {{{u"name", u"LOGIN"}}, u"name", 105},
      {{{u"name", u"ctl00$main$txtLogin"}}, u"name", 105},
      {{{u"name", u"ctl00$main$txtEmail"}}, u"name", 0},  // found, but no click action
      {{{u"name", u"ctl00$main$txtSearch"}}, u"name", 0},
      {{{u"name", u""}}, u"name", 0},
      {{}, u"name", 0},
      {{{u"src", u"/a/login.png"}}, u"src", 105},
      {{{u"src", u"/a/login.png"}}, u"SRC", 105},      // the name in any case
      {{{u"src", u"/a/txt_login.png"}}, u"src", 105},  // the image name, then its word
      {{{u"src", u"https://example.com/"}}, u"src", 0},
      {{{u"title", u"/a/login.png"}}, u"title", 0},  // only "src" holds an image address
  };
  for (const AttributeCase& c : cases) {
    CPageElement* element = page_.Add(Node(u"DIV", c.attributes));
    EXPECT_EQ(classifier_.MatchAttributeFieldType(element, c.name), c.fieldType)
        << Narrow(c.attributes.empty() ? u"" : c.attributes[0].second) << " " << Narrow(c.name);
  }
  EXPECT_EQ(classifier_.MatchAttributeFieldType(nullptr, u"name"), 0u);
  EXPECT_EQ(classifier_.MatchAttributeFieldType(page_.Add(Node(u"DIV", {{u"name", u"login"}})), nullptr), 0u);
}

// "btnLogin" is known as a whole and gives 6; the shorter "login" would give 105. So the result
// shows that the whole value has priority, and the noted lookups show that the second try did not
// take place.
TEST_F(ElementClassifierTest, TheStrippedNameIsLookedUpOnlyWhenTheWholeFails) {
  store_->words[u"btnlogin"] = 6;
  store_->words[u"login"] = 2;
  CPageElement* element = page_.Add(Node(u"DIV", {{u"name", u"btnLogin"}}));
  EXPECT_EQ(classifier_.MatchAttributeFieldType(element, u"name"), 6u);
  EXPECT_EQ(store_->lookups, std::vector<std::u16string>{u"btnLogin"});

  store_->lookups.clear();
  element = page_.Add(Node(u"DIV", {{u"name", u"main$txtLogin"}}));
  EXPECT_EQ(classifier_.MatchAttributeFieldType(element, u"name"), 105u);
  EXPECT_EQ(store_->lookups, (std::vector<std::u16string>{u"main$txtLogin", u"Login"}));
}

// ---------------------------------------------------------------------------------------------
// The per-form field counts.

class FormFieldCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PageDescription page;
    page.url = u"https://example.com/register";
    page.root = Node(u"BODY", {}, Rect(0, 0, 800, 600));
    document_ = MakeDocument(page);
    NewForm();
  }

  // Starts an empty form on the same document and sets the position counter back. A failed
  // assertion in here leaves just this helper, not the test that called it.
  void NewForm() {
    form_.Reset();
    added_ = 0;
    ASSERT_EQ(CreateForm(1, document_, DefaultPreferences(), form_), S_OK);
  }

  void AddInput(uint32_t fieldType, InputType kind = InputType::Text, uint32_t role = 0) {
    CComPtr<CInputElementImpl> input;
    ASSERT_EQ(CreateInputElement(U(kind), U(ElementType::Input), input), S_OK);
    // Places the inputs in a column, 20 high with a gap of 10: the first at 20, the second at 50.
    // No two share a position, however many a test adds.
    const LONG top = static_cast<LONG>(20 + 30 * added_++);
    input->SetRect(Rect(10, top, 200, top + 20));
    input->SetRole(role);
    input->SetFieldType(fieldType);
    ASSERT_EQ(form_->AddElement(input), S_OK);
  }

  struct Counts {
    HRESULT hr;
    uint32_t identity, card, reserved, other;
  };
  Counts Count() {
    Counts c{S_OK, 91, 92, 93, 94};  // each out starts again at 0
    // Works on the current form, so a test can add inputs and count again.
    c.hr = CountFormFieldsByKind(form_, &c.identity, &c.card, &c.reserved, &c.other);
    return c;
  }

  CComPtr<CPageDocument> document_;
  CComPtr<CFormImpl> form_;
  uint32_t added_ = 0;
};

TEST_F(FormFieldCountTest, FieldTypesFallIntoTheirKinds) {
  struct Case {
    uint32_t fieldType;
    uint32_t identity, card, other;
  };
  // Types near the edges of the kinds: 46 is identity and 47 is not, 83 is card and 84 counts
  // nowhere. The rows without any count, 84, 27, 69, 0 and 105, are types that are not
  // significant. A significant type of no special kind, even the unknown 500, counts as other.
  const Case cases[] = {
      {10, 1, 0, 0},  {28, 1, 0, 0}, {46, 1, 0, 0}, {59, 1, 0, 0}, {67, 1, 0, 0},  {125, 1, 0, 0}, {154, 1, 0, 0},
      {71, 0, 1, 0},  {83, 0, 1, 0}, {11, 0, 0, 1}, {47, 0, 0, 1}, {70, 0, 0, 1},  {84, 0, 0, 0},  {155, 0, 0, 1},
      {500, 0, 0, 1}, {27, 0, 0, 0}, {69, 0, 0, 0}, {0, 0, 0, 0},  {105, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh form for each type, as the counts would add up otherwise.
    NewForm();
    AddInput(c.fieldType);
    Counts counts = Count();
    EXPECT_EQ(counts.hr, S_OK) << c.fieldType;
    EXPECT_EQ(counts.identity, c.identity) << c.fieldType;
    EXPECT_EQ(counts.card, c.card) << c.fieldType;
    EXPECT_EQ(counts.reserved, 0u) << c.fieldType;
    EXPECT_EQ(counts.other, c.other) << c.fieldType;
  }
}

TEST_F(FormFieldCountTest, EveryCountedInputIsAdded) {
  // The kinds are mixed on purpose: text, password, select, text area and radio inputs all count,
  // and what they count as depends on the field type alone.
  AddInput(30);                       // identity
  AddInput(31, InputType::Password);  // identity
  AddInput(125, InputType::Select);   // identity
  AddInput(72, InputType::TextArea);  // card
  AddInput(73, InputType::Radio);     // card
  AddInput(47);                       // other
  AddInput(0);                        // not significant
  Counts c = Count();
  EXPECT_EQ(c.hr, S_OK);
  EXPECT_EQ(c.identity, 3u);
  EXPECT_EQ(c.card, 2u);
  EXPECT_EQ(c.reserved, 0u);
  EXPECT_EQ(c.other, 1u);
}

TEST_F(FormFieldCountTest, InputsWithARoleOrOfOtherKindsAreNotCounted) {
  // Types 30 and 72 would count as identity and card; a role other than 0 keeps them out.
  AddInput(30, InputType::Text, 1);  // a user name
  AddInput(72, InputType::Password, 2);
  for (InputType kind : {InputType::Checkbox, InputType::Submit, InputType::Image, InputType::Button, InputType::Reset,
                         InputType::File, InputType::Hidden, InputType::EventObject})
    AddInput(30, kind);
  Counts c = Count();
  // The form has inputs, so the call succeeds with four zeros, unlike a form without any, which
  // fails.
  EXPECT_EQ(c.hr, S_OK);
  EXPECT_EQ(c.identity + c.card + c.reserved + c.other, 0u);

  // The cross-check: the same type without a role, on a text input, is counted. The zeros above
  // thus come from role and kind and not from the type.
  AddInput(30);
  c = Count();
  EXPECT_EQ(c.identity, 1u);
}

TEST_F(FormFieldCountTest, MissingFormOrInputsFail) {
  Counts c{S_OK, 5, 5, 5, 5};
  // The counts start at 5, so the zero sum shows that they are cleared even though the form is
  // null.
  EXPECT_EQ(CountFormFieldsByKind(nullptr, &c.identity, &c.card, &c.reserved, &c.other), E_INVALIDARG);
  EXPECT_EQ(c.identity + c.card + c.reserved + c.other, 0u);

  // A form without inputs hands out no collection.
  c = Count();
  EXPECT_EQ(c.hr, E_FAIL);
  EXPECT_EQ(c.identity + c.card + c.reserved + c.other, 0u);

  uint32_t n = 0;
  // Two different outs are tried as null, and the form is the empty one that would fail with
  // E_FAIL. The pointers are therefore checked before the inputs are asked for.
  EXPECT_EQ(CountFormFieldsByKind(form_, nullptr, &n, &n, &n), E_POINTER);
  EXPECT_EQ(CountFormFieldsByKind(form_, &n, &n, nullptr, &n), E_POINTER);
}

}  // namespace
