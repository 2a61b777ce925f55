/*
 * Watches the forms of an analysis for submission, then submits them one after another and prints
 * the records that come back. One sink serves all the watches. The first loop collects the forms
 * that accept a watch; the second fills and submits them on the page, running the scheduler after
 * each so that due work is done before the next form.
 */
#include "tools/kivora-host/SubmitWatch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/FormSubmissionSink.h"
#include "engine/model/FormWatch.h"
#include "engine/model/InputElement.h"
#include "engine/model/PageDocumentEvent.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/HostCallback.h"

namespace {

// Prints each record: its kind and the form's action address.
class CPrintingSink final : public CHostCallback<IFormSubmissionSink> {
 public:
  HRESULT OnFormSubmission(IPageDocumentEvent* record) override {
    if (!record) return E_INVALIDARG;
    CComBSTR action;
    if (FAILED(record->GetActionUrl(&action))) action.Empty();
    std::printf("kivora-host: submission record of kind %u, action %s\n", record->GetKind(nullptr),
                action.IsEmpty() ? "(none)" : Utf16ToUtf8(action.View()).c_str());
    return S_OK;
  }
};

CComPtr<IPageElement> RoleElement(IForm* form, uint32_t role) {
  CComPtr<IInputElement> input;
  CComPtr<IPageElement> element;
  // The role lookup answers 0xFFFFFFFF when the form has no such field. Any failure gives a null
  // element, which the caller tests for.
  if (form->GetElementByRole(role, 0, input.Put()) == 0xFFFFFFFF || !input || FAILED(input->GetPageElement(element.Put())))
    element.Reset();
  return element;
}

}  // namespace

void WatchAndSubmitForms(CPageDocument& document, IFormResults* results) {
  CComPtr<IElementCollection> forms;
  uint32_t count = 0;
  if (!results || FAILED(results->GetForms(forms.Put())) || !forms || FAILED(forms->Count(&count))) return;
  // The sink is held by a raw pointer, so the Release at the end must stay paired with this new,
  // and no return may come between them.
  CPrintingSink* sink = new CPrintingSink;
  std::vector<CComPtr<IFormWatch>> watches;
  std::vector<CComPtr<IForm>> watched;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put())) || !item) continue;
    CComPtr<IForm> form = QueryAs<IForm>(item.Get());
    CComPtr<IFormWatch> watch;
    if (form && SUCCEEDED(form->WatchSubmission(sink, watch.Put())) && watch) {
      watches.push_back(watch);
      watched.push_back(form);
    }
  }
  std::printf("kivora-host: %zu of %u forms watch for their submission\n", watches.size(), count);
  // Submitting starts after the registering loop has finished, so each watch is in place before
  // the first Enter.
  for (const CComPtr<IForm>& form : watched) {
    CComPtr<IPageElement> user = RoleElement(form.Get(), 1), password = RoleElement(form.Get(), 2);
    // Without a password field there is nowhere to press Enter: the form counts as watched but is
    // not submitted. A missing user field is no obstacle.
    if (!password) continue;
    // Sample text only: nothing of the vault reaches the page here.
    if (user) document.InjectText(static_cast<CPageElement*>(user.Get()), u"sample.user");
    document.InjectText(static_cast<CPageElement*>(password.Get()), u"sample-text");
    document.InjectKey(static_cast<CPageElement*>(password.Get()), 13);
    document.Scheduler().RunDue();
  }
  // The watches stop before the sink is released, as they were registered with it.
  for (const CComPtr<IFormWatch>& watch : watches) watch->StopWatching();
  sink->Release();
}
