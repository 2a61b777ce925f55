/*
 * Tests the settings holder, which opens a per-user key and an installation key on first use and
 * turns store results into HRESULTs. A holder gets its manager and the user's SID from two
 * sources, so tests can supply a real store, a failing source or a fake. Per-user writes stay
 * inside one holder until Save, while installation options are cached for the process; the
 * fixtures therefore clear those caches around each test. The last fixture uses the default
 * sources, which reach the store through the trusted loader.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "framework/KivoraSettings.h"
#include "platform/corelib/LibraryObject.h"
#include "framework/StringUtils.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/SettingsStoreFixture.h"
#include "tests/fixtures/TraceCapture.h"

namespace {

constexpr const char16_t* kSid = u"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char16_t* kUserKey = u"KPX\\Kivora2\\Global\\S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char16_t* kInstOps = u"Dynamic\\KPX\\Settings\\InstOps";
const HRESULT kNotFound = HResultFromWin32(ERROR_FILE_NOT_FOUND);  // 0x80070002

class KivoraSettingsTest : public testing::Test {
 protected:
  // The caches are static and outlive any holder, so they are cleared on both sides: before,
  // against what ran earlier, and after, for what runs next.
  void SetUp() override { CKivoraSettings::ResetProcessCaches(); }
  void TearDown() override { CKivoraSettings::ResetProcessCaches(); }

  // A holder over the store, as the product makes one; counts the managers it asks for.
  SettingsManagerSource StoreManagers() {
    return [this](CComPtr<ISettingsManager>& m) {
      // Counts requests, before it is known whether a manager could be made.
      ++managersMade;
      m = NewSettingsManager();
      return m ? FW_S_OK : FW_E_FAIL;
    };
  }
  static UserSidSource Sid(std::optional<std::u16string> sid = std::u16string(kSid)) {
    return [sid](std::u16string& out) {
      // An absent SID stands for a failed lookup: the source returns false and leaves out
      // unchanged.
      if (!sid) return false;
      out = *sid;
      return true;
    };
  }
  // Each call gives an independent holder with its own view of the store. Reading through a second
  // one is how the tests tell saved values from pending ones.
  std::unique_ptr<CKivoraSettings> Holder() { return std::make_unique<CKivoraSettings>(StoreManagers(), Sid()); }

  void SaveInstallOption(const char16_t* name, DWORD value) {
    SaveSettingsValue(manager, kInstOps, [&](ISettingsKey* k) { return k->SetDword(name, value); });
  }
  void SaveUserBool(const char16_t* name, BYTE value) {
    // Booleans need the typed interface. Writing them with SetDword would record another type,
    // which the holder refuses.
    SaveSettingsValue(manager, kUserKey,
                      [&](ISettingsKey* k) { return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(name, value); });
  }

  CSettingsStoreScope store;
  // The tests' own way into the store, separate from the managers that holders ask for and not
  // counted in managersMade. It is declared after store, so it is released before the store scope
  // ends.
  CComPtr<ISettingsManager> manager = NewSettingsManager();
  int managersMade = 0;
};

// The result tells where the answer came from: S_OK for the user's own value, S_FALSE for the
// installation's value or the default.
struct OnOffCase {
  const char* label;
  std::optional<BYTE> kivoraOnOff;
  std::optional<DWORD> enableKvd;
  bool on;
  HRESULT result;
};

TEST_F(KivoraSettingsTest, KivoraOnOffFallsBackToTheInstallation) {
  const std::vector<OnOffCase> cases = {
      {"neither value set", std::nullopt, std::nullopt, true, S_FALSE},
      {"EnableKVD 0", std::nullopt, 0u, false, S_FALSE},
      {"EnableKVD 1", std::nullopt, 1u, true, S_FALSE},
      {"EnableKVD 2 counts as on", std::nullopt, 2u, true, S_FALSE},
      {"user off, installation on", BYTE{0}, 1u, false, S_OK},
      {"user on, installation off", BYTE{1}, 0u, true, S_OK},
      {"user off, no installation value", BYTE{0}, std::nullopt, false, S_OK},
  };
  for (const OnOffCase& c : cases) {
    SCOPED_TRACE(c.label);
    CSettingsStore::Reset();
    // Without this, EnableKVD as read in an earlier case would answer for the later ones.
    CKivoraSettings::ResetProcessCaches();
    if (c.kivoraOnOff) SaveUserBool(u"KivoraOnOff", *c.kivoraOnOff);
    if (c.enableKvd) SaveInstallOption(u"EnableKVD", *c.enableKvd);
    // Starts from the opposite of the expected answer, so a call that leaves it unwritten fails
    // the check.
    bool on = !c.on;
    EXPECT_EQ(Holder()->GetKivoraOnOff(&on), c.result);
    EXPECT_EQ(on, c.on);
  }
}

TEST_F(KivoraSettingsTest, ABooleanStoredWithAnotherTypeIsRefused) {
  SaveSettingsValue(manager, kUserKey, [](ISettingsKey* k) { return k->SetDword(u"KivoraOnOff", 1); });
  auto settings = Holder();
  bool on = false;
  // A wrong type is an error of its own and does not fall back to the installation value, as a
  // missing one would.
  EXPECT_EQ(settings->GetKivoraOnOff(&on), E_INVALIDARG);
  EXPECT_EQ(settings->GetUserBool(u"KivoraOnOff", &on), E_INVALIDARG);
}

TEST_F(KivoraSettingsTest, UserBooleansAreReadFromThePerUserKey) {
  SaveUserBool(u"SetupVaultPrompt", 0);
  SaveSettingsValue(manager, u"KPX\\Kivora2\\Global\\S-1-5-21-9", [](ISettingsKey* k) {
    return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"LoginVaultPrompt", 0);  // another user's
  });
  auto settings = Holder();
  bool value = true;
  // Value names are matched without regard to case.
  EXPECT_EQ(settings->GetUserBool(u"setupvaultprompt", &value), S_OK);
  EXPECT_FALSE(value);
  // The value exists only under another SID, so for this user it is missing.
  EXPECT_EQ(settings->GetUserBool(u"LoginVaultPrompt", &value), kNotFound);
  EXPECT_EQ(settings->GetUserBool(nullptr, &value), E_POINTER);
  EXPECT_EQ(settings->GetUserBool(u"SetupVaultPrompt", nullptr), E_POINTER);
}

// Each Holder() call makes a new object, so an unchanged second answer can only come from state
// shared by the process.
TEST_F(KivoraSettingsTest, InstallOptionsAreReadOncePerProcess) {
  SaveInstallOption(u"StandaloneKivora", 1);
  bool standalone = false;
  EXPECT_EQ(Holder()->IsStandaloneKivora(&standalone), S_OK);
  EXPECT_TRUE(standalone);

  SaveInstallOption(u"StandaloneKivora", 0);
  EXPECT_EQ(Holder()->IsStandaloneKivora(&standalone), S_OK);
  EXPECT_TRUE(standalone);  // the first answer stands for the process

  CKivoraSettings::ResetProcessCaches();
  EXPECT_EQ(Holder()->IsStandaloneKivora(&standalone), S_OK);
  EXPECT_FALSE(standalone);
}

TEST_F(KivoraSettingsTest, AMissingInstallKeyGivesTheDefaultOnceWithFailureThenWithSuccess) {
  // Both start opposite to their defaults, which are false for StandaloneKivora and true for
  // EnableKVD.
  bool standalone = true, enabled = false;
  EXPECT_EQ(Holder()->IsStandaloneKivora(&standalone), E_FAIL);
  EXPECT_FALSE(standalone);
  // The failure is reported once for each option: EnableKVD still gives its own first failure
  // after StandaloneKivora has had one.
  EXPECT_EQ(Holder()->EnableKVD(&enabled), E_FAIL);
  EXPECT_TRUE(enabled);

  SaveInstallOption(u"StandaloneKivora", 1);  // too late for this process
  SaveInstallOption(u"EnableKVD", 0);
  standalone = true, enabled = false;
  // The default from the failed read is now the cached answer, so the call succeeds without seeing
  // the 1 just written.
  EXPECT_EQ(Holder()->IsStandaloneKivora(&standalone), S_OK);
  EXPECT_FALSE(standalone);
  EXPECT_EQ(Holder()->EnableKVD(&enabled), S_OK);
  EXPECT_TRUE(enabled);
}

TEST_F(KivoraSettingsTest, WritesAreNotDurableUntilSave) {
  auto writer = Holder();
  ASSERT_EQ(writer->SetBrowserPasswordManager(1), S_OK);
  // 7 is a marker: the failed read further down must leave it in place.
  DWORD value = 7;
  EXPECT_EQ(writer->GetBrowserPasswordManager(&value), S_OK);  // the holder sees its own write
  EXPECT_EQ(value, 1u);
  value = 7;
  EXPECT_EQ(Holder()->GetBrowserPasswordManager(&value), kNotFound);  // another holder does not
  EXPECT_EQ(value, 7u);

  ASSERT_EQ(writer->Save(), S_OK);
  EXPECT_EQ(Holder()->GetBrowserPasswordManager(&value), S_OK);
  EXPECT_EQ(value, 1u);

  ASSERT_EQ(writer->SetBrowserPasswordManager(0), S_OK);
  // The pending 0 is dropped with the holder, so the saved 1 is what the next one reads.
  writer.reset();  // destroyed without Save
  EXPECT_EQ(Holder()->GetBrowserPasswordManager(&value), S_OK);
  EXPECT_EQ(value, 1u);

  // Where it went: the per-user key of the user's SID.
  CComPtr<ISettingsKey> key;
  ASSERT_EQ(manager->OpenKey(kUserKey, key.Put()), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(key, u"BrowserPasswordManager"), 1u);
}

TEST_F(KivoraSettingsTest, TheDeclinedLogInPromptReadsBackAsFalse) {
  SaveUserBool(u"LoginVaultPrompt", 1);
  auto writer = Holder();
  ASSERT_EQ(writer->WriteLoginVaultPrompt(), S_OK);
  bool show = false;
  EXPECT_EQ(Holder()->GetUserBool(u"LoginVaultPrompt", &show), S_OK);
  // The stored 1 still shows, because the writer's change is pending in its own holder.
  EXPECT_TRUE(show);  // not saved yet
  ASSERT_EQ(writer->Save(), S_OK);
  EXPECT_EQ(Holder()->GetUserBool(u"LoginVaultPrompt", &show), S_OK);
  EXPECT_FALSE(show);
}

TEST_F(KivoraSettingsTest, TheStoreIsOpenedOnceAndOnFirstUse) {
  auto settings = Holder();
  // Constructing a holder asks for nothing; the first operation opens the store.
  EXPECT_EQ(managersMade, 0);
  bool value = false;
  DWORD d = 0;
  settings->GetUserBool(u"SetupVaultPrompt", &value);
  settings->GetBrowserPasswordManager(&d);
  settings->SetBrowserPasswordManager(1);
  settings->Save();
  settings->EnableKVD(&value);
  // Reads, a write, a save and an installation option all share the one manager.
  EXPECT_EQ(managersMade, 1);
  // Opening creates the per-user key.
  CComPtr<ISettingsKey> key;
  EXPECT_EQ(manager->OpenKey(kUserKey, key.Put()), FW_S_OK);
}

TEST(SettingsStoreResultTest, StoreResultsMapToHResults) {
  // Success codes collapse to S_OK, so callers never see the store's S_FALSE. Of the failures only
  // "not found" keeps a code of its own here, which lets callers tell a missing value from a
  // broken store.
  const std::vector<std::pair<HRESULT, HRESULT>> cases = {
      {FW_S_OK, S_OK},
      {FW_S_FALSE, S_OK},
      {FW_E_NOT_FOUND, MakeHr(0x80070002)},
      {FW_E_MORE_DATA, E_FAIL},
      {FW_E_INVALIDARG, E_FAIL},
      {FW_E_OUTOFMEMORY, E_FAIL},
      {FW_E_BAD_FORMAT, E_FAIL},
  };
  for (auto [code, hr] : cases) EXPECT_EQ(SettingsStoreResultToHResult(code), hr) << std::hex << code;
}

// Each operation of a holder, with what it gives when the opening fails.
struct Operation {
  // Used as the trace label, so a failing loop names the operation.
  const char* name;
  std::function<HRESULT(CKivoraSettings&)> run;
};

// The outputs are throwaway locals, since the loops below compare only the returned code. A new
// operation on the holder has to be added here to be covered by the failure tests.
std::vector<Operation> AllOperations() {
  return {
      {"IsStandaloneKivora", [](CKivoraSettings& s) { bool b; return s.IsStandaloneKivora(&b); }},
      {"EnableKVD", [](CKivoraSettings& s) { bool b; return s.EnableKVD(&b); }},
      {"GetKivoraOnOff", [](CKivoraSettings& s) { bool b; return s.GetKivoraOnOff(&b); }},
      {"GetUserBool", [](CKivoraSettings& s) { bool b; return s.GetUserBool(u"SetupVaultPrompt", &b); }},
      {"WriteLoginVaultPrompt", [](CKivoraSettings& s) { return s.WriteLoginVaultPrompt(); }},
      {"GetBrowserPasswordManager", [](CKivoraSettings& s) { DWORD d; return s.GetBrowserPasswordManager(&d); }},
      {"SetBrowserPasswordManager", [](CKivoraSettings& s) { return s.SetBrowserPasswordManager(0); }},
      {"Save", [](CKivoraSettings& s) { return s.Save(); }},
  };
}

TEST_F(KivoraSettingsTest, WithoutASettingsManagerEveryOperationFails) {
  for (const Operation& op : AllOperations()) {
    SCOPED_TRACE(op.name);
    // Cleared before each of the two runs, because an installation option could otherwise be
    // answered from the process cache without opening the store.
    CKivoraSettings::ResetProcessCaches();
    CKivoraSettings failing([](CComPtr<ISettingsManager>&) { return FW_E_PATH_NOT_FOUND; }, Sid());
    // The source's own code is not passed on: a missing path comes out as plain E_FAIL.
    EXPECT_EQ(op.run(failing), E_FAIL);
    // Success without a manager is a separate case from failure and has its own result, E_POINTER.
    CKivoraSettings empty([](CComPtr<ISettingsManager>& m) { m.Reset(); return FW_S_OK; }, Sid());
    CKivoraSettings::ResetProcessCaches();
    EXPECT_EQ(op.run(empty), E_POINTER);
  }
}

TEST_F(KivoraSettingsTest, WithoutTheUsersSidEveryOperationFailsAndTheManagerIsLetGo) {
  for (const Operation& op : AllOperations()) {
    SCOPED_TRACE(op.name);
    CKivoraSettings::ResetProcessCaches();
    // Counts afresh for each operation, so the expected 2 below covers just its two runs.
    managersMade = 0;
    CKivoraSettings settings(StoreManagers(), Sid(std::nullopt));
    EXPECT_EQ(op.run(settings), E_OUTOFMEMORY);
    CKivoraSettings::ResetProcessCaches();
    // The same holder is asked again, which shows that a failed opening is retried and not
    // remembered as done.
    EXPECT_EQ(op.run(settings), E_OUTOFMEMORY);
    EXPECT_EQ(managersMade, 2);  // released after each failed lookup, so made again
  }
  bool enabled = false;
  CKivoraSettings settings(StoreManagers(), Sid(std::nullopt));
  EXPECT_EQ(settings.EnableKVD(&enabled), E_OUTOFMEMORY);
  EXPECT_TRUE(enabled);  // the default
}

TEST_F(KivoraSettingsTest, ASidThatIsNotOneNeverBecomesPartOfAKeyPath) {
  for (const char16_t* sid : {u"", u"S-1-5\\..\\..\\Dynamic", u"KPX", u"S-1-5-21-1 "}) {
    CKivoraSettings settings(StoreManagers(), Sid(std::u16string(sid)));
    // A malformed SID gives the same result as a missing one. The text is appended to a key path,
    // so separators, ".." or a trailing blank would otherwise name a different key.
    EXPECT_EQ(settings.SetBrowserPasswordManager(1), E_OUTOFMEMORY);
  }
  CComPtr<ISettingsKey> key;
  // Not even the top of the path exists, so the refusal came before any key was created.
  EXPECT_EQ(manager->OpenKey(u"KPX", key.Put()), FW_E_NOT_FOUND);
}

// A store whose per-user key is configured by the test.
struct CFakeValue : CLibraryObject<ISettingsValue> {
  // Claims to be a boolean while GetData returns null, so the type check passes and the reader has
  // to catch the null itself.
  DWORD type = SETTINGS_TYPE_BOOL;
  DWORD size = 0;
  DWORD GetType() override { return type; }
  DWORD GetSize() override { return size; }
  const BYTE* GetData() override { return nullptr; }
};

// Each method returns the one configurable result and leaves its outputs untouched. The class
// offers only ISettingsKey, so asking it for the typed interface fails with E_NOINTERFACE.
struct CFakeKey : CLibraryObject<ISettingsKey> {
  HRESULT result = FW_S_OK;
  HRESULT GetDword(const char16_t*, DWORD*) override { return result; }
  HRESULT SetDword(const char16_t*, DWORD) override { return result; }
  HRESULT GetString(const char16_t*, char16_t*, DWORD*) override { return result; }
  HRESULT SetString(const char16_t*, const char16_t*) override { return result; }
  HRESULT GetQword(const char16_t*, ULONGLONG*) override { return result; }
  HRESULT SetQword(const char16_t*, ULONGLONG) override { return result; }
  HRESULT GetBinary(const char16_t*, BYTE*, DWORD*) override { return result; }
  HRESULT SetBinary(const char16_t*, const BYTE*, DWORD) override { return result; }
  HRESULT DeleteValue(const char16_t*) override { return result; }
  HRESULT GetSubKeyCount(DWORD*) override { return result; }
  HRESULT GetSubKeyName(DWORD, char16_t*, DWORD*) override { return result; }
};

// With the typed interface, handing out a value without data.
struct CFakeTypedKey : CLibraryObject<ISettingsKey, ISettingsTypedValues> {
  HRESULT GetDword(const char16_t*, DWORD*) override { return FW_S_OK; }
  HRESULT SetDword(const char16_t*, DWORD) override { return FW_S_OK; }
  HRESULT GetString(const char16_t*, char16_t*, DWORD*) override { return FW_S_OK; }
  HRESULT SetString(const char16_t*, const char16_t*) override { return FW_S_OK; }
  HRESULT GetQword(const char16_t*, ULONGLONG*) override { return FW_S_OK; }
  HRESULT SetQword(const char16_t*, ULONGLONG) override { return FW_S_OK; }
  HRESULT GetBinary(const char16_t*, BYTE*, DWORD*) override { return FW_S_OK; }
  HRESULT SetBinary(const char16_t*, const BYTE*, DWORD) override { return FW_S_OK; }
  HRESULT DeleteValue(const char16_t*) override { return FW_S_OK; }
  HRESULT GetSubKeyCount(DWORD*) override { return FW_S_OK; }
  HRESULT GetSubKeyName(DWORD, char16_t*, DWORD*) override { return FW_S_OK; }
  // Detach hands the new object's reference to the caller, who has to release it.
  HRESULT GetValue(const char16_t*, ISettingsValue** value) override {
    *value = MakeLibraryObject<CFakeValue>().Detach();
    return FW_S_OK;
  }
  HRESULT SetQwordValue(const char16_t*, ULONGLONG) override { return FW_S_OK; }
  HRESULT SetBoolValue(const char16_t*, BYTE) override { return FW_S_OK; }
};

// With a negative createResult no key is handed out. With a success code and no key set, the call
// succeeds and yields null, a combination the holder must not take for an open key.
struct CFakeManager : CLibraryObject<ISettingsManager> {
  HRESULT createResult = FW_S_OK;
  CComPtr<ISettingsKey> key;
  HRESULT CreateKey(const char16_t*, ISettingsKey** out) override {
    *out = nullptr;
    if (createResult < 0) return createResult;
    // The temporary copy adds a reference and Detach gives that one away, so the manager's own
    // reference to key stays intact.
    if (key) *out = CComPtr<ISettingsKey>(key).Detach();
    return createResult;
  }
  // Opening and creating behave alike, so tests do not depend on which of them the holder uses.
  HRESULT OpenKey(const char16_t* path, ISettingsKey** out) override { return CreateKey(path, out); }
  // Fails with or without a key, so Save cannot succeed through this manager.
  HRESULT SaveKey(ISettingsKey*) override { return key ? FW_E_ACCESSDENIED : FW_E_INVALIDARG; }
  HRESULT DeleteKey(const char16_t*) override { return FW_E_NOTIMPL; }
};

SettingsManagerSource Hand(CComPtr<CFakeManager> fake) {
  // The closure keeps a counted reference to the same fake, so changes a test makes to it later
  // are seen by the holder.
  return [fake](CComPtr<ISettingsManager>& m) {
    m = fake.Get();
    return FW_S_OK;
  };
}

TEST_F(KivoraSettingsTest, APerUserKeyThatDoesNotOpenMapsItsFailure) {
  CComPtr<CFakeManager> fake = MakeLibraryObject<CFakeManager>();
  // No key is set on the fake, so FW_S_OK is the case of success with a null key and gives
  // E_POINTER.
  for (auto [code, hr] : std::vector<std::pair<HRESULT, HRESULT>>{
           {FW_E_NOT_FOUND, kNotFound}, {FW_E_ACCESSDENIED, E_FAIL}, {FW_S_OK, E_POINTER}}) {
    fake->createResult = code;
    // A new holder for each code, so that each starts unopened and meets the result just
    // configured.
    CKivoraSettings settings(Hand(fake), Sid());
    bool b = false;
    EXPECT_EQ(settings.GetUserBool(u"SetupVaultPrompt", &b), hr) << std::hex << code;
    EXPECT_EQ(settings.SetBrowserPasswordManager(1), hr);
    EXPECT_EQ(settings.Save(), hr);
  }
}

TEST_F(KivoraSettingsTest, StoreFailuresOfTheValuesMapToHResults) {
  CComPtr<CFakeManager> fake = MakeLibraryObject<CFakeManager>();
  CComPtr<CFakeKey> key = MakeLibraryObject<CFakeKey>();
  fake->key = key.Get();
  // One holder serves the whole test while key->result changes underneath it, so each value call
  // has to reach the key again and not reuse an earlier outcome.
  CKivoraSettings settings(Hand(fake), Sid());
  DWORD d = 0;
  key->result = FW_E_NOT_FOUND;
  EXPECT_EQ(settings.GetBrowserPasswordManager(&d), kNotFound);
  key->result = FW_E_MORE_DATA;
  EXPECT_EQ(settings.GetBrowserPasswordManager(&d), E_FAIL);
  // Still under FW_E_MORE_DATA: writes map failures in the same way as reads.
  EXPECT_EQ(settings.SetBrowserPasswordManager(0), E_FAIL);
  EXPECT_EQ(settings.Save(), E_FAIL);  // the fake manager refuses to save
  // This key has no typed interface.
  bool b = false;
  // The missing interface is reported as it is, not turned into E_FAIL or "not found".
  EXPECT_EQ(settings.GetUserBool(u"SetupVaultPrompt", &b), E_NOINTERFACE);
  EXPECT_EQ(settings.GetKivoraOnOff(&b), E_NOINTERFACE);
  EXPECT_EQ(settings.WriteLoginVaultPrompt(), E_NOINTERFACE);
}

TEST_F(KivoraSettingsTest, AValueWithoutDataIsAnError) {
  CComPtr<CFakeManager> fake = MakeLibraryObject<CFakeManager>();
  // The temporary lives to the end of the statement, by which time fake->key holds a reference of
  // its own.
  fake->key = MakeLibraryObject<CFakeTypedKey>().Get();
  CKivoraSettings settings(Hand(fake), Sid());
  bool b = false;
  EXPECT_EQ(settings.GetUserBool(u"SetupVaultPrompt", &b), E_POINTER);
}

TEST_F(KivoraSettingsTest, FailuresAreTracedWithTheValueNameAndTheStoreCode) {
  // Capturing starts before the calls and at error level, so the count of two below covers just
  // the two failures.
  CTraceCapture trace(TRACE_LEVEL_ERROR);
  SaveSettingsValue(manager, kUserKey, [](ISettingsKey* k) { return k->SetDword(u"KivoraOnOff", 1); });
  auto settings = Holder();
  bool b = false;
  EXPECT_EQ(settings->GetUserBool(u"SetupVaultPrompt", &b), kNotFound);
  EXPECT_EQ(settings->GetUserBool(u"KivoraOnOff", &b), E_INVALIDARG);
  std::vector<TraceRecord> records = trace.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, TRACE_LEVEL_ERROR);
  EXPECT_EQ(records[0].WideText(0), u"SetupVaultPrompt");
  // The record carries the store's own code, while the caller got the mapped HRESULT.
  EXPECT_EQ(records[0].U32(1), static_cast<uint32_t>(FW_E_NOT_FOUND));
  EXPECT_EQ(records[1].WideText(0), u"KivoraOnOff");
  // For a type mismatch there is no failing store code, so the same field carries the type that
  // was found.
  EXPECT_EQ(records[1].U32(1), SETTINGS_TYPE_DWORD);
}

// The product's holder: the store reached as kxSet.dll of the framework folder, verified first.
class ProductKivoraSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    CKivoraSettings::ResetProcessCaches();
    // The verifier's recorded checks and script are cleared before its module is registered, so a
    // verdict set by an earlier test cannot apply here.
    ResetTrustVerifier();
    RegisterTrustVerifierModule();
    RegisterSettingsStoreComponent();
    // Both components get a file in the framework folder of the scoped root in addition to their
    // registered modules.
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxSet.dll"));
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxVrTrst.dll"));
    // The default holder takes no SID from the test, so the value has to be stored under the SID
    // of the account that runs it.
    ASSERT_TRUE(GetCurrentUserSidString(sid));
    SaveSettingsValue(NewSettingsManager(), (u"KPX\\Kivora2\\Global\\" + sid).c_str(), [](ISettingsKey* k) {
      return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"KivoraOnOff", 0);
    });
  }
  void TearDown() override {
    // Loader and verifier state is dropped before the modules are unregistered, the reverse of the
    // setup.
    ResetTrustedObjectLoader();
    ResetTrustVerifier();
    UnregisterComponentModule(u"kxSet.dll");
    UnregisterComponentModule(u"kxVrTrst.dll");
    CKivoraSettings::ResetProcessCaches();
  }

  CPlatformRootScope root;
  CSettingsStoreScope store;
  std::u16string sid;
};

TEST_F(ProductKivoraSettingsTest, TheProductsHolderReadsTheStoreThroughTheTrustedLoader) {
  // Built without arguments, so the manager and SID come from the default sources.
  CKivoraSettings settings;
  // Starts as true, so the false below has to come from the 0 stored in SetUp.
  bool on = true;
  EXPECT_EQ(settings.GetKivoraOnOff(&on), S_OK);
  EXPECT_FALSE(on);
  ASSERT_FALSE(TrustVerifierChecks().empty());
  // The last check made is the one for the settings component, so it was verified on the way to
  // this read.
  EXPECT_NE(TrustVerifierChecks().back().path.find(u"kxSet.dll"), std::u16string::npos);
}

TEST_F(ProductKivoraSettingsTest, ARejectedSettingsComponentIsNeverUsed) {
  TrustVerifierScript script;
  script.verdicts[u"kxSet.dll"] = TRUST_VERDICT_REJECTED;
  // Set before the first operation, since the holder does not load the component until then.
  SetTrustVerifierScript(script);
  CKivoraSettings settings;
  bool on = true;
  // The stored value is present and readable, so the failure comes from the verdict alone; there
  // is no fallback to the installation value or a default with S_FALSE.
  EXPECT_EQ(settings.GetKivoraOnOff(&on), E_FAIL);
}

}  // namespace
