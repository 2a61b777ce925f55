/*
 * Runs a page description through the module's detection engine and reports the forms it found.
 * The three public functions share RunDetection: it builds the page document, gets preferences and
 * an engine from the service, detects directly or, for Chrome, through the companion extension,
 * and receives the results in a callback object. The results are first turned into JSON; the
 * plain-text printers read that JSON and not the engine's objects, so both outputs show the same
 * values. AnalyzePage prints one page, AnalyzeFolder one JSON line per page, and UseDetectedPage
 * hands the live document and results to a callback.
 */
#include "tools/kivora-host/PageAnalysis.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/detection/DetectionEngine.h"
#include "platform/host/BrowserHostInfo.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/FieldSetGroup.h"
#include "engine/model/Form.h"
#include "engine/model/HorizontalInputGroup.h"
#include "engine/model/FormResults.h"
#include "platform/win32/Format.h"
#include "engine/model/InputElement.h"
#include "platform/page/CompanionExtension.h"
#include "platform/page/PageDocument.h"
#include "engine/rules/NumberCollection.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/StringCollection.h"
#include "platform/win32/TextConvert.h"
#include "engine/model/TextElement.h"
#include "tools/kivora-host/HostCallback.h"
#include "tools/kivora-host/SiteRulePrinter.h"
#include "tools/kivora-host/SubmitWatch.h"

namespace {

constexpr UINT kSourceId = 1;

// The position is the engine's input type number, so the order is fixed: 3 is "password" and 12 is
// "select". InputJson writes "unknown" for a number past the end.
const char* const kInputTypeNames[] = {"none",   "text",  "textarea", "password", "submit", "image",  "button",
                                       "checkbox", "radio", "reset",  "file",     "hidden", "select", "clickable"};

// What an input does in a login or change-password form, by its role number.
const char* const kLoginRoleNames[] = {"none",
                                       "user name",
                                       "password",
                                       "companion field",
                                       "login submit button",
                                       "new password",
                                       "change-password submit button",
                                       "current password",
                                       "user name of a change-password form",
                                       "confirmation or additional password"};

// What the field data types mean, where the engine gives them a meaning of its own.
struct FieldTypeMeaning {
  uint32_t fieldType;
  const char* meaning;
};
// Looked up by number and not by position, since the numbers have gaps. Several numbers may share
// a meaning, as 6, 7 and 8 do, so the text cannot be turned back into a type.
constexpr FieldTypeMeaning kFieldTypeMeanings[] = {
    {0, "none"}, {1, "user name"}, {2, "password"}, {3, "password-like text"}, {6, "action"}, {7, "action"},
    {8, "action"}, {10, "e-mail address"}, {11, "e-mail address kind"}, {12, "e-mail address kind"}, {13, "name"},
    {14, "first name"}, {15, "last name"}, {16, "middle name"}, {17, "name prefix"}, {18, "name suffix"},
    {19, "phonetic name"}, {20, "phonetic first name"}, {21, "phonetic last name"}, {22, "phonetic middle name"},
    {23, "romanised name"}, {24, "romanised first name"}, {25, "romanised last name"},
    {26, "romanised middle name"}, {27, "social security number"}, {28, "first line"}, {29, "second line"},
    {30, "third line"}, {36, "ZIP code"}, {48, "birth date"}, {49, "birth day"}, {50, "birth month"},
    {51, "birth year"}, {52, "date"}, {53, "day"}, {54, "month"}, {55, "year"}, {56, "account number"},
    {59, "phone country code"}, {60, "phone area code"}, {61, "phone extension"}, {62, "phone number"},
    {63, "work phone number"}, {64, "work fax number"}, {65, "home phone number"}, {66, "fax number"},
    {67, "cell phone number"}, {70, "gender"}, {71, "card"}, {74, "card payment method"}, {75, "card number"},
    {76, "card expiry date"}, {77, "card expiry month"}, {78, "card expiry year"}, {79, "card-form twin"},
    {80, "card start date"}, {81, "card start month"}, {82, "card start year"}, {88, "e-mail domain kind"},
    {98, "twin outside card forms"}, {102, "e-mail domain"}, {103, "action"}, {104, "no match"}, {105, "action"},
    {124, "not a field"}, {155, "first gender value"}, {156, "second gender value"}, {157, "action"},
    {159, "action"}, {160, "action"}, {161, "action"},
};

// Empty for a field type without a meaning of its own.
std::string FieldTypeName(uint32_t fieldType) {
  // 75 gives "card number"; 4 is not in the table and gives an empty string, which FieldTypeLine
  // then leaves out.
  for (const FieldTypeMeaning& entry : kFieldTypeMeanings)
    if (entry.fieldType == fieldType) return entry.meaning;
  return {};
}

// The category's text as the engine's statistics write it.
std::string CategoryText(uint32_t category) {
  // Zero has no bit set and would match no name below, so it gets its own word.
  if (category == 0) return "Invalid";
  std::string text;
  // The category is a set of bits, and the names of the matching ones are joined with commas in
  // the table's order. A bit without a name adds nothing, so the number is reported beside the
  // text.
  for (const VocabularyName& name : kPageCategoryNames) {
    if (!(category & name.value)) continue;
    if (!text.empty()) text += ", ";
    text += Utf16ToUtf8(name.name);
  }
  return text;
}

// The module's callback for the results; the host keeps the last results it was given.
class CResultSink final : public CHostCallback<IDetectionResultSink> {
 public:
  // Each call replaces the results kept before. RunDetection takes them out of the sink after the
  // detection call has returned.
  HRESULT OnDetectionResults(IFormResults* results) override {
    results_ = results;
    return S_OK;
  }
  CComPtr<IFormResults> results_;
};

// Takes over the string: it is attached to an owner that frees it on return. Callers pass a BSTR
// they own and must not use or free it afterwards.
std::string Text(BSTR text) {
  CComBSTR owner;
  owner.Attach(text);
  return Utf16ToUtf8(owner.View());
}

// Copies a collection into a vector of the wanted interface. A null collection or a failed count
// gives an empty vector.
template <class I>
std::vector<CComPtr<I>> Members(IElementCollection* collection) {
  std::vector<CComPtr<I>> out;
  uint32_t count = 0;
  if (!collection || FAILED(collection->Count(&count))) return out;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(collection->Item(i, item.Put()))) continue;
    // An item that cannot be read or does not offer the interface is left out, so a position in
    // the vector need not be the item's position in the collection.
    if (CComPtr<I> member = QueryAs<I>(item.Get())) out.push_back(member);
  }
  return out;
}

