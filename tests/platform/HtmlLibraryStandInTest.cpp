#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/corelib/ResourceFiles.h"
#include "platform/host/HtmlPopupFactory.h"
#include "platform/host/HtmlValueEngine.h"
#include "platform/win32/Display.h"
#include "platform/win32/Window.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SourceDir.h"

namespace {

// A null pointer gives a visible marker, so a failed comparison tells a missing string from an
// empty one.
std::u16string Text(IHtmlString* s) { return s ? s->GetWideText() : u"<null>"; }

// The result code is dropped: a miss shows up as an empty pointer, which callers test. The id may
// be passed with or without a leading "#", and both forms are used below.
CComPtr<IHtmlElement> ById(IHtmlDocument* document, const char16_t* id) {
  CComPtr<IHtmlElement> element;
  document->GetElementById(id, element.Put());
  return element;
}

CComPtr<IHtmlElement> Select(IHtmlDocument* document, const char* selector) {
  CComPtr<IHtmlElement> element;
  document->QuerySelector(selector, element.Put());
  return element;
}

std::u16string Attribute(IHtmlElement* element, const char* name) {
  CComPtr<IHtmlString> value;
  return element->GetAttribute(name, value.Put()) == S_OK ? Text(value) : u"<none>";
}

// The two paragraphs are left open on purpose, to exercise loose parsing. The class "box" sits on
// both the div and the second paragraph, and "wide" is the second word of its class list.
constexpr char kPage[] = R"(<!DOCTYPE html><html><head><title>t</title></head>
<body id="body" width="300" height="200">
<div id="list" class="box wide"><p id="first">One<p id="second" class="box">Two &amp; more</div>
<ul><li id="fill_login_list_itm" data="x">A</li><li id="other">B</li></ul>
<input id="name" value="  Ann  ">
</body></html>)";

// Covers lookup by id, the supported selector forms and the state flags, all on one loaded page.
TEST(HtmlPageDocument, ThePackagedParserReadsLoosePagesAndSelectorsFindTheirElements) {
  CComPtr<CHtmlPageDocument> document = CHtmlPageDocument::Load(kPage);
  ASSERT_TRUE(document);
  // The unclosed paragraphs are closed as a browser closes them.
  CComPtr<IHtmlElement> first = ById(document, u"#first");
  ASSERT_TRUE(first);
  CComPtr<IHtmlString> text;
  ASSERT_EQ(first->GetText(text.Put()), S_OK);
  EXPECT_EQ(Text(text), u"One");

  struct Case {
    const char* selector;
    const char16_t* id;
  };
  // Each selector must give the first or sole match. "p.box" has to combine tag and class: the
  // class alone would also fit the div "list", which comes earlier in the page.
  const Case cases[] = {{"#second", u"second"},
                        {".wide", u"list"},
                        {"p.box", u"second"},
                        {"li[id=\"fill_login_list_itm\"]", u"fill_login_list_itm"},
                        {"li[data]", u"fill_login_list_itm"},
                        {"body", u"body"},
                        {"input", u"name"}};
  for (const Case& c : cases) {
    CComPtr<IHtmlElement> found = Select(document, c.selector);
    ASSERT_TRUE(found) << c.selector;
    EXPECT_EQ(Attribute(found, "id"), c.id) << c.selector;
  }
  EXPECT_FALSE(Select(document, "li[id=\"nothing\"]"));
  EXPECT_FALSE(Select(document, "div > p"));  // combinators are not read: nothing, not a wrong match

  CComPtr<IHtmlElementList> boxes;
  // The two matches are the div "list" and the paragraph "second".
  ASSERT_EQ(document->QuerySelectorAll(".box", boxes.Put()), S_OK);
  EXPECT_EQ(boxes->GetCount(), 2u);

  // Hovering is a state the library keeps.
  CComPtr<IHtmlElementList> hovered;
  document->QuerySelectorAll(":hover", hovered.Put());
  EXPECT_EQ(hovered->GetCount(), 0u);
  CComPtr<IHtmlElement> other = ById(document, u"other");
  // The first argument holds the flags to set and the second the flags to clear. Hover and checked
  // are set together, then checked is cleared, so hover must survive the second call.
  other->SetStateFlags(HTML_STATE_HOVER | HTML_STATE_CHECKED, 0, FALSE);
  other->SetStateFlags(0, HTML_STATE_CHECKED, FALSE);
  UINT flags = 0;
  other->GetStateFlags(&flags);
  EXPECT_EQ(flags, HTML_STATE_HOVER);
  // Drops the empty list from the first query, so the count below comes from the new query.
  hovered.Reset();
  document->QuerySelectorAll(":hover", hovered.Put());
  ASSERT_EQ(hovered->GetCount(), 1u);
  CComPtr<IHtmlElement> item;
  hovered->GetItem(0, item.Put());
  EXPECT_EQ(item.Get(), other.Get());  // one element object per node
}

