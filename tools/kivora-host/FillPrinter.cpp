/*
 * Fills a page's login form with a login from the sample vault and prints what the fill did to the
 * page, in the order it happened. The page is detected first; the first login form found is then
 * filled through the engine, while a printer object receives the engine's reports and events. The
 * document's action list is the shared record: a cursor into it advances with each flush, and a
 * flush comes before each fill report and once at the end. Values going into password fields are
 * printed as a fixed mask.
 */
#include "tools/kivora-host/FillPrinter.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/detection/FillCompletionResult.h"
#include "engine/filling/FillCallback.h"
#include "engine/filling/FormFillingEngine.h"
#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/page/PageDocument.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/HostCallback.h"
#include "tools/kivora-host/PageAnalysis.h"

namespace {

constexpr UINT kSourceId = 1;  // the source id the analysis detects the page under
// Scheduler time granted after the fill for work it left pending, not a real wait.
constexpr uint64_t kFillSettleMs = 2000;
// The same text for every secret, so not even the length of a password shows.
constexpr const char* kMask = "\"********\"";

// The sample vault's password of the user's login, or nothing.
bool SamplePassword(const std::string& data, const std::string& user, std::u16string& password) {
  std::ifstream in(data + "/sample-vault.json", std::ios::binary);
  Json::Value vault;
  Json::CharReaderBuilder builder;
  std::string errors;
  // An unreadable file or broken JSON gives the same false as an unknown user.
  if (!in || !Json::parseFromStream(builder, in, &vault, &errors)) return false;
  for (Json::Value& login : vault["logins"]) {
    if (login["user"].asString() != user) continue;
    std::string text = login["password"].asString();
    password = Utf8ToUtf16(text);
    SecureWipe(text);
    return true;
  }
  return false;
}

// "input#username": the tag, and the id, else the name.
std::string Describe(CPageElement* element) {
  // Some actions concern the page as a whole and carry no element.
  if (!element) return "(page)";
  BSTR tag = nullptr;
  // The tag comes back as a BSTR this function has to free; SysFreeString accepts null, so a
  // failed call needs no separate path.
  element->GetTag(&tag);
  std::string out = tag ? Utf16ToUtf8(tag) : "element";
  SysFreeString(tag);
  // An empty id falls through to the name: an input with id "" and name "user" is printed as
  // "input name=user".
  if (auto id = element->Attribute(u"id"); id && !id->empty()) return out + "#" + Utf16ToUtf8(*id);
  if (auto name = element->Attribute(u"name"); name && !name->empty()) return out + " name=" + Utf16ToUtf8(*name);
  return out;
}

std::string EventName(LONG kind) {
  switch (kind) {
    case PAGE_EVENT_MOUSE_CLICK: return "click";
    case PAGE_EVENT_MOUSE_UP: return "mouseup";
    case PAGE_EVENT_MOUSE_DOWN: return "mousedown";
    case PAGE_EVENT_KEY_PRESS: return "keypress";
    case PAGE_EVENT_KEY_UP: return "keyup";
    case PAGE_EVENT_KEY_DOWN: return "keydown";
    case PAGE_EVENT_CHANGE: return "change";
    case PAGE_EVENT_FOCUS: return "focus";
    case PAGE_EVENT_BLUR: return "blur";
    case PAGE_EVENT_SUBMIT: return "submit";
    // A kind not named above is still printed, by its number.
    default: return "kind " + std::to_string(kind);
  }
}

// The page elements of the form's inputs that take a secret: a password role or field type.
std::vector<IPageElement*> SecretElements(IForm& form, std::vector<CComPtr<IPageElement>>& held) {
  // The raw pointers are only for comparing identity; the references put in held keep the elements
  // alive, so held has to live as long as the returned list is used.
  std::vector<IPageElement*> out;
  CComPtr<IElementCollection> elements;
  uint32_t count = 0;
  if (FAILED(form.GetElements(elements.Put())) || !elements) return out;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put()))) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    // Either value being 2 is enough; an input is passed over only when neither its role nor its
    // field type is.
    if (!input || (input->GetRole(nullptr) != 2 && input->GetFieldType(nullptr) != 2)) continue;
    CComPtr<IPageElement> element;
    if (SUCCEEDED(input->GetPageElement(element.Put())) && element) {
      out.push_back(element.Get());
      held.push_back(element);
    }
  }
  return out;
}

// An element is secret if the page marks it as a password box or the engine's analysis listed it.
// With an empty list only the page's own "type" counts.
bool IsSecret(CPageElement* element, const std::vector<IPageElement*>& secrets) {
  if (!element) return false;
  if (auto type = element->Attribute(u"type"); type && EqualsIgnoreAsciiCase(*type, u"password")) return true;
  // The cast makes both sides IPageElement pointers, so the addresses compared belong to the same
  // base of the object.
  for (IPageElement* secret : secrets)
    if (secret == static_cast<IPageElement*>(element)) return true;
  return false;
}

