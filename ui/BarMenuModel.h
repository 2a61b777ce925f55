// What a bar needs of the menu model behind its drop-downs (`CKivoraMenu`): build the main menu
// into an owner-drawn menu and take the commands and right-click menus of its items.
#pragma once

#include <functional>
#include <memory>

#include "platform/corelib/FrameworkCodes.h"

class COwnerDrawMenu;
struct ITabContext;
struct IPageTab;

struct IBarMenuModel {
  virtual ~IBarMenuModel() = default;
  virtual HRESULT BuildMainMenu(COwnerDrawMenu* menu) = 0;
  virtual HRESULT OnMenuCommand(UINT cookie, UINT command) = 0;
  virtual HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) = 0;
  virtual HRESULT OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT command) = 0;
};

// Makes a menu model for the tab with its toolbar site (the model keeps no reference to the site).
using BarMenuModelFactory = std::function<std::unique_ptr<IBarMenuModel>(ITabContext* tab, IPageTab* site)>;

// `CKivoraMenu` registers its factory here at start-up; null unregisters.
void SetBarMenuModelFactory(BarMenuModelFactory factory);
// Null while no menu model is registered.
std::unique_ptr<IBarMenuModel> CreateBarMenuModel(ITabContext* tab, IPageTab* site);
