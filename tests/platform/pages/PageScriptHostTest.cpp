/*
 * Checks the script side of a page: calls into named page functions, script injection, element
 * lookups and the callback from page to native code. A test registers a lambda or a callback
 * object, calls it through the document or its script host, and compares arguments, results and
 * HRESULTs. Arguments travel as one VARIANT plus a count, and the two have to agree. The host logs
 * calls and injections in order, and closing the page releases the native callback.
 */
#include <gtest/gtest.h>

#include "platform/win32/Clock.h"
#include "tests/platform/pages/PageTestSupport.h"

namespace {

// One VARIANT holding a SAFEARRAY of the given values, as the engine passes page-function arguments.
CComVariant ArgumentArray(const std::vector<CComVariant>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  // SafeArrayPutElement stores a copy of the VARIANT, its BSTR included, so the array does not
  // depend on values afterwards. The const_cast is needed because the API takes a non-const
  // pointer.
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(array, &i, const_cast<CComVariant*>(&values[static_cast<size_t>(i)]));
  CComVariant packed;
  // From here the VARIANT owns the array: clearing it destroys the array and its elements, so
  // there is no SafeArrayDestroy here.
  packed.vt = VT_ARRAY | VT_VARIANT;
  packed.parray = array;
  return packed;
}

// The page side of "zuzEntry": what the native callback was called with.
class CRecordingCallback : public CFrameworkObject<IPageScriptCallback> {
 public:
  // args may be null, which is noted as VT_EMPTY. The name is copied, since its pointer need not
  // outlive the call.
  HRESULT Invoke(const char16_t* name, VARIANT* args, ULONG count, void* context) override {
    names.emplace_back(name);
    counts.push_back(count);
    types.push_back(args ? args->vt : static_cast<VARTYPE>(VT_EMPTY));
    contexts.push_back(context);
    return answer;
  }
  // The four lists grow together, so index i in each belongs to the same call.
  std::vector<std::u16string> names;
  std::vector<ULONG> counts;
  std::vector<VARTYPE> types;
  std::vector<void*> contexts;
  HRESULT answer = S_OK;
};

class PageScriptHostTest : public ::testing::Test {
 protected:
  PageScriptHostTest() : page_(LoadSamplePage("login")) {}
  CManualClockScope clock_;
  PageFixture page_;
};

TEST_F(PageScriptHostTest, AFunctionGetsItsArgumentsWithTheirTypesAndItsAnswerComesBack) {
  std::vector<CComVariant> received;
  // received is a copy, so it can still be examined after the call has ended.
  page_.document->Scripts().RegisterFunction(u"zuzFieldFound", [&](const std::vector<CComVariant>& args, VARIANT& r) {
    received = args;
    r.vt = VT_BOOL;
    r.boolVal = VARIANT_FALSE;
    return S_OK;
  });
  // 3u is stored as VT_UI4 and the ints as VT_I4; neither may be converted on the way to the
  // function, and the call log keeps the VT_UI4 too.
  CComVariant args = ArgumentArray({CComVariant(3u), CComVariant(7), CComVariant(1)});
  CComVariant result;
  ASSERT_EQ(page_.document->CallFunction(u"zuzFieldFound", &args, 3, &result), S_OK);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].vt, VT_UI4);
  EXPECT_EQ(received[0].ulVal, 3u);
  EXPECT_EQ(received[1].vt, VT_I4);
  EXPECT_EQ(received[1].lVal, 7);
  EXPECT_EQ(received[2].vt, VT_I4);
  EXPECT_EQ(received[2].lVal, 1);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);

  const std::vector<PageScriptCall>& calls = page_.document->Scripts().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, u"zuzFieldFound");
  EXPECT_EQ(calls[0].args[0].vt, VT_UI4);
}