// The edges are always left, top, right, bottom, and RectText reads them back by these positions.
Json::Value RectJson(const RECT& r) {
  Json::Value out(Json::arrayValue);
  for (LONG edge : {r.left, r.top, r.right, r.bottom}) out.append(static_cast<Json::Int>(edge));
  return out;
}

// A null element, a failed read and an empty attribute all give an empty string, so callers can
// pass on an element they failed to get.
std::string ElementAttribute(IPageElement* element, const char16_t* name) {
  BSTR value = nullptr;
  if (!element || FAILED(element->GetAttribute(name, &value))) return {};
  return Text(value);
}

// The texts of a form's text elements.
Json::Value CollectTexts(IForm* form) {
  // Made as an array from the start, so a form without texts shows [] in the JSON and not null.
  Json::Value texts(Json::arrayValue);
  CComPtr<IElementCollection> collection;
  if (FAILED(form->GetTextElements(collection.Put()))) return texts;
  for (const CComPtr<ITextElement>& text : Members<ITextElement>(collection.Get())) {
    BSTR value = nullptr;
    text->GetText(&value);
    texts.append(Text(value));
  }
  return texts;
}

// The role starts at 0, so an input that does not report one shows as "none". There are ten names,
// for 0 to 9; from 10 on the name is "unknown" while the number is still written.
void AddLoginRole(IInputElement* input, Json::Value& out) {
  uint32_t role = 0;
  input->GetRole(&role);
  out["loginRole"] = role;
  out["loginRoleName"] = role < std::size(kLoginRoleNames) ? kLoginRoleNames[role] : "unknown";
}