// Prints one recorded action as one line. Both ways of putting text into an element go through the
// secret test, because the text is shown in full otherwise.
void PrintAction(const PageAction& action, const std::vector<IPageElement*>& secrets) {
  const std::string who = Describe(action.element.Get());
  switch (action.kind) {
    case PageActionKind::SetValue:
    case PageActionKind::SetInnerText:
      if (IsSecret(action.element.Get(), secrets))
        std::printf("kivora-host:   %s: value %s\n", who.c_str(), kMask);
      else
        std::printf("kivora-host:   %s: value \"%s\"\n", who.c_str(), Utf16ToUtf8(action.text).c_str());
      return;
    case PageActionKind::DispatchEvent:
      std::printf("kivora-host:   %s: event %s\n", who.c_str(), EventName(action.number).c_str());
      return;
    case PageActionKind::SetStyleProperty:
    case PageActionKind::SetAttribute:
      // Only the name of the style or attribute is printed, not the value it was given.
      std::printf("kivora-host:   %s: marking (%s)\n", who.c_str(), Utf16ToUtf8(action.name).c_str());
      return;
    default:
      break;
  }
  std::string kind = PageActionKindName(action.kind);
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::printf("kivora-host:   %s: %s\n", who.c_str(), kind.c_str());
}

// Prints the reports as they come, with the time since the fill began.
class CFillReportPrinter : public IFillCallback, public IZuzEventListener {
 public:
  // `flush` prints what the page saw so far: before a report, so the output keeps the order.
  CFillReportPrinter(ULONGLONG start, std::function<void()> flush) : start_(start), flush_(std::move(flush)) {}
  // The class has two interface bases, so each id needs its own cast to hand out the right base
  // pointer. A null id gets the fill callback, and an unknown one leaves the caller's pointer
  // null.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IFillCallback::iid || iid.IsNull()) *out = static_cast<IFillCallback*>(this);
    else if (iid == IZuzEventListener::iid) *out = static_cast<IZuzEventListener*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the caller's stack

  // The page actions are flushed before the report's own line, so the output reads in the order
  // things happened. The values start at zero, which is what prints if a getter does not set its
  // own.
  HRESULT OnFillComplete(FillCompletionResult* result) override {
    uint8_t filled = 0, refilled = 0, submitted = 0;
    uint32_t mode = 0;
    if (!result) return E_POINTER;
    flush_();
    result->GetFilled(&filled);
    result->GetRefilled(&refilled);
    result->GetSubmitted(&submitted);
    result->GetMode(&mode);
    std::printf("kivora-host: %llu ms after the fill: the check ran; fill report: filled %u, mode %u (%s), refilled %u, "
                "submitted %u\n",
                Elapsed(), filled, mode, ModeName(mode), refilled, submitted);
    reported = true;
    return S_OK;
  }
  // Either this report or OnFillComplete sets the flag that decides the exit code in FillDetected.
  HRESULT OnFillDone(uint8_t filled, uint32_t mode, uint8_t submit) override {
    flush_();
    std::printf("kivora-host: fill report: filled %u, mode %u (%s), submit %u\n", filled, mode, ModeName(mode), submit);
    reported = true;
    return S_OK;
  }
  // Events are only announced; they neither flush the actions nor count as a report.
  HRESULT OnEngineEvent(UINT eventId, IFrameworkObject* data) override {
    if (eventId == ZUZ_EVENT_FILL_START) std::printf("kivora-host: engine event 33 (fill start)\n");
    if (eventId == ZUZ_EVENT_FILL_RESULT)
      std::printf("kivora-host: engine event 35 (fill result) %s\n", data ? "with the fill report" : "without data");
    return S_OK;
  }
  bool reported = false;

 private:
  static const char* ModeName(uint32_t mode) {
    return mode == FILL_MODE_FORM ? "a login" : mode == FILL_MODE_DATA ? "form data" : mode == FILL_MODE_FIELD ? "one field" : "none";
  }
  unsigned long long Elapsed() const { return GetTickCount64() - start_; }
  ULONGLONG start_;
  std::function<void()> flush_;
  // Starts at one for the owner on the stack; reaching zero deletes nothing.
  ULONG refs_ = 1;
};