TEST_F(PageScriptHostTest, CallsWithoutArgumentsAndMalformedCalls) {
  // No call here passes 99 arguments, so finding 99 unchanged after a refused call means that the
  // function did not run.
  ULONG calledWith = 99;
  page_.document->Scripts().RegisterFunction(u"zuzMain", [&](const std::vector<CComVariant>& args, VARIANT& r) {
    calledWith = static_cast<ULONG>(args.size());
    r.vt = VT_I4;
    r.lVal = 5;
    return S_OK;
  });
  CComVariant empty, result;
  ASSERT_EQ(page_.document->CallFunction(u"zuzMain", &empty, 0, &result), S_OK);
  EXPECT_EQ(calledWith, 0u);
  EXPECT_EQ(result.lVal, 5);
  // A null args pointer is accepted with count 0, while the table below expects E_POINTER for
  // count 1.
  EXPECT_EQ(page_.document->CallFunction(u"zuzMain", nullptr, 0, nullptr), S_OK);  // no result wanted

  CComVariant two = ArgumentArray({CComVariant(1), CComVariant(2)});
  CComVariant single(u"query");
  struct Case {
    const char16_t* name;
    VARIANT* args;
    ULONG count;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"zuzMain", &two, 3, E_INVALIDARG},    // count and array disagree
      {u"zuzMain", &two, 0, E_INVALIDARG},    // arguments that would be dropped
      {u"zuzMain", &single, 2, E_INVALIDARG},  // one value cannot be two arguments
      {u"zuzMain", nullptr, 1, E_POINTER},
      {u"zuzMissing", &empty, 0, DISP_E_UNKNOWNNAME},
      {nullptr, &empty, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    calledWith = 99;
    EXPECT_EQ(page_.document->CallFunction(c.name, c.args, c.count, &result), c.expected);
    EXPECT_EQ(calledWith, 99u);
  }
  EXPECT_EQ(page_.document->CallFunction(u"zuzMain", &single, 1, &result), S_OK);  // a lone value is one argument
  EXPECT_EQ(calledWith, 1u);
}

TEST_F(PageScriptHostTest, InjectedScriptsBecomePresentAndTheirFunctionsCallable) {
  CPageScriptHost& scripts = page_.document->Scripts();
  // The last argument ties the function to a script: until a script of that name is injected, a
  // call answers DISP_E_UNKNOWNNAME as if nothing were registered.
  scripts.RegisterFunction(u"zuzFetchData", [](const std::vector<CComVariant>&, VARIANT&) { return S_OK; },
                           u"zuzRUScript");
  CComPtr<IUnknown> object;
  // S_FALSE is a success code, so SUCCEEDED cannot tell found from not found; a caller has to
  // compare with S_OK or test the pointer.
  EXPECT_EQ(page_.document->FindScriptObject(u"zuzRUScript", object.Put()), S_FALSE);
  EXPECT_EQ(object.Get(), nullptr);
  CComVariant none, result;
  EXPECT_EQ(page_.document->CallFunction(u"zuzFetchData", &none, 0, &result), DISP_E_UNKNOWNNAME);

  ASSERT_EQ(page_.document->InjectScript(u"function zuzFetchData() {}", u"zuzRUScript"), S_OK);
  ASSERT_EQ(page_.document->FindScriptObject(u"zuzRUScript", object.Put()), S_OK);
  EXPECT_NE(object.Get(), nullptr);
  EXPECT_EQ(scripts.ScriptText(u"zuzRUScript"), u"function zuzFetchData() {}");
  EXPECT_EQ(page_.document->CallFunction(u"zuzFetchData", &none, 0, &result), S_OK);

  // The form-filling side finds an injected script by its element id.
  ASSERT_EQ(page_.document->InjectScript(u"/* fill */", u"zuzJSFill"), S_OK);
  CComPtr<IPageElement> script;
  ASSERT_EQ(page_.document->GetElementById(u"zuzJSFill", script.Put()), S_OK);
  BSTR tag = nullptr;
  script->GetTagName(&tag);
  EXPECT_EQ(TakenText(tag).Get(), u"SCRIPT");
  EXPECT_EQ(page_.document->InjectScript(u"x", u""), E_INVALIDARG);
  EXPECT_EQ(page_.document->InjectScript(nullptr, u"n"), E_INVALIDARG);
}

