/*
 * Feeds login forms to a form reputation recorder and reads back the settings keys it writes.
 * AddForm, SetPageInfo and CollectFieldKinds gather a page's state in the recorder;
 * RecordSubmission then stores it as a numbered record and raises the list's count, or drops it.
 * The fixture reads the same settings store, and the tests advance the clock by hand to get past
 * the throttle between records.
 */
#include <gtest/gtest.h>

#include "plugin/KivoraFormReputation.h"
#include "plugin/PageType.h"
#include "tests/fixtures/PageFlowFakes.h"
#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

const std::u16string kRecordKey = std::u16string(kReputationListKey) + u"\\";

class KivoraFormReputationTest : public ::testing::Test {
 protected:
  // The recorder gets its settings manager through a callback, so a test can also build one whose
  // callback fails.
  KivoraFormReputationTest()
      : recorder(CreateFrameworkObject<CKivoraFormReputation>([](CComPtr<ISettingsManager>& manager) -> HRESULT {
          manager = NewSettingsManager();
          return manager ? FW_S_OK : FW_E_FAIL;
        })) {}

  // A login page's form as the analysis hands it over.
  CComPtr<CFakeForm> AddLoginForm(const std::u16string& url, std::vector<uint32_t> fieldTypes = {1, 3},
                                  uint32_t pageType = PAGE_TYPE_LOGIN) {
    CComPtr<CFakeForm> form = MakeFakeForm(pageType);
    form->document = MakePageDocument(url, u"https://search.example/results?q=signin");
    for (uint32_t type : fieldTypes) form->AddInput(type);
    // AddForm takes the form with or without inputs; CollectFieldKinds reads their types, so it
    // comes last.
    EXPECT_EQ(recorder->AddForm(form), S_OK);
    recorder->pageType = static_cast<int32_t>(pageType);
    EXPECT_EQ(recorder->SetPageInfo(form), 0);
    EXPECT_EQ(recorder->CollectFieldKinds(), 0);
    return form;
  }
  // A path that does not exist leaves the pointer empty, so a test can check that no record was
  // written.
  CComPtr<ISettingsKey> Key(const std::u16string& path) {
    CComPtr<ISettingsKey> key;
    manager->OpenKey(path.c_str(), key.Put());
    return key;
  }
  void SaveDword(const char16_t* path, const char16_t* name, DWORD value) {
    SaveSettingsValue(manager, path, [&](ISettingsKey* k) { return k->SetDword(name, value); });
  }

  // Members are built in this order and destroyed in reverse, so the store and clock are in place
  // for as long as the manager and the recorder live.
  CSettingsStoreScope store;
  CManualClockScope clock;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  CComPtr<CKivoraFormReputation> recorder;
};

TEST_F(KivoraFormReputationTest, FieldTypesMapOntoTheirCategoryBits) {
  struct Row {
    uint32_t fieldType, bit;
  };
  // Many rows sit on either side of a change: 9 gives 0x400 and 10 gives 0x10; 26, 27 and 28 give
  // 0x4, 0x80 and 0x8. Types outside the other categories, such as 0 or 500, fall back to 0x400.
  const Row rows[] = {{0, 0x400},  {1, 0x4},   {2, 0x400},  {9, 0x400},  {10, 0x10}, {12, 0x10}, {13, 0x4},
                      {16, 0x4},   {17, 0x400}, {18, 0x400}, {19, 0x4},  {26, 0x4},  {27, 0x80}, {28, 0x8},
                      {47, 0x8},   {48, 0x40},  {51, 0x40},  {52, 0x400}, {70, 0x400}, {71, 0x20}, {75, 0x20},
                      {76, 0x400}, {79, 0x20},  {83, 0x20},  {88, 0x10}, {89, 0x8},  {93, 0x8},  {94, 0x400},
                      {101, 0x8},  {191, 0x400}, {500, 0x400}};
  for (const Row& row : rows) EXPECT_EQ(FieldTypeCategoryBit(row.fieldType), row.bit) << row.fieldType;
}

