/*
 * Turns a length-prefixed text reply into forms, field sets, inputs and text elements on a
 * CFormResultsImpl. The ChromeReply functions each read one field at a position and hand back the
 * place to go on from, or kRefused, which the callers turn into a failure. Parse deals with error
 * words, version and languages, then passes the body to ParseElementRecord and, unless a
 * preference flag forbids it, to ParseTextRecord. Initialize has to come first, because Parse
 * fails without the preferences it stores. The version found by Parse is kept in the object and
 * decides how label entries are read later.
 */
#include "engine/detection/ChromeResultParser.h"

#include <limits>
#include <string>

#include "framework/CatchConvention.h"
#include "engine/detection/FormResultsImpl.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldSetGroupImpl.h"
#include "engine/model/FormImpl.h"
#include "engine/model/InputElementImpl.h"
#include "engine/model/NameValueCollectionImpl.h"
#include "engine/model/RulesEngine.h"
#include "engine/model/TextElementImpl.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A3E71C52-49D8-4B06-8F1A-6C25D90B7E34");
constexpr std::u16string_view kSeparator = u"#!#";
// Added to a position after each number or text to step over the separator: for "12#!#" at 0 the
// head is two characters long and the next field starts at 5.
constexpr int64_t kSeparatorLength = 3;
constexpr uint32_t kFlagNoTextRecord = 0x10000;
constexpr uint32_t kFlagReadingOrder = 0x80;
constexpr uint32_t kRulePartFieldFound = 3;
constexpr uint32_t kSelectInput = 12;
constexpr uint32_t kFormElement = 16;
constexpr uint32_t kFieldSetElement = 18;
constexpr uint32_t kLabelElement = 1;

using ChromeReply::kRefused;

// The position just past the last character is allowed, so a field may end exactly where the text
// does. Code that reads a character at the position needs the stricter test in ReadLengthPrefix.
bool Within(std::u16string_view text, int64_t pos) { return pos >= 0 && pos <= static_cast<int64_t>(text.size()); }

// A decimal number as a prefix is read: leading blanks, a sign, digits up to the first other
// character (none read as 0). False when the value does not fit 32 bits, signed or unsigned.
bool ReadDecimal(std::u16string_view text, int64_t* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t number = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    number = number * 10 + (text[i] - u'0');
    // Testing after each digit keeps the 64-bit number from overflowing however many digits
    // follow.
    if (number > int64_t{std::numeric_limits<uint32_t>::max()}) return false;
  }
  *value = negative ? -number : number;
  // Only the negative side is left to test: -2147483648 passes and -2147483649 does not, while
  // positive values up to 4294967295 are accepted. Callers that need a signed 32-bit value must
  // check the upper end themselves.
  return *value >= int64_t{std::numeric_limits<int32_t>::min()};
}


bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ToLowerWide(text[i]) != ToLowerWide(prefix[i])) return false;
  return true;
}

// The text before the first '#' or '!' from `pos`.
std::u16string_view FieldHead(std::u16string_view text, int64_t pos) {
  // The position must lie within the text, or substr throws; the callers check that beforehand.
  const std::u16string_view rest = text.substr(static_cast<size_t>(pos));
  // When neither character occurs, find_first_of gives npos, the largest size, and the minimum
  // becomes the whole rest.
  return rest.substr(0, std::min(rest.size(), rest.find_first_of(u"#!")));
}

// The start is the position after the length prefix, where the header begins. The length runs from
// there to the end of the entry's last field and leaves out the separator that closes the entry.
struct EntryHead {
  int64_t start = 0;
  int64_t length = 0;
  uint32_t elementType = 0;
  uint32_t inputType = 0;
  RECT rect{};
};

// An entry's length prefix (1 to the record's length) and its header.
int64_t ReadEntryHead(std::u16string_view text, int64_t pos, int64_t recordLength, EntryHead& head);

}  // namespace