// Follows one list through the template cycle: read its inner markup, write new markup, append to
// it, then walk up from a child.
TEST(HtmlPageDocument, InnerMarkupEscapesAttributesSoTemplatePlaceholdersCanBeReplaced) {
  CComPtr<CHtmlPageDocument> document = CHtmlPageDocument::Load(
      R"(<body id="body"><ul id="tpl"><li id="row" title="a&quot;b &lt;c&gt; &amp; 'd'" index="%INDEX%">%USERNAME%</li></ul></body>)");
  CComPtr<IHtmlElement> tpl = ById(document, u"tpl");
  CComPtr<IHtmlString> markup;
  ASSERT_EQ(tpl->GetMarkup(markup.Put(), 0), S_OK);
  // The bare apostrophes of the source come back as &#39;, while the percent-sign placeholders
  // pass through unchanged, so a plain text replace can find them.
  EXPECT_EQ(std::string(markup->GetUtf8Text()),
            R"(<li id="row" title="a&quot;b &lt;c&gt; &amp; &#39;d&#39;" index="%INDEX%">%USERNAME%</li>)");

  // Writing markup back replaces the children; an element held from before no longer answers.
  CComPtr<IHtmlElement> row = ById(document, u"row");
  // The markup is passed as UTF-8 bytes with an explicit byte count. The &amp; in it is decoded on
  // parsing, so the text read back below is "ann & bob".
  const std::string replaced = R"(<li id="row0" index="0">ann &amp; bob</li><li id="row1" index="1">zoe</li>)";
  ASSERT_EQ(tpl->SetInnerHtml(replaced.data(), static_cast<UINT>(replaced.size())), S_OK);
  CComPtr<IHtmlString> gone;
  EXPECT_EQ(row->GetText(gone.Put()), E_FAIL);
  EXPECT_FALSE(ById(document, u"row"));
  CComPtr<IHtmlElement> row0 = ById(document, u"row0");
  ASSERT_TRUE(row0);
  CComPtr<IHtmlString> text;
  row0->GetText(text.Put());
  EXPECT_EQ(Text(text), u"ann & bob");

  const std::string more = R"(<li id="row2">new</li>)";
  // Appending keeps the existing children: the two rows written before plus this one make the
  // three counted below.
  ASSERT_EQ(tpl->AppendHtml(more.data(), static_cast<UINT>(more.size())), S_OK);
  CComPtr<IHtmlElementList> rows;
  document->QuerySelectorAll("li", rows.Put());
  EXPECT_EQ(rows->GetCount(), 3u);

  CComPtr<IHtmlElement> parent, closest;
  ASSERT_EQ(row0->GetParent(parent.Put()), S_OK);
  // Comparing pointers works because a node is always represented by the same element object.
  EXPECT_EQ(parent.Get(), tpl.Get());
  // The search climbs from the row past its list, which does not match, and stops at the body.
  ASSERT_EQ(row0->Closest("#body", 0, closest.Put()), S_OK);
  EXPECT_EQ(Attribute(closest, "id"), u"body");
  CComPtr<IHtmlString> tag;
  closest->GetTagName(tag.Put());
  EXPECT_EQ(Text(tag), u"body");

  // The integer is stored as decimal text with its sign, so it reads back through the ordinary
  // attribute call.
  row0->SetAttributeInt("index", -7);
  EXPECT_EQ(Attribute(row0, "index"), u"-7");
  CComPtr<IHtmlString> missing;
  // A missing attribute is not an error: the call answers S_FALSE and leaves the string pointer
  // null. Code that tests with SUCCEEDED would therefore still have to check the pointer.
  EXPECT_EQ(row0->GetAttribute("nothing", missing.Put()), S_FALSE);
  EXPECT_EQ(missing.Get(), nullptr);

  ASSERT_EQ(document->CallPageFunction("key_navigate"), S_OK);
  // The document keeps the names of the page functions called, in order, which lets a test check
  // the call without a script running.
  EXPECT_EQ(document->PageFunctionCalls(), std::vector<std::string>{"key_navigate"});
}

// The document and element are created on the test's thread, and calls from another thread must be
// refused without taking effect.
TEST(HtmlPageDocument, CallsFromAnotherThreadAreRefused) {
  CComPtr<CHtmlPageDocument> document = CHtmlPageDocument::Load(kPage);
  CComPtr<IHtmlElement> first = ById(document, u"first");
  // All three start as S_OK, so a refusal seen below must have been written by the calls
  // themselves.
  HRESULT byId = S_OK, attribute = S_OK, call = S_OK;
  // Joining at once means the results are read after the thread has ended, so they need no lock.
  std::thread([&] {
    CComPtr<IHtmlElement> e;
    byId = document->GetElementById(u"first", e.Put());
    attribute = first->SetAttribute("x", u"y");
    call = document->CallPageFunction("f");
  }).join();
  EXPECT_EQ(byId, RPC_E_WRONG_THREAD);
  EXPECT_EQ(attribute, RPC_E_WRONG_THREAD);
  EXPECT_EQ(call, RPC_E_WRONG_THREAD);
  // The refused SetAttribute must have left the element unchanged.
  EXPECT_EQ(Attribute(first, "x"), u"<none>");
}

// Two value slots are created, reused for several kinds of content and destroyed, with the live
// count compared before and after.
TEST(HtmlValueEngine, ValuesOfEachKindReadAsTextAndStringsAreFreed) {
  CComPtr<CHtmlLibraryObject> library = MakeLibraryObject<CHtmlLibraryObject>();
  // The count is taken as a baseline instead of assuming zero, so values alive elsewhere do not
  // disturb the check.
  const int32_t before = LiveHtmlValues();
  HtmlEngineValue a, b;
  library->CreateValue(&a);
  library->CreateValue(&b);
  // The length counts UTF-16 units without a terminator: "caf" and the accented letter make 4.
  library->SetString(&a, u"caf\u00E9", 4, 0);
  // The destination comes first. Overwriting the source afterwards shows whether the copy shares
  // its string.
  library->CopyValue(&b, &a);
  library->SetString(&a, u"other", 5, 0);
  const char16_t* text = nullptr;
  UINT length = 0;
  ASSERT_EQ(library->GetString(&b, &text, &length), S_OK);
  EXPECT_EQ(std::u16string(text, length), u"caf\u00E9");  // a copy owns its own string

  library->SetInt(&a, 42);
  // The conversion changes the value in place. It has to come before GetString, which refuses a
  // value that holds a number, as the check near the end of this test shows.
  library->ConvertToString(&a, 0);
  library->GetString(&a, &text, &length);
  EXPECT_EQ(std::u16string(text, length), u"42");
  library->SetBool(&a, TRUE);
  library->ConvertToString(&a, 0);
  library->GetString(&a, &text, &length);
  EXPECT_EQ(std::u16string(text, length), u"true");
  library->SetFloat(&a, 2.5);
  library->ConvertToString(&a, 0);
  library->GetString(&a, &text, &length);
  EXPECT_EQ(std::u16string(text, length), u"2.5");
  library->SetString(&a, u"17", 2, 0);
  // Converts the text "17" in place to the integer 17. From here on the value is no longer a
  // string, so the GetString below fails with E_INVALIDARG.
  ASSERT_EQ(library->ConvertToInt(&a), S_OK);
  int32_t n = 0;
  library->GetInt(&a, &n);
  EXPECT_EQ(n, 17);
  EXPECT_EQ(library->GetString(&a, &text, &length), E_INVALIDARG);

  // Each created value needs its own destroy call. The copy holds a separate string, so destroying
  // one does not release the other.
  library->DestroyValue(&a);
  library->DestroyValue(&b);
  EXPECT_EQ(LiveHtmlValues(), before);
}

// A sink that records what the library told it.
class CRecordingSink : public CHostObject<IHtmlPopupEventSink> {
 public:
  HRESULT OnDocumentComplete(IHtmlDocument* document) override {
    calls.push_back("complete");
    this->document = document;
    return S_OK;
  }
  // The position arrives as in-out values. The proposal is saved as a rectangle before any change,
  // with right and bottom computed as x plus width and y plus height.
  HRESULT OnPosition(LONG* x, LONG* y, LONG* width, LONG* height) override {
    calls.push_back("position");
    proposal = RECT{*x, *y, *x + *width, *y + *height};
    // Moves the left and top alone; width and height keep the proposed size.
    if (moveTo) *x = moveTo->x, *y = moveTo->y;
    return S_OK;
  }
  // Writes the event as "event", its type and the element id. Each UTF-16 unit is narrowed to one
  // char, which keeps ASCII ids intact. Setting handled to TRUE is what Click later hands back to
  // its caller.
  HRESULT OnEvent(IUnknown* source, IUnknown*, const char16_t* id, UINT type, uint64_t, BOOL* handled) override {
    calls.push_back("event " + std::to_string(type) + " " + std::string(id, id + std::char_traits<char16_t>::length(id)));
    eventSource = source;
    *handled = TRUE;
    return S_OK;
  }
  HRESULT OnKey(IUnknown*, IUnknown*, const HtmlKeyInfo* key, BOOL*) override {
    calls.push_back("key " + std::to_string(key->virtualKey) + (key->keyDown ? " down" : " up"));
    return S_OK;
  }
  HRESULT OnClose() override {
    calls.push_back("close");
    return S_OK;
  }
  HRESULT OnNotify() override { return S_OK; }

  std::vector<std::string> calls;
  CComPtr<IHtmlDocument> document;
  CComPtr<IUnknown> eventSource;
  RECT proposal{};
  // Empty means the proposed position is accepted as it is.
  std::optional<POINT> moveTo;
};

// Builds a popup window ready for LoadPage. A failed assertion in SetUp makes the framework skip
// the test body, so the tests can use the members without checking them.
class HtmlPopupWindowStandInTest : public testing::Test {
 protected:
  void SetUp() override {
    // The module file has to be installed before it can be loaded from the same path.
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
    module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
    ASSERT_TRUE(module);
    factory = MakeHostObject<CHtmlPopupFactory>(scheduler);
    CComPtr<IHtmlPopupWindow> made;
    ASSERT_EQ(factory->CreatePopupWindow(made.Put()), S_OK);
    // The factory keeps the windows it made. The last one is the window just created, taken here
    // by its concrete type so tests can drive it with calls such as Click and FireKey.
    window = factory->Windows().back();
    sink = MakeHostObject<CRecordingSink>();
  }
  void TearDown() override { FreeDataFileModule(module); }

  // Members are destroyed in reverse order of declaration, so the sink, window and factory are
  // released before the scheduler, the desktop and the platform root.
  CPlatformRootScope root;
  CDesktopScope desktop;
  std::shared_ptr<CHostScheduler> scheduler = std::make_shared<CHostScheduler>();
  HMODULE module = nullptr;
  CComPtr<CHtmlPopupFactory> factory;
  CComPtr<CHtmlPopupWindowStandIn> window;
  CComPtr<CRecordingSink> sink;
};

// Walks a popup through its whole life: load, show, ready notice, click, key press and close.
TEST_F(HtmlPopupWindowStandInTest, APageLoadsFromTheModuleAndIsToldReadyOnlyFromTheScheduler) {
  ASSERT_EQ(window->LoadPage(module, u"res://kvdPopupKivoraIntro.html", nullptr, 0), S_OK);
  window->SetEventSink(sink);
  window->SetPlacement(0, 0, 3, FALSE);
  const RECT anchor{900, 10, 930, 40};
  ASSERT_EQ(window->Show(nullptr, &anchor, nullptr, 10), S_OK);
  // Placed before the page was told ready; the proposal hangs below the anchor, right edges aligned.
  EXPECT_EQ(sink->calls, std::vector<std::string>{"position"});
  // The page is 360 by 300. With the anchor's right edge at 930 and its bottom at 40, the proposal
  // runs from 570 to 930 across and from 40 to 340 down.
  EXPECT_EQ(sink->proposal, (RECT{930 - 360, 40, 930, 340}));
  // One task was waiting, the ready notice. Until the scheduler runs, the sink has heard nothing
  // but the position request.
  EXPECT_EQ(scheduler->RunDue(), 1u);
  ASSERT_EQ(sink->calls.size(), 2u);
  EXPECT_EQ(sink->calls[1], "complete");
  CComPtr<IHtmlDocument> document;
  ASSERT_EQ(window->GetDocument(document.Put()), S_OK);
  // The sink receives the same document object that GetDocument returns, not a second parse of the
  // page.
  EXPECT_EQ(sink->document.Get(), document.Get());
  EXPECT_TRUE(ById(document, u"kvstlb_close_intro"));

  HWND handle = nullptr;
  ASSERT_EQ(window->GetWindowHandle(&handle), S_OK);
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_TRUE(IsWindowVisible(handle));
  RECT placed{};
  GetWindowRect(handle, &placed);
  EXPECT_EQ(placed, window->Placement());

  BOOL handled = FALSE;
  // The click is delivered to the sink as an event carrying the element's id, and the sink's
  // answer comes back through handled.
  EXPECT_EQ(window->Click(u"kvstlb_close_intro", &handled), S_OK);
  EXPECT_TRUE(handled);
  EXPECT_EQ(sink->calls.back(), "event 0 kvstlb_close_intro");
  EXPECT_EQ(window->FireKey(u"", 27, true), S_OK);
  EXPECT_EQ(sink->calls.back(), "key 27 down");
  // An id that is not on the page fails the call instead of sending an event.
  EXPECT_EQ(window->Click(u"NoSuchElement"), E_FAIL);

  // Closing tells the sink and destroys the window handle. The two arguments are kept so a test
  // can check how the popup was closed.
  ASSERT_EQ(window->Close(0, 1), S_OK);
  EXPECT_EQ(sink->calls.back(), "close");
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window->LastCloseFlags(), (std::pair<BOOL, BOOL>{0, 1}));
}