TEST_F(KivoraFormReputationTest, ARecordHoldsThePageItsFormsAndTheirFields) {
  AddLoginForm(u"https://accounts.northwind.example:8443/signin?next=%2F#top", {27, 27});
  recorder->categoryBits |= FORM_BITS_LOGIN;
  recorder->submitted = 1;
  recorder->RecordSubmission();

  CComPtr<ISettingsKey> record = Key(kRecordKey + u"1");
  ASSERT_TRUE(record);
  EXPECT_EQ(ReadSettingsString(record, u"SiteURL"), u"https://accounts.northwind.example/signin");
  EXPECT_EQ(ReadSettingsString(record, u"ReferrerURL"), u"https://search.example/results");
  EXPECT_EQ(ReadSettingsString(record, u"SiteIP"), u"accounts.northwind.example");
  EXPECT_EQ(ReadSettingsDword(record, u"FormFields"), DWORD(0x80 | FORM_BITS_LOGIN));
  // Type 27 lands in word 27 / 32 = 0 at bit 27, and 1 << 27 is 0x08000000; the second field of
  // that type adds nothing. Six words of 32 bits cover types 0 to 191.
  EXPECT_EQ(ReadSettingsDword(record, u"FormFieldsExt0"), 0x08000000u);
  for (const char16_t* word : {u"FormFieldsExt1", u"FormFieldsExt5"}) EXPECT_EQ(ReadSettingsDword(record, word), 0u);
  EXPECT_EQ(ReadSettingsDword(record, u"FormFieldsExtCount"), 6u);
  EXPECT_EQ(ReadSettingsDword(record, u"FormSubmitted"), 1u);
  EXPECT_EQ(ReadSettingsDword(record, u"FormFilledUsingVault"), 0u);
  CComPtr<ISettingsKey> root = Key(kReputationListRootKey);
  EXPECT_EQ(ReadSettingsDword(root, u"SubmissionListCount"), 1u);
  EXPECT_EQ(ReadSettingsDword(root, u"SubmissionLimit"), 500u);
  // The recorder starts afresh.
  EXPECT_EQ(recorder->FormCount(), 0u);
  // A reset recorder holds -1, one that has just taken a form holds 0, and the 1 was set by this
  // test.
  EXPECT_EQ(recorder->submitted, -1);
  EXPECT_EQ(recorder->categoryBits, 0u);
  EXPECT_TRUE(recorder->SiteUrl().empty());
  EXPECT_EQ(recorder->FieldTypeBitmap(), std::vector<uint32_t>(6, 0));
}

TEST_F(KivoraFormReputationTest, AFullListDropsTheRecord) {
  // A count of 499 leaves room for one more: the next record is numbered 500, and the one after it
  // finds the list full.
  SaveDword(kReputationListRootKey, u"SubmissionListCount", 499);
  AddLoginForm(u"https://a.example/login");
  recorder->RecordSubmission();
  EXPECT_TRUE(Key(kRecordKey + u"500"));
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 500u);
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionLimit"), 500u);

  // Moves past the throttle, so the full list is what drops the second page.
  CClock::Advance(5000);
  AddLoginForm(u"https://b.example/login");
  recorder->RecordSubmission();
  EXPECT_FALSE(Key(kRecordKey + u"501"));
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 500u);
  EXPECT_EQ(recorder->FormCount(), 0u);  // dropped, not kept for later
}

TEST_F(KivoraFormReputationTest, TheProductsMaximumHolds) {
  SaveDword(kReputationLimitKey, u"MaxSubmissionEntriesStored", 1);
  AddLoginForm(u"https://a.example/login");
  recorder->RecordSubmission();
  CClock::Advance(5000);
  AddLoginForm(u"https://b.example/login");
  recorder->RecordSubmission();
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 1u);
  // With a configured maximum SubmissionLimit stays unwritten, where the tests without one read
  // 500.
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionLimit"), std::nullopt);
}