namespace ChromeReply {

// Returns the position after the number and its separator: "5#!#hello#!#" at 0 gives the value 5
// and the position 4. On refusal the value stays 0.
int64_t ReadLengthPrefix(std::u16string_view text, int64_t pos, int64_t* value) {
  if (value) *value = 0;
  if (!value || pos < 0 || pos >= static_cast<int64_t>(text.size())) return kRefused;
  const std::u16string_view rest = text.substr(static_cast<size_t>(pos));
  // Without this test a missing number would be read as 0, since ReadDecimal accepts an empty
  // head.
  if (rest.front() == u'#') return kRefused;
  const size_t hash = rest.find(u'#');
  if (hash == std::u16string_view::npos || hash > kPrefixLimit) return kRefused;
  const std::u16string_view head = FieldHead(text, pos);
  const int64_t next = pos + static_cast<int64_t>(head.size()) + kSeparatorLength;
  if (!Within(text, next)) return kRefused;
  int64_t number = 0;
  if (!ReadDecimal(head, &number) || number < 0) return kRefused;  // a negative length would run backwards
  *value = number;
  return next;
}

// Reports through pos as well as the result: it moves past the string or becomes kRefused. A call
// that starts with kRefused leaves it so, which lets callers read several fields and test pos
// afterwards.
HRESULT ReadString(std::u16string_view text, int64_t& pos, CComBSTR& out) {
  out.Empty();
  if (pos == kRefused) return E_INVALIDARG;
  int64_t length = 0;
  const int64_t start = ReadLengthPrefix(text, pos, &length);
  if (start == kRefused || length < 0) {
    pos = kRefused;
    return E_FAIL;
  }
  // An empty string is its prefix alone, with no second separator: "0#!#" takes 4 characters,
  // while "2#!#ab#!#" takes 9. S_FALSE therefore means a valid empty field.
  if (length == 0) {
    pos = start;
    return S_FALSE;
  }
  // The length is at most 4294967295, so this 64-bit sum cannot overflow before the range check.
  const int64_t next = start + length + kSeparatorLength;
  if (!Within(text, next)) {
    pos = kRefused;
    return E_FAIL;
  }
  out = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  if (!out) return E_OUTOFMEMORY;
  pos = next;
  return S_OK;
}

// Reads two type numbers and four edges. In "{3,12},{10,20,110,40}#!#" the middle "},{" is at 5,
// so the types are the 4 characters from 1 and the edges the 12 characters from 8; the head has 21
// characters and the next field starts 24 further on. The outputs get their values only after the
// last check.
int64_t ParseElementHeader(std::u16string_view text, int64_t pos, uint32_t* elementType, uint32_t* inputType,
                           RECT* rect) {
  if (elementType) *elementType = 0;
  if (inputType) *inputType = 0;
  if (!elementType || !inputType || !rect || !Within(text, pos)) return kRefused;
  const std::u16string_view rest = text.substr(static_cast<size_t>(pos));
  const size_t hash = rest.find(u'#');
  if (hash == std::u16string_view::npos || hash > kHeaderLimit) return kRefused;
  const std::u16string_view head = FieldHead(text, pos);
  const size_t i = head.find(u"},{");
  if (i == std::u16string_view::npos || i == 0) return kRefused;
  // The search starts past the brace at i, which would otherwise be found again as the closing
  // one.
  const size_t j = head.find(u'}', i + 2);
  if (j == std::u16string_view::npos || j < i + 3) return kRefused;
  const std::vector<std::u16string_view> types = SplitSkippingEmpty(head.substr(1, i - 1), u',');
  const std::vector<std::u16string_view> edges = SplitSkippingEmpty(head.substr(i + 3, j - i - 3), u',');
  if (types.size() != 2 || edges.size() != 4) return kRefused;
  int64_t numbers[6] = {};
  for (size_t n = 0; n < 2; ++n)
    if (!ReadDecimal(types[n], &numbers[n]) || numbers[n] < 0) return kRefused;
  // Edges may be negative, unlike the types. The upper limit is needed because ReadDecimal lets
  // unsigned values through that would not fit a LONG.
  for (size_t n = 0; n < 4; ++n)
    if (!ReadDecimal(edges[n], &numbers[2 + n]) || numbers[2 + n] > std::numeric_limits<LONG>::max())
      return kRefused;
  const int64_t next = pos + static_cast<int64_t>(head.size()) + kSeparatorLength;
  if (!Within(text, next)) return kRefused;
  *elementType = static_cast<uint32_t>(numbers[0]);
  *inputType = static_cast<uint32_t>(numbers[1]);
  *rect = RECT{static_cast<LONG>(numbers[2]), static_cast<LONG>(numbers[3]), static_cast<LONG>(numbers[4]),
               static_cast<LONG>(numbers[5])};
  return next;
}

int64_t ParseProperties(std::u16string_view text, int64_t pos, CComPtr<INameValueCollection>& out) {
  out.Reset();
  int64_t count = 0, length = 0;
  pos = ReadLengthPrefix(text, pos, &count);
  if (pos == kRefused || count <= 0) return kRefused;
  pos = ReadLengthPrefix(text, pos, &length);
  // Two enclosing quotes and at least one character between them; the body below is cut out on
  // that assumption.
  if (pos == kRefused || length < 3) return kRefused;
  const int64_t next = pos + length + kSeparatorLength;
  if (!Within(text, next)) return kRefused;
  // Drops the outer quotes so that each inner pair has the same shape. The 19 characters
  // "id":"a","name":"b" become the 17 characters id":"a","name":"b, which split at "," into id":"a
  // and name":"b.
  const std::u16string_view body = text.substr(static_cast<size_t>(pos) + 1, static_cast<size_t>(length) - 2);
  std::vector<NameValuePair> pairs;
  constexpr std::u16string_view kPairSeparator = u"\",\"";
  constexpr std::u16string_view kNameEnd = u"\":\"";
  size_t start = 0;
  // Ends because the last piece sets end to the body's size, which puts start beyond it.
  while (start <= body.size()) {
    size_t end = body.find(kPairSeparator, start);
    if (end == std::u16string_view::npos) end = body.size();
    const std::u16string_view piece = body.substr(start, end - start);
    // Splits at the first match, so a value may itself contain the same three characters.
    const size_t colon = piece.find(kNameEnd);
    if (!piece.empty() && colon != std::u16string_view::npos)
      pairs.emplace_back(piece.substr(0, colon), piece.substr(colon + kNameEnd.size()));
    start = end + kPairSeparator.size();
  }
  if (FAILED(CreateNameValueCollection(std::move(pairs), out.Put())) || !out) return kRefused;
  return next;
}

int64_t ParseOptions(std::u16string_view text, int64_t pos, CComPtr<CStringCollection>& out) {
  out.Reset();
  int64_t length = 0, count = 0;
  const int64_t start = ReadLengthPrefix(text, pos, &length);
  if (start == kRefused || length < 1) return kRefused;
  const int64_t end = start + length;
  if (!Within(text, end + kSeparatorLength)) return kRefused;
  // Cutting the text at the field's end keeps the count's prefix from being read out of whatever
  // follows. The length covers both that prefix and the options.
  const std::u16string_view field = text.substr(0, static_cast<size_t>(end));
  const int64_t optionStart = ReadLengthPrefix(field, start, &count);
  if (optionStart == kRefused || count < 0) return kRefused;
  // No options: out stays null, and ParseElementRecord then sets none on the input.
  if (count == 0) return Within(text, optionStart + kSeparatorLength) ? optionStart + kSeparatorLength : kRefused;
  if (end - optionStart < 1) return kRefused;
  std::u16string options(field.substr(static_cast<size_t>(optionStart)));
  options = ToLowerWide(options.size() >= 2 ? std::u16string_view(options).substr(1, options.size() - 2)
                                            : std::u16string_view());
  std::vector<std::u16string> items;
  size_t i = 0;
  // Splits at quotes and colons, skips empty pieces and stops at the announced count. With a count
  // of 2, "Red":"Blue" has become red":"blue by now and yields red and blue.
  while (i < options.size() && items.size() < static_cast<uint64_t>(count)) {
    const size_t pieceEnd = std::min(options.size(), options.find_first_of(u"\":", i));
    if (pieceEnd > i) items.emplace_back(options.substr(i, pieceEnd - i));
    i = pieceEnd + 1;
  }
  if (FAILED(CreateStringCollection(items, out)) || !out) return kRefused;
  return end + kSeparatorLength;
}

// Unlike its neighbours this returns the number of characters used, not a position, and Parse adds
// it to its own. "lang:en;fr#!#" gives 13: 5 for the tag, 5 for the names and 3 for the separator.
int64_t ParseLanguages(std::u16string_view text, int64_t pos, CComPtr<CStringCollection>& out) {
  out.Reset();
  if (!Within(text, pos)) return kRefused;
  const std::u16string_view rest = text.substr(static_cast<size_t>(pos));
  // The tag is optional: without it the collection is empty, nothing is consumed and the body
  // prefix is read from the same position.
  if (!StartsWithIgnoreCase(rest, u"lang:")) {
    if (FAILED(CreateStringCollection({}, out))) return kRefused;
    return 0;
  }
  const std::u16string_view names = FieldHead(text, pos + 5);
  const int64_t consumed = 5 + static_cast<int64_t>(names.size()) + kSeparatorLength;
  if (!Within(text, pos + consumed) || names.size() == rest.size() - 5) return kRefused;
  if (names.empty()) return consumed;
  std::vector<std::u16string> items;
  for (std::u16string_view name : SplitSkippingEmpty(names, u';')) items.emplace_back(name);
  if (FAILED(CreateStringCollection(items, out)) || !out) return kRefused;
  return consumed;
}

}  // namespace ChromeReply

