/*
 * Checks how the replay engine runs a named fill function in a page: it injects scripts taken from
 * the rules store, calls the function with a prepared argument array and returns the function's
 * own result. A fake store supplies the script texts, while the page document records injections,
 * script calls and user-like actions for the tests to compare. The last tests cover the creator,
 * which must be registered before it makes an engine, with a store or without one.
 */
#include <gtest/gtest.h>

#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Clock.h"
#include "tests/filling/FillingTestSupport.h"

namespace {

// The ten arguments the form-filling helper builds for a fill function.
struct ScriptArguments {
  explicit ScriptArguments(const char16_t* text) : array(SafeArrayCreateVector(VT_VARIANT, 0, 10)) {
    CComVariant values[10] = {CComVariant(u"\"id:=pass\""), CComVariant(u"\"id:=login\""), CComVariant(text),
                              CComVariant(int32_t{2}),      CComVariant(int32_t{3}),       CComVariant(int32_t{2}),
                              CComVariant(false),           CComVariant(),                 CComVariant(),
                              CComVariant(false)};
    // SafeArrayPutElement copies each variant, so the local values may go when the constructor
    // ends; the array keeps its copies until the destructor frees it.
    for (LONG i = 0; i < 10; ++i) SafeArrayPutElement(array, &i, &values[i]);
  }
  ~ScriptArguments() { SafeArrayDestroy(array); }
  SAFEARRAY* array;
};

// The fill scripts define their page functions once they are injected under "zuzJSFill".
class PageFillTest : public testing::Test {
 protected:
  PageFillTest() : page(ReplayPage()) {
    store = CreateFrameworkObject<CFakeRulesStore>();
    CComPtr<IReplayEngine> created;
    EXPECT_EQ(CReplayEngineImpl::CreateInstance(store, created.Put()), S_OK);
    engine = static_cast<CReplayEngineImpl*>(created.Get());
    for (const char16_t* name : {u"zuzPlaceHolderFillEx", u"zuzDelaySubmit"})
      page.document->Scripts().RegisterFunction(
          name,
          [this](const std::vector<CComVariant>& args, VARIANT& result) {
            // The answer is read at call time, so a test can change it between fills.
            received.push_back(args.size());
            result.vt = VT_BOOL;
            result.boolVal = VARIANT_TRUE;
            return answer;
          },
          u"zuzJSFill");
  }
  // Calls flagged forElements are left out. The pointers lead into the document's own records, so
  // collect them after the last fill of a test.
  std::vector<const PageScriptCall*> FunctionCalls() const {
    std::vector<const PageScriptCall*> calls;
    for (const PageScriptCall& call : page.document->Scripts().Calls())
      if (!call.forElements) calls.push_back(&call);
    return calls;
  }

  CManualClockScope clock;
  PageFixture page;
  CComPtr<CFakeRulesStore> store;
  CComPtr<CReplayEngineImpl> engine;
  std::vector<size_t> received;
  HRESULT answer = E_ABORT;  // what "zuzPlaceHolderFillEx" answers when it wrote the field
};

// The first fill injects the fill script and then the utilities; the second finds the fill script
// in place and adds the utilities alone, which makes three injections for two fills. E_ABORT shows
// the page function's result coming through unchanged.
TEST_F(PageFillTest, TheFillScriptGoesInOnceAndTheUtilitiesEveryTime) {
  ScriptArguments args(u"hunter22");
  EXPECT_EQ(engine->RunPageFill(page.ById(u"pass"), u"zuzPlaceHolderFillEx", args.array), E_ABORT);
  EXPECT_EQ(engine->RunPageFill(page.ById(u"pass"), u"zuzPlaceHolderFillEx", args.array), E_ABORT);
  EXPECT_EQ(page.document->Scripts().Injections(),
            (std::vector<std::u16string>{u"zuzJSFill", u"waxutils.js", u"waxutils.js"}));
  EXPECT_EQ(page.document->Scripts().ScriptText(u"zuzJSFill"), u"/* fill */");
  EXPECT_EQ(received, (std::vector<size_t>{10, 10}));
  const std::vector<const PageScriptCall*> calls = FunctionCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]->name, u"zuzPlaceHolderFillEx");
  ASSERT_EQ(calls[0]->args.size(), 10u);
  EXPECT_EQ(std::u16string_view(calls[0]->args[2].bstrVal), u"hunter22");
}

