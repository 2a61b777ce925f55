#include "tools/kivora-host/PageAnalysis.h"

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/detection/DetectionEngine.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/FormResults.h"
#include "platform/win32/Format.h"
#include "engine/model/InputElement.h"
#include "platform/page/PageDocument.h"
#include "engine/rules/ParsePreferences.h"
#include "platform/win32/TextConvert.h"
#include "engine/model/TextElement.h"
#include "tools/kivora-host/SiteRulePrinter.h"

namespace {

constexpr UINT kSourceId = 1;

const char* const kInputTypeNames[] = {"none",   "text",  "textarea", "password", "submit", "image",  "button",
                                       "checkbox", "radio", "reset",  "file",     "hidden", "select", "clickable"};

// The module's callback for the results; the host keeps the last results it was given.
class CResultSink final : public IDetectionResultSink {
 public:
  virtual ~CResultSink() = default;
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;  // the engine uses it only through the pointer given
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT OnDetectionResults(IFormResults* results) override {
    results_ = results;
    return S_OK;
  }
  CComPtr<IFormResults> results_;

 private:
  std::atomic<ULONG> refs_{1};
};

std::string Text(BSTR text) {
  CComBSTR owner;
  owner.Attach(text);
  return Utf16ToUtf8(owner.View());
}

template <class I>
std::vector<CComPtr<I>> Members(IElementCollection* collection) {
  std::vector<CComPtr<I>> out;
  uint32_t count = 0;
  if (!collection || FAILED(collection->Count(&count))) return out;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(collection->Item(i, item.Put()))) continue;
    if (CComPtr<I> member = QueryAs<I>(item.Get())) out.push_back(member);
  }
  return out;
}

Json::Value RectJson(const RECT& r) {
  Json::Value out(Json::arrayValue);
  for (LONG edge : {r.left, r.top, r.right, r.bottom}) out.append(static_cast<Json::Int>(edge));
  return out;
}

std::string ElementAttribute(IPageElement* element, const char16_t* name) {
  BSTR value = nullptr;
  if (!element || FAILED(element->GetAttribute(name, &value))) return {};
  return Text(value);
}

// The texts of a form's text elements, and the LABEL texts by the id they are for.
struct FormTexts {
  Json::Value all{Json::arrayValue};
  std::vector<std::pair<std::string, std::string>> byFor;
};

FormTexts CollectTexts(IForm* form) {
  FormTexts texts;
  CComPtr<IElementCollection> collection;
  if (FAILED(form->GetTextElements(collection.Put()))) return texts;
  for (const CComPtr<ITextElement>& text : Members<ITextElement>(collection.Get())) {
    BSTR value = nullptr, forText = nullptr;
    text->GetText(&value);
    const std::string shown = Text(value);
    texts.all.append(shown);
    if (SUCCEEDED(text->GetForText(&forText)) && forText) texts.byFor.emplace_back(Text(forText), shown);
  }
  return texts;
}

Json::Value InputJson(IInputElement* input, const FormTexts& texts) {
  Json::Value out;
  uint32_t inputType = 0;
  input->GetInputType(&inputType);
  CComPtr<IPageElement> element;
  if (FAILED(input->GetPageElement(element.Put()))) element.Reset();
  BSTR tag = nullptr;
  out["tag"] = element && SUCCEEDED(element->GetTagName(&tag)) ? Text(tag) : "";
  out["type"] = inputType < std::size(kInputTypeNames) ? kInputTypeNames[inputType] : "unknown";
  const std::string id = ElementAttribute(element.Get(), u"id");
  out["id"] = id;
  out["name"] = ElementAttribute(element.Get(), u"name");
  std::string label;
  for (const auto& [forId, text] : texts.byFor)
    if (!id.empty() && forId == id) label = text;
  if (label.empty()) {
    BSTR caption = nullptr;
    if (SUCCEEDED(input->GetText(&caption))) label = Text(caption);  // a button's caption
  }
  out["label"] = label;
  RECT rect{};
  input->GetRect(&rect);
  out["rect"] = RectJson(rect);
  return out;
}

