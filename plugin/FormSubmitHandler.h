// The tab's handler of submitted forms: it reads what a login or change-password form submitted,
// keeps the first page of a login spread over two pages, compares the login with the vault's logins
// for the site and hands the matching save bar to the infobar host.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/WipingString.h"
#include "platform/host/FormSubmitSide.h"
#include "platform/win32/Unknown.h"
#include "plugin/FormAnalysisHooks.h"
#include "plugin/RecentSubmission.h"

class CKivoraPluginInstance;
class CLoginRecord;
struct IForm;
struct IHorizontalInputGroup;
struct IInputElement;
struct IObjectList;
struct IPageDocumentEvent;
struct IPropertyCollection;

// The outcome of matching a submission with the site's stored logins.
enum SubmitMatchKind : uint32_t {
  SUBMIT_MATCH_NEW_LOGIN = 1,
  SUBMIT_MATCH_CHANGED_PASSWORD = 2,
  SUBMIT_MATCH_ALREADY_SAVED = 3,
};

// The login roles the handler reads.
enum SubmitRole : uint32_t {
  SUBMIT_ROLE_USER_NAME = 1,
  SUBMIT_ROLE_PASSWORD = 2,
  SUBMIT_ROLE_THIRD_VALUE = 3,
  SUBMIT_ROLE_NEW_PASSWORD = 5,
  SUBMIT_ROLE_CURRENT_PASSWORD = 7,
  SUBMIT_ROLE_CHANGE_USER_NAME = 8,
  SUBMIT_ROLE_CONFIRMATION = 9,
};

class CFormSubmitHandler : public IFormSubmitReceiver {
 public:
  CFormSubmitHandler() = default;
  ~CFormSubmitHandler();
  CFormSubmitHandler(const CFormSubmitHandler&) = delete;
  CFormSubmitHandler& operator=(const CFormSubmitHandler&) = delete;

  // E_INVALIDARG without an id or an instance; E_FAIL without the host or its submit side. The
  // instance is not counted: it owns the handler.
  HRESULT Init(UINT instanceId, CKivoraPluginInstance* instance);
  // Empties the memory and releases what it holds.
  void Reset();
  bool IsInitialized() const { return instanceId_ != 0; }

  // IFormSubmitReceiver: the form analysis's calls.
  HRESULT OnSubmit(IPageDocumentEvent* event) override;
  void PruneRecentSubmissions(const char16_t* url) override { PruneRecent(url); }
  void SetLastDecisionTime(DWORD time) override { lastDecisionTime_ = time; }

  // Collectors.
  HRESULT CollectLoginSubmit(IPageDocumentEvent* event);
  HRESULT CollectChangePasswordSubmit(IPageDocumentEvent* event);
  HRESULT CollectMultiPageSubmit(IPageDocumentEvent* event);

  // Readers. A password role read from an input that is not a password input fails.
  HRESULT ReadValuesByScript(IPageDocumentEvent* event, BSTR* userName, BSTR* password, BSTR* third);
  HRESULT ReadFieldValue(IPageDocumentEvent* event, uint32_t role, BSTR* value);
  HRESULT ReadElementValue(IInputElement* element, uint32_t role, BSTR* value);
  HRESULT ReadGroupValue(IHorizontalInputGroup* group, uint32_t role, BSTR* value);
  HRESULT GetEventPageUrl(IPageDocumentEvent* event, BSTR* url);
  HRESULT GetEventPageTitle(IPageDocumentEvent* event, BSTR* title);
  HRESULT GetPageUrl(BSTR* url);
  HRESULT GetSiteName(BSTR* name);
  // The address a "kvdalt" query parameter carries, lower-cased, in place of the URL.
  static HRESULT UnwrapAltUrl(std::u16string& url);

  // The save decision.
  HRESULT DecideSavePrompt(const char16_t* url, const char16_t* userName, const char16_t* password,
                           IPageDocumentEvent* event, bool isLoginForm, const char16_t* thirdValue,
                           const char16_t* siteName);
  static HRESULT FindLoginByUserName(IObjectList* list, const char16_t* name, bool exact, uint64_t* index);
  static HRESULT FindLoginByPassword(IObjectList* list, const char16_t* password, uint64_t* index);
  HRESULT ValidateChangePasswordForm(IForm* form, const char16_t* userName);
  bool IsRepeatedSubmit();
  HRESULT SetSiteIcon(IPageDocumentEvent* event, CLoginRecord& record);

  // The multi-page memory.
  HRESULT PruneRecent(const char16_t* url);
  // On success `key` is the key the entry is stored under.
  HRESULT FindRecentSubmission(std::u16string& key, CRecentSubmission** entry);
  HRESULT NormaliseHostKey(std::u16string& host);
  HRESULT GetRelatedDomains(const std::u16string& host, std::u16string& list);

  int64_t LastDecisionTime() const { return lastDecisionTime_; }
  size_t RecentSubmissionCount() const { return recent_.size(); }
  const CRecentSubmission* RecentSubmission(const std::u16string& key) const {
    auto it = recent_.find(key);
    return it == recent_.end() ? nullptr : it->second.get();
  }

 private:
  // The current document of the submit side.
  HRESULT GetCurrentDocument(IPageDocument** document);
  // The page URL and, in Chrome, the title of the event's page; E_FAIL when either is missing.
  HRESULT GetSubmitUrlAndTitle(IPageDocumentEvent* event, CComBSTR& url, CComBSTR& title);
  // A value from the script when it gave one, else the element of the role.
  void ReadRole(IPageDocumentEvent* event, uint32_t role, bool scriptRead, BSTR* value);

  UINT instanceId_ = 0;
  int64_t lastDecisionTime_ = 0;
  CComPtr<IFormSubmitSide> submitSide_;
  CKivoraPluginInstance* instance_ = nullptr;
  std::map<std::u16string, std::unique_ptr<CRecentSubmission>> recent_;
};

// Keeps what follows the first `startMarker` and then what precedes the first `endMarker`; a marker
// that does not occur (or is null) changes nothing.
void KeepBetweenMarkers(std::u16string& text, const char16_t* startMarker, const char16_t* endMarker);
// Releases what `collection` held, then the list's entry at `index` as a property collection.
bool GetLoginRecordAt(IObjectList* list, uint64_t index, IPropertyCollection** collection);
// Whether two host keys name one site: equal, or one is a sub-domain of the other ("a.b" and "b").
bool IsSameSiteKey(std::u16string_view a, std::u16string_view b);
