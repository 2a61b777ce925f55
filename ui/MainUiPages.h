// Pages of the product's main user interface, opened from the menus and bars with the main-UI
// command: key 1 the page, key 100 the command 23, key 3 the site's window when it has one.
#pragma once

#include "platform/corelib/PropertyCollection.h"

struct IPageTab;

constexpr GUID kMainUiPageCommand = MakeGuid("8846A65B-F6D4-44CB-A8D0-AE9631034E47");

// The main user interface's launcher (its ShowMainUi): starts the interface when needed and hands
// it the command with its properties.
struct IMainUiLauncher {
  virtual HRESULT ShowMainUi(REFGUID commandId, IPropertyCollection* properties) = 0;

 protected:
  ~IMainUiLauncher() = default;
};
// ShowMainUi is not built yet: its launcher installs itself here (null: none).
void SetMainUiLauncher(IMainUiLauncher* launcher);

HRESULT OpenMainUiPage(REFGUID pageId, IPageTab* site);
// Keys the caller set before travel with the collection. E_INVALIDARG without properties.
HRESULT OpenMainUiPageWithProperties(REFGUID pageId, IPageTab* site, IPropertyCollection* properties);
