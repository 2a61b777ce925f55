/*
 * Collects what the forms of a page contain and writes it as one numbered record into a list in
 * the settings store. Forms are added first, then their field kinds and the page's addresses are
 * read into members, and RecordSubmission finally checks, writes and clears them. The members
 * describe one page at a time, while the settings manager and the time of the last record outlive
 * it. A record is saved ahead of the list's count, which is what makes it part of the list.
 */
#include "plugin/KivoraFormReputation.h"

#include <new>

#include "engine/model/ElementCollection.h"
#include "engine/model/InputElement.h"
#include "framework/CatchConvention.h"
#include "framework/SettingsReader.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/page/PageObjects.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"

namespace {
constexpr GUID kTraceId = MakeGuid("A4E7C0B2-5D19-4F63-8E2A-17C9D3B6F840");
constexpr DWORD kCrackFlags = URL_ESCAPE | URL_NO_ENCODE;  // 3

// One row: field types from..to give the bit.
struct FieldTypeBitRow {
  uint32_t from, to, bit;
};
// Ranges include both ends and don't overlap, so their order doesn't matter. Type 11 falls in 10
// to 12 and gives 0x10; type 77 is in no row and gets the 0x400 that FieldTypeCategoryBit returns
// by default.
constexpr FieldTypeBitRow kFieldTypeBits[] = {
    {0, 0, 0x400},   {1, 1, 0x4},     {2, 9, 0x400},   {10, 12, 0x10},  {13, 16, 0x4},   {17, 18, 0x400},
    {19, 26, 0x4},   {27, 27, 0x80},  {28, 47, 0x8},   {48, 51, 0x40},  {52, 70, 0x400}, {71, 75, 0x20},
    {79, 79, 0x20},  {83, 83, 0x20},  {88, 88, 0x10},  {89, 93, 0x8},   {101, 101, 0x8},
};

// scheme://host+path of a URL text; false when it does not crack.
bool SiteTextOf(const char16_t* url, std::u16string& site, std::u16string* host) {
  CUrlCracker cracked;
  if (!CrackUrl(cracked, url, kCrackFlags)) return false;
  std::optional<std::u16string> text =
      TryFormatWide(u"%s://%s%s", cracked.GetSchemeName(), cracked.GetHostName(), cracked.GetUrlPath());
  if (!text) return false;
  // Written after both steps have succeeded, so a URL that fails leaves the caller's earlier text
  // in place.
  site = std::move(*text);
  if (host) *host = cracked.GetHostName();
  return true;
}
}  // namespace

uint32_t FieldTypeCategoryBit(uint32_t fieldType) {
  for (const FieldTypeBitRow& row : kFieldTypeBits)
    if (fieldType >= row.from && fieldType <= row.to) return row.bit;
  return 0x400;
}

CKivoraFormReputation::CKivoraFormReputation() : CKivoraFormReputation(SettingsManagerSource(ProductSettingsManager)) {}

CKivoraFormReputation::CKivoraFormReputation(SettingsManagerSource managerSource)
    : fieldTypes_(kBitmapWords, 0), managerSource_(std::move(managerSource)) {}

CKivoraFormReputation::~CKivoraFormReputation() = default;

HRESULT CKivoraFormReputation::AddForm(IForm* form) {
  if (!form) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    forms_.emplace_back(form);
    submitted = 0;
    return S_OK;
  });
}

HRESULT CKivoraFormReputation::CollectFormFieldKinds(IForm* form) {
  if (!form) return E_INVALIDARG;
  CComPtr<IElementCollection> elements;
  if (FAILED(form->GetElements(elements.Put())) || !elements) return 0;
  uint32_t count = 0;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get());
    if (!input) continue;
    uint32_t fieldType = 0;
    input->GetFieldType(&fieldType);
    categoryBits |= FieldTypeCategoryBit(fieldType);
    // One bit per type, 32 types to a word: type 88 sets bit 24 of word 2. Types of 192 and above
    // lie outside the six words and show up in categoryBits alone.
    if (fieldType / 32 < fieldTypes_.size()) fieldTypes_[fieldType / 32] |= 1u << (fieldType % 32);
  }
  return 0;
}

HRESULT CKivoraFormReputation::CollectFieldKinds() {
  if (forms_.empty()) {
    KV_TRACE_INFO(kTraceId, 10);
    return E_FAIL;
  }
  for (const CComPtr<IForm>& form : forms_)
    if (form) CollectFormFieldKinds(form);
  return 0;
}

