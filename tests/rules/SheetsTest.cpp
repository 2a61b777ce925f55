/*
 * Drives the sheet container against rules files written by the fixture: finding sheets by name,
 * hash or kind, creating them on request, keeping them, and reloading when the file changes. A
 * test installs a file and then gives the container its path, after which the getters read what
 * they need. Reload tests move a manual clock, because a newer file time counts only after the
 * interval has passed. Sheets are compared by pointer to tell a kept one from one read again.
 * Later tests change the file or the body transform in the middle of a load.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "engine/rules/DataSheet.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "engine/rules/GlobalSheet.h"
#include "engine/rules/ParsePreferencesImpl.h"
#include "engine/rules/PreferencesSheet.h"
#include "tests/rules/RulesFileFixture.h"
#include "engine/rules/RulesSheet.h"
#include "engine/rules/Sheets.h"

namespace {

TEST(SheetKindTest, NamesPickTheirKindByPrefix) {
  struct Case {
    std::u16string_view name;
    SheetType type;
  };
  // The start of the name decides, in either letter case, and whatever matches no kind is a
  // language. So "database" is a data sheet, while "rule" falls short of "rules" and becomes a
  // language.
  const Case cases[] = {
      {u"rulesextra", SHEET_TYPE_RULES},   {u"database", SHEET_TYPE_DATA},
      {u"germany", SHEET_TYPE_LANGUAGE},   {u"unitedstates", SHEET_TYPE_LANGUAGE},
      {u"Domains", SHEET_TYPE_DOMAINS},    {u"preferences2", SHEET_TYPE_PREFERENCES},
      {u"globals", SHEET_TYPE_GLOBAL},     {u"urlbaseddata", SHEET_TYPE_URL_BASED_DATA},
      {u"rule", SHEET_TYPE_LANGUAGE},      {u"language", SHEET_TYPE_LANGUAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(SheetTypeForName(c.name), c.type);
}

class SheetsTest : public ::testing::Test {
 protected:
  // Must follow the installation of a file in tests that expect answers. A failing ASSERT here
  // leaves only this helper, not the test that called it.
  void Arm() { ASSERT_EQ(sheets_.SetPath(files_.WindowsPath().c_str(), nullptr), S_OK); }

  // Declared before the container, so the container is destroyed first.
  CRulesFileFixture files_;
  CSheets sheets_;
};

TEST_F(SheetsTest, EntriesBecomeSheetsOfTheKindTheirNameSays) {
  files_.InstallSource(ThreeSheetSource(R"(,
    {"name": "rulesextra", "rules": [{"id": 3, "script": ["y"]}]},
    {"name": "germany", "rows": [{"row": 7, "numbers": [1001]}]})"));
  Arm();
  SheetEntry entry;
  ASSERT_EQ(sheets_.GetSheetByHash(HashSheetName(u"rulesextra"), &entry), S_OK);
  EXPECT_EQ(entry.sheet->GetSheetType(), SHEET_TYPE_RULES);
  CComPtr<CRuleData> rule;
  // The cast relies on the kind checked just above, since the kind decides which class was
  // created.
  EXPECT_EQ(static_cast<CRulesSheet*>(entry.sheet.Get())->GetRuleById(3, rule), S_OK);

  CComPtr<CSheet> germany;
  ASSERT_EQ(sheets_.GetLanguageSheet(u"germany", germany), S_OK);
  EXPECT_EQ(germany->GetSheetType(), SHEET_TYPE_LANGUAGE);
  CComPtr<CSheet> cached;
  EXPECT_EQ(sheets_.GetLanguageSheet(u"germany", cached), S_OK);
  EXPECT_EQ(cached.Get(), germany.Get());

  // The typed getters look for the kind's own name only.
  CComPtr<CRulesSheet> rules;
  ASSERT_EQ(sheets_.GetRulesSheet(rules), S_OK);
  // Id 3 exists only in "rulesextra" and id 7 only in "rules", so the two lookups show which sheet
  // was handed out.
  EXPECT_EQ(rules->GetRuleById(3, rule), E_INVALIDARG);
  EXPECT_EQ(rules->GetRuleById(7, rule), S_OK);
}

TEST_F(SheetsTest, LookupsThatCannotBeAnsweredSayWhy) {
  files_.InstallSource(ThreeSheetSource());
  Arm();
  CComPtr<CSheet> sheet;
  // 0 and 8 lie outside the range of kinds and are bad arguments. A valid kind that the file does
  // not contain is E_FAIL instead.
  EXPECT_EQ(sheets_.GetSheetByType(0, sheet), E_INVALIDARG);
  EXPECT_EQ(sheets_.GetSheetByType(8, sheet), E_INVALIDARG);
  EXPECT_EQ(sheets_.GetSheetByType(SHEET_TYPE_DOMAINS, sheet), E_FAIL);  // no such entry
  EXPECT_EQ(sheets_.GetLanguageSheet(u"", sheet), E_INVALIDARG);
  EXPECT_EQ(sheets_.GetLanguageSheet(u"france", sheet), E_INVALIDARG);
  EXPECT_EQ(sheets_.GetLanguageSheet(u"rules", sheet), E_INVALIDARG);  // there, but not a language
  SheetEntry entry;
  EXPECT_EQ(sheets_.GetSheetByHash(0, &entry), E_INVALIDARG);
  // Without a path there is no file to read, so even a valid kind fails.
  CSheets unarmed;
  EXPECT_EQ(unarmed.GetSheetByType(SHEET_TYPE_DATA, sheet), E_FAIL);
}

TEST_F(SheetsTest, ANewerFileIsReloadedOnlyOnceTheIntervalHasPassed) {
  CManualClockScope clock;
  files_.InstallSource(ThreeSheetSource("", 90));
  Arm();
  CComPtr<CDataSheet> first;
  ASSERT_EQ(sheets_.GetDataSheet(first), S_OK);
  EXPECT_EQ(sheets_.GetReloadMinutes(), 90);
  EXPECT_EQ(sheets_.GetLastWriteTime(), CRulesFileFixture::kBaseFileTime);

  // The file is one minute newer from here on, but after 30 of the 90 minutes the container does
  // not act on it.
  files_.InstallSource(ThreeSheetSource("", 90), CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  CClock::Advance(30 * 60000);
  CComPtr<CDataSheet> same;
  ASSERT_EQ(sheets_.GetDataSheet(same), S_OK);
  EXPECT_EQ(same.Get(), first.Get());

  CClock::Advance(61 * 60000);  // 91 minutes after the header load
  CComPtr<CDataSheet> fresh;
  ASSERT_EQ(sheets_.GetDataSheet(fresh), S_OK);
  // The old sheet is still held by first, so its address cannot be reused and different pointers
  // do mean different sheets.
  EXPECT_NE(fresh.Get(), first.Get());
  EXPECT_EQ(sheets_.GetLastWriteTime(), CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  BSTR text = nullptr;
  EXPECT_EQ(first->GetByName(u"snippet", &text), S_OK);  // a sheet still held stays valid
  SysFreeString(text);
}

TEST_F(SheetsTest, IntervalZeroNeverTestsAndAnOlderFileIsNoChange) {
  CManualClockScope clock;
  files_.InstallSource(ThreeSheetSource("", 0));
  Arm();
  CComPtr<CDataSheet> first, later;
  ASSERT_EQ(sheets_.GetDataSheet(first), S_OK);
  // The file is far newer and a year goes by, so only the interval of 0 can explain why the same
  // sheet comes back.
  files_.SetFileTime(CRulesFileFixture::kBaseFileTime + 1000 * CRulesFileFixture::kMinute);
  CClock::Advance(365ull * 24 * 60 * 60000);
  ASSERT_EQ(sheets_.GetDataSheet(later), S_OK);
  EXPECT_EQ(later.Get(), first.Get());

  CSheets watched;
  files_.InstallSource(ThreeSheetSource("", 1));
  ASSERT_EQ(watched.SetPath(files_.WindowsPath().c_str(), nullptr), S_OK);
  ASSERT_EQ(watched.GetDataSheet(first), S_OK);
  // Here the interval of one minute does pass and the file time differs, but it went backwards,
  // and only a later time counts as a change.
  files_.SetFileTime(CRulesFileFixture::kBaseFileTime - CRulesFileFixture::kMinute);
  CClock::Advance(2 * 60000);
  ASSERT_EQ(watched.GetDataSheet(later), S_OK);
  EXPECT_EQ(later.Get(), first.Get());
  EXPECT_EQ(watched.CheckFileChanged(), S_OK);
}

TEST_F(SheetsTest, AFileReplacedAfterItsHeaderWasReadIsReadAgainWhole) {
  files_.InstallSource(ThreeSheetSource());
  Arm();
  ASSERT_EQ(sheets_.LoadHeader(files_.WindowsPath().c_str()), S_OK);
  // A new file with other data before any body was read: the old directory must not be used.
  files_.InstallSource(R"({"version": "2.0.0.0", "sheets": [
      {"name": "global", "rows": [{"row": 1, "strings": ["x;y"]}]},
      {"name": "data", "entries": [{"name": "snippet", "text": "new text"}]}]})",
                       CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  CComPtr<CDataSheet> data;
  ASSERT_EQ(sheets_.GetDataSheet(data), S_OK);
  CComBSTR text;
  EXPECT_EQ(data->GetByName(u"snippet", &text), S_OK);
  EXPECT_EQ(text, u"new text");
  // The new file lists only global and data. The old directory also had rules, so a size of 2
  // shows that it was replaced.
  EXPECT_EQ(sheets_.GetDirectorySize(), 2u);
}

TEST_F(SheetsTest, ASheetFailingItsDigestIsNotKeptAndIsReadAgainNextTime) {
  std::vector<uint8_t> good = files_.Compile(ThreeSheetSource());
  std::vector<uint8_t> damaged = good;
  damaged[damaged.size() - 3] ^= 0x01;  // inside the last body, the rules sheet
  files_.Install(damaged);
  Arm();
  // Submitted reports outlast a test, so they are cleared for the count below to cover this load
  // alone.
  CFrameworkErrorReport::ClearSubmitted();
  CComPtr<CRulesSheet> rules;
  EXPECT_EQ(sheets_.GetRulesSheet(rules), E_FAIL);
  const std::vector<FrameworkErrorRecord> reports = CFrameworkErrorReport::Submitted();
  ASSERT_EQ(reports.size(), 1u);  // the digest mismatch, with the path
  EXPECT_EQ(reports[0].code, E_FAIL);
  EXPECT_EQ(reports[0].text, files_.WindowsPath());
  CComPtr<CDataSheet> data;
  EXPECT_EQ(sheets_.GetDataSheet(data), S_OK);  // other bodies are not affected
  // Same time stamp, good bytes: the body is read again on the next request.
  files_.Install(good);
  // This succeeds only because the failed sheet was not stored; the unchanged file time gives no
  // reason to reload.
  EXPECT_EQ(sheets_.GetRulesSheet(rules), S_OK);
}

TEST_F(SheetsTest, LanguageWordsKeepTheirFirstValueAndNameTheirSheetOnceItExists) {
  files_.InstallSource(ThreeSheetSource(R"(, {"name": "germany", "rows": [{"row": 7, "numbers": [1]}]})"));
  Arm();
  uint32_t value = 99;
  CComBSTR language;
  // An unregistered word is not an error: the call succeeds and overwrites the 99 with 0.
  EXPECT_EQ(sheets_.LookupLanguageWord(u"Kennwort", &value, &language), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(sheets_.LookupLanguageWord(u"", &value, &language), E_INVALIDARG);

  const uint32_t germany = HashSheetName(u"germany");
  const uint32_t word = HashSheetName(u"kennwort");
  // Words are filed by hash under the hash of their sheet. The sheet's name can be given only once
  // the sheet object exists, so the lookup after GetLanguageSheet returns a language and the one
  // before it does not.
  sheets_.RegisterLanguageWord(germany, word, 2);
  sheets_.RegisterLanguageWord(germany, word, 5);  // the first registration wins
  sheets_.RegisterLanguageWord(0, HashSheetName(u"x"), 3);  // ignored
  EXPECT_EQ(sheets_.LookupLanguageWord(u"KENNWORT", &value, &language), S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(language.IsEmpty());  // the sheet is listed but not created yet
  CComPtr<CSheet> sheet;
  ASSERT_EQ(sheets_.GetLanguageSheet(u"germany", sheet), S_OK);
  EXPECT_EQ(sheets_.LookupLanguageWord(u"kennwort", &value, &language), S_OK);
  EXPECT_EQ(language, u"germany");
  EXPECT_EQ(sheets_.LookupLanguageWord(u"x", &value, nullptr), S_OK);
  EXPECT_EQ(value, 0u);
  // A word registered with the value 0 fails, which tells it apart from an unknown word that
  // succeeds with 0.
  sheets_.RegisterLanguageWord(germany, HashSheetName(u"nothing"), 0);
  EXPECT_EQ(sheets_.LookupLanguageWord(u"nothing", &value, nullptr), E_FAIL);
}

TEST_F(SheetsTest, TransformedBodiesAreInflatedBeforeTheyAreParsed) {
  files_.InstallSource(R"({"version": "1.0.0.0", "sheets": [
      {"name": "data", "transform": true, "entries": [{"name": "snippet", "text": "packed text"}]}]})");
  Arm();
  CComPtr<CDataSheet> data;
  ASSERT_EQ(sheets_.GetDataSheet(data), S_OK);
  CComBSTR text;
  EXPECT_EQ(data->GetByName(u"snippet", &text), S_OK);
  EXPECT_EQ(text, u"packed text");
}

TEST_F(SheetsTest, ATransformedBodyIsRefusedWhenTheTransformCannotBeHadOrFails) {
  RulesFileLayout layout;
  // Four zero bytes parse as a data sheet without entries. The refusals below therefore come from
  // the transform, and the last GetDataSheet can succeed with the same file.
  layout.sheets.push_back({.name = u"data", .payload = {0, 0, 0, 0}, .transformed = true});
  const std::vector<uint8_t> good = files_.Write(layout);
  files_.Install(good);
  Arm();
  // First the factory itself is unavailable, then it works but the class is not registered. Both
  // are process-wide settings and must be restored before other tests read transformed bodies.
  SetObjectFactoryAvailable(false);
  CComPtr<CDataSheet> data;
  EXPECT_EQ(sheets_.GetDataSheet(data), E_FAIL);
  SetObjectFactoryAvailable(true);
  UnregisterRulesBodyTransform();
  EXPECT_EQ(sheets_.GetDataSheet(data), E_FAIL);
  RegisterRulesBodyTransform();
  EXPECT_EQ(sheets_.GetDataSheet(data), S_OK);

  std::vector<uint8_t> out;
  const uint8_t notDeflated[] = {1, 2, 3, 4};
  EXPECT_EQ(sheets_.TransformBody(notDeflated, sizeof notDeflated, out), HResultFromWin32(11));  // bad format
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(sheets_.TransformBody(nullptr, 4, out), E_INVALIDARG);
  EXPECT_EQ(sheets_.TransformBody(notDeflated, 0, out), E_INVALIDARG);
}

// A name that begins with `prefix` and hashes to `hash`: seven units of U+4E00 and up (their own
// lower case) written as base-33 digits cancel whatever the prefix leaves.
std::u16string NameHashingTo(std::u16string prefix, uint32_t hash) {
  constexpr int kUnits = 7;
  constexpr char16_t kBase = 0x4E00;
  uint32_t scale = 1, ones = 0;
  // The hash multiplies by 33 and adds each unit, modulo 2^32. After the loop scale is 33^7, the
  // factor the prefix's hash picks up, and ones is the sum of the lower powers, the share of the
  // seven kBase parts.
  for (int i = 0; i < kUnits; ++i) ones += scale, scale *= 33;
  // What the digits must add up to, with unsigned wrap-around standing in for negative
  // differences. Seven digits are needed because 33^6 is about 1.29 billion, below 2^32, while
  // 33^7 is above it.
  uint64_t rest = static_cast<uint32_t>(hash - HashSheetName(prefix) * scale - kBase * ones);
  uint64_t place = 1;
  for (int i = 1; i < kUnits; ++i) place *= 33;
  // Writes the digits from the highest place down. A rest of 35 gives five zeros, then 1 and 2, so
  // the name ends in U+4E01 and U+4E02.
  for (int i = 0; i < kUnits; ++i, place /= 33) {
    prefix += static_cast<char16_t>(kBase + rest / place);
    rest %= place;
  }
  return prefix;
}

// The preferences sheet asks for the domains sheet while it parses. Filed under the domains
// sheet's hash, it must be refused, not load itself again and again until the stack runs out.
TEST_F(SheetsTest, ASheetWhoseLoadAsksForItselfIsRefused) {
  // The kind comes from the prefix but the lookup goes by hash. A request for the domains sheet
  // thus creates a preferences sheet, whose parse requests the domains sheet and arrives at the
  // same entry.
  const std::u16string name = NameHashingTo(u"preferences", HashSheetName(u"domains"));
  ASSERT_EQ(HashSheetName(name), HashSheetName(u"domains"));
  ASSERT_EQ(SheetTypeForName(name), SHEET_TYPE_PREFERENCES);
  RulesFileLayout layout;
  layout.sheets.push_back({.name = name, .payload = {0, 0, 0, 0}});
  layout.sheets.push_back({.name = u"data", .payload = {0, 0, 0, 0}});
  files_.Install(files_.Write(layout));
  Arm();
  CComPtr<CSheet> sheet;
  EXPECT_EQ(sheets_.GetDomainsSheet(sheet), E_FAIL);
  EXPECT_EQ(sheets_.GetSheetByType(SHEET_TYPE_DOMAINS, sheet), E_FAIL);
  // No entry has the hash of the plain name "preferences", so this fails without reaching the
  // colliding one.
  EXPECT_EQ(sheets_.GetPreferencesSheet(sheet), E_FAIL);
  // The rest of the file still answers.
  CComPtr<CDataSheet> data;
  EXPECT_EQ(sheets_.GetDataSheet(data), S_OK);
}

// The body transform with a hook run before the first inflation: another process replacing the
// rules file while a sheet is being read.
class CHookedTransform : public CFrameworkObject<IRulesBodyTransform> {
 public:
  // The hook is held by pointer, so it must outlive the transform, and the test can see when it
  // has been used up.
  CHookedTransform(IRulesBodyTransform* real, std::function<void()>* hook) : real_(real), hook_(hook) {}
  HRESULT Encode(IByteBuffer* input, IByteBuffer* output) override { return real_->Encode(input, output); }
  HRESULT SetOutputLimit(DWORD bytes) override { return real_->SetOutputLimit(bytes); }
  HRESULT Transform(IByteBuffer* input, IByteBuffer* output) override {
    // The hook is emptied before it runs, so it fires once even if the load it disturbs leads to
    // another Transform.
    if (*hook_) std::exchange(*hook_, nullptr)();
    return real_->Transform(input, output);
  }

 private:
  CComPtr<IRulesBodyTransform> real_;
  std::function<void()>* hook_;
};

// The preferences sheet fetches the domains sheet while it parses; when the file changes in
// between, that nested load reloads and drops the directory the outer load was filling in.
TEST_F(SheetsTest, AFileReplacedWhileOneSheetLoadsAnotherIsReadAgainFromTheNewFile) {
  auto source = [](int value, const char* text) {
    return R"({"version": "1.0.0.0", "sheets": [
        {"name": "domains", "rows": [{"name": "unitedstates", "strings": ["en", ".com"]}]},
        {"name": "preferences", "transform": true, "records": [{"site": "shop.com", "preference1": )" +
           std::to_string(value) + R"(}]},
        {"name": "data", "entries": [{"name": "snippet", "text": ")" + text + R"("}]}]})";
  };
  // Compiled in advance, so the hook only has to install finished bytes.
  const std::vector<uint8_t> newer = files_.Compile(source(3, "new text"));
  // Only the preferences body is transformed. The hook therefore fires after that body was read
  // and before its parse asks for the domains sheet, which is when the new file is noticed.
  files_.InstallSource(source(2, "old text"));
  Arm();

  CComPtr<IRulesBodyTransform> real;
  // The real transform is created before the class is registered anew; afterwards the factory
  // would return the hooked one.
  ASSERT_GE(GetObjectFactory()->CreateObject(CLSID_RulesBodyTransform, IRulesBodyTransform::iid, real.Out()), 0);
  std::function<void()> hook = [&] { files_.Install(newer, CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute); };
  // The factory function refers to locals of this test, so the normal registration has to be put
  // back before they go out of scope.
  RegisterFrameworkClass(CLSID_RulesBodyTransform, [&](REFIID iid, void** out) -> HRESULT {
    return CreateFrameworkObject<CHookedTransform>(real.Get(), &hook)->QueryInterface(iid, out);
  });

  CComPtr<CPreferencesSheet> preferences;
  ASSERT_EQ(sheets_.GetPreferencesSheet(preferences), S_OK);
  EXPECT_FALSE(hook);  // the file did change during the load
  EXPECT_EQ(sheets_.GetLastWriteTime(), CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  CComPtr<CParsePreferencesImpl> prefs = CreateFrameworkObject<CParsePreferencesImpl>();
  prefs->SetDefaults();
  preferences->ApplySitePreferences(1, u"https://shop.com/", prefs);
  uint32_t value = 0;
  prefs->GetPreference1(&value);
  // The old file holds 2 for this site, so 3 shows that the outer load did not go on with the body
  // it had already read.
  EXPECT_EQ(value, 3u);  // the record of the new file
  CComPtr<CPreferencesSheet> again;
  ASSERT_EQ(sheets_.GetPreferencesSheet(again), S_OK);
  EXPECT_EQ(again.Get(), preferences.Get());
  SheetEntry entry;
  ASSERT_EQ(sheets_.GetSheetByHash(HashSheetName(u"preferences"), &entry), S_OK);
  EXPECT_EQ(entry.sheet.Get(), static_cast<CSheet*>(preferences.Get()));  // kept in the new directory
  CComPtr<CDataSheet> data;
  ASSERT_EQ(sheets_.GetDataSheet(data), S_OK);
  CComBSTR text;
  EXPECT_EQ(data->GetByName(u"snippet", &text), S_OK);
  EXPECT_EQ(text, u"new text");
  RegisterRulesBodyTransform();
}

TEST_F(SheetsTest, ClearForgetsTheFileButKeepsThePath) {
  files_.InstallSource(ThreeSheetSource("", 60));
  Arm();
  CComPtr<CGlobalSheet> global;
  ASSERT_EQ(sheets_.GetGlobalSheet(global), S_OK);
  sheets_.Clear();
  EXPECT_FALSE(sheets_.IsLoaded());
  EXPECT_EQ(sheets_.GetLastWriteTime(), 0u);
  EXPECT_EQ(sheets_.GetReloadMinutes(), 0);
  std::u16string path;
  EXPECT_EQ(sheets_.GetPath(&path), S_OK);
  EXPECT_EQ(path, files_.WindowsPath());
  CComPtr<CGlobalSheet> again;
  ASSERT_EQ(sheets_.GetGlobalSheet(again), S_OK);
  // The first sheet is still held, so a different pointer means the file was read again from the
  // kept path.
  EXPECT_NE(again.Get(), global.Get());
}

TEST_F(SheetsTest, ATypedGetterHandsOutTheDirectorysSheetAndTheNewOneAfterAReload) {
  CManualClockScope clock;
  files_.InstallSource(ThreeSheetSource("", 5));
  Arm();
  CComPtr<CDataSheet> data;
  CComPtr<CRulesSheet> rules;
  ASSERT_EQ(sheets_.GetDataSheet(data), S_OK);
  ASSERT_EQ(sheets_.GetRulesSheet(rules), S_OK);
  CComPtr<CSheet> listed;
  ASSERT_EQ(sheets_.GetSheetByType(SHEET_TYPE_DATA, listed), S_OK);
  // Both ways of asking lead to one object, so a typed getter keeps no separate copy that could go
  // stale.
  EXPECT_EQ(listed.Get(), static_cast<CSheet*>(data.Get()));
  CComPtr<CDataSheet> again;
  ASSERT_EQ(sheets_.GetDataSheet(again), S_OK);
  EXPECT_EQ(again.Get(), data.Get());

  files_.InstallSource(ThreeSheetSource("", 5), CRulesFileFixture::kBaseFileTime + CRulesFileFixture::kMinute);
  // Exactly the interval, not a minute more: the limit itself already counts as passed.
  CClock::Advance(5 * 60000);
  CComPtr<CDataSheet> fresh;
  ASSERT_EQ(sheets_.GetDataSheet(fresh), S_OK);
  EXPECT_NE(fresh.Get(), data.Get());
  ASSERT_EQ(sheets_.GetSheetByType(SHEET_TYPE_DATA, listed), S_OK);
  EXPECT_EQ(listed.Get(), static_cast<CSheet*>(fresh.Get()));
  CComPtr<CRulesSheet> freshRules;
  // The request for the data sheet caused the reload, yet the rules sheet is new too, because the
  // whole directory is replaced at once.
  ASSERT_EQ(sheets_.GetRulesSheet(freshRules), S_OK);
  EXPECT_NE(freshRules.Get(), rules.Get());
  CComPtr<CRuleData> rule;
  EXPECT_EQ(freshRules->GetRuleById(7, rule), S_OK);
}

}  // namespace
