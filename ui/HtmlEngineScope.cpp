/*
 * Builds a scope object around the shared engine wrapper and hands it out only once it is
 * initialised; on failure the caller's pointer stays null.
 */
#include "ui/HtmlEngineScope.h"

#include <stdexcept>

#include "framework/CatchConvention.h"
#include "platform/corelib/TrustedObjectLoader.h"

namespace {
constexpr GUID kTraceId = MakeGuid("C7A1E53D-0F92-4B68-9D24-81B6E3F0A57C");
}  // namespace

bool CreateHtmlEngineScope(IHtmlLibrary* library, CComPtr<CHtmlEngineScope>& scope) {
  scope.Reset();
  return RunGuarded(false, kTraceId, 10, [&] {
    CComPtr<CHtmlEngineScope> made = CreateFrameworkObject<CHtmlEngineScope>(GetHtmlEngine(library));
    if (!made) throw std::bad_alloc();
    if (CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader()) {
      CComPtr<IObjectOwner> owner;
      // Without a loader, or when it gives no owner, the scope is still made, just unowned.
      if (loader->QueryInterface(IObjectOwner::iid, owner.Out()) >= 0 && owner) made->AttachOwner(owner);
    }
    if (made->Initialize() < 0) throw std::runtime_error("FinalConstruct returned an error!");
    scope = std::move(made);
    return true;
  });
}
