// The tab's recorder of the forms of a page for the URL-reputation service: it gathers the page's
// forms, their kinds and fields, then writes one record into the bounded list of the settings
// store when the form is submitted or the page is left, and starts afresh.
#pragma once

#include <string>
#include <vector>

#include "engine/model/Form.h"
#include "framework/FrameworkObject.h"
#include "framework/KivoraSettings.h"
#include "platform/services/SettingsStore.h"

// Category bits of "FormFields".
enum FormReputationBits : uint32_t {
  FORM_BITS_LOGIN = 0x1,
  FORM_BITS_PARTIAL_LOGIN = 0x2,
  FORM_BITS_REGISTRATION = 0x100,
  FORM_BITS_PARTIAL_REGISTRATION = 0x200,
  FORM_BITS_CHANGE_PASSWORD = 0x800,
};

constexpr char16_t kReputationListRootKey[] = u"Dynamic\\KPX\\Settings\\Toolbar\\UrlReputationSubmissions";
constexpr char16_t kReputationListKey[] =
    u"Dynamic\\KPX\\Settings\\Toolbar\\UrlReputationSubmissions\\SubmissionList";
constexpr char16_t kReputationLimitKey[] = u"GLT\\KPX\\SBGLT\\TreviskPIIFormProtection";
constexpr DWORD kDefaultMaxReputationEntries = 500;

// The "FormFields" bit of a field type.
uint32_t FieldTypeCategoryBit(uint32_t fieldType);

class CKivoraFormReputation : public CFrameworkObject<> {
 public:
  static constexpr size_t kBitmapWords = 6;  // field types 0 to 191

  // The product's settings manager, made on first use.
  CKivoraFormReputation();
  explicit CKivoraFormReputation(SettingsManagerSource managerSource);
  ~CKivoraFormReputation() override;

  HRESULT AddForm(IForm* form);
  HRESULT CollectFieldKinds();
  HRESULT SetPageInfo(IForm* form);
  // Writes one record when the page qualifies, then starts afresh.
  void RecordSubmission();
  void Reset();
  // The held forms go (the instance's teardown).
  void ReleaseForms() { forms_.clear(); }

  // What the form analysis and the save decision write directly.
  int32_t submitted = -1;  // -1 no form yet, 0 form seen, 1 form submitted
  uint32_t categoryBits = 0;
  bool filledFromVault = false;
  bool urlDataFlag = false;
  int32_t pageType = 0;

  const std::u16string& SiteUrl() const { return siteUrl_; }
  const std::u16string& ReferrerUrl() const { return referrerUrl_; }
  const std::u16string& SiteHost() const { return siteHost_; }
  const std::vector<uint32_t>& FieldTypeBitmap() const { return fieldTypes_; }
  size_t FormCount() const { return forms_.size(); }

 private:
  HRESULT CollectFormFieldKinds(IForm* form);
  bool ShouldRecord();
  bool WriteRecord();

  std::u16string siteUrl_;
  std::u16string referrerUrl_;
  std::u16string siteHost_;
  std::vector<uint32_t> fieldTypes_;
  std::vector<CComPtr<IForm>> forms_;
  int64_t lastRecordTime_ = 0;
  SettingsManagerSource managerSource_;
  CComPtr<ISettingsManager> manager_;
};