TEST_F(HtmlPopupWindowStandInTest, TheSinksCorrectionPlacesTheWindowAndWorkAreasComeFromTheMonitors) {
  // Each entry pairs a monitor's bounds with its work area. The second monitor starts at x 1920,
  // directly right of the first, and loses 24 rows at the bottom where the first loses 40.
  ASSERT_TRUE(SetDisplayMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1000}}}));
  window->LoadPage(module, u"res://kvdPopupSaveLogin.html", nullptr, 0);
  window->SetEventSink(sink);
  sink->moveTo = POINT{5, 6};
  const RECT anchor{100, 100, 120, 120};
  ASSERT_EQ(window->Show(nullptr, &anchor, nullptr, 2), S_OK);
  // The sink moved the corner to 5, 6 and the size stayed 340 by 260, which gives 345 and 266 for
  // the far edges.
  EXPECT_EQ(window->Placement(), (RECT{5, 6, 345, 266}));  // the page's own size
  RECT work{};
  // The monitor is chosen by the point: x 2000 lies past 1920 and so falls on the second one.
  ASSERT_EQ(window->GetWorkArea(POINT{2000, 10}, &work), S_OK);
  EXPECT_EQ(work, (RECT{1920, 0, 3200, 1000}));
  ASSERT_EQ(window->GetWorkArea(POINT{10, 10}, &work), S_OK);
  EXPECT_EQ(work, (RECT{0, 0, 1920, 1040}));
}

TEST_F(HtmlPopupWindowStandInTest, AMissingPageLoadsNothingButStillShowsAndAnotherThreadIsRefused) {
  // The failed load does not block the later calls: the window can still be given a sink and
  // shown, but it has no document to report.
  EXPECT_NE(window->LoadPage(module, u"res://kvdNoSuchPage.html", nullptr, 0), S_OK);
  window->SetEventSink(sink);
  const RECT anchor{0, 0, 1, 1};
  EXPECT_EQ(window->Show(nullptr, &anchor, nullptr, 2), S_OK);
  EXPECT_EQ(scheduler->RunDue(), 0u);  // never ready
  CComPtr<IHtmlDocument> document;
  EXPECT_EQ(window->GetDocument(document.Put()), E_FAIL);

  HRESULT fromOther = S_OK;
  std::thread([&] {
    UINT state = 0;
    // The state query is refused as well, so the thread rule covers calls that change nothing.
    fromOther = window->GetState(&state);
  }).join();
  EXPECT_EQ(fromOther, RPC_E_WRONG_THREAD);
}

}  // namespace
