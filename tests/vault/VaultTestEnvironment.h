// The platform a vault test runs on: a private platform root with the framework's components
// (kxIPC, kxSvc, kxSet, kxVrTrst) in the framework folder, the crypto and force-load classes, a
// clean settings store and broker, and a vault service on a database of its own that the test
// starts when it wants it. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/ProcessSession.h"
#include "platform/services/ServiceForceLoad.h"
#include "platform/corelib/ServiceManager.h"
#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/StatsDataStore.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/services/VaultCrypto.h"
#include "platform/services/VaultKeyAgent.h"
#include "platform/services/VaultService.h"
#include "tests/fixtures/PlatformRootScope.h"

constexpr char16_t kTestVaultPassword[] = u"Master-Pass-42";
constexpr char16_t kTestDatabasePath[] = u"C:\\ProgramData\\Kivora\\Vault\\vault.db";
constexpr char16_t kBrowserPath[] = u"C:\\Program Files\\Browser\\browser.exe";

class CVaultTestEnvironment {
 public:
  CVaultTestEnvironment() {
    InstallFrameworkPathMacros();
    ResetAll();
    RegisterTrustVerifierModule();
    RegisterCommandChannelComponent();
    RegisterServiceManagerComponent();
    RegisterSettingsStoreComponent();
    RegisterVaultCryptoClass();
    RegisterServiceForceLoadClass();
    const std::u16string folder = FrameworkFolder();
    for (const char16_t* file : {u"kxIPC.dll", u"kxSvc.dll", u"kxSet.dll", u"kxVrTrst.dll"})
      EXPECT_TRUE(CPlatformRootScope::WriteFile(folder + u"\\" + file));
    SetModuleFileName(nullptr, kBrowserPath);
    EXPECT_TRUE(GetCurrentUserSidString(userSid));
  }
  ~CVaultTestEnvironment() {
    service.reset();
    ResetAll();
    ClearModuleFileName(nullptr);
  }
  CVaultTestEnvironment(const CVaultTestEnvironment&) = delete;
  CVaultTestEnvironment& operator=(const CVaultTestEnvironment&) = delete;

  VaultServiceConfig Config() const {
    VaultServiceConfig config;
    config.databasePath = kTestDatabasePath;
    config.userSid = userSid;
    config.kdfIterations = 1000;  // the least the service takes: tests stay quick
    return config;
  }
  // A new service on the test's database (the old one stopped first), started.
  CVaultService& StartService() {
    service.reset();
    service = std::make_unique<CVaultService>(Config());
    std::string error;
    EXPECT_TRUE(service->Start(&error)) << error;
    return *service;
  }
  // A started service with one logged-in vault.
  std::u16string StartWithOpenVault() {
    StartService();
    std::u16string id;
    EXPECT_EQ(service->CreateProfile(u"Test vault", PROFILE_KIND_LOCAL, kTestVaultPassword, &id), S_OK);
    EXPECT_EQ(service->Login(id, kTestVaultPassword), S_OK);
    return id;
  }
  std::u16string ChannelName() const {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return u"ZU_PS_{55DBA8A2-CF13-4600-8FC8-C7B989ABF841}_" + Utf8ToUtf16(std::to_string(session));
  }
  std::u16string VaultModulePath() const {
    std::u16string path;
    ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\zuActMgr.dll", &path);
    return path;
  }
  // An initialised crypto object of the session, as the plug-in makes one.
  static CComPtr<IVaultCrypto> NewCrypto() {
    CComPtr<IVaultCrypto> crypto = CreateVaultCrypto();
    EXPECT_EQ(crypto->Initialize(0), S_OK);
    return crypto;
  }
  std::string DatabaseBytes() const {
    std::ifstream file(MapWindowsPath(kTestDatabasePath), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  CPlatformRootScope root;
  std::u16string userSid;
  std::unique_ptr<CVaultService> service;

 private:
  static void ResetAll() {
    ResetCommandChannels();
    ResetStatsDataStore();
    ResetServiceManager();
    ResetServiceForceLoad();
    ResetTrustVerifier();
    ResetTrustedObjectLoader();
    CSettingsStore::Reset();
    CVaultKeyAgent::Reset();
    ResetProcessSession();
    SetObjectFactoryAvailable(true);
    SetTrustedObjectLoaderAvailable(true);
    SetBrowserUserContextNeeded(false);
  }
};

// The UTF-16LE and UTF-8 forms of a text, to look for in stored bytes.
inline bool HoldsText(const std::string& bytes, const std::u16string& text) {
  std::string wide;
  for (char16_t c : text) {
    wide.push_back(static_cast<char>(c & 0xFF));
    wide.push_back(static_cast<char>(c >> 8));
  }
  return bytes.find(wide) != std::string::npos || bytes.find(Utf16ToUtf8(text)) != std::string::npos;
}