// Reads the two members AddLoginRole wrote; a password input gives " role 2 (password)".
std::string LoginRoleText(const Json::Value& input) {
  return FormatNarrow(" role %u (%s)", input["loginRole"].asUInt(), input["loginRoleName"].asString().c_str());
}

// What field mapping gave the input: its field type and the label that typed it, with the label's
// position code.
void AddFieldMapping(IInputElement* input, Json::Value& out) {
  // Both start at 0, which reads as field type "none" and label position 0 when the input gives no
  // answer.
  uint32_t fieldType = 0, labelPosition = 0;
  input->GetFieldType(&fieldType);
  input->GetLabelPosition(&labelPosition);
  out["fieldType"] = fieldType;
  out["fieldTypeName"] = FieldTypeName(fieldType);
  BSTR name = nullptr;
  out["label"] = SUCCEEDED(input->GetName(&name)) ? Text(name) : "";
  out["labelPosition"] = labelPosition;
}

// The input's part in a span (how many inputs its span holds, when it is the first) and the
// (type, separator) candidates its split label gave.
void AddSpans(IInputElement* input, Json::Value& out) {
  // Both numbers are the calls' return values; the optional out pointer is not used.
  out["spanCount"] = input->GetSpanCount(nullptr);
  out["spanGroupType"] = input->GetSpanGroupType(nullptr);
  // Set before the early return below, so the member is an array even for an input without
  // candidates, which is what SpanLine walks over.
  out["candidates"] = Json::Value(Json::arrayValue);
  CComPtr<INumberList> types;
  CComPtr<IStringCollection> separators;
  // The two lists belong together: entry i of one is the type and entry i of the other its
  // separator. With either list missing there are no pairs to report.
  if (FAILED(input->GetCandidateValues(types.Put(), separators.Put())) || !types || !separators) return;
  uint32_t count = 0;
  types->GetCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    Json::Value candidate;
    uint32_t type = 0;
    BSTR separator = nullptr;
    types->GetAt(i, &type);
    candidate["fieldType"] = type;
    // A type whose separator cannot be read is kept with an empty one, so the number of candidates
    // follows the type list.
    candidate["separator"] = SUCCEEDED(separators->GetAt(i, &separator)) ? Text(separator) : "";
    out["candidates"].append(candidate);
  }
}

// The element's id, else its name.
std::string InputName(IInputElement* input) {
  // Used where an input is only referred to, as in a span's list; an input with neither attribute
  // gives an empty string.
  CComPtr<IPageElement> element;
  if (FAILED(input->GetPageElement(element.Put()))) element.Reset();
  const std::string id = ElementAttribute(element.Get(), u"id");
  return id.empty() ? ElementAttribute(element.Get(), u"name") : id;
}

// The span groups field mapping recorded: the rows left in a form's field sets that carry a name.
Json::Value SpanGroupsJson(IForm* form) {
  // Goes down three levels: the form's field sets, the rows of each and the inputs of each row.
  // Field sets and rows are collections themselves, so Members serves at every level.
  Json::Value spans(Json::arrayValue);
  CComPtr<IElementCollection> fieldSets;
  if (FAILED(form->GetGroups(fieldSets.Put())) || !fieldSets) return spans;
  for (const CComPtr<IFieldSetGroup>& fieldSet : Members<IFieldSetGroup>(fieldSets.Get())) {
    for (const CComPtr<IHorizontalInputGroup>& row : Members<IHorizontalInputGroup>(fieldSet.Get())) {
      BSTR text = nullptr;
      const std::string name = SUCCEEDED(row->GetSpanName(&text)) ? Text(text) : "";
      // A row without a name is plain layout and not a recorded span.
      if (name.empty()) continue;
      Json::Value span;
      span["name"] = name;
      span["groupType"] = row->GetGroupType(nullptr);
      // Text has already freed the string this variable pointed to, so it is cleared before it is
      // handed out for the next one.
      text = nullptr;
      span["language"] = SUCCEEDED(row->GetLanguage(&text)) ? Text(text) : "";
      span["inputs"] = Json::Value(Json::arrayValue);
      for (const CComPtr<IInputElement>& input : Members<IInputElement>(row.Get()))
        span["inputs"].append(InputName(input.Get()));
      spans.append(span);
    }
  }
  return spans;
}

