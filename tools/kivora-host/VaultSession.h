// The simulator's vault: the vault service of the simulated machine with the sample vault seeded,
// reached by the module over the session's channel as the product's service would be.
#pragma once

#include <memory>
#include <string>

#include "platform/services/VaultService.h"

class CVaultSession {
 public:
  CVaultSession() = default;
  ~CVaultSession();
  CVaultSession(const CVaultSession&) = delete;
  CVaultSession& operator=(const CVaultSession&) = delete;

  // Starts the service on a fresh database and seeds data/sample-vault.json into it; the vault is
  // left logged in, or as `state` says ("loggedout", "locked"). False with the reason.
  bool Start(const std::string& dataDir, const std::string& state, std::string* error);
  void Stop();
  CVaultService* Service() { return service_.get(); }

 private:
  std::unique_ptr<CVaultService> service_;
};