Json::Value FormJson(IForm* form) {
  Json::Value out;
  RECT rect{};
  form->GetRect(&rect);
  out["rect"] = RectJson(rect);
  for (const char16_t* name : {u"id", u"name"}) {
    BSTR value = nullptr;
    out[Utf16ToUtf8(name)] = SUCCEEDED(form->GetAttributeValue(name, &value)) ? Text(value) : "";
  }
  const FormTexts texts = CollectTexts(form);
  out["inputs"] = Json::Value(Json::arrayValue);
  CComPtr<IElementCollection> inputs;
  if (SUCCEEDED(form->GetElements(inputs.Put())))
    for (const CComPtr<IInputElement>& input : Members<IInputElement>(inputs.Get()))
      out["inputs"].append(InputJson(input.Get(), texts));
  out["texts"] = texts.all;
  return out;
}

std::string RectText(const Json::Value& rect) {
  return FormatNarrow("[%d,%d,%d,%d]", rect[0].asInt(), rect[1].asInt(), rect[2].asInt(), rect[3].asInt());
}

// The page-wide form holds every input again: for it only the count.
void PrintForm(const char* title, const Json::Value& form, bool withMembers) {
  std::printf("  %s %s%s%s: %u inputs\n", title, RectText(form["rect"]).c_str(),
              form["id"].asString().empty() ? "" : (" id=" + form["id"].asString()).c_str(),
              form["name"].asString().empty() ? "" : (" name=" + form["name"].asString()).c_str(),
              form["inputs"].size());
  if (!withMembers) return;
  for (const Json::Value& input : form["inputs"]) {
    std::string line = "    " + input["tag"].asString() + " " + input["type"].asString();
    if (!input["id"].asString().empty()) line += " id=" + input["id"].asString();
    else if (!input["name"].asString().empty()) line += " name=" + input["name"].asString();
    line += " " + RectText(input["rect"]);
    if (!input["label"].asString().empty()) line += " label \"" + input["label"].asString() + "\"";
    std::printf("%s\n", line.c_str());
  }
  for (const Json::Value& text : form["texts"]) std::printf("    text \"%s\"\n", text.asString().c_str());
}

}  // namespace

int AnalyzePage(CSimulatedHost& host, IFormFillerService& service, const PageDescription& page, bool json) {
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
  if (FAILED(hr) || !engine || !preferences) {
    std::fprintf(stderr, "kivora-host: no detection engine (0x%08X)\n", static_cast<uint32_t>(hr));
    return 1;
  }
  CComPtr<CResultSink> sink = CComPtr<CResultSink>::Adopt(new CResultSink);
  hr = engine->Detect(document.Get(), sink.Get(), preferences.Get(), nullptr);
  engine.Reset();
  CComPtr<IFormResults> results = std::move(sink->results_);
  struct PageUnload {  // the page lets go of the rule's callback, as when it is left
    CPageDocument* page;
    ~PageUnload() { page->Scripts().Unload(); }
  } unload{document.Get()};
  if (FAILED(hr) || !results) {
    std::fprintf(stderr, "kivora-host: the detection failed (0x%08X)\n", static_cast<uint32_t>(hr));
    return 1;
  }
  Json::Value out;
  out["url"] = Utf16ToUtf8(page.url);
  uint8_t timedOut = 0;
  out["timedOut"] = results->IsTimedOut(&timedOut) != 0;
  out["forms"] = Json::Value(Json::arrayValue);
  CComPtr<IElementCollection> forms;
  if (SUCCEEDED(results->GetForms(forms.Put())))
    for (const CComPtr<IForm>& form : Members<IForm>(forms.Get())) out["forms"].append(FormJson(form.Get()));
  CComPtr<IForm> pageWide;
  if (SUCCEEDED(results->GetCurrentForm(pageWide.Put())) && pageWide) out["pageWideForm"] = FormJson(pageWide.Get());
  if (json) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::printf("%s\n", Json::writeString(writer, out).c_str());
    return 0;
  }
  std::printf("kivora-host: analysed %s: %u forms%s\n", out["url"].asString().c_str(), out["forms"].size(),
              timedOut ? " (the collection ran out of time)" : "");
  unsigned number = 0;
  for (const Json::Value& form : out["forms"]) {
    const std::string title = number++ == 0 ? "the page form" : FormatNarrow("form %u", number - 1);
    PrintForm(title.c_str(), form, true);
  }
  if (out.isMember("pageWideForm")) PrintForm("the page-wide form", out["pageWideForm"], false);
  PrintSiteRule(preferences.Get(), document.Get(), results.Get());
  return 0;
}
