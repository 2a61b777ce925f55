#include "engine/model/ElementClassifier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "framework/CatchConvention.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("2AD6910B-A097-46DB-9961-B4055010AA2C");

// Kept in this order, 94 twice included: form categorisation reads the same list.
constexpr uint32_t kNonSignificantFieldTypes[] = {
    0,  1,  5,  6,   7,   8,   52,  53,  54,  2, 3,   4,  55,  58,  68,  84,  85,  86,  87,  89,  90,  91,  92,  93, 94,
    94, 95, 98, 100, 101, 103, 124, 157, 105, 9, 102, 27, 160, 161, 159, 106, 107, 108, 109, 110, 111, 112, 116, 69,
};
static_assert(std::size(kNonSignificantFieldTypes) == 49);

struct TypeKeyword {
  std::u16string_view keyword;
  InputType type;
};

// Compared over the keyword's length without regard to case, first match wins: "submit2" is a
// Submit, "email" a Text. Kept lower case, as the text is lowered once to be compared.
constexpr TypeKeyword kTypeKeywords[] = {
    {u"text", InputType::Text},     {u"password", InputType::Password}, {u"submit", InputType::Submit},
    {u"image", InputType::Image},   {u"button", InputType::Button},     {u"checkbox", InputType::Checkbox},
    {u"radio", InputType::Radio},   {u"reset", InputType::Reset},       {u"file", InputType::File},
    {u"hidden", InputType::Hidden},
};

static_assert(PageTextHead::kCapacity >= kPaddedTagUnits, "a tag's head is named in place");

// The "type" of a control is read no further than its head, and compared in its first eight units.
constexpr size_t kLongestTypeKeyword = PageTextHead::kZeroedUnits;
static_assert(std::all_of(std::begin(kTypeKeywords), std::end(kTypeKeywords),
                          [](const TypeKeyword& entry) { return entry.keyword.size() <= kLongestTypeKeyword; }));

struct ClickRewrite {
  uint32_t from;
  uint32_t to;
};

// Field types of a label text that, on something clicked, name the action instead.
constexpr ClickRewrite kClickRewrites[] = {{2, 105}, {1, 6}, {95, 157}, {111, 161}, {106, 159}, {110, 160}};
constexpr uint32_t kClickActionTypes[] = {6, 7, 8, 74, 103, 105, 159, 160, 161};

// The kinds ClassifyElement takes: things clicked, and the hidden and radio controls scripts click.
constexpr InputType kClassifiableKinds[] = {InputType::None,       InputType::Submit, InputType::Image,
                                            InputType::Button,     InputType::Radio,  InputType::Hidden,
                                            InputType::EventObject};

// The attributes a clickable element's type is looked for in, most telling first.
constexpr const char16_t* kTypedAttributes[] = {u"src", u"name", u"id", u"title", u"href", u"value", u"alt", u"class"};

// The attributes the clickable-attribute tests read, in the order the tests run.
enum ClickableAttribute : uint8_t { kOnClick, kOnMouseDown, kOnMouseUp, kOnSubmit, kHref, kCommand, kFormAction, kRole };
constexpr const char16_t* kClickableAttributeNames[] = {u"onclick", u"onmousedown", u"onmouseup",  u"onsubmit",
                                                        u"href",    u"command",     u"formaction", u"role"};
constexpr ULONG kClickableAttributeCount = std::size(kClickableAttributeNames);
static_assert(kRole + 1 == kClickableAttributeCount);

struct PresenceTest {
  uint32_t flag;
  ClickableAttribute attribute;
};

// The clickable-attribute tests around the "href" pair, in the order they run.
constexpr PresenceTest kHandlerTests[] = {{CLICKABLE_ONCLICK, kOnClick},
                                          {CLICKABLE_ONMOUSEDOWN, kOnMouseDown},
                                          {CLICKABLE_ONMOUSEUP, kOnMouseUp},
                                          {CLICKABLE_ONSUBMIT, kOnSubmit}};
constexpr PresenceTest kActionTests[] = {{CLICKABLE_COMMAND, kCommand}, {CLICKABLE_FORMACTION, kFormAction}};