TEST_F(PageScriptHostTest, InjectionsAreListedInOrderRepeatsIncluded) {
  ASSERT_EQ(page_.document->InjectScript(u"/* fill */", u"zuzJSFill"), S_OK);
  ASSERT_EQ(page_.document->InjectScript(u"/* utils */", u"waxutils.js"), S_OK);
  ASSERT_EQ(page_.document->InjectScript(u"/* utils */", u"waxutils.js"), S_OK);
  EXPECT_EQ(page_.document->InjectScript(u"x", u""), E_INVALIDARG);
  // Three accepted injections give three entries: a repeat is not merged with the first, and the
  // refused call is not listed.
  EXPECT_EQ(page_.document->Scripts().Injections(),
            (std::vector<std::u16string>{u"zuzJSFill", u"waxutils.js", u"waxutils.js"}));
}

// The call log keeps copies of the values the fill scripts write: they are zeroed before they go.
TEST_F(PageScriptHostTest, WipingZeroesTheTextsOfAValueAndOfItsArray) {
  CComVariant packed = ArgumentArray({CComVariant(u"hunter22"), CComVariant(int32_t{7}), CComVariant(u"id:=user")});
  CComVariant single(u"s3cret");
  WipeVariantTexts(packed);
  WipeVariantTexts(single);
  // Wiping overwrites the characters but keeps the BSTR's length. Comparing the length first makes
  // a null or shortened text fail here instead of passing as zeroed.
  auto zeroed = [](BSTR text, UINT length) {
    if (SysStringLen(text) != length) return false;
    for (UINT i = 0; i < length; ++i)
      if (text[i] != 0) return false;
    return true;
  };
  EXPECT_TRUE(zeroed(single.bstrVal, 6));
  std::vector<CComVariant> items;
  // Unpacked after the wipe, so the items show what the array holds now: two texts of eight zeros,
  // and the number 7 untouched.
  ASSERT_EQ(CPageScriptHost::UnpackArguments(&packed, 3, items), S_OK);
  EXPECT_TRUE(zeroed(items[0].bstrVal, 8));
  EXPECT_EQ(items[1].lVal, 7);
  EXPECT_TRUE(zeroed(items[2].bstrVal, 8));

  CComVariant call = ArgumentArray({CComVariant(u"typed")});
  CComVariant result;
  // This name is not registered here, yet the call is logged: the log records attempts, not
  // successes.
  page_.document->CallFunction(u"zuzNothing", &call, 1, &result);
  ASSERT_EQ(page_.document->Scripts().Calls().size(), 1u);
  page_.document->Scripts().ClearCalls();
  EXPECT_TRUE(page_.document->Scripts().Calls().empty());
}

TEST_F(PageScriptHostTest, GetElementGivesTheElementOfAPageScriptIndex) {
  CPageElement* password = page_.ById(u"password");
  LONG index = -1;
  ASSERT_EQ(password->GetPageIndex(&index), S_OK);
  // The index is read as a LONG but passed unsigned, which is how -1 turns into the 4294967295
  // used below.
  CComVariant argument(static_cast<uint32_t>(index));
  CComPtr<IPageElementList> list;
  ASSERT_EQ(page_.document->CallElementFunction(u"zuzGetElement", &argument, 1, list.Put()), S_OK);
  std::vector<CComPtr<IPageElement>> items = Items(list);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Get(), static_cast<IPageElement*>(password));

  CComVariant none(4294967295u);  // the index of an element without one
  list.Reset();
  // An index without an element is not an error: the list exists and is empty, and the failure
  // comes from asking it for item 0.
  ASSERT_EQ(page_.document->CallElementFunction(u"zuzGetElement", &none, 1, list.Put()), S_OK);
  EXPECT_TRUE(Items(list).empty());
  CComPtr<IPageElement> item;
  EXPECT_EQ(list->Item(0, item.Put()), E_INVALIDARG);
}

