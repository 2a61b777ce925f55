/*
 * Brings up the vault of the simulated machine and takes it down again. Start registers the
 * component classes, gives the process the browser's module path and starts the settings service's
 * pipe; only then does it run a vault service on a fresh database and seed it, stopping at the
 * first of these steps that fails. Stop acts only while there is a service, so the destructor may
 * call it again after an explicit Stop.
 */
#include "tools/kivora-host/VaultSession.h"

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/ServiceManager.h"
#include "platform/services/CommandChannel.h"
#include "platform/services/ServiceForceLoad.h"
#include "platform/services/VaultCrypto.h"
#include "platform/services/VaultSeed.h"
#include "platform/win32/AccessToken.h"
#include <filesystem>

#include "platform/win32/FileApi.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/ModuleFileName.h"

namespace {

constexpr char16_t kDatabasePath[] = u"C:\\ProgramData\\Kivora\\Vault\\vault.db";
constexpr char16_t kBrowserPath[] = u"C:\\Program Files\\Browser\\browser.exe";
// The demo password of data/sample-vault.md.
constexpr char16_t kSamplePassword[] = u"Demo-Vault-2026!";

}  // namespace

CVaultSession::~CVaultSession() { Stop(); }

bool CVaultSession::Start(const std::string& dataDir, const std::string& state, std::string* error) {
  RegisterCommandChannelComponent();
  RegisterServiceManagerComponent();
  RegisterVaultCryptoClass();
  RegisterServiceForceLoadClass();
  for (const char16_t* file : {u"kxIPC.dll", u"kxSvc.dll"}) WriteWindowsFile(FrameworkFolder() + u"\\" + file, "MZ");
  SetModuleFileName(nullptr, kBrowserPath);
  SetSettingsServiceInstanceName(u"kivora");
  if (!StartSettingsServicePipe()) {
    *error = "the settings service did not start";
    return false;
  }
  AccessToken token;
  VaultServiceConfig config;
  if (!OpenProcessToken(&token) || !GetTokenUserSidString(token, &config.userSid)) {
    *error = "the user's identifier cannot be read";
    return false;
  }
  config.databasePath = kDatabasePath;
  config.kdfIterations = 100000;  // a quick start; the product's vaults take more
  std::error_code ec;
  // This has to come before the service is made on the same path. The error code keeps a failed
  // removal from throwing.
  std::filesystem::remove(MapWindowsPath(kDatabasePath), ec);  // each run seeds its own vault
  service_ = std::make_unique<CVaultService>(config);
  if (!service_->Start(error)) return false;
  VaultSeedResult seeded;
  if (!SeedVaultFromFile(*service_, dataDir + "/sample-vault.json", kSamplePassword, state.empty(), &seeded, error))
    return false;
  // For "locked" the seeding was not asked to log in, so the vault is logged in here and then
  // locked. Any other non-empty state gets no further step and ends as "loggedout" does.
  if (state == "locked" && (FAILED(service_->Login(seeded.profileId, kSamplePassword)) || FAILED(service_->Lock()))) {
    *error = "the sample vault could not be locked";
    return false;
  }
  return true;
}

void CVaultSession::Stop() {
  if (!service_) return;
  // The reverse of the order in Start: the vault service ends before the settings pipe that was up
  // before it.
  service_->Stop();
  service_.reset();
  StopSettingsServicePipe();
}