// Prints one line per span: its name, group type and language, then the names of its inputs in the
// row's order.
void PrintSpanGroups(const Json::Value& form) {
  for (const Json::Value& span : form["spans"]) {
    std::string line = "    span \"" + span["name"].asString() + "\" type " +
                       std::to_string(span["groupType"].asUInt()) + " language " + span["language"].asString() + ":";
    for (const Json::Value& input : span["inputs"]) line += " " + input.asString();
    std::printf("%s\n", line.c_str());
  }
}

// Gives an empty string for an input with no span count and no candidates. An input that opens a
// span of three of type 2 and has one candidate gives ' span 3 of type 2 candidate 50 "/"'.
std::string SpanLine(const Json::Value& input) {
  std::string line;
  if (input["spanCount"].asUInt() != 0)
    line += FormatNarrow(" span %u of type %u", input["spanCount"].asUInt(), input["spanGroupType"].asUInt());
  for (const Json::Value& candidate : input["candidates"])
    line += FormatNarrow(" candidate %u \"%s\"", candidate["fieldType"].asUInt(),
                         candidate["separator"].asString().c_str());
  return line;
}

// Writes both the number and its text, as the text alone can lose bits that have no name.
void AddCategory(IForm* form, Json::Value& out) {
  uint32_t category = 0;
  form->GetCategory(&category);
  out["category"] = category;
  out["categoryText"] = CategoryText(category);
}

// The form's group pattern (the shape its categorisation looked up) and the pattern values that
// were applied to it: property 1 a whole-form pattern's, 2 a login and 3 an other sub-pattern's.
void AddGroupPatterns(IForm* form, Json::Value& out) {
  // Reads one property of the form by its number; a failed read counts as empty.
  const auto property = [&](uint32_t id) {
    BSTR text = nullptr;
    return SUCCEEDED(form->GetProperty(id, &text)) ? Text(text) : std::string();
  };
  Json::Value patterns(Json::objectValue);
  patterns["group"] = property(4);
  // An object from the start, so a form without applied patterns shows {}. Only values that are
  // not empty are added, under the keys "1", "2" and "3", while the group is written even when
  // empty.
  patterns["properties"] = Json::Value(Json::objectValue);
  for (uint32_t id : {1u, 2u, 3u})
    if (std::string value = property(id); !value.empty()) patterns["properties"][std::to_string(id)] = value;
  out["patterns"] = patterns;
}

// Prints nothing at all for a form that has neither a group pattern nor applied properties.
void PrintGroupPatterns(const Json::Value& form) {
  const Json::Value& patterns = form["patterns"];
  if (!patterns["group"].asString().empty())
    std::printf("    group pattern %s\n", patterns["group"].asString().c_str());
  for (const std::string& id : patterns["properties"].getMemberNames())
    std::printf("    property %s = %s\n", id.c_str(), patterns["properties"][id].asString().c_str());
}

// The number is always shown; the meaning and the label appear only where there is one. Type 75
// with a label reads ' field type 75 card number label "Card" at 2', type 4 without one just "
// field type 4".
std::string FieldTypeLine(const Json::Value& input) {
  std::string line = " field type " + std::to_string(input["fieldType"].asUInt());
  if (!input["fieldTypeName"].asString().empty()) line += " " + input["fieldTypeName"].asString();
  if (!input["label"].asString().empty())
    line += " label \"" + input["label"].asString() + "\" at " + std::to_string(input["labelPosition"].asUInt());
  return line;
}

