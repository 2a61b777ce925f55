// The message boxes' side of the tab: its window and the resource module's strings.
#pragma once

#include "ui/KivoraMenu.h"
#include "ui/MessageBoxes.h"
#include "ui/TabContext.h"

class CTabMessageBoxOwner : public IMessageBoxOwner {
 public:
  explicit CTabMessageBoxOwner(ITabContext* instance) : instance_(instance) {}
  IPageTab* GetTabObject() override { return instance_ ? instance_->TabObject() : nullptr; }
  bool LoadResourceString(UINT id, std::u16string* text) override { return LoadUiString(id, text); }

 private:
  ITabContext* instance_;
};
