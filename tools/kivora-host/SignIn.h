// kivora-host --sign-in USER PASSWORD: the user signs in on the tab's page (types into its user-name
// and password inputs and clicks its submit button), the host raises its form-submit event, and the
// simulator says what the plug-in offered: the save bar with its site name and the page's address,
// or that nothing was offered and why. The password is never printed.
#pragma once

#include <string>

#include "platform/host/PluginHost.h"
#include "platform/page/PageDocument.h"

class CVaultService;

struct SignInRequest {
  std::u16string user;
  std::u16string password;
};

void RunSignIn(CSimulatedHost& host, CPageTab& tab, CPageDocument& document, UINT instanceId, CVaultService* vault,
               const SignInRequest& request);