std::string CategoryLine(const Json::Value& form) {
  return ", category " + std::to_string(form["category"].asUInt()) + " " + form["categoryText"].asString();
}

// Gathers all that is reported of one input. Members added here reach the JSON output at once, but
// show in the plain text only when PrintForm or one of its line helpers reads them.
Json::Value InputJson(IInputElement* input) {
  Json::Value out;
  uint32_t inputType = 0;
  input->GetInputType(&inputType);
  CComPtr<IPageElement> element;
  // Without a page element the input is still listed, with an empty tag, id and name.
  if (FAILED(input->GetPageElement(element.Put()))) element.Reset();
  BSTR tag = nullptr;
  out["tag"] = element && SUCCEEDED(element->GetTagName(&tag)) ? Text(tag) : "";
  // The bound is checked because the number comes from the engine and may lie past the table's
  // end.
  out["type"] = inputType < std::size(kInputTypeNames) ? kInputTypeNames[inputType] : "unknown";
  const std::string id = ElementAttribute(element.Get(), u"id");
  out["id"] = id;
  out["name"] = ElementAttribute(element.Get(), u"name");
  AddFieldMapping(input, out);
  AddSpans(input, out);
  RECT rect{};
  input->GetRect(&rect);
  out["rect"] = RectJson(rect);
  AddLoginRole(input, out);
  return out;
}

// The form's place among the page's FORM elements in document order; -1 for the page form.
int FormIndex(IForm* form, CPageDocument& document) {
  // The result is also -1 when the form's element is not among the document's FORM elements.
  CComPtr<IPageElement> element;
  if (FAILED(form->GetPageElement(element.Put())) || !element) return -1;
  const std::vector<CPageElement*> forms = document.ElementsByTag(u"FORM");
  // Elements are compared by address, so the document's element is first converted to the
  // interface pointer that the form handed out. Both sides must be the same interface for the
  // addresses to be comparable.
  for (size_t i = 0; i < forms.size(); ++i)
    if (static_cast<IPageElement*>(forms[i]) == element.Get()) return static_cast<int>(i);
  return -1;
}

// `document`, when given, adds the form's place among its FORM elements.
Json::Value FormJson(IForm* form, CPageDocument* document) {
  Json::Value out;
  // Without a document the member is left out altogether, which differs from -1, a form that has
  // no FORM element.
  if (document) out["formIndex"] = FormIndex(form, *document);
  RECT rect{};
  form->GetRect(&rect);
  out["rect"] = RectJson(rect);
  for (const char16_t* name : {u"id", u"name"}) {
    BSTR value = nullptr;
    out[Utf16ToUtf8(name)] = SUCCEEDED(form->GetAttributeValue(name, &value)) ? Text(value) : "";
  }
  AddCategory(form, out);
  AddGroupPatterns(form, out);
  // Stays an empty array if the form's elements cannot be fetched; PrintForm takes its input count
  // from the array's size.
  out["inputs"] = Json::Value(Json::arrayValue);
  CComPtr<IElementCollection> inputs;
  if (SUCCEEDED(form->GetElements(inputs.Put())))
    for (const CComPtr<IInputElement>& input : Members<IInputElement>(inputs.Get()))
      out["inputs"].append(InputJson(input.Get()));
  out["spans"] = SpanGroupsJson(form);
  out["texts"] = CollectTexts(form);
  return out;
}

// A rectangle from (10,20) to (110,40) prints as [10,20,110,40].
std::string RectText(const Json::Value& rect) {
  return FormatNarrow("[%d,%d,%d,%d]", rect[0].asInt(), rect[1].asInt(), rect[2].asInt(), rect[3].asInt());
}

