/*
 * Exercises a plug-in's entry points: GetFactory, the factory it hands out, the feature modules
 * that factory creates, and DllMain. The shared fixture resets the registry and resource module
 * singleton around each test and compares the global object count, so a reference left unreleased
 * fails the test that leaked it. The DllMain tests pair attach with detach, then clear the module
 * instance. Log output is judged by two helpers that read the file back and match its line format.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/host/FeatureModule.h"
#include "engine/model/ReplayEngine.h"
#include "engine/model/ReplayEngineFactory.h"
#include "engine/model/RulesEngine.h"
#include "engine/rules/RuleData.h"
#include "framework/FrameworkObject.h"
#include "plugin/ModuleEntry.h"
#include "platform/win32/PathMap.h"
#include "plugin/PerfLog.h"
#include "framework/QvrResourceModule.h"
#include "platform/win32/Registry.h"
#include "platform/corelib/SimulatedMachine.h"
#include "tests/fixtures/CountingObjectOwner.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr GUID kFactoryAlias = MakeGuid("00000001-0000-0000-0000-000000000000");

class ModuleEntryTest : public testing::Test {
 protected:
  void SetUp() override {
    CRegistry::Reset();
    CQvrResourceModule::Instance().ResetForTests();
    // Taken after both resets, so objects dropped by them don't count towards the baseline.
    start = GetObjectCount();
  }
  void TearDown() override {
    // Must come before the count comparison, since resource modules loaded by the test would
    // otherwise still be held.
    CQvrResourceModule::Instance().ResetForTests();
    CRegistry::Reset();
    EXPECT_EQ(GetObjectCount(), start);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it spans both resets and
  // both object counts.
  CPlatformRootScope root;
  int32_t start = 0;
};

TEST_F(ModuleEntryTest, NullOutPointerLoadsNothing) {
  EXPECT_EQ(GetFactory(&kPluginObjectId, nullptr), FW_E_INVALIDARG);
  EXPECT_FALSE(CQvrResourceModule::Instance().ResourceModulesLoaded());
}

// Together with the null pointer test this pins the order inside GetFactory: the out pointer is
// checked first, then the resource modules load, and only then is the id compared.
TEST_F(ModuleEntryTest, WrongIdStillLoadsTheResourceModulesOnce) {
  IComponentFactory* factory = reinterpret_cast<IComponentFactory*>(1);
  const GUID other = MakeGuid("D695C161-70C3-40A5-BB90-CBE1FB6192EE");
  EXPECT_EQ(GetFactory(&other, &factory), FW_E_INVALIDARG);
  EXPECT_TRUE(CQvrResourceModule::Instance().ResourceModulesLoaded());
  const size_t instances = CQvrResourceModule::Instance().ResourceInstances().size();
  EXPECT_EQ(instances, 1u);  // neither resource module exists here: only the plug-in itself
  ASSERT_EQ(GetFactory(&kPluginObjectId, &factory), FW_S_OK);
  EXPECT_EQ(CQvrResourceModule::Instance().ResourceInstances().size(), instances);  // a second call loads nothing
  factory->Release();
}

TEST_F(ModuleEntryTest, FactoryAnswersExactlyItsThreeIds) {
  IComponentFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(&kPluginObjectId, &factory), FW_S_OK);
  // Each successful query adds a reference, which the loop gives back; the first reference from
  // GetFactory is kept for the checks below.
  for (const GUID& id : {GUID_NULL, kFactoryAlias, IComponentFactory::iid}) {
    void* out = nullptr;
    EXPECT_EQ(factory->QueryInterface(id, &out), FW_S_OK);
    EXPECT_EQ(out, factory);
    factory->Release();
  }
  // Starts non-null so that the check for nullptr proves the failed query wrote to it. The id that
  // GetFactory accepts is not one the factory itself answers to.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryInterface(kPluginObjectId, &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->QueryInterface(GUID_NULL, nullptr), FW_E_INVALIDARG);
  factory->Release();
}

TEST_F(ModuleEntryTest, FactoryCreatesTheFeatureModuleOrNothing) {
  IComponentFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(&kPluginObjectId, &factory), FW_S_OK);
  const int32_t withFactory = GetObjectCount();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateObject(MakeGuid("12345678-0000-0000-0000-000000000000"), &out), FW_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A refused interface id must leave no half-made module behind, so the count stays at its value
  // with just the factory alive.
  EXPECT_EQ(GetObjectCount(), withFactory);
  IFeatureModule* module = nullptr;
  ASSERT_EQ(factory->CreateObject(IFeatureModule::iid, reinterpret_cast<void**>(&module)), FW_S_OK);
  EXPECT_EQ(GetObjectCount(), withFactory + 1);
  // Nothing initialized this module, so Uninitialize has nothing to undo and reports S_FALSE
  // rather than an error.
  EXPECT_EQ(module->Uninitialize(), S_FALSE);
  module->Release();
  EXPECT_EQ(factory->CreateObject(IFeatureModule::iid, nullptr), FW_E_INVALIDARG);
  factory->Release();
}

TEST_F(ModuleEntryTest, AFeatureModuleMadeForAnOwnerGivesBackTheModuleLockItTook) {
  IComponentFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(&kPluginObjectId, &factory), FW_S_OK);
  const int32_t withFactory = GetObjectCount();
  CCountingObjectOwner owner;
  IFeatureModule* module = nullptr;
  ASSERT_EQ(factory->CreateInstance(IFeatureModule::iid, reinterpret_cast<void**>(&module), &owner), FW_S_OK);
  EXPECT_EQ(owner.locks, 1);
  EXPECT_EQ(module->GetOwner(), &owner);
  module->Release();
  EXPECT_EQ(owner.unlocks, owner.locks);
  // The owner lives on the stack, so the module must have dropped its references by now.
  EXPECT_EQ(owner.refs, 0u);
  // An owner that refuses the lock gets no module, and no unlock either.
  CCountingObjectOwner refusing;
  refusing.lockResult = FW_E_OUTOFMEMORY;
  module = reinterpret_cast<IFeatureModule*>(1);
  EXPECT_EQ(factory->CreateInstance(IFeatureModule::iid, reinterpret_cast<void**>(&module), &refusing),
            FW_E_OUTOFMEMORY);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(refusing.unlocks, 0);
  EXPECT_EQ(refusing.refs, 0u);
  EXPECT_EQ(GetObjectCount(), withFactory);
  factory->Release();
}

// "[MM-DD-YYYY HH:MM:SS.mmm] -0x<hex> <text>"
bool IsLogLine(const std::string& line, const std::string& text) {
  // Template for the 23 characters between the brackets: '0' stands for any digit, other
  // characters must match exactly. The closing bracket is therefore at index 24.
  const std::string digits = "00-00-0000 00:00:00.000";
  if (line.size() < digits.size() + 6 || line[0] != '[' || line[digits.size() + 1] != ']') return false;
  for (size_t i = 0; i < digits.size(); ++i)
    if (digits[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i + 1])) : line[i + 1] != digits[i]) return false;
  std::string rest = line.substr(digits.size() + 2);
  if (rest.rfind(" -0x", 0) != 0) return false;
  // The search starts after the four characters of " -0x". A space found right at index 4 means
  // there are no hex digits, and no space means there is no text.
  size_t space = rest.find(' ', 4);
  if (space == std::string::npos || space == 4) return false;
  // Only lowercase hex passes: "1a2f" is accepted, "1A2F" is not.
  for (size_t i = 4; i < space; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(rest[i])) || std::isupper(static_cast<unsigned char>(rest[i]))) return false;
  return rest.substr(space + 1) == text;
}

// Binary mode keeps the "\r\n" endings that the caller checks. A missing file gives an empty
// string, the same as an empty one.
std::string ReadLog() {
  std::ifstream in(MapWindowsPath(u"C:\\zuKivoraPlugi.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One registry value and whether it should turn logging on. The raw bytes are kept apart from the
// type so that the two can disagree.
struct SwitchCase {
  const char* what;
  DWORD type;
  std::vector<BYTE> data;
  bool logs;
};

// Each rejected case differs from the accepted one in a single respect: the value 2 shows that
// non-zero is not enough, the string has four bytes but the wrong type, and the short value has
// the right type but only two bytes.
TEST_F(ModuleEntryTest, PerformanceLogOnlyForDwordOne) {
  const SwitchCase cases[] = {
      {"dword 1", REG_DWORD, {1, 0, 0, 0}, true},
      {"dword 2", REG_DWORD, {2, 0, 0, 0}, false},
      {"string 1", REG_SZ, {'1', 0, 0, 0}, false},
      {"short dword", REG_DWORD, {1, 0}, false},
  };
  for (const SwitchCase& c : cases) {
    // The first case writes a log, which would make the later cases that expect none fail.
    std::filesystem::remove(MapWindowsPath(u"C:\\zuKivoraPlugi.log"));
    CRegistry::Reset();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvane\\Browser Framework", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"EnablePerfLogs", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    RegCloseKey(key);
    char handle;
    DllMain(&handle, DLL_PROCESS_ATTACH, nullptr);
    DllMain(&handle, DLL_PROCESS_DETACH, nullptr);
    // The handle is local to this iteration, so its address must not stay behind as the module
    // instance.
    SetModuleInstance(nullptr);
    const std::string log = ReadLog();
    if (!c.logs) {
      EXPECT_TRUE(log.empty()) << c.what;
      continue;
    }
    const size_t end = log.find("\r\n");
    // Stops here if there is no line ending, because the offsets below are computed from this
    // position.
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_TRUE(IsLogLine(log.substr(0, end), "=====zuKivoraPlugin DllMain(PROCESS_ATTACH) =======")) << log;
    // The second line starts after the first "\r\n" and leaves out its own, hence the size minus
    // end, minus two for each ending.
    EXPECT_TRUE(IsLogLine(log.substr(end + 2, log.size() - end - 4), "=====zuKivoraPlugin DllMain(PROCESS_DETACH) ======="))
        << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(log.find("\r\n", end + 2), log.size() - 2);  // exactly two lines
  }
}

TEST_F(ModuleEntryTest, ModuleStartRegistersTheReplayEngineCreator) {
  // Cleared first because an attach in an earlier test may have left a creator registered, which
  // would let this test pass without its own attach.
  SetReplayEngineCreator(nullptr);
  char handle;
  DllMain(&handle, DLL_PROCESS_ATTACH, nullptr);
  CComPtr<IReplayEngine> engine;
  EXPECT_EQ(CreateReplayEngine(nullptr, engine.Put()), S_OK);
  EXPECT_TRUE(engine);
  engine.Reset();
  DllMain(&handle, DLL_PROCESS_DETACH, nullptr);
  SetModuleInstance(nullptr);
  SetReplayEngineCreator(nullptr);
}

TEST_F(ModuleEntryTest, ModuleStartRegistersTheRulesEngineCreator) {
  SetRulesEngineCreator(nullptr);
  char handle;
  DllMain(&handle, DLL_PROCESS_ATTACH, nullptr);
  CComPtr<CRuleData> rule = CreateFrameworkObject<CRuleData>();
  CComPtr<IFrameworkObject> engine;
  ASSERT_EQ(CreateRulesEngine(rule.Get(), engine.Put()), S_OK);
  // The engine is handed back as a plain IFrameworkObject, so querying for IRulesEngine shows that
  // the right kind was made.
  EXPECT_TRUE(QueryAs<IRulesEngine>(engine.Get()));
  engine.Reset();
  DllMain(&handle, DLL_PROCESS_DETACH, nullptr);
  SetModuleInstance(nullptr);
  // Attach registers both creators, so both are cleared to keep them from reaching later tests.
  SetReplayEngineCreator(nullptr);
  SetRulesEngineCreator(nullptr);
}

}  // namespace
