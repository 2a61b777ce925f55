/*
 * Runs the vault service against a real SQLite file and follows a profile from creation through
 * login, lock, stop and restart. Start takes the channel and opens the database, Login publishes
 * the vault's key to the process-wide CVaultKeyAgent, and Lock and Stop take keys back. The
 * remaining tests hold the service to leaving a refused file untouched and closed, keeping file
 * modes, and sharing its channel with no second service.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/PathMap.h"
#include "platform/services/VaultKeyAgent.h"
#include "platform/services/VaultService.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kDatabase[] = u"C:\\ProgramData\\Kivora\\vault.db";

// A file that cannot be opened reads as an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Descriptors of this process open on the file.
int OpenHandles(const std::string& path) {
  std::error_code ec;
  // The links under /proc/self/fd show resolved paths, so the path asked for is resolved before
  // the comparison.
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // A descriptor may vanish during the walk; its own error code keeps that from disturbing the
    // iteration's.
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == target) ++count;
  }
  return count;
}

// Gives the permission bits alone, or 0 when the file is missing, which matches none of the modes
// expected below.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class VaultServiceTest : public testing::Test {
 protected:
  void SetUp() override { InstallFrameworkPathMacros(); }
  // Channels and keys belong to the process and not to a service object, so they would carry over
  // into the next test.
  void TearDown() override {
    ResetCommandChannels();
    CVaultKeyAgent::Reset();
  }
  // Each call gives the same settings, so two services made from it share one database and one
  // channel. The restart and second-service tests depend on that.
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
  // The key is published under the profile's own id, which ties the agent's entry to the vault.
  EXPECT_EQ(GuidToRegistryString(published), id);
  EXPECT_EQ(service.Lock(), S_OK);
  // Locked is a state apart from logged out, though neither leaves the vault key published.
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
    // The explicit length 16 keeps the zero that ends SQLite's header string; without it the text
    // would stop one byte short.
    std::string bytes;
  } cases[] = {
      {"garbage", std::string(4096, '\x5A')},
      {"a truncated SQLite header", std::string("SQLite format 3\0", 16) + std::string(100, '\0')},
      {"an empty file (cut short, not new)", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CPlatformRootScope::WriteFile(kDatabase, c.bytes));
    CVaultService service(Config());
    std::string error;
    EXPECT_FALSE(service.Start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(service.IsRunning());
    EXPECT_EQ(ReadFileBytes(path), c.bytes);
    // The service object is still alive here, so the failed Start itself must have closed the
    // file.
    EXPECT_EQ(OpenHandles(path), 0);
  }
}

TEST_F(VaultServiceTest, AFileThatFailsItsCheckIsReportedDamagedAndLetGo) {
  const std::string path = MapWindowsPath(kDatabase);
  {
    // The scope closes the database before its bytes are read and altered below.
    CVaultService service(Config());
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    ASSERT_EQ(service.CreateProfile(u"Vault", 1, u"right password", nullptr), S_OK);
  }
  // The header still reads; the first table's page does not.
  std::string bytes = ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 3 * 4096u);
  // With pages of 4096 bytes, this offset starts the second page. Overwriting 64 bytes there
  // spoils that page's header and leaves the first page, with the file header and schema, whole.
  std::fill(bytes.begin() + 4096, bytes.begin() + 4096 + 64, '\xA5');
  {
    // The stream is flushed and closed at the end of this scope, before a service opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Repeated attempts show that one failure changes nothing for the next.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CVaultService service(Config());
    std::string error;
    EXPECT_FALSE(service.Start(&error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    // SQLite's own text for a step that returned a row is "another row available"; it must not be
    // passed on as the reason.
    EXPECT_EQ(error.find("another row"), std::string::npos) << error;
    EXPECT_EQ(OpenHandles(path), 0);  // the connection went with the failure
  }
  EXPECT_TRUE(ReadFileBytes(path) == bytes);  // not repaired, not written
}

TEST_F(VaultServiceTest, TheDatabaseIsItsOwnersAloneAndAnExistingModeIsKept) {
  const std::string path = MapWindowsPath(kDatabase);
  std::u16string id;
  {
    CVaultService service(Config());
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
    ASSERT_EQ(service.CreateProfile(u"Vault", 1, u"right password", &id), S_OK);
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  // Nothing but the new file is left in its folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    names.push_back(entry.path().filename().string());
  // A journal or other companion file left by SQLite would show up in this list.
  EXPECT_EQ(names, std::vector<std::string>{"vault.db"});
  // A mode the owner chose stays as it is through opening and writing.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  CVaultService service(Config());
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  ASSERT_EQ(service.Login(id, u"right password"), S_OK);
  // Creating a second profile forces a write, so the mode is tested against more than reading.
  ASSERT_EQ(service.CreateProfile(u"Second", 1, u"right password", nullptr), S_OK);
  service.Stop();
  EXPECT_EQ(ModeOf(path), 0640u);
}

TEST_F(VaultServiceTest, OneServicePerSessionChannel) {
  CVaultService first(Config()), second(Config());
  std::string error;
  ASSERT_TRUE(first.Start(&error));
  // first still holds the channel, since it is neither stopped nor out of scope.
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "the channel is served already");
}

}  // namespace