// The tests in their order, on the heads `headOf` gives (empty for no value; each view is used
// before the next is asked for); the first that passes decides.
template <typename HeadOf>
bool PassesClickableTests(uint32_t flags, HeadOf&& headOf) {
  for (const PresenceTest& test : kHandlerTests)
    if ((flags & test.flag) && !headOf(test.attribute).empty()) return true;
  if (flags & (CLICKABLE_HREF_JAVASCRIPT | CLICKABLE_HREF_FRAGMENT)) {
    const std::u16string_view value = headOf(kHref);
    // A backslash opens a file path, never a script or an in-page jump.
    if (!value.empty() && value.front() != u'\\') {
      if ((flags & CLICKABLE_HREF_JAVASCRIPT) && WideStartsWithIgnoreCase(value, u"javascript")) return true;
      if ((flags & CLICKABLE_HREF_FRAGMENT) && value.front() == u'#') return true;
    }
  }
  for (const PresenceTest& test : kActionTests)
    if ((flags & test.flag) && !headOf(test.attribute).empty()) return true;
  return (flags & CLICKABLE_ROLE_BUTTON) && WideStartsWithIgnoreCase(headOf(kRole), u"button");
}

bool InRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

bool IsIdentityFieldType(uint32_t fieldType) {
  return fieldType == 10 || InRange(fieldType, 28, 46) || InRange(fieldType, 59, 67) || InRange(fieldType, 125, 154);
}

bool IsCardFieldType(uint32_t fieldType) { return InRange(fieldType, 71, 83); }

bool IsCountedInputKind(uint32_t kind) {
  switch (static_cast<InputType>(kind)) {
    case InputType::Text:
    case InputType::TextArea:
    case InputType::Password:
    case InputType::Radio:
    case InputType::Select:
      return true;
    default:
      return false;
  }
}

// A failed read counts as no value, whatever the host left in the out.
CComBSTR ReadAttribute(IPageElement* element, const char16_t* name) {
  CComBSTR value;
  if (FAILED(element->GetAttribute(name, &value))) value.Empty();
  return value;
}

uint32_t LookupWord(IRulesDataStore* store, const char16_t* text) {
  uint32_t value = 0;
  if (FAILED(store->LookupLanguageWord(text, &value, nullptr))) return 0;
  return value;
}

// The first non-zero type of the normalised text in the page's languages, patterns included.
uint32_t MatchInPageLanguages(IRulesDataStore* store, const char16_t* text) {
  CComPtr<IStringCollection> languages;
  if (FAILED(store->GetLastPageLanguages(languages.Put())) || !languages) return 0;
  uint32_t count = 0;
  if (FAILED(languages->GetCount(&count))) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR language;
    if (FAILED(languages->GetAt(i, &language)) || language.IsEmpty()) continue;
    uint32_t fieldType = 0;
    if (SUCCEEDED(store->MatchLanguageText(language, text, 1, &fieldType)) && fieldType != 0) return fieldType;
  }
  return 0;
}

// What the element's text names: a word of any language, else the first page language whose
// patterns take it. Both 0 when the text is no label.
struct TextFieldType {
  uint32_t word = 0;
  uint32_t pattern = 0;
};

TextFieldType MatchElementText(CTextMatching& matching, IRulesDataStore* store, IPageElement* element, bool rendered) {
  CComBSTR text;
  const HRESULT hr = rendered ? element->GetInnerText(&text) : element->GetTextVariant(&text);
  if (FAILED(hr) || text.IsEmpty()) return {};
  CComBSTR normalized;
  if (FAILED(matching.NormalizeText(text, &normalized)) || normalized.IsEmpty()) return {};
  if (const uint32_t fieldType = LookupWord(store, normalized)) return {fieldType, 0};
  return {0, MatchInPageLanguages(store, normalized)};
}

}  // namespace

PageTextHead ReadAttributeHead(IPageElement* element, const char16_t* name) {
  PageTextHead head;
  std::fill_n(head.text, PageTextHead::kZeroedUnits, u'\0');
  if (FAILED(element->CopyAttribute(name, head.text, PageTextHead::kCapacity, &head.length))) head.length = 0;
  return head;
}

std::span<const uint32_t> NonSignificantFieldTypes() { return kNonSignificantFieldTypes; }