// The first form whose category is a login.
CComPtr<IForm> LoginForm(IFormResults& results) {
  CComPtr<IElementCollection> forms;
  uint32_t count = 0;
  if (FAILED(results.GetForms(forms.Put())) || !forms) return {};
  forms->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put()))) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    // The three bits make the mask 14, and any one of them is enough: category 12 gives 12 and
    // matches, category 16 gives 0 and does not.
    if (form && (form->GetCategory(nullptr) & (2 | 4 | 8))) return form;
  }
  return {};
}

// Answers 0 once the engine has sent a fill report, and 1 without one or when no form or engine is
// available.
int FillDetected(CSimulatedHost& host, IFormFillerService& service, CPageDocument& document, IFormResults& results,
                 const std::string& user, const std::u16string& password) {
  CComPtr<IForm> form = LoginForm(results);
  if (!form) {
    std::printf("kivora-host: the page has no login form to fill\n");
    return 1;
  }
  CComPtr<IFormFillingEngine> engine;
  HRESULT hr = service.CreateFormFillingEngine(engine.Put());
  // A success code without an engine is treated as a failure too.
  if (FAILED(hr) || !engine) {
    std::printf("kivora-host: no form-filling engine (%s)\n", FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
    return 1;
  }
  std::vector<CComPtr<IPageElement>> held;
  const std::vector<IPageElement*> secrets = SecretElements(*form, held);
  // Both cursors start at the current ends of the lists, so what the page did before the fill is
  // not printed as part of it.
  size_t printed = document.Actions().size();
  size_t sent = document.ExtensionMessages().size();
  bool headed = false;
  // Captures by reference, so the copy held by the printer and the call at the end move the same
  // cursors and print each entry once. With 5 old actions and 8 at the first flush, it prints
  // index 5 to 7 and the next flush starts at 8. The heading appears once, and only if there is an
  // action to show.
  auto flush = [&] {
    if (!headed && printed < document.Actions().size()) std::printf("kivora-host: what the fill did to the page:\n");
    headed = headed || printed < document.Actions().size();
    for (; printed < document.Actions().size(); ++printed) PrintAction(document.Actions()[printed], secrets);
    for (; sent < document.ExtensionMessages().size(); ++sent)
      std::printf("kivora-host: request to the extension: %s", document.ExtensionMessages()[sent].c_str());
  };
  CFillReportPrinter printer(GetTickCount64(), flush);
  CComPtr<IFormFillerEvents> events = QueryAs<IFormFillerEvents>(&service);
  // Subscribing depends on the service offering the events interface; the fill itself goes ahead
  // without it.
  if (events) events->Subscribe(kSourceId, static_cast<IZuzEventListener*>(&printer));
  CComPtr<IPropertyCollection> data = CreatePropertyCollection();
  // The engine takes the login as numbered properties: 1 is the user name and 2 the password.
  data->SetString(1, Utf8ToUtf16(user).c_str());
  data->SetString(2, password.c_str());
  engine->SetWatermarkStyle(u"#FDBB30", u"background-color:#FDBB30", 130);
  engine->SetFillCallback(&printer);
  std::printf("kivora-host: filling the login form with the sample vault's login of %s\n", user.c_str());
  hr = engine->FillForm(form, data, 0, nullptr);
  std::printf("kivora-host: FillForm answered %s\n", FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
  // This function's references to the data and the engine are dropped before the clock moves, so
  // later work runs without them.
  data.Reset();
  engine.Reset();
  // Reports raised by scheduled work arrive during this call, so the printer and all that flush
  // refers to must still exist.
  host.Scheduler().AdvanceBy(kFillSettleMs);
  // Prints the actions that followed the last report, or all of them if none came.
  flush();
  // Has to name the same source and the same listener pointer as Subscribe, and has to come before
  // the printer goes out of scope.
  if (events) events->Unsubscribe(kSourceId, static_cast<IZuzEventListener*>(&printer));
  // The report decides, not the code FillForm returned, which has only been printed.
  return printer.reported ? 0 : 1;
}

}  // namespace

int FillLoginPage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                  const std::string& data, const std::string& user) {
  std::u16string password;
  if (!SamplePassword(data, user, password)) {
    std::printf("kivora-host: the sample vault has no login of %s\n", user.c_str());
    return 1;
  }
  // The callback uses the password by reference, so the string must stay intact until this call
  // returns; it is wiped only afterwards.
  const int rc = UseDetectedPage(host, service, browser, page, [&](CPageDocument& document, IFormResults& results) {
    return FillDetected(host, service, document, results, user, password);
  });
  SecureWipe(password);
  return rc;
}

// Prints the actions from index "from" to the end, and nothing if there are none past it. It
// passes no list of secret elements, so masking here rests on the element's own password type.
void PrintPageActions(CPageDocument& document, size_t from) {
  for (size_t i = from; i < document.Actions().size(); ++i) PrintAction(document.Actions()[i], {});
}