namespace {

// Returns the position after the header, where the entry's own fields begin. The caller keeps
// head.start to compare the characters it has read with the announced length.
int64_t ReadEntryHead(std::u16string_view text, int64_t pos, int64_t recordLength, EntryHead& head) {
  head.start = ChromeReply::ReadLengthPrefix(text, pos, &head.length);
  if (head.start == kRefused || head.length <= 0 || head.length > recordLength) return kRefused;
  return ChromeReply::ParseElementHeader(text, head.start, &head.elementType, &head.inputType, &head.rect);
}

}  // namespace

CChromeResultParser::~CChromeResultParser() {
  preferences_.Reset();
  rulesDataStore_.Reset();
  engine_ = nullptr;
}

HRESULT CChromeResultParser::Initialize(IReplyParserOwner* engine, IRulesDataStore* store) {
  if (!engine || !store) return E_INVALIDARG;
  IParsePreferences* preferences = engine->ReplyParsePreferences();
  if (!preferences) return E_FAIL;
  engine_ = engine;
  rulesDataStore_ = store;
  preferences_ = preferences;
  // The members are set before this call, and Parse tests only preferences_, so the caller has to
  // heed the result.
  return textMatching_.Init(preferences);
}

// Empty input, a failed normalization and a text that normalizes to nothing all give an empty
// string, which callers treat as no text.
CComBSTR CChromeResultParser::NormalizedLower(const CComBSTR& text) {
  CComBSTR normalized;
  if (text.IsEmpty() || FAILED(textMatching_.NormalizeText(text, &normalized)) || normalized.IsEmpty()) return {};
  return CComBSTR(ToLowerWide(normalized.View()));
}