namespace {

// Both outs start at 0; the element type of a readable tag.
HRESULT ReadElementType(IPageElement* element, ElementType* elementType, InputType* inputType) {
  if (!elementType || !inputType) return E_POINTER;
  *elementType = ElementType::Unset;
  *inputType = InputType::None;
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_INVALIDARG;
  }
  // Known tags are short: the head is named where it was read, and a tag longer than the head
  // is read whole only to be named by the same test. What the host leaves past the tag is not
  // looked at; the units it does not write are zeros.
  PageTextHead head;
  std::fill_n(head.text, kPaddedTagUnits, u'\0');
  if (FAILED(element->CopyTag(head.text, PageTextHead::kCapacity, &head.length))) head.length = 0;
  if (head.IsWhole()) {
    if (head.IsEmpty()) {
      KV_TRACE_ERROR(kTraceId, 2);
      return E_FAIL;
    }
    *elementType = ElementTypeForPaddedTag(head.text, head.length);
    return S_OK;
  }
  CComBSTR tag;
  if (FAILED(element->GetTag(&tag))) tag.Empty();
  if (tag.IsEmpty()) {
    KV_TRACE_ERROR(kTraceId, 2);
    return E_FAIL;
  }
  *elementType = ElementTypeForTag(tag.View());
  return S_OK;
}

// A unit lowered as the type keywords are compared: ASCII inline, the rest by the case tables.
char16_t LowerTypeUnit(char16_t c) {
  return c >= 0x80 ? ToLowerWide(c) : c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

// The keywords by their first letter, in table order: at most two share one.
struct KeywordsOfLetter {
  uint8_t count = 0;
  uint8_t at[2]{};
};

constexpr auto kKeywordsByLetter = [] {
  std::array<KeywordsOfLetter, 26> byLetter{};
  for (uint8_t i = 0; i < std::size(kTypeKeywords); ++i) {
    KeywordsOfLetter& letter = byLetter.at(kTypeKeywords[i].keyword.front() - u'a');
    letter.at[letter.count++] = i;  // a third keyword of one letter does not compile
  }
  return byLetter;
}();

// The keywords as caseless words: a text whose first units, past ASCII none, give a keyword's
// words under its mask starts with that keyword.
static_assert(kLongestTypeKeyword <= CaselessWords::kUnits);
constexpr auto kKeywordWords = [] {
  std::array<CaselessWords, std::size(kTypeKeywords)> words{};
  for (size_t k = 0; k < std::size(kTypeKeywords); ++k) words[k] = CaselessWordsOf(kTypeKeywords[k].keyword);
  return words;
}();

constexpr uint64_t EveryUnit(uint16_t unit) { return 0x0001000100010001ull * unit; }

// The words of the first units of a text, the rest of each word cleared, by the units kept.
constexpr auto kUnitsKept = [] {
  std::array<std::array<uint64_t, 2>, kLongestTypeKeyword + 1> masks{};
  for (size_t kept = 0; kept <= kLongestTypeKeyword; ++kept)
    for (size_t i = 0; i < kept; ++i) masks[kept][i / 4] |= uint64_t{0xFFFF} << (16 * (i % 4));
  return masks;
}();

// The same for a text with a unit past ASCII among its first ones, which the case tables lower:
// only the keywords of its first letter are compared, each unit lowered as it is reached. Out of
// line, so that the ASCII path saves no registers for it.
[[gnu::noinline]] InputType InputTypeBeyondAscii(std::u16string_view type) {
  const char16_t first = LowerTypeUnit(type.front());
  if (first < u'a' || first > u'z') return InputType::Text;
  const KeywordsOfLetter& candidates = kKeywordsByLetter[first - u'a'];
  for (uint8_t n = 0; n < candidates.count; ++n) {
    const TypeKeyword& entry = kTypeKeywords[candidates.at[n]];
    if (type.size() < entry.keyword.size()) continue;
    size_t i = 1;
    while (i < entry.keyword.size() && LowerTypeUnit(type[i]) == entry.keyword[i]) ++i;
    if (i == entry.keyword.size()) return entry.type;
  }
  return InputType::Text;
}

// The kind of control the "type" text names, by prefix; Text when it names none. `units` holds
// at least kLongestTypeKeyword readable units, the text's first: those past it are not looked at.
InputType InputTypeForText(std::u16string_view type, const char16_t* units) {
  if (type.empty()) return InputType::Text;
  // Most types are short ASCII: their first units are compared a word at a time.
  uint64_t words[2];
  static_assert(sizeof(words) == kLongestTypeKeyword * sizeof(char16_t));
  std::memcpy(words, units, sizeof(words));
  const std::array<uint64_t, 2>& kept = kUnitsKept[std::min(type.size(), kLongestTypeKeyword)];
  words[0] &= kept[0];
  words[1] &= kept[1];
  if ((words[0] | words[1]) & EveryUnit(0xFF80)) return InputTypeBeyondAscii(type);
  // An ASCII unit is a letter exactly where setting its case bit gives one.
  const char16_t lowered = static_cast<char16_t>((words[0] & 0xFFFF) | 0x20);
  if (lowered < u'a' || lowered > u'z') return InputType::Text;
  const KeywordsOfLetter& candidates = kKeywordsByLetter[lowered - u'a'];
  for (uint8_t n = 0; n < candidates.count; ++n)
    if (kKeywordWords[candidates.at[n]].Matches(words)) return kTypeKeywords[candidates.at[n]].type;
  return InputType::Text;
}

bool TakesTypeAttribute(ElementType type) {
  return type == ElementType::Input || type == ElementType::Image || type == ElementType::Button;
}

// A text of any length, its first units copied where they can be read as a head's.
InputType InputTypeForText(std::u16string_view type) {
  if (type.size() >= kLongestTypeKeyword) return InputTypeForText(type, type.data());
  char16_t units[kLongestTypeKeyword] = {};
  std::copy(type.begin(), type.end(), units);
  return InputTypeForText(type, units);
}

InputType InputTypeForHead(const PageTextHead& head) { return InputTypeForText(head.View(), head.text); }

// The kind of an element whose tag alone tells it: one that takes no "type".
constexpr InputType UntypedKind(ElementType elementType) {
  return elementType == ElementType::TextArea ? InputType::TextArea
         : elementType == ElementType::Select ? InputType::Select
                                               : InputType::None;
}

// The kind of an element of `elementType` whose "type" is `type` (a text or a head).
template <typename TypeText>
InputType KindOf(ElementType elementType, const TypeText& type) {
  auto typed = [&] {
    if constexpr (std::is_same_v<TypeText, PageTextHead>)
      return InputTypeForHead(type);
    else
      return InputTypeForText(type);
  };
  switch (elementType) {
    case ElementType::Input:
      return typed();
    case ElementType::Image:
      // An image is a picture unless it says it submits.
      return typed() == InputType::Submit ? InputType::Submit : InputType::Image;
    case ElementType::Button:
      return typed() == InputType::Submit ? InputType::Submit : InputType::Button;
    default:
      return UntypedKind(elementType);
  }
}

}  // namespace

