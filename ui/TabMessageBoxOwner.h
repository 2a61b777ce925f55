// The message boxes' side of a tab: its window and the resource module's strings.
#pragma once

#include "ui/KivoraMenu.h"
#include "ui/MessageBoxes.h"
#include "ui/TabContext.h"

class CTabMessageBoxOwner : public IMessageBoxOwner {
 public:
  explicit CTabMessageBoxOwner(ITabContext* tab) : tab_(tab) {}
  IPageTab* GetTabObject() override { return tab_ ? tab_->TabObject() : nullptr; }
  bool LoadResourceString(UINT id, std::u16string* text) override { return LoadUiString(id, text); }

 private:
  ITabContext* tab_;
};