HRESULT CChromeResultParser::Parse(CFormResultsImpl* results, const char16_t* text, uint8_t recordsOnly) {
  if (!preferences_ || !results || !text) return E_FAIL;
  const std::u16string_view reply(text);
  for (auto [marker, code] : {std::pair{u"E_FAIL", E_FAIL}, {u"E_ABORT", E_ABORT}, {u"E_INVALIDARG", E_INVALIDARG}})
    if (reply.starts_with(marker)) return code;
  int64_t pos = 0;
  // Unlike the words above, a timeout does not end the parse: the results are marked, the word's
  // 10 characters are skipped and what follows is read as usual.
  if (reply.starts_with(u"E_TIMEDOUT")) {
    results->SetTimedOut(true);
    pos = 10;
  }
  const std::u16string_view rest = reply.substr(static_cast<size_t>(pos));
  // Decides whether label entries in the text record carry an extra string. Replies with records
  // only have no version in front and are read as 2.1.
  version21_ = (StartsWithIgnoreCase(rest, u"v2.1") || recordsOnly) ? 1 : 0;
  if (!recordsOnly && (StartsWithIgnoreCase(rest, u"v2.1") || StartsWithIgnoreCase(rest, u"v2.0"))) {
    pos += 4;
    CComPtr<CStringCollection> languages;
    const int64_t consumed = ChromeReply::ParseLanguages(reply, pos, languages);
    if (consumed == kRefused) return E_FAIL;
    pos += consumed;
    results->SetLanguages(languages.Get());
  }
  int64_t bodyLength = 0;
  const int64_t s1 = ChromeReply::ReadLengthPrefix(reply, pos, &bodyLength);
  // The body may end exactly with the reply; no separator is required after it.
  if (s1 == kRefused || bodyLength < 0 || !Within(reply, s1 + bodyLength)) return E_FAIL;
  const int64_t bodyEnd = s1 + bodyLength;
  const HRESULT elements = ParseElementRecord(results, reply, s1, bodyEnd);
  if (FAILED(elements)) return elements;
  uint32_t flags = 0;
  preferences_->GetFlags(&flags);
  if (flags & kFlagNoTextRecord) return elements;
  int64_t elementLength = 0;
  // Reads the element record's prefix a second time to find its end, since the text record follows
  // it directly.
  const int64_t afterPrefix = ChromeReply::ReadLengthPrefix(reply.substr(0, static_cast<size_t>(bodyEnd)), s1,
                                                           &elementLength);
  if (afterPrefix == kRefused || elementLength < 0) return elements;
  // If the element record fills the whole body, start equals end and this returns E_INVALIDARG, so
  // a reply without a text record needs the flag tested above.
  return ParseTextRecord(results, reply, afterPrefix + elementLength, bodyEnd);
}