HRESULT ClassifyElementTagOnly(IPageElement* element, ElementType* elementType, InputType* inputType) {
  const HRESULT read = ReadElementType(element, elementType, inputType);
  if (FAILED(read)) return read;
  // Inline, as every element of a walk is named here.
  if (!TakesTypeAttribute(*elementType)) *inputType = UntypedKind(*elementType);
  return S_OK;
}

// The tag is read by the one reader above, which every element of a page walk passes through.
HRESULT ClassifyElementTag(IPageElement* element, ElementType* elementType, InputType* inputType) {
  const HRESULT read = ClassifyElementTagOnly(element, elementType, inputType);
  if (FAILED(read) || !TakesTypeAttribute(*elementType)) return read;
  // The kinds are told by prefixes shorter than the head.
  *inputType = KindOf(*elementType, ReadAttributeHead(element, u"type"));
  return S_OK;
}

HRESULT ClassifyElementTagWithType(IPageElement* element, std::u16string_view type, ElementType* elementType,
                                   InputType* inputType) {
  const HRESULT read = ClassifyElementTagOnly(element, elementType, inputType);
  if (FAILED(read) || !TakesTypeAttribute(*elementType)) return read;
  *inputType = KindOf(*elementType, type);
  return S_OK;
}

InputType KindForType(ElementType elementType, std::u16string_view type) { return KindOf(elementType, type); }

InputType KindForType(ElementType elementType, const PageTextHead& type) { return KindOf(elementType, type); }

HRESULT GetInputTypeFromAttribute(IPageElement* element, InputType* inputType) {
  if (!inputType) return E_POINTER;
  *inputType = InputType::None;
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 3);
    return E_INVALIDARG;
  }
  *inputType = InputTypeForHead(ReadAttributeHead(element, u"type"));
  return S_OK;
}

