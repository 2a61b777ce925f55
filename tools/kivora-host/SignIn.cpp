/*
 * Plays a user signing in on the loaded page and reports how the plug-in reacts. It locates the
 * controls, types and clicks through the document, then fires the form-submit event itself and
 * moves the simulated clock on. Only after that does it read the tab's infobar and print either
 * the offer or a reason why there is none. The order matters, because the bar appears with a delay
 * after the submit.
 */
#include "tools/kivora-host/SignIn.h"

#include <cstdio>

#include "platform/host/HostEventData.h"
#include "platform/host/HostEvents.h"
#include "platform/page/PageElement.h"
#include "platform/services/VaultService.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/BarPrinter.h"
#include "tools/kivora-host/VaultLogins.h"

namespace {

constexpr uint64_t kDecisionSettleMs = 500;  // the submit bar waits 100 ms before it shows

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// Lower-cases ASCII letters only, so "PASSWORD" matches "password". An element without the
// attribute is treated as "text".
std::u16string TypeOf(const CPageElement& element) {
  std::u16string type = element.Attribute(u"type").value_or(u"text");
  for (char16_t& c : type)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return type;
}

// The page's first password input, the text input before it and the submit button after it.
struct SignInControls {
  CPageElement* user = nullptr;
  CPageElement* password = nullptr;
  CPageElement* submit = nullptr;
};

// One pass in the order Elements() gives. The last text or email input seen before the password
// wins, so for email, text, password, submit the user field is the second input. Once the password
// is found, the first submit control ends the search. Members stay null for controls not found.
SignInControls FindControls(CPageDocument& document) {
  SignInControls found;
  CPageElement* lastText = nullptr;
  for (CPageElement* element : document.Elements()) {
    const bool input = element->HasTag(u"INPUT");
    // Other tags get an empty type, so a type attribute on them can never match.
    const std::u16string type = input || element->HasTag(u"BUTTON") ? TypeOf(*element) : u"";
    if (!found.password) {
      if (input && (type == u"text" || type == u"email")) lastText = element;
      if (input && type == u"password") {
        found.password = element;
        found.user = lastText;
      }
    } else if (type == u"submit" || (element->HasTag(u"BUTTON") && type == u"button")) {
      found.submit = element;
      break;
    }
  }
  return found;
}

}  // namespace

void RunSignIn(CSimulatedHost& host, CPageTab& tab, CPageDocument& document, UINT instanceId, CVaultService* vault,
               const SignInRequest& request) {
  const SignInControls controls = FindControls(document);
  // Checked before anything is typed, so an unsuitable page is left untouched.
  if (!controls.user || !controls.password || !controls.submit) {
    std::printf("kivora-host: sign-in: the page has no user-name input, password input and submit button\n");
    return;
  }
  document.InjectText(controls.user, request.user);
  document.InjectText(controls.password, request.password);
  document.InjectClick(controls.submit);
  host.Scheduler().RunDue();
  // Only the password's length is printed, never its text.
  std::printf("kivora-host: sign-in: typed user name \"%s\" and a password of %zu characters, clicked %s\n",
              Text(request.user).c_str(), request.password.size(),
              Text(controls.submit->Attribute(u"id").value_or(u"the submit button")).c_str());
  HostEventFields fields;
  fields.url = document.Url();
  fields.document = static_cast<IPageDocument*>(&document);
  // A password input outside any form stands in as the submitted object itself.
  CPageElement* form = controls.password->EnclosingForm();
  fields.submitObject = static_cast<IPageElement*>(form ? form : controls.password);
  host.FireTabEvent(instanceId, EVENTID_FORM_SUBMIT, MakeHostEventData(EVENTID_FORM_SUBMIT, fields)->GetUnknown());
  // Without this step the bar's 100 ms wait would not have elapsed and the check below would
  // report no offer.
  host.Scheduler().AdvanceBy(kDecisionSettleMs);

  CInfobarHost& band = tab.Infobar();
  if (!band.Visible()) {
    // The page status is tested first, so an unrated page is named as the reason even when no
    // vault is running either.
    const UINT status = tab.PageStatus().Code();
    if (status == 700)
      std::printf("kivora-host: sign-in: nothing offered: the page is not rated (page status 700, page state 3)\n");
    else if (!vault)
      std::printf("kivora-host: sign-in: nothing offered: no vault is running (try --vault)\n");
    else
      std::printf("kivora-host: sign-in: nothing offered (the login is stored already, or the site is excluded)\n");
    return;
  }
  const std::u16string type = band.Element(u"InfobarContainer")->Attribute(u"type");
  std::u16string site;
  // The site name is looked up under three element ids. The last one with text wins, and the name
  // stays empty if none has any.
  for (const char16_t* id : {u"IDSaveIBSiteName", u"IDSaveNewPwdIBSiteName", u"IDSaveAdditionalLoginIBSiteName"})
    if (CComPtr<CToolbarElement> element = band.Element(id); element && !element->Text().empty()) site = element->Text();
  std::printf("kivora-host: sign-in: offered %s for site \"%s\", URL %s, user name \"%s\"\n", Text(type).c_str(),
              Text(site).c_str(), Text(document.Url()).c_str(), Text(request.user).c_str());
  PrintShownBar(band);
  if (vault) PrintSiteLogins(*vault, document.Url());
}