// A missing or unreadable address is traced but doesn't fail the call, and the member keeps what
// it had. An empty siteUrl_ later makes ShouldRecord refuse the page; an empty referrer doesn't.
HRESULT CKivoraFormReputation::SetPageInfo(IForm* form) {
  CComPtr<IPageDocument> document;
  if (!form || FAILED(form->GetPageDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_FAIL;
  }
  CComBSTR url;
  document->GetUrl(&url.m_str);
  if (url && *url.m_str) {
    if (!SiteTextOf(url.m_str, siteUrl_, &siteHost_)) KV_TRACE_ERROR(kTraceId, 21);
  } else {
    KV_TRACE_INFO(kTraceId, 22);
  }
  CComBSTR referrer;
  document->GetReferrer(&referrer.m_str);
  if (referrer && *referrer.m_str) {
    if (!SiteTextOf(referrer.m_str, referrerUrl_, nullptr)) KV_TRACE_ERROR(kTraceId, 23);
  } else {
    KV_TRACE_INFO(kTraceId, 24);
  }
  return 0;
}

bool CKivoraFormReputation::ShouldRecord() {
  if (pageType <= 1 || urlDataFlag || siteUrl_.empty()) return false;
  CUrlCracker cracked;
  if (!CrackUrl(cracked, siteUrl_, kCrackFlags)) {
    KV_TRACE_ERROR(kTraceId, 30);
    return false;
  }
  if (cracked.GetScheme() == URL_SCHEME_FILE) {
    KV_TRACE_WARNING(kTraceId, 31);
    return false;
  }
  const int64_t now = Time64();
  // Allows one record in two seconds: after one at 100, a try at 101 is refused and one at 102
  // passes. Reset leaves lastRecordTime_ alone, so the gap also holds from one page to the next.
  if (lastRecordTime_ != 0 && now < lastRecordTime_ + 2) return false;
  lastRecordTime_ = now;
  return true;
}

void CKivoraFormReputation::RecordSubmission() {
  RunGuardedVoid(kTraceId, 40, [&] {
    // A page that doesn't qualify is cleared as well, whereas a failed write keeps the gathered
    // data.
    if (!ShouldRecord()) {
      Reset();
      return;
    }
    if (WriteRecord()) Reset();
  });
}

// True when the record and the list count were written and saved.
bool CKivoraFormReputation::WriteRecord() {
  // The manager is fetched at the first write and kept. A failed fetch leaves it null, so the next
  // write tries again.
  if (!manager_) {
    const HRESULT fw = managerSource_ ? managerSource_(manager_) : FW_E_FAIL;
    if (fw < 0 || !manager_) {
      KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(fw));
      manager_.Reset();
      return false;
    }
  }
  CComPtr<ISettingsKey> root, limits;
  if (manager_->CreateKey(kReputationListRootKey, root.Put()) < 0 || !root ||
      manager_->CreateKey(kReputationLimitKey, limits.Put()) < 0 || !limits) {
    KV_TRACE_ERROR(kTraceId, 42);
    return false;
  }
  DWORD maximum = 0;
  bool writeLimit = false;
  // A store without this value gets the default of 500; another failure stops the write.
  HRESULT fw = limits->GetDword(u"MaxSubmissionEntriesStored", &maximum);
  if (fw == FW_E_NOT_FOUND) {
    maximum = kDefaultMaxReputationEntries;
    writeLimit = true;
  } else if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 43, static_cast<uint32_t>(fw));
    return false;
  }
  DWORD limit = 0;
  fw = root->GetDword(u"SubmissionLimit", &limit);
  if (fw == FW_E_NOT_FOUND) limit = 0;
  else if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 44, static_cast<uint32_t>(fw));
    return false;
  }
  if (maximum < limit) KV_TRACE_INFO(kTraceId, 45, maximum, limit);
  DWORD count = 0;
  fw = root->GetDword(u"SubmissionListCount", &count);
  if (fw == FW_E_NOT_FOUND) count = 0;
  else if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 46, static_cast<uint32_t>(fw));
    return false;
  }
  // The new count is also the record's number: with 7 stored, the next record goes under 8.
  ++count;
  if (count > maximum) {
    KV_TRACE_WARNING(kTraceId, 47, count, maximum);
    return true;  // the list stays full until its collector empties it
  }
  CComPtr<ISettingsKey> list, record;
  const std::u16string recordPath = FormatWide(u"%s\\%lu", std::u16string_view(kReputationListKey), count);
  if (manager_->CreateKey(kReputationListKey, list.Put()) < 0 || !list ||
      manager_->CreateKey(recordPath.c_str(), record.Put()) < 0 || !record) {
    KV_TRACE_ERROR(kTraceId, 48, count);
    return false;
  }
  // Traces a failing result under its own number. The calls below are chained with ||, so the
  // first failure skips the writes after it.
  auto failed = [&](HRESULT result, uint16_t number) {
    if (result >= 0) return false;
    KV_TRACE_ERROR(kTraceId, number, static_cast<uint32_t>(result));
    return true;
  };
  if (failed(record->SetString(u"SiteURL", siteUrl_.c_str()), 50) ||
      failed(record->SetString(u"ReferrerURL", referrerUrl_.c_str()), 51) ||
      failed(record->SetDword(u"FormFields", categoryBits), 52))
    return false;
  for (size_t i = 0; i < fieldTypes_.size(); ++i) {
    const std::u16string name = FormatWide(u"%s%lu", std::u16string_view(u"FormFieldsExt"), static_cast<uint32_t>(i));
    if (failed(record->SetDword(name.c_str(), fieldTypes_[i]), 53)) return false;
  }
  if (failed(record->SetDword(u"FormFieldsExtCount", static_cast<DWORD>(fieldTypes_.size())), 54) ||
      failed(record->SetDword(u"FormSubmitted", submitted == 1 ? 1 : 0), 55) ||
      failed(record->SetDword(u"FormFilledUsingVault", filledFromVault ? 1 : 0), 56) ||
      failed(record->SetString(u"SiteIP", siteHost_.c_str()), 57) || failed(manager_->SaveKey(record), 58))
    return false;
  // The count follows the saved record. If an earlier write fails, the stored count hasn't moved
  // and the next record reuses the same number.
  if (failed(root->SetDword(u"SubmissionListCount", count), 59)) return false;
  if (writeLimit && failed(root->SetDword(u"SubmissionLimit", kDefaultMaxReputationEntries), 60)) return false;
  if (failed(manager_->SaveKey(root), 61)) return false;
  return true;
}

void CKivoraFormReputation::Reset() {
  siteUrl_.clear();
  referrerUrl_.clear();
  siteHost_.clear();
  pageType = 0;
  submitted = -1;
  categoryBits = 0;
  urlDataFlag = false;
  // Zeroed in place, since the vector has to keep its six words for the index test and for the
  // record.
  for (uint32_t& word : fieldTypes_) word = 0;
  filledFromVault = false;
  forms_.clear();
}