// The page-wide form holds every input again: for it only the count.
void PrintForm(const char* title, const Json::Value& form, bool withMembers) {
  // The id and name parts are temporary strings, and their c_str() pointers hold until printf has
  // returned. The page-wide form stops after this line.
  std::printf("  %s %s%s%s: %u inputs%s\n", title, RectText(form["rect"]).c_str(),
              form["id"].asString().empty() ? "" : (" id=" + form["id"].asString()).c_str(),
              form["name"].asString().empty() ? "" : (" name=" + form["name"].asString()).c_str(),
              form["inputs"].size(), CategoryLine(form).c_str());
  if (!withMembers) return;
  for (const Json::Value& input : form["inputs"]) {
    std::string line = "    " + input["tag"].asString() + " " + input["type"].asString();
    // One identifier per line is enough: the name stands in only when the id is empty.
    if (!input["id"].asString().empty()) line += " id=" + input["id"].asString();
    else if (!input["name"].asString().empty()) line += " name=" + input["name"].asString();
    line += " " + RectText(input["rect"]) + FieldTypeLine(input) + LoginRoleText(input) + SpanLine(input);
    std::printf("%s\n", line.c_str());
  }
  PrintGroupPatterns(form);
  PrintSpanGroups(form);
  for (const Json::Value& text : form["texts"]) std::printf("    text \"%s\"\n", text.asString().c_str());
}

// In Chrome the companion extension analyses the page and the engine reads its reply.
HRESULT DetectThroughExtension(CPageDocument& document, CCompanionExtension& extension, IDetectionEngine* engine,
                               IDetectionResultSink* sink, IParsePreferences* preferences) {
  // The page is made a Chrome page and the extension attached before the request is sent, since
  // the extension is what answers it.
  document.EnableChromePage(1, 1, 1);
  extension.Attach(document);
  CComPtr<IPageMessage> reply;
  const char16_t* text = nullptr;
  // Detection cannot start without a reply that has a text, so a failed request, a missing reply
  // and a null text all end in E_FAIL. The text is a borrowed pointer that is not freed here, and
  // `reply` stays in scope until the detection call is over.
  if (FAILED(document.SendExtensionMessage(kExtensionAnalyzeRequest.data(), 1000, reply.Put())) || !reply ||
      FAILED(reply->GetText(&text)) || !text)
    return E_FAIL;
  // Reading a reply is a separate interface of the same engine; an engine without it ends the
  // detection with E_NOINTERFACE.
  CComPtr<IExtensionDetection> extensionDetection = QueryAs<IExtensionDetection>(engine);
  if (!extensionDetection) return E_NOINTERFACE;
  return extensionDetection->DetectFromExtensionReply(static_cast<IChromePageObject*>(&document), text, sink,
                                                      preferences, nullptr);
}

}  // namespace

