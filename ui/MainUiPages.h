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
// The launcher the pages are sent through; null: none, and opening a page fails.
void SetMainUiLauncher(IMainUiLauncher* launcher);
// Installs the framework's main-UI launcher (ShowMainUi), as the module does at start.
void RegisterMainUiLauncher();

// The page the bars' offers open, with the offer's own command in key 100.
constexpr GUID kMainUiOfferPage = MakeGuid("154AC05E-DF8C-44B5-9372-C61E6626EE58");

HRESULT OpenMainUiPage(REFGUID pageId, IPageTab* site);
// A new collection with key 1 the page and key 100 `command`, sent as the main-UI command.
HRESULT SendMainUiCommand(REFGUID pageId, DWORD command);
// Keys the caller set before travel with the collection. E_INVALIDARG without properties.
HRESULT OpenMainUiPageWithProperties(REFGUID pageId, IPageTab* site, IPropertyCollection* properties);
// The main-UI command with the caller's collection as it stands.
HRESULT SendMainUiProperties(IPropertyCollection* properties);
