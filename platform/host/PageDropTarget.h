// What the browser does with text dropped on a tab: the text input (or text area) under the drop
// point gets the text inserted after its value, as a caret at the end would. Other elements,
// and data without CF_UNICODETEXT, refuse the drop.
#pragma once

#include "platform/host/HostObject.h"
#include "platform/win32/OleDragDrop.h"

class CPageTab;

class CPageDropTarget : public CHostObject<IDropTarget> {
 public:
  explicit CPageDropTarget(CPageTab* tab) : tab_(tab) {}
  // The tab is going: drops are refused from now on.
  void Detach() { tab_ = nullptr; }

  HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

 private:
  CPageTab* tab_;
  bool offersText_ = false;
};