HRESULT CChromeResultParser::ParseElementRecord(CFormResultsImpl* results, std::u16string_view reply, int64_t start,
                                                int64_t end) {
  if (!results || start < 0 || start >= end || end > static_cast<int64_t>(reply.size())) return E_INVALIDARG;
  if (!engine_ || !preferences_) return E_FAIL;
  CComPtr<IPageDocument> document;
  if (FAILED(results->GetDocument(document.Put())) || !document) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 1, [&]() -> HRESULT {
    // Field sets that come before the first form entry are added to the page form, if there is
    // one.
    CComPtr<CFormImpl> current = results->PageForm();
    CComPtr<IRulesEngine> rules;
    // A rules engine is optional: without one, no field is announced and none is rejected.
    if (FAILED(preferences_->GetSiteRulesEngine(rules.Put()))) rules.Reset();
    IRulesEnginePasses* passes = RulesEnginePassesOf(rules.Get());
    const bool fieldFound = passes && passes->HasRulePart(kRulePartFieldFound);
    if (fieldFound) rules->Run(document.Get(), rulesDataStore_.Get());  // its result is not looked at
    uint32_t flags = 0;
    preferences_->GetFlags(&flags);
    const uint8_t readingOrder = (flags & kFlagReadingOrder) ? 1 : 0;

    std::u16string_view text = reply.substr(0, static_cast<size_t>(end));
    int64_t recordLength = 0, count = 0;
    int64_t pos = ChromeReply::ReadLengthPrefix(text, start, &recordLength);
    if (pos == kRefused || recordLength < 0 || pos + recordLength > end) return E_FAIL;
    const int64_t recordEnd = pos + recordLength;
    text = text.substr(0, static_cast<size_t>(recordEnd));  // no field reaches past its record
    pos = ChromeReply::ReadLengthPrefix(text, pos, &count);
    if (pos == kRefused || count < 0) return E_FAIL;

    int64_t read = 0;
    // Both counters advance on continue too, so a rejected field still counts as read and later
    // elements keep the index of their place in the reply.
    for (uint32_t i = 0; read < count && pos < recordEnd; ++i, ++read) {
      EntryHead head;
      pos = ReadEntryHead(text, pos, recordLength, head);
      if (pos == kRefused) return E_FAIL;
      const auto [entryStart, entryLength, elementType, inputType, rect] = head;
      CComPtr<INameValueCollection> properties;
      pos = ChromeReply::ParseProperties(text, pos, properties);
      if (pos == kRefused) return E_FAIL;
      CComPtr<CStringCollection> options;
      CComBSTR elementText, identifier;
      // A select entry carries its options where other entries carry their text, so the wrong
      // branch would misread the rest of the entry.
      if (inputType == kSelectInput) {
        pos = ChromeReply::ParseOptions(text, pos, options);
        if (pos == kRefused) return E_FAIL;
      } else {
        // The result is ignored on purpose: an empty text is valid, and a damaged one shows in
        // pos.
        ChromeReply::ReadString(text, pos, elementText);
        if (pos == kRefused) return E_FAIL;
        elementText = NormalizedLower(elementText);
      }
      ChromeReply::ReadString(text, pos, identifier);
      // Checked before anything is made, so that a damaged entry leaves nothing behind.
      if (pos == kRefused || pos - entryStart != entryLength + kSeparatorLength) return E_FAIL;

      HRESULT hr = S_OK;
      if (elementType == kFormElement) {
        CComPtr<CFormImpl> form = CreateFrameworkObject<CFormImpl>();
        if (!form) return E_OUTOFMEMORY;
        form->SetAttributes(properties.Get());
        form->SetRect(rect);
        form->SetPreferences(preferences_.Get());
        form->SetPageDocument(document.Get());
        form->SetIndex(static_cast<int32_t>(i));
        if (FAILED(hr = results->AddForm(form.Get()))) return hr;
        // From here on, field set entries belong to this form. It becomes current only after the
        // results have accepted it.
        current = form;
        if (FAILED(hr = form->AddFieldSet(kNoRect, readingOrder, nullptr))) return hr;
      } else if (elementType == kFieldSetElement) {
        // A field set needs a form to hold it, so one with neither a page form nor an earlier form
        // entry fails the whole parse.
        if (!current) return E_FAIL;
        CComPtr<CFieldSetGroupImpl> group = CreateFrameworkObject<CFieldSetGroupImpl>(rect, nullptr, readingOrder);
        if (!group) return E_OUTOFMEMORY;
        group->SetAttributes(properties.Get());
        group->SetElementIndex(i);
        if (FAILED(hr = current->AddGroup(group.Get()))) return hr;
      } else {
        const bool notified = elementType == static_cast<uint32_t>(ElementType::Input) ||
                              elementType == static_cast<uint32_t>(ElementType::Button) ||
                              elementType == static_cast<uint32_t>(ElementType::Select);
        // Only E_ABORT drops the field; with other results, failures included, the input is still
        // made.
        if (fieldFound && notified &&
            passes->NotifyFieldFound(i, static_cast<int32_t>(elementType), static_cast<int32_t>(inputType)) == E_ABORT)
          continue;  // the page script rejected the field
        CComPtr<CInputElementImpl> input;
        if (FAILED(hr = CreateInputElement(inputType, elementType, input)) || !input)
          return FAILED(hr) ? hr : E_OUTOFMEMORY;
        input->SetPageDocument(document.Get());
        input->SetAttributes(properties.Get());
        if (options) input->SetOptions(options.Get());
        input->SetRect(rect);
        input->SetIndex(static_cast<int32_t>(i));
        // An empty identifier is replaced by an empty literal, so SetId does not receive a null
        // pointer.
        if (FAILED(hr = input->SetId(identifier ? identifier.m_str : u"")) ||
            FAILED(hr = input->SetText(elementText.m_str)))
          return hr;
        if (FAILED(hr = results->AddInputElement(rect, input.Get()))) return hr;
      }
    }
    // A record that ends before its announced count is a failure, but the elements added so far
    // stay in the results.
    return read < count ? E_FAIL : S_OK;
  });
}

