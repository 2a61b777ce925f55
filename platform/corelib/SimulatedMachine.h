// The simulated machine the module runs on: the framework installed in its folder (the settings
// store, the trust verifier and the core libraries registered and their files present, the rules
// body transform and the message-box dialog registered), the path macros set, and an empty
// desktop (no windows or menus, one monitor, the default colours and metrics). The host simulator installs it at start; tests install it in a scope.
#pragma once

#include <string>
#include <string_view>

// Registers the framework's stand-in components and writes their files under the platform root.
bool InstallSimulatedFramework();
// Unregisters them and resets the core library, the verifier, the trusted loader and the store.
void UninstallSimulatedFramework();

// The product as its installer registers it: "PRODUCTID" under the product key and, under the
// uninstall entry of that id, "InstallDate" as the local date `daysAgo` days before today
// ("YYYYMMDD"). False when the registry cannot be written.
bool RegisterSimulatedInstallation(int daysAgo);
// The uninstall entry's key for a product id, and the "PRODUCTID" the simulated machine writes.
std::u16string UninstallKeyPath(std::u16string_view productId);
constexpr char16_t kSimulatedProductId[] = u"ovt";