TEST_F(PageScriptHostTest, ADescriptionsScriptIndexNamesTheElement) {
  // The indexes run against the tree order: the first input has 7, the second 3. Asking for 3 has
  // to give b, so the lookup goes by scriptIndex and not by position.
  PageDescription description{
      .url = u"u",
      .root = PageNode{.tag = u"FORM",
                       .children = {PageNode{.tag = u"INPUT", .attributes = {{u"id", u"a"}}, .scriptIndex = 7},
                                    PageNode{.tag = u"INPUT", .attributes = {{u"id", u"b"}}, .scriptIndex = 3}}}};
  PageFixture page(description);
  CComVariant argument(3u);
  CComPtr<IPageElementList> list;
  ASSERT_EQ(page.document->CallElementFunction(u"zuzGetElement", &argument, 1, list.Put()), S_OK);
  ASSERT_EQ(Items(list).size(), 1u);
  EXPECT_EQ(AttributeOf(Items(list)[0], u"id"), u"b");
}

TEST_F(PageScriptHostTest, FindElementAnswersAReplayQuery) {
  // Folds the outcome into one string: the id of the first match, "-" for success without a match,
  // "failed" for an error. The short circuit keeps Items away from the list unless hr is S_OK.
  auto find = [&](const char16_t* query) {
    CComVariant argument(query);
    CComPtr<IPageElementList> list;
    HRESULT hr = page_.document->CallElementFunction(u"zuzFindElement", &argument, 1, list.Put());
    std::u16string id = hr == S_OK && !Items(list).empty() ? AttributeOf(Items(list)[0], u"id") : u"-";
    return SUCCEEDED(hr) ? id : u"failed";
  };
  // The index counts from 0 among the elements that fit the other conditions: the password field
  // is 0 once the name narrows the search, but 2 among the inputs. The tag name matches in upper
  // or lower case.
  EXPECT_EQ(find(u"\"tagname:=input\",\"name:=PASSWORD\",\"index:=0\""), u"password");
  EXPECT_EQ(find(u"\"tagname:=INPUT\",\"index:=2\""), u"password");
  EXPECT_EQ(find(u"\"tagname:=input\",\"name:=nobody\",\"index:=0\""), u"-");
  EXPECT_EQ(find(u"tagname:=input"), u"failed");  // not a query
}

TEST_F(PageScriptHostTest, TheNativeCallbackGetsThePagesCallsAndGoesWithThePage) {
  const int32_t liveAtStart = g_liveObjectCount.load();
  // A plain pointer, valid while the document holds the callback, so the reads through it come
  // before Close.
  CRecordingCallback* seen = nullptr;
  {
    CComPtr<CRecordingCallback> callback = CreateFrameworkObject<CRecordingCallback>();
    seen = callback.Get();
    ASSERT_EQ(page_.document->RegisterCallback(u"zuzEntry", 2, callback), S_OK);
  }
  CPageScriptHost& scripts = page_.document->Scripts();
  EXPECT_EQ(scripts.CallbackFlags(u"zuzEntry"), 2u);
  int marker = 0;
  EXPECT_EQ(scripts.InvokeCallback(u"zuzEntry", {}), S_OK);
  EXPECT_EQ(scripts.InvokeCallback(u"zuzEntry", {CComVariant(u"2")}, &marker), S_OK);
  EXPECT_EQ(scripts.InvokeCallback(u"zuzOther", {}), DISP_E_UNKNOWNNAME);
  // The call to zuzOther fails in the host without reaching the callback, which leaves two
  // records: one without arguments, then one with an array of one.
  ASSERT_EQ(seen->counts, (std::vector<ULONG>{0, 1}));
  EXPECT_EQ(seen->types, (std::vector<VARTYPE>{VT_EMPTY, VT_ARRAY | VT_VARIANT}));
  EXPECT_EQ(seen->contexts[1], &marker);
  EXPECT_EQ(seen->names[0], u"zuzEntry");

  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart + 1);
  page_.document->Close();
  EXPECT_EQ(g_liveObjectCount.load(), liveAtStart);
  EXPECT_EQ(scripts.InvokeCallback(u"zuzEntry", {}), DISP_E_UNKNOWNNAME);
  CComVariant none;
  // zuzMain is not registered in this test, yet the answer is E_FAIL and not DISP_E_UNKNOWNNAME:
  // for CallFunction the closed page counts before the unknown name.
  EXPECT_EQ(page_.document->CallFunction(u"zuzMain", &none, 0, nullptr), E_FAIL);
}

}  // namespace