CClickableTests::CClickableTests(uint32_t flags) : flags_(flags) {
  static_assert(kClickableAttributeCount == kMostNames);
  // The flags each attribute's test needs, in the attributes' order.
  static constexpr uint32_t kReadFor[kClickableAttributeCount] = {CLICKABLE_ONCLICK,
                                                                   CLICKABLE_ONMOUSEDOWN,
                                                                   CLICKABLE_ONMOUSEUP,
                                                                   CLICKABLE_ONSUBMIT,
                                                                   CLICKABLE_HREF_JAVASCRIPT | CLICKABLE_HREF_FRAGMENT,
                                                                   CLICKABLE_COMMAND,
                                                                   CLICKABLE_FORMACTION,
                                                                   CLICKABLE_ROLE_BUTTON};
  for (ULONG attribute = 0; attribute < kClickableAttributeCount; ++attribute) {
    if (!(flags & kReadFor[attribute])) continue;
    slots_[attribute] = static_cast<uint8_t>(count_);
    names_[count_++] = kClickableAttributeNames[attribute];
  }
}

const CClickableTests& CClickableTests::For(uint32_t flags, std::optional<CClickableTests>& made) {
  static const CClickableTests kDefault(kDefaultClickableAttributeFlags);
  if (flags == kDefaultClickableAttributeFlags) return kDefault;
  return made.emplace(flags);
}

bool CClickableTests::Passes(IPageElement* element) const {
  if (count_ == 0 || !element) return false;  // no test runs, or none has anything to read
  // One pass over the element's attributes answers every test; a host without that read is
  // asked name by name, in the tests' order.
  char16_t heads[kClickableAttributeCount][PageTextHead::kCapacity];
  ULONG lengths[kClickableAttributeCount];
  const HRESULT hr = element->CopyAttributes(names_, count_, heads[0], PageTextHead::kCapacity, lengths);
  if (hr == E_NOTIMPL) {
    PageTextHead head;
    return PassesClickableTests(flags_, [&](ClickableAttribute attribute) {
      head = ReadAttributeHead(element, kClickableAttributeNames[attribute]);
      return head.View();
    });
  }
  if (FAILED(hr)) return false;  // a failed read is no value, and every test wants one
  // Every test wants a value: an element with none of the attributes, as most are, is not clickable.
  if (std::all_of(lengths, lengths + count_, [](ULONG length) { return length == 0; })) return false;
  // Every attribute a test of the flags reads was asked for.
  return PassesClickableTests(flags_, [&](ClickableAttribute attribute) {
    const uint8_t slot = slots_[attribute];
    return std::u16string_view(heads[slot], std::min<ULONG>(lengths[slot], PageTextHead::kCapacity));
  });
}

bool IsClickableByAttributes(uint32_t flags, IPageElement* element) { return CClickableTests(flags).Passes(element); }

bool IsClickable(IParsePreferences* preferences, IPageElement* element) {
  if (!preferences || !element) return false;
  uint32_t flags = 0;
  if (FAILED(preferences->GetPreference1(&flags))) return false;  // GetClickableAttributeFlags
  return IsClickableByAttributes(flags, element);
}

bool NormalizeClickFieldType(uint32_t& fieldType) {
  for (const ClickRewrite& rewrite : kClickRewrites) {
    if (fieldType == rewrite.from) {
      fieldType = rewrite.to;
      break;
    }
  }
  return std::find(std::begin(kClickActionTypes), std::end(kClickActionTypes), fieldType) !=
         std::end(kClickActionTypes);
}

HRESULT CountFormFieldsByKind(IForm* form, uint32_t* identity, uint32_t* card, uint32_t* reserved, uint32_t* other) {
  if (!identity || !card || !reserved || !other) return E_POINTER;
  *identity = *card = *reserved = *other = 0;
  if (!form) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  HRESULT hr = form->GetElements(elements.Put());
  if (SUCCEEDED(hr) && !elements) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = elements->Count(&count);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 11, hr);
    return E_FAIL;
  }
  CElementClassifier classifier;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input) continue;
    uint32_t role = 0, kind = 0, fieldType = 0;
    input->GetRole(&role);
    input->GetInputType(&kind);
    input->GetFieldType(&fieldType);
    if (role != 0 || !IsCountedInputKind(kind) || !classifier.IsSignificantFieldType(fieldType)) continue;
    if (IsIdentityFieldType(fieldType))
      ++*identity;
    else if (IsCardFieldType(fieldType))
      ++*card;
    else
      ++*other;
  }
  return S_OK;
}