HRESULT CChromeResultParser::ParseTextRecord(CFormResultsImpl* results, std::u16string_view reply, int64_t start,
                                             int64_t end) {
  if (!results || start < 0 || start >= end || end > static_cast<int64_t>(reply.size())) return E_INVALIDARG;
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    const std::u16string_view text = reply.substr(0, static_cast<size_t>(end));
    int64_t recordLength = 0, count = 0;
    int64_t pos = ChromeReply::ReadLengthPrefix(text, start, &recordLength);
    // A missing or empty text record gives S_FALSE, which counts as success, so the elements
    // already read remain usable.
    if (pos == kRefused || recordLength <= 0) return S_FALSE;
    pos = ChromeReply::ReadLengthPrefix(text, pos, &count);
    if (pos == kRefused || count <= 0) return S_FALSE;
    int64_t read = 0;
    for (; read < count && pos < end; ++read) {
      EntryHead head;
      pos = ReadEntryHead(text, pos, recordLength, head);
      if (pos == kRefused) return E_FAIL;
      const auto [entryStart, entryLength, elementType, inputType, rect] = head;
      CComBSTR rawText, forText;
      ChromeReply::ReadString(text, pos, rawText);
      if (pos == kRefused) return E_FAIL;
      // Must match the version the reply was written in: reading this string when it is absent, or
      // skipping it when present, breaks the length check below.
      if (version21_ && elementType == kLabelElement) {
        ChromeReply::ReadString(text, pos, forText);
        if (pos == kRefused) return E_FAIL;
        forText = NormalizedLower(forText);
      }
      // Compares what was read with the announced length plus the closing separator, so one
      // misread entry stops the parse instead of shifting the ones after it.
      if (pos - entryStart != entryLength + kSeparatorLength) return E_FAIL;
      const CComBSTR label = NormalizedLower(rawText);
      if (label.IsEmpty()) continue;  // nothing to match: no element
      CComPtr<CTextElementImpl> element;
      if (FAILED(CTextElementImpl::Create(elementType, rect, label, element)) || !element) return E_FAIL;
      if (!forText.IsEmpty()) element->SetForText(forText);
      if (FAILED(results->AddTextElement(rect, element.Get()))) return E_FAIL;
    }
    return read < count ? E_FAIL : S_OK;
  });
}
