/*
 * Follows the delay-load helper as it resolves a DLL, using a hook that records each notification
 * and gives prepared answers. The hook is asked before the load and again after a failed one; if
 * it returns null, the helper goes on by itself. The tests compare the recorded order and the
 * module that ends up in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/ComponentModule.h"
#include "platform/win32/DelayLoad.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

// The hook is a plain function and cannot capture anything, so the fixture passes its state
// through these globals. g_notes must point to a live vector before a notification arrives.
std::vector<unsigned>* g_notes = nullptr;
HMODULE g_preLoadAnswer = nullptr;
HMODULE g_failAnswer = nullptr;

HMODULE RecordingHook(unsigned notification, DelayLoadInfo* info) {
  g_notes->push_back(notification);
  EXPECT_STREQ(info->szDll, "kxTest.dll");
  if (notification == dliNotePreLoadLibrary) return g_preLoadAnswer;
  if (notification == dliFailLoadLib) return g_failAnswer;
  return nullptr;
}

class DelayLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    g_notes = &notes;
    g_preLoadAnswer = g_failAnswer = nullptr;
    RegisterComponentModule(u"kxTest.dll", {});
    SetDelayLoadNotifyHook(&RecordingHook);
  }
  void TearDown() override {
    ResetDelayLoad();
    // After the reset no load may be left, including the one a test made itself and handed over
    // through the hook.
    EXPECT_EQ(GetComponentModuleLoadCount(u"kxTest.dll"), 0u);
    UnregisterComponentModule(u"kxTest.dll");
    g_notes = nullptr;
  }
  CPlatformRootScope root;
  std::vector<unsigned> notes;
};

TEST_F(DelayLoadTest, TheHooksModuleIsUsedAndResolvedOnce) {
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\located\\kxTest.dll"));
  g_preLoadAnswer = LoadLibraryExW(u"C:\\located\\kxTest.dll", nullptr, 0);
  ASSERT_NE(g_preLoadAnswer, nullptr);
  EXPECT_EQ(LoadAllImportsForDll("kxTest.dll"), S_OK);
  EXPECT_EQ(GetDelayLoadedModule("KXTEST.DLL"), g_preLoadAnswer);
  EXPECT_EQ(notes, (std::vector<unsigned>{dliStartProcessing, dliNotePreLoadLibrary, dliNoteEndProcessing}));
  EXPECT_EQ(LoadAllImportsForDll("kxTest.dll"), S_OK);
  EXPECT_EQ(notes.size(), 3u);  // not resolved again
}

TEST_F(DelayLoadTest, WithoutTheHooksAnswerThePlainNameIsLoaded) {
  // The hook answers null here, so the helper loads by bare name, which is looked up in the
  // current folder.
  ASSERT_TRUE(CPlatformRootScope::WriteFile(u"C:\\kxTest.dll"));  // the current folder
  EXPECT_EQ(LoadAllImportsForDll("kxTest.dll"), S_OK);
  EXPECT_NE(GetDelayLoadedModule("kxTest.dll"), nullptr);
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxTest.dll"), 1u);
}

TEST_F(DelayLoadTest, AFailedPlainLoadAsksTheHookOnceMoreThenFails) {
  // No file was written, so the plain load fails. The null answer to the failure notice leaves it
  // failed, and no end notification follows.
  EXPECT_EQ(LoadAllImportsForDll("kxTest.dll"), HResultFromWin32(126));
  EXPECT_EQ(notes, (std::vector<unsigned>{dliStartProcessing, dliNotePreLoadLibrary, dliFailLoadLib}));
  EXPECT_EQ(GetDelayLoadedModule("kxTest.dll"), nullptr);
  EXPECT_EQ(LoadAllImportsForDll(nullptr), E_INVALIDARG);
}

}  // namespace
