// Helpers for the page-object tests: sample pages, texts out of BSTRs, a recording event sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/FrameworkObject.h"
#include "platform/page/PageDocument.h"
#include "platform/page/PageEvent.h"
#include "tests/fixtures/SourceDir.h"

inline std::string SamplePagePath(const std::string& name) { return SourceDataPath("pages/" + name + ".json"); }

inline PageDescription LoadSamplePage(const std::string& name) {
  PageDescription page;
  std::string error;
  HRESULT hr = LoadPageDescriptionFile(SamplePagePath(name), page, &error);
  EXPECT_EQ(hr, S_OK) << error;
  return page;
}

// Takes over a BSTR the call handed out; null stays distinguishable from empty.
struct TakenText {
  explicit TakenText(BSTR s) { text.Attach(s); }
  bool IsNull() const { return !text; }
  std::u16string Get() const { return text.ToString(); }
  CComBSTR text;
};

inline std::u16string AttributeOf(IPageElement* element, const char16_t* name) {
  BSTR value = nullptr;
  element->GetAttribute(name, &value);
  return TakenText(value).Get();
}

inline std::vector<CComPtr<IPageElement>> Items(IPageElementList* list) {
  std::vector<CComPtr<IPageElement>> out;
  ULONG count = 0;
  if (!list || FAILED(list->Count(&count))) return out;
  for (ULONG i = 0; i < count; ++i) {
    CComPtr<IPageElement> element;
    list->Item(i, element.Put());
    out.push_back(element);
  }
  return out;
}

// What a sink saw of one event.
struct SeenEvent {
  ULONG kind = 0;
  ULONG keyCode = 0;  // 0 when the event has no key interface
  ULONG button = 0;   // 0 when the event has no mouse interface
  CComPtr<IUnknown> watched;
  CComPtr<IPageElement> target;
};

// A framework object, as the module's sinks are, so the live-object count shows its lifetime.
class CRecordingSink : public CFrameworkObject<IPageEventSink> {
 public:
  HRESULT OnPageEvent(IPageEvent* event) override {
    SeenEvent seen;
    event->GetKind(&seen.kind);
    event->GetWatchedObject(seen.watched.Put());
    event->GetTargetElement(seen.target.Put());
    if (CComPtr<IPageKeyEvent> key = QueryAs<IPageKeyEvent>(event)) key->GetKeyCode(&seen.keyCode);
    if (CComPtr<IPageMouseEvent> mouse = QueryAs<IPageMouseEvent>(event)) mouse->GetButton(&seen.button);
    events.push_back(seen);
    if (onEvent) onEvent(seen);
    return S_OK;
  }
  std::vector<ULONG> Kinds() const {
    std::vector<ULONG> kinds;
    for (const SeenEvent& e : events) kinds.push_back(e.kind);
    return kinds;
  }
  std::vector<SeenEvent> events;
  std::function<void(const SeenEvent&)> onEvent;
};

// A document from a description on its own scheduler, which the test pumps.
struct PageFixture {
  explicit PageFixture(const PageDescription& page)
      : scheduler(std::make_shared<CHostScheduler>()), document(CPageDocument::Create(scheduler, page)) {}
  CPageElement* ById(std::u16string_view id) { return document->ElementById(id); }
  size_t Pump() { return scheduler->RunDue(); }

  std::shared_ptr<CHostScheduler> scheduler;
  CComPtr<CPageDocument> document;
};