TEST_F(PageFillTest, OnlyThePlaceholderFillClicksAndFocusesFirst) {
  ScriptArguments args(u"b");
  answer = S_OK;
  EXPECT_EQ(engine->RunPageFill(page.ById(u"go"), u"zuzDelaySubmit", args.array), S_OK);
  EXPECT_EQ(ActionKinds(*page.document), (std::vector<std::string>{}));
  // The engine compares the name without case, so the click and the focus still happen, but the
  // lookup among the page's functions does not accept the upper-case spelling.
  EXPECT_EQ(engine->RunPageFill(page.ById(u"pass"), u"ZUZPLACEHOLDERFILLEX", args.array), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ActionKinds(*page.document), (std::vector<std::string>{"Click", "Focus"}));
}

TEST_F(PageFillTest, AMissingScriptStopsBeforeTheCall) {
  ScriptArguments args(u"x");
  store->data.erase(u"waxutils.js");
  EXPECT_EQ(engine->RunPageFill(page.ById(u"pass"), u"zuzPlaceHolderFillEx", args.array), E_FAIL);
  EXPECT_EQ(page.document->Scripts().Injections(), (std::vector<std::u16string>{u"zuzJSFill"}));
  store->data.erase(u"waxjsfill.js");
  // The first page already holds the fill script, so its absence from the store can only show on a
  // fresh page.
  PageFixture other(ReplayPage());
  EXPECT_EQ(engine->RunPageFill(other.ById(u"pass"), u"zuzPlaceHolderFillEx", args.array), E_FAIL);
  EXPECT_TRUE(other.document->Scripts().Injections().empty());
  EXPECT_TRUE(FunctionCalls().empty());
  EXPECT_TRUE(received.empty());
}

TEST_F(PageFillTest, RefusalsWithoutElementNameDocumentOrStore) {
  ScriptArguments args(u"x");
  EXPECT_EQ(engine->RunPageFill(nullptr, u"zuzDelaySubmit", args.array), E_INVALIDARG);
  EXPECT_EQ(engine->RunPageFill(page.ById(u"go"), nullptr, args.array), E_INVALIDARG);
  // Holding the element alone while both references to the document are dropped leaves the engine
  // an element without a document.
  CComPtr<CPageElement> orphan(page.ById(u"go"));
  CComPtr<CPageDocument> gone = page.document;
  page.document.Reset();
  gone.Reset();
  EXPECT_EQ(engine->RunPageFill(orphan, u"zuzDelaySubmit", args.array), E_FAIL);
  // These refusals come before the store is asked for any script.
  EXPECT_TRUE(store->requests.empty());
}

class ReplayEngineCreatorTest : public testing::Test {
 protected:
  CManualClockScope clock;
  PageFixture page{ReplayPage()};
};

TEST_F(ReplayEngineCreatorTest, NothingIsMadeBeforeTheCreatorIsRegistered) {
  // The pointer starts as a non-null dummy to prove that a failed creation clears it.
  IReplayEngine* engine = reinterpret_cast<IReplayEngine*>(1);
  EXPECT_EQ(CreateReplayEngine(nullptr, &engine), E_NOTIMPL);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(CreateReplayEngine(nullptr, nullptr), E_POINTER);
}

TEST_F(ReplayEngineCreatorTest, WithAStoreTheFillEngineWithoutOneTheRulesEnginesOwn) {
  CReplayCreatorScope creator;
  CComPtr<CFakeRulesStore> store = CreateFrameworkObject<CFakeRulesStore>();
  ScriptArguments args(u"f");

  CComPtr<IReplayEngine> filling;
  ASSERT_EQ(CreateReplayEngine(store, filling.Put()), S_OK);
  ASSERT_TRUE(ReplayEngineImplOf(filling));
  EXPECT_EQ(ReplayEngineImplOf(filling)->RunPageFill(page.ById(u"go"), u"zuzDelaySubmit", args.array),
            DISP_E_UNKNOWNNAME);  // the page defines no fill functions
  // Both scripts went in although the call failed, because injection comes before the function
  // lookup.
  EXPECT_EQ(page.document->Scripts().Injections().size(), 2u);

  CComPtr<IReplayEngine> embedded;
  ASSERT_EQ(CreateReplayEngine(nullptr, embedded.Put()), S_OK);
  EXPECT_EQ(embedded->Click(page.ById(u"go")), S_OK);
  EXPECT_EQ(embedded->FireElementEvent(page.ById(u"user"), u"Focus", nullptr), S_OK);
  ASSERT_TRUE(ReplayEngineImplOf(embedded));
  // Without a store there is no script to inject, so the fill fails and the page keeps the two
  // injections from the first engine.
  EXPECT_EQ(ReplayEngineImplOf(embedded)->RunPageFill(page.ById(u"go"), u"zuzDelaySubmit", args.array), E_FAIL);
  EXPECT_EQ(page.document->Scripts().Injections().size(), 2u);
}

}  // namespace