namespace {

// One detection of the page: its results as JSON in `out`, 0 on success. With `submit` every form
// then watches a simulated submission; `printText` prints the results in plain words instead;
// `withFormIndex` gives every form its place among the page's FORM elements.
int RunDetection(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                 Json::Value& out, bool printText, bool submit, bool withFormIndex = false,
                 const DetectedPageUse* use = nullptr) {
  // The document is made anew for each run, so pages analysed one after another share the host and
  // the service but no page state.
  CComPtr<CPageDocument> document = CPageDocument::Create(host.SharedScheduler(), page);
  if (!document) {
    std::fprintf(stderr, "kivora-host: the page is too large or too deep to load\n");
    return 1;
  }
  CComPtr<IParsePreferences> preferences;
  // Without site preferences in the rules file the defaults are handed out all the same.
  service.CreateParsePreferences(page.url.c_str(), preferences.Put());
  CComPtr<IDetectionEngine> engine;
  HRESULT hr = service.CreateDetectionEngine(kSourceId, page.url.c_str(), engine.Put());
  // The preferences are tested here together with the engine, as the result of the call that made
  // them was not looked at.
  if (FAILED(hr) || !engine || !preferences) {
    std::fprintf(stderr, "kivora-host: no detection engine (0x%08X)\n", static_cast<uint32_t>(hr));
    return 1;
  }
  // The callback starts with a count of 1, and that first reference is the one the pointer adopts.
  CComPtr<CResultSink> sink = CComPtr<CResultSink>::Adopt(new CResultSink);
  // Declared outside the branch so that an attached extension lives until the function ends, while
  // the document and the results are still being read.
  CCompanionExtension extension;
  if (browser == BROWSER_TYPE_CHROME) {
    hr = DetectThroughExtension(*document, extension, engine.Get(), sink.Get(), preferences.Get());
  } else {
    hr = engine->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr);
  }
  // The engine is let go before the results are read; from here on only the results object is
  // needed.
  engine.Reset();
  // Moved out of the sink, so this function holds the results itself.
  CComPtr<IFormResults> results = std::move(sink->results_);
  // A destructor does the unloading, so it happens on every return below, also after a failure.
  // Locals are destroyed in reverse order, so it runs before the results, the sink and the
  // document are released.
  struct PageUnload {  // the page lets go of the rule's callback, as when it is left
    CPageDocument* page;
    ~PageUnload() { page->Scripts().Unload(); }
  } unload{document.Get()};
  // A detection that reports success without ever calling the sink counts as failed too.
  if (FAILED(hr) || !results) {
    std::fprintf(stderr, "kivora-host: the detection failed (0x%08X)\n", static_cast<uint32_t>(hr));
    if (browser == BROWSER_TYPE_CHROME)
      std::fprintf(stderr, "kivora-host: in Chrome the page is analysed from the companion extension's reply\n");
    return 1;
  }
  // The JSON is filled only from this point on; every failure above leaves `out` untouched.
  out["url"] = Utf16ToUtf8(page.url);
  // A null pointer here is what tells FormJson to leave the form's index out.
  CPageDocument* placed = withFormIndex ? document.Get() : nullptr;
  uint8_t timedOut = 0;
  out["timedOut"] = results->IsTimedOut(&timedOut) != 0;
  out["forms"] = Json::Value(Json::arrayValue);
  CComPtr<IElementCollection> forms;
  if (SUCCEEDED(results->GetForms(forms.Put())))
    for (const CComPtr<IForm>& form : Members<IForm>(forms.Get())) out["forms"].append(FormJson(form.Get(), placed));
  CComPtr<IForm> pageWide;
  // The page-wide form is optional, and its member is missing when the results have none; the
  // printing below asks for the member first.
  if (SUCCEEDED(results->GetCurrentForm(pageWide.Put())) && pageWide) out["pageWideForm"] = FormJson(pageWide.Get(), placed);
  // A caller with a use of its own decides the return value, and nothing is printed here.
  if (use) return (*use)(*document, *results);
  if (!printText) return 0;
  std::printf("kivora-host: analysed %s: %u forms%s\n", out["url"].asString().c_str(), out["forms"].size(),
              timedOut ? " (the collection ran out of time)" : "");
  unsigned number = 0;
  for (const Json::Value& form : out["forms"]) {
    // The first form in the list is titled as the page's own, and the count starts after it.
    // `number` has already been raised when the title is made, so the second form has number 2 and
    // reads "form 1".
    const std::string title = number++ == 0 ? "the page form" : FormatNarrow("form %u", number - 1);
    PrintForm(title.c_str(), form, true);
  }
  if (out.isMember("pageWideForm")) PrintForm("the page-wide form", out["pageWideForm"], false);
  PrintSiteRule(preferences.Get(), document.Get(), results.Get());
  if (submit) WatchAndSubmitForms(*document, results.Get());
  return 0;
}

// `upper` in upper case; a description may write tags in any case.
bool TagIs(const PageNode& node, std::u16string_view upper) {
  // Compares the lengths as well as the letters, so "FORMS" does not match "FORM". Only a to z are
  // folded, by subtracting 32, and `upper` must already be in upper case: "Form" matches u"FORM".
  return std::equal(node.tag.begin(), node.tag.end(), upper.begin(), upper.end(), [](char16_t a, char16_t b) {
    return (a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - 32) : a) == b;
  });
}