TEST_F(KivoraFormReputationTest, OnlyQualifyingPagesAreRecordedAndNotTwiceInASecond) {
  AddLoginForm(u"https://a.example/login");
  recorder->RecordSubmission();
  CClock::Advance(1000);
  AddLoginForm(u"https://b.example/login");
  recorder->RecordSubmission();  // within the throttle: dropped and reset
  EXPECT_EQ(recorder->FormCount(), 0u);
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 1u);

  // Each of the next three pages fails one condition: a file URL, an unknown page type, a set
  // urlDataFlag.
  CClock::Advance(5000);
  AddLoginForm(u"file:///C:/pages/login.html");
  recorder->RecordSubmission();
  AddLoginForm(u"https://c.example/login", {1}, PAGE_TYPE_UNKNOWN);
  recorder->RecordSubmission();
  AddLoginForm(u"https://d.example/login");
  // The test does not clear this flag itself, yet the http page below is recorded, so it is back
  // to false by then.
  recorder->urlDataFlag = true;
  recorder->RecordSubmission();
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 1u);
  // None of those used up the throttle: an http page now is recorded.
  AddLoginForm(u"http://e.example/login");
  recorder->RecordSubmission();
  EXPECT_EQ(ReadSettingsDword(Key(kReputationListRootKey), u"SubmissionListCount"), 2u);
  EXPECT_EQ(ReadSettingsString(Key(kRecordKey + u"2"), u"SiteURL"), u"http://e.example/login");
}

TEST_F(KivoraFormReputationTest, WithoutASettingsManagerTheGatheredPageIsKept) {
  CComPtr<CKivoraFormReputation> offline = CreateFrameworkObject<CKivoraFormReputation>(
      [](CComPtr<ISettingsManager>&) -> HRESULT { return FW_E_FAIL; });
  CComPtr<CFakeForm> form = MakeFakeForm(PAGE_TYPE_LOGIN);
  form->document = MakePageDocument(u"https://a.example/login");
  offline->AddForm(form);
  offline->pageType = PAGE_TYPE_LOGIN;
  offline->SetPageInfo(form);
  // Without a manager the form and URL stay in place, unlike the throttled and full-list cases,
  // which empty the recorder.
  offline->RecordSubmission();
  EXPECT_EQ(offline->FormCount(), 1u);
  EXPECT_EQ(offline->SiteUrl(), u"https://a.example/login");
}

TEST_F(KivoraFormReputationTest, FormsWithoutADocumentOrInputsGiveNothing) {
  EXPECT_EQ(recorder->AddForm(nullptr), E_INVALIDARG);
  // With no form added this fails; with a form that has no inputs it succeeds and sets no bits.
  EXPECT_EQ(recorder->CollectFieldKinds(), E_FAIL);
  CComPtr<CFakeForm> bare = MakeFakeForm(PAGE_TYPE_LOGIN);
  // SetPageInfo needs the form's document, while AddForm takes a form without one.
  EXPECT_EQ(recorder->SetPageInfo(bare), E_FAIL);
  EXPECT_EQ(recorder->AddForm(bare), S_OK);
  EXPECT_EQ(recorder->submitted, 0);
  EXPECT_EQ(recorder->CollectFieldKinds(), 0);
  EXPECT_EQ(recorder->categoryBits, 0u);
  // A field type past the bitmap sets only its bit.
  bare->AddInput(250);
  // An input added after AddForm is still found. Type 250 would need word 250 / 32 = 7, and the
  // bitmap ends at word 5.
  recorder->CollectFieldKinds();
  EXPECT_EQ(recorder->categoryBits, 0x400u);
  EXPECT_EQ(recorder->FieldTypeBitmap(), std::vector<uint32_t>(6, 0));
}

}  // namespace