// Members go in reverse order: the store, the preferences, the text matcher, the set.
CElementClassifier::~CElementClassifier() = default;

HRESULT CElementClassifier::Init(IParsePreferences* preferences, IRulesDataStore* store) {
  if (!preferences || !store) {
    KV_TRACE_ERROR(kTraceId, 4);
    return E_INVALIDARG;
  }
  const HRESULT hr = textMatching_.Init(preferences);
  if (FAILED(hr)) {
    // The text matcher may already hold the new preferences; classifying on with the old store
    // and preferences beside it would mix two sites' settings.
    store_.Reset();
    preferences_.Reset();
    KV_TRACE_ERROR(kTraceId, 5, hr);
    return hr;
  }
  preferences_ = preferences;
  store_ = store;
  return S_OK;
}

HRESULT CElementClassifier::ClassifyElement(IPageElement* element, uint32_t* fieldType, InputType* inputType) {
  if (!fieldType || !inputType) return E_POINTER;
  *fieldType = 0;
  *inputType = InputType::None;
  if (!element) {
    KV_TRACE_ERROR(kTraceId, 6);
    return E_INVALIDARG;
  }
  if (!store_) {
    KV_TRACE_ERROR(kTraceId, 7);
    return E_FAIL;
  }
  ElementType elementType = ElementType::Unset;
  InputType kind = InputType::None;
  ClassifyElementTag(element, &elementType, &kind);  // an unreadable tag is a missing one: no kind
  if (std::find(std::begin(kClassifiableKinds), std::end(kClassifiableKinds), kind) == std::end(kClassifiableKinds)) {
    KV_TRACE_ERROR(kTraceId, 8, static_cast<uint32_t>(kind));
    return E_FAIL;
  }

  RECT rect{};
  if (FAILED(element->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom))) rect = RECT{};
  bool sizeInRange = false;
  if (FAILED(textMatching_.IsRectSizeInRange(rect, &sizeInRange))) sizeInRange = false;

  TextFieldType text;
  if (kind != InputType::Image) {
    // Buttons show their caption whatever their size; other elements only when they have a label's.
    const bool rendered = sizeInRange || kind == InputType::Submit || kind == InputType::Button;
    text = MatchElementText(textMatching_, store_, element, rendered);
  }
  // A pattern's type goes out as found unless the word or an attribute names a click action.
  uint32_t type = text.pattern;
  uint32_t word = text.word;
  if (NormalizeClickFieldType(word)) {
    type = word;
  } else {
    for (const char16_t* attribute : kTypedAttributes) {
      if (kind != InputType::Image && std::u16string_view(attribute) == u"src") continue;  // names images only
      if (const uint32_t found = MatchAttributeFieldType(element, attribute)) {
        type = found;
        break;
      }
    }
  }
  if (type != 0 && kind == InputType::None) kind = InputType::EventObject;
  *fieldType = type;
  *inputType = kind;
  return S_OK;
}

uint32_t CElementClassifier::MatchAttributeFieldType(IPageElement* element, const char16_t* attributeName) {
  if (!element || !attributeName || !store_) return 0;
  CComBSTR value = ReadAttribute(element, attributeName);
  if (value.IsEmpty()) return 0;
  if (WideStartsWithIgnoreCase(attributeName, u"src")) {
    CComBSTR imageName;
    if (SUCCEEDED(CTextMatching::ExtractImageName(value, &imageName))) value = std::move(imageName);
    if (value.IsEmpty()) return 0;
  }
  uint32_t type = LookupWord(store_, value);
  if (NormalizeClickFieldType(type)) return type;
  CComBSTR stripped;
  if (FAILED(CTextMatching::StripControlPrefix(value, &stripped)) || stripped.IsEmpty()) return 0;
  type = LookupWord(store_, stripped);
  return NormalizeClickFieldType(type) ? type : 0;
}

bool CElementClassifier::IsSignificantFieldType(uint32_t fieldType) {
  if (nonSignificant_.empty()) {
    // Filled aside and swapped in, so that a failed fill leaves the set empty for the next call
    // rather than half a table.
    const bool filled = RunGuardedVoid(kTraceId, 9, [&] {
      std::set<uint32_t> table(std::begin(kNonSignificantFieldTypes), std::end(kNonSignificantFieldTypes));
      nonSignificant_.swap(table);
    });
    if (!filled) return false;
  }
  return nonSignificant_.count(fieldType) == 0;
}
