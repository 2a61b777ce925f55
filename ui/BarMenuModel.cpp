/*
 * Holds one process-wide factory for menu models and calls it whenever a bar needs a model.
 */
#include "ui/BarMenuModel.h"

#include <mutex>

namespace {
std::mutex g_factoryLock;
BarMenuModelFactory& Factory() {
  static BarMenuModelFactory factory;  // the module's own: it goes when the module does
  return factory;
}
}  // namespace

void SetBarMenuModelFactory(BarMenuModelFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryLock);
  Factory() = std::move(factory);
}

std::unique_ptr<IBarMenuModel> CreateBarMenuModel(ITabContext* tab, IPageTab* site) {
  BarMenuModelFactory factory;
  {
    // Copied under the lock but called after its release, so a factory may itself call
    // SetBarMenuModelFactory without deadlocking.
    std::lock_guard<std::mutex> lock(g_factoryLock);
    factory = Factory();
  }
  return factory ? factory(tab, site) : nullptr;
}
