/*
 * Checks the record made from a kind and a form: what it refuses to be built from, which document
 * and action URL it reports, and how it finds an input by role. The tests build a small page, make
 * a form over it and create the record from that form. The document has to stay alive for this,
 * since a form whose element has lost its document yields no record.
 */
#include <gtest/gtest.h>

#include "engine/model/PageDocumentImpl.h"
#include "tests/model/PageModelFixtures.h"

namespace {

// The page is a BODY holding a single FORM; only the address differs between tests.
PageDescription LoginPage(std::u16string url) {
  PageDescription page;
  page.url = std::move(url);
  page.root = Node(u"BODY", {}, Rect(0, 0, 800, 600), {},
                   {Node(u"FORM", {{u"action", u"/signin"}}, Rect(10, 10, 400, 300))});
  return page;
}

// A whole-document form of the page holding inputs of the given roles, one per row.
CComPtr<CFormImpl> FormWithRoles(IPageDocument* document, std::vector<uint32_t> roles,
                                 std::vector<CComPtr<CInputElementImpl>>* inputs = nullptr) {
  CComPtr<CFormImpl> form;
  EXPECT_EQ(CreateForm(1, document, DefaultPreferences(), form), S_OK);
  LONG top = 0;
  for (uint32_t role : roles) {
    CComPtr<CInputElementImpl> input = MakeInput(Rect(0, top, 100, top + 20), role);
    form->AddElement(input);
    if (inputs) inputs->push_back(input);
    // Input i starts at i * 100 and is 20 high, so the boxes never overlap.
    top += 100;
  }
  return form;
}

TEST(PageDocumentRecordTest, CreationRefusesAKindOfZeroOrNoForm) {
  CComPtr<CPageDocument> document = MakeDocument(LoginPage(u"https://h/"));
  CComPtr<CPageDocumentImpl> record;
  // The form is valid here, so the refusal comes from the kind alone.
  EXPECT_EQ(CPageDocumentImpl::Create(0, FormWithRoles(document, {}), record), E_INVALIDARG);
  EXPECT_EQ(CPageDocumentImpl::Create(1, nullptr, record), E_INVALIDARG);
  EXPECT_FALSE(record);
}

TEST(PageDocumentRecordTest, TheRecordCarriesKindFormDocumentAndActionUrl) {
  CComPtr<CPageDocument> document = MakeDocument(LoginPage(u"https://h/account/?step=2"));
  CComPtr<CFormImpl> form = FormWithRoles(document, {});
  CComPtr<CPageDocumentImpl> record;
  ASSERT_EQ(CPageDocumentImpl::Create(3, form, record), S_OK);
  uint32_t kind = 0;
  // GetKind returns the kind itself as well as writing it, so its result must not be compared with
  // S_OK.
  EXPECT_EQ(record->GetKind(&kind), 3u);
  EXPECT_EQ(kind, 3u);
  CComPtr<IForm> recordedForm;
  ASSERT_EQ(record->GetForm(recordedForm.Put()), S_OK);
  // Two interface pointers to one object may have different addresses, so identity is compared
  // instead of the pointers.
  EXPECT_TRUE(IsSameObject(recordedForm.Get(), form->GetUnknown()));
  CComPtr<IPageDocument> recordedDocument;
  ASSERT_EQ(record->GetDocument(recordedDocument.Put()), S_OK);
  EXPECT_EQ(recordedDocument.Get(), static_cast<IPageDocument*>(document.Get()));
  BSTR url = nullptr;
  ASSERT_EQ(record->GetActionUrl(&url), S_OK);
  EXPECT_EQ(Taken(url), u"https://h/account");
  EXPECT_EQ(record->GetActionUrl(nullptr), E_POINTER);
}

TEST(PageDocumentRecordTest, AnElementThatLostItsDocumentMakesNoRecord) {
  CComPtr<CPageDocument> other = MakeDocument(LoginPage(u"https://other/"));
  CComPtr<CFormImpl> form;
  {
    CComPtr<CPageDocument> gone = MakeDocument(LoginPage(u"https://h/"));
    // The form is tied to the FORM element of this page and outlives the block, while the test's
    // only reference to the document ends with it.
    ASSERT_EQ(CreateFormFromElements(1, gone->ElementsByTag(u"FORM")[0], DefaultPreferences(), 0, form), S_OK);
  }
  // The form could name a document, but the element's own is what counts.
  form->SetPageDocument(other);
  CComPtr<IPageDocument> formDocument;
  // This succeeds, so the form does have a document and the failure below is down to the element.
  ASSERT_EQ(form->GetPageDocument(formDocument.Put()), S_OK);
  CComPtr<CPageDocumentImpl> record;
  EXPECT_EQ(CPageDocumentImpl::Create(2, form, record), E_FAIL);
  EXPECT_FALSE(record);
}

TEST(PageDocumentRecordTest, APageWithoutHttpAddressStillGetsItsRecord) {
  for (const char16_t* url : {u"about:blank", u"data:text/html,<form>"}) {
    CComPtr<CPageDocument> document = MakeDocument(LoginPage(url));
    CComPtr<CFormImpl> form = FormWithRoles(document, {1, 2});
    CComPtr<CPageDocumentImpl> record;
    ASSERT_EQ(CPageDocumentImpl::Create(1, form, record), S_OK) << Narrow(url);
    // The marker shows that null is actually written: success with a null URL is a normal outcome
    // that callers must expect.
    BSTR actionUrl = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(record->GetActionUrl(&actionUrl), S_OK);
    EXPECT_EQ(actionUrl, nullptr);
    CComPtr<IInputElement> user;
    EXPECT_EQ(record->GetElementByRole(1, user.Put()), S_OK);
  }
}

TEST(PageDocumentRecordTest, ElementByRoleGivesTheFirstInputOfThatRole) {
  CComPtr<CPageDocument> document = MakeDocument(LoginPage(u"https://h/"));
  std::vector<CComPtr<CInputElementImpl>> inputs;
  // Inputs 2 and 3 both have role 2, so the lookup below must give input 2.
  CComPtr<CFormImpl> form = FormWithRoles(document, {1, 0, 2, 2}, &inputs);
  CComPtr<CPageDocumentImpl> record;
  ASSERT_EQ(CPageDocumentImpl::Create(2, form, record), S_OK);
  CComPtr<IInputElement> found;
  ASSERT_EQ(record->GetElementByRole(2, found.Put()), S_OK);
  EXPECT_TRUE(IsSameObject(found.Get(), inputs[2].Get()));
  // Role 0 is refused although input 1 carries it: zero cannot be searched for. Role 5 is refused
  // because no input has it.
  EXPECT_EQ(record->GetElementByRole(0, found.Put()), E_INVALIDARG);
  EXPECT_EQ(record->GetElementByRole(5, found.Put()), E_INVALIDARG);
  // found held input 2 before these calls, so a failed lookup does not leave the earlier result
  // behind.
  EXPECT_FALSE(found);
  EXPECT_EQ(record->GetElementByRole(1, nullptr), E_POINTER);

  // A form without inputs has no element list.
  CComPtr<CFormImpl> empty = FormWithRoles(document, {});
  ASSERT_EQ(CPageDocumentImpl::Create(2, empty, record), S_OK);
  // E_FAIL tells a form without any inputs from one that merely lacks the role, which gives
  // E_INVALIDARG.
  EXPECT_EQ(record->GetElementByRole(1, found.Put()), E_FAIL);
}

TEST(PageDocumentRecordTest, ARecordReleasesWhatItHolds) {
  CComPtr<CPageDocument> document = MakeDocument(LoginPage(u"https://h/"));
  // Taken after the document is made, so only the form, its inputs and the record are measured.
  // The form is a temporary, which leaves the record as its holder once the statement ends.
  const int32_t live = g_liveObjectCount.load();
  {
    CComPtr<CPageDocumentImpl> record;
    ASSERT_EQ(CPageDocumentImpl::Create(2, FormWithRoles(document, {1, 2}), record), S_OK);
  }
  EXPECT_EQ(g_liveObjectCount.load(), live);
}

}  // namespace
