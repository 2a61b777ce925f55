#include <gtest/gtest.h>

#include <fstream>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/PathMap.h"
#include "platform/services/VaultKeyAgent.h"
#include "platform/services/VaultService.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kDatabase[] = u"C:\\ProgramData\\Kivora\\vault.db";

class VaultServiceTest : public testing::Test {
 protected:
  void SetUp() override { InstallFrameworkPathMacros(); }
  void TearDown() override {
    ResetCommandChannels();
    CVaultKeyAgent::Reset();
  }
  VaultServiceConfig Config() {
    VaultServiceConfig config;
    config.databasePath = kDatabase;
    config.userSid = u"S-1-5-21-1-2-3-1000";
    config.kdfIterations = 1000;
    return config;
  }
  CPlatformRootScope root;
};

TEST_F(VaultServiceTest, AVaultOpensOnlyWithItsPasswordAndLendsItsKeyWhileOpen) {
  CVaultService service(Config());
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  EXPECT_TRUE(IsCommandChannelServed(service.ChannelName()));
  std::u16string id;
  ASSERT_EQ(service.CreateProfile(u"Vault", 1, u"right password", &id), S_OK);
  EXPECT_EQ(service.ProfileState(id), DWORD{PROFILE_STATE_LOGGED_OUT});
  EXPECT_EQ(service.Login(id, u"wrong password"), PS_S_DECLINED);
  EXPECT_FALSE(CVaultKeyAgent::IsPublished(VaultKeyKind::Vault));
  EXPECT_EQ(service.Login(id, u"right password"), S_OK);
  GUID published;
  ASSERT_TRUE(CVaultKeyAgent::IsPublished(VaultKeyKind::Vault, &published));
  EXPECT_EQ(GuidToRegistryString(published), id);
  EXPECT_EQ(service.Lock(), S_OK);
  EXPECT_EQ(service.ProfileState(id), DWORD{PROFILE_STATE_LOCKED});
  EXPECT_FALSE(CVaultKeyAgent::IsPublished(VaultKeyKind::Vault));
  service.Stop();
  EXPECT_FALSE(IsCommandChannelServed(service.ChannelName()));
  EXPECT_FALSE(CVaultKeyAgent::IsPublished(VaultKeyKind::Session));

  // Restarted on the same file: the vault is there, closed, and opens with the same password.
  CVaultService again(Config());
  ASSERT_TRUE(again.Start(&error)) << error;
  EXPECT_EQ(again.ProfileState(id), DWORD{PROFILE_STATE_LOGGED_OUT});
  EXPECT_EQ(again.Login(id, u"right password"), S_OK);
}

TEST_F(VaultServiceTest, ADamagedOrForeignDatabaseIsRefusedAndLeftAsItWas) {
  const std::string path = MapWindowsPath(kDatabase);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(4096, '\x5A')},
      {"a truncated SQLite header", std::string("SQLite format 3\0", 16) + std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kDatabase, c.bytes));
    CVaultService service(Config());
    std::string error;
    EXPECT_FALSE(service.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(service.IsRunning());
    std::ifstream file(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, c.bytes);
  }
}

TEST_F(VaultServiceTest, OneServicePerSessionChannel) {
  CVaultService first(Config()), second(Config());
  std::string error;
  ASSERT_TRUE(first.Start(&error));
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "the channel is served already");
}

}  // namespace