// Whether a control of the subtree is laid out on the page: a hidden form (in a closed pop-up, say)
// shows nothing a user could fill.
bool ShowsControl(const PageNode& node) {
  // A control counts only when its rectangle has both width and height: [10,10,10,30] has no width
  // and shows nothing.
  if ((TagIs(node, u"INPUT") || TagIs(node, u"SELECT") || TagIs(node, u"TEXTAREA")) &&
      node.rect.right > node.rect.left && node.rect.bottom > node.rect.top)
    return true;
  // Looks through the whole subtree, as controls are usually nested below other elements, and
  // stops at the first one shown.
  return std::any_of(node.children.begin(), node.children.end(), ShowsControl);
}

// For every FORM element of the page in document order, whether it shows a control.
void CollectShownForms(const PageNode& node, Json::Value& out) {
  // The form is added before its children are visited, which gives document order. That is also
  // the order of formIndex, so the entry at a form's formIndex in "formsShown" is about that form.
  if (TagIs(node, u"FORM")) out.append(ShowsControl(node));
  for (const PageNode& child : node.children) CollectShownForms(child, out);
}

}  // namespace

// In JSON mode RunDetection is told not to print, so stdout holds the one JSON document and
// nothing from the text printers.
int AnalyzePage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                bool json, bool submit) {
  Json::Value out;
  const int rc = RunDetection(host, service, browser, page, out, !json, submit);
  // After a failure no JSON is written; the reason has gone to stderr and the code is passed on.
  if (rc != 0 || !json) return rc;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  std::printf("%s\n", Json::writeString(writer, out).c_str());
  return 0;
}

int AnalyzeFolder(CSimulatedHost& host, IFormFillerService& service, UINT browser, const std::string& folder) {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") pages.push_back(entry.path());
  // The loop does not run when the folder could not be opened, so without this check such a folder
  // would look like an empty one.
  if (ec) {
    std::fprintf(stderr, "kivora-host: cannot read the folder %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  // Directory order is unspecified; sorting makes the output of two runs comparable line by line.
  std::sort(pages.begin(), pages.end());
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put a whole document on one line, which the
  // one-line-per-page output depends on.
  writer["indentation"] = "";
  unsigned failed = 0;
  for (const std::filesystem::path& path : pages) {
    // Fresh objects for each page, so no member of one page's result can reach the next line.
    Json::Value out;
    PageDescription page;
    std::string error;
    // An unreadable page gets a line with its error and the loop goes on, so each description
    // found yields exactly one line.
    if (FAILED(LoadPageDescriptionFile(path.string(), page, &error))) {
      out["error"] = "unreadable page description: " + error;
    } else if (RunDetection(host, service, browser, page, out, false, false, true) != 0) {
      // Reset to an empty object, so the line of a failed detection holds the error and the page
      // name and nothing else.
      out = Json::Value(Json::objectValue);
      out["error"] = "the detection failed";
    } else {
      out["formsShown"] = Json::Value(Json::arrayValue);
      // Works on the description itself and not on the detection's results, so forms the engine
      // did not report are listed too.
      CollectShownForms(page.root, out["formsShown"]);
    }
    if (out.isMember("error")) ++failed;
    // The file name without its extension: login.json is reported as "login". It is set last, so
    // lines with an error carry it as well.
    out["page"] = path.stem().string();
    std::printf("%s\n", Json::writeString(writer, out).c_str());
    // Flushed after every page, so a program reading through a pipe gets each result as soon as it
    // is ready.
    std::fflush(stdout);
  }
  // The summary goes to stderr to keep stdout pure JSON. With five descriptions and one failure it
  // says 4 pages analysed and 1 not.
  std::fprintf(stderr, "kivora-host: analysed %zu pages of %s, %u not analysed\n", pages.size() - failed,
               folder.c_str(), failed);
  // Pages that failed do not change the exit code; a caller finds them by their "error" member.
  return 0;
}

int UseDetectedPage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                    const DetectedPageUse& use) {
  Json::Value out;
  // Returns what `use` returns, or 1 if the detection failed and `use` was not called. The
  // document and results are valid for `use` only during the call, unless it takes references of
  // its own, and the page's scripts are unloaded right after it.
  return RunDetection(host, service, browser, page, out, false, false, false, &use);
}
